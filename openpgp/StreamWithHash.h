#pragma once
// A read filter that hashes the octets it passes and, at the end of the
// data, checks them against the check value stored right behind them: the
// Adler-32 trailer of ZLIB data inside a compressed packet.
#include <cstdint>

#include "foundation/QzHash.h"
#include "foundation/streams/FilteredStream.h"

class QzSession;

// Answers 216 with itself, else as a FilteredStream (32, 140). The data
// stream is the inner stream; the trailer source is read only once the data
// has ended (a read of 0), for at most the value's length. A value that
// differs, as far as the source holds it, throws 1002 from that read, and
// again from every later one. The source's end cuts the value where the
// packet that holds it ended first: what is missing is not there to differ,
// and the message's own checks (its integrity code, its signatures) prove
// the data.
class StreamWithHash : public FilteredStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<StreamWithHash> kIid{QzIid::StreamWithHashClass};

    // A null or closed stream throws 104; a hash the session cannot make
    // 509; no memory 101. write must be false: only reading is offered
    // (true throws 104).
    static QzPtr<StreamWithHash> create(QzStream* trailerSource, QzStream* data,
                                        unsigned short hashId, QzSession* session, bool write);

    void* getInterface(unsigned int id) override;
    uint32_t read(void* buffer, uint32_t count) override;
    // Read-only: 208.
    uint32_t write(void const* data, uint32_t count) override;
    // (0, current) only: the octets passed; else 206.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    QzPtr<QzStream> clone() override { return {}; }
    void close() override;

    // True once the data has ended and its check value matched as far as
    // the trailer source holds it.
    bool checkHash() const noexcept { return checked; }

  private:
    StreamWithHash(QzStream* trailerSource, QzStream* data, QzHashPtr hash);
    ~StreamWithHash() override;

    void checkTrailer();

    QzPtr<QzStream> trailer;
    QzHashPtr hash;
    uint64_t passed = 0;
    bool ended = false;
    bool checked = false;
};
