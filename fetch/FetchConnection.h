#pragma once
// Connections of the fetch library: connecting a TCP socket (with an
// optional local bind address from FETCH_BIND_ADDRESS), reads and writes
// under the process-wide time-out, and reading lines. A connection is shared
// by the FTP client's cache and each open transfer; the socket closes with
// the last holder.
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <vector>

#include "fetch/FetchError.h"

// Seconds every connect, accept, read and write may wait; 0: no limit.
extern int32_t fetchTimeout;

struct FetchConnection {
    explicit FetchConnection(int fd) noexcept : socket(fd) {}
    FetchConnection(FetchConnection const&) = delete;
    FetchConnection& operator=(FetchConnection const&) = delete;
    ~FetchConnection();

    int socket;
    // The line buffer: allocated by the first line read, grown to
    // capacity * 2 + 1, never past the line limit.
    std::vector<char> line;
    size_t lineLength = 0;  // bytes of the current line, the NUL after them not counted
    int replyCode = 0;      // FTP reply or HTTP status last read here
    // Bytes received beyond the last line read; reads take them first.
    std::array<unsigned char, 4096> ahead{};
    size_t aheadStart = 0;
    size_t aheadEnd = 0;
};
using FetchConnectionPtr = std::shared_ptr<FetchConnection>;

namespace qzfetch {

// The longest line a reply may hold, its line end included.
constexpr size_t kFetchLineLimit = 64 * 1024;

// The moment by which a wait must be over: fetchTimeout seconds from when
// it was made, or never when fetchTimeout is 0.
class FetchDeadline {
  public:
    static FetchDeadline fromNow();
    // Milliseconds left for poll: -1 without a limit, 0 once it has passed.
    int pollMilliseconds() const;
    bool passed() const;

  private:
    bool limited = false;
    timespec at{};
};

// Waits until fd is ready for events (POLLIN, POLLOUT). -1 with errno
// ETIMEDOUT when the deadline passes first, or with poll's errno; a signal
// does not end the wait.
int fetchWait(int fd, short events, FetchDeadline const& deadline);

// Connects fd to address without waiting past the deadline: 0, else -1
// with errno (ETIMEDOUT when the deadline passed).
int fetchConnectWithin(int fd, sockaddr const* address, socklen_t length,
                       FetchDeadline const& deadline);

// Resolves host and connects to the first of its addresses that takes the
// connection, within the time-out. Null with the error state set.
FetchConnectionPtr _fetch_connect(char const* host, int port, int family, bool verbose);
// Binds socket to the first address of address (a name or a number) that
// accepts the bind: 0, else -1.
int _fetch_bind(int socket, int family, char const* address);
// A connection around an open socket; null when memory runs out.
FetchConnectionPtr _fetch_reopen(int socket);
// There is no TLS: says so on standard error and fails.
int _fetch_ssl(FetchConnection& connection, bool verbose);

// Reads until length bytes have arrived or the stream ends: the count, or
// -1. A time-out sets the error state (ETIMEDOUT); other failures leave it
// to the caller.
ssize_t _fetch_read(FetchConnection& connection, void* buffer, size_t length);
// Reads one line, its "\r\n" or "\n" kept, into the line buffer followed by
// a NUL; the end of the stream ends the line too. Every byte must arrive by
// the deadline (one deadline may serve a whole reply). -1 with errno set:
// ETIMEDOUT, EMSGSIZE for a line past the limit, ENOMEM, or the read's.
int _fetch_getln(FetchConnection& connection, FetchDeadline const& deadline);
int _fetch_getln(FetchConnection& connection);
// The error state for a failed line read: the table's protocol error for a
// line past the limit, else the system error.
void _fetch_line_error(std::span<FetchErrorEntry const> table);
// Writes all of the vector (adjusting it as it goes): the byte count, or -1
// with the system error recorded for a time-out and a peer that takes
// nothing. A closed peer gives EPIPE, never the signal.
ssize_t _fetch_writev(FetchConnection& connection, iovec* vector, int count);
ssize_t _fetch_write(FetchConnection& connection, void const* buffer, size_t length);
// The text and "\r\n" in one write: 0, else -1.
int _fetch_putln(FetchConnection& connection, char const* text, size_t length);

}  // namespace qzfetch
