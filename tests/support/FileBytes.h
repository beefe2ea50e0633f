#pragma once
// Bytes for tests: reproducible patterns, whole files read and written, and
// the status of an entry on disk.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

inline Bytes bytesOf(std::string const& text) {
    return Bytes(text.begin(), text.end());
}

// n bytes in which any 250 consecutive ones differ; seed shifts the run.
inline std::string pattern(size_t n, unsigned seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i + seed) % 251);
    return s;
}

// Reproducible pseudo-random bytes (xorshift), not for anything secret.
inline Bytes patternBytes(size_t size, uint32_t seed) {
    Bytes out(size);
    uint32_t x = seed ? seed : 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    return out;
}

// Replaces the file with content (one byte "x" unless told otherwise).
inline void writeFile(std::filesystem::path const& path, std::string const& content = "x") {
    std::ofstream(path, std::ios::binary) << content;
}

// The whole file; "" when it cannot be read.
inline std::string readFile(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The status of the entry itself (links not followed); a mode of 0 when
// there is none.
inline struct stat lstatOf(std::string const& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

// Whether the entry itself is there (a dangling link is).
inline bool exists(std::string const& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The files in folder that this process holds open and no name leads to
// (spill files): each as "/proc/self/fd/N", through which it can be
// examined and read while it stays open.
inline std::vector<std::string> namelessFilesOpenIn(std::string const& folder) {
    std::error_code error;
    std::string const prefix = std::filesystem::canonical(folder, error).string() + "/";
    std::string const gone = " (deleted)";
    std::vector<std::string> found;
    for (auto const& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::string const target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.rfind(prefix, 0) == 0 && target.size() > prefix.size() + gone.size() &&
            target.compare(target.size() - gone.size(), gone.size(), gone) == 0)
            found.push_back(fd.path().string());
    }
    return found;
}

}  // namespace testsupport
