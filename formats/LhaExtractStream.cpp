/*
 * Delivers one LHA item's data in a single copyTo, either copied or decoded. create first settles
 * that the method is stored or has a decoder, then makes the stream and attaches it to its input.
 * copyTo chooses again from the kept method id: stored data go through the inner stream's own
 * copy, the rest through LHarc, with DecoderIo between the decoder and both streams.
 */
#include "formats/LhaExtractStream.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "codec/LHarc.h"
#include "formats/DecoderIo.h"
#include "formats/LhaArchiveItem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr char const* kDecodedIds[] = {"-lh4-", "-lh5-", "-lh6-", "-lh7-"};
// The character of "-lh5-" that names the method.
constexpr size_t kMethodChar = 3;

bool isOneOf(char const* id, char const* const* ids, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(id, ids[i]) == 0) return true;
    return false;
}

}  // namespace

// The initializer list already calls into entry, so create has to refuse a null item before it
// gets here.
LhaExtractStream::LhaExtractStream(QzArchiveItem* entry, char const* id) noexcept
    : CompressStream(false), item(entry), methodCode(entry->getCompressMethodID()) {
    // At most 9 characters go into the zeroed array of 10, so the id stays terminated whatever its
    // length.
    std::strncpy(methodId, id, sizeof methodId - 1);
}

QzPtr<LhaExtractStream> LhaExtractStream::create(QzStream* stream, QzArchiveItem* item,
                                                 char const* methodId) {
    if (!stream || !item || !methodId) throw QzException(QzErr::InvalidArgument);
    // "-lh0-" passes as stored, "-lh5-" by the table; "-lh1-" is in neither and throws before the
    // stream is made.
    if (!LhaArchiveItem::isStoredMethod(methodId) &&
        !isOneOf(methodId, kDecodedIds, std::size(kDecodedIds)))
        throw QzException(QzLhaError::NoDecoder,
                          QzString(methodId, QZ_COUNT_ALL, QZ_CP_LOCALE).c_str());
    QzPtr<LhaExtractStream> result = qzMake<LhaExtractStream>(item, methodId);
    result->reset(stream, 0xFFFF, 0);
    return result;
}

uint32_t LhaExtractStream::read(void*, uint32_t) {
    throw QzException(QzErr::ReadOnWriteOnly);
}

Qz_STREAM_STATE LhaExtractStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    return (bits & ~(Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED |
                     Qz_STREAM_RESIZE)) |
           Qz_STREAM_INPUT;
}

void LhaExtractStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                              uint64_t* bytesWritten) {
    QzStream* const source = requireInner();
    if (LhaArchiveItem::isStoredMethod(methodId)) {
        source->copyTo(target, count, bytesRead, bytesWritten);
        return;
    }
    // Only the character at index 3 selects the shape: '6' for "-lh6-".
    LzhWindowShape const* const shape = qzLhaShape(methodId[kMethodChar]);
    if (!shape) throw QzException(QzLhaError::NoDecoder);
    // About 13 KB of tables: kept off the caller's stack.
    std::unique_ptr<LHarc> const decoder(new (std::nothrow) LHarc);
    if (!decoder) throw QzException(QzErr::OutOfMemory);
    DecoderIo io(source, item->getCompressSize(), target);
    io.finish(
        decoder->meltStream(*shape, item->getSize(), DecoderIo::readCB, DecoderIo::writeCB, &io));
    // Reached only once finish has returned, so a copy that throws leaves both counters as they
    // were.
    compressBytes += item->getCompressSize();
    normalBytes += item->getSize();
    if (bytesRead) *bytesRead = getCompressBytes();
    if (bytesWritten) *bytesWritten = getNormalBytes();
}
