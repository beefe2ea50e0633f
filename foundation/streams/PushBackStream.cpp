/*
 * Serves reads from the vector held first and from the inner stream after it. Both read and a
 * forward seek take new bytes through readInner, which appends them to held while recording and
 * otherwise advances heldStart along with position. pushBack alters only held, heldStart and
 * position, so heldEnd stays where the inner stream stands. dropConsumed frees the held bytes once
 * recording is over and the position has reached their end.
 */
#include "foundation/streams/PushBackStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

QzPtr<PushBackStream> PushBackStream::create(QzStream* inner, uint32_t holdLimit) {
    if (!inner) throw QzException(QzErr::InvalidArgument);
    return qzMake<PushBackStream>(inner, holdLimit);
}

PushBackStream::PushBackStream(QzStream* innerStream, uint32_t limit)
    : FilteredStream(innerStream), holdLimit(limit), recording(limit != 0) {}

// Frees all or nothing: until the position reaches heldEnd, even bytes already read stay, and a
// seek back to them works. With 10 bytes held from 0 and position 10, heldStart becomes 10, so
// heldEnd is still 10.
void PushBackStream::dropConsumed() {
    if (!recording && position == heldEnd() && !held.empty()) {
        held.clear();
        held.shrink_to_fit();
        heldStart = position;
    }
}

uint32_t PushBackStream::readInner(unsigned char* buffer, uint32_t count) {
    QzStream* const source = requireInner();
    // The test uses the count asked for, as the number that will arrive is not known yet: with
    // limit 10 and 6 held, a request for 8 ends the recording even if the source would return 2.
    if (recording && held.size() + count > holdLimit) {
        // The start cannot be kept whole any more: give up going back
        // rather than keep an unbounded copy of the pipe.
        recording = false;
        dropConsumed();
    }
    uint32_t const got = source->read(buffer, count);
    if (got == 0) return 0;
    if (recording) {
        try {
            held.insert(held.end(), buffer, buffer + got);
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
    } else {
        heldStart += got;
    }
    position += got;
    return got;
}

uint32_t PushBackStream::read(void* buffer, uint32_t count) {
    requireInner();
    if (count == 0) return 0;
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    auto* const out = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    if (position < heldEnd()) {
        uint64_t const available = heldEnd() - position;
        done = static_cast<uint32_t>(std::min<uint64_t>(available, count));
        std::memcpy(out, held.data() + (position - heldStart), done);
        position += done;
        dropConsumed();
    }
    // Fewer than count bytes so far means the held ones are used up, so position equals heldEnd,
    // as readInner requires. With 4 bytes left and count 8, the inner stream is asked for 4.
    if (done < count) done += readInner(out + done, count - done);
    return done;
}

uint32_t PushBackStream::write(void const* /*data*/, uint32_t /*count*/) {
    requireInner();
    throw QzException(QzErr::WriteOnReadOnly);
}

uint64_t PushBackStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    requireInner();
    if (segment != Qz_SEGMENT_CURRENT && segment != 0 && segment != Qz_SEGMENT_LAST)
        throw QzException(QzErr::SeekNotPossible);
    // Formed unsigned because negating the lowest int64_t would overflow. At position 100 an
    // offset of -30 gives back 30, and the unsigned sum below wraps round to 70.
    uint64_t const back = offset < 0 ? 0 - static_cast<uint64_t>(offset) : 0;
    uint64_t target = 0;
    switch (origin) {
        case Qz_SEEK_BEGIN:
            if (offset < 0) throw QzException(QzErr::SeekNotPossible);
            target = static_cast<uint64_t>(offset);
            break;
        case Qz_SEEK_CURRENT:
            if (back > position) throw QzException(QzErr::SeekNotPossible);
            target = position + static_cast<uint64_t>(offset);
            break;
        default:
            throw QzException(QzErr::SeekNotPossible);
    }
    if (target < heldStart) throw QzException(QzErr::SeekNotPossible);
    if (target <= heldEnd()) {
        position = target;
        dropConsumed();
        return position;
    }
    uint64_t const from = position;
    position = heldEnd();
    unsigned char skip[4096];
    while (position < target) {
        uint32_t const step =
            static_cast<uint32_t>(std::min<uint64_t>(target - position, sizeof skip));
        if (readInner(skip, step) == 0) {
            // While recording lasts, the skipped bytes are in held, so position can return to
            // them.
            if (from >= heldStart) position = from;
            throw QzException(QzErr::SeekNotPossible);
        }
    }
    return position;
}

bool PushBackStream::setSize(uint64_t /*size*/) {
    requireInner();
    return false;
}

bool PushBackStream::reserve(uint32_t /*count*/, uint32_t /*flags*/) {
    requireInner();
    return false;
}

Qz_STREAM_STATE PushBackStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE bits = requireInner()->getStat(stat);
    bits &= ~(Qz_STREAM_POSITION | Qz_STREAM_SEEK | Qz_STREAM_RESIZE | Qz_STREAM_WRITE);
    // The inner stream can be at its end while held bytes still wait, as after a seek back.
    if (position < heldEnd()) bits &= ~Qz_STREAM_END;
    return bits;
}

QzPtr<QzStream> PushBackStream::clone() {
    return QzPtr<QzStream>();
}

void PushBackStream::close() {
    FilteredStream::close();
    held.clear();
    held.shrink_to_fit();
    // With held empty, heldStart must equal position to keep the invariant.
    heldStart = position;
}

void PushBackStream::pushBack(void const* data, uint32_t count) {
    requireInner();
    if (count == 0) return;
    if (!data || count > position) throw QzException(QzErr::InvalidArgument);
    auto const* const bytes = static_cast<unsigned char const*>(data);
    uint64_t const offset = position - heldStart;
    if (offset >= count) {
        std::memcpy(held.data() + (offset - count), bytes, count);
    } else {
        // The held bytes behind the position are not needed any more: the
        // new ones take their place in front of what is still to be read.
        try {
            std::vector<unsigned char> next;
            next.reserve(count + (held.size() - offset));
            next.insert(next.end(), bytes, bytes + count);
            next.insert(next.end(), held.begin() + static_cast<std::ptrdiff_t>(offset), held.end());
            held.swap(next);
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
        // With heldStart 8, five bytes held, position 10 and count 4, the new vector has 4 + 3
        // bytes and starts at 6, so heldEnd is 13 as before.
        heldStart = position - count;
    }
    position -= count;
}

void PushBackStream::stopRecording() {
    recording = false;
    dropConsumed();
}
