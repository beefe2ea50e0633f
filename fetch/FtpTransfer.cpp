// Data connections in passive and active mode, and the transfer stream.
#include "fetch/FtpTransfer.h"

#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "fetch/FetchFlags.h"
#include "fetch/FtpReply.h"

FtpTransfer::FtpTransfer(FetchConnectionPtr controlConnection, FetchConnectionPtr dataConnection,
                         Direction transferDirection, std::string temporary, std::string name)
    : control(std::move(controlConnection)),
      data(std::move(dataConnection)),
      direction(transferDirection),
      temporaryName(std::move(temporary)),
      finalName(std::move(name)) {}

FtpTransfer::~FtpTransfer() {
    // Dropped without close: the final reply is still to come on the
    // control connection, which is then of no use to the next request.
    if (direction != Direction::Closed && control)
        qzfetch::ftpForgetCachedConnection(control.get());
}

int FtpTransfer::failWithSaved() {
    errno = savedError;
    qzfetch::_fetch_syserr();
    return -1;
}

int FtpTransfer::read(void* buffer, int length) {
    if (!control || !data || direction != Direction::Read) {
        errno = EBADF;
        return -1;
    }
    if (savedError) return failWithSaved();
    if (ended || length <= 0) return 0;
    ssize_t const got = qzfetch::_fetch_read(*data, buffer, static_cast<size_t>(length));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) {
        ended = true;
        return 0;
    }
    if (errno != EINTR) savedError = errno;
    qzfetch::_fetch_syserr();
    return -1;
}

int FtpTransfer::write(void const* buffer, int length) {
    if (!control || !data || direction != Direction::Write) {
        errno = EBADF;
        return -1;
    }
    if (savedError) return failWithSaved();
    if (length <= 0) return 0;
    ssize_t const sent = qzfetch::_fetch_write(*data, buffer, static_cast<size_t>(length));
    if (sent >= 0) return static_cast<int>(sent);
    if (errno != EINTR) savedError = errno;
    qzfetch::_fetch_syserr();
    return -1;
}

int FtpTransfer::close() {
    using qzfetch::_ftp_send_command;
    if (direction == Direction::Closed) return 0;
    if (!control || !data) {
        errno = EBADF;
        return -1;
    }
    data.reset();
    direction = Direction::Closed;
    int code = qzfetch::_ftp_read_reply(*control);
    bool good = code == 226;
    if (good && !temporaryName.empty()) {
        code = _ftp_send_command(*control, "RNFR %s", temporaryName.c_str());
        if (code == 350) code = _ftp_send_command(*control, "RNTO %s", finalName.c_str());
        good = code == 250;
    }
    if (!good) {
        if (code != -1) qzfetch::_fetch_seterr(qzfetch::kFtpErrors, code);
        // The server keeps no piece of a failed upload; the error state is
        // the failure's, not the clean-up's.
        if (code != -1 && !temporaryName.empty()) {
            int const category = fetchLastErrCode;
            std::string const text = fetchLastErrString;
            _ftp_send_command(*control, "DELE %s", temporaryName.c_str());
            fetchLastErrCode = category;
            std::strcpy(fetchLastErrString, text.c_str());
        }
    }
    if (code == -1) qzfetch::ftpForgetCachedConnection(control.get());
    control.reset();
    return good ? 0 : -1;
}

namespace qzfetch {

namespace {

class Socket {
  public:
    Socket() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    explicit Socket(int open) : fd(open) {}
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    int get() const { return fd; }
    // Closes the socket held and holds open instead.
    void reset(int open) {
        if (fd >= 0) ::close(fd);
        fd = open;
    }
    int release() {
        int const open = fd;
        fd = -1;
        return open;
    }

  private:
    int fd;
};

FtpResult noTransfer(int code) {
    if (code != -1) _fetch_seterr(kFtpErrors, code);
    return {FtpStage::NoTransfer, nullptr};
}

FtpResult systemFailure() {
    _fetch_syserr();
    return {FtpStage::NoTransfer, nullptr};
}

bool passiveWanted(char const* flags) {
    if (fetchHasFlag(flags, 'p')) return true;
    char const* const mode = std::getenv("FTP_PASSIVE_MODE");
    return mode && strncasecmp(mode, "no", 2) != 0;
}

bool isOneOf(int code, int a, int b) {
    return code == a || code == b;
}

// The server's connection to the listening socket, taken only from the
// control connection's peer; others are closed unread. -1 with errno.
int acceptFromPeer(int listener, in_addr peer) {
    FetchDeadline const deadline = FetchDeadline::fromNow();
    for (;;) {
        if (fetchWait(listener, POLLIN, deadline) < 0) return -1;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        int const fd = accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return -1;
        }
        if (from.sin_family == AF_INET && from.sin_addr.s_addr == peer.s_addr) return fd;
        ::close(fd);
    }
}

// The control connection's own and peer addresses (IPv4); false with errno.
bool controlAddresses(FetchConnection const& control, sockaddr_in& local, sockaddr_in& peer) {
    socklen_t length = sizeof local;
    if (getsockname(control.socket, reinterpret_cast<sockaddr*>(&local), &length) < 0) return false;
    length = sizeof peer;
    if (getpeername(control.socket, reinterpret_cast<sockaddr*>(&peer), &length) < 0) return false;
    if (local.sin_family != AF_INET || peer.sin_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return false;
    }
    return true;
}

}  // namespace

std::string ftpTemporaryName(std::string const& file) {
    return "." + file + "." + std::to_string(getpid()) + ".part";
}

FtpResult ftpStartTransfer(FetchConnectionPtr const& control, FetchURL const& url,
                           char const* operation, std::string const& file, char const* flags) {
    bool const verbose = fetchHasFlag(flags, 'v');
    bool const writing = std::strcmp(operation, "STOR") == 0 || std::strcmp(operation, "APPE") == 0;
    // A fresh upload goes to a temporary name first; a resumed or appended
    // one has to write into the file itself.
    std::string const temporary =
        std::strcmp(operation, "STOR") == 0 && url.offset == 0 ? ftpTemporaryName(file) : "";
    std::string const& target = temporary.empty() ? file : temporary;

    sockaddr_in local{};
    sockaddr_in peer{};
    if (!controlAddresses(*control, local, peer)) return systemFailure();
    Socket data;
    if (data.get() < 0) return systemFailure();
    int code = 0;

    if (passiveWanted(flags)) {
        if (verbose) _fetch_info("setting passive mode");
        code = _ftp_send_command(*control, "PASV");
        if (code != 227) {
            std::fputs("Passive mode failed!\n", stderr);
            return noTransfer(code);
        }
        uint16_t port = 0;
        if (!ftpParsePassivePort({control->line.data(), control->lineLength}, port))
            return noTransfer(kFetchProtocolError);
        if (url.offset != 0 &&
            (code = _ftp_send_command(*control, "REST %lu",
                                      static_cast<unsigned long>(url.offset))) != 350)
            return noTransfer(code);
        // The data connection goes to the server the control connection
        // reached, never to an address the reply names.
        sockaddr_in address = peer;
        address.sin_port = htons(port);
        if (verbose) _fetch_info("opening data connection");
        if (fetchConnectWithin(data.get(), reinterpret_cast<sockaddr*>(&address), sizeof address,
                               FetchDeadline::fromNow()) < 0)
            return systemFailure();
        if (verbose) _fetch_info("initiating transfer");
        code = _ftp_send_command(*control, "%s %s", operation, target.c_str());
        if (!isOneOf(code, 150, 125)) return noTransfer(code);
    } else {
        if (verbose) _fetch_info("binding data socket");
        sockaddr_in address = local;
        address.sin_port = 0;  // the control connection's own port is taken
        socklen_t length = sizeof address;
        if (::bind(data.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
            listen(data.get(), 1) < 0 ||
            getsockname(data.get(), reinterpret_cast<sockaddr*>(&address), &length) < 0)
            return systemFailure();
        auto const* const ip = reinterpret_cast<unsigned char const*>(&address.sin_addr.s_addr);
        uint16_t const port = ntohs(address.sin_port);
        code = _ftp_send_command(*control, "PORT %d,%d,%d,%d,%d,%d", ip[0], ip[1], ip[2], ip[3],
                                 port >> 8, port & 0xFF);
        if (code != 200) return noTransfer(code);
        if (url.offset != 0 &&
            (code = _ftp_send_command(*control, "REST %lu",
                                      static_cast<unsigned long>(url.offset))) != 350)
            return noTransfer(code);
        if (verbose) _fetch_info("initiating transfer");
        code = _ftp_send_command(*control, "%s %s", operation, target.c_str());
        if (!isOneOf(code, 150, 125)) return noTransfer(code);
        int const accepted = acceptFromPeer(data.get(), peer.sin_addr);
        if (accepted < 0) {
            // The reply to the transfer command is still to come.
            ftpForgetCachedConnection(control.get());
            return systemFailure();
        }
        data.reset(accepted);  // the listening socket closes
    }

    FetchConnectionPtr connection = _fetch_reopen(data.get());
    if (!connection) {
        errno = ENOMEM;
        return systemFailure();
    }
    data.release();
    auto* transfer = new (std::nothrow) FtpTransfer(
        control, std::move(connection),
        writing ? FtpTransfer::Direction::Write : FtpTransfer::Direction::Read, temporary, file);
    if (!transfer) {
        errno = ENOMEM;
        return systemFailure();
    }
    return {FtpStage::Open, FetchStreamPtr(transfer)};
}

}  // namespace qzfetch
