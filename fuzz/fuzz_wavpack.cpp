// WavPack blocks from outside through the extracting stream: arbitrary
// bytes, read in uneven pieces, delivered in uneven counts to no target and
// capped by the item's size. Every run ends in output or the system's error
// code, and never delivers more than the size.
#include <cstdint>
#include <vector>

#include "codec/WavPackExtractStream.h"
#include "foundation/object/QzException.h"
#include "library/QzRegisterFormats.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

constexpr uint64_t kItemSize = uint64_t{4} << 20;
constexpr uint64_t kCounts[] = {1, 70000, 13, ~uint64_t{0}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    QzPtr<codectest::TestStream> in(
        new codectest::TestStream(std::vector<uint8_t>(data, data + size)));
    in->readSteps = {4096, 1, 333};
    QzPtr<WavPackExtractStream> s = WavPackExtractStream::create(in.get(), kItemSize);
    uint64_t total = 0;
    try {
        for (unsigned call = 0;; ++call) {
            uint64_t written = 0;
            s->copyTo(nullptr, kCounts[call % 4], nullptr, &written);
            if (written > kCounts[call % 4]) __builtin_trap();
            total += written;
            if (written == 0) break;
        }
    } catch (QzException const&) {
    }
    if (total > kItemSize) __builtin_trap();
    return 0;
}
