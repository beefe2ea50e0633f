#pragma once
// Our inflater as a caller with its own destination runs it: input pulled in
// the engine's chunks from memory, output read straight into the destination
// buffer (qzinflate_read decodes into a buffer of 64 KiB or more directly).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/Inflate.h"

namespace bench {

// A stream in memory as the engines' callbacks see it: input pulled in the
// engine's chunks (or in pieces of at most `piece` bytes), output written
// window by window into out[0, room).
struct MemoryJob {
    unsigned char const* in;
    size_t size;
    size_t pos = 0;
    unsigned char* out = nullptr;
    size_t room = 0;
    size_t produced = 0;
    size_t piece = 0;  // 0: all that is asked
    static unsigned int read(void* buffer, unsigned int want, void* context) {
        auto* s = static_cast<MemoryJob*>(context);
        size_t n = std::min<size_t>(want, s->size - s->pos);
        if (s->piece != 0) n = std::min(n, s->piece);
        if (n != 0) std::memcpy(buffer, s->in + s->pos, n);
        s->pos += n;
        return static_cast<unsigned int>(n);
    }
    static void write(void const* data, unsigned int size, void* context) {
        auto* s = static_cast<MemoryJob*>(context);
        size_t const n = std::min<size_t>(size, s->room - s->produced);
        std::memcpy(s->out + s->produced, data, n);
        s->produced += n;
    }
};

// Inflates the raw Deflate stream `compressed` into out[0, room); returns the
// bytes produced, or SIZE_MAX when the data is not valid or does not fit.
inline size_t inflateInto(unsigned char const* compressed, size_t size, unsigned char* out,
                          size_t room, void* work) {
    MemoryJob input{compressed, size};
    qzinflate_reset(&MemoryJob::read, work, &input, Qz_INFLATE_DEFLATE);
    size_t produced = 0;
    for (;;) {
        size_t const want = std::min<size_t>(room - produced, UINT32_MAX);
        uint32_t const n =
            want == 0 ? 0 : qzinflate_read(work, out + produced, static_cast<uint32_t>(want));
        if (qzinflate_error(work) != 0) return SIZE_MAX;
        if (n == 0) break;
        produced += n;
    }
    if (produced == room) {
        // Full: the stream must end here, with nothing more to give.
        unsigned char spare;
        if (qzinflate_read(work, &spare, 1) != 0 || qzinflate_error(work) != 0) return SIZE_MAX;
    }
    return produced;
}

}  // namespace bench
