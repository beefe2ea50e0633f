#pragma once
// The extractor of VKT implode data (ZIP method 10) and of the old ZIP
// implode data (method 6) over the engine block interface. copyTo expands
// an entry in one run of the engine, with a work area owned by the stream;
// method 10 can also be read piece by piece, through a VKTExtractStream made
// on the first read over the same inner stream.
#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "codec/VKTExtractStream.h"
#include "foundation/object/QzBuffer.h"

// The run starts at the inner stream's position. Method-6 data has no end
// code, so the inner stream must end where the entry's compressed data
// ends; input read ahead is not given back after a whole run (a piecewise
// method-10 read gives it back as VKTExtractStream does).
//
// Output stops at the size given to create: method 6 decodes no further,
// method 10 stops reading input and drops what the engine still makes of
// the input it holds. A failure is final: every later copyTo or read throws
// the same code (reset starts over).
class VKTImplodeExtractStream : public CompressStream {
    friend struct QzMaker;

  public:
    static constexpr uint64_t kUnknownSize = ~uint64_t{0};

    // method: 6 or 10, else 104 (also for a null stream); flags: the ZIP
    // entry's general-purpose flags, for method 6 (bit value 2: 8 KiB
    // dictionary; 4: literal tree); size: the entry's uncompressed size,
    // where output stops, or kUnknownSize. No memory: 101.
    static QzPtr<VKTImplodeExtractStream> create(QzStream* stream, Qz_COMPRESS_METHOD method,
                                                 uint16_t flags, uint64_t size = kUnknownSize);

    // Method 6: 207 (only copyTo expands it). Method 10: the delegate's
    // read, never past the size given to create. 201 when closed.
    uint32_t read(void* buffer, uint32_t count) override;
    // The inner stream's bits less read, write, seek, segments and resize,
    // plus input, and read for method 10. 201 when closed.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    // Expands the rest of the entry into target (null: decoded and counted
    // only); count is not used, the size given to create caps the output.
    // bytesRead and bytesWritten get the compressed and expanded bytes since
    // the reset. After a piecewise read the rest comes from the delegate;
    // after a completed run nothing more comes.
    //   201 closed; 202 a target that takes fewer bytes than given (none
    //   included); the code of a failing inner stream or target (109 for an
    //   exception that is no QzException); 404 corrupt data (a bad method-6
    //   tree; method-10 data of fewer than 5 bytes other than the 4-byte
    //   empty stream, or a distance before the first byte); 402 a bad
    //   method-10 header or data that ends before its end code; 101 no
    //   memory for the work area.
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;
    uint64_t getCompressBytes() override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return method; }
    uint64_t getNormalBytes() override;

  protected:
    // Drops the delegate and the failure of the last entry.
    void algorithmStart() override;
    // Takes the delegate's counters over and drops it, with its reference to
    // the inner stream.
    void algorithmEnd() override;

  private:
    VKTImplodeExtractStream(Qz_COMPRESS_METHOD method, uint16_t flags, uint64_t size) noexcept;
    ~VKTImplodeExtractStream() override = default;

    static unsigned int readCB(void* buffer, unsigned int count, void* context);
    static void writeCB(void const* data, unsigned int count, void* context);
    // The engine run of copyTo.
    void expand();
    bool isEmptyImplodeStream() const;

    QzPtr<VKTExtractStream> delegate;  // serves read for method 10
    Qz_COMPRESS_METHOD method;
    uint16_t flags;
    uint64_t sizeLimit;
    QzBuffer work;
    QzPtr<QzStream> target;     // of the last copyTo; may stay empty
    FirstFailure pendingError;  // caught by a callback during a run
    FirstFailure failure;       // the first failure since the last reset, for good
    bool finished = false;      // a whole run has completed
    bool limitReached = false;  // the output reached sizeLimit
    uint8_t head[4] = {};       // the first input bytes of a run
};
