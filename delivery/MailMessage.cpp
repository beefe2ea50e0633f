// The message's values, their checks, its header lines and its envelope.
#include "delivery/MailMessage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "delivery/MailHeader.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"

namespace {

// A header value in UTF-8, or false when it cannot be one.
bool headerValue(std::wstring_view value, std::string& out) {
    return mailToUtf8(value, out) && !mailHoldsLineBreak(out);
}

// Every line end as CR LF.
std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out.append("\r\n");
        } else {
            out += text[i];
        }
    }
    return out;
}

bool readableFile(std::string const& path) {
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool const regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    return regular;
}

}  // namespace

MailStatus MailMessage::note(MailStatus status) noexcept {
    if (refusal == MailStatus::Ok) refusal = status;
    return status;
}

MailStatus MailMessage::addMailboxes(std::wstring_view value, std::vector<MailAddress>& list) {
    std::string text;
    if (!headerValue(value, text)) return note(MailStatus::BadHeader);
    MailStatus const status = parseMailAddresses(text, list);
    return status == MailStatus::Ok ? status : note(status);
}

MailStatus MailMessage::setFrom(std::wstring_view value) {
    std::vector<MailAddress> boxes;
    MailStatus const status = addMailboxes(value, boxes);
    if (status != MailStatus::Ok) return status;
    if (boxes.size() != 1) return note(MailStatus::BadHeader);
    fromBox = boxes.front();
    return status;
}

MailStatus MailMessage::setReplyTo(std::wstring_view value) {
    std::vector<MailAddress> boxes;
    MailStatus const status = addMailboxes(value, boxes);
    if (status == MailStatus::Ok) replyToList = std::move(boxes);
    return status;
}

MailStatus MailMessage::addTo(std::wstring_view value) {
    return addMailboxes(value, toList);
}

MailStatus MailMessage::addCc(std::wstring_view value) {
    return addMailboxes(value, ccList);
}

MailStatus MailMessage::addBcc(std::wstring_view value) {
    return addMailboxes(value, bccList);
}

void MailMessage::keepOnlyTo(size_t index) {
    if (index < toList.size()) {
        toList = {toList[index]};
    } else {
        toList.clear();
    }
}

MailStatus MailMessage::setSubject(std::wstring_view value) {
    std::string text;
    if (!headerValue(value, text)) return note(MailStatus::BadHeader);
    subject = std::move(text);
    hasSubject = true;
    return MailStatus::Ok;
}

MailStatus MailMessage::addText(std::wstring_view text) {
    Part part;
    if (!mailToUtf8(text, part.text)) return note(MailStatus::BadHeader);
    part.text = withCrLf(part.text);
    partList.push_back(std::move(part));
    return MailStatus::Ok;
}

MailStatus MailMessage::attachFile(std::wstring_view path, std::wstring_view name) {
    Part part;
    part.kind = PartKind::File;
    if (name.empty()) {
        size_t const slash = path.rfind(L'/');
        name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    }
    if (name.empty() || !headerValue(name, part.name)) return note(MailStatus::BadHeader);
    if (path.empty() || path.find(L'\0') != std::wstring_view::npos)
        return note(MailStatus::NoAttachment);
    QzBuffer buffer;
    unsigned int length = 0;
    char const* narrow = qzUnicode2Code(buffer, path.data(), static_cast<unsigned int>(path.size()),
                                        &length, QZ_CP_LOCALE);
    if (!narrow) return note(MailStatus::NoAttachment);
    part.path.assign(narrow, length);
    if (!readableFile(part.path)) return note(MailStatus::NoAttachment);
    partList.push_back(std::move(part));
    return MailStatus::Ok;
}

std::vector<std::string> MailMessage::headerLines(std::time_t now, std::string_view domain) const {
    std::vector<std::string> lines;
    lines.push_back(mailDateHeader(now));
    lines.push_back(mailAddressHeader("From", {fromBox}));
    if (!replyToList.empty()) lines.push_back(mailAddressHeader("Reply-To", replyToList));
    if (undisclosedTo) {
        lines.push_back("To: undisclosed-recipients:;");
    } else if (!toList.empty()) {
        lines.push_back(mailAddressHeader("To", toList));
    }
    if (!ccList.empty()) lines.push_back(mailAddressHeader("Cc", ccList));
    if (hasSubject) lines.push_back(mailTextHeader("Subject", subject));
    lines.push_back(mailMessageIdHeader(domain));
    return lines;
}

std::vector<std::string> MailMessage::envelopeRecipients() const {
    std::vector<std::string> addresses;
    for (auto const* list : {&toList, &ccList, &bccList})
        for (MailAddress const& box : *list)
            if (std::find(addresses.begin(), addresses.end(), box.address) == addresses.end())
                addresses.push_back(box.address);
    return addresses;
}
