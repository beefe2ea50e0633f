// Method 16 data from outside (header, plain or deflated dictionary,
// symbols) through CmpscExtractStream, read once in large requests
// from whole inner reads and once in small uneven requests from an inner
// stream that answers in pieces. Both runs must reach the same verdict and
// the same bytes; output is cut off at a limit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "codec/CmpscExtractStream.h"
#include "foundation/object/QzException.h"
#include "library/QzRegisterFormats.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

constexpr size_t kMaxOutput = size_t{4} << 20;
constexpr uint32_t kRequests[] = {1, 7, 260, 261, 3, 1000};

struct Result {
    uint32_t code = 0;
    codectest::Bytes out;
};

Result run(uint8_t const* data, size_t size, bool pieces) {
    QzPtr<codectest::TestStream> const source(
        new codectest::TestStream(codectest::Bytes(data, data + size)));
    if (pieces) source->readSteps = {2, 5, 300, 1};
    Result r;
    std::vector<uint8_t> buffer(65536);
    try {
        QzPtr<CmpscExtractStream> const s = CmpscExtractStream::create(source.get(), 0);
        for (unsigned call = 0; r.out.size() < kMaxOutput; ++call) {
            // Both runs stop at exactly the limit, so they read the same symbols.
            uint32_t const want = static_cast<uint32_t>(
                std::min<size_t>(pieces ? kRequests[call % std::size(kRequests)] : 65536,
                                 kMaxOutput - r.out.size()));
            uint32_t const got = s->read(buffer.data(), want);
            if (got > want) std::abort();
            if (got == 0) break;
            r.out.insert(r.out.end(), buffer.begin(), buffer.begin() + got);
        }
    } catch (QzException const& e) {
        r.code = e.code;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    Result const whole = run(data, size, false);
    Result const pieces = run(data, size, true);
    if (whole.code != pieces.code) std::abort();
    // A failing read drops what it produced, at different points in the two.
    if (whole.code == 0 && whole.out != pieces.out) std::abort();
    return 0;
}
