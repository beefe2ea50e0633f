// Method-6 data from outside: the first byte gives the general-purpose
// flags, the rest is the entry's data, fed in uneven pieces. Whatever the
// data, the exploder stays in its work area, writes whole flush chunks and
// one last rest, never more than the output limit, and decodes the same
// from a work area that held other bytes. The extracting stream over the
// same data, in uneven inner reads, gives the engine's verdict and bytes,
// and stops at a smaller entry size with exactly that many of them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/Explode6.h"
#include "codec/VKTImplodeExtractStream.h"
#include "foundation/object/QzException.h"
#include "library/QzRegisterFormats.h"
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

// The stream's output for an entry of size bytes, or its error code.
uint32_t streamRun(uint8_t const* data, size_t size, uint16_t flags, uint64_t entrySize,
                   std::vector<uint8_t>& out) {
    QzPtr<codectest::TestStream> in(
        new codectest::TestStream(std::vector<uint8_t>(data, data + size)));
    in->readSteps = {1, 5000, 3};
    QzPtr<codectest::TestStream> target(new codectest::TestStream());
    QzPtr<VKTImplodeExtractStream> s =
        VKTImplodeExtractStream::create(in.get(), Qz_COMPRESS_IMPLODE, flags, entrySize);
    uint64_t read = 0;
    uint64_t written = 0;
    try {
        s->copyTo(target.get(), 0, &read, &written);
    } catch (QzException const& e) {
        return e.code;
    }
    if (read > size || written != target->data.size()) std::abort();
    out = std::move(target->data);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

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

    std::vector<uint8_t> whole;
    uint32_t const code = streamRun(data + 1, size - 1, flags, kLimit, whole);
    if (a.result == Qz_EXPL_BAD_TREE) {
        if (code != QzCodecErr::CorruptData) std::abort();
        return 0;
    }
    if (code != 0 || whole != a.bytes) std::abort();
    std::vector<uint8_t> half;
    uint64_t const cut = a.bytes.size() / 2;
    if (streamRun(data + 1, size - 1, flags, cut, half) != 0) std::abort();
    if (half.size() != cut || !std::equal(half.begin(), half.end(), a.bytes.begin())) std::abort();
    return 0;
}
