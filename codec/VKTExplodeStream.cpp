// The exploder's stream interface: the block interface's item decoder fed
// a byte at a time from the caller's input range, each item decoded only
// once the output of the one before has reached the caller.
#include <algorithm>
#include <cstring>

#include "codec/VKTExplode.h"
#include "codec/VKTExplodeState.h"

namespace {

using vkt::ExplodeState;

// Bytes requested for the work buffer. The assertion below stops the build if the decoder's state
// ever outgrows it.
constexpr int32_t kStreamWorkSize = 12604;
static_assert(vkt::kExplodeWorkSize <= kStreamWorkSize);

enum Step : int32_t {
    kHeader,  // gathering the 2 header bytes
    kDecode,
    kEnd,
    kFailed,
};

// Carries progress between calls: the two header bytes may arrive in separate calls, so they and
// their count are kept here rather than on the stack.
struct ExplodeStreamState {
    int32_t step;
    uint32_t headerCount;
    uint8_t header[2];
    void* work;
};

// Input from the record, exactly as the decoder asks for it.
struct RecordSource {
    QzEngineStream& strm;
    bool finishing;
    bool next(uint8_t& byte) {
        if (strm.avail_in == 0) return false;
        byte = *strm.next_in++;
        --strm.avail_in;
        ++strm.total_in;
        return true;
    }
    // Tells input that is used up for good from input that is only used up for now: without the
    // finish flag an empty range is a pause, not a truncation.
    bool ended() const { return finishing && strm.avail_in == 0; }
};

// Makes the failure final: a later qzExplodeStream call that passes the argument checks returns
// Qz_EXPLODE_STREAM_NO_STATE, not this result again.
int32_t fail(ExplodeStreamState& s, int32_t result) {
    s.step = kFailed;
    return result;
}

// Hands decoded bytes to the caller; true when none is left.
bool deliver(QzEngineStream& strm, ExplodeState& st) {
    // With outPos 300, deliverPos 100 and avail_out 50, 50 bytes are copied, deliverPos becomes
    // 150 and the result is false, so the caller has to come back for the other 150.
    uint32_t const n = std::min(st.outPos - st.deliverPos, strm.avail_out);
    // qzExplodeStream accepts a null next_out when avail_out is 0, so the copy must not run then.
    if (n != 0) {
        std::memcpy(strm.next_out, st.window + st.deliverPos, n);
        strm.next_out += n;
        strm.avail_out -= n;
        strm.total_out += n;
        st.deliverPos += n;
    }
    return st.deliverPos == st.outPos;
}

}  // namespace

int32_t qzGetExplodeStreamBufferSize() {
    return kStreamWorkSize;
}

int32_t qzExplodeStreamInit(QzEngineStream* strm) {
    if (!strm) return Qz_EXPLODE_STREAM_ARGUMENT;
    if (!strm->zalloc || !strm->zfree) return Qz_EXPLODE_STREAM_NO_MEMORY;
    if (!strm->state) {
        void* const state = strm->zalloc(strm->opaque, 1, sizeof(ExplodeStreamState));
        if (!state) return Qz_EXPLODE_STREAM_NO_MEMORY;
        std::memset(state, 0, sizeof(ExplodeStreamState));
        static_cast<ExplodeStreamState*>(state)->step = kHeader;
        strm->state = state;
    }
    auto* const s = static_cast<ExplodeStreamState*>(strm->state);
    // If this allocation fails, the state stays attached to the record: another init call retries
    // just this part, and qzExplodeStreamEnd can still free the state.
    if (!s->work) {
        s->work = strm->zalloc(strm->opaque, 1, kStreamWorkSize);
        if (!s->work) return Qz_EXPLODE_STREAM_NO_MEMORY;
        std::memset(s->work, 0, kStreamWorkSize);
    }
    return 0;
}

int32_t qzExplodeStream(QzEngineStream* strm, int32_t flush) {
    if (!strm || !strm->next_in) return Qz_EXPLODE_STREAM_ARGUMENT;
    auto* const s = static_cast<ExplodeStreamState*>(strm->state);
    if (!s || !s->work || s->step == kFailed) return Qz_EXPLODE_STREAM_NO_STATE;
    if (strm->avail_out != 0 && !strm->next_out) return Qz_EXPLODE_STREAM_ARGUMENT;
    if (s->step == kEnd) return Qz_EXPLODE_STREAM_END;
    ExplodeState& st = vkt::explodeStateIn(s->work);
    RecordSource source{*strm, flush == Qz_EXPLODE_FINISH};
    if (s->step == kHeader) {
        while (s->headerCount < 2) {
            if (!source.next(s->header[s->headerCount])) {
                if (!source.ended()) return Qz_EXPLODE_STREAM_OK;
                // No byte at all is the empty data; a header cut short is not.
                if (s->headerCount != 0) return fail(*s, Qz_EXPLODE_STREAM_TRUNCATED);
                s->step = kEnd;
                return Qz_EXPLODE_STREAM_END;
            }
            ++s->headerCount;
        }
        // The encoder in VKTImplode.cpp writes these bytes as text mode 0 or 1, then 4, 5 or 6 for
        // a dictionary of 1024, 2048 or 4096 bytes. When both are bad, the dictionary is the one
        // reported.
        if (s->header[1] < 4 || s->header[1] > 6) return fail(*s, Qz_EXPLODE_STREAM_BAD_DICTIONARY);
        if (s->header[0] > 1) return fail(*s, Qz_EXPLODE_STREAM_BAD_MODE);
        vkt::explodeStart(st, s->header[0], s->header[1]);
        s->step = kDecode;
    }
    for (;;) {
        // Runs before any decoding, so output held over from the last call goes out first. If the
        // caller's buffer fills exactly as the last byte leaves, decoding still goes on, and an
        // end code can be reported in the same call.
        if (!deliver(*strm, st)) return Qz_EXPLODE_STREAM_OK;
        // Sliding is done only here, where deliver has just handed over everything up to outPos,
        // so no undelivered byte is in the window when it moves.
        if (st.outPos >= vkt::kSlideAt) vkt::explodeSlide(st);
        switch (vkt::explodeItem(st, source)) {
            case vkt::Item::Done:
                break;
            case vkt::Item::NeedInput:
                return Qz_EXPLODE_STREAM_OK;
            case vkt::Item::EndCode:
                s->step = kEnd;
                return Qz_EXPLODE_STREAM_END;
            case vkt::Item::Truncated:
                return fail(*s, Qz_EXPLODE_STREAM_TRUNCATED);
            case vkt::Item::BadDistance:
                return fail(*s, Qz_EXPLODE_STREAM_BAD_DISTANCE);
        }
    }
}

int32_t qzExplodeStreamEnd(QzEngineStream* strm) {
    if (!strm || !strm->state) return 0;
    auto* const s = static_cast<ExplodeStreamState*>(strm->state);
    if (strm->zfree) {
        // The work pointer is stored in the state, so it must be freed before the state is.
        if (s->work) strm->zfree(strm->opaque, s->work);
        strm->zfree(strm->opaque, s);
    }
    // Lets a second end call return at once instead of freeing twice.
    strm->state = nullptr;
    return 0;
}
