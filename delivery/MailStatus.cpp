// The words of the mail statuses.
#include "delivery/MailStatus.h"

#include <iterator>

namespace {

struct StatusRow {
    MailStatus status;
    char const* text;
};

constexpr StatusRow kStatusRows[] = {
    {MailStatus::Ok, "OK"},
    {MailStatus::BadHeader, "Mail header value cannot be sent"},
    {MailStatus::Incomplete, "Mail message has no sender or no recipient"},
    {MailStatus::BadServer, "Invalid mail server"},
    {MailStatus::NoAttachment, "Cannot read the file to attach"},
    {MailStatus::Connect, "Cannot connect to the mail server"},
    {MailStatus::TlsRequired, "Mail server offers no STARTTLS; the login is not sent in the clear"},
    {MailStatus::Tls, "TLS with the mail server failed"},
    {MailStatus::Login, "Mail server refused the login"},
    {MailStatus::Refused, "Mail server refused the message"},
    {MailStatus::Dropped, "Mail server closed the connection"},
    {MailStatus::Timeout, "Mail server timed out"},
    {MailStatus::Failed, "Mail transfer failed"},
};
static_assert(std::size(kStatusRows) == static_cast<size_t>(MailStatus::Failed) + 1);

}  // namespace

char const* mailStatusText(MailStatus status) noexcept {
    for (StatusRow const& row : kStatusRows)
        if (row.status == status) return row.text;
    return "Mail transfer failed";
}

std::string MailResult::text() const {
    std::string words = mailStatusText(status);
    if (!detail.empty()) words += ": " + detail;
    return words;
}
