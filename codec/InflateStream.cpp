// The inflater's stream interface: the decoder over a caller's QzEngineStream
// record, with its private state in two blocks from the record's allocator.
#include <algorithm>
#include <cstring>
#include <new>

#include "codec/Inflate.h"
#include "codec/InflateCore.h"

namespace {

using inflate_core::Decoder;
using inflate_core::InflateAreas;
using inflate_core::kWindowSize;
using inflate_core::Status;

// The state block. The decoder writes into the window, and each call copies
// what it decoded on to the caller's output, or, when the caller's range is
// large, straight into that range, keeping its end as the history; either way
// the decoder is never let further ahead than the caller's room, so input is
// consumed only as output is made.
struct StreamState {
    Decoder dec;
    void* decoderBlock;  // as the allocator returned it, for zfree
    uint32_t handedOn;   // window bytes of this lap copied to the caller
    int32_t result;      // 0 while running; then 1 or the error result, for good
    bool ended;          // the final block has ended; the rest of the window is still due
};

constexpr size_t kStateBlockSize = inflate_core::kBlockAlign - 1 + sizeof(StreamState);
constexpr size_t kDecoderBlockSize = inflate_core::kBlockAlign - 1 + sizeof(InflateAreas);

StreamState& stateOf(void* block) {
    return *std::launder(reinterpret_cast<StreamState*>(inflate_core::alignUp(block)));
}

int32_t resultOf(int32_t error) {
    switch (error) {
        case Qz_INFLATE_BAD_BLOCK_TYPE:
            return Qz_INFLATE_STREAM_BAD_BLOCK_TYPE;
        case Qz_INFLATE_BAD_CODE:
        case Qz_INFLATE_INPUT_ENDED:
            return Qz_INFLATE_STREAM_BAD_CODE;
        default:
            return Qz_INFLATE_STREAM_BAD_DATA;
    }
}

// The room from which output goes straight to the caller: below it, keeping
// the history's end afterwards would copy more than handing the window on.
uint32_t directRoom(Decoder const& d) {
    return d.deflate64 ? kWindowSize : 32768;
}

void handOn(StreamState& s, QzEngineStream& strm) {
    uint32_t n = std::min(s.dec.writePos - s.handedOn, strm.avail_out);
    if (n == 0) return;
    std::memcpy(strm.next_out, s.dec.areas->window + s.handedOn, n);
    s.handedOn += n;
    strm.next_out += n;
    strm.avail_out -= n;
    strm.total_out += n;
}

}  // namespace

uint32_t qzGetInflateStreamStateSize() {
    return static_cast<uint32_t>(kStateBlockSize);
}

uint32_t qzGetInflateStreamDecoderSize() {
    return static_cast<uint32_t>(kDecoderBlockSize);
}

int32_t qzInflateStreamInit(QzEngineStream* strm, int32_t type) {
    if (!strm) return Qz_INFLATE_STREAM_ARGUMENT;
    strm->msg = nullptr;
    if (!strm->zalloc || !strm->zfree) return Qz_INFLATE_STREAM_NO_ALLOC;
    strm->state = strm->zalloc(strm->opaque, 1, static_cast<unsigned int>(kStateBlockSize));
    if (!strm->state) return Qz_INFLATE_STREAM_NO_MEMORY;
    auto* s = new (inflate_core::alignUp(strm->state)) StreamState{};
    // Without the decoder block the state stays, marked by a null areas
    // pointer, for qzInflateStreamEnd to release.
    s->decoderBlock = strm->zalloc(strm->opaque, 1, static_cast<unsigned int>(kDecoderBlockSize));
    if (!s->decoderBlock) return Qz_INFLATE_STREAM_NO_MEMORY;
    auto* areas = new (inflate_core::alignUp(s->decoderBlock)) InflateAreas;
    inflate_core::decoderStart(s->dec, areas, (type & 0xFF) == 0);
    strm->total_in = 0;
    strm->total_out = 0;
    return Qz_INFLATE_STREAM_OK;
}

int32_t qzInflateStream(QzEngineStream* strm, int32_t flush) {
    if (!strm || !strm->next_in) return Qz_INFLATE_STREAM_ARGUMENT;
    if (!strm->state) return Qz_INFLATE_STREAM_NO_STATE;
    if (!strm->next_out && strm->avail_out) return Qz_INFLATE_STREAM_ARGUMENT;
    StreamState& s = stateOf(strm->state);
    if (!s.dec.areas) return Qz_INFLATE_STREAM_NO_STATE;
    if (static_cast<uint8_t>(s.dec.mode) >= inflate_core::kModeCount)
        return Qz_INFLATE_STREAM_BAD_STATE;
    if (s.result) return s.result;

    inflate_core::Input in{strm->next_in, strm->next_in + strm->avail_in, strm->next_in,
                           flush == Qz_INFLATE_FINISH};
    int32_t result = Qz_INFLATE_STREAM_OK;
    for (;;) {
        handOn(s, *strm);
        if (s.ended) {
            if (s.handedOn == s.dec.writePos) result = s.result = Qz_INFLATE_STREAM_END;
            break;
        }
        if (s.handedOn == kWindowSize) {
            inflate_core::decoderWrapWindow(s.dec);
            s.handedOn = 0;
        }
        if (s.handedOn == s.dec.writePos && strm->avail_out >= directRoom(s.dec)) {
            // Room for at least the history's worth: decode straight into
            // the caller's range and keep only its end afterwards.
            uint8_t* const base = strm->next_out;
            uint8_t* next = base;
            Status status =
                inflate_core::decoderRunInto(s.dec, in, base, next, base + strm->avail_out);
            auto const produced = static_cast<uint32_t>(next - base);
            strm->next_out += produced;
            strm->avail_out -= produced;
            strm->total_out += produced;
            if (status == Status::Error) {
                result = s.result = resultOf(s.dec.error);
                break;
            }
            if (status == Status::StreamEnd) {
                s.ended = true;
                continue;
            }
            inflate_core::decoderKeepHistory(s.dec, base, produced);
            s.handedOn = 0;
            break;  // needs input, or the room is used up
        }
        // handedOn == writePos here unless the caller's room ran out, and then
        // the limit is writePos itself: no byte is decoded without room for it.
        uint32_t limit = s.dec.writePos + std::min(strm->avail_out, kWindowSize - s.dec.writePos);
        Status status = inflate_core::decoderRun(s.dec, in, limit);
        if (status == Status::Error) {
            handOn(s, *strm);  // what came before the fault, as far as there is room
            result = s.result = resultOf(s.dec.error);
            break;
        }
        if (status == Status::StreamEnd) {
            s.ended = true;
            continue;
        }
        handOn(s, *strm);
        if (status == Status::NeedInput || strm->avail_out == 0) break;
        // The window's end was reached with room left: wrap and go on.
    }

    // Input is taken only as the decoder needs it, so next_in and avail_in
    // always describe the caller's own unused bytes, at the end too.
    auto used = static_cast<uint32_t>(in.next - strm->next_in);
    strm->next_in = in.next;
    strm->avail_in -= used;
    strm->total_in += used;
    return result;
}

int32_t qzInflateStreamEnd(QzEngineStream* strm) {
    if (!strm || !strm->state || !strm->zfree) return Qz_INFLATE_STREAM_ARGUMENT;
    StreamState& s = stateOf(strm->state);
    if (s.decoderBlock) strm->zfree(strm->opaque, s.decoderBlock);
    strm->zfree(strm->opaque, strm->state);
    strm->state = nullptr;
    return Qz_INFLATE_STREAM_OK;
}
