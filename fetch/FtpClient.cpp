// The FTP requests: the cached control connection, connecting and logging
// in, entering the document's folder, the size and time queries; the
// transfer itself is FtpTransfer's.
#include "fetch/FtpClient.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fetch/FetchFlags.h"
#include "fetch/FetchNetrc.h"
#include "fetch/FtpReply.h"
#include "fetch/FtpTransfer.h"

namespace qzfetch {

namespace {

// The control connection kept for the next request, the URL it was opened
// for (its host, user, password and port are compared), and the folder it
// is in: empty while in the login folder.
struct FtpCache {
    FetchConnectionPtr connection;
    FetchURL url;
    std::string folder;
};
FtpCache cache;

// The folder part of a document: up to its last "/", "/" when that is its
// only one at the start, empty when it has none.
std::string folderOf(std::string const& document) {
    size_t const slash = document.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return document.substr(0, slash);
}

bool hasDotDotSegment(std::string_view folder) {
    while (!folder.empty()) {
        size_t const slash = folder.find('/');
        if (folder.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) break;
        folder.remove_prefix(slash + 1);
    }
    return false;
}

// Whether a connection in folder current can reach wanted: the same folder,
// any folder from the login folder, or an absolute one. A relative folder
// from elsewhere would land in the wrong place.
bool canReach(std::string const& current, std::string const& wanted) {
    return wanted == current || current.empty() || wanted.starts_with('/');
}

// The cached connection when it serves this URL and answers NOOP (which is
// not traced), else null.
FetchConnectionPtr reuseCached(FetchURL const& url) {
    if (!cache.connection || std::strcmp(cache.url.host, url.host) != 0 ||
        std::strcmp(cache.url.user, url.user) != 0 ||
        std::strcmp(cache.url.password, url.password) != 0 || cache.url.port != url.port ||
        !canReach(cache.folder, folderOf(url.document)))
        return nullptr;
    FtpTrace const command = _ftp_print_cmd;
    FtpTrace const reply = _ftp_print_resp;
    _ftp_print_cmd = nullptr;
    _ftp_print_resp = nullptr;
    int const code = _ftp_send_command(*cache.connection, "NOOP");
    _ftp_print_cmd = command;
    _ftp_print_resp = reply;
    if (code == 200 || code == 500) return cache.connection;
    return nullptr;
}

// Connects, logs in and sets binary mode; null with the error state set.
FetchConnectionPtr connectAndLogin(FetchURL const& url, FetchURL const* proxy, bool verbose) {
    FetchURL const& target = proxy ? *proxy : url;
    FetchConnectionPtr connection = _fetch_connect(target.host, target.port, AF_INET, verbose);
    if (!connection) return nullptr;
    int code = _ftp_read_reply(*connection);
    if (code == 220) code = _ftp_send_login(*connection, url, proxy);
    if (code == 230) code = _ftp_send_command(*connection, "TYPE I");
    if (code != 200) {
        if (code != -1) _fetch_seterr(kFtpErrors, code);
        return nullptr;
    }
    if (cache.connection) {
        FetchConnectionPtr const old = std::move(cache.connection);
        _ftp_send_command(*old, "QUIT");
    }
    cache.connection = connection;
    cache.url = url;
    cache.folder.clear();
    return connection;
}

void rememberFolder(FetchConnection const& connection, std::string const& folder) {
    if (cache.connection.get() == &connection) cache.folder = folder;
}

// CWD to the document's folder unless the connection is in it already;
// a missing folder is made one level at a time (never through ".."), its
// replies unread, and entered again. False with the error state set.
bool enterFolder(FetchConnection& connection, std::string const& document, bool reused) {
    std::string const folder = folderOf(document);
    if (reused && folder == cache.folder) return true;
    if (folder.empty()) return true;
    int code = _ftp_send_command(connection, "CWD %s", folder.c_str());
    if (code != 250 && code != -1 && folder != "/") {
        if (!hasDotDotSegment(folder)) {
            for (size_t slash = document.find('/'); slash < folder.size() + 1;
                 slash = document.find('/', slash + 1)) {
                if (slash == 0) continue;
                std::string const part = document.substr(0, slash);
                if (_ftp_send_command(connection, "MKD %s", part.c_str()) == -1) return false;
            }
        }
        code = _ftp_send_command(connection, "CWD %s", folder.c_str());
    }
    if (code != 250) {
        if (code != -1) _fetch_seterr(kFtpErrors, code);
        return false;
    }
    rememberFolder(connection, folder);
    return true;
}

// SIZE and MDTM of the document's file into stat. False when a failure
// other than a protocol error or a missing file ends the request.
bool querySizeAndTime(FetchConnection& connection, std::string const& file, FetchURLStat& stat) {
    stat = FetchURLStat{};
    // Records the failure; whether the request still goes on.
    auto goesOn = [](int code) {
        if (code != -1) _fetch_seterr(kFtpErrors, code);
        return fetchLastErrCode == FetchErr::Protocol || fetchLastErrCode == FetchErr::Unavailable;
    };
    int code = _ftp_send_command(connection, "SIZE %s", file.c_str());
    if (code != 213) return goesOn(code);
    std::string_view const sizeLine(connection.line.data(), connection.lineLength);
    if (!ftpParseSize(sizeLine, stat.size)) return goesOn(kFetchProtocolError);
    code = _ftp_send_command(connection, "MDTM %s", file.c_str());
    if (code != 213) return goesOn(code);
    std::string_view const timeLine(connection.line.data(), connection.lineLength);
    int32_t seconds = 0;
    if (!ftpParseModificationTime(timeLine, seconds)) return goesOn(kFetchProtocolError);
    stat.atime = stat.mtime = seconds;
    return true;
}

}  // namespace

FtpResult _ftp_request(FetchURL& url, char const* operation, FetchURLStat* stat, FetchURLPtr proxy,
                       char const* flags) {
    if (url.port == 0) url.port = _fetch_default_port(url.scheme);
    if (fetchHasFlag(flags, 'd')) proxy.reset();
    if (!fetchCheckURLLines(url) || (proxy && !fetchCheckURLLines(*proxy))) return {};
    bool const verbose = fetchHasFlag(flags, 'v');

    FetchConnectionPtr connection = reuseCached(url);
    bool const reused = connection != nullptr;
    if (!connection) connection = connectAndLogin(url, proxy.get(), verbose);
    proxy.reset();
    if (!connection) {
        if (_ftp_print_resp) {
            std::string const line =
                std::string(fetchLastErrCode == FetchErr::Resolve ? "*** Unable to lookup "
                                                                  : "*** Unable to connect to ") +
                url.host;
            _ftp_print_resp(line.c_str());
        }
        return {};
    }
    if (!enterFolder(*connection, url.document, reused)) return {};

    size_t const slash = url.document.rfind('/');
    std::string const file =
        slash == std::string::npos ? url.document : url.document.substr(slash + 1);
    if (stat && !querySizeAndTime(*connection, file, *stat)) return {FtpStage::NoTransfer, nullptr};
    if (std::strcmp(operation, "STAT") == 0) return {FtpStage::Queried, nullptr};
    return ftpStartTransfer(connection, url, operation, file, flags);
}

FetchURLPtr _ftp_proxy_from_env() {
    return fetchProxyFromEnvironment("FTP_PROXY", "ftp_proxy", "ftp");
}

int _ftp_send_login(FetchConnection& connection, FetchURL const& url, FetchURL const* proxy) {
    // A copy: the credentials found on the way are wiped with it.
    FetchURL login = url;
    if (!login.user[0]) _fetch_netrc_auth(login);
    bool fits = true;
    if (!login.user[0]) {
        char const* const user = fetchEnvironmentValue("FTP_LOGIN");
        fits = fetchSetField(login.user, user ? user : "anonymous");
    }
    if (fits && !login.password[0]) {
        if (char const* const password = fetchEnvironmentValue("FTP_PASSWORD")) {
            fits = fetchSetField(login.password, password);
        } else {
            char const* const name = getlogin();
            std::string mail = std::string(name ? name : "anonymous") + "@";
            mail.resize(std::min<size_t>(mail.size(), 16));
            char host[HOST_NAME_MAX + 1] = {};
            gethostname(host, sizeof host - 1);
            fits = fetchSetField(login.password, mail + host);
        }
    }
    if (!fits || !fetchIsLineSafe(login.user) || !fetchIsLineSafe(login.password)) {
        _fetch_seterr(kUrlErrors, FetchUrlErr::Malformed);
        return -1;
    }
    int code = 0;
    if (!proxy)
        code = _ftp_send_command(connection, "USER %s", login.user);
    else if (url.port == _fetch_default_port(url.scheme))
        code = _ftp_send_command(connection, "USER %s@%s", login.user, url.host);
    else
        code = _ftp_send_command(connection, "USER %s@%s@%d", login.user, url.host, url.port);
    if (code != 331) return code;
    return _ftp_send_command(connection, "PASS %s", login.password);
}

void ftpForgetCachedConnection(FetchConnection const* connection) {
    if (cache.connection.get() == connection) {
        cache.connection.reset();
        cache.folder.clear();
    }
}

}  // namespace qzfetch

using qzfetch::_ftp_proxy_from_env;
using qzfetch::_ftp_request;

namespace {

FetchURLPtr proxyFor(char const* flags) {
    return qzfetch::fetchHasFlag(flags, 'd') ? nullptr : _ftp_proxy_from_env();
}

}  // namespace

FtpResult fetchPutFTP(FetchURL& url, char const* flags) {
    char const* const operation = qzfetch::fetchHasFlag(flags, 'a') ? "APPE" : "STOR";
    return _ftp_request(url, operation, nullptr, proxyFor(flags), flags);
}

FtpResult fetchGetFTP(FetchURL& url, char const* flags) {
    return _ftp_request(url, "RETR", nullptr, proxyFor(flags), flags);
}

FtpResult fetchXGetFTP(FetchURL& url, FetchURLStat* stat, char const* flags) {
    return _ftp_request(url, "RETR", stat, proxyFor(flags), flags);
}

int fetchStatFTP(FetchURL& url, FetchURLStat* stat, char const* flags) {
    return _ftp_request(url, "STAT", stat, proxyFor(flags), flags).stage == FtpStage::Queried ? 0
                                                                                              : -1;
}
