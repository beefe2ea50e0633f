#pragma once
// snmptrapd for the tests: started on a free UDP port of 127.0.0.1 with a
// configuration that logs the traps of one community, its output in a file
// the test reads; stopped by its pid at the end of its scope.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testsupport {

class SnmpTrapd {
  public:
    // folder takes the configuration and the log.
    SnmpTrapd(std::string const& folder, std::string const& community) {
        port = freeUdpPort();
        if (port <= 0) return;
        std::string const conf = folder + "/snmptrapd.conf";
        std::ofstream(conf) << "authCommunity log " << community << "\n";
        logPath = folder + "/traps.log";
        pid = fork();
        if (pid == 0) {
            int const fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            int const null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            std::string const listen = "udp:127.0.0.1:" + std::to_string(port);
            execlp("snmptrapd", "snmptrapd", "-f", "-Lo", "-On", "-C", "-c", conf.c_str(),
                   listen.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once it has bound its port: the port is then taken.
        for (int i = 0; i < 100 && pid > 0 && !portTaken(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~SnmpTrapd() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    SnmpTrapd(SnmpTrapd const&) = delete;
    SnmpTrapd& operator=(SnmpTrapd const&) = delete;

    bool ready() const { return pid > 0 && portTaken(); }
    std::string log() const {
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A UDP port on the loopback address that nothing uses at the moment.
    static int freeUdpPort() {
        int const s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = loopback(0);
        int found = -1;
        socklen_t length = sizeof address;
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            found = ntohs(address.sin_port);
        close(s);
        return found;
    }
    bool portTaken() const {
        int const s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = loopback(port);
        bool const taken = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
        close(s);
        return taken;
    }

    int port = -1;

  private:
    static sockaddr_in loopback(int at) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(at));
        return address;
    }
    std::string logPath;
    pid_t pid = -1;
};

}  // namespace testsupport
