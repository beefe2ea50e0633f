// ZIP method 14 data from outside through the LZMA extracting stream, with
// the size unknown and with a size taken from the input's first bytes (a
// known size must come out exactly, or the call fails with the system's
// code). Output is only counted, and capped through the known size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/LZMAExtractStream.h"
#include "foundation/object/QzException.h"
#include "library/QzRegisterFormats.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

constexpr uint64_t kMaxOutput = uint64_t{4} << 20;

// A counting target that gives up past the cap, as a full disk would.
class CappedTarget final : public QzImplements<QzStream> {
  public:
    uint64_t taken = 0;
    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(void const*, uint32_t count) override {
        if (taken + count > kMaxOutput) return 0;
        taken += count;
        return count;
    }
    void flush() override {}
    uint64_t seek(int64_t, Qz_SEEK_DIR, uint32_t) override { return taken; }
    uint64_t tell() override { return taken; }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t) override { return false; }
    Qz_STREAM_STATE getStat(QzStat*) override { return Qz_STREAM_WRITE; }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream*, uint64_t, uint64_t*, uint64_t*) override {}
};

void expandOnce(std::vector<uint8_t> const& input, uint64_t size) {
    QzPtr<codectest::TestStream> in(new codectest::TestStream(input));
    in->readSteps = {9, 65536, 1};
    QzPtr<CappedTarget> target(new CappedTarget);
    QzPtr<LZMAExtractStream> s = LZMAExtractStream::create(in.get(), size);
    try {
        uint64_t bytesOut = 0;
        s->copyTo(target.get(), 0, nullptr, &bytesOut);
        if (bytesOut != target->taken) std::abort();
        if (size != LZMAExtractStream::kUnknownSize && bytesOut != size) std::abort();
    } catch (QzException const&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 3) return 0;
    // Two bytes of size, then the method's data.
    uint64_t const known = uint64_t{data[0]} << 8 | data[1];
    std::vector<uint8_t> const input(data + 2, data + size);
    // Without a size the declared dictionary is allocated as it stands (only
    // as much of it is touched as output comes), which the fuzzer's malloc
    // limit would take for a leak of memory; a known size bounds it.
    uint32_t const declared = input.size() >= 9
                                  ? uint32_t{input[5]} | uint32_t{input[6]} << 8 |
                                        uint32_t{input[7]} << 16 | uint32_t{input[8]} << 24
                                  : 0;
    if (declared <= kMaxOutput) expandOnce(input, LZMAExtractStream::kUnknownSize);
    expandOnce(input, known * 61);
    return 0;
}
