#pragma once
// The tests' python3 servers on 127.0.0.1: a script of a tests folder run
// as a child with its arguments, on a port the system picks, stopped by pid
// at the end of its scope.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport {

inline std::string sourceFolder() {
    char const* dir = std::getenv("VELBORC_SOURCE_DIR");
    return dir ? dir : ".";
}

// Whether Debian's python3 can import the module.
inline bool pythonHas(char const* module) {
    std::string const command =
        std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1 </dev/null";
    return access("/usr/bin/python3", X_OK) == 0 && std::system(command.c_str()) == 0;
}

// One of the tests' python3 servers (a script of the tests' folder, by
// default tests/fetch): started with its arguments, ready once it has
// printed "PORT n", stopped by pid at the end of its scope. Its standard
// error goes to a log the test can show.
class PythonServer {
  public:
    PythonServer(std::string const& script, std::vector<std::string> const& arguments,
                 std::string const& scriptFolder = "tests/fetch") {
        logPath = folder.path("server.log");
        int output[2];
        if (pipe(output) != 0) return;
        pid = fork();
        if (pid == 0) {
            int const log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int const null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(output[1], 1);
            dup2(log, 2);
            close(output[0]);
            std::vector<std::string> words = {"/usr/bin/python3",
                                              sourceFolder() + "/" + scriptFolder + "/" + script};
            words.insert(words.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(output[1]);
        std::string text;
        pollfd entry{output[0], POLLIN, 0};
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            if (poll(&entry, 1, 200) <= 0) continue;
            char buffer[64];
            ssize_t const got = read(output[0], buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
        close(output[0]);
        if (text.starts_with("PORT ")) port = std::atoi(text.c_str() + 5);
    }
    ~PythonServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    PythonServer(PythonServer const&) = delete;
    PythonServer& operator=(PythonServer const&) = delete;

    bool ready() const { return port > 0; }
    std::string log() const {
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    int port = -1;

  private:
    TempFolder folder{"velborc-server-"};
    std::string logPath;
    pid_t pid = -1;
};

}  // namespace testsupport
