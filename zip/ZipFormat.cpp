// The ZIP format's descriptors: its two readers (the central directory and
// the local headers), its two writers (one thread and several), its claim
// in detection, its volume sets and what a save from ZIP to ZIP carries.
#include "zip/ZipFormat.h"

#include <cstdint>

#include "archive/FileFormat.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/update/QzCreateArchive.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzException.h"
#include "zip/QzZipArchiveItem.h"
#include "zip/QzZipExtractArchive.h"
#include "zip/ZipCentralDirEnd.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipCreateArchiveMT.h"
#include "zip/ZipExtractArchive.h"
#include "zip/ZipLocalExtractArchive.h"
#include "zip/ZipMultiStream.h"
#include "zip/ZipVerify.h"

namespace {

// The local header and data descriptor signatures, found anywhere in the
// first bytes of an archive without its end records.
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kDataDescriptor = 0x08074b50;
// Versions needed to extract above 6.5 are newer than this reader.
constexpr uint32_t kNewestVersion = 65;

QzPtr<ExtractArchive> createZipReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(ZipExtractArchive::create().get());
}

QzPtr<ExtractArchive> createZipLocalReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(ZipLocalExtractArchive::create(0).get());
}

// The end records, with their facts as detail flags when asked for. A
// damaged end record only means that this is not a ZIP archive.
bool readEnd(FileFormat& probe) {
    ZipCentralDirEnd end(1);
    bool found = false;
    try {
        found = end.read(probe.stream(), probe.wantsDetails());
    } catch (QzException const&) {
        return false;
    }
    if (found && probe.wantsDetails()) {
        uint32_t const version = end.getVersionToExtract();
        unsigned int bits = 0;
        unsigned int flags = 0;
        uint32_t const method = end.getEncryptMethod(&bits, &flags);
        probe.detailFlags = version;
        if ((version & 0xFF) > kNewestVersion) probe.detailFlags |= QzDetect::NewerVersion;
        if (end.getSegment() != 0) probe.detailFlags |= QzDetect::OtherSegment;
        if (method != 0) probe.detailFlags |= QzDetect::EncryptedDir;
        probe.encryptMethod = method;
        probe.encryptBits = bits;
        probe.encryptFlags = flags;
    }
    return found;
}

Qz_ARCHIVE_TYPE claimZip(FileFormat& probe) {
    if (readEnd(probe)) return Qz_ARCHIVE_ZIP;
    uint32_t const count = probe.readHeader();
    if (count <= 3) return Qz_ARCHIVE_UNKNOWN;
    unsigned char const* const data = probe.headerBytes();
    // The data-descriptor signature also opens the first segment of a split
    // or spanned archive.
    if (BufferUtil::findSignature(data, count, kDataDescriptor, true)) return Qz_ARCHIVE_ZIP;
    if (BufferUtil::findSignature(data, count, kLocalHeader, true)) return Qz_ARCHIVE_ZIP_LOCAL;
    return Qz_ARCHIVE_UNKNOWN;
}

QzPtr<QzStream> createZipVolumes(QzArchiveContext* context, wchar_t const* name,
                                 QzStat const* status, uint64_t segmentSize, uint16_t mode,
                                 QzArchiveRootFolder* root, QzArchiveOptions* options) {
    QzPtr<ZipMultiStream> const set =
        ZipMultiStream::create(context, name, status, segmentSize, mode, root, options);
    return QzPtr<QzStream>(static_cast<QzStream*>(static_cast<MultiStream*>(set.get())));
}

// Archive option flag: the source's directory encryption and recipient
// list are not carried into the new archive.
constexpr unsigned int kOptionDropCentralEncryption = 0x8;

// A save from a ZIP archive to a ZIP writer: the source's archive extra
// data record goes with it, its recipient list (field 0x0019) unless the
// writer's options ask to drop it.
void carryZipRecords(QzExtractArchive* source, QzCreateArchive* writer) {
    auto* reader = qzQuery<ZipExtractArchive>(source);
    auto* zip = qzQuery<ZipCreateArchive>(writer);
    if (!reader || !zip) return;
    // A stamped source: the archive written is checked for its stamp again.
    if (reader->getAuthMethod() & QzZipAuth::Stamp) zip->setAuthenticityFlag(true);
    ZipCentralExtraData const& extra = reader->getCentralExtraData();
    if (!extra.getExtraData() || extra.getExtraSize() == 0) return;
    zip->setCentralExtraData(extra.getExtraData(), extra.getExtraSize());
    QzArchiveOptions* const options = writer->getArchiveOptions();
    if (options && (options->getFlags() & kOptionDropCentralEncryption))
        zip->getCentralExtraData().delExtraField(kZipRecipientStoreField);
}

// A delayed-update archive answers for the reader of its source; a new
// archive without one reports nothing.
void reportZipVerdicts(QzExtractArchive* archive, QzArchiveContext* context) {
    auto* const reader = qzQuery<QzZipExtractArchive>(archive);
    if (!reader) return;
    reader->reportQzAVStatus(context);
    reader->reportQzDSStatus(context);
}

bool zipEntrySignedBy(QzObject* entry, QzCertificate* certificate, unsigned short hashAlgorithm) {
    auto* const zip = qzQuery<QzZipArchiveItem>(entry);
    return zip && zip->isSignedBy(certificate, hashAlgorithm);
}

constexpr wchar_t const* kZipExtensions[] = {L"zip", L"zipx", L"jar", L"ear", L"war", nullptr};
constexpr Qz_ARCHIVE_TYPE kZipNames[] = {Qz_ARCHIVE_ZIP, Qz_ARCHIVE_UNKNOWN};

}  // namespace

// The end records are found at the end of any file, so a name ending in a
// ZIP extension puts the claim first.
QzFormatDescriptor const kZipFormat = {
    .type = Qz_ARCHIVE_ZIP,
    .flags = QzFormatFlag::Reads | QzFormatFlag::Writes | QzFormatFlag::VolumesWithListener |
             QzFormatFlag::WritesVolumes | QzFormatFlag::EditsInPlace |
             QzFormatFlag::EncryptedDirectory | QzFormatFlag::VerifiesFolders |
             QzFormatFlag::SignsEntries | QzFormatFlag::AltStreams,
    .extensions = kZipExtensions,
    .entryClass = QzIid::ZipArchiveItemClass,
    .signedBy = &zipEntrySignedBy,
    .bid = {.value = QzBid::EndRecord, .claim = &claimZip, .namedFor = kZipNames},
    .reader = &createZipReader,
    .lineEnds = &qzZipLineEnds,
    .reportVerdicts = &reportZipVerdicts,
    .writer = &qzCreateZipWriter,
    .threadedWriter = &qzCreateZipWriterMT,
    .defaultMethod = Qz_COMPRESS_DEFLATE,
    .carryOver = &carryZipRecords,
    .volumes = &createZipVolumes,
};

// Claimed by the ZIP claim when only local headers are found.
QzFormatDescriptor const kZipLocalFormat = {
    .type = Qz_ARCHIVE_ZIP_LOCAL,
    .flags = QzFormatFlag::Reads | QzFormatFlag::VolumesWithListener,
    .reader = &createZipLocalReader,
    .volumes = &createZipVolumes,
};
