// Unix compress (.Z) data from outside through CompressLZWExtractStream:
// once with whole reads and once with the inner stream answering in small
// uneven pieces. Both runs must reach the same verdict and the same bytes;
// output is cut off at a limit, as a caller's count would.
#include <cstdint>
#include <cstdlib>

#include "codec/CompressLZWExtractStream.h"
#include "foundation/object/QzException.h"
#include "library/QzRegisterFormats.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

constexpr uint64_t kMaxOutput = uint64_t{4} << 20;

struct Result {
    uint32_t code = 0;
    codectest::Bytes out;
};

Result run(uint8_t const* data, size_t size, bool pieces) {
    QzPtr<codectest::TestStream> const source(
        new codectest::TestStream(codectest::Bytes(data, data + size)));
    if (pieces) source->readSteps = {1, 3, 2, 17, 5};
    QzPtr<codectest::TestStream> const target(new codectest::TestStream());
    Result r;
    try {
        QzPtr<CompressLZWExtractStream> const s = CompressLZWExtractStream::create(source.get());
        uint64_t in = 0;
        uint64_t out = 0;
        s->copyTo(target.get(), kMaxOutput, &in, &out);
        if (out != target->data.size() || out > kMaxOutput || in > size) std::abort();
    } catch (QzException const& e) {
        r.code = e.code;
    }
    r.out = std::move(target->data);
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
    if (whole.code != pieces.code || whole.out != pieces.out) std::abort();
    return 0;
}
