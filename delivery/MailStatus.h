#pragma once
// What became of a message: the status of a composition step or of a send,
// with the detail the caller reports (the transport's text and the server's
// last reply, never a credential).
#include <cstdint>
#include <string>

enum class MailStatus : uint32_t {
    Ok = 0,        // composed, or sent and taken by the server
    BadHeader,     // a header value holds CR, LF or NUL, or an address cannot be sent
    Incomplete,    // no sender or no recipient
    BadServer,     // the server name or port cannot be used
    NoAttachment,  // an attached file cannot be read
    Connect,       // the server cannot be reached
    TlsRequired,   // a login is given and the server offers no STARTTLS
    Tls,           // the TLS handshake or the server's certificate failed
    Login,         // the server refused the login
    Refused,       // the server refused the sender, a recipient or the message
    Dropped,       // the server closed the connection or answered out of turn
    Timeout,
    Failed,  // any other failure of the transport
};

// The words of a status ("OK", "Mail server refused the message", ...).
char const* mailStatusText(MailStatus status) noexcept;

struct MailResult {
    MailStatus status = MailStatus::Ok;
    std::string detail;  // empty, or what the transport and the server said

    bool ok() const noexcept { return status == MailStatus::Ok; }
    // The status's words, then the detail after ": " when there is one.
    std::string text() const;
};
