// Method-6 data from outside: the first byte gives the general-purpose
// flags, the rest is the entry's data, fed in uneven pieces. Whatever the
// data, the exploder stays in its work area, writes whole flush chunks and
// one last rest, never more than the output limit, and decodes the same
// from a work area that held other bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/Explode6.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

constexpr uint64_t kLimit = 1 << 20;
constexpr uint32_t kReadSteps[] = {8192, 1, 3, 700};

struct Outcome {
    int32_t result;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> runs;
};

Outcome run(uint8_t const* data, size_t size, uint16_t flags, int fill) {
    codectest::WorkArea work(qzGetExplBufferSize());
    std::memset(work.get(), fill, qzGetExplBufferSize());
    codectest::WholeRun whole;
    whole.source = codectest::StepSource{{data, size}, 0};
    whole.source.steps = kReadSteps;
    Outcome o;
    o.result = qzexpl(codectest::WholeRun::read, codectest::WholeRun::write, work.get(), &whole,
                      flags, kLimit);
    o.bytes = std::move(whole.sink.bytes);
    o.runs = std::move(whole.sink.runs);
    if (whole.source.callsAfterEnd != 0) std::abort();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) return 0;
    auto const flags = static_cast<uint16_t>(data[0]);
    uint32_t const chunk = (flags & Qz_EXPL_FLAG_8K) ? 8192 : 12288;
    Outcome const a = run(data + 1, size - 1, flags, 0x00);
    if (a.result != Qz_EXPL_OK && a.result != Qz_EXPL_BAD_TREE) std::abort();
    if (a.result == Qz_EXPL_BAD_TREE && !a.runs.empty()) std::abort();
    if (a.bytes.size() > kLimit) std::abort();
    if (a.result == Qz_EXPL_OK) {
        if (a.runs.empty() || a.runs.back() >= chunk) std::abort();
        for (size_t i = 0; i + 1 < a.runs.size(); ++i)
            if (a.runs[i] != chunk) std::abort();
    }
    Outcome const b = run(data + 1, size - 1, flags, 0xFF);
    if (a.result != b.result || a.bytes != b.bytes) std::abort();
    return 0;
}
