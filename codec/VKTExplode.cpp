/*
 * Expands a whole stream in one call by running the shared item decoder between a read and a write
 * callback. qzexplode checks the two header bytes, then decodes item by item, with CallbackSource
 * refilling the input buffer when it runs empty. Output gathers in the window behind 4096 bytes of
 * history, leaves in blocks of 4096, and the remainder follows when decoding ends.
 */
#include "codec/VKTExplode.h"

#include <algorithm>

#include "codec/VKTExplodeState.h"

namespace {

using vkt::ExplodeState;

constexpr unsigned int kBlockWorkSize = 12596;
static_assert(vkt::kExplodeWorkSize <= kBlockWorkSize);

constexpr uint32_t kShortest = 5;  // header, and at least one item's bits

// Input through the read callback, 2048 bytes at a time; a read of 0 ends it.
struct CallbackSource {
    ExplodeState& st;
    bool next(uint8_t& byte) {
        if (st.inPos == st.inCount) {
            if (st.inputEnded) return false;
            // Capping the reported count keeps inPos inside the buffer.
            uint32_t const got =
                std::min(st.read(st.input, vkt::kInputChunk, st.context), vkt::kInputChunk);
            if (got == 0) {
                st.inputEnded = 1;
                return false;
            }
            st.inPos = 0;
            st.inCount = got;
        }
        byte = st.input[st.inPos++];
        return true;
    }
    bool ended() const { return st.inputEnded != 0; }
};

}  // namespace

unsigned int qzGetExplodeBufferSize() {
    return kBlockWorkSize;
}

int qzexplode(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context) {
    if (!work || !read) return Qz_EXPLODE_TOO_SHORT;
    ExplodeState& st = vkt::explodeStateIn(work);
    st.read = read;
    st.write = write;
    st.context = context;
    st.inputEnded = 0;
    uint32_t const got = std::min(read(st.input, vkt::kInputChunk, context), vkt::kInputChunk);
    if (got < kShortest) return Qz_EXPLODE_TOO_SHORT;
    if (st.input[1] < 4 || st.input[1] > 6) return Qz_EXPLODE_BAD_DICTIONARY;
    if (st.input[0] > 1) return Qz_EXPLODE_BAD_MODE;
    vkt::explodeStart(st, st.input[0], st.input[1]);
    st.inPos = 2;
    st.inCount = got;
    // Also delivers what was decoded before an error: with outPos at 4100, 4 bytes are still
    // pending.
    auto finish = [&](int result) {
        if (write) write(st.window + vkt::kHistory, st.outPos - vkt::kHistory, context);
        return result;
    };
    CallbackSource source{st};
    for (;;) {
        switch (vkt::explodeItem(st, source)) {
            case vkt::Item::Done:
                if (st.outPos >= vkt::kSlideAt) {
                    // Written before the slide, which moves any surplus over the start of this
                    // area. A match ending at 8200 sends 4096 bytes, and the 8 beyond move down,
                    // leaving outPos at 4104.
                    if (write) write(st.window + vkt::kHistory, vkt::kHistory, context);
                    st.deliverPos = st.outPos;
                    vkt::explodeSlide(st);
                }
                break;
            case vkt::Item::EndCode:
                return finish(Qz_EXPLODE_OK);
            case vkt::Item::BadDistance:
                return finish(Qz_EXPLODE_BAD_DISTANCE);
            case vkt::Item::NeedInput:  // the callback source never waits
            case vkt::Item::Truncated:
                return finish(Qz_EXPLODE_TRUNCATED);
        }
    }
}
