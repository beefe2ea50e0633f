#pragma once
// Sets TZ for the life of a scope and restores what was there before.
#include <cstdlib>
#include <ctime>
#include <string>

class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(char const* tz) {
        if (char const* old = std::getenv("TZ")) {
            hadOld = true;
            saved = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadOld)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(ScopedTimeZone const&) = delete;
    ScopedTimeZone& operator=(ScopedTimeZone const&) = delete;

  private:
    bool hadOld = false;
    std::string saved;
};
