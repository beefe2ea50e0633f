// The LHA / ARJ decoder over data from outside: byte 0 picks the method
// (-lh4- to -lh7-, ARJ 1 to 3, ARJ 4), bytes 1 to 3 the size to decode (at
// most 1 MiB), the rest is the compressed data. Each input runs once whole
// and once in small uneven pieces: both must reach the same verdict and the
// same bytes, no more than the size, and exactly the size when they succeed.
#include <cstdint>
#include <cstdlib>

#include "codec/LHarc.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

struct Result {
    int32_t code = 0;
    codectest::Bytes out;
};

Result run(int method, uint64_t size, uint8_t const* data, size_t length, bool pieces) {
    static uint32_t const kSteps[] = {1, 3, 2, 17, 5};
    codectest::WholeRun io{{std::span<uint8_t const>(data, length), length ? length : 1}, {}};
    if (pieces) io.source.steps = kSteps;
    LHarc decoder;
    Result r;
    if (method == 5) {
        r.code =
            decoder.meltArjFast(size, codectest::WholeRun::read, codectest::WholeRun::write, &io);
    } else {
        LzhWindowShape const shape = method == 4 ? kArjShape : *qzLhaShape(char('4' + method));
        r.code = decoder.meltStream(shape, size, codectest::WholeRun::read,
                                    codectest::WholeRun::write, &io);
    }
    r.out = std::move(io.sink.bytes);
    if (r.out.size() > size || (r.code == Qz_LZH_OK && r.out.size() != size)) std::abort();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 4) return 0;
    int const method = data[0] % 6;
    uint64_t const length =
        (uint64_t{data[1]} | uint64_t{data[2]} << 8 | uint64_t{data[3]} << 16) & 0xFFFFF;
    Result const whole = run(method, length, data + 4, size - 4, false);
    Result const pieces = run(method, length, data + 4, size - 4, true);
    if (whole.code != pieces.code || whole.out != pieces.out) std::abort();
    return 0;
}
