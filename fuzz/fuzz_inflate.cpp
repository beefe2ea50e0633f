// Raw Deflate from outside, through both inflater interfaces: the block
// interface pulled in small and uneven pieces, and the stream interface with
// uneven input and output ranges. When either reports success the other must
// too, with the same bytes and the same count of input used.
// fuzz_inflate64.cpp builds the same target in Deflate64 mode.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/Inflate.h"
#include "library/QzRegisterFormats.h"
#include "tests/codec/CodecTestSupport.h"

#ifndef FUZZ_INFLATE_MODE
#define FUZZ_INFLATE_MODE Qz_INFLATE_DEFLATE
#endif

namespace {

// Deflate64 reaches 26,000:1; past this much output a run gives no verdict.
constexpr size_t kMaxOutput = size_t{4} << 20;

constexpr uint32_t kReadSteps[] = {1, 2, 3, 5, 64, 1000, 65520};
constexpr uint32_t kOutSteps[] = {1, 7, 4096, 65537};
constexpr uint32_t kInSteps[] = {1, 3, 17, 500};
constexpr uint32_t kOutRanges[] = {1, 5, 1000, 70000};

enum class Verdict { Success, Failure, TooLarge };

struct Result {
    Verdict verdict;
    std::vector<uint8_t> out;
    size_t used;  // input bytes that belong to the stream
};

Result blockPull(uint8_t const* data, size_t size) {
    codectest::InflateWorkArea work;
    codectest::StepSource source{{data, size}, 0};
    source.steps = kReadSteps;
    if (qzinflate_reset(codectest::StepSource::read, work.get(), &source, FUZZ_INFLATE_MODE) != 0)
        std::abort();
    Result r{Verdict::Failure, {}, 0};
    std::vector<uint8_t> buffer(65537);
    for (unsigned call = 0;; ++call) {
        uint32_t want = kOutSteps[call % std::size(kOutSteps)];
        uint32_t n = qzinflate_read(work.get(), buffer.data(), want);
        if (n > want) std::abort();
        if (qzinflate_error(work.get()) != 0) return r;
        if (n == 0) break;
        r.out.insert(r.out.end(), buffer.data(), buffer.data() + n);
        if (r.out.size() > kMaxOutput) {
            r.verdict = Verdict::TooLarge;
            return r;
        }
    }
    void* place = nullptr;
    uint32_t unused = qzinflate_unused(work.get(), &place);
    if (unused > source.pos) std::abort();
    if (unused && std::memcmp(place, data + source.pos - unused, unused) != 0) std::abort();
    r.verdict = Verdict::Success;
    r.used = source.pos - unused;
    return r;
}

Result streamRun(uint8_t const* data, size_t size) {
    QzEngineStream strm{};
    strm.zalloc = _QzTessel_zalloc;
    strm.zfree = _QzTessel_zfree;
    if (qzInflateStreamInit(&strm, FUZZ_INFLATE_MODE) != 0) std::abort();
    Result r{Verdict::Failure, {}, 0};
    std::vector<uint8_t> buffer(70000);
    size_t given = 0;
    strm.next_in = data;
    for (unsigned call = 0;; ++call) {
        if (strm.avail_in == 0 && given < size) {
            size_t n = std::min<size_t>(kInSteps[call % std::size(kInSteps)], size - given);
            strm.next_in = data + given;
            strm.avail_in = static_cast<uint32_t>(n);
            given += n;
        }
        uint8_t const* pieceEnd = strm.next_in + strm.avail_in;
        uint32_t room = kOutRanges[call % std::size(kOutRanges)];
        strm.next_out = buffer.data();
        strm.avail_out = room;
        int32_t result = qzInflateStream(&strm, given == size ? Qz_INFLATE_FINISH : 0);
        // The record never points past the caller's ranges.
        if (strm.next_in + strm.avail_in != pieceEnd) std::abort();
        if (strm.next_out - buffer.data() + strm.avail_out != room) std::abort();
        r.out.insert(r.out.end(), buffer.data(), strm.next_out);
        if (result < 0) break;
        if (result == Qz_INFLATE_STREAM_END) {
            r.verdict = Verdict::Success;
            r.used = strm.total_in;
            break;
        }
        if (r.out.size() > kMaxOutput) {
            r.verdict = Verdict::TooLarge;
            break;
        }
    }
    qzInflateStreamEnd(&strm);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) return 0;  // the block interface's empty stream, the stream interface's error
    Result block = blockPull(data, size);
    Result stream = streamRun(data, size);
    if (block.verdict == Verdict::TooLarge || stream.verdict == Verdict::TooLarge) return 0;
    if (block.verdict != stream.verdict) std::abort();
    if (block.verdict == Verdict::Success && (block.out != stream.out || block.used != stream.used))
        std::abort();
    return 0;
}
