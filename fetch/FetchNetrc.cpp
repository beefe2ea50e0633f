// The ".netrc" reader: words separated by white space, "machine NAME" or
// "default" selecting an entry, and "login", "password" and "account" with
// their values inside it. The file is read whole into a buffer that is wiped
// when it goes.
#include "fetch/FetchNetrc.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "fetch/FetchError.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzException.h"

namespace qzfetch {

namespace {

constexpr size_t kPathLimit = 1023;
// A .netrc is a few lines; a file far larger is not one.
constexpr off_t kFileLimit = 1 << 20;

class Words {
  public:
    explicit Words(std::string_view text) : rest(text) {}
    // The next word; false at the end of the text.
    bool next(std::string_view& word) {
        size_t start = 0;
        while (start < rest.size() && std::isspace(static_cast<unsigned char>(rest[start])))
            ++start;
        if (start == rest.size()) return false;
        size_t end = start;
        while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end])))
            ++end;
        word = rest.substr(start, end - start);
        rest.remove_prefix(end);
        return true;
    }

  private:
    std::string_view rest;
};

bool equalNoCase(std::string_view a, char const* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// The value into the field, or an empty field and the message when it does
// not fit.
template <size_t N>
void takeValue(char (&field)[N], std::string_view value, char const* tooLong) {
    if (!fetchSetField(field, value)) {
        _fetch_info("%s", tooLong);
        field[0] = '\0';
    }
}

// The file's name: NETRC, else ".netrc" in HOME or in the password
// database's home folder. Empty when there is none that fits.
std::string netrcPath() {
    if (char const* named = std::getenv("NETRC")) {
        if (std::strlen(named) > kPathLimit) {
            _fetch_info("$NETRC specifies a file name longer than PATH_MAX");
            return {};
        }
        return named;
    }
    std::string home;
    if (char const* value = std::getenv("HOME")) {
        home = value;
    } else if (passwd const* entry = getpwuid(getuid()); entry && entry->pw_dir) {
        home = entry->pw_dir;
    } else {
        return {};
    }
    std::string path = home + "/.netrc";
    return path.size() > kPathLimit ? std::string() : path;
}

}  // namespace

int fetchNetrcLookup(std::string_view text, FetchURL& url, NetrcDefault useDefault,
                     bool passwordsAllowed) {
    Words words(text);
    std::string_view word;
    bool selected = false;
    while (!selected && words.next(word)) {
        if (word == "default") {
            selected = useDefault == NetrcDefault::Use;
        } else if (word == "machine") {
            selected = words.next(word) && equalNoCase(word, url.host);
        }
    }
    if (!selected) return -1;

    bool warned = false;
    while (words.next(word)) {
        bool const login = word == "login";
        bool const password = word == "password";
        if (!login && !password && word != "account") return 0;
        std::string_view value;
        if (!words.next(value)) return -1;
        if (login) {
            takeValue(url.user, value, "login name in .netrc is too long");
        } else if (password && passwordsAllowed) {
            takeValue(url.password, value, "password in .netrc is too long");
        } else if (password && !warned) {
            _fetch_info(".netrc can be read by group or others: its passwords are not used");
            warned = true;
        }
    }
    return 0;
}

int _fetch_netrc_auth(FetchURL& url, NetrcDefault useDefault) {
    std::string const path = netrcPath();
    if (path.empty()) return -1;
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status {};
    SimpleSecureBuffer contents;
    ssize_t got = -1;
    try {
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
            status.st_size <= kFileLimit) {
            auto const size = static_cast<unsigned int>(status.st_size);
            got = read(fd, contents.allocate(size, true), size);
        }
    } catch (QzException const&) {
        got = -1;
    }
    close(fd);
    if (got <= 0) return -1;
    bool const private_ = (status.st_mode & (S_IRGRP | S_IROTH)) == 0;
    return fetchNetrcLookup(std::string_view(reinterpret_cast<char const*>(contents.getData()),
                                             static_cast<size_t>(got)),
                            url, useDefault, private_);
}

}  // namespace qzfetch
