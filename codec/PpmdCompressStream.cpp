#include "codec/PpmdCompressStream.h"

#include <algorithm>
#include <new>

#include "codec/CompressErrors.h"
#include "codec/PpmdEngine.h"
#include "codec/PpmdMyStream.h"
#include "foundation/QzException.h"

namespace {

constexpr uint32_t kBufferSize = 32768;  // the engine moves single bytes
constexpr unsigned kDefaultMemory = 16;  // MiB

struct PoolGuard {
    MEM_CTX* ctx;
    ~PoolGuard() { StopSubAllocator(ctx); }
};

}  // namespace

QzPtr<PPMdCompressStream> PPMdCompressStream::create(QzStream* stream, uint16_t level,
                                                     uint16_t options) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    PPMdCompressStream* const object = new (std::nothrow) PPMdCompressStream();
    if (!object) throw QzException(QzErr::OutOfMemory);
    QzPtr<PPMdCompressStream> result(object);
    result->reset(stream, level, options);
    return result;
}

QzPtr<QzCompressStream> PPMdCompressStream::createForMethod(QzStream* stream, Qz_COMPRESS_METHOD,
                                                            uint16_t level, uint16_t options,
                                                            uint32_t) {
    return create(stream, level, options);
}

uint16_t PPMdCompressStream::headerWord(unsigned order, unsigned memory, unsigned method) {
    return static_cast<uint16_t>((order - 1) | (memory - 1) << 4 | method << 12);
}

void* PPMdCompressStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<CompressStream, QzCompressStreamCopyFrom, PPMdCompressStream>(this, id);
}

uint32_t PPMdCompressStream::write(void const*, uint32_t) {
    throw QzException(QzErr::WriteOnReadOnly);
}

void PPMdCompressStream::copyFrom(QzStream* source, uint64_t, uint64_t* bytesIn,
                                  uint64_t* bytesOut) {
    if (!source || !inner) throw QzException(QzErr::InvalidArgument);
    unsigned const order = std::clamp<unsigned>(level, kPpmdMinOrder, kPpmdMaxOrder);
    unsigned const memory =
        options == 0 ? kDefaultMemory : std::min<unsigned>(options, kPpmdMaxMemory);
    QzPtr<QzStream> const held(source);  // kept for the length of the call
    uint64_t in = 0, out = 0;
    try {
        QzPtr<QzStream> const input = qzCreateBufferedStream(source, kBufferSize);
        QzPtr<QzStream> const output = qzCreateBufferedStream(inner.get(), kBufferSize);
        MyPPMDStream decoded(input.get());
        MyPPMDStream encoded(output.get());
        uint16_t const word = headerWord(order, memory, kPpmdRestart);
        encoded.put(word & 0xFF);
        encoded.put(word >> 8);
        {
            PoolGuard const pool{StartSubAllocator(memory)};
            EncodeFile(pool.ctx, &encoded, &decoded, static_cast<int>(order), kPpmdRestart);
        }
        encoded.flush();
        output->flush();
        in = decoded.count();
        out = encoded.count();
    } catch (QzException const& e) {
        throw QzException(e.code != 0 ? e.code : QzCodecErr::ForeignException);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    } catch (...) {
        throw QzException(QzCodecErr::ForeignException);
    }
    normalBytes = in;
    compressBytes = out;
    if (bytesIn) *bytesIn = in;
    if (bytesOut) *bytesOut = out;
}
