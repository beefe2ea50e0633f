#pragma once
// Running a case in a child process: a forked body and its exit status, the
// checks a child reports on standard error, and death tests that start the
// test afresh.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "tests/support/TestText.h"

namespace testsupport {

enum class As { ThisUser, OrdinaryUser };

// Runs body in a forked child, as user and group 65534 when asked and this
// runs as root; the child's exit status (90: could not become that user, 99:
// did not exit).
inline int inChild(As who, std::function<int()> const& body) {
    pid_t const pid = fork();
    if (pid == 0) {
        if (who == As::OrdinaryUser && geteuid() == 0 &&
            (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) {
            _exit(90);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Runs body in a forked child whose alarm ends it after `seconds`: a hang is
// a failure, not a stuck test run. The child's exit status; 98 when body
// threw, 128 and the signal when the child was killed.
inline int inTimedChild(std::function<int()> const& body, unsigned int seconds = 30) {
    std::fflush(nullptr);
    pid_t const pid = fork();
    if (pid == 0) {
        alarm(seconds);
        int answer = 99;
        try {
            answer = body();
        } catch (...) {
            answer = 98;
        }
        _exit(answer);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Collects the failed checks of a child process on standard error, where a
// death test shows them; finish() ends the child with status 1 when any
// failed, else 0.
class ChildChecks {
  public:
    void check(bool ok, std::string const& what) {
        if (!ok) {
            failed = true;
            std::fprintf(stderr, "check failed: %s\n", what.c_str());
        }
    }
    // Texts compare by content; the message shows both sides.
    template <class A, class B>
    void equal(A const& got, B const& expected, std::string const& what) {
        if constexpr (std::is_convertible_v<A const&, std::string_view> &&
                      std::is_convertible_v<B const&, std::string_view>) {
            std::string const g(static_cast<std::string_view>(got));
            std::string const e(static_cast<std::string_view>(expected));
            check(g == e, what + ": got \"" + g + "\", expected \"" + e + "\"");
        } else {
            std::ostringstream message;
            message << what << ": got " << got << ", expected " << expected;
            check(got == expected, message.str());
        }
    }
    // Bytes compare by content; the message shows both sides in hex.
    void equalBytes(std::string const& got, std::string const& expected, std::string const& what) {
        check(got == expected, what + ": got " + toHex(got, HexStyle::Spaced) + "expected " +
                                   toHex(expected, HexStyle::Spaced));
    }
    [[noreturn]] void finish() {
        std::fflush(stderr);
        _exit(failed ? 1 : 0);
    }

  private:
    bool failed = false;
};

// Death tests of its scope in the "threadsafe" style, which runs the test
// afresh in a new process: whatever runs once per process runs again there.
class ThreadsafeDeathTests {
  public:
    ThreadsafeDeathTests() : saved(GTEST_FLAG_GET(death_test_style)) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    ~ThreadsafeDeathTests() { GTEST_FLAG_SET(death_test_style, saved); }
    ThreadsafeDeathTests(ThreadsafeDeathTests const&) = delete;
    ThreadsafeDeathTests& operator=(ThreadsafeDeathTests const&) = delete;

  private:
    std::string saved;
};

}  // namespace testsupport
