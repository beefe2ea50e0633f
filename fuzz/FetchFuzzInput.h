#pragma once
// A fuzz input as the bytes a server sent: written into one end of a
// socket pair, which is then closed, and a fetch connection over the other
// end, so that the readers meet the end of the stream where the input ends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fetch/FetchConnection.h"

namespace fetchfuzz {

// What a socket pair takes at once without a reader on the other end.
constexpr size_t kInputLimit = 60000;

// Null when the input is too large or the pair cannot be made.
inline FetchConnectionPtr connectionOver(uint8_t const* data, size_t size) {
    if (size > kInputLimit) return nullptr;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    size_t sent = 0;
    while (sent < size) {
        ssize_t const n = send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    close(ends[1]);
    FetchConnectionPtr connection = qzfetch::_fetch_reopen(ends[0]);
    if (!connection) close(ends[0]);
    fetchTimeout = 0;
    return connection;
}

}  // namespace fetchfuzz
