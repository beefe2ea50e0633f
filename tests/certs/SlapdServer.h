/*
 * Runs a real LDAP server for the length of a test. A test calls start() once and goes on only if
 * the returned text is empty; getPort() and pki() then give it the address and the certificate
 * files. start() makes the fixtures, tries ports until the forked server accepts a connection, and
 * then loads the entries. The pid is stored only for a server that answered, and the destructor
 * relies on that to know whether there is a process to stop.
 */
#pragma once
// slapd as the directory of the tests: its configuration, certificates and
// entries made by make_ldap_fixtures.sh in a folder of its own, the server
// a child of the test on 127.0.0.1 on a port that was free, loaded with
// ldapadd, stopped by its pid at the end. Under CI=true a missing peer
// fails the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/PythonServer.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace certtest {

inline constexpr char kSlapd[] = "/usr/sbin/slapd";
// The manager name passed to ldapadd in start() spells this suffix out again, so the two have to
// change together.
inline constexpr char kDirectorySuffix[] = "dc=example,dc=org";

// A port of 127.0.0.1 that nothing listened on a moment ago.
inline int freeLoopbackPort() {
    int const s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // The address has port 0, which lets the kernel choose a free one, and getsockname reads back
    // which it was. The result is 0 if a step fails. Once the socket is closed another process may
    // take the port, which is why start() makes several attempts.
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0) ::close(s);
    return port;
}

// Tells only that something accepts connections on the port, not that it is slapd.
inline bool accepts(int port) {
    int const s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool const ok =
        s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (s >= 0) ::close(s);
    return ok;
}

class SlapdServer {
  public:
    // Empty why: running. Otherwise the reason it is not.
    std::string start() {
        if (access(kSlapd, X_OK) != 0 || !testsupport::onPath("ldapadd") ||
            !testsupport::onPath("openssl"))
            return "slapd, ldap-utils or openssl is not installed";
        std::string const script =
            testsupport::sourceFolder() + "/tests/certs/make_ldap_fixtures.sh";
        if (testsupport::runQuietly({"/bin/sh", script, work.root}) != 0)
            return "the directory fixtures could not be made";
        for (int attempt = 0; attempt < 5 && pid <= 0; ++attempt) {
            port = freeLoopbackPort();
            std::string const url = "ldap://127.0.0.1:" + std::to_string(port) + "/";
            pid_t const child = fork();
            // The child is a copy of the test process, so it must end in execl or _exit. Returning
            // from here would run the remaining tests a second time.
            if (child == 0) {
                std::string const log = work.path("slapd.log");
                freopen("/dev/null", "r", stdin);
                // Mode w empties the log at each attempt, so the text returned on failure shows
                // the last attempt only.
                freopen(log.c_str(), "w", stdout);
                freopen(log.c_str(), "a", stderr);
                std::string const conf = work.path("slapd.conf");
                // Given -d, slapd stays in the foreground instead of detaching, so the pid from
                // fork remains that of the server.
                execl(kSlapd, kSlapd, "-d", "0", "-h", url.c_str(), "-f", conf.c_str(),
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (!accepts(port) && std::chrono::steady_clock::now() < until) {
                // A server that exits early, for example because the port was taken, ends the wait
                // at once instead of after 15 seconds.
                if (waitpid(child, nullptr, WNOHANG) == child) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (accepts(port)) {
                // A positive pid ends the attempts.
                pid = child;
            } else {
                kill(child, SIGTERM);
                waitpid(child, nullptr, 0);
            }
        }
        if (pid <= 0)
            return "slapd did not start: " + testsupport::runShell("cat " + work.path("slapd.log"));
        int status = 0;
        std::string const out =
            testsupport::runShell("ldapadd -x -H ldap://127.0.0.1:" + std::to_string(port) +
                                      " -D cn=manager,dc=example,dc=org -w secret -f " +
                                      work.path("people.ldif") + " 2>&1",
                                  &status);
        // The server is still running at this point; the destructor stops it.
        if (status != 0) return "ldapadd failed: " + out;
        return {};
    }
    ~SlapdServer() {
        // Waiting for the exit here, before the members are destroyed, means slapd has finished
        // with the files in work when the folder object goes.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    int getPort() const { return port; }
    std::string pki(std::string const& name) const { return work.path("pki/" + name); }

  private:
    testsupport::TempFolder work{"velborc-slapd-"};
    pid_t pid = -1;
    int port = 0;
};

}  // namespace certtest
