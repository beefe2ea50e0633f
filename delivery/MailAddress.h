#pragma once
// Mailboxes of the From, To, Cc, Bcc and Reply-To values: "addr",
// "Name <addr>" and "\"Last, First\" <addr>", several to a value when
// separated by commas outside quotes and angle brackets.
#include <string>
#include <string_view>
#include <vector>

#include "delivery/MailStatus.h"

struct MailAddress {
    std::string display;  // UTF-8, unquoted; empty when none was given
    std::string address;  // the address itself, printable ASCII

    bool operator==(MailAddress const&) const = default;
};

// Appends the mailboxes of a UTF-8 value to out. BadHeader, with out as it
// was, for a CR, LF or NUL anywhere, an unclosed quote or angle bracket, a
// value without a mailbox, or an address that is empty, longer than 254
// bytes, or holds a space, a control, a non-ASCII byte or one of <>()",;\ .
MailStatus parseMailAddresses(std::string_view text, std::vector<MailAddress>& out);

// Whether the text holds a CR, LF or NUL, which would end a header line or a
// protocol command early.
bool mailHoldsLineBreak(std::string_view text) noexcept;
