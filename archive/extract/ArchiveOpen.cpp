// The open and detection entry points: type detection when asked, the
// outer layer of a compound type decoded by its format, the reader made by
// the factory, and for files the file-extracting wrapper around it.
#include "archive/ArchiveContext.h"
#include "archive/FileFormat.h"
#include "archive/FormatRegistry.h"
#include "archive/extract/ExtractArchiveFile.h"
#include "archive/extract/QzArchiveOpen.h"
#include "archive/extract/ReaderFactory.h"
#include "archive/extract/VolumeStream.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/PushBackStream.h"

namespace {

// Archive option flags read here.
constexpr unsigned int kNotRegularFile = 0x02;
constexpr unsigned int kNoShare = 0x20;
// What detection may read of a pipe and still go back to its first byte:
// the header tests, the image probe, an executable's cabinet search and an
// empty tar archive fit with room to spare.
constexpr uint32_t kDetectHold = 2u << 20;

unsigned int outerOf(Qz_ARCHIVE_TYPE type) {
    return static_cast<unsigned int>(type) >> 8;
}

// A stream that cannot go back to its start is detected through a push-back
// stream, which the reader then reads from the first byte on.
QzPtr<QzStream> detectable(QzStream* stream) {
    if (stream->getStat(nullptr) & (Qz_STREAM_POSITION | Qz_STREAM_SEEK))
        return QzPtr<QzStream>(stream);
    return QzPtr<QzStream>(PushBackStream::create(stream, kDetectHold).get());
}

// After detection the stream stands where the tests left it: back to the
// start they examined, and a push-back stream keeps nothing more.
void rewindAfterDetection(QzStream* stream) {
    stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    if (auto* const pushBack = dynamic_cast<PushBackStream*>(stream)) pushBack->stopRecording();
}

// The named archive is a FIFO, device or socket: it can be read only once.
bool isReadOnce(wchar_t const* name, QzArchiveOptions* options) {
    if (options && (options->getFlags() & kNotRegularFile)) return true;
    if (!g_pFileSystem) return false;
    QzStat status;
    if (!g_pFileSystem->getFileStat(status, name, nullptr)) return false;
    switch ((status.getAttributes() >> 16) & 0xF000u) {
        case 0x1000u:
        case 0x2000u:
        case 0xC000u:
            return true;
        default:
            return false;
    }
}

// The reader of type over input, an outer layer decoded on the way. A layer
// header that is not valid is the format error itself: the archive exists
// but is damaged.
QzPtr<ExtractArchive> openLayers(QzSession* session, QzArchiveContext* context, QzStream* input,
                                 Qz_ARCHIVE_TYPE type, QzArchiveOptions* options) {
    QzLayerOpen const open = qzOuterLayer(type);
    if (!open) return createExtractArchive(session, context, input, type, options);
    QzPtr<QzStream> const decoded = open(session, input);
    Qz_ARCHIVE_TYPE const inner = static_cast<Qz_ARCHIVE_TYPE>(type & 0xFFu);
    return createExtractArchive(session, context, decoded.get(), inner, options);
}

template <class F>
Qz_ARCHIVE_TYPE detectQuietly(F&& detect) noexcept {
    try {
        return detect();
    } catch (...) {
        return Qz_ARCHIVE_UNKNOWN;
    }
}

}  // namespace

void qzRegisterArchiveFileOpener() {
    qzSetArchiveFileOpener(&qzOpenArchiveObject);
}

QzPtr<QzObject> qzOpenArchiveObject(QzSession* session, QzArchiveContext* context,
                                    wchar_t const* name, Qz_ARCHIVE_TYPE type) {
    QzPtr<QzExtractArchiveFile> const archive =
        qzOpenArchiveFile(session, context, name, type, nullptr);
    return QzPtr<QzObject>(archive.get());
}

QzPtr<QzExtractArchive> qzOpenArchiveStream(QzSession* session, QzArchiveContext* context,
                                            QzStream* stream, Qz_ARCHIVE_TYPE type,
                                            QzArchiveOptions* options) {
    QzPtr<QzStream> input(stream);
    if (type == Qz_ARCHIVE_DETECT) {
        if (!stream) throw QzException(QzOpenError::UnknownStream);
        input = detectable(stream);
        type = FileFormat().getFormat(false, nullptr, 0, input.get());
        if (type == Qz_ARCHIVE_UNKNOWN) throw QzException(QzOpenError::UnknownStream);
        rewindAfterDetection(input.get());
    }
    QzPtr<ExtractArchive> const reader = openLayers(session, context, input.get(), type, options);
    return QzPtr<QzExtractArchive>(reader.get());
}

QzPtr<QzExtractArchiveFile> qzOpenArchiveFile(QzSession* session, QzArchiveContext* context,
                                              wchar_t const* name, Qz_ARCHIVE_TYPE type,
                                              QzArchiveOptions* options) {
    if (!name) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzStream> input;
    if (type == Qz_ARCHIVE_DETECT) {
        if (isReadOnce(name, options)) {
            // Opened once, read once: detection and the reader share one
            // stream over the pipe.
            unsigned int const share = (options && (options->getFlags() & kNoShare)) ? 0 : 1;
            QzPtr<QzStream> const file = FileStream::create(
                name, Qz_FILE_READ, share, Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
            input = QzPtr<QzStream>(PushBackStream::create(file.get(), kDetectHold).get());
            type = FileFormat().getFormat(false, name, QZ_COUNT_ALL, input.get());
            if (type == Qz_ARCHIVE_UNKNOWN) throw QzException(QzOpenError::NoReader);
            rewindAfterDetection(input.get());
        } else {
            type = FileFormat().getFormat(false, name, QZ_COUNT_ALL, nullptr);
            if (type == Qz_ARCHIVE_UNKNOWN) throw QzException(QzOpenError::NoReader);
        }
    }
    if (!input) {
        // A compound type with a decoded layer is one file of the outer
        // format; any other combined code one plain file for the factory.
        Qz_ARCHIVE_TYPE const fileType =
            qzOuterLayer(type) ? static_cast<Qz_ARCHIVE_TYPE>(outerOf(type)) : type;
        input = openVolumeStream(context, fileType, false, name, nullptr, options);
    }
    QzPtr<ExtractArchive> const reader = openLayers(session, context, input.get(), type, options);
    QzPtr<ExtractArchiveFile> const wrapper = ExtractArchiveFile::create(reader.get());
    return QzPtr<QzExtractArchiveFile>(wrapper.get());
}

Qz_ARCHIVE_TYPE qzDetectArchiveFile(QzSession* session, wchar_t const* name, QzStream* stream) {
    return qzDetectArchiveFileEx2(session, name, stream, nullptr, nullptr, nullptr, nullptr);
}

Qz_ARCHIVE_TYPE qzDetectArchiveFileEx(QzSession* session, wchar_t const* name, QzStream* stream,
                                      unsigned int* details) {
    return qzDetectArchiveFileEx2(session, name, stream, details, nullptr, nullptr, nullptr);
}

Qz_ARCHIVE_TYPE qzDetectArchiveFileEx2(QzSession* /*session*/, wchar_t const* name,
                                       QzStream* stream, unsigned int* details,
                                       Qz_ENCRYPT_METHOD* encryptMethod, unsigned int* keyBits,
                                       unsigned int* encryptFlags) {
    if (details) *details = 0;
    if (encryptMethod) *encryptMethod = Qz_ENCRYPT_NONE;
    if (keyBits) *keyBits = 0;
    if (encryptFlags) *encryptFlags = 0;
    if (!name && !stream) return Qz_ARCHIVE_UNKNOWN;
    return detectQuietly([&] {
        FileFormat format;
        Qz_ARCHIVE_TYPE const type =
            format.getFormat(details != nullptr, name, name ? QZ_COUNT_ALL : 0, stream);
        if (details) {
            *details = format.detailFlags;
            if (encryptMethod)
                *encryptMethod = static_cast<Qz_ENCRYPT_METHOD>(format.encryptMethod);
            if (keyBits) *keyBits = format.encryptBits;
            if (encryptFlags) *encryptFlags = format.encryptFlags;
        }
        return type;
    });
}

Qz_ARCHIVE_TYPE qzDetectArchiveFileExt(wchar_t const* name) {
    if (!name) return Qz_ARCHIVE_UNKNOWN;
    return detectQuietly([&] { return FileFormat::getFormatByExtension(name, QZ_COUNT_ALL); });
}
