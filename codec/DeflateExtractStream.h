#pragma once
// The deflate (ZIP method 8) and Deflate64 (method 9) extracting stream over
// the inflater's block interface.
#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "foundation/object/QzBuffer.h"

// Expands the deflate data that starts at the inner stream's position, by
// reads (read-driven) or in one whole run (copyTo on a stream that has not
// been read). The inflater pulls input through readCB and, in the whole
// run, pushes output through writeCB; what they catch is kept as the
// pending error and thrown once the engine call has returned.
//
// At the end of the deflate data the input read ahead past it is given back
// by seeking the inner stream back (when its status has Qz_STREAM_SEEK), so
// the inner stream stands on the first byte behind the data, and the
// compressed-bytes count is then that of the data alone.
//
// A failure is final: every later read and copyTo throws the same code.
class DeflateExtractStream : public CompressStream {
    friend struct QzMaker;

  public:
    // Null stream or a method other than 8 and 9: 104; no memory: 101.
    // readDriven: copyTo always goes through read. endsWithInput: the end of
    // the inner stream ends the data also inside a step (engine error 9),
    // with the bytes decoded before it (QzCodecFlag::EndsWithInput); such a
    // stream is always read-driven, which delivers those bytes.
    static QzPtr<DeflateExtractStream> create(QzStream* stream, Qz_COMPRESS_METHOD method,
                                              bool readDriven, bool endsWithInput = false);

    // 201 when closed, 104 for a null buffer; 402 for any engine error.
    uint32_t read(void* buffer, uint32_t count) override;
    // Readable and not writable nor randomly seekable, whatever the inner
    // stream is. 201 when closed.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    // Read-driven: reads at most count bytes through read. Otherwise inflates
    // everything from the inner position to the end of the deflate data into
    // target (null: checked and dropped), whatever count says; engine results
    // 3, 5 and 6 give 404, 7 and 9 give 405, others 402. bytesRead and bytesWritten
    // then receive the compressed and normal totals.
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return method; }
    // The data ended with its input inside a step, which ends it where the
    // input ends the data (endsWithInput), the inner stream's reads having
    // all succeeded: what its last bits began was never finished.
    bool endedInsideStep() const;

  protected:
    void algorithmStart() override;
    void algorithmEnd() override;

  private:
    DeflateExtractStream(Qz_COMPRESS_METHOD method, bool readDriven, bool endsWithInput) noexcept;
    // Hands the work area on to the thread's next stream.
    ~DeflateExtractStream() override;

    static unsigned int readCB(void* buffer, unsigned int count, void* context);
    static void writeCB(void const* data, unsigned int count, void* context);
    // Seeks the inner stream back over the read-ahead once the data has ended.
    void giveBackInput();
    // The engine's error, 0 for none and for the end of the input inside a
    // step where that ends the data.
    int32_t engineError() const;

    Qz_COMPRESS_METHOD method;
    QzBuffer work;
    QzPtr<QzStream> copyTarget;  // the whole run's target; may stay null
    FirstFailure pendingError;
    bool readDriven;
    bool endsWithInput;
    bool inputGivenBack = false;
    bool dataEnded = false;  // the whole run reached the end of the deflate data
};
