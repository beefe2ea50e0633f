#pragma once
// A folder and a file of a test's own under TMPDIR (or /tmp), each removed
// with its contents at the end of its scope.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testsupport {

// TMPDIR when it is set and not empty, else /tmp.
inline std::string tempBase() {
    char const* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// Whether every user may pass through path and each folder above it.
inline bool everyUserMayEnter(std::string path) {
    while (!path.empty()) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH))
            return false;
        if (path == "/") return true;
        std::string::size_type const slash = path.find_last_of('/');
        path = slash == 0 ? "/" : slash == std::string::npos ? "" : path.substr(0, slash);
    }
    return true;
}

// Who must reach a test's folder: its owner only, or also the other users a
// test runs programs as (setpriv). TMPDIR may lie below a folder only its
// owner may enter (a mktemp folder), so folders for any user then go to
// /tmp.
enum class Reach { Owner, AnyUser };

inline std::string tempBase(Reach reach) {
    std::string const base = tempBase();
    return reach == Reach::AnyUser && !everyUserMayEnter(base) ? "/tmp" : base;
}

// A new folder of mode 0700 in base, its name prefix and eight lower-case
// hex digits; throws when none can be made. Unlike mkdtemp's mixed-case
// letters, the digits cannot spell a word such as "OK" or "E9" that a test
// looks for, or looks for in vain, in output naming the folder.
inline std::string makeTempFolder(std::string const& base, std::string const& prefix) {
    static std::mt19937_64 draw{std::random_device{}() ^ static_cast<uint64_t>(getpid())};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(draw() & 0xFFFFFFFFu));
        std::string const path = base + "/" + prefix + digits;
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) break;
    }
    throw std::runtime_error("cannot make a folder " + prefix + "… in " + base);
}

// A folder made by makeTempFolder; throws when it cannot be made. Only the
// process that made it removes it, so that forked children may end as they
// like.
class TempFolder {
  public:
    explicit TempFolder(std::string const& prefix = "velborc-test-", Reach reach = Reach::Owner)
        : root(makeTempFolder(tempBase(reach), prefix)) {}
    ~TempFolder() {
        if (owner != getpid()) return;
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;

    // Whether the folder is there.
    bool ok() const { return std::filesystem::is_directory(root); }
    std::string path(std::string const& rel) const { return root + "/" + rel; }
    // The names in the folder, in the order the folder lists them.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (auto const& e : std::filesystem::directory_iterator(root))
            names.push_back(e.path().filename().string());
        return names;
    }

    std::string root;

  private:
    pid_t owner = getpid();
};

// A file made with mkstemp and the given contents; good() tells whether all
// of them were written.
class TempFile {
  public:
    explicit TempFile(std::string_view contents) {
        path = tempBase() + "/velborc-test-XXXXXX";
        int fd = mkstemp(path.data());
        if (fd < 0) {
            path.clear();
            return;
        }
        size_t done = 0;
        while (done < contents.size()) {
            ssize_t n = write(fd, contents.data() + done, contents.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        ok = done == contents.size();
    }
    explicit TempFile(std::vector<unsigned char> const& contents)
        : TempFile(
              std::string_view(reinterpret_cast<char const*>(contents.data()), contents.size())) {}
    TempFile(TempFile const&) = delete;
    TempFile& operator=(TempFile const&) = delete;
    ~TempFile() {
        if (!path.empty()) unlink(path.c_str());
    }
    bool good() const { return ok; }
    std::string const& name() const { return path; }

  private:
    std::string path;
    bool ok = false;
};

}  // namespace testsupport
