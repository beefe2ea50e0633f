#pragma once
// A pass-through stream that runs checksums and digests over everything that
// goes through it, in either direction, and on request tells text from binary
// data; the text-or-binary judgement itself, which the end-of-line stream
// shares.
#include <cstdint>
#include <vector>

#include "foundation/QzHash.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

class QzSession;

// The content type of item data (shared with the item options and the
// archive formats).
enum Qz_CONTENT_TYPE : uint32_t {
    Qz_CONTENT_TEXT = 0,
    Qz_CONTENT_BINARY = 1,
    Qz_CONTENT_DETECT = 2,  // not yet known: decide from the data
};

// The text-or-binary judgement of a run of bytes, with zlib's classes: bytes
// 0-6, 14-25 and 28-31 are binary; 9, 10, 13 and 32-255 are text; 7, 8, 11,
// 12, 26 and 27 are tolerated (they make nothing binary, but do not make text
// by themselves). The table is fixed, not the locale's: every byte from 0x80
// up counts as text, so UTF-8 and Latin-1 text is text.
// Returns Qz_CONTENT_BINARY at the first binary byte; otherwise
// Qz_CONTENT_TEXT when a text byte occurs; otherwise (n 0, or tolerated bytes
// only) Qz_CONTENT_DETECT, which taken as a final answer means binary.
Qz_CONTENT_TYPE qzJudgeContent(void const* data, uint32_t n) noexcept;

// Interface 23: a stream that hashes what passes through it.
class QzHashStream : public QzStream {
  public:
    static constexpr QzIidOf<QzHashStream> kIid{QzIid::HashStream};

    // The value of the hash with that id as a number (the CRC-32, CRC-16,
    // Adler-32 or authenticity checksum); 0 for values of other widths
    // (CRC-24, digests) and for an id not held.
    virtual uint32_t getCheckSum(unsigned short id) = 0;
    // Appends hash with a new reference, unless one of the same algorithm id
    // is held already (then hash is not taken). A null hash throws 104.
    virtual void addHash(QzHash* hash) = 0;
    // The held hash of that id, else a new one from qzCreateHash, appended.
    // Empty when the id cannot be served.
    virtual QzHashPtr createHash(unsigned short id) = 0;
    // The held hash of that id, or empty.
    virtual QzHashPtr getHash(unsigned short id) = 0;
    // Every hash back to its initial value, and the content judged afresh.
    virtual void reset() = 0;

  protected:
    ~QzHashStream() = default;
};

using QzHashStreamPtr = QzPtr<QzHashStream, QzHashStream>;

// Class number 144. Hashes are matched by the low 16 bits of their algorithm
// id. Without an inner stream it is a sink: writes are hashed and reported as
// taken; reads, flush, setSize and reserve throw 201. Only the bytes that
// actually passed are hashed: what a read returned, what the inner stream
// accepted. Seeking never touches the hashes, so data read twice is hashed
// twice.
class HashStream : public QzImplements<QzHashStream> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<HashStream> kIid{QzIid::HashStreamClass};

    // Both pointers may be null. id not 0: a first hash of that id (an id the
    // session cannot serve adds none; a digest id without a session throws
    // 102). No memory: 101.
    static QzPtr<HashStream> create(QzSession* session, QzStream* inner, unsigned short id);

    void* getInterface(unsigned int id) override;
    uint32_t read(void* buffer, uint32_t count) override;
    // The inner stream must take every byte: fewer throws 202, after the
    // bytes it did take have been hashed.
    uint32_t write(void const* data, uint32_t count) override;
    void flush() override;
    // Passed on; 0 without an inner stream.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint32_t getSegment() override;
    uint32_t getSegmentCount() override;
    bool isOpen() override { return static_cast<bool>(inner); }
    QzPtr<QzStream> clone() override { return {}; }
    // Flushes, then drops the inner stream without closing it.
    void close() override;
    bool setSize(uint64_t size) override;
    // The inner stream's bits without seek, segmented, resize and shared;
    // write and position without an inner stream.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    bool reserve(uint32_t count, uint32_t flags) override;
    // Copies through this stream's read, so the copied bytes are hashed.
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

    uint32_t getCheckSum(unsigned short id) override;
    void addHash(QzHash* hash) override;
    QzHashPtr createHash(unsigned short id) override;
    QzHashPtr getHash(unsigned short id) override;
    void reset() override;

    // Qz_CONTENT_DETECT judges the bytes that follow, up to 8192 of them in
    // all (the count of bytes judged so far is kept); text and binary are
    // taken as they are and end any judgement under way.
    void setContentType(Qz_CONTENT_TYPE type) { contentType = type; }
    // Text or binary; a judgement the data ended before is taken as it
    // stands: text when a text byte came, else binary (empty data too).
    Qz_CONTENT_TYPE getContentType() const;

  private:
    HashStream(QzSession* sessionRef, QzStream* innerStream);
    ~HashStream() override;

    QzStream* requireInner() const;
    // Gives the bytes to every hash, then to the content judgement.
    void feed(void const* data, uint32_t count);
    void judge(unsigned char const* data, uint32_t count);

    QzPtr<QzSession, QzSession> session;
    QzPtr<QzStream> inner;
    std::vector<QzHashPtr> hashes;  // in the order added
    Qz_CONTENT_TYPE contentType = Qz_CONTENT_BINARY;
    uint32_t judgedCount = 0;  // bytes judged, none of them binary
    bool textSeen = false;     // a text byte among them
};

// HashStream::create, handed out as its interface.
QzHashStreamPtr qzCreateHashStream(QzSession* session, QzStream* inner, unsigned short id);
