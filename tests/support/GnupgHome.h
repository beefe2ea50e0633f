#pragma once
// GnuPG as a test peer: a GNUPGHOME of the test's own (made by makeTempFolder,
// mode 0700), gpg run in batch mode with the loopback pinentry and that
// home, and at the end `gpgconf --kill all` for the home, so that no agent
// the test started stays behind, before the folder goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

class GnupgHome {
  public:
    GnupgHome() : folder("velborc-gnupg-") {}
    ~GnupgHome() {
        runProgram({"gpgconf", "--kill", "all"}, {"", "/dev/null", "/dev/null"}, env());
    }
    GnupgHome(GnupgHome const&) = delete;
    GnupgHome& operator=(GnupgHome const&) = delete;

    // gpg and gpgconf are there; else the reason to give. Under CI=true a
    // missing peer fails its test rather than skipping it.
    static bool missing(std::string& why) {
        if (onPath("gpg") && onPath("gpgconf")) return false;
        why = "gpg (GnuPG) is not installed";
        return true;
    }
    static bool mustFail() {
        char const* ci = std::getenv("CI");
        return ci && std::string(ci) == "true";
    }

    std::vector<std::string> env() const { return {"GNUPGHOME=" + folder.path("")}; }
    std::string path(std::string const& relative) const { return folder.path(relative); }

    // gpg with args (after the batch options), standard input from in (or
    // /dev/null), standard output to out ("" collects it); its status.
    RunResult gpg(std::vector<std::string> const& args, std::string const& in = "",
                  std::string const& out = "") const {
        std::vector<std::string> full{"gpg",      "--batch",  "--pinentry-mode",
                                      "loopback", "--no-tty", "--quiet"};
        full.insert(full.end(), args.begin(), args.end());
        return runProgram(full, {in.empty() ? "/dev/null" : in, out, path("gpg-errors")}, env());
    }

  private:
    TempFolder folder;
};

}  // namespace testsupport

// In a test or fixture SetUp: skips (or under CI=true fails) when GnuPG is
// not there.
#define VELBORC_REQUIRE_GNUPG()                                     \
    do {                                                            \
        std::string why_;                                           \
        if (testsupport::GnupgHome::missing(why_)) {                \
            if (testsupport::GnupgHome::mustFail()) FAIL() << why_; \
            GTEST_SKIP() << why_;                                   \
        }                                                           \
    } while (false)
