#pragma once
// The servers the fetch library's tests talk to, each on 127.0.0.1 on a
// port the system picks: the test's python3 servers (pyftpdlib, http.server)
// run as children and stopped by pid, and a scripted TCP peer on a thread
// that answers each connection with bytes a test lays down.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fetch/FetchConnection.h"
#include "fetch/FetchError.h"
#include "fetch/FetchStreamHandle.h"
#include "foundation/object/QzBuffer.h"
#include "tests/support/PythonServer.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/TempFolder.h"

namespace fetchtest {

// Clears the error state, so that a test sees what the call under test set.
inline void clearError() {
    fetchLastErrCode = 0;
    fetchLastErrString[0] = '\0';
}

inline std::string sourceDir() {
    char const* dir = std::getenv("VELBORC_SOURCE_DIR");
    return dir ? dir : ".";
}

// A missing peer fails the test under CI=true, where every peer must be
// installed, and skips it elsewhere.
#define FETCH_REQUIRE_PEER(available, what)                                       \
    do {                                                                          \
        if (!(available)) {                                                       \
            char const* ci = std::getenv("CI");                                   \
            if (ci && std::string(ci) == "true") FAIL() << what << " is missing"; \
            GTEST_SKIP() << what << " is missing";                                \
        }                                                                         \
    } while (0)

using testsupport::pythonHas;
using testsupport::PythonServer;

// A listening socket on 127.0.0.1 at a port the system picks.
inline int listenLoopback(int backlog, int& port) {
    int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

inline void sendAll(int fd, std::string const& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t const sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return;
        done += static_cast<size_t>(sent);
    }
}

// A peer that answers connection i with replies[i] (the last one for every
// later connection), after it has read the request's head (up to an empty
// line) and the body its Content-Length announces; what it read is kept.
// A reply is a list of pieces sent with a pause between them.
class ScriptedPeer {
  public:
    struct Reply {
        std::vector<std::string> pieces;
        int pauseMs = 0;
        bool readRequest = true;  // false: answer at once, read nothing
    };

    explicit ScriptedPeer(std::vector<Reply> answers) : replies(std::move(answers)) {
        listener = listenLoopback(8, port);
        worker = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        stopping = true;
        shutdown(listener, SHUT_RDWR);
        worker.join();
        close(listener);
    }
    ScriptedPeer(ScriptedPeer const&) = delete;
    ScriptedPeer& operator=(ScriptedPeer const&) = delete;

    // What the peer read, once it has read count requests (or after five
    // seconds): the client may be done before the peer has read the last.
    std::vector<std::string> requests(size_t count = 0) {
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (received.size() >= count || std::chrono::steady_clock::now() > until)
                    return received;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    int port = -1;

  private:
    void serve() {
        for (size_t index = 0; !stopping; ++index) {
            pollfd entry{listener, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0) continue;
            int const fd = accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            Reply const& reply = replies[std::min(index, replies.size() - 1)];
            std::string request = reply.readRequest ? readRequest(fd) : "";
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.push_back(request);
            }
            for (size_t i = 0; i < reply.pieces.size() && !stopping; ++i) {
                if (i > 0 && reply.pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
                sendAll(fd, reply.pieces[i]);
            }
            shutdown(fd, SHUT_WR);
            // Let the client read all before the connection goes.
            char sink[256];
            pollfd peer{fd, POLLIN, 0};
            while (poll(&peer, 1, 2000) > 0 && recv(fd, sink, sizeof sink, 0) > 0) {
            }
            close(fd);
        }
    }

    static std::string readRequest(int fd) {
        std::string text;
        char c;
        pollfd entry{fd, POLLIN, 0};
        while (text.find("\r\n\r\n") == std::string::npos) {
            if (poll(&entry, 1, 5000) <= 0 || recv(fd, &c, 1, 0) != 1) return text;
            text.push_back(c);
        }
        size_t const at = text.find("Content-Length: ");
        if (at != std::string::npos) {
            size_t left = std::strtoul(text.c_str() + at + 16, nullptr, 10);
            while (left > 0 && poll(&entry, 1, 5000) > 0 && recv(fd, &c, 1, 0) == 1) {
                text.push_back(c);
                --left;
            }
        }
        return text;
    }

    std::vector<Reply> replies;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
    std::mutex mutex;
    std::vector<std::string> received;
};

// The process-wide time-out for a scope.
class ScopedTimeout {
  public:
    explicit ScopedTimeout(int32_t seconds) : saved(fetchTimeout) { fetchTimeout = seconds; }
    ~ScopedTimeout() { fetchTimeout = saved; }
    ScopedTimeout(ScopedTimeout const&) = delete;
    ScopedTimeout& operator=(ScopedTimeout const&) = delete;

  private:
    int32_t saved;
};

// None of the variables that steer the clients, for a scope: a test sets
// the ones it is about. HOME goes to home, so that no .netrc of the user
// running the tests is read.
class ClearedEnvironment {
  public:
    explicit ClearedEnvironment(std::string const& home) : homeFolder("HOME", home) {}

  private:
    using Env = testsupport::ScopedEnv;
    Env variables[13] = {
        {"FTP_PROXY", nullptr},         {"ftp_proxy", nullptr},    {"FTP_PASSIVE_MODE", nullptr},
        {"FTP_LOGIN", nullptr},         {"FTP_PASSWORD", nullptr}, {"NETRC", nullptr},
        {"HTTP_PROXY", nullptr},        {"http_proxy", nullptr},   {"HTTP_AUTH", nullptr},
        {"HTTP_PROXY_AUTH", nullptr},   {"HTTP_REFERER", nullptr}, {"HTTP_USER_AGENT", nullptr},
        {"FETCH_BIND_ADDRESS", nullptr}};
    Env homeFolder;
};

// A connection over one end of a socket pair; the test holds the other.
class SocketPairTest : public testing::Test {
  protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        connection = qzfetch::_fetch_reopen(ends[0]);
        peer = ends[1];
        clearError();
    }
    void TearDown() override {
        if (peer >= 0) close(peer);
    }
    std::string line() const { return {connection->line.data(), connection->lineLength}; }

    FetchConnectionPtr connection;
    int peer = -1;
};

// All a transfer gives, read in pieces of piece bytes; "<failed>" is
// appended after what came when a read fails.
inline std::string readAll(FetchStreamHandle* stream, size_t piece = 4096) {
    std::string body;
    std::vector<char> buffer(piece);
    int n = 0;
    while ((n = funopen_read(buffer.data(), 1, piece, stream)) > 0)
        body.append(buffer.data(), static_cast<size_t>(n));
    if (n < 0) body += "<failed>";
    return body;
}

// The blocks secure buffers give up within its scope, as they are after
// their wipe.
class WipedBlocks {
  public:
    WipedBlocks() {
        blocks().clear();
        qzSetWipeObserver([](void const* block, unsigned int size) {
            blocks().emplace_back(static_cast<char const*>(block), size);
        });
    }
    ~WipedBlocks() { qzSetWipeObserver(nullptr); }
    WipedBlocks(WipedBlocks const&) = delete;
    WipedBlocks& operator=(WipedBlocks const&) = delete;

    // How many blocks of this size went; none may still hold secret.
    size_t count(size_t size, std::string const& secret) const {
        size_t found = 0;
        for (std::string const& block : blocks()) {
            EXPECT_EQ(block.find(secret), std::string::npos);
            if (block.size() == size) ++found;
        }
        return found;
    }

  private:
    static std::vector<std::string>& blocks() {
        static std::vector<std::string> seen;
        return seen;
    }
};

// The error state as "category: text", for messages.
inline std::string lastError() {
    return std::to_string(fetchLastErrCode) + ": " + fetchLastErrString;
}

}  // namespace fetchtest
