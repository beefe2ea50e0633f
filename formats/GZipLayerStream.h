#pragma once
// The decoded data of a gzip file under another format (a .tgz): every
// member in turn, as gzip reads a file of several members, each checked
// against its own trailer (LayerCheckStream.h). After a member come the
// next member's header, the end of the file, or bytes that begin no member
// (passed over, as gzip does; trailingGarbage tells whether they are more
// than zeros); a member begun and cut short, or damaged in its data or
// trailer, is damage. The failure is thrown once, to the pass that found
// it; a later pass ends there with 0. Only a seek to the start (the first
// member decoded anew) and telling the position are offered.
//
// Over a random-access input the members are decoded ahead in a thread of
// their own, into a few blocks the reader takes in turn, so that inflating
// and the reader's own work (writing the files) go on at once. The reader
// meets the same bytes and the same failure at the same place as without.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "codec/TrailingGarbage.h"
#include "foundation/QzSession.h"
#include "foundation/streams/FilteredStream.h"

class GZipLayerStream final : public FilteredStream, public QzTrailingGarbage {
    friend struct QzMaker;

  public:
    // input stands at the first member's deflate data, its header read. A
    // forward-only input gets a window for the decoder to give back what it
    // read past each member's data. No memory throws 101, no input 104.
    static QzPtr<QzStream> create(QzSession* session, QzStream* input);
    ~GZipLayerStream() override;

    // Answers the decoder's compress-stream interface (the reader above
    // tells its type by it) and QzTrailingGarbage besides its own.
    void* getInterface(unsigned int id) override;
    bool trailingGarbage() const noexcept override { return garbage; }
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;
    QzPtr<QzStream> clone() override { return {}; }
    // The state bits and segments as the input gave them when made; a full
    // stat, flush and setSize reach the input with the decoding paused.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    uint32_t getSegment() override;
    uint32_t getSegmentCount() override;
    void flush() override;
    bool setSize(uint64_t size) override;
    void close() override;

  private:
    GZipLayerStream(QzSession* session, QzStream* raw, QzStream* first);

    // Decoded data as read before, from the current member on: what the
    // decoding thread fills its blocks with (or the reader itself when no
    // thread runs). Throws the failure found, once.
    uint32_t decode(void* buffer, uint32_t count);
    // Moves on to the member after the current one; false when none follows.
    bool nextMember();

    // The read-ahead: a ring of blocks, filled by the thread, emptied by read.
    // False when no thread (or no memory for the blocks) could be had.
    bool startAhead();
    void stopAhead() noexcept;
    void aheadMain() noexcept;
    uint32_t takeAhead(unsigned char* buffer, uint32_t count);
    // The thread met damage: the rest of the pass is decoded by the reader
    // from where it stands, as without the read-ahead, so that the damage
    // is met by the reader's own reads (the bytes a failing read loses
    // depend on its size).
    void replayFrom(uint64_t at, bool thrown);

    QzPtr<QzSession> session;
    QzPtr<QzStream> raw;      // the gzip file, on the current member's data
    QzPtr<QzStream> current;  // the current member's checked data
    uint64_t position = 0;    // the decoded bytes handed out this pass
    uint32_t member = 0;      // the current member, 0 the first
    uint32_t failedMember = 0;
    bool ended = false;           // the reader met the end or the failure
    bool decodeEnded = false;     // decode met them
    bool endedAtFailure = false;  // decode ended where a pass before failed
    bool failed = false;
    // Garbage followed the last member (found by whichever thread decodes).
    std::atomic<bool> garbage{false};
    Qz_STREAM_STATE state = 0;  // getStat(nullptr) of the input when made
    uint32_t segment = 0;
    uint32_t segmentCount = 1;

    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        uint32_t size = 0;
    };
    bool seekable = false;   // a random-access input: decoded ahead
    uint64_t rawStart = 0;   // where the first member's data begins
    bool ahead = false;      // decoding ahead this pass
    bool aheadDone = false;  // the thread met the end or a failure: no more blocks
    bool stopping = false;   // the thread is asked to stop
    std::mutex lock;
    std::condition_variable changed;
    std::thread worker;
    std::unique_ptr<Block[]> blocks;
    uint32_t filled = 0;              // blocks ready for the reader, from taken on
    uint32_t taken = 0;               // the block the reader takes from
    uint32_t takenAt = 0;             // the bytes of that block already read
    std::exception_ptr aheadFailure;  // met after the last ready block
    // The thread met damage (a QzException) or ended where a pass before
    // failed: the reader goes on by itself from where it stands.
    bool aheadDamage = false;
};
