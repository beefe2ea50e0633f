// Reading a reply body, plain or chunked.
#include "fetch/HttpTransfer.h"

#include <cerrno>
#include <cstring>

#include "fetch/HttpReply.h"

// A chunked body ignores contentLength, so contentLeft counts for plain bodies alone. The limit is
// widened to 64 bits, which keeps limit - total + 1 in read from wrapping at the largest 32-bit
// limit.
HttpTransfer::HttpTransfer(FetchConnectionPtr bodyConnection, bool chunkedBody,
                           int64_t contentLength, uint32_t bodyLimit)
    : connection(std::move(bodyConnection)),
      chunked(chunkedBody),
      contentLeft(chunkedBody ? -1 : contentLength),
      limit(bodyLimit) {}

void HttpTransfer::fail(int code) {
    failed = true;
    qzfetch::_fetch_seterr(qzfetch::kHttpErrors, code);
}

void HttpTransfer::failSystem() {
    failed = true;
    qzfetch::_fetch_syserr();
}

bool HttpTransfer::nextChunk() {
    if (qzfetch::_fetch_getln(*connection) < 0) {
        failed = true;
        qzfetch::_fetch_line_error(qzfetch::kHttpErrors);
        return false;
    }
    uint64_t size = 0;
    if (!qzfetch::httpParseChunkSize({connection->line.data(), connection->lineLength}, size)) {
        fail(kFetchProtocolError);
        return false;
    }
    if (size == 0) {
        ended = true;  // the trailer, if any, goes with the connection
        return false;
    }
    // total never exceeds limit, so the subtraction cannot wrap, where total + size could for a
    // huge size. With limit 1000 and total 900, a chunk of 100 passes and one of 101 fails before
    // its data is read.
    if (size > limit - total) {
        fail(FetchHttpErr::BodyTooLarge);
        return false;
    }
    total += size;
    chunkLeft = size;
    return true;
}

int HttpTransfer::read(void* buffer, int length) {
    if (failed) {
        errno = EIO;
        return -1;
    }
    if (ended || length < 1) return 0;
    auto* const out = static_cast<unsigned char*>(buffer);
    size_t const wanted = static_cast<size_t>(length);
    size_t delivered = 0;
    while (delivered < wanted && !ended && !failed) {
        if (chunked) {
            if (chunkLeft == 0 && !nextChunk()) break;
            size_t const ask =
                static_cast<size_t>(std::min<uint64_t>(wanted - delivered, chunkLeft));
            ssize_t const got = qzfetch::_fetch_read(*connection, out + delivered, ask);
            if (got < 0) {
                failSystem();
                break;
            }
            delivered += static_cast<size_t>(got);
            chunkLeft -= static_cast<uint64_t>(got);
            if (static_cast<size_t>(got) < ask) {
                fail(FetchHttpErr::BodyCutShort);
                break;
            }
            // Taken as soon as the chunk's last byte is delivered, so that the next nextChunk
            // starts at a size line.
            if (chunkLeft == 0) {
                char lineEnd[2] = {};
                if (qzfetch::_fetch_read(*connection, lineEnd, 2) != 2 ||
                    std::memcmp(lineEnd, "\r\n", 2) != 0)
                    fail(kFetchProtocolError);
            }
            continue;
        }
        size_t ask = wanted - delivered;
        if (contentLeft >= 0) {
            // Ends without another read, which could wait for bytes that are not part of this
            // body.
            if (contentLeft == 0) {
                ended = true;
                break;
            }
            ask = static_cast<size_t>(std::min<uint64_t>(ask, static_cast<uint64_t>(contentLeft)));
        } else {
            // One byte past the limit shows a body that goes beyond it.
            ask = static_cast<size_t>(std::min<uint64_t>(ask, limit - total + 1));
        }
        // With limit 1000 and total 990, a request for 50 bytes of a body of unknown length asks
        // for 11. If all 11 come, 10 are delivered and the next call fails.
        ssize_t const got = qzfetch::_fetch_read(*connection, out + delivered, ask);
        if (got < 0) {
            failSystem();
            break;
        }
        if (got == 0) {
            // A connection that ends early is an error only against an announced length; with -1
            // it is the normal end.
            if (contentLeft > 0)
                fail(FetchHttpErr::BodyCutShort);
            else
                ended = true;
            break;
        }
        // What fits under the limit is delivered; the byte past it fails.
        if (static_cast<uint64_t>(got) > limit - total) {
            delivered += static_cast<size_t>(limit - total);
            total = limit;
            fail(FetchHttpErr::BodyTooLarge);
            break;
        }
        total += static_cast<uint64_t>(got);
        delivered += static_cast<size_t>(got);
        if (contentLeft > 0) contentLeft -= got;
    }
    // A failure after some bytes were delivered is held back: this call returns their count, and
    // the next one fails at the first test.
    if (delivered == 0 && failed) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(delivered);
}

int HttpTransfer::write(void const* buffer, int length) {
    // close leaves connection empty, so a write after it ends here.
    if (!connection || length < 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t const sent = qzfetch::_fetch_write(*connection, buffer, static_cast<size_t>(length));
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int HttpTransfer::close() {
    connection.reset();
    return 0;
}
