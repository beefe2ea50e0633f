// The imploder's stream interface: the block interface's coder, paused
// between items whenever its output waits for room, and drained into the
// caller's output range byte by byte.
#include <algorithm>
#include <cstring>

#include "codec/VKTImplode.h"
#include "codec/VKTImplodeState.h"

namespace {

using vkt::ImplodeState;

constexpr int32_t kStreamWorkSize = 36326;
static_assert(vkt::kImplodeWorkSize <= kStreamWorkSize);

// Items are coded until this many output bytes wait; the longest run of
// items coded between two checks (a few literals of lazy evaluation and a
// match) stays far below the rest of the output buffer.
constexpr uint32_t kPauseAt = vkt::kOutputChunk - 64;

enum Step : int32_t {
    kStart,       // set-up on the first call
    kGather,      // taking input into the block
    kBlock,       // coding a full block
    kFinalStart,  // the data is complete: start coding it as final data
    kFinalCode,   // coding the final data
    kFinalDrain,  // end code written: delivering the last bytes
    kComplete,
};

struct ImplodeStreamState {
    int32_t step;
    int32_t textMode;
    int32_t dictionarySize;
    void* work;
};

ImplodeState& workOf(ImplodeStreamState const& s) {
    return vkt::implodeStateIn(s.work);
}

// Hands complete output bytes to the caller; true when none is left.
bool drain(QzEngineStream& strm, ImplodeState& st) {
    uint32_t const n = std::min(st.outCount, strm.avail_out);
    if (n != 0) {
        std::memcpy(strm.next_out, st.output, n);
        strm.next_out += n;
        strm.avail_out -= n;
        strm.total_out += n;
        // The rest moves to the front, the partial byte with it.
        std::memmove(st.output, st.output + n, st.outCount - n + 1);
        st.outCount -= n;
    }
    return st.outCount == 0;
}

}  // namespace

int32_t qzGetImplodeStreamBufferSize() {
    return kStreamWorkSize;
}

int32_t qzImplodeStreamInit(QzEngineStream* strm, int32_t textMode, int32_t dictionarySize) {
    if (!strm) return Qz_IMPLODE_STREAM_ARGUMENT;
    if (!strm->zalloc || !strm->zfree) return Qz_IMPLODE_STREAM_NO_MEMORY;
    if (!strm->state) {
        void* const state = strm->zalloc(strm->opaque, 1, sizeof(ImplodeStreamState));
        if (!state) return Qz_IMPLODE_STREAM_NO_MEMORY;
        std::memset(state, 0, sizeof(ImplodeStreamState));
        strm->state = state;
    }
    auto* const s = static_cast<ImplodeStreamState*>(strm->state);
    if (!s->work) {
        s->work = strm->zalloc(strm->opaque, 1, kStreamWorkSize);
        if (!s->work) return Qz_IMPLODE_STREAM_NO_MEMORY;
        std::memset(s->work, 0, kStreamWorkSize);
    }
    s->step = kStart;
    s->textMode = textMode;
    s->dictionarySize = dictionarySize == 2048 || dictionarySize == 4096 ? dictionarySize : 1024;
    return 0;
}

int32_t qzImplodeStream(QzEngineStream* strm, int32_t flush) {
    if (!strm || !strm->next_in) return Qz_IMPLODE_STREAM_ARGUMENT;
    auto* const s = static_cast<ImplodeStreamState*>(strm->state);
    if (!s || !s->work) return Qz_IMPLODE_STREAM_NO_STATE;
    if (strm->avail_out != 0 && !strm->next_out) return Qz_IMPLODE_STREAM_ARGUMENT;
    ImplodeState& st = workOf(*s);
    if (s->step == kComplete) return Qz_IMPLODE_STREAM_END;
    if (s->step == kStart) {
        if (s->textMode != 0 && s->textMode != 1) return Qz_IMPLODE_STREAM_BAD_MODE;
        vkt::implodeSetUp(st, nullptr, nullptr, static_cast<uint32_t>(s->textMode),
                          static_cast<uint32_t>(s->dictionarySize));
        st.pauseAt = kPauseAt;
        s->step = kGather;
    }
    // Only a call that finds no input on arriving in the gathering step
    // finishes the data; one that has just coded a block waits for more.
    bool blockCoded = false;
    for (;;) {
        if (!drain(*strm, st)) return Qz_IMPLODE_STREAM_OK;
        switch (s->step) {
            case kGather: {
                if (strm->avail_in == 0) {
                    if (blockCoded) return Qz_IMPLODE_STREAM_OK;
                    s->step = kFinalStart;
                    break;
                }
                uint32_t const n = vkt::implodeGather(st, strm->next_in, strm->avail_in);
                strm->next_in += n;
                strm->avail_in -= n;
                strm->total_in += n;
                if (st.inputWanted != 0) return Qz_IMPLODE_STREAM_OK;
                if (flush != 0) {
                    s->step = kFinalStart;
                } else {
                    vkt::implodeStartBlock(st);
                    s->step = kBlock;
                }
                break;
            }
            case kBlock:
                if (!vkt::implodeCode(st, false)) break;
                vkt::implodeSlide(st);
                s->step = kGather;
                blockCoded = true;
                break;
            case kFinalStart:
                if (st.inputCount != 0 || st.blockPhase != 0) vkt::implodeStartFinal(st);
                s->step = kFinalCode;
                break;
            case kFinalCode:
                if (st.inputCount != 0 || st.blockPhase != 0) {
                    if (!vkt::implodeCode(st, true)) break;
                }
                vkt::implodeEndCode(st);
                if (st.outBits != 0) ++st.outCount;  // the last partial byte counts now
                st.outBits = 0;
                s->step = kFinalDrain;
                break;
            case kFinalDrain:
                s->step = kComplete;
                return Qz_IMPLODE_STREAM_END;
            default:
                return Qz_IMPLODE_STREAM_NO_STATE;
        }
    }
}

int32_t qzImplodeStreamEnd(QzEngineStream* strm) {
    if (!strm || !strm->state) return 0;
    auto* const s = static_cast<ImplodeStreamState*>(strm->state);
    if (strm->zfree) {
        if (s->work) strm->zfree(strm->opaque, s->work);
        strm->zfree(strm->opaque, s);
    }
    strm->state = nullptr;
    return 0;
}
