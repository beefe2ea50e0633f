#include "codec/DeflateBlocks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>

#include "codec/CompressErrors.h"
#include "codec/Deflate.h"
#include "foundation/object/QzException.h"

namespace {

// The reach of a deflate match: what a block is primed with.
constexpr uint32_t kDictionarySize = 32768;
constexpr uint32_t kLeastBlockSize = 1u << 16;
constexpr unsigned int kDeflateType = 1;
constexpr uint32_t kThreadStartFailed = 5;
// Options bit of the streaming variant (the registry's, which this leaves to
// the one-engine compressor).
constexpr uint16_t kStreamingOption = 0x2;
// Blocks in flight per thread: one being compressed, one done or waiting.
constexpr size_t kBlocksPerThread = 2;

// Helper threads taken by every block compressor of the process together.
std::atomic<unsigned int> g_helpersInUse{0};

// Takes up to wanted helpers while fewer than budget are in use.
unsigned int takeHelpers(unsigned int wanted, unsigned int budget) {
    unsigned int inUse = g_helpersInUse.load();
    for (;;) {
        unsigned int const free = inUse < budget ? budget - inUse : 0;
        unsigned int const taken = std::min(wanted, free);
        if (taken == 0) return 0;
        if (g_helpersInUse.compare_exchange_weak(inUse, inUse + taken)) return taken;
    }
}

void appendOutput(void const* data, unsigned int count, void* context) {
    auto* const out = static_cast<std::vector<uint8_t>*>(context);
    auto const* const bytes = static_cast<uint8_t const*>(data);
    // A failed allocation ends in the engine's caller, which sees it as
    // bad_alloc through the block's catch.
    out->insert(out->end(), bytes, bytes + count);
}

}  // namespace

DeflateBlocksStream::DeflateBlocksStream(uint32_t size) noexcept
    : CompressStream(true), blockSize(size) {}

DeflateBlocksStream::~DeflateBlocksStream() {
    try {
        close();
    } catch (...) {
    }
    stopHelpers();
}

QzPtr<DeflateBlocksStream> DeflateBlocksStream::create(QzStream* stream, uint16_t level,
                                                       uint32_t blockSize, unsigned int helpers) {
    if (!stream || blockSize < kLeastBlockSize) throw QzException(QzErr::InvalidArgument);
    if (level == 0) level = 5;
    if (level > 9) level = 9;
    QzPtr<DeflateBlocksStream> result = qzMake<DeflateBlocksStream>(blockSize);
    result->reset(stream, level, 0);
    result->startHelpers(helpers);
    return result;
}

void DeflateBlocksStream::startHelpers(unsigned int count) {
    // Threads inherit the creating thread's signal mask: those of the
    // writer's workers keep asynchronous signals off them as well.
    try {
        for (unsigned int i = 0; i < count; ++i)
            helpers.emplace_back(&DeflateBlocksStream::helperMain, this);
    } catch (std::system_error const&) {
        stopHelpers();
        throw QzException(kThreadStartFailed);
    } catch (std::bad_alloc const&) {
        stopHelpers();
        throw QzException(QzErr::OutOfMemory);
    }
}

void DeflateBlocksStream::stopHelpers() noexcept {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& helper : helpers)
        helper.join();
    helpers.clear();
    stopping = false;
    g_helpersInUse.fetch_sub(budgetShare);
    budgetShare = 0;
}

DeflateBlocksStream::Block* DeflateBlocksStream::untaken() const noexcept {
    for (auto const& block : inFlight)
        if (!block->taken) return block.get();
    return nullptr;
}

void DeflateBlocksStream::algorithmStart() {
    pendingError.reset();
    ended = false;
    {
        // A block a helper still works on stays until it is done.
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] {
            return std::all_of(inFlight.begin(), inFlight.end(),
                               [](auto const& block) { return !block->taken || block->done; });
        });
        inFlight.clear();
    }
    filling = std::make_unique<Block>();
    filling->input.reserve(kDictionarySize + blockSize);
    state |= kStarted;
}

void DeflateBlocksStream::algorithmEnd() {
    state &= static_cast<uint16_t>(~kStarted);
}

bool DeflateBlocksStream::compressBlock(Block& block, uint16_t level,
                                        std::vector<uint8_t>& work) noexcept {
    try {
        if (work.empty()) work.resize(qzGetDeflateBufferSize());
        block.output.clear();
        block.output.reserve(block.input.size() / 2 + 64);
        void* const area = work.data();
        uint8_t const* const data = block.input.data();
        auto const size = static_cast<uint32_t>(block.input.size());
        if (qzdeflate_reset(&appendOutput, area, &block.output, level, kDeflateType) != 0 ||
            qzdeflate_prime(area, data, block.dictionary) != 0 ||
            qzdeflate_write(area, data + block.dictionary, size - block.dictionary) != 0)
            return false;
        return (block.last ? qzdeflate_flush(area) : qzdeflate_flush_sync(area)) == 0;
    } catch (...) {
        return false;
    }
}

void DeflateBlocksStream::helperMain() noexcept {
    std::vector<uint8_t> work;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        // Stopping ends a helper between blocks: what is left is the
        // writing thread's, or nobody's after a failure.
        if (stopping) return;
        if (!takeOne(hold, work)) changed.wait(hold);
    }
}

bool DeflateBlocksStream::takeOne(std::unique_lock<std::mutex>& hold, std::vector<uint8_t>& work) {
    Block* const next = untaken();
    if (!next) return false;
    next->taken = true;
    hold.unlock();
    bool const ok = compressBlock(*next, level, work);
    hold.lock();
    next->done = true;
    next->failed = !ok;
    changed.notify_all();
    return true;
}

void DeflateBlocksStream::submit(bool last) {
    std::unique_ptr<Block> block = std::move(filling);
    block->last = last;
    if (!last) {
        // The next block starts with the last 32 KiB before it.
        auto next = std::make_unique<Block>();
        next->input.reserve(kDictionarySize + blockSize);
        size_t const size = block->input.size();
        size_t const keep = std::min<size_t>(kDictionarySize, size);
        next->input.assign(block->input.end() - static_cast<std::ptrdiff_t>(keep),
                           block->input.end());
        next->dictionary = static_cast<uint32_t>(keep);
        filling = std::move(next);
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        inFlight.push_back(std::move(block));
    }
    changed.notify_one();
}

void DeflateBlocksStream::drain(size_t atMost) {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        // The finished head goes out, in order, outside the lock.
        while (!inFlight.empty() && inFlight.front()->done) {
            std::unique_ptr<Block> head = std::move(inFlight.front());
            inFlight.pop_front();
            hold.unlock();
            if (head->failed) pendingError.fail(QzCodecErr::EngineRun);
            if (!head->output.empty())
                writeInner(head->output.data(), static_cast<uint32_t>(head->output.size()));
            hold.lock();
        }
        if (inFlight.size() <= atMost) return;
        // Too many in flight: compress one here, or wait for the head.
        if (!takeOne(hold, ownWork)) changed.wait(hold);
    }
}

uint32_t DeflateBlocksStream::write(void const* data, uint32_t count) {
    requireInner();
    if (!data) throw QzException(QzErr::InvalidArgument);
    pendingError.throwIfFailed();
    if (ended) pendingError.fail(QzCodecErr::EngineRun);
    auto const* bytes = static_cast<uint8_t const*>(data);
    uint32_t left = count;
    size_t const limit = kBlocksPerThread * (helpers.size() + 1);
    try {
        while (left != 0) {
            // A full block is handed on only once more data follows it, so
            // that the last block is always the one that carries the end.
            size_t const filled = filling->input.size() - filling->dictionary;
            if (filled == blockSize) {
                submit(false);
                drain(limit);
                continue;
            }
            auto const k = static_cast<uint32_t>(std::min<size_t>(left, blockSize - filled));
            filling->input.insert(filling->input.end(), bytes, bytes + k);
            bytes += k;
            left -= k;
        }
    } catch (QzException const& e) {
        pendingError.fail(e.code);
    } catch (...) {
        pendingError.failCaught(true);
    }
    normalBytes += count;
    return count;
}

void DeflateBlocksStream::flush() {
    if (!inner) return;
    pendingError.throwIfFailed();
    if (!(state & kStarted)) return;
    try {
        if (!ended) {
            ended = true;
            submit(true);
        }
        drain(0);
    } catch (QzException const& e) {
        pendingError.fail(e.code);
    } catch (...) {
        pendingError.failCaught(true);
    }
    algorithmEnd();
}

void DeflateBlocksStream::close() {
    try {
        flush();
    } catch (...) {
        inner = nullptr;
        stopHelpers();
        throw;
    }
    inner = nullptr;
    stopHelpers();
}

unsigned int qzDeflateBlocksWanted(QzCodecSetup const& setup, unsigned int threads) noexcept {
    constexpr uint32_t block = DeflateBlocksStream::kBlockSize;
    if (setup.id != Qz_COMPRESS_DEFLATE || (setup.options & kStreamingOption) ||
        setup.size == kQzUnknownSize || setup.size < DeflateBlocksStream::kLeastBlocks * block ||
        threads < 2)
        return 0;
    uint64_t const blocks = (setup.size + block - 1) / block;
    return static_cast<unsigned int>(std::min<uint64_t>(blocks - 1, threads - 1));
}

QzPtr<QzCompressStream> qzCreateDeflateBlocksStream(QzStream* target, QzCodecSetup const& setup,
                                                    unsigned int threads) {
    unsigned int const wanted = qzDeflateBlocksWanted(setup, threads);
    if (wanted == 0) return {};
    constexpr uint32_t block = DeflateBlocksStream::kBlockSize;
    // With no helper free the writing thread compresses the blocks alone:
    // an entry is split, and so has the same bytes, whatever else runs.
    unsigned int const taken = takeHelpers(wanted, threads - 1);
    try {
        QzPtr<DeflateBlocksStream> made =
            DeflateBlocksStream::create(target, setup.level, block, taken);
        made->budgetShare = taken;
        return QzPtr<QzCompressStream>(made.get());
    } catch (...) {
        g_helpersInUse.fetch_sub(taken);
        throw;
    }
}
