// Shrink data from outside, fed in uneven pieces. Whatever the data, the
// decoder stays in its work area, hands over 239-byte chunks and one last
// rest, never more than the output limit, and decodes the same from work
// areas that held different bytes (no entry is read before it is set).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/Unshrink.h"
#include "library/QzRegisterFormats.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

constexpr uint64_t kLimit = 1 << 20;
constexpr uint32_t kReadSteps[] = {8192, 1, 5, 333};

struct Outcome {
    int32_t status;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> runs;
};

Outcome run(uint8_t const* data, size_t size, int fill) {
    codectest::WorkArea work(qzGetShrunkBufferSize());
    std::memset(work.get(), fill, qzGetShrunkBufferSize());
    codectest::WholeRun whole;
    whole.source = codectest::StepSource{{data, size}, 0};
    whole.source.steps = kReadSteps;
    Outcome o;
    o.status = qzunshrink(codectest::WholeRun::read, codectest::WholeRun::write, work.get(), &whole,
                          kLimit);
    o.bytes = std::move(whole.sink.bytes);
    o.runs = std::move(whole.sink.runs);
    if (whole.source.callsAfterEnd != 0) std::abort();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    Outcome const a = run(data, size, 0x00);
    if (a.status != Qz_UNSHRINK_OK && a.status != Qz_UNSHRINK_ERROR) std::abort();
    if (a.bytes.size() > kLimit || a.runs.empty() || a.runs.back() >= 239) std::abort();
    for (size_t i = 0; i + 1 < a.runs.size(); ++i)
        if (a.runs[i] != 239) std::abort();
    Outcome const b = run(data, size, 0xFF);
    if (a.status != b.status || a.bytes != b.bytes) std::abort();
    return 0;
}
