// VKT implode data from outside, through both exploder interfaces: the block
// interface over uneven reads, and the stream interface with uneven input
// and output ranges. Both must reach the same verdict with the same bytes,
// the stream interface must take no input past the end code, and neither
// may give more output than asked. Runs past a cap on output give no
// verdict (one byte of input can stand for about 350 bytes of output).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/VKTExplode.h"
#include "library/QzRegisterFormats.h"
#include "tests/codec/VKTImplodeTestSupport.h"

namespace {

constexpr size_t kMaxOutput = size_t{4} << 20;

constexpr uint32_t kReadSteps[] = {2048, 1, 3, 700, 2048};
constexpr uint32_t kInSteps[] = {1, 3, 17, 500};
constexpr uint32_t kOutRanges[] = {1, 5, 1000, 9000};

struct Block {
    codectest::StepSource source;
    std::vector<uint8_t> out;
    bool tooLarge = false;
    static unsigned read(void* b, unsigned n, void* c) {
        auto& self = *static_cast<Block*>(c);
        if (n != 2048) std::abort();
        // Past the cap the input is made to end, which stops the engine.
        if (self.tooLarge) return 0;
        return codectest::StepSource::read(b, n, &self.source);
    }
    static void write(void const* b, unsigned n, void* c) {
        auto& self = *static_cast<Block*>(c);
        if (n > 4096) std::abort();
        auto const* p = static_cast<uint8_t const*>(b);
        if (self.out.size() + n > kMaxOutput) {
            self.tooLarge = true;
            return;
        }
        self.out.insert(self.out.end(), p, p + n);
    }
};

struct Stream {
    int32_t result = 0;
    std::vector<uint8_t> out;
    size_t used = 0;
    bool tooLarge = false;
};

Stream streamRun(uint8_t const* data, size_t size) {
    QzEngineStream strm = vkttest::freshRecord();
    if (qzExplodeStreamInit(&strm) != 0) std::abort();
    Stream r;
    std::vector<uint8_t> buffer(9000);
    size_t given = 0;
    strm.next_in = &vkttest::kNoInput;
    for (unsigned call = 0;; ++call) {
        if (strm.avail_in == 0 && given < size) {
            size_t const n = std::min<size_t>(kInSteps[call % std::size(kInSteps)], size - given);
            strm.next_in = data + given;
            strm.avail_in = static_cast<uint32_t>(n);
            given += n;
        }
        uint32_t const room = kOutRanges[call % std::size(kOutRanges)];
        strm.next_out = buffer.data();
        strm.avail_out = room;
        r.result = qzExplodeStream(&strm, given == size ? Qz_EXPLODE_FINISH : 0);
        if (strm.avail_out > room) std::abort();
        r.out.insert(r.out.end(), buffer.data(), buffer.data() + (room - strm.avail_out));
        if (r.result != 0) break;
        if (r.out.size() > kMaxOutput) {
            r.tooLarge = true;
            break;
        }
        if (call > 100000000) std::abort();  // no progress
    }
    if (strm.total_out != r.out.size()) std::abort();
    r.used = static_cast<size_t>(strm.total_in);  // the bytes taken
    if (r.used > size) std::abort();
    qzExplodeStreamEnd(&strm);
    return r;
}

int32_t streamResultFor(int block) {
    switch (block) {
        case Qz_EXPLODE_OK:
            return Qz_EXPLODE_STREAM_END;
        case Qz_EXPLODE_BAD_DICTIONARY:
            return Qz_EXPLODE_STREAM_BAD_DICTIONARY;
        case Qz_EXPLODE_BAD_MODE:
            return Qz_EXPLODE_STREAM_BAD_MODE;
        case Qz_EXPLODE_TRUNCATED:
            return Qz_EXPLODE_STREAM_TRUNCATED;
        case Qz_EXPLODE_BAD_DISTANCE:
            return Qz_EXPLODE_STREAM_BAD_DISTANCE;
        default:
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    vkttest::ExplodeWorkArea work;
    Block block{codectest::StepSource{{data, size}, 0}, {}};
    block.source.steps = kReadSteps;
    int const result = qzexplode(&Block::read, &Block::write, work.get(), &block);
    if (result < 0 || result > Qz_EXPLODE_BAD_DISTANCE) std::abort();

    Stream const stream = streamRun(data, size);
    if (block.tooLarge || stream.tooLarge) return 0;
    if (result == Qz_EXPLODE_TOO_SHORT) return 0;  // a rule of the block interface's first read
    if (stream.result != streamResultFor(result)) std::abort();
    if (stream.out != block.out) std::abort();
    if (result == Qz_EXPLODE_OK) {
        // The data through its end code alone decodes the same.
        Stream const exact = streamRun(data, stream.used);
        if (exact.result != Qz_EXPLODE_STREAM_END || exact.out != stream.out) std::abort();
    }
    return 0;
}
