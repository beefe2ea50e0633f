// Arbitrary bytes as ZIP entry headers: the first byte picks the code page
// and the reading flags, the rest is read as a run of central headers, then
// as a run of local headers, and as data descriptors of both widths. Every
// failure must be a format error; every header read must leave no ZIP64 or
// Unicode block in the entry, and must pack and read back to the same
// sizes, positions, checksum and extra blocks.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"
#include "library/QzRegisterFormats.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool allowed(QzException const& e) {
    return e.code == QzZipErr::BadLocalHeader || e.code == QzZipErr::BadCentralHeader ||
           e.code == QzZipErr::ExtraFieldFull || e.code == QzErr::InvalidArgument;
}

void noConsumedBlocks(ZipArchiveItem& item) {
    uint32_t size = 0;
    for (uint16_t id : {QzExtraId::Zip64, QzExtraId::UnicodePath, QzExtraId::UnicodeComment})
        require(!qzGetExtraFieldData(id, size, item.getExtraData(), item.getExtraSize(), 2));
}

// The entry's extra data as a central header carries it: per-file signature
// blocks with their mark cleared.
std::vector<unsigned char> directoryExtra(ZipArchiveItem& item) {
    std::vector<unsigned char> out(item.getExtraData(), item.getExtraData() + item.getExtraSize());
    uint32_t left = item.getExtraSize();
    uint16_t id = 0;
    uint32_t size = 0;
    for (unsigned char const* data = qzParseExtraField(out.data(), id, size, left, 2); data;
         data = qzParseExtraField(data + size, id, size, left, 2)) {
        if (id == QzExtraId::FileSignature && size >= 2) out[data - out.data() + 1] = 0;
        left -= size;
        if (left == 0) break;
    }
    return out;
}

// Reading may drop what follows the last well-formed extra block, so only
// the well-formed blocks are compared.
std::vector<unsigned char> wellFormed(unsigned char const* list, uint32_t length) {
    uint32_t const n = qzGetExtraFieldSize(list, nullptr, length, 2);
    return std::vector<unsigned char>(list, list + n);
}

void sameRecord(ZipArchiveItem& a, std::vector<unsigned char> const& extra, ZipArchiveItem& b) {
    require(a.getSize() == b.getSize());
    require(a.getCompressSize() == b.getCompressSize());
    require(a.getCheckSum() == b.getCheckSum() || a.isWinZipAES());
    require(wellFormed(extra.data(), static_cast<uint32_t>(extra.size())) ==
            wellFormed(b.getExtraData(), b.getExtraSize()));
}

// Packs the entry's central header and reads it back.
void centralRoundTrip(ZipArchiveItem& item, unsigned int codePage) {
    ZipArchiveItem::HeaderInfo info;
    uint32_t const total = item.getCentralHeaderSize(info, 5, 0, codePage);
    std::vector<unsigned char> bytes(total);
    require(item.writeCentralHeader(bytes.data(), info) == bytes.data() + total);
    QzPtr<QzStream> in = qzCreateMemoryStream(bytes.data(), total);
    QzPtr<ZipArchiveItem> back = ZipArchiveItem::create();
    back->readCentralHeader(in.get(), 0, codePage);
    sameRecord(item, directoryExtra(item), *back);
    require(back->getStreamOffset(0) == item.getStreamOffset(0));
    require(back->getStreamSegment(0) == item.getStreamSegment(0));
}

// Writes the entry's local header with all its extra data and reads it back.
void localRoundTrip(ZipArchiveItem& item, unsigned int codePage) {
    std::vector<unsigned char> bytes(0x40000);
    QzPtr<QzStream> out = qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint32_t const n = item.writeLocalHeader(out.get(), 3, 0, codePage);
    QzPtr<QzStream> in = qzCreateMemoryStream(bytes.data(), n);
    QzPtr<ZipArchiveItem> back = ZipArchiveItem::create();
    back->readLocalHeader(in.get(), 0, codePage);
    require(in->tell() == n);
    sameRecord(
        item,
        std::vector<unsigned char>(item.getExtraData(), item.getExtraData() + item.getExtraSize()),
        *back);
}

template <class Read, class Check>
void readRun(unsigned char* data, uint32_t size, Read read, Check check) {
    QzPtr<QzStream> in = qzCreateMemoryStream(data, size);
    for (int i = 0; i < 64 && in->tell() < size; ++i) {
        uint64_t const before = in->tell();
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        try {
            read(*item, in.get());
        } catch (QzException const& e) {
            require(allowed(e));
            return;
        }
        require(in->tell() > before);
        noConsumedBlocks(*item);
        try {
            check(*item);
        } catch (QzException const& e) {
            require(allowed(e));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    qzInitLocale(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 1 || size > 0x40000) return 0;
    static unsigned int const kPages[] = {QZ_CP_IBM437, QZ_CP_UTF8, QZ_CP_LOCALE, QZ_CP_IBM437};
    unsigned int const codePage = kPages[data[0] & 3];
    uint32_t const signatureRead = (data[0] >> 2) & 1;
    std::vector<unsigned char> rest(data + 1, data + size);
    rest.push_back(0);  // a memory stream needs a byte; it is left out of the size
    auto* const bytes = rest.data();
    auto const length = static_cast<uint32_t>(size - 1);
    if (length == 0) return 0;

    readRun(
        bytes, length,
        [&](ZipArchiveItem& item, QzStream* in) {
            if (signatureRead) in->seek(4, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
            item.readCentralHeader(in, signatureRead, codePage);
        },
        [&](ZipArchiveItem& item) { centralRoundTrip(item, codePage); });
    readRun(
        bytes, length,
        [&](ZipArchiveItem& item, QzStream* in) {
            if (signatureRead) in->seek(4, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
            item.readLocalHeader(in, signatureRead, codePage);
        },
        [&](ZipArchiveItem& item) { localRoundTrip(item, codePage); });

    for (bool zip64 : {false, true}) {
        QzPtr<QzStream> in = qzCreateMemoryStream(bytes, length);
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        QzBuffer raw;
        uint32_t const n = item->readDataDescriptor(in.get(), zip64, &raw);
        require(n == 0 || n == (zip64 ? 20u : 12u) || n == (zip64 ? 24u : 16u));
        require(n == 0 || (raw.getSize() == n && in->tell() == n));
    }
    return 0;
}
