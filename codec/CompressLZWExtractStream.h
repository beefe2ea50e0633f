#pragma once
// The extracting stream of Unix compress (.Z) data, over the zextract
// decoder. The whole data come out through copyTo; plain read is refused.
#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"

// Everything the inner stream delivers from its position on is taken as one
// .Z data stream (header included); the decoder reads ahead and gives
// nothing back, so the inner stream must end where the data end.
class CompressLZWExtractStream : public CompressStream {
    friend struct QzMaker;

  public:
    // Null stream: 104; no memory: 101.
    static QzPtr<CompressLZWExtractStream> create(QzStream* stream);

    // 207: only copyTo expands.
    uint32_t read(void* buffer, uint32_t count) override;
    // The inner stream's bits less read, write, random seek, segments and
    // resize, plus input. 201 when closed.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    // Expands the data into target (null: decoded and counted only), at most
    // count bytes: the decoding stops once count bytes have been handed
    // over. bytesRead receives the compressed bytes read since the reset
    // (header included), bytesWritten the expanded bytes handed over.
    // Closed: 201. A bad header or looping tables: 404. A target that takes
    // fewer bytes than given (none included): 202. A failure of the inner
    // stream or target passes on with its code; another exception is 109.
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_UNIX_COMPRESS; }

  private:
    CompressLZWExtractStream() noexcept;
    ~CompressLZWExtractStream() override;

    static unsigned int readCB(void* buffer, unsigned int size, void* context);
    static void writeCB(void const* buffer, unsigned int size, void* context);

    QzPtr<QzStream> target;  // of the last copyTo; may stay empty
    FirstFailure errorCode;
    uint64_t outputLimit = 0;  // of the running copyTo
    bool limitReached = false;
};
