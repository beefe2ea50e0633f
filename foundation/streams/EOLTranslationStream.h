#pragma once
// A filter that converts the line ends of text to one style as the data
// passes, in either direction, and lets data it judges not to be text pass
// unchanged.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/streams/FilteredStream.h"

// The line-end style.
enum Qz_EOL : uint32_t {
    Qz_EOL_NONE = 0,  // no translation
    Qz_EOL_DOS = 1,   // CR LF
    Qz_EOL_MAC = 2,   // CR
    Qz_EOL_UNIX = 3,  // LF
    Qz_EOL_OS = 4,    // the system's own: LF here
    // Record data of the ZIP format's descriptor-word option; the
    // translation stream passes these through unchanged.
    Qz_EOL_EBCDIC_NL = 5,    // 0x15
    Qz_EOL_EBCDIC_LF = 6,    // 0x25
    Qz_EOL_EBCDIC_CRLF = 7,  // 0x0D 0x25
    Qz_EOL_EBCDIC_LFCR = 8,  // 0x25 0x0D
    Qz_EOL_EBCDIC_CRNL = 9,  // 0x0D 0x15
    Qz_EOL_REMOVE = 10,      // every CR and LF byte dropped
};

// Class number 134. A line end is CR LF, a lone CR or a lone LF (LF CR is
// two); each becomes the style's sequence. A CR that ends one read chunk or
// one write and an LF that starts the next are one line end, however the
// data is split.
//
// The first chunk (the first inner read, or the first write, after creation
// or a rewind) has up to sampleSize leading bytes judged by qzJudgeContent;
// data not judged text switches translation off for good. On the write side
// that judgement also sets the content type of an inner HashStream.
//
// The position counts the bytes exchanged with the inner stream: read from
// it, or taken by it, since creation or the last rewind. Only the position
// query and the rewind (0 from the start) are seeks; the rewind goes back to
// where the inner stream stood when this stream was made.
class EOLTranslationStream : public FilteredStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<EOLTranslationStream> kIid{QzIid::EOLTranslationStreamClass};

    // The largest write: its translation, up to twice as long, must fit one
    // inner write. Larger throws 204.
    static constexpr uint32_t kMaxWrite = 0x3FFFFFFE;

    // Style 4 works as 3; 0 to 3 and 10 as given; anything else as 0. A null
    // inner stream throws 104, no memory 101.
    static QzPtr<QzStream> create(QzStream* inner, Qz_EOL style, uint32_t sampleSize);

    // Judges the first min(n, sampleSize) bytes of data; switches translation
    // off unless they are text. Returns the working style (0 once off), so
    // detect(nullptr, 0) only reports it.
    Qz_EOL detect(void const* data, uint32_t n);
    // Translates in[0, n) into out under the working style and the CR that
    // ended the previous chunk. out must hold 2n bytes (outSize smaller
    // throws 104).
    void translate(unsigned char const* in, uint32_t n, unsigned char* out, uint32_t outSize,
                   uint32_t* outLen);

    void* getInterface(unsigned int id) override;
    // Fills the request unless the inner stream ends; translated bytes beyond
    // it wait for the next call. An inner stream already dropped throws 102.
    uint32_t read(void* buffer, uint32_t count) override;
    // Returns count, the caller's bytes taken; the inner stream must take the
    // whole translation or the write throws 202.
    uint32_t write(void const* data, uint32_t count) override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint32_t getSegment() override { return 0; }
    // The same stream over a clone of the inner stream, with the same start,
    // position, pending CR and translated bytes not yet read; empty when the
    // inner stream cannot be cloned.
    QzPtr<QzStream> clone() override;
    // The inner stream's bits without seek and segmented.
    Qz_STREAM_STATE getStat(QzStat* stat) override;

  private:
    EOLTranslationStream(QzStream* innerStream, Qz_EOL workingStyle, uint32_t sample);
    ~EOLTranslationStream() override;

    // outBuffer holds at least size bytes; it never shrinks. Only called when
    // no translated bytes are waiting in it.
    void growOut(uint32_t size);

    uint32_t sampleSize;
    Qz_EOL style;  // 0, 1, 2, 3 or 10; falls to 0 for non-text data
    bool pendingCR = false;
    QzBuffer outBuffer;
    uint64_t position = 0;
    uint32_t outLen = 0;  // read side: valid bytes of outBuffer
    uint32_t outPos = 0;  // read side: those handed out already
};
