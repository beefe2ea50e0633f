#pragma once
// The FTP client: a control connection (direct or through the FTP proxy of
// FTP_PROXY), the login, the document's folder (made when missing), size
// and time queries, and a transfer in passive or active mode handed out as
// a stream. One logged-in control connection stays open for the next
// request to the same server and account.
//
// Flags are letters tested by presence: "d" direct (no proxy), "p" passive
// mode, "a" append (uploads), "v" progress lines on standard error.
//
// An upload goes to a temporary name beside the document and is renamed to
// it when the server has taken all of it, so that the document's name
// never holds a part of a file; a failed upload's temporary file is
// deleted where the connection still allows it.
#include "fetch/FetchConnection.h"
#include "fetch/FetchStreamHandle.h"
#include "fetch/FetchURL.h"

// How far a request got. The upload caller tries again in passive mode
// after NoTransfer and gives up after NoConnection.
enum class FtpStage {
    NoConnection,  // no logged-in control connection, or the folder was not entered
    NoTransfer,    // the transfer could not be set up
    Open,          // the stream is the transfer
    Queried,       // a query without transfer ended as it should
};

struct FtpResult {
    FtpStage stage = FtpStage::NoConnection;
    FetchStreamPtr stream;
};

// A transfer for writing: "STOR", or "APPE" with the flag "a".
FtpResult fetchPutFTP(FetchURL& url, char const* flags);
// A transfer for reading ("RETR").
FtpResult fetchGetFTP(FetchURL& url, char const* flags);
// As fetchGetFTP, with the file's size and time queried into stat first.
FtpResult fetchXGetFTP(FetchURL& url, FetchURLStat* stat, char const* flags);
// The size and time queries alone: 0 when they ended as they should, else -1.
int fetchStatFTP(FetchURL& url, FetchURLStat* stat, char const* flags);

namespace qzfetch {

// operation: "RETR", "STOR", "APPE" or "STAT". The URL's port 0 becomes the
// scheme's default. proxy (from _ftp_proxy_from_env, or null) is used
// unless the flags hold "d".
FtpResult _ftp_request(FetchURL& url, char const* operation, FetchURLStat* stat, FetchURLPtr proxy,
                       char const* flags);
// The proxy of FTP_PROXY (else ftp_proxy): an FTP server that takes the
// target as part of the user name. Null when there is none.
FetchURLPtr _ftp_proxy_from_env();
// USER (with the target for a proxy) and, after 331, PASS: the last reply
// code, or -1 with the error state set. The user comes from the URL, else
// ".netrc", else FTP_LOGIN, else "anonymous"; the password from the URL
// (or ".netrc"), else FTP_PASSWORD, else the login name, "@" and the host
// name. Neither is sent when either holds a CR, LF or NUL.
int _ftp_send_login(FetchConnection& connection, FetchURL const& url, FetchURL const* proxy);

// Forgets the cached control connection when it is this one: a transfer
// that ended without its final reply leaves it out of step.
void ftpForgetCachedConnection(FetchConnection const* connection);

}  // namespace qzfetch
