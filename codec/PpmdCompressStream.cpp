/*
 * Input from write or copyFrom is coded by the PPMd engine, whose bytes pass through a buffered
 * channel to the inner stream. run builds the pool, channel and encoder on first use and puts the
 * header, and endRun finishes the data, flushes it and frees them all. current holds the run in
 * progress, while owed tells close that a stream is still due even if nothing was written.
 */
#include "codec/PpmdCompressStream.h"

#include <algorithm>
#include <new>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/FirstFailure.h"
#include "codec/PpmdEngine.h"
#include "codec/PpmdMyStream.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kBufferSize = 32768;  // the engine moves single bytes
constexpr unsigned kDefaultMemory = 16;  // MiB

// As a member of Run this also frees the pool when the encoder's constructor throws, since members
// already built are destroyed then.
struct PoolGuard {
    MEM_CTX* ctx;
    ~PoolGuard() { StopSubAllocator(ctx); }
};

}  // namespace

// One method 98 stream being coded: the pool, the buffered channel to the
// inner stream and the encoder over them, made and dropped together (the
// encoder first, the pool last).
struct PPMdCompressStream::Run {
    Run(QzStream* inner, unsigned order, unsigned memory)
        : output(qzCreateBufferedStream(inner, kBufferSize)),
          encoded(output.get()),
          pool{StartSubAllocator(memory)},
          encoder(pool.ctx, &encoded, static_cast<int>(order), kPpmdRestart) {}

    // Members are built in the order declared here, and the later ones use the earlier: encoded
    // writes to output, and encoder takes both pool and encoded. Keep this order.
    QzPtr<QzStream> output;
    MyPPMDStream encoded;
    PoolGuard pool;
    PpmdEncoder encoder;
};

PPMdCompressStream::PPMdCompressStream() noexcept : CompressStream(true) {}

PPMdCompressStream::~PPMdCompressStream() = default;

QzPtr<PPMdCompressStream> PPMdCompressStream::create(QzStream* stream, uint16_t level,
                                                     uint16_t options) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    QzPtr<PPMdCompressStream> result = qzMake<PPMdCompressStream>();
    result->reset(stream, level, options);
    return result;
}

// Order 6, memory 16 and method 0 give 5 | 15 << 4 = 0x00F5. Storing each value less one lets
// order 16 fit in 4 bits and memory 256 in 8.
uint16_t PPMdCompressStream::headerWord(unsigned order, unsigned memory, unsigned method) {
    return static_cast<uint16_t>((order - 1) | (memory - 1) << 4 | method << 12);
}

void* PPMdCompressStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<CompressStream, QzCompressStreamCopyFrom, PPMdCompressStream>(this, id);
}

void PPMdCompressStream::algorithmStart() {
    current.reset();
    owed = true;
    pendingError.reset();
    CompressStream::algorithmStart();
}

void PPMdCompressStream::algorithmEnd() {
    current.reset();
    owed = false;
    CompressStream::algorithmEnd();
}

PPMdCompressStream::Run& PPMdCompressStream::run() {
    if (current) return *current;
    // The clamped values go to both the encoder and the header, because a decoder must use the
    // same order and pool size.
    unsigned const order = std::clamp<unsigned>(level, kPpmdMinOrder, kPpmdMaxOrder);
    unsigned const memory =
        options == 0 ? kDefaultMemory : std::min<unsigned>(options, kPpmdMaxMemory);
    current = std::make_unique<Run>(requireInner(), order, memory);
    uint16_t const word = headerWord(order, memory, kPpmdRestart);
    current->encoded.put(word & 0xFF);
    current->encoded.put(word >> 8);
    return *current;
}

uint64_t PPMdCompressStream::endRun() {
    Run& coding = run();
    // The order matters: finish still puts bytes into encoded, which must be flushed before the
    // buffer below it. The count is read before the reset destroys the channel.
    coding.encoder.finish();
    coding.encoded.flush();
    coding.output->flush();
    uint64_t const written = coding.encoded.count();
    current.reset();
    owed = false;
    return written;
}

uint32_t PPMdCompressStream::write(void const* data, uint32_t count) {
    requireInner();
    if (!data) throw QzException(QzErr::InvalidArgument);
    pendingError.throwIfFailed();
    try {
        if (!run().encoder.encode(static_cast<uint8_t const*>(data), count))
            pendingError.fail(QzCodecErr::EngineRun);
    } catch (...) {
        current.reset();
        pendingError.failCaught(true);
    }
    normalBytes += count;
    return count;
}

void PPMdCompressStream::close() {
    if (inner && (state & kStarted) && (current || owed) && !pendingError.failed()) {
        try {
            // write leaves compressBytes alone, so a run's coded bytes are counted only once it
            // has ended.
            compressBytes += endRun();
        } catch (...) {
            pendingError.keepCaught(true);
        }
    }
    CompressStream::close();
    pendingError.throwIfFailed();
}

void PPMdCompressStream::copyFrom(QzStream* source, uint64_t, uint64_t* bytesIn,
                                  uint64_t* bytesOut) {
    if (!source || !inner) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzStream> const held(source);  // kept for the length of the call
    uint64_t in = 0, out = 0;
    // Failures here stay out of pendingError, so they do not make later writes throw.
    FirstFailure failed;
    try {
        if (current) compressBytes += endRun();
        std::vector<uint8_t> block(kBufferSize);
        // This reference points into current and is valid only until endRun drops the run.
        Run& coding = run();
        for (uint32_t got;
             (got = std::min(source->read(block.data(), kBufferSize), kBufferSize)) > 0;) {
            in += got;
            if (!coding.encoder.encode(block.data(), got)) failed.fail(QzCodecErr::EngineRun);
        }
        out = endRun();
    } catch (...) {
        current.reset();
        failed.failCaught(true);
    }
    // The counters are replaced, not added to, so they then describe this item alone.
    normalBytes = in;
    compressBytes = out;
    if (bytesIn) *bytesIn = in;
    if (bytesOut) *bytesOut = out;
}
