#pragma once
// The filter streams of traditional ZIP encryption. The encrypting stream
// writes the 12-byte header at once and encrypts everything written to it;
// the decrypting stream checks a password against the header's check byte
// and decrypts. Both answer tell and a rewind (seek 0 from the beginning,
// over a seekable inner stream) and nothing else. The cipher keys are
// wiped when the stream is freed.
#include <cstdint>

#include "crypto/KorvaneCrypt.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/streams/FilteredStream.h"

class KorvaneStream : public FilteredStream {
    friend struct QzMaker;

  public:
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint32_t getSegment() override { return 0; }
    QzPtr<QzStream> clone() override { return {}; }

  protected:
    KorvaneStream(QzStream* inner, unsigned int bufferSize);
    ~KorvaneStream() override;

    QzBuffer work;
    uint32_t headerKeys[3] = {};
    uint32_t runningKeys[3] = {};
    uint64_t position = 0;
};

class KorvaneEncryptStream final : public KorvaneStream {
  public:
    // Writes the header to stream. 510 in FIPS mode; 104 for a missing
    // stream or password or a buffer size of 0; 202 when the header is
    // written short.
    static QzPtr<QzStream> create(QzStream* stream, void const* password,
                                  unsigned int passwordLength, KorvaneCheck const& check,
                                  unsigned int bufferSize);

    uint32_t read(void*, uint32_t) override;
    // 202 when the inner stream takes fewer bytes than given.
    uint32_t write(void const* data, uint32_t count) override;
    Qz_STREAM_STATE getStat(QzStat* stat) override;

  private:
    using KorvaneStream::KorvaneStream;
};

class KorvaneDecryptStream final : public KorvaneStream {
  public:
    // header is in and out: empty, the 12 bytes are read from stream into
    // it (502 when fewer arrive); holding 12 bytes, they are used and nothing
    // is read. An empty pointer when the password fails the check byte, with
    // header and the stream's position as they were.
    static QzPtr<QzStream> create(QzStream* stream, void const* password,
                                  unsigned int passwordLength, KorvaneCheck const& check,
                                  QzBuffer& header, unsigned int bufferSize);

    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const*, uint32_t) override;
    Qz_STREAM_STATE getStat(QzStat* stat) override;

  private:
    using KorvaneStream::KorvaneStream;
};
