#pragma once
// The streams a decoding engine of the ARJ and LHA readers runs between:
// input read from a stream, at most a given number of bytes of it, and
// output written to a target stream (none: the output is only counted). A
// failure of either stream is kept and thrown once the engine has returned;
// no exception crosses the engine.
#include <cstdint>

#include "codec/FirstFailure.h"
#include "foundation/streams/QzStream.h"

class DecoderIo {
  public:
    DecoderIo(QzStream* input, uint64_t inputLimit, QzStream* target) noexcept
        : in(input), inputLeft(inputLimit), out(target) {}

    // The engine callbacks; context is the DecoderIo. After a failure the
    // input ends, so the engine stops soon.
    static unsigned int readCB(void* buffer, unsigned int size, void* context);
    static void writeCB(void const* buffer, unsigned int size, void* context);

    // Throws the kept failure, else the code of an LHarc result: damaged
    // tables or matches 404, data that end before the output they declare
    // 405, no memory 101, a bad argument 104.
    void finish(int32_t engineResult) const;

    uint64_t bytesRead() const noexcept { return read; }
    uint64_t bytesWritten() const noexcept { return written; }

  private:
    QzStream* in;
    uint64_t inputLeft;
    QzStream* out;
    FirstFailure failure;
    uint64_t read = 0;
    uint64_t written = 0;
};
