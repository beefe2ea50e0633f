#pragma once
// velborc as a user runs it: a temporary HOME (also the working folder)
// with the files a case needs, the arguments, standard input (text, a FIFO
// or a pipe the test holds, or /dev/null), LC_ALL=C.UTF-8; what comes back
// is the exit code, the output, its "VELBOR:" lines and the files after the
// run. A case of a table is a Case; run() gives a Outcome.
//
// The test program defines VELBORC_PATH (velborc_run_test in
// tests/cli/CMakeLists.txt does).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ConsoleText.h"
#include "tests/support/TempFolder.h"

namespace velborc {

namespace fs = std::filesystem;

// A file made in HOME before the run: a path relative to HOME, its bytes
// and mode. A path ending in "/" is a folder.
struct File {
    std::string path{};
    std::string content{};
    mode_t mode = 0644;
};

struct Case {
    std::vector<std::string> args{};
    std::vector<File> files{};
    std::optional<std::string> input{};  // standard input; none: /dev/null
    std::vector<std::string> env{};      // "NAME=value" set, "NAME" unset
    std::string workdir{};               // relative to HOME; "" is HOME
    // A program and its arguments that run velborc (its path and arguments
    // follow), such as a namespace set-up; empty: velborc itself.
    std::vector<std::string> wrapper{};
    // The program file to run in place of the build's velborc (a copy in
    // a folder of the test's, for the program folder's option file).
    std::string program{};
};

struct Outcome {
    int exitCode = -1;   // 1000 + signal when ended by one
    std::string output;  // standard output and error, in the order written
    std::vector<std::string> velborLines;
    // Every regular file under HOME after the run (the output file left
    // out), by path relative to HOME.
    std::map<std::string, std::string> filesAfter;

    std::string const& lastVelborLine() const {
        static std::string const none;
        return velborLines.empty() ? none : velborLines.back();
    }
    // The text as written, or as the console's wrapping may have broken it.
    bool holds(std::string const& text) const { return testsupport::consoleHolds(output, text); }
    static std::string unwrapped(std::string const& text) { return testsupport::unwrapped(text); }
};

// One HOME for one or more runs.
class Sandbox {
  public:
    // AnyUser: the runs include some as another user.
    explicit Sandbox(testsupport::Reach reach = testsupport::Reach::Owner)
        : home(testsupport::makeTempFolder(testsupport::tempBase(reach), "velborc-run-")) {}
    ~Sandbox() {
        std::error_code error;
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(home, error);
    }
    Sandbox(Sandbox const&) = delete;
    Sandbox& operator=(Sandbox const&) = delete;

    fs::path const& dir() const { return home; }
    fs::path path(std::string const& relative) const { return home / relative; }

    void write(File const& file) const {
        fs::path const target = home / file.path;
        if (!file.path.empty() && file.path.back() == '/') {
            fs::create_directories(target);
            chmod(target.c_str(), file.mode == 0644 ? 0755 : file.mode);
            return;
        }
        fs::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << file.content;
        out.close();
        chmod(target.c_str(), file.mode);
    }
    std::string read(std::string const& relative) const {
        std::ifstream in(home / relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool exists(std::string const& relative) const {
        std::error_code error;
        return fs::exists(home / relative, error);
    }
    // The permission bits of a file, -1 when it is missing.
    int mode(std::string const& relative) const {
        struct stat info {};
        if (lstat((home / relative).c_str(), &info) != 0) return -1;
        return static_cast<int>(info.st_mode & 07777);
    }

    // Starts a run; stdinFd (when >= 0) is its standard input, else the
    // case's input or /dev/null; stdoutFd (when >= 0) its standard output,
    // its standard error then alone in the output. Finish it with finish().
    pid_t start(Case const& c, int stdinFd = -1, int stdoutFd = -1) const {
        for (File const& f : c.files)
            write(f);
        std::string inputPath = "/dev/null";
        if (stdinFd < 0 && c.input) {
            inputPath = (home / ".velborc-input").string();
            std::ofstream(inputPath, std::ios::binary) << *c.input;
        }
        fs::path const out = home / kOutput;
        pid_t const pid = fork();
        if (pid == 0) {
            int const in = stdinFd >= 0 ? stdinFd : open(inputPath.c_str(), O_RDONLY);
            int const fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(stdoutFd >= 0 ? stdoutFd : fd, 1);
            dup2(fd, 2);
            fs::path const work = home / c.workdir;
            if (chdir(work.c_str()) != 0) _exit(127);
            setenv("HOME", home.c_str(), 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            unsetenv("TMPDIR");
            for (std::string const& e : c.env) {
                size_t const eq = e.find('=');
                if (eq == std::string::npos)
                    unsetenv(e.c_str());
                else
                    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            std::vector<char*> argv;
            for (std::string const& w : c.wrapper)
                argv.push_back(const_cast<char*>(w.c_str()));
            char const* const program = c.program.empty() ? VELBORC_PATH : c.program.c_str();
            argv.push_back(const_cast<char*>(program));
            for (std::string const& a : c.args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (c.wrapper.empty())
                execv(program, argv.data());
            else
                execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // Waits for the run; one that outlives limit (when given) is killed
    // (exit code 1009) so that a hang fails its test instead of the suite.
    Outcome finish(pid_t pid, std::optional<std::chrono::milliseconds> limit = {}) const {
        Outcome run;
        int status = 0;
        if (limit) {
            auto const deadline = std::chrono::steady_clock::now() + *limit;
            while (waitpid(pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    kill(pid, SIGKILL);
                    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                    }
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        run.output = read(kOutput);
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("VELBOR:", 0) == 0) run.velborLines.push_back(line);
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(home, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            if (!it->is_regular_file(error)) continue;
            std::string const relative = fs::relative(it->path(), home, error).string();
            if (relative == kOutput || relative == ".velborc-input") continue;
            run.filesAfter[relative] = read(relative);
        }
        return run;
    }

    Outcome run(Case const& c) const { return finish(start(c)); }

    // What a run started with start() has written so far, standard output
    // and error together.
    std::string outputSoFar() const { return read(kOutput); }

    // The text of /proc/PID/cmdline of a running process once it holds
    // until (or the deadline passes), arguments joined by NULs.
    static std::string cmdlineOf(pid_t pid, std::string const& until,
                                 std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::string text;
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            text = bytes.str();
            if (text.find(until) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text;
    }

  private:
    static constexpr char const* kOutput = ".velborc-output";
    fs::path home;
};

// What a row of a table expects of its run. Empty texts are not checked;
// velbor "" with noVelbor true asks for no "VELBOR:" line at all.
struct Expect {
    int exitCode = 0;
    std::string velbor{};  // the last "VELBOR:" line begins with it
    bool noVelbor = false;
    std::vector<std::string> holds{};         // texts the output holds
    std::vector<std::string> lacks{};         // texts it must not hold
    std::vector<File> filesAfter{};           // files that exist after, with these bytes
    std::vector<std::string> missingAfter{};  // files that do not exist after
};

// The checks of one row, each failing with the run's output beside it.
inline void expectRun(Outcome const& run, Expect const& e) {
    EXPECT_EQ(run.exitCode, e.exitCode) << run.output;
    if (e.noVelbor) {
        EXPECT_TRUE(run.velborLines.empty()) << run.output;
    } else if (!e.velbor.empty()) {
        EXPECT_EQ(run.lastVelborLine().rfind(e.velbor, 0), 0u)
            << "expected a last line beginning " << e.velbor << "\n"
            << run.output;
    }
    for (std::string const& text : e.holds)
        EXPECT_TRUE(run.holds(text)) << "missing: " << text << "\n" << run.output;
    for (std::string const& text : e.lacks)
        EXPECT_FALSE(run.holds(text)) << "unexpected: " << text << "\n" << run.output;
    for (File const& f : e.filesAfter) {
        auto const it = run.filesAfter.find(f.path);
        if (it == run.filesAfter.end()) {
            ADD_FAILURE() << "no file " << f.path << " after the run\n" << run.output;
            continue;
        }
        EXPECT_EQ(it->second, f.content) << f.path;
    }
    for (std::string const& path : e.missingAfter)
        EXPECT_EQ(run.filesAfter.count(path), 0u) << path << " exists after the run";
}

// One run in a sandbox of its own.
inline Outcome run(Case const& c) {
    Sandbox sandbox;
    return sandbox.run(c);
}

}  // namespace velborc
