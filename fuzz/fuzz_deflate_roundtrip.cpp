// Our deflate on any input: the first byte picks the level, the type
// (deflate or Deflate64) and how the input and output are split; the rest is
// compressed through the block interface and through the stream interface,
// which must give the same bytes, and those must inflate (with our inflater,
// and for deflate also with zlib) to exactly the input, with nothing left
// over.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "codec/Deflate.h"
#include "codec/Inflate.h"
#include "library/QzRegisterFormats.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;

// Sizes of the pieces the input is written in and of the output ranges; a
// row is picked by the first byte, its entries are used in turn.
constexpr uint32_t kSplits[][4] = {
    {1 << 20, 1 << 20, 1 << 20, 1 << 20},
    {1, 1, 1, 1},
    {1, 2, 3, 5},
    {7, 64, 1, 1000},
    {4096, 3, 65536, 17},
};
constexpr uint32_t kReadSteps[] = {1, 2, 3, 5, 64, 1000, 65520};

struct Choice {
    unsigned int level;  // 1..9
    unsigned int type;   // 1 deflate, 0 Deflate64
    std::span<uint32_t const> splits;
};

Choice choose(uint8_t byte) {
    return {1u + byte % 9u, (byte / 9u) % 2u, kSplits[(byte / 18u) % std::size(kSplits)]};
}

Bytes blockDeflate(std::span<uint8_t const> in, Choice const& c) {
    codectest::DeflateWorkArea work;
    codectest::RunSink sink;
    if (qzdeflate_reset(&codectest::RunSink::write, work.get(), &sink, c.level, c.type) != 0)
        std::abort();
    for (size_t at = 0, i = 0; at < in.size(); ++i) {
        auto const n = static_cast<unsigned int>(
            std::min<size_t>(c.splits[i % c.splits.size()], in.size() - at));
        if (qzdeflate_write(work.get(), in.data() + at, n) != 0) std::abort();
        at += n;
    }
    if (qzdeflate_flush(work.get()) != 0) std::abort();
    return std::move(sink.bytes);
}

Bytes streamDeflate(std::span<uint8_t const> in, Choice const& c) {
    QzEngineStream z{};
    z.zalloc = _QzTessel_zalloc;
    z.zfree = _QzTessel_zfree;
    if (qzDeflateStreamInit(&z, c.level, static_cast<unsigned char>(c.type)) != 0) std::abort();
    Bytes out;
    std::vector<uint8_t> room(1 << 20);
    static uint8_t const none = 0;
    z.next_in = &none;
    size_t given = 0;
    for (size_t call = 0;; ++call) {
        if (z.avail_in == 0 && given < in.size()) {
            size_t const n = std::min<size_t>(c.splits[call % c.splits.size()], in.size() - given);
            z.next_in = in.data() + given;
            z.avail_in = static_cast<uint32_t>(n);
            given += n;
        }
        uint32_t const space = c.splits[(call + 1) % c.splits.size()];
        z.next_out = room.data();
        z.avail_out = std::min<uint32_t>(space, static_cast<uint32_t>(room.size()));
        uint32_t const offered = z.avail_out;
        int const result = qzDeflateStream(&z, given == in.size() ? 2 : 0);
        if (result < 0) std::abort();
        out.insert(out.end(), room.data(), room.data() + (offered - z.avail_out));
        if (result == 1) break;
        // The engine must move on whenever it has input or room.
        if (call > 4 * (in.size() + out.size()) + 1000) std::abort();
    }
    if (z.total_in != in.size() || z.total_out != out.size()) std::abort();
    qzDeflateStreamEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) return 0;
    Choice const choice = choose(data[0]);
    std::span<uint8_t const> const input(data + 1, size - 1);

    Bytes const packed = blockDeflate(input, choice);
    if (streamDeflate(input, choice) != packed) std::abort();

    // Our inflater, the input in uneven pieces; the data ends with its last byte.
    codectest::InflateWorkArea work;
    codectest::WholeRun run;
    run.source = codectest::StepSource{packed, 0};
    run.source.steps = kReadSteps;
    int32_t const mode = choice.type == 1 ? Qz_INFLATE_DEFLATE : Qz_INFLATE_DEFLATE64;
    if (qzinflate(codectest::WholeRun::read, codectest::WholeRun::write, work.get(), &run, mode) !=
        0)
        std::abort();
    if (!std::equal(run.sink.bytes.begin(), run.sink.bytes.end(), input.begin(), input.end()))
        std::abort();
    if (qzinflate_unused(work.get(), nullptr) != 0) std::abort();

    if (choice.type == 1) {
        Bytes out;
        if (!codectest::zlibInflate(packed, out, input.size())) std::abort();
        if (!std::equal(out.begin(), out.end(), input.begin(), input.end())) std::abort();
    }
    return 0;
}
