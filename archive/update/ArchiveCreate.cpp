// The create entry points and the writer factory: the output opened (one
// file, or a ZIP volume set), the format's writer made by type and
// initialised on it, and types with an outer layer built as a nested pair of
// writers. Everything that can be refused is refused before the output is
// opened, since opening empties an existing file.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "archive/FormatRegistry.h"
#include "archive/QzVolumeSet.h"
#include "archive/extract/VolumeStream.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/ItemOptions.h"
#include "archive/update/ArchiveReplace.h"
#include "archive/update/CreateArchiveFile.h"
#include "archive/update/NestedCreateArchive.h"
#include "archive/update/QzArchiveCreate.h"
#include "archive/update/WriterFactory.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"

namespace {

// Writer flags added for a target that is a FIFO, device or socket.
constexpr unsigned int kSpecialTargetFlags = QzWriterFlag::Sequential | QzWriterFlag::NoReopen;
// What the stream entry point passes to the two writers of a nested pair.
constexpr unsigned int kNestedStreamFlags = QzWriterFlag::Sequential | QzWriterFlag::CaseSensitive;

// The writer slot that type and flags choose: the format's multi-threaded
// writer with writer flag 0x100 where it has one. Null for a type whose
// format writes nothing.
std::atomic<QzWriterCreate>* slotOf(Qz_ARCHIVE_TYPE type, unsigned int flags) {
    FormatRow* const row = qzFindFormat(type);
    if (!row || !row->has(QzFormatFlag::Writes)) return nullptr;
    bool const threaded = (flags & QzWriterFlag::MultiThreaded) && row->format->threadedWriter;
    return threaded ? &row->threadedWriter : &row->writer;
}

QzWriterCreate requireWriter(int32_t type, unsigned int flags) {
    std::atomic<QzWriterCreate>* const slot = slotOf(static_cast<Qz_ARCHIVE_TYPE>(type), flags);
    QzWriterCreate const create = slot ? slot->load() : nullptr;
    if (!create) throw QzException(QzErr::InvalidArgument);
    return create;
}

// The outer layer is everything above the low byte (a negative type has a
// negative one, which no row holds).
int32_t outerOf(Qz_ARCHIVE_TYPE type) {
    return static_cast<int32_t>(type) >> 8;
}

Qz_ARCHIVE_TYPE innerOf(Qz_ARCHIVE_TYPE type) {
    return static_cast<Qz_ARCHIVE_TYPE>(static_cast<int32_t>(type) & 0xFF);
}

void requireSession(QzSession* session) {
    if (!session || !session->getInterface(QzIid::SessionClass))
        throw QzException(QzErr::InvalidArgument);
}

FileSystem& fileSystem() {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    return *g_pFileSystem;
}

// What the factory would refuse, asked before any output exists: the
// session, each layer of the type, archive options that are not the
// system's own.
void checkRequest(QzSession* session, Qz_ARCHIVE_TYPE type, QzArchiveOptions* options,
                  unsigned int flags) {
    requireSession(session);
    int32_t const outer = outerOf(type);
    if (outer != 0) requireWriter(outer, flags);
    requireWriter(outer != 0 ? innerOf(type) : type, flags);
    if (options && !options->getInterface(QzIid::ArchiveOptionsClass))
        throw QzException(QzErr::InvalidArgument);
}

bool hasName(QzStat const& record) {
    return (record.getUsageMask() & QzStatMask::Name) && !record.getName().isEmpty();
}

// The wrapped item of a nested pair is named after the archive: its last
// path component without the last extension, and the inner format's own
// extension where the format asks for it and the name does not end in it
// already (x.tar.gz holds x.tar); "data" when there is no name to go by.
QzString wrappedItemName(QzStat const* record, Qz_ARCHIVE_TYPE inner) {
    QzString name;
    if (record && hasName(*record)) {
        wchar_t const* const last = qzFileNameFindName(record->getName().c_str());
        qzFileNameGetNameWithoutExtension(name, last, QZ_COUNT_ALL, true);
    }
    if (name.isEmpty()) name = L"data";
    FormatRow const* const row = qzFindFormat(inner);
    if (row && row->has(QzFormatFlag::NamesWrappedItem) && row->format->extensions) {
        QzString extension(L".");
        extension.append(row->format->extensions[0], QZ_COUNT_ALL);
        unsigned int const length = extension.length();
        bool const named = name.length() > length &&
                           QzString::compareIgnoreCase(name.c_str() + name.length() - length,
                                                       extension.c_str()) == 0;
        if (!named) name.append(extension.c_str(), QZ_COUNT_ALL);
    }
    return name;
}

// The status record of the wrapped item: exactly a name and the Unix
// permission bits a new file would get.
QzStat wrappedItemStatus(QzString const& name) {
    QzStat item;
    item.setUsageMask(0);
    item.setName(name.c_str(), QZ_COUNT_ALL);
    item.setAttributes(static_cast<uint32_t>(0666 & ~qzFileCreationMask()) << 16);
    return item;
}

// The outer writer (made first, holding output) and the inner one writing
// into its single item. outerWriter is set as soon as the outer writer
// exists, so that a caller can give it up when a later step fails.
QzPtr<NestedCreateArchive> createNestedPair(QzSession* session, QzArchiveContext* context,
                                            QzStream* output, Qz_ARCHIVE_TYPE type,
                                            QzStat const* outerStatus, QzString const& itemName,
                                            QzArchiveOptions* options, unsigned int flags,
                                            QzPtr<CreateArchive>& outerWriter) {
    QzStat item = wrappedItemStatus(itemName);
    // The outer writer reports nothing of its own: the listeners see the
    // progress of the inner items only.
    QzPtr<CreateArchive> const outer =
        createArchiveWriter(session, nullptr, output, static_cast<Qz_ARCHIVE_TYPE>(outerOf(type)),
                            outerStatus, options, flags);
    if (!outer) throw QzException(QzErr::MissingObject);
    outerWriter = outer;
    outer->setQuiet(true);
    // The wrapped item is binary data, compressed as the options ask where
    // they do; else the outer writer takes it with no item options.
    QzPtr<ItemOptions> wrapped;
    if (auto* own = options ? qzQuery<ArchiveOptions>(options) : nullptr) {
        outer->setComment(own->getComment().c_str());
        if (std::optional<QzCompressMethod> const& method = own->getWrappedCompression()) {
            wrapped = ItemOptions::create(outer->getArchiveType());
            wrapped->setCompressMethod(*method);
            wrapped->setContentType(Qz_CONTENT_BINARY);
        }
    }
    QzPtr<QzStream> itemStream;
    outer->addItemBegin(context, item, nullptr, itemStream, wrapped.get());
    if (!itemStream) throw QzException(QzErr::MissingObject);
    QzPtr<CreateArchive> const inner = createArchiveWriter(session, context, itemStream.get(),
                                                           innerOf(type), &item, options, flags);
    return NestedCreateArchive::create(type, outer.get(), inner.get());
}

// After a failure past the opening: the writer that holds the output gives
// it up (which removes a file or volume set); an output no writer took yet
// is removed here. A FIFO, device or socket is only closed: it was there
// before and is not ours to remove.
void discardOutput(QzArchiveContext* context, CreateArchive* writer, QzStream* output,
                   wchar_t const* path, bool special) noexcept {
    try {
        if (writer && !special) writer->abort(context);
    } catch (...) {
        // The removal below still runs.
    }
    try {
        if (auto* set = qzQuery<QzVolumeSet>(output)) {
            if (special) return;
            set->releaseContext();
            set->deleteFiles();
            return;
        }
        // A writer that removed its output closed it first.
        if (!output->isOpen()) return;
        output->close();
        if (!special && g_pFileSystem) g_pFileSystem->deleteFile(path);
    } catch (...) {
        // The first failure is what the caller hears of.
    }
}

}  // namespace

bool qzHasArchiveWriter(Qz_ARCHIVE_TYPE type, unsigned int flags) noexcept {
    std::atomic<QzWriterCreate>* const slot = slotOf(type, flags);
    return slot && slot->load();
}

QzWriterCreate qzSwapWriterCreate(Qz_ARCHIVE_TYPE type, unsigned int flags, QzWriterCreate create) {
    std::atomic<QzWriterCreate>* const slot = slotOf(type, flags);
    if (!slot) throw QzException(QzErr::InvalidArgument);
    return slot->exchange(create);
}

QzPtr<CreateArchive> createArchiveWriter(QzSession* session, QzArchiveContext* context,
                                         QzStream* stream, Qz_ARCHIVE_TYPE type,
                                         QzStat const* status, QzArchiveOptions* options,
                                         unsigned int flags) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    requireSession(session);
    QzPtr<CreateArchive> writer = requireWriter(type, flags)(type);
    if (!writer) throw QzException(QzErr::MissingObject);
    try {
        writer->initialize(session, context, stream, options, flags);
        if (status) writer->setStat(*status);
    } catch (...) {
        try {
            writer->abort(context);
        } catch (...) {
            // The failure of initialize is the one to report.
        }
        throw;
    }
    return writer;
}

QzPtr<QzCreateArchiveFile> qzCreateArchiveFileEx(QzSession* session, QzArchiveContext* context,
                                                 wchar_t const* path, Qz_ARCHIVE_TYPE type,
                                                 QzStat const* stat, QzArchiveOptions* options,
                                                 unsigned int flags) {
    if (!path || !*path) throw QzException(QzErr::InvalidArgument);
    checkRequest(session, type, options, flags);
    int32_t const outer = outerOf(type);
    QzString itemName;
    if (outer != 0) {
        if (stat && !hasName(*stat)) throw QzException(QzErr::InvalidArgument);
        itemName = wrappedItemName(stat, innerOf(type));
    }

    // Looked at before the opening, which would replace what stands there.
    unsigned int attributes = 0;
    bool const special =
        fileSystem().getFileAttributes(attributes, path) && qzIsSpecialFile(attributes);
    if (special) flags |= kSpecialTargetFlags;

    // A nested type always gets one plain file, opened with its outer
    // format.
    Qz_ARCHIVE_TYPE const openType = outer != 0 ? static_cast<Qz_ARCHIVE_TYPE>(outer) : type;
    QzPtr<QzStream> const output = openVolumeStream(context, openType, true, path, stat, options);
    if (!output) return {};

    QzPtr<CreateArchive> holder;  // the writer that holds the output
    try {
        QzPtr<CreateArchive> writer;
        if (outer == 0) {
            writer =
                createArchiveWriter(session, context, output.get(), type, stat, options, flags);
            holder = writer;
        } else {
            QzPtr<NestedCreateArchive> const pair = createNestedPair(
                session, context, output.get(), type, stat, itemName, options, flags, holder);
            writer = pair.get();
            holder = writer;
        }
        return QzPtr<QzCreateArchiveFile>(CreateArchiveFile::create(writer.get()).get());
    } catch (...) {
        discardOutput(context, holder.get(), output.get(), path, special);
        throw;
    }
}

QzPtr<QzCreateArchiveFile> qzCreateArchiveFile(QzSession* session, QzArchiveContext* context,
                                               wchar_t const* path, Qz_ARCHIVE_TYPE type,
                                               QzStat const* stat, QzArchiveOptions* options) {
    return qzCreateArchiveFileEx(session, context, path, type, stat, options,
                                 QzWriterFlag::CaseSensitive);
}

namespace {

// A writer over stream for the archive that status describes; null status:
// the stream's own record.
QzPtr<QzCreateArchive> createOverStream(QzSession* session, QzArchiveContext* context,
                                        QzStream* stream, Qz_ARCHIVE_TYPE type,
                                        QzStat const* status, QzArchiveOptions* options,
                                        unsigned int flags) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    if (outerOf(type) == 0) {
        checkRequest(session, type, options, flags);
        QzPtr<CreateArchive> const writer =
            createArchiveWriter(session, context, stream, type, status, options, flags);
        return QzPtr<QzCreateArchive>(writer.get());
    }
    // The sequential bit, and the name comparison the caller asked for.
    unsigned int const nestedFlags = flags & kNestedStreamFlags;
    checkRequest(session, type, options, nestedFlags);
    QzStat record;  // every field asked for
    if (status) {
        record = *status;
    } else {
        stream->getStat(&record);
    }
    QzString const itemName = wrappedItemName(&record, innerOf(type));
    QzPtr<CreateArchive> outer;
    QzPtr<NestedCreateArchive> const pair = createNestedPair(
        session, context, stream, type, &record, itemName, options, nestedFlags, outer);
    return QzPtr<QzCreateArchive>(pair.get());
}

}  // namespace

QzPtr<QzCreateArchive> qzCreateArchiveStreamEx(QzSession* session, QzArchiveContext* context,
                                               QzStream* stream, Qz_ARCHIVE_TYPE type,
                                               QzArchiveOptions* options, unsigned int flags) {
    return createOverStream(session, context, stream, type, nullptr, options, flags);
}

QzPtr<QzCreateArchive> qzCreateArchiveStreamFor(QzSession* session, QzArchiveContext* context,
                                                QzStream* stream, Qz_ARCHIVE_TYPE type,
                                                QzStat const& status, QzArchiveOptions* options,
                                                unsigned int flags) {
    return createOverStream(session, context, stream, type, &status, options, flags);
}

QzPtr<QzCreateArchive> qzCreateArchiveStream(QzSession* session, QzArchiveContext* context,
                                             QzStream* stream, Qz_ARCHIVE_TYPE type,
                                             QzArchiveOptions* options) {
    return qzCreateArchiveStreamEx(session, context, stream, type, options,
                                   QzWriterFlag::CaseSensitive);
}
