#include "foundation/streams/QzStream.h"

#include <algorithm>

#include "foundation/object/QzBuffer.h"

uint64_t QzStream::tell() {
    return seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
}

namespace {
// Large enough that a copy of a big file is not held up by the number of
// system calls, small enough that the block and the pages the kernel copies
// it from and to stay in the processor's second-level cache.
constexpr uint64_t kCopyBlock = 0x20000;

void reportTotals(uint64_t* bytesRead, uint64_t* bytesWritten, uint64_t readTotal,
                  uint64_t writtenTotal) {
    if (bytesRead) *bytesRead = readTotal;
    if (bytesWritten) *bytesWritten = writtenTotal;
}
}  // namespace

void qzStreamCopyTo(QzStream* source, QzStream* target, uint64_t count, uint64_t* bytesRead,
                    uint64_t* bytesWritten) {
    if (!source) throw QzException(QzErr::InvalidArgument);
    if (count == 0) {
        reportTotals(bytesRead, bytesWritten, 0, 0);
        return;
    }

    // The thread's own block, kept between copies: a save of many small
    // files would otherwise allocate and free a large block per file. A copy
    // started from inside another one (a source whose read copies) takes a
    // block of its own, no larger than the request.
    uint32_t const block = static_cast<uint32_t>(std::min(count, kCopyBlock));
    thread_local QzBuffer kept;
    thread_local bool keptInUse = false;
    QzBuffer own;
    unsigned char* data;
    bool const useKept = !keptInUse;
    if (useKept) {
        if (kept.isEmpty()) kept.allocate(static_cast<uint32_t>(kCopyBlock), false);
        data = kept.getData();
    } else {
        data = static_cast<unsigned char*>(own.allocate(block, false));
    }
    struct Hold {
        bool active;
        ~Hold() {
            if (active) keptInUse = false;
        }
    } hold{useKept};
    if (useKept) keptInUse = true;

    uint64_t readTotal = 0;
    uint64_t writtenTotal = 0;
    // readTotal < count on every pass, so each request is 1..block bytes.
    while (readTotal < count) {
        uint32_t const want = static_cast<uint32_t>(std::min<uint64_t>(block, count - readTotal));
        uint32_t const got = source->read(data, want);
        if (got == 0) break;
        readTotal += got;
        if (target) {
            uint32_t const put = target->write(data, got);
            writtenTotal += put;
            if (put < got) {
                // Dropped bytes are lost data; the caller learns how far it got.
                reportTotals(bytesRead, bytesWritten, readTotal, writtenTotal);
                throw QzException(QzErr::ShortWrite);
            }
        }
    }
    reportTotals(bytesRead, bytesWritten, readTotal, writtenTotal);
}

uint32_t qzStreamReadFull(QzStream* stream, void* buffer, uint32_t count) {
    auto* const out = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        uint32_t const n = stream->read(out + done, count - done);
        if (n == 0) break;
        done += n;
    }
    return done;
}
