/*
 * Wraps another stream and hands nearly every call to it through requireInner, which throws when
 * there is none. Reads and writes test the process-wide g_abort first, so an abort set elsewhere
 * is reported at the next transfer. Closing is the one call that stays here.
 */
#include "console/ConsoleStream.h"

#include "console/ConsoleSettings.h"
#include "console/Messages.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

ConsoleStream::ConsoleStream(QzStream* stream) : inner(stream) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
}

// The pointer is borrowed: inner keeps the reference, so callers here use it at once and do not
// store it.
QzStream* ConsoleStream::requireInner() const {
    if (!inner) throw QzException(QzErr::MissingObject);
    return inner.get();
}

// The inner stream answers for every number, the stream's own included.
void* ConsoleStream::getInterface(unsigned int id) {
    return requireInner()->getInterface(id);
}

uint32_t ConsoleStream::read(void* buffer, uint32_t count) {
    if (g_abort) reportError(QzMsg::UserAbort);
    return requireInner()->read(buffer, count);
}

uint32_t ConsoleStream::write(void const* data, uint32_t count) {
    // Tested once per call, before the inner stream is handed any of the data.
    if (g_abort) reportError(QzMsg::UserAbort);
    return requireInner()->write(data, count);
}

void ConsoleStream::flush() {
    requireInner()->flush();
}
uint64_t ConsoleStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    return requireInner()->seek(offset, origin, segment);
}
uint64_t ConsoleStream::tell() {
    return requireInner()->tell();
}
uint32_t ConsoleStream::getSegment() {
    return requireInner()->getSegment();
}
uint32_t ConsoleStream::getSegmentCount() {
    return requireInner()->getSegmentCount();
}
bool ConsoleStream::isOpen() {
    return requireInner()->isOpen();
}
// Gives the inner stream's own clone, not wrapped again, so the g_abort test does not carry over
// to it.
QzPtr<QzStream> ConsoleStream::clone() {
    return requireInner()->clone();
}
// No state changes here: isOpen still answers for the inner stream, and later writes still reach
// it.
void ConsoleStream::close() {}
bool ConsoleStream::setSize(uint64_t size) {
    return requireInner()->setSize(size);
}
Qz_STREAM_STATE ConsoleStream::getStat(QzStat* stat) {
    return requireInner()->getStat(stat);
}
bool ConsoleStream::reserve(uint32_t count, uint32_t flags) {
    return requireInner()->reserve(count, flags);
}
void ConsoleStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                           uint64_t* bytesWritten) {
    requireInner()->copyTo(target, count, bytesRead, bytesWritten);
}
