// The open-for-update entry points: the archive opened for reading as the
// source of a delayed-update archive, made by the registered maker.
#include <atomic>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/update/QzDelayArchive.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Null until a maker is registered, and while it is null both open functions throw NotSupported.
// Atomic, so registration may overlap opens on other threads.
std::atomic<QzDelayArchiveCreate> g_delayArchiveCreate{nullptr};

// The session is checked first, so a null one gives InvalidArgument even with no maker registered.
// One load serves both the test and the result: a concurrent store of null cannot slip in between.
QzDelayArchiveCreate requireDelayArchiveCreate(QzSession* session) {
    if (!session) throw QzException(QzErr::InvalidArgument);
    QzDelayArchiveCreate const create = g_delayArchiveCreate.load();
    if (!create) throw QzException(QzErr::NotSupported);
    return create;
}

}  // namespace

// Null unregisters the maker; an open that has already loaded the old one still calls it.
void qzSetDelayArchiveCreate(QzDelayArchiveCreate create) noexcept {
    g_delayArchiveCreate.store(create);
}

QzDelayArchiveCreate qzGetDelayArchiveCreate() noexcept {
    return g_delayArchiveCreate.load();
}

QzPtr<QzDelayArchive> qzOpenDelayFile(QzSession* session, QzArchiveContext* context,
                                      wchar_t const* name, Qz_ARCHIVE_TYPE type,
                                      QzArchiveOptions* options) {
    // Fetched before the source is opened, so a missing maker fails without touching the archive.
    QzDelayArchiveCreate const create = requireDelayArchiveCreate(session);
    QzPtr<QzExtractArchiveFile> source;
    // A null name is no error: the maker then gets a null source.
    if (name) {
        source = qzOpenArchiveFile(session, context, name, type, options);
        if (!source) throw QzFileException(QzErr::FileNotFound, name, 0);
    }
    return create(session, type, source.get(), options);
}

QzPtr<QzDelayArchive> qzOpenDelayStream(QzSession* session, QzArchiveContext* context,
                                        QzStream* stream, Qz_ARCHIVE_TYPE type,
                                        QzArchiveOptions* options) {
    QzDelayArchiveCreate const create = requireDelayArchiveCreate(session);
    QzPtr<QzExtractArchive> source;
    // As with a null name, a null stream hands the maker a null source.
    if (stream) source = qzOpenArchiveStream(session, context, stream, type, options);
    return create(session, type, source.get(), options);
}
