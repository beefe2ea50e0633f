// Connecting, timed reads and writes, and line reading.
#include "fetch/FetchConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/object/QzInterrupt.h"

int32_t fetchTimeout = 0;

FetchConnection::~FetchConnection() {
    if (socket >= 0) ::close(socket);
}

namespace qzfetch {

namespace {

constexpr size_t kFirstLineCapacity = 1024;
// The longest a wait goes without looking whether the program must stop, in
// milliseconds.
constexpr int kInterruptSlice = 100;

struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList() {
        if (head) freeaddrinfo(head);
    }
};

// Refills the read-ahead buffer with what the socket has (waiting for at
// least one byte): the count, 0 at the end of the stream, -1 with errno.
ssize_t fillAhead(FetchConnection& connection, FetchDeadline const& deadline) {
    for (;;) {
        if (fetchWait(connection.socket, POLLIN, deadline) < 0) return -1;
        ssize_t const got =
            ::read(connection.socket, connection.ahead.data(), connection.ahead.size());
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) {
            connection.aheadStart = 0;
            connection.aheadEnd = static_cast<size_t>(got);
        }
        return got;
    }
}

}  // namespace

FetchDeadline FetchDeadline::fromNow() {
    FetchDeadline deadline;
    if (fetchTimeout > 0) {
        deadline.limited = true;
        clock_gettime(CLOCK_MONOTONIC, &deadline.at);
        deadline.at.tv_sec += fetchTimeout;
    }
    return deadline;
}

int FetchDeadline::pollMilliseconds() const {
    if (!limited) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t const left =
        (int64_t{at.tv_sec} - now.tv_sec) * 1000 + (at.tv_nsec - now.tv_nsec) / 1000000;
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}

bool FetchDeadline::passed() const {
    return limited && pollMilliseconds() == 0;
}

int fetchWait(int fd, short events, FetchDeadline const& deadline) {
    for (;;) {
        // A signal that asks the program to stop ends the wait (as EINTR);
        // one that came just before poll is seen at the end of the slice.
        if (qzInterrupted()) {
            errno = EINTR;
            return -1;
        }
        if (deadline.passed()) {
            errno = ETIMEDOUT;
            return -1;
        }
        int const left = deadline.pollMilliseconds();
        int const slice = left < 0 || left > kInterruptSlice ? kInterruptSlice : left;
        pollfd entry{fd, events, 0};
        int const ready = poll(&entry, 1, slice);
        if (ready > 0) return 0;
        if (ready < 0 && errno != EINTR) return -1;
    }
}

int fetchConnectWithin(int fd, sockaddr const* address, socklen_t length,
                       FetchDeadline const& deadline) {
    int const flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
    int result = ::connect(fd, address, length);
    if (result < 0 && errno == EINPROGRESS) {
        result = fetchWait(fd, POLLOUT, deadline);
        if (result == 0) {
            int failure = 0;
            socklen_t size = sizeof failure;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) < 0) failure = errno;
            if (failure != 0) {
                errno = failure;
                result = -1;
            }
        }
    }
    int const saved = errno;
    if (fcntl(fd, F_SETFL, flags) < 0 && result == 0) return -1;
    errno = saved;
    return result;
}

FetchConnectionPtr _fetch_connect(char const* host, int port, int family, bool verbose) {
    if (verbose) _fetch_info("looking up %s", host);
    std::string const portText = std::to_string(port);
    char const* const bindAddress = std::getenv("FETCH_BIND_ADDRESS");

    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    AddressList addresses;
    if (int const failure = getaddrinfo(host, portText.c_str(), &hints, &addresses.head)) {
        _fetch_seterr(kResolverErrors, failure);
        return nullptr;
    }
    if (verbose) _fetch_info("connecting to %s:%d", host, port);

    FetchDeadline const deadline = FetchDeadline::fromNow();
    int fd = -1;
    int lastError = ECONNREFUSED;
    for (addrinfo const* a = addresses.head; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (bindAddress && *bindAddress && _fetch_bind(fd, a->ai_family, bindAddress) != 0) {
            lastError = errno;
            _fetch_info("failed to bind to '%s'", bindAddress);
        } else if (fetchConnectWithin(fd, a->ai_addr, a->ai_addrlen, deadline) == 0) {
            break;
        } else {
            lastError = errno;
        }
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        errno = lastError;
        _fetch_syserr();
        return nullptr;
    }
    FetchConnectionPtr connection = _fetch_reopen(fd);
    if (!connection) {
        ::close(fd);
        errno = ENOMEM;
        _fetch_syserr();
    }
    return connection;
}

int _fetch_bind(int socket, int family, char const* address) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    AddressList addresses;
    if (getaddrinfo(address, nullptr, &hints, &addresses.head) != 0) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    for (addrinfo const* a = addresses.head; a; a = a->ai_next) {
        if (::bind(socket, a->ai_addr, a->ai_addrlen) == 0) return 0;
    }
    return -1;
}

FetchConnectionPtr _fetch_reopen(int socket) {
    try {
        return std::make_shared<FetchConnection>(socket);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

int _fetch_ssl(FetchConnection& /*connection*/, bool /*verbose*/) {
    std::fputs("SSL support disabled\n", stderr);
    return -1;
}

ssize_t _fetch_read(FetchConnection& connection, void* buffer, size_t length) {
    auto* const out = static_cast<unsigned char*>(buffer);
    size_t done = std::min(length, connection.aheadEnd - connection.aheadStart);
    std::memcpy(out, connection.ahead.data() + connection.aheadStart, done);
    connection.aheadStart += done;

    FetchDeadline const deadline = FetchDeadline::fromNow();
    while (done < length) {
        if (fetchWait(connection.socket, POLLIN, deadline) < 0) {
            _fetch_syserr();
            return -1;
        }
        ssize_t const got = ::read(connection.socket, out + done, length - done);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

int _fetch_getln(FetchConnection& connection, FetchDeadline const& deadline) {
    if (connection.line.empty()) {
        try {
            connection.line.resize(kFirstLineCapacity);
        } catch (std::bad_alloc const&) {
            errno = ENOMEM;
            return -1;
        }
    }
    connection.lineLength = 0;
    // The buffer always ends in a NUL, also after a failure: a trace may show
    // the part that was read.
    auto fail = [&](int number) {
        connection.line[connection.lineLength] = '\0';
        errno = number;
        return -1;
    };
    for (;;) {
        if (connection.aheadStart == connection.aheadEnd) {
            ssize_t const got = fillAhead(connection, deadline);
            if (got < 0) return fail(errno);
            if (got == 0) break;
        }
        if (connection.lineLength == kFetchLineLimit) return fail(EMSGSIZE);
        // One byte for the NUL stays free.
        if (connection.lineLength + 1 >= connection.line.size()) {
            try {
                connection.line.resize(connection.line.size() * 2 + 1);
            } catch (std::bad_alloc const&) {
                return fail(ENOMEM);
            }
        }
        char const c = static_cast<char>(connection.ahead[connection.aheadStart++]);
        connection.line[connection.lineLength++] = c;
        if (c == '\n') break;
    }
    connection.line[connection.lineLength] = '\0';
    return 0;
}

int _fetch_getln(FetchConnection& connection) {
    return _fetch_getln(connection, FetchDeadline::fromNow());
}

void _fetch_line_error(std::span<FetchErrorEntry const> table) {
    if (errno == EMSGSIZE)
        _fetch_seterr(table, kFetchProtocolError);
    else
        _fetch_syserr();
}

ssize_t _fetch_writev(FetchConnection& connection, iovec* vector, int count) {
    FetchDeadline const deadline = FetchDeadline::fromNow();
    ssize_t total = 0;
    while (count > 0) {
        if (vector->iov_len == 0) {
            ++vector;
            --count;
            continue;
        }
        if (fetchWait(connection.socket, POLLOUT, deadline) < 0) {
            _fetch_syserr();
            return -1;
        }
        msghdr message{};
        message.msg_iov = vector;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t sent = ::sendmsg(connection.socket, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (sent == 0) {
            errno = EPIPE;
            _fetch_syserr();
            return -1;
        }
        total += sent;
        while (count > 0 && static_cast<size_t>(sent) >= vector->iov_len) {
            sent -= static_cast<ssize_t>(vector->iov_len);
            ++vector;
            --count;
        }
        if (count > 0) {
            vector->iov_base = static_cast<char*>(vector->iov_base) + sent;
            vector->iov_len -= static_cast<size_t>(sent);
        }
    }
    return total;
}

ssize_t _fetch_write(FetchConnection& connection, void const* buffer, size_t length) {
    iovec vector{const_cast<void*>(buffer), length};
    return _fetch_writev(connection, &vector, 1);
}

int _fetch_putln(FetchConnection& connection, char const* text, size_t length) {
    char lineEnd[] = "\r\n";
    iovec vector[2] = {{const_cast<char*>(text), length}, {lineEnd, 2}};
    return _fetch_writev(connection, vector, 2) < 0 ? -1 : 0;
}

}  // namespace qzfetch
