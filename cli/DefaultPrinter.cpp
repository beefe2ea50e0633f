/*
 * Finds lp, starts it with a pipe as its standard input and gives the caller a stdio stream on the
 * write end. The stream and the child's process id are the state shared by the methods: a
 * successful open sets both, and close flushes and closes the stream, which ends lp's input,
 * before it waits for the child. The destructor does the same when close was not called.
 */
#include "cli/DefaultPrinter.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <string>

extern char** environ;

namespace {

// The first executable lp along PATH; empty when there is none.
std::string findSpooler() {
    char const* path = std::getenv("PATH");
    std::string const dirs = path ? path : "/usr/bin:/bin";
    // An empty entry means the current directory, and the <= lets a trailing colon yield one:
    // "/usr/bin:" tries /usr/bin/lp, then ./lp.
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate(end > start ? dirs.substr(start, end - start) : std::string("."));
        candidate.append("/lp");
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

bool DefaultPrinter::isPrinterName(wchar_t const* name) {
    if (!name) return false;
    wchar_t const word[] = L"PRN";
    // A shorter name fails at its terminator, so nothing beyond it is read. "prn" and "PRN:"
    // match, "PRN1" does not.
    for (size_t i = 0; i < 3; ++i)
        if (static_cast<wchar_t>(std::towupper(static_cast<wint_t>(name[i]))) != word[i])
            return false;
    return name[3] == 0 || (name[3] == L':' && name[4] == 0);
}

FILE* DefaultPrinter::open() {
    if (file) return file;
    std::string const spooler = findSpooler();
    if (spooler.empty()) return nullptr;
    int fds[2];
    // Close-on-exec keeps the write end out of lp, which would otherwise never see its input end.
    // The dup2 copy made below does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    char* argv[] = {const_cast<char*>(spooler.c_str()), nullptr};
    pid_t pid = -1;
    int const failed = ::posix_spawn(&pid, spooler.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (failed != 0) {
        ::close(fds[1]);
        return nullptr;
    }
    file = ::fdopen(fds[1], "w");
    if (!file) {
        ::close(fds[1]);
        // lp is already running here, so its id is recorded first for close to reap it.
        child = pid;
        close();
        return nullptr;
    }
    child = pid;
    return file;
}

int DefaultPrinter::close() {
    // Its writer holds the broken-pipe signal off: a spooler that stops
    // reading shows as a failed write.
    bool const written = !file || (std::fflush(file) == 0 && !std::ferror(file));
    if (file) std::fclose(file);
    file = nullptr;
    if (child < 0) return -1;
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    child = -1;
    if (waited < 0 || !WIFEXITED(status)) return -1;
    int const code = WEXITSTATUS(status);
    // A nonzero status from lp takes precedence over a failed write; only a status of 0 becomes
    // -1.
    return code == 0 && !written ? -1 : code;
}

DefaultPrinter::~DefaultPrinter() {
    if (file || child >= 0) close();
}
