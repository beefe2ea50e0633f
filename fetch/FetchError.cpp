// The error state, the URL and resolver tables and the errno mapping.
#include "fetch/FetchError.h"

#include <netdb.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

int fetchLastErrCode = 0;
char fetchLastErrString[256] = "";

namespace qzfetch {

namespace {

constexpr FetchErrorEntry kUrlRows[] = {
    {FetchUrlErr::Malformed, FetchErr::BadUrl, "Malformed URL"},
    {FetchUrlErr::BadScheme, FetchErr::BadUrl, "Invalid URL scheme"},
    {FetchUrlErr::BadPort, FetchErr::BadUrl, "Invalid server port"},
    {-1, FetchErr::Unknown, "Unknown parser error"},
};

constexpr FetchErrorEntry kResolverRows[] = {
    {EAI_NODATA, FetchErr::Resolve, "Host not found"},
    {EAI_AGAIN, FetchErr::Temporary, "Transient resolver failure"},
    {EAI_FAIL, FetchErr::Resolve, "Non-recoverable resolver failure"},
    {EAI_NONAME, FetchErr::Resolve, "No address record"},
    {-1, FetchErr::Unknown, "Unknown resolver error"},
};

struct ErrnoRow {
    int number;
    int category;
};

constexpr ErrnoRow kErrnoRows[] = {
    {0, FetchErr::Ok},
    {EPERM, FetchErr::Unavailable},
    {ENOENT, FetchErr::Unavailable},
    {EACCES, FetchErr::Unavailable},
    {EISDIR, FetchErr::Unavailable},
    {EROFS, FetchErr::Unavailable},
    {EAGAIN, FetchErr::Temporary},
    {EBUSY, FetchErr::Temporary},
    {ENOMEM, FetchErr::Memory},
    {EEXIST, FetchErr::Exists},
    {ENOSPC, FetchErr::Full},
    {EADDRINUSE, FetchErr::Network},
    {EADDRNOTAVAIL, FetchErr::Network},
    {ENETDOWN, FetchErr::Network},
    {ENETUNREACH, FetchErr::Network},
    {ENETRESET, FetchErr::Network},
    {EHOSTUNREACH, FetchErr::Network},
    {ECONNABORTED, FetchErr::Aborted},
    {ECONNRESET, FetchErr::Aborted},
    {ETIMEDOUT, FetchErr::Timeout},
    {ECONNREFUSED, FetchErr::Down},
    {EHOSTDOWN, FetchErr::Down},
};

void setState(int category, char const* text) {
    fetchLastErrCode = category;
    std::snprintf(fetchLastErrString, sizeof fetchLastErrString, "%s", text);
}

}  // namespace

std::span<FetchErrorEntry const> const kUrlErrors{kUrlRows};
std::span<FetchErrorEntry const> const kResolverErrors{kResolverRows};

void _fetch_seterr(std::span<FetchErrorEntry const> table, int code) {
    for (FetchErrorEntry const& row : table) {
        if (row.code == code || row.code == -1) {
            setState(row.category, row.text);
            return;
        }
    }
}

void _fetch_syserr() {
    int const number = errno;
    int category = FetchErr::Unknown;
    for (ErrnoRow const& row : kErrnoRows) {
        if (row.number == number) {
            category = row.category;
            break;
        }
    }
    setState(category, std::strerror(number));
    errno = number;
}

void _fetch_info(char const* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}

}  // namespace qzfetch
