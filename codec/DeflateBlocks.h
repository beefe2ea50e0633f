#pragma once
// The block-parallel deflate compressor (ZIP method 8) for one large entry.
//
// The data is cut into blocks of a fixed size; each block is compressed on
// its own, primed with the 32 KiB before it as a preset dictionary, and every
// block but the last ends with an empty stored block on a byte boundary, the
// last with the final block. Joined in order, the pieces are one deflate
// stream that any inflater reads. Blocks go to helper threads and to the
// writing thread itself; their output is written to the inner stream in
// order, by the writing thread only.
//
// The bytes differ from the one-engine compressor's (each block starts its
// matches, codes and data-type test afresh), by a few tenths of a percent in
// size; they depend only on the data, the level and the block size, never on
// the number of threads.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "codec/QzCompressMethod.h"

class DeflateBlocksStream : public CompressStream {
    friend struct QzMaker;

  public:
    // Blocks of this size where the writer splits an entry; an entry is
    // split only from this many blocks on.
    static constexpr uint32_t kBlockSize = 1u << 20;
    static constexpr uint64_t kLeastBlocks = 4;

    // Null stream or a block size below 64 KiB: 104; no memory: 101; a
    // helper thread that cannot start: 5. Level 0 becomes 5, levels above 9
    // become 9. helpers may be 0: the writing thread compresses every block.
    static QzPtr<DeflateBlocksStream> create(QzStream* stream, uint16_t level, uint32_t blockSize,
                                             unsigned int helpers);

    // 201 when closed, 104 for null data; a failure of a block's engine
    // (402) or of the inner stream is kept and thrown from then on.
    uint32_t write(void const* data, uint32_t count) override;
    // Compresses what is left as the last block and writes every piece; a
    // second flush does nothing. The inner stream itself is not flushed.
    void flush() override;
    // flush, then stops the helpers and drops the inner stream, also when
    // flush throws.
    void close() override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_DEFLATE; }

  protected:
    void algorithmStart() override;
    void algorithmEnd() override;

  private:
    struct Block {
        std::vector<uint8_t> input;  // the dictionary, then the block's data
        uint32_t dictionary = 0;
        bool last = false;
        bool taken = false;  // a thread compresses it or has done so
        bool done = false;
        bool failed = false;
        std::vector<uint8_t> output;
    };

    DeflateBlocksStream(uint32_t blockSize) noexcept;
    ~DeflateBlocksStream() override;

    void startHelpers(unsigned int count);
    void stopHelpers() noexcept;
    void helperMain() noexcept;
    // The first block no thread has taken, or null; under lock.
    Block* untaken() const noexcept;
    // Compresses the earliest untaken block with the lock let go meanwhile;
    // false when none waits. hold is held on entry and on return.
    bool takeOne(std::unique_lock<std::mutex>& hold, std::vector<uint8_t>& work);
    // Compresses one block in the work area given; false when the engine
    // refused or memory ran out.
    static bool compressBlock(Block& block, uint16_t level, std::vector<uint8_t>& work) noexcept;
    // Hands the block being filled to the threads and starts the next one,
    // primed with the end of this one.
    void submit(bool last);
    // Writes the finished blocks at the head of the order, and works on or
    // waits for blocks until at most atMost remain in flight.
    void drain(size_t atMost);

    uint32_t const blockSize;
    std::unique_ptr<Block> filling;  // the block the writes go into
    std::vector<uint8_t> ownWork;    // the writing thread's engine area
    FirstFailure pendingError;
    bool ended = false;  // the last block was submitted

    // Shared with the helpers, under lock.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Block>> inFlight;  // in stream order
    bool stopping = false;
    std::vector<std::thread> helpers;
    // Helpers taken from the process's budget, given back when they stop.
    unsigned int budgetShare = 0;

    friend QzPtr<QzCompressStream> qzCreateDeflateBlocksStream(QzStream*, QzCodecSetup const&,
                                                               unsigned int);
};

// The writer's door: a block-parallel compressor over target for a deflate
// entry large enough to split, with up to threads - 1 helper threads taken
// from what all such compressors of the process may use together (threads -
// 1). Null when the entry is not deflate, asks for the streaming variant,
// or has no known size or is too small: the caller then uses the one-engine
// compressor. With no helper free, the writing thread compresses every block.
QzPtr<QzCompressStream> qzCreateDeflateBlocksStream(QzStream* target, QzCodecSetup const& setup,
                                                    unsigned int threads);

// The helper threads that door wants for an entry of setup's method,
// options and size under a limit of threads: 0 where it does not split the
// entry.
unsigned int qzDeflateBlocksWanted(QzCodecSetup const& setup, unsigned int threads) noexcept;
