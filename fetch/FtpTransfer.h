#pragma once
// One FTP transfer: the data connection, opened in passive or active mode,
// and the stream over it. Closing the stream reads the server's final reply
// on the control connection, which stays open for the next request.
#include <string>

#include "fetch/FetchConnection.h"
#include "fetch/FetchStreamHandle.h"
#include "fetch/FtpClient.h"

class FtpTransfer final : public FetchStreamHandle {
  public:
    enum class Direction { Read, Write, Closed };

    // temporaryName: the name an upload went to, renamed to finalName at a
    // good end; empty when the transfer uses the final name itself.
    FtpTransfer(FetchConnectionPtr control, FetchConnectionPtr data, Direction direction,
                std::string temporaryName, std::string finalName);
    ~FtpTransfer() override;

    int read(void* buffer, int length) override;
    int write(void const* buffer, int length) override;
    // The final reply must be 226; an upload under a temporary name must
    // then be renamed (RNFR 350, RNTO 250). Else -1 with the error state
    // set, and the temporary file deleted while the connection allows.
    int close() override;

  private:
    // -1 with errno set and the error state recorded, once a failure has
    // been saved (later calls fail the same way).
    int failWithSaved();

    FetchConnectionPtr control;
    FetchConnectionPtr data;
    Direction direction;
    bool ended = false;
    int savedError = 0;
    std::string temporaryName;
    std::string finalName;
};

namespace qzfetch {

// Opens the data connection for operation on file (the document's name in
// its folder, which the control connection is in) and starts it. Passive
// mode (flag "p", or FTP_PASSIVE_MODE set to anything not starting with
// "no") connects to the control connection's peer at the port the server
// names, whatever address it names; active mode listens on a port the
// system picks at the control connection's own address and accepts only
// the control connection's peer. NoTransfer with the error state set when
// it fails.
FtpResult ftpStartTransfer(FetchConnectionPtr const& control, FetchURL const& url,
                           char const* operation, std::string const& file, char const* flags);

// The name an upload of file goes to until it is complete.
std::string ftpTemporaryName(std::string const& file);

}  // namespace qzfetch
