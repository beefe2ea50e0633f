// The inflater's block interface: the work area, the input chunks pulled
// through the read callback and the hand-on of the window to the caller.
#include "codec/Inflate.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/InflateCore.h"

namespace {

using inflate_core::Decoder;
using inflate_core::InflateAreas;
using inflate_core::kWindowSize;
using inflate_core::Status;

// Every read asks for this much; the chunk buffer holds one delivery.
constexpr uint32_t kChunkSize = 65520;

// The record at the start of the work area.
struct BlockState {
    Decoder dec;
    uint8_t* chunk;
    uint8_t const* cursor;    // first chunk byte the decoder has not taken
    uint8_t const* chunkEnd;  // end of what the last read delivered
    QzEngineReadFn read;
    QzEngineWriteFn write;  // whole run only
    void* context;
    // Window bytes of this lap already handed on. Output is due when the
    // window is full, the stream has ended or the decoder has failed; the
    // decoder wraps to the window's start only once all of it has gone.
    uint32_t handedOn;
    bool started;     // the first chunk has been fetched
    bool inputEnded;  // a read returned 0; the callback is not asked again
    bool ended;       // the stream has ended without error (or the input was empty)
};

// The work area from its first 64-byte boundary on:
//   [0, kAreasOffset)                           BlockState
//   [kAreasOffset, kChunkOffset)                tables and window
//   [kChunkOffset, kChunkOffset + kChunkSize)   chunk buffer
constexpr size_t kAreasOffset = inflate_core::roundUpToAlign(sizeof(BlockState));
constexpr size_t kChunkOffset = kAreasOffset + inflate_core::roundUpToAlign(sizeof(InflateAreas));
constexpr size_t kWorkAreaSize = inflate_core::kBlockAlign - 1 + kChunkOffset + kChunkSize;
static_assert(kWorkAreaSize <= UINT32_MAX);

BlockState& stateOf(void* work) {
    return *std::launder(reinterpret_cast<BlockState*>(inflate_core::alignUp(work)));
}

BlockState& setUp(void* work, QzEngineReadFn read, QzEngineWriteFn write, void* context,
                  int32_t mode) {
    uint8_t* base = inflate_core::alignUp(work);
    auto* s = new (base) BlockState{};
    // The areas keep their bytes: tables are built before use, and the window
    // is read only below what this stream has written.
    auto* areas = new (base + kAreasOffset) InflateAreas;
    inflate_core::decoderStart(s->dec, areas, mode == 0);
    s->chunk = base + kChunkOffset;
    s->cursor = s->chunk;
    s->chunkEnd = s->chunk;
    s->read = read;
    s->write = write;
    s->context = context;
    return *s;
}

// Fetches the next chunk; false once the input has ended.
bool fetch(BlockState& s) {
    if (s.inputEnded) return false;
    // A callback must not claim more than it was given room for; if it does,
    // only the buffer's bytes count.
    uint32_t n = std::min(s.read(s.chunk, kChunkSize, s.context), kChunkSize);
    s.cursor = s.chunk;
    s.chunkEnd = s.chunk + n;
    if (n == 0) s.inputEnded = true;
    return n != 0;
}

Status run(BlockState& s) {
    inflate_core::Input in{s.cursor, s.chunkEnd, s.chunk, s.inputEnded};
    Status status = inflate_core::decoderRun(s.dec, in, kWindowSize);
    s.cursor = in.next;
    return status;
}

// Decodes whole laps straight into the caller's range [base, end), which
// holds at least one, instead of into the window and then copying them: on
// entry the window holds nothing due and writePos is 0. A lap is what the
// window holds between two wraps, and it counts as delivered exactly when the
// window's would be handed on (full; or the stream's end, or an error, which
// hand on what was decoded before them), so counts, reads and errors stay
// those of the window. Returns the bytes delivered; false after an error.
bool decodeLaps(BlockState& s, uint8_t* base, uint8_t* end, uint32_t& delivered) {
    uint8_t* next = base;
    uint8_t* lapEnd = base + kWindowSize;
    for (;;) {
        inflate_core::Input in{s.cursor, s.chunkEnd, s.chunk, s.inputEnded};
        Status status = inflate_core::decoderRunInto(s.dec, in, base, next, lapEnd);
        s.cursor = in.next;
        if (status == Status::Error) {
            // What was decoded before the error, up to the failing step.
            delivered = static_cast<uint32_t>(next - base);
            return false;
        }
        if (status == Status::StreamEnd) {
            s.ended = true;
            delivered = static_cast<uint32_t>(next - base);
            return true;
        }
        if (next == lapEnd) {
            if (end - lapEnd < kWindowSize) break;
            lapEnd += kWindowSize;
        }
        if (status == Status::NeedInput) fetch(s);  // at the end of input the next step fails
    }
    delivered = static_cast<uint32_t>(next - base);
    inflate_core::decoderKeepHistory(s.dec, base, delivered);
    return true;
}

}  // namespace

inflate_core::Decoder& inflate_core::blockDecoderOf(void* work) {
    return stateOf(work).dec;
}

uint32_t qzGetInflateBufferSize() {
    return static_cast<uint32_t>(kWorkAreaSize);
}

int32_t qzinflate_reset(QzEngineReadFn read, void* work, void* context, int32_t mode) {
    if (!work || !read) return -1;
    setUp(work, read, nullptr, context, mode);
    return 0;
}

uint32_t qzinflate_read(void* work, void* buffer, uint32_t size) {
    if (!work || !buffer || size == 0) return 0;
    BlockState& s = stateOf(work);
    auto* dst = static_cast<uint8_t*>(buffer);
    uint8_t const* const window = s.dec.areas->window;
    uint32_t delivered = 0;
    for (;;) {
        // Hand on what is due, as far as the caller's buffer goes. After an
        // error, what was decoded before it is due: it is the data as far
        // as the input holds it, and the error follows once it has gone.
        bool const stopped = s.ended || s.dec.error != 0;
        uint32_t due = (s.dec.writePos == kWindowSize || stopped) ? s.dec.writePos : s.handedOn;
        if (due < s.handedOn) {
            s.dec.error = Qz_INFLATE_BAD_DELIVERY;  // the window went back past delivered bytes
            return 0;
        }
        uint32_t n = std::min(due - s.handedOn, size - delivered);
        std::memcpy(dst + delivered, window + s.handedOn, n);
        delivered += n;
        s.handedOn += n;
        if (s.handedOn == kWindowSize) {
            inflate_core::decoderWrapWindow(s.dec);
            s.handedOn = 0;
        }
        if (delivered == size || stopped) return delivered;

        if (!s.started) {
            s.started = true;
            if (!fetch(s)) {
                s.ended = true;  // empty input: an empty stream, nothing to decode
                return 0;
            }
        }
        if (s.dec.writePos == 0 && s.handedOn == 0 && size - delivered >= kWindowSize) {
            uint32_t laps = 0;
            bool const good = decodeLaps(s, dst + delivered, dst + size, laps);
            delivered += laps;
            if (!good) return delivered;
            continue;
        }
        switch (run(s)) {
            case Status::NeedInput:
                fetch(s);  // at the end of input the decoder fails on its next step
                break;
            case Status::OutputFull:
                break;  // the window is full and due
            case Status::StreamEnd:
                s.ended = true;
                break;
            case Status::Error:
                break;  // what the run decoded before the error is handed on first
        }
    }
}

int32_t qzinflate_error(void const* work) {
    if (!work) return -1;
    return stateOf(const_cast<void*>(work)).dec.error;
}

uint32_t qzinflate_unused(void* work, void** place) {
    if (place) *place = nullptr;
    if (!work) return 0;
    BlockState& s = stateOf(work);
    if (!s.ended || s.dec.error || s.handedOn != s.dec.writePos) return 0;
    // The decoder stops right behind the stream and holds no whole byte, so
    // the read-ahead is exactly the rest of the last chunk.
    auto count = static_cast<uint32_t>(s.chunkEnd - s.cursor);
    if (count && place) *place = const_cast<uint8_t*>(s.cursor);
    return count;
}

int32_t qzinflate(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context,
                  int32_t mode) {
    if (!work || !read) return -1;
    BlockState& s = setUp(work, read, write, context, mode);
    s.started = true;
    if (!fetch(s)) {
        s.ended = true;
        return 0;
    }
    uint8_t const* const window = s.dec.areas->window;
    for (;;) {
        Status status = run(s);
        if (s.dec.writePos == kWindowSize) {
            if (write) write(window, kWindowSize, context);
            inflate_core::decoderWrapWindow(s.dec);
        }
        switch (status) {
            case Status::NeedInput:
                fetch(s);
                break;
            case Status::OutputFull:
                break;
            case Status::Error:
                return s.dec.error;
            case Status::StreamEnd:
                // The last lap, also when it is empty.
                if (write) write(window, s.dec.writePos, context);
                s.handedOn = s.dec.writePos;
                s.ended = true;
                return 0;
        }
    }
}
