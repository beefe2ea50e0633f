#include "foundation/streams/ProgressStream.h"

#include <new>
#include <utility>

namespace {
QzArchiveContextNotify* notifyPart(QzArchiveContext* context) {
    if (!context) return nullptr;
    return qzQuery<QzArchiveContextNotify>(context);
}
}  // namespace

ProgressStream::ProgressStream(QzArchiveContext* archiveContext, QzArchiveRootFolder* rootFolder)
    : FilteredStream(nullptr), root(rootFolder) {
    context = notifyPart(archiveContext);
    if (context) contextObject = archiveContext;
}

ProgressStream::~ProgressStream() {
    cleanupQuietly(0);
}

QzPtr<ProgressStream> ProgressStream::create(QzArchiveContext* context, QzArchiveRootFolder* root) {
    return qzMake<ProgressStream>(context, root);
}

void* ProgressStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<FilteredStream, ProgressStream>(this, id);
}

void ProgressStream::reset(QzStream* innerStream, QzArchiveItem* nextItem, Qz_PROGRESS nextPhase,
                           uint64_t expected, wchar_t const* text) {
    // Held across the close: the new inner stream may be the old one, whose
    // last reference the close would otherwise drop.
    QzPtr<QzStream> const next(innerStream);
    close();
    inner = next;
    item = nextItem;
    phase = nextPhase;
    total = expected;
    name = text;
    done = 0;
    lastReported = 0;
    beginPending = true;
    phaseClosed = false;
    detached = false;
}

void ProgressStream::setup() {
    if (!beginPending || !context) return;
    beginPending = false;
    // A begin opens the phase even before the first reset, so that every
    // begin is matched by an end.
    phaseClosed = false;
    if (context->notifyProgressBegin(root.get(), item, phase, name.c_str(), total) ==
        QzErr::Aborted) {
        throw QzException(QzErr::Aborted);
    }
}

void ProgressStream::advance(uint32_t moved) {
    done += moved;
    if (!context || done < lastReported + kStep) return;
    lastReported = done;
    if (context->notifyProgress(root.get(), item, phase, name.c_str(), done, total) ==
        QzErr::Aborted) {
        throw QzException(QzErr::Aborted);
    }
}

void ProgressStream::cleanup(unsigned int result) {
    bool const notify = context && !phaseClosed;
    bool const sendBegin = beginPending;
    QzString const text(std::move(name));
    QzArchiveItem* const endedItem = item;
    uint64_t const expected = total;

    // The stream is ended before anyone hears of it, so that a notice that
    // throws leaves nothing half done.
    phaseClosed = true;
    if (inner) detached = true;
    inner = nullptr;
    item = nullptr;
    beginPending = true;
    name = QzString();
    total = 0;
    done = 0;
    lastReported = 0;

    if (!notify) return;
    // The answers are not asked: the phase is over either way.
    if (sendBegin)
        context->notifyProgressBegin(root.get(), endedItem, phase, text.c_str(), expected);
    context->notifyProgressEnd(root.get(), endedItem, phase, text.c_str(), result);
}

void ProgressStream::cleanupQuietly(unsigned int result) noexcept {
    try {
        cleanup(result);
    } catch (...) {
        // Either a failure is already on its way, or this is the destructor.
    }
}

void ProgressStream::close() {
    cleanup(0);
}

uint32_t ProgressStream::read(void* buffer, uint32_t count) {
    if (!inner) throw QzException(QzErr::NotOpen);
    if (count == 0 || !buffer) throw QzException(QzErr::InvalidArgument);
    try {
        setup();
        // A listener may have ended the phase while it was told of the begin.
        QzPtr<QzStream> const stream = inner;
        if (!stream) throw QzException(QzErr::MissingObject);
        uint32_t const got = stream->read(buffer, count);
        advance(got);
        return got;
    } catch (QzException const& e) {
        cleanupQuietly(e.code);
        throw;
    }
}

uint32_t ProgressStream::write(void const* data, uint32_t count) {
    if (count == 0) return 0;
    if (!data) throw QzException(QzErr::InvalidArgument);
    if (!inner && detached) throw QzException(QzErr::NotOpen);
    try {
        setup();
        QzPtr<QzStream> const stream = inner;
        if (!stream && detached) throw QzException(QzErr::MissingObject);
        uint32_t const put = stream ? stream->write(data, count) : count;
        advance(put);
        return put;
    } catch (QzException const& e) {
        cleanupQuietly(e.code);
        throw;
    }
}

void ProgressStream::flush() {
    if (inner) {
        inner->flush();
        return;
    }
    if (detached) throw QzException(QzErr::NotOpen);
}

uint64_t ProgressStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    if (inner) return inner->seek(offset, origin, segment);
    if (offset == 0 && origin == Qz_SEEK_CURRENT) return 0;
    throw QzException(QzErr::NotOpen);
}

void ProgressStream::setName(wchar_t const* text) {
    name.truncate(0);
    name.append(text);
}
