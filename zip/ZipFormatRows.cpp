// The ZIP format's rows in the archive layer's tables: its two readers (the
// central directory and the local headers), its two writers (one thread and
// several) and the end-record test of format detection. The archive layer
// cannot name the format, so the format registers itself at start-up.
#include <cstdint>

#include "archive/FileFormat.h"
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
    return true;
}();
