#include "zip/ZipDataSubStream.h"

#include <cstring>
#include <new>

#include "crypto/CrcTable.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/PushBackStream.h"
#include "zip/ZipArchiveItem.h"

namespace {

constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr unsigned char kCentralHeader[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr unsigned char kLocalHeader[4] = {0x50, 0x4B, 0x03, 0x04};

}  // namespace

ZipDataSubStream::ZipDataSubStream(QzStream* stream, bool zip64Sizes, bool confirm)
    : FilteredStream(stream), zip64(zip64Sizes), confirmByChecksum(confirm) {}

QzPtr<ZipDataSubStream> ZipDataSubStream::create(QzStream* stream, bool zip64) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    return qzMake<ZipDataSubStream>(stream, zip64, false);
}

QzPtr<ZipDataSubStream> ZipDataSubStream::create(QzStream* stream, ZipArchiveItem& item) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    bool const zip64 = item.hadZip64Field() || item.getCompressSize() >= 0xFFFFFFFFu;
    // The descriptor's CRC is that of the plain data: only stored data that
    // is not encrypted is the data it describes.
    bool const stored = item.getCompressMethodID() == Qz_COMPRESS_STORE && !item.isEncrypted();
    return qzMake<ZipDataSubStream>(stream, zip64, stored);
}

QzPtr<ZipDataSubStream> ZipDataSubStream::create(QzStream* stream, unsigned char const* pattern,
                                                 uint32_t length) {
    if (!stream || !pattern || length == 0 || length > kWindow)
        throw QzException(QzErr::InvalidArgument);
    QzPtr<ZipDataSubStream> result = qzMake<ZipDataSubStream>(stream, false, false);
    result->pattern.assign(pattern, length);
    return result;
}

void* ZipDataSubStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<FilteredStream>(this, id);
}

uint32_t ZipDataSubStream::write(void const*, uint32_t) {
    return 0;
}

bool ZipDataSubStream::confirms(uint32_t checksum, uint64_t size) {
    if (!confirmByChecksum) return true;
    // Stored data: its size is the count too, in the descriptor's width.
    if (size != (zip64 ? delivered : static_cast<uint32_t>(delivered))) return false;
    if (crcPendingCount) {
        crcRegister = qzcrc32(crcPending, crcPendingCount, crcRegister);
        crcPending += crcPendingCount;
        crcPendingCount = 0;
    }
    return checksum == (crcRegister ^ 0xFFFFFFFFu);
}

bool ZipDataSubStream::isDescriptorEnd(unsigned char const* look) {
    bool const signed_ = qzLoadUINT32(look) == kDescriptorSignature;
    if (!zip64) {
        // Without a signature: CRC-32, compressed size, size; with one, all
        // four bytes further on. Only the low 32 bits of the count compare.
        if (qzLoadUINT32(look + 4) == static_cast<uint32_t>(delivered) &&
            confirms(qzLoadUINT32(look), qzLoadUINT32(look + 8)))
            return true;
        return signed_ && qzLoadUINT32(look + 8) == static_cast<uint32_t>(delivered) &&
               confirms(qzLoadUINT32(look + 4), qzLoadUINT32(look + 12));
    }
    if (qzLoadUINT64(look + 4) == delivered &&
        confirms(qzLoadUINT32(look), qzLoadUINT64(look + 12)))
        return true;
    if (signed_ && qzLoadUINT64(look + 8) == delivered &&
        confirms(qzLoadUINT32(look + 4), qzLoadUINT64(look + 16)))
        return true;
    // Some writers leave the descriptor of 64-bit sizes all zero; a header
    // must follow it. Stored data it describes must then be empty.
    for (uint32_t i = 0; i < 20; ++i)
        if (look[i] != 0) return false;
    if (std::memcmp(look + 20, kCentralHeader, 4) != 0 &&
        std::memcmp(look + 20, kLocalHeader, 4) != 0)
        return false;
    return !confirmByChecksum || (delivered == 0 && confirms(0, 0));
}

bool ZipDataSubStream::isEndAt(unsigned char const* look) {
    if (!pattern.isEmpty()) return std::memcmp(look, pattern.getData(), pattern.getSize()) == 0;
    return isDescriptorEnd(look);
}

void ZipDataSubStream::giveBack() {
    uint32_t const count = tail - head;
    if (count == 0) return;
    QzStream* const under = requireInner();
    if (auto* const pushBack = dynamic_cast<PushBackStream*>(under)) {
        pushBack->pushBack(buffer + head, count);
    } else {
        QzStat probe;
        probe.setUsageMask(0);
        if (!(under->getStat(&probe) & Qz_STREAM_SEEK)) throw QzException(QzErr::SeekNotPossible);
        under->seek(-static_cast<int64_t>(count), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
    }
    head = tail = 0;
}

uint32_t ZipDataSubStream::read(void* out, uint32_t count) {
    if (!inner) throw QzException(QzErr::MissingObject);
    if (count == 0 || ended) return 0;
    if (!out) throw QzException(QzErr::InvalidArgument);
    auto* const target = static_cast<unsigned char*>(out);
    uint32_t done = 0;
    crcPending = target;
    crcPendingCount = 0;
    auto foldCrc = [&] {
        if (confirmByChecksum && crcPendingCount)
            crcRegister = qzcrc32(crcPending, crcPendingCount, crcRegister);
        crcPendingCount = 0;
    };
    while (done < count) {
        // Every test sees a whole window, however the underlying stream cuts
        // its reads. Reads ask for no more than this call can deliver plus
        // the window.
        if (tail - head < kWindow) {
            if (head > 0) {
                std::memmove(buffer, buffer + head, tail - head);
                tail -= head;
                head = 0;
            }
            uint64_t const wanted = uint64_t{count - done} + kWindow - tail;
            uint32_t const room = static_cast<uint32_t>(sizeof buffer) - tail;
            uint32_t const ask = wanted < room ? static_cast<uint32_t>(wanted) : room;
            uint32_t const got = requireInner()->read(buffer + tail, ask);
            if (got == 0) {
                // Dry before the end: what the window holds is not data
                // that was shown to end anywhere.
                ended = true;
                foldCrc();
                return done;
            }
            tail += got;
            continue;
        }
        // buffer[head, tail) holds at least a window; test each position
        // that has one.
        while (done < count && tail - head >= kWindow) {
            if (isEndAt(buffer + head)) {
                ended = true;
                endFound = true;
                foldCrc();
                giveBack();
                return done;
            }
            target[done++] = buffer[head++];
            ++crcPendingCount;
            ++delivered;
        }
    }
    foldCrc();
    return done;
}
