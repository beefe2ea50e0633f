#pragma once
// Block transforms as filter streams. TransformStream hands a transform
// whole blocks and keeps back what its final call needs (writing, the last
// full buffer; reading, one block of look-ahead). TransformStreamWithHash
// is the strong-encryption stream with an HMAC over the encrypted bytes and
// the trailer "PK\1\3", u16 length, MAC behind them.
//
// Reading with a MAC, no decrypted byte counts before the MAC is checked:
// the read that meets the end of the data reads the trailer and compares
// in constant time; a missing or wrong MAC and bad padding throw one and
// the same error (1107) in place of the end of the data, so that neither
// tells an attacker which of the two failed.
#include <cstdint>

#include "crypto/QzDataTransform.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/streams/FilteredStream.h"

class QzSession;

constexpr uint32_t kHmacTrailerSignature = 0x03014B50;
constexpr uint64_t kUnknownLength = ~uint64_t(0);

class TransformStream final : public FilteredStream {
    friend struct QzMaker;

  public:
    // 104 for a missing transform or stream or a size of 0; size is the
    // buffer size (at least one input block).
    static QzPtr<QzStream> create(QzDataTransform* transform, QzStream* stream, unsigned int size);

    uint32_t read(void* buffer, uint32_t count) override;
    // A count of 0 is the final call: the transform finishes (padding).
    uint32_t write(void const* data, uint32_t count) override;
    // The final call (an empty stream too gets its padding block); the
    // transform is dropped. The inner stream is not flushed.
    void flush() override;
    void close() override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    QzPtr<QzStream> clone() override { return {}; }
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    // Reading: the final transform ran and its output is handed out.
    bool atEnd() const noexcept { return endFlag && outAvail == 0; }

  private:
    TransformStream(QzDataTransform* transform, QzStream* inner, unsigned int size);
    ~TransformStream() override;
    void runWrite(bool final);

    QzDataTransformPtr transform;
    QzBuffer in;
    QzBuffer out;
    unsigned int lookAhead = 0;
    unsigned int inCapacity = 0;
    unsigned int carry = 0;
    unsigned int inFill = 0;
    unsigned int outPos = 0;
    unsigned int outAvail = 0;
    bool endFlag = false;
    bool finished = false;
    uint64_t position = 0;
};

class TransformStreamWithHash final : public FilteredStream {
    friend struct QzMaker;

  public:
    // Reading: stream stands at the first encrypted byte; dataLength is the
    // length of the encrypted data (from the item's header lengths), else
    // it is taken from the stream's size: size - position - trailer, a
    // negative value being a malformed record (1115). Without either, 104:
    // the end is never guessed from a signature inside ciphertext.
    static QzPtr<QzStream> create(bool encrypt, QzHash* hash, QzSession* session,
                                  QzDataTransform* transform, QzStream* stream, unsigned int size,
                                  uint64_t dataLength = kUnknownLength);

    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    // Writing: finishes the cipher and writes the trailer once (202 when
    // short).
    void flush() override;
    void close() override;
    QzPtr<QzStream> clone() override { return {}; }
    Qz_STREAM_STATE getStat(QzStat* stat) override;

    QzHashPtr getHash() const { return hash; }
    // The trailer held a MAC equal to the hash's value.
    bool isValid();

  private:
    TransformStreamWithHash(QzStream* transformStream, QzHash* hash, QzStream* outer, bool encrypt,
                            uint64_t limit);
    ~TransformStreamWithHash() override;
    void finishWriting();
    void readTrailer();

    QzHashPtr hash;
    QzBuffer macBuffer;
    QzPtr<QzStream> outer;
    bool encrypting;
    bool finished = false;
    uint64_t dataLimit;
};

// The trailer size for the hash: 26, 38, 54, 70 for SHA-1, -256, -384,
// -512 (digest or HMAC id); 0 for none; 509 for any other.
uint32_t qzGetSizeHMAC(QzHash* hash);
