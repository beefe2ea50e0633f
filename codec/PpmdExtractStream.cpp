/*
 * Expands one PPMd item from an inner stream into a target in a single copyTo call. copyTo checks
 * its arguments, takes the tighter of two size caps and turns whatever is thrown into a
 * QzException with a nonzero code; expand buffers both streams, parses the header and runs
 * DecodeFile on a memory pool that lives for that call. The order and memory fields change as soon
 * as the header is read, so after a failure they can describe an item that was not expanded.
 */
#include "codec/PpmdExtractStream.h"

#include <algorithm>
#include <new>

#include "codec/CompressErrors.h"
#include "codec/PpmdEngine.h"
#include "codec/PpmdMyStream.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kBufferSize = 32768;  // the engine moves single bytes

// Gives the pool back on every way out of the scope, including an exception thrown by a stream
// while DecodeFile is running.
struct PoolGuard {
    MEM_CTX* ctx;
    ~PoolGuard() { StopSubAllocator(ctx); }
};

}  // namespace

PPMdExtractStream::PPMdExtractStream(uint64_t size) noexcept
    : CompressStream(false), sizeLimit(size) {}

QzPtr<PPMdExtractStream> PPMdExtractStream::create(QzStream* stream, uint64_t size) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    QzPtr<PPMdExtractStream> result = qzMake<PPMdExtractStream>(size);
    result->reset(stream, 65535, 0);
    return result;
}

void* PPMdExtractStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<CompressStream, PPMdExtractStream>(this, id);
}

uint32_t PPMdExtractStream::read(void*, uint32_t) {
    throw QzException(QzErr::ReadOnWriteOnly);
}

Qz_STREAM_STATE PPMdExtractStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    return (bits & ~(Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED |
                     Qz_STREAM_RESIZE)) |
           Qz_STREAM_INPUT;
}

void PPMdExtractStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                               uint64_t* bytesWritten) {
    if (!target || !inner) throw QzException(QzErr::InvalidArgument);
    // Callers that know nothing of a cap pass 0 or all ones.
    uint64_t limit = sizeLimit;
    // With a stored cap of 1000, a count of 300 wins; a count of all ones leaves the 1000 as it
    // is.
    if (count != 0) limit = std::min(limit, count);
    QzPtr<QzStream> const held(target);  // kept for the length of the call
    try {
        expand(target, limit, bytesRead, bytesWritten);
    } catch (QzException const& e) {
        throw QzException(e.code != 0 ? e.code : QzCodecErr::ForeignException);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    } catch (...) {
        throw QzException(QzCodecErr::ForeignException);
    }
}

void PPMdExtractStream::expand(QzStream* target, uint64_t limit, uint64_t* bytesRead,
                               uint64_t* bytesWritten) {
    QzPtr<QzStream> const input = qzCreateBufferedStream(inner.get(), kBufferSize);
    QzPtr<QzStream> const output = qzCreateBufferedStream(target, kBufferSize);
    MyPPMDStream encoded(input.get());
    MyPPMDStream decoded(output.get());

    uint8_t header[2] = {};
    if (encoded.read(header, 2) < 2) throw QzException(QzCodecErr::DataEnded);
    // Low byte first. The hex bytes 77 01 give 0x0177: order 7 + 1 = 8, memory 0x17 + 1 = 24 MiB,
    // method 0.
    unsigned const word = header[0] | unsigned{header[1]} << 8;
    order = static_cast<uint8_t>((word & 0x000F) + 1);
    memory = static_cast<uint16_t>(((word & 0x0FF0) >> 4) + 1);
    int const method = static_cast<int>(word >> 12);
    // The engine needs order 2 at least; freeze is not offered by the
    // writers of the method, and nothing else is defined.
    if (order < kPpmdMinOrder || (method != kPpmdRestart && method != kPpmdCutOff))
        throw QzException(QzCodecErr::EngineStart);

    PpmdDecodeEnd end;
    {
        // The pool is bounded by the header field: 256 MiB at most.
        PoolGuard const pool{StartSubAllocator(memory)};
        end = DecodeFile(pool.ctx, &decoded, &encoded, order, method, limit);
    }
    if (end == PpmdDecodeEnd::Broken) throw QzException(QzCodecErr::CorruptData);
    // decoded writes into output and output into target, so they are flushed in that order; the
    // other way round could leave the last bytes in a buffer.
    decoded.flush();
    output->flush();

    compressBytes = encoded.count();
    normalBytes = decoded.count();
    if (bytesRead) *bytesRead = compressBytes;
    if (bytesWritten) *bytesWritten = normalBytes;
}
