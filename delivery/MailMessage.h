#pragma once
// One mail message: its sender, recipients, reply address and subject, its
// text parts and the files it carries as Base64 attachments. Every value is
// checked as it is given; a value that cannot go into a header (a CR, LF or
// NUL, an address that is not one) is refused, and the message keeps the
// first refusal, so that the client sends nothing of a message that had one.
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/MailAddress.h"
#include "delivery/MailStatus.h"

class MailMessage {
  public:
    enum class PartKind { Text, File };
    struct Part {
        PartKind kind = PartKind::Text;
        std::string text;  // Text: UTF-8 with CR LF line ends
        std::string path;  // File: its name in the locale's code set
        std::string name;  // File: the UTF-8 name the attachment is shown under
    };

    // Exactly one mailbox; it is also the envelope's sender.
    MailStatus setFrom(std::wstring_view value);
    MailStatus setReplyTo(std::wstring_view value);
    // Each value holds one mailbox or several separated by commas.
    MailStatus addTo(std::wstring_view value);
    MailStatus addCc(std::wstring_view value);
    MailStatus addBcc(std::wstring_view value);
    MailStatus setSubject(std::wstring_view value);
    // The To header shows "undisclosed-recipients:;"; the To addresses still
    // receive the message.
    void setUndisclosedTo(bool undisclosed) noexcept { undisclosedTo = undisclosed; }
    // A text/plain part in UTF-8; CR, LF and CR LF all become CR LF. A NUL is
    // refused (BadHeader).
    MailStatus addText(std::wstring_view text);
    // A regular file that can be read now (else NoAttachment), attached under
    // name, or under the last component of path when name is empty. The file
    // is read when the message is sent.
    MailStatus attachFile(std::wstring_view path, std::wstring_view name = {});
    // To keeps only its mailbox at index (nothing when there is none).
    void keepOnlyTo(size_t index);

    // Ok, or the first refusal of the calls above.
    MailStatus status() const noexcept { return refusal; }
    MailAddress const& from() const noexcept { return fromBox; }
    std::vector<MailAddress> const& to() const noexcept { return toList; }
    std::vector<MailAddress> const& cc() const noexcept { return ccList; }
    std::vector<MailAddress> const& bcc() const noexcept { return bccList; }
    std::vector<Part> const& parts() const noexcept { return partList; }

    // The message's header lines in order (Date, From, Reply-To, To, Cc,
    // Subject, Message-ID), each without its CR LF; Bcc never shows.
    std::vector<std::string> headerLines(std::time_t now, std::string_view domain) const;
    // Every To, Cc and Bcc address once, in that order.
    std::vector<std::string> envelopeRecipients() const;

  private:
    // Keeps the first refusal and returns status.
    MailStatus note(MailStatus status) noexcept;
    MailStatus addMailboxes(std::wstring_view value, std::vector<MailAddress>& list);

    MailAddress fromBox;
    std::vector<MailAddress> replyToList;
    std::vector<MailAddress> toList;
    std::vector<MailAddress> ccList;
    std::vector<MailAddress> bccList;
    std::string subject;
    bool hasSubject = false;
    bool undisclosedTo = false;
    std::vector<Part> partList;
    MailStatus refusal = MailStatus::Ok;
};
