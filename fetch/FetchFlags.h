#pragma once
// The two small readers every client uses: its flag letters and the
// environment variables that steer it.
#include <cstdlib>
#include <cstring>

namespace qzfetch {

// Flags are letters tested by presence; null means none.
inline bool fetchHasFlag(char const* flags, char letter) {
    return flags && std::strchr(flags, letter);
}

// The variable's value, or null when it is unset or empty.
inline char const* fetchEnvironmentValue(char const* name) {
    char const* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace qzfetch
