/*
 * Forwards calls to the wrapped stream while one is held; once close has emptied the pointer,
 * those that go through requireInner throw, while the segment queries still answer.
 */
#include "foundation/streams/FilteredStream.h"

FilteredStream::FilteredStream(QzStream* innerStream) : inner(innerStream) {
    if (innerStream) {
        // The inner stream may already be past its beginning, so a subclass can rewind to here
        // instead of 0.
        startPosition = innerStream->tell();
        startSegment = innerStream->getSegment();
    }
}

FilteredStream::~FilteredStream() {
    // Runs this class's close even for a subclass, whose part is already destroyed; final output
    // belongs in the subclass's own destructor.
    close();
}

void* FilteredStream::getInterface(unsigned int id) {
    return qzAnswer<QzStream, FilteredStream>(this, id);
}

QzStream* FilteredStream::requireInner() const {
    QzStream* const stream = inner.get();
    if (!stream) throw QzException(QzErr::NotOpen);
    return stream;
}

void FilteredStream::flush() {
    requireInner()->flush();
}

uint64_t FilteredStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    return requireInner()->seek(offset, origin, segment);
}

bool FilteredStream::setSize(uint64_t size) {
    return requireInner()->setSize(size);
}

Qz_STREAM_STATE FilteredStream::getStat(QzStat* stat) {
    return requireInner()->getStat(stat);
}

uint32_t FilteredStream::getSegment() {
    return inner ? inner->getSegment() : 0;
}

uint32_t FilteredStream::getSegmentCount() {
    return inner ? inner->getSegmentCount() : 1;
}

void FilteredStream::close() {
    inner = nullptr;
}

bool FilteredStream::reserve(uint32_t count, uint32_t /*flags*/) {
    // Counts from the position, not the end: at 100, a count of 50 requests size 150.
    return setSize(tell() + count);
}

void FilteredStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                            uint64_t* bytesWritten) {
    // Passes this, not inner, so the copy gets the bytes as the subclass's read delivers them.
    qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}
