// Messages for the segments and recipients of a finished archive.
#include "delivery/ArchiveMail.h"

std::vector<MailMessage> archiveMailMessages(MailMessage const& base,
                                             std::vector<QzString> const& segments,
                                             bool eachRecipient) {
    // One copy per To address, or base itself.
    std::vector<MailMessage> addressed;
    if (eachRecipient && base.to().size() > 1) {
        for (size_t i = 0; i < base.to().size(); ++i) {
            addressed.push_back(base);
            addressed.back().keepOnlyTo(i);
        }
    } else {
        addressed.push_back(base);
    }
    std::vector<MailMessage> messages;
    for (QzString const& segment : segments) {
        for (MailMessage const& message : addressed) {
            messages.push_back(message);
            messages.back().attachFile(
                std::wstring_view(segment.c_str() ? segment.c_str() : L"", segment.length()));
        }
    }
    return messages;
}
