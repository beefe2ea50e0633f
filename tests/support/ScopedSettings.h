#pragma once
// Settings of the process changed for a scope and restored at its end: an
// environment variable, the current folder, the creation mask and the
// file-size limit.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

// Sets the variable (a null value unsets it) and restores what was there.
class ScopedEnv {
  public:
    ScopedEnv(char const* name, char const* value) : key(name) {
        if (char const* old = std::getenv(name)) {
            had = true;
            saved = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ScopedEnv(char const* name, std::string const& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        if (had)
            setenv(key.c_str(), saved.c_str(), 1);
        else
            unsetenv(key.c_str());
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

  private:
    std::string key;
    std::string saved;
    bool had = false;
};

class ScopedCwd {
  public:
    explicit ScopedCwd(std::string const& to) : old(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~ScopedCwd() { std::filesystem::current_path(old); }
    ScopedCwd(ScopedCwd const&) = delete;
    ScopedCwd& operator=(ScopedCwd const&) = delete;

  private:
    std::filesystem::path old;
};

class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : saved(umask(mask)) {}
    ~ScopedUmask() { umask(saved); }
    ScopedUmask(ScopedUmask const&) = delete;
    ScopedUmask& operator=(ScopedUmask const&) = delete;

  private:
    mode_t saved;
};

// Sets the process's file-size limit for its scope; writes past it fail
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

  private:
    rlimit saved{};
    void (*previous)(int) = nullptr;
};

}  // namespace testsupport
