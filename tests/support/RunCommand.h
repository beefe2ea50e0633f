#pragma once
// Running other programs from tests: with an argument vector and chosen
// standard streams, through the shell with the output collected, and
// whether a program is on PATH (a peer missing there skips its test, or
// under CI fails it).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// Whether an executable of this name is in one of PATH's folders.
inline bool onPath(char const* name) {
    char const* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string const candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Whether the tests run under CI, where a missing peer fails its test.
inline bool inCI() {
    char const* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// In a test body or SetUp: skips the test when a program is not on PATH,
// or under CI=true, where test.sh has installed every peer, fails it.
#define QZ_REQUIRE_PEERS(...)                                                                    \
    do {                                                                                         \
        for (char const* peer_ : {__VA_ARGS__}) {                                                \
            if (!testsupport::onPath(peer_)) {                                                   \
                if (testsupport::inCI()) GTEST_FAIL() << peer_ << " is not installed (CI=true)"; \
                GTEST_SKIP() << peer_ << " is not installed";                                    \
            }                                                                                    \
        }                                                                                        \
    } while (0)
#define QZ_REQUIRE_PEER(name) QZ_REQUIRE_PEERS(name)

// A file for each standard stream of the program; "" leaves standard input
// and error to this process's and collects standard output.
struct Streams {
    std::string in;
    std::string out;
    std::string err;
};

struct RunResult {
    int status = -1;  // exit status; 127 when it could not start, -1 when it did not exit
    std::string out;  // standard output, when collected
};

// Runs argv[0] from PATH with the argument vector (no shell), in this
// process's environment plus extraEnv ("NAME=value" each, taking precedence).
inline RunResult runProgram(std::vector<std::string> const& args, Streams const& streams = {},
                            std::vector<std::string> const& extraEnv = {}) {
    RunResult result;
    std::vector<char*> argv;
    for (std::string const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(extraEnv);
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    bool const collect = streams.out.empty();
    int fds[2] = {-1, -1};
    if (collect && pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!streams.in.empty())
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.in.c_str(), O_RDONLY, 0);
    if (collect) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!streams.err.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int const spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (collect) {
        close(fds[1]);
        char buf[4096];
        for (ssize_t n; spawned == 0 && (n = read(fds[0], buf, sizeof buf)) != 0;) {
            if (n > 0)
                result.out.append(buf, static_cast<size_t>(n));
            else if (errno != EINTR)
                break;
        }
        close(fds[0]);
    }
    if (spawned != 0) {
        result.status = 127;
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// Runs the program with its output discarded; its exit status as above.
inline int runQuietly(std::vector<std::string> const& args) {
    return runProgram(args, {"", "/dev/null", "/dev/null"}).status;
}

// Standard output of a command line made by the test itself (no outside
// text reaches it); status receives what pclose answers (0: exit status 0).
inline std::string runShell(std::string const& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
}

// Whether this process may make a mount namespace of its own with a tmpfs
// in it (root, and unshare allowed where the tests run).
inline bool canMakeMountNamespaces() {
    return onPath("unshare") &&
           runQuietly({"unshare", "-m", "--propagation", "private", "sh", "-c",
                       "d=$(mktemp -d) && mount -t tmpfs none \"$d\" && umount \"$d\" && rmdir "
                       "\"$d\""}) == 0;
}

// The lines of text, without their line ends.
inline std::vector<std::string> linesOf(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// True when unzip turns each of wrong away for archive (its exit 82). A
// wrong passphrase passes traditional encryption's one-byte header check 1
// time in 256, and zip draws a new header each run: a test that needs the
// refusal makes its archive again until this holds.
inline bool unzipRefusesAll(std::string const& archive, std::vector<std::string> const& wrong) {
    for (std::string const& w : wrong)
        if (runProgram({"unzip", "-qq", "-t", "-P", w, archive}, {"", "/dev/null", "/dev/null"})
                .status != 82)
            return false;
    return true;
}

// Makes archive with make() (false: it failed, and said so) until unzip
// turns each of wrong away; false when it could not, after 20 archives.
template <class Make>
bool remakeUntilRefused(std::string const& archive, std::vector<std::string> const& wrong,
                        Make make) {
    for (int made = 0; made < 20; ++made) {
        std::filesystem::remove(archive);
        if (!make()) return false;
        if (unzipRefusesAll(archive, wrong)) return true;
    }
    return false;
}

}  // namespace testsupport
