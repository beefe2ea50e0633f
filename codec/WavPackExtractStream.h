#pragma once
// The extracting stream of ZIP method 97 (WavPack) over libwavpack's decoder.
// Method 97 has no compressor here, and no factory stream: only the ZIP
// reader, which knows the entry's size, makes this stream.
#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "foundation/object/QzBuffer.h"

struct WavpackContext;

// Expands the WavPack blocks read from the inner stream into the file that
// was packed: the leading wrapper the encoder kept (the WAV header), the
// samples as little-endian PCM, then the trailing wrapper. The output comes
// only through copyTo; read is the base's pass-through of stored bytes,
// which is how the decoder takes its input. Nothing read is given back, so
// the inner stream must end with the item's stored data.
//
// Damaged blocks are the decoder's business: it delivers what it can, and
// the caller compares sizes and checksums.
class WavPackExtractStream : public CompressStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<WavPackExtractStream> kIid{QzIid::WavPackExtractStreamClass};

    static constexpr uint64_t kUnknownSize = ~uint64_t{0};

    // An empty pointer for a null inner stream; no memory: 101. size is the
    // item's uncompressed size (all ones when not known): no more than that
    // is ever delivered.
    static QzPtr<WavPackExtractStream> create(QzStream* inner, uint64_t size);

    void* getInterface(unsigned int id) override;
    // The inner stream's bits, less read, write, seek, segments and resize,
    // plus input. 201 when closed.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_WAVPACK; }

    // Delivers up to count more bytes of output to target (null: only
    // counted), continuing where the last call stopped. bytesRead gets the
    // stored bytes taken during this call, bytesWritten the output bytes.
    // The first call opens the decoder: data it cannot open is 404 with the
    // decoder's message as text. A target that takes fewer bytes than given
    // is 202; failures of the inner stream are passed on (109 foreign).
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

  private:
    enum class Phase : uint8_t { Header, Samples, Trailer, Done };

    explicit WavPackExtractStream(uint64_t size) noexcept;
    ~WavPackExtractStream() override;

    void init();
    bool takeWrapper();
    bool readHeader();
    bool readTrailer();
    bool readSamples();
    void formatSamples(uint32_t frames);
    // Drains pending bytes while count lasts; false when count ran out.
    bool drain(QzStream* target, uint64_t& count, uint64_t& written);
    void reserveOutput(uint64_t size);

    // The decoder's reader table (a WavpackStreamReader64) over the callbacks
    // below, whose context is the stream.
    static void* decoderReader();
    static int32_t readBytes(void* context, void* data, int32_t count);
    static int32_t writeBytes(void* context, void* data, int32_t count);
    static int64_t getPos(void* context);
    static int setPosAbs(void* context, int64_t position);
    static int setPosRel(void* context, int64_t delta, int mode);
    static int pushBackByte(void* context, int c);
    static int64_t getLength(void* context);
    static int canSeek(void* context);
    static int truncateHere(void* context);
    static int closeFile(void* context);

    WavpackContext* context = nullptr;
    uint32_t channels = 0;
    uint32_t bytesPerSample = 0;
    uint32_t frameBytes = 0;
    uint32_t bufferCapacity = 0x40000;
    uint32_t outputUsed = 0;    // bytes gathered at the start of outputBuffer
    uint32_t pendingBytes = 0;  // of those, not yet delivered; they end at outputUsed
    QzBuffer outputBuffer;
    QzBuffer sampleBuffer;
    int32_t pushedBackByte = -1;
    uint64_t itemSize;
    uint64_t delivered = 0;     // output bytes over all calls
    FirstFailure pendingError;  // caught in readBytes, thrown after the decoder returns
    Phase phase = Phase::Header;
};
