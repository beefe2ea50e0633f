// The ZIP format's rows in the archive layer's tables: its two readers (the
// central directory and the local headers), its two writers (one thread and
// several) and the end-record test of format detection. The archive layer
// cannot name the format, so the format registers itself at start-up.
#include <cstdint>

#include "archive/FileFormat.h"
#include "archive/QzArchiveOptions.h"
#include "archive/QzCreateArchive.h"
#include "archive/QzZipMultiStream.h"
#include "archive/ReaderFactory.h"
#include "archive/VolumeStream.h"
#include "archive/WriterFactory.h"
#include "foundation/QzException.h"
#include "zip/ZipCentralDirEnd.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipCreateArchiveMT.h"
#include "zip/ZipExtractArchive.h"
#include "zip/ZipLocalExtractArchive.h"
#include "zip/ZipMultiStream.h"

namespace {

QzPtr<ExtractArchive> createZipReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(ZipExtractArchive::create().get());
}

QzPtr<ExtractArchive> createZipLocalReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(ZipLocalExtractArchive::create(0).get());
}

// A damaged end record only means that this is not a ZIP archive.
bool probeZipEnd(QzStream* stream, bool details, QzZipEndFacts& facts) {
    ZipCentralDirEnd end(1);
    bool found = false;
    try {
        found = end.read(stream, details);
    } catch (QzException const&) {
        return false;
    }
    if (found && details) {
        facts.versionToExtract = end.getVersionToExtract();
        facts.encryptMethod = end.getEncryptMethod(&facts.encryptBits, &facts.encryptFlags);
        facts.segment = end.getSegment();
    }
    return found;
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
    ZipCentralExtraData const& extra = reader->getCentralExtraData();
    if (!extra.getExtraData() || extra.getExtraSize() == 0) return;
    zip->setCentralExtraData(extra.getExtraData(), extra.getExtraSize());
    QzArchiveOptions* const options = writer->getArchiveOptions();
    if (options && (options->getFlags() & kOptionDropCentralEncryption))
        zip->getCentralExtraData().delExtraField(kZipRecipientStoreField);
}

}  // namespace

// Named so that the linker keeps the registration in every program.
extern bool const qzZipFormatRegistered;
bool const qzZipFormatRegistered = [] {
    qzSwapReaderCreate(Qz_ARCHIVE_ZIP, &createZipReader);
    qzSwapReaderCreate(Qz_ARCHIVE_ZIP_LOCAL, &createZipLocalReader);
    qzSwapWriterCreate(Qz_ARCHIVE_ZIP, 0, &qzCreateZipWriter);
    qzSwapWriterCreate(Qz_ARCHIVE_ZIP, QzWriterFlag::MultiThreaded, &qzCreateZipWriterMT);
    qzSetZipEndProbe(&probeZipEnd);
    // The volume sets of split and spanned archives: opened by the archive
    // layer, and reopened by the writer over a finished set.
    qzSetZipVolumeCreate(&createZipVolumes);
    qzSetZipMultiStreamFactory(&createZipVolumes);
    qzSetZipCarryOver(&carryZipRecords);
    return true;
}();
