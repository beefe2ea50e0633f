// PGPExtractArchive: the expanding stream over a compressed data packet.
#include "codec/CompressStream.h"
#include "codec/DeflateExtractStream.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/BufferWindowStream.h"
#include "openpgp/PGPAlgorithms.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPExtractArchive.h"
#include "openpgp/StreamWithHash.h"

namespace {

// The inflater gives back what it read past the deflate data (options bit
// 0x2), which leaves the raw stream on a ZLIB trailer.
constexpr uint16_t kGiveBackInput = 2;
constexpr uint32_t kExtractBuffer = 32768;
constexpr uint32_t kZlibWindow = 65536;
// RFC 1950: deflate with a 32 KiB window, and the preset-dictionary flag.
constexpr unsigned char kZlibMethod = 0x78;
constexpr unsigned char kPresetDictionary = 0x20;

// The expanding stream of method over input. The packet's body has no end
// but its own: deflate data it ends inside a code ends there, with what was
// decoded before it, and what protects the message (its integrity code,
// its signatures, the literal data's length) proves that.
QzPtr<QzStream> expanding(QzSession* session, QzStream* input, Qz_COMPRESS_METHOD method,
                          QzPtr<DeflateExtractStream>& inflater) {
    if (!session) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzCompressStream> const made =
        CompressStream::create(input, false,
                               QzCodecSetup{.id = method,
                                            .options = kGiveBackInput,
                                            .bufferSize = kExtractBuffer,
                                            .flags = QzCodecFlag::EndsWithInput});
    inflater = QzPtr<DeflateExtractStream>(dynamic_cast<DeflateExtractStream*>(made.get()));
    return QzPtr<QzStream>(made.get());
}

}  // namespace

QzPtr<QzStream> PGPExtractArchive::getCompressed(QzStream* body,
                                                 QzPtr<DeflateExtractStream>& inflater) {
    if (!body) throw QzException(QzErr::MissingObject);
    unsigned char algorithm = 0;
    if (qzStreamReadFull(body, &algorithm, 1) != 1) throw QzException(QzPGPErr::DataCut);
    PGPCompression const* const row = qzFindPGPCompression(algorithm);
    if (!row) throw QzException(QzPGPErr::BadCompression);
    compressMethod = row->method;
    if (row->method == Qz_COMPRESS_STORE) return QzPtr<QzStream>(body);
    QzSession* const session = getSession();
    if (!row->zlibFraming) return expanding(session, body, row->method, inflater);
    unsigned char header[2];
    if (qzStreamReadFull(body, header, 2) != 2) throw QzException(QzErr::InvalidArgument);
    if ((header[0] * 256u + header[1]) % 31 != 0) throw QzException(QzErr::InvalidArgument);
    if (header[0] != kZlibMethod || (header[1] & kPresetDictionary))
        throw QzException(QzPGPErr::BadCompression);
    QzPtr<QzStream> const raw = BufferWindowStream::create(body, kZlibWindow);
    QzPtr<QzStream> const expanded = expanding(session, raw.get(), Qz_COMPRESS_DEFLATE, inflater);
    return QzPtr<QzStream>(
        StreamWithHash::create(raw.get(), expanded.get(), QzHashId::Adler32, session, false).get());
}
