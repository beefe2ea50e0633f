// The deflate compressor's stream interface: the engine of Deflate.cpp over a
// QzEngineStream record. The engine writes each block into its output buffer,
// which this layer gives to the caller's output range before the next block;
// so the caller's room may be any size, and the bytes equal those of the block
// interface for the same input, level and type.
#include <algorithm>
#include <cstring>
#include <new>

#include "codec/Deflate.h"
#include "codec/DeflateInternal.h"

namespace {

// Where the next call continues.
enum class StreamPhase : uint32_t {
    Taking,     // copying input into the window
    Running,    // compressing a full window until it slides
    Finishing,  // compressing what is left, then the final block
    Done,       // the final block is written; output may still be waiting
};

// The private state behind QzEngineStream::state; the work area is allocated
// beside it, with the same layout as the block interface's.
struct DeflateStreamState {
    StreamPhase phase;
    uint32_t given;  // bytes of the engine's output buffer already given
    void* work;      // kDeflateWorkAreaSize bytes from the record's allocator
};

// Gives buffered output; true when all of it is gone. Then the buffer is empty
// again (the bits of a partial byte stay in the bit writer) and at least
// kDeflateBlockReserve bytes of room exist for the next block.
bool giveOutput(QzEngineStream& stream, DeflateStreamState& s, DeflateState& st) {
    auto const produced = static_cast<uint32_t>(st.outPtr - st.outStart);
    uint32_t const ready = produced - s.given;
    if (ready != 0) {
        uint32_t const n = std::min(ready, stream.avail_out);
        if (n != 0) {
            std::memcpy(stream.next_out, st.outStart + s.given, n);
            stream.next_out += n;
            stream.avail_out -= n;
            stream.total_out += n;
            s.given += n;
        }
        if (n < ready) return false;
    }
    st.totalOut += produced;
    st.outPtr = st.outStart;
    s.given = 0;
    return true;
}

}  // namespace

int qzDeflateStreamInit(QzEngineStream* stream, unsigned int level, unsigned char type) {
    if (!stream || level < 1 || level > 9 || type > 1) return -1;
    if (!stream->zalloc || !stream->zfree) return -3;
    void* const record = stream->zalloc(stream->opaque, 1, sizeof(DeflateStreamState));
    if (!record) return -3;
    auto* const s = new (record) DeflateStreamState{StreamPhase::Taking, 0, nullptr};
    stream->state = s;
    void* const work =
        stream->zalloc(stream->opaque, 1, static_cast<unsigned int>(kDeflateWorkAreaSize));
    if (!work) return -3;  // the record stays attached; qzDeflateStreamEnd frees it
    s->work = work;
    deflateLayout(work, nullptr, nullptr, level, type);
    return 0;
}

int qzDeflateStream(QzEngineStream* stream, int flush) {
    if (!stream || !stream->next_in) return -1;
    if (!stream->next_out && stream->avail_out != 0) return -1;
    auto* const s = static_cast<DeflateStreamState*>(stream->state);
    if (!s || !s->work) return -2;
    DeflateState& st = *deflateStateOf(s->work);
    DeflateStrategy const& strategy = *st.row->strategy;

    for (;;) {
        if (!giveOutput(*stream, *s, st)) return 0;
        switch (s->phase) {
            case StreamPhase::Done:
                return 1;
            case StreamPhase::Running:
                // Stops after each block so that it can be given out first.
                if (strategy.run(st, true, true) != DeflateRunStop::Block)
                    s->phase = StreamPhase::Taking;
                break;
            case StreamPhase::Finishing:
                if (strategy.run(st, false, true) != DeflateRunStop::Block) {
                    deflateFinalBlock(st);
                    s->phase = StreamPhase::Done;
                }
                break;
            case StreamPhase::Taking:
                if (stream->avail_in != 0) {
                    // A full window is compressed only once a further byte (or
                    // the finish) arrives, so the split of the input never shows
                    // in the output.
                    if (st.freeSpace == 0) {
                        strategy.startRun(st);
                        s->phase = StreamPhase::Running;
                        break;
                    }
                    uint32_t const k = deflateAppend(st, stream->next_in, stream->avail_in);
                    stream->next_in += k;
                    stream->avail_in -= k;
                    stream->total_in += k;
                    break;
                }
                if (flush != 2) return 0;
                // All input is in; also a stream that never got any ends with
                // the final (empty) block.
                deflateStartFinish(st);
                s->phase = StreamPhase::Finishing;
                break;
        }
    }
}

int qzDeflateStreamEnd(QzEngineStream* stream) {
    if (!stream) return -1;
    auto* const s = static_cast<DeflateStreamState*>(stream->state);
    if (!s) return 0;
    if (s->work) stream->zfree(stream->opaque, s->work);
    s->~DeflateStreamState();
    stream->zfree(stream->opaque, s);
    stream->state = nullptr;
    return 0;
}
