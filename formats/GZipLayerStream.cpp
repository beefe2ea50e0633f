#include "formats/GZipLayerStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "formats/FormatSupport.h"
#include "formats/GZipArchiveItem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/BufferWindowStream.h"

namespace {

// The compress-stream interface of the decoder.
constexpr unsigned int kCompressStream = 9;
// What the inflater may read past its data and give back: its buffer.
constexpr uint32_t kTrailerWindow = 0x10000;
// The read-ahead: blocks of decoded data, each filled by reads below the
// inflater's window size, which it hands on whole windows for (a larger
// read would be decoded straight into the block and lost with it on a
// failure, where the reader read before would have had the windows ahead
// of the damage).
constexpr uint32_t kBlocks = 4;
constexpr uint32_t kBlockSize = 0x20000;
constexpr uint32_t kPiece = 0x8000;
// Decoded by the reader itself up to here: a look at the first blocks (is
// it a tar?) starts no thread.
constexpr uint64_t kAheadFrom = 0x10000;

QzPtr<QzStream> memberData(QzSession* session, QzStream* raw) {
    return qzformat::layerDecoder(session, raw, Qz_COMPRESS_DEFLATE, true);
}

}  // namespace

GZipLayerStream::GZipLayerStream(QzSession* sessionRef, QzStream* rawStream, QzStream* first)
    : FilteredStream(first), session(sessionRef), raw(rawStream), current(first) {}

GZipLayerStream::~GZipLayerStream() {
    stopAhead();
}

QzPtr<QzStream> GZipLayerStream::create(QzSession* session, QzStream* input) {
    if (!input) throw QzException(QzErr::InvalidArgument);
    // Every member's decoder reads through the one window, which its
    // trailer and the next header are read from as well.
    QzPtr<QzStream> raw(input);
    bool const seekable = input->getStat(nullptr) & Qz_STREAM_SEEK;
    if (!seekable) raw = BufferWindowStream::create(input, kTrailerWindow);
    QzPtr<QzStream> const first = memberData(session, raw.get());
    QzPtr<GZipLayerStream> made = qzMake<GZipLayerStream>(session, raw.get(), first.get());
    // A forward-only input (a pipe) is read only as the reader asks: a
    // thread blocked on it would hold the stream's end up.
    if (seekable) {
        made->seekable = true;
        made->rawStart = raw->tell();
        made->state = first->getStat(nullptr);
        made->segment = first->getSegment();
        made->segmentCount = first->getSegmentCount();
        made->ahead = true;
    }
    return made;
}

void* GZipLayerStream::getInterface(unsigned int id) {
    // Every member has the one method: the first member's decoder answers
    // while the thread moves on through the others.
    if (id == kCompressStream) return (seekable ? inner : current)->getInterface(id);
    if (void* own = qzAnswer<QzTrailingGarbage>(this, id)) return own;
    return FilteredStream::getInterface(id);
}

uint32_t GZipLayerStream::read(void* buffer, uint32_t count) {
    if (ended || count == 0) return 0;
    if (ahead && position >= kAheadFrom) {
        uint32_t got = 0;
        try {
            got = takeAhead(static_cast<unsigned char*>(buffer), count);
        } catch (QzException const&) {
            ended = true;
            throw;
        }
        if (ahead) {
            position += got;
            return got;
        }
    }
    uint32_t got = 0;
    try {
        got = decode(buffer, count);
    } catch (QzException const&) {
        ended = true;
        throw;
    }
    if (got == 0) ended = true;
    position += got;
    return got;
}

uint32_t GZipLayerStream::decode(void* buffer, uint32_t count) {
    if (decodeEnded) return 0;
    try {
        for (;;) {
            uint32_t const got = current->read(buffer, count);
            if (got != 0) return got;
            // A later pass ends where the first one failed.
            if (failed && member == failedMember) {
                decodeEnded = true;
                endedAtFailure = true;
                return 0;
            }
            if (!nextMember()) {
                decodeEnded = true;
                return 0;
            }
        }
    } catch (QzException const&) {
        decodeEnded = true;
        if (failed) {
            endedAtFailure = true;
            return 0;
        }
        failed = true;
        failedMember = member;
        throw;
    }
}

bool GZipLayerStream::nextMember() {
    QzPtr<GZipArchiveItem> const header = GZipArchiveItem::create();
    bool passed = false;
    if (!header->readNextHeader(raw.get(), &passed)) {
        if (passed) garbage = true;
        return false;
    }
    current = memberData(session.get(), raw.get());
    ++member;
    return true;
}

bool GZipLayerStream::startAhead() {
    try {
        if (!blocks) {
            blocks = std::make_unique<Block[]>(kBlocks);
            for (uint32_t i = 0; i < kBlocks; ++i)
                blocks[i].bytes = std::make_unique<unsigned char[]>(kBlockSize);
        }
        worker = std::thread(&GZipLayerStream::aheadMain, this);
        return true;
    } catch (std::system_error const&) {
    } catch (std::bad_alloc const&) {
    }
    return false;
}

void GZipLayerStream::stopAhead() noexcept {
    if (!worker.joinable()) return;
    {
        std::lock_guard<std::mutex> const hold(lock);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
    stopping = false;
}

void GZipLayerStream::aheadMain() noexcept {
    for (;;) {
        uint32_t slot = 0;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [this] { return stopping || filled < kBlocks; });
            if (stopping) return;
            slot = (taken + filled) % kBlocks;
        }
        Block& block = blocks[slot];
        block.size = 0;
        std::exception_ptr failure;
        bool damage = false;
        bool end = false;
        try {
            while (block.size < kBlockSize) {
                uint32_t const got = decode(block.bytes.get() + block.size,
                                            std::min(kPiece, kBlockSize - block.size));
                if (got == 0) {
                    // Where a pass before failed: met by the reader's own
                    // reads as well, to end where they ended.
                    damage = endedAtFailure;
                    end = true;
                    break;
                }
                block.size += got;
            }
        } catch (QzException const&) {
            failure = std::current_exception();
            damage = true;
            end = true;
        } catch (...) {
            failure = std::current_exception();
            end = true;
        }
        {
            std::lock_guard<std::mutex> const hold(lock);
            if (block.size != 0) ++filled;
            if (end) {
                aheadDone = true;
                aheadFailure = failure;
                aheadDamage = damage;
            }
        }
        changed.notify_all();
        if (end) return;
    }
}

uint32_t GZipLayerStream::takeAhead(unsigned char* buffer, uint32_t count) {
    uint32_t done = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock);
            if (aheadDone && aheadDamage) {
                if (done != 0) return done;
                bool const thrown = aheadFailure != nullptr;
                hold.unlock();
                replayFrom(position, thrown);
                return 0;
            }
            if (filled == 0) {
                if (done != 0) return done;
                if (aheadDone) {
                    // What the thread met after its last block: the end, or
                    // the failure, thrown here once.
                    ended = true;
                    std::exception_ptr const failure = aheadFailure;
                    aheadFailure = nullptr;
                    hold.unlock();
                    if (failure) std::rethrow_exception(failure);
                    return 0;
                }
                // No thread to be had: the reader goes on by itself.
                if (!worker.joinable() && !startAhead()) {
                    ahead = false;
                    return 0;
                }
                changed.wait(hold, [this] { return filled != 0 || aheadDone; });
                continue;
            }
            // Stopped for a while (a full stat): on again from where it was,
            // or (no thread to be had) once the ready blocks are read.
            if (!aheadDone && !worker.joinable()) startAhead();
        }
        Block const& block = blocks[taken];
        uint32_t const n = std::min(block.size - takenAt, count - done);
        std::memcpy(buffer + done, block.bytes.get() + takenAt, n);
        takenAt += n;
        done += n;
        if (takenAt == block.size) {
            {
                std::lock_guard<std::mutex> const hold(lock);
                taken = (taken + 1) % kBlocks;
                --filled;
                takenAt = 0;
            }
            changed.notify_all();
        }
        if (done == count) return done;
    }
}

void GZipLayerStream::replayFrom(uint64_t at, bool thrown) {
    stopAhead();
    filled = 0;
    taken = 0;
    takenAt = 0;
    aheadDone = false;
    aheadFailure = nullptr;
    aheadDamage = false;
    ahead = false;
    // A fresh decoder of the first member (the first one keeps that it
    // failed), on to where the reader stands, in reads that end before the
    // damage; damage the thread threw is not told yet.
    if (thrown) failed = false;
    decodeEnded = false;
    endedAtFailure = false;
    raw->seek(static_cast<int64_t>(rawStart), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    current = memberData(session.get(), raw.get());
    member = 0;
    auto const piece = std::make_unique<unsigned char[]>(kPiece);
    while (at != 0) {
        uint32_t const got =
            decode(piece.get(), static_cast<uint32_t>(std::min<uint64_t>(at, kPiece)));
        if (got == 0) throw QzException(QzErr::CheckValue);  // the data changed under us
        at -= got;
    }
}

uint32_t GZipLayerStream::write(void const*, uint32_t) {
    throw QzException(QzErr::WriteOnReadOnly);
}

uint64_t GZipLayerStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    if (offset == 0 && origin == Qz_SEEK_CURRENT) return position;
    // Only the start can be reached: the first member, decoded anew.
    stopAhead();
    uint64_t const at = requireInner()->seek(offset, origin, segment);
    ahead = seekable;
    aheadDamage = false;
    filled = 0;
    taken = 0;
    takenAt = 0;
    aheadDone = false;
    aheadFailure = nullptr;
    current = inner;
    member = 0;
    position = 0;
    ended = false;
    decodeEnded = false;
    endedAtFailure = false;
    return at;
}

Qz_STREAM_STATE GZipLayerStream::getStat(QzStat* stat) {
    if (!ahead) return FilteredStream::getStat(stat);
    if (!stat) return state;
    stopAhead();
    return FilteredStream::getStat(stat);
}

uint32_t GZipLayerStream::getSegment() {
    return ahead ? segment : FilteredStream::getSegment();
}

uint32_t GZipLayerStream::getSegmentCount() {
    return ahead ? segmentCount : FilteredStream::getSegmentCount();
}

void GZipLayerStream::flush() {
    stopAhead();
    FilteredStream::flush();
}

bool GZipLayerStream::setSize(uint64_t size) {
    stopAhead();
    return FilteredStream::setSize(size);
}

void GZipLayerStream::close() {
    stopAhead();
    FilteredStream::close();
}

void GZipLayerStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                             uint64_t* bytesWritten) {
    qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}
