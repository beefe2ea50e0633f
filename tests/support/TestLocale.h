#pragma once
// Private locales for tests: built by localedef into a temporary LOCPATH,
// looked up in a child process, and a case run in a child in one of them.
#include <langinfo.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/object/QzException.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

// The code set of a locale, empty when it cannot be loaded; locpath null
// means none. Looked up in a child process: this process's locale stays
// untouched, and the C library's newlocale keeps a copy of LOCPATH that it
// never frees.
inline std::string codesetOf(char const* locpath, char const* name) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        if (locpath)
            setenv("LOCPATH", locpath, 1);
        else
            unsetenv("LOCPATH");
        if (locale_t loc = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) {
            char const* codeset = nl_langinfo_l(CODESET, loc);
            ssize_t written = write(fds[1], codeset, std::strlen(codeset));
            _exit(written < 0 ? 1 : 0);
        }
        _exit(1);
    }
    close(fds[1]);
    std::string codeset;
    char part[64];
    for (ssize_t n; (n = read(fds[0], part, sizeof part)) > 0;)
        codeset.append(part, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? codeset : std::string();
}

// Locales built for the tests, in one private folder per test run. The
// folder is handed to child processes through the environment, so that
// they find it instead of building it again; the process that made it
// removes it.
class TestLocales {
  public:
    static TestLocales& instance() {
        static TestLocales locales;
        return locales;
    }

    // Whether build() also loads the locale from the folder.
    enum Check { Built, Loads };

    // The folder to use as LOCPATH with the locale name in it, or empty with
    // the reason in why. make(folder) builds it when it is missing and
    // answers an exit status (127: no localedef).
    std::string build(std::string const& name, std::function<int(std::string const&)> const& make,
                      std::string& why, Check check = Built) {
        if (root.empty()) {
            why = "no temporary folder for the test locales";
            return {};
        }
        if (!std::filesystem::exists(root + "/" + name)) {
            int status = make(root);
            if (status == 127) {
                why = "localedef is not installed";
                return {};
            }
            if (status != 0) {
                why = "localedef could not build " + name +
                      " (are the locale sources in /usr/share/i18n installed?)";
                return {};
            }
        }
        if (check == Loads && codesetOf(root.c_str(), name.c_str()).empty()) {
            why = "the locale " + name + " built by localedef does not load";
            return {};
        }
        return root;
    }

  private:
    static constexpr char const* kEnvironment = "VELBORC_TEST_LOCPATH";

    TestLocales() {
        if (char const* inherited = std::getenv(kEnvironment)) {
            root = inherited;
            return;
        }
        try {
            made = std::make_unique<TempFolder>("velborc-locales-");
        } catch (std::runtime_error const&) {
            return;
        }
        root = made->root;
        setenv(kEnvironment, root.c_str(), 1);
    }

    std::unique_ptr<TempFolder> made;  // null when inherited
    std::string root;
};

// In a child process: sets LOCPATH (unset for null) and LC_ALL, then runs
// body with the checks and ends the process with their outcome. A
// QzException counts as a failed check.
[[noreturn]] inline void runInLocale(char const* locpath, char const* locale,
                                     std::function<void(ChildChecks&)> const& body) {
    if (locpath)
        setenv("LOCPATH", locpath, 1);
    else
        unsetenv("LOCPATH");
    setenv("LC_ALL", locale, 1);
    ChildChecks checks;
    try {
        body(checks);
    } catch (QzException const& e) {
        checks.check(false, "QzException " + std::to_string(e.code));
    }
    checks.finish();
}

}  // namespace testsupport
