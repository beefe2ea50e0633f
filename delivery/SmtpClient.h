#pragma once
// The SMTP client that sends a mail message, over libcurl's SMTP: STARTTLS
// with the server's certificate checked, the login, the envelope and the
// message as MIME (multipart/mixed; text parts quoted-printable where they
// need it, attachments Base64, read from their files as they go out).
//
// TLS: a run with a login takes STARTTLS or stops before AUTH
// (TlsRequired); only a server on a loopback address may get the login in
// the clear, and only when the caller asks for it. A run without a login
// takes STARTTLS whenever the server offers it.
#include <cstdint>
#include <string_view>

#include "delivery/MailMessage.h"
#include "delivery/MailStatus.h"
#include "foundation/object/QzString.h"

// Called with each line of the SMTP dialogue, a command or a reply, with its
// CR LF. The credentials of a login never show: the token after the AUTH
// mechanism and every line the client sends during the exchange read
// "****". The message itself is not traced.
using QzMailTrace = void (*)(char const* line, void* context);

struct MailServer {
    QzString host;      // a name or an address
    uint16_t port = 0;  // 0: 25
    QzString user;      // empty: no login
    SimpleSecureString password;
    bool clearLoginOnLoopback = false;
    QzString caFile;  // PEM certificates the server's must chain to; empty: the system's
    uint32_t timeoutSeconds = 60;  // to connect, for each reply, and for a stalled transfer
};

// Whether a server name is a loopback address ("127.0.0.0/8", "::1", an
// IPv4-mapped 127 address, "localhost" and names under ".localhost", which
// libcurl resolves to loopback itself).
bool mailIsLoopbackHost(std::string_view host) noexcept;

// Sends the message; Ok once the server has taken it. A message with a
// refused value (its status), without a sender or without a recipient is
// not sent, nor is anything sent to a server name that cannot be used.
// trace may be null.
MailResult QzSendEmailMessage(MailServer const& server, MailMessage const& message,
                              QzMailTrace trace, void* context);
