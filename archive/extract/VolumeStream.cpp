#include "archive/extract/VolumeStream.h"

#include "archive/FormatRegistry.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"

namespace {

// Archive option flags read here.
constexpr unsigned int kNotRegularFile = 0x02;
constexpr unsigned int kNoShare = 0x20;
constexpr unsigned int kDefaultFlags = 1;
constexpr uint64_t kSpanning = ~uint64_t{0};

FileSystem& requireFileSystem() {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    return *g_pFileSystem;
}

uint32_t fileType(uint32_t attributes) {
    return (attributes >> 16) & 0xF000u;
}

// The output file. A name where nothing stands is made with O_EXCL, which
// also refuses a link put there since (even one pointing nowhere): the
// writer never creates a file at a place a link chose. An existing regular
// file, or a link to one, is replaced as asked; a FIFO or device has nothing
// to empty and is opened as it is.
QzPtr<QzStream> createOutputFile(wchar_t const* name, QzStat const* status) {
    FileSystem& fs = requireFileSystem();
    unsigned int attributes = 0;
    unsigned int disposition = Qz_FILE_CREATE_NEW;
    if (fs.getFileAttributes(attributes, name)) {
        QzStat target;
        if (!fs.getFileStat(target, name, nullptr)) {
            // A link whose target is missing: the output would be made
            // wherever the link points.
            disposition = Qz_FILE_CREATE_NEW;
        } else {
            switch (fileType(target.getAttributes())) {
                case 0x1000u:
                case 0x2000u:
                case 0x6000u:
                    disposition = Qz_FILE_OPEN_EXISTING;
                    break;
                default:
                    disposition = Qz_FILE_CREATE_ALWAYS;
                    break;
            }
        }
    }
    return FileStream::create(name, Qz_FILE_READ_WRITE, 0, disposition, nullptr, status, 0);
}

bool endsWith(wchar_t const* name, wchar_t const* suffix) {
    size_t const n = QzString::length(name);
    size_t const m = QzString::length(suffix);
    return n >= m && QzString::compare(name + (n - m), suffix, QZ_COUNT_ALL) == 0;
}

}  // namespace

QzVolumeCreate qzSwapVolumeCreate(Qz_ARCHIVE_TYPE type, QzVolumeCreate create) {
    FormatRow* const row = qzFindFormat(type);
    if (!row) throw QzException(QzErr::InvalidArgument);
    return row->volumes.exchange(create);
}

QzPtr<QzStream> openVolumeStream(QzArchiveContext* context, Qz_ARCHIVE_TYPE type, bool write,
                                 wchar_t const* name, QzStat const* status,
                                 QzArchiveOptions* options) {
    if (!name) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzSplitArchiveListener> const listener =
        context ? context->getSplitListener() : QzPtr<QzSplitArchiveListener>();
    bool const sfx = options && options->getSfxEngine();
    uint64_t const segmentSize = options ? options->getSegmentSize() : kSpanning;
    unsigned int flags = options ? options->getFlags() : kDefaultFlags;
    FormatRow* const row = qzFindFormat(type);
    if (row && row->has(QzFormatFlag::SharedRead)) flags &= ~kNoShare;
    bool const withListener = row && row->has(QzFormatFlag::VolumesWithListener);
    QzVolumeCreate const create = row ? row->volumes.load() : nullptr;

    if (write) {
        if (withListener && listener && row->has(QzFormatFlag::WritesVolumes) && segmentSize != 0) {
            uint16_t mode = 0;
            if (segmentSize == kSpanning) {
                if (requireFileSystem().getDriveType(name) == Qz_DRIVE_REMOVABLE)
                    mode = QzVolumeMode::Write | QzVolumeMode::Spanned;
            } else {
                mode = QzVolumeMode::Write;
            }
            if (mode != 0) {
                if (sfx) mode |= QzVolumeMode::SfxEngine;
                if (status) mode |= QzVolumeMode::Status;
                // One plain file in place of the segments asked for would
                // not be what the user meant.
                if (!create) throw QzException(QzErr::NotSupported);
                return create(context, name, status, segmentSize, mode, nullptr, options);
            }
        }
        return createOutputFile(name, status);
    }

    bool const asSet = create && !(flags & kNotRegularFile) && (!withListener || listener) &&
                       (!row->format->volumeSuffix || endsWith(name, row->format->volumeSuffix));
    if (asSet) {
        uint16_t const mode = (flags & kNoShare) ? QzVolumeMode::NoShare : 0;
        if (QzPtr<QzStream> volumes =
                create(context, name, nullptr, segmentSize, mode, nullptr, options))
            return volumes;
    }
    unsigned int const share = (flags & kNoShare) ? 0 : 1;
    return FileStream::create(name, Qz_FILE_READ, share, Qz_FILE_OPEN_EXISTING, nullptr, nullptr,
                              0);
}
