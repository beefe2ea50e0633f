// Arbitrary bytes as a mail address value and as a subject: the mailbox
// parser, and the header lines made of what it took. A header line may
// break only where it folds (CR LF and a space), and the addresses of an
// address header read back as they were given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/MailAddress.h"
#include "delivery/MailHeader.h"

namespace {

// Traps on a CR, LF or NUL that is not part of a fold, and on a line of
// white space alone; returns the line unfolded.
std::string checkedUnfold(std::string const& line) {
    std::string text;
    bool blank = false;  // the current continuation line has white space only
    for (size_t i = 0; i < line.size(); ++i) {
        char const c = line[i];
        if (c == '\0' || c == '\n') __builtin_trap();
        if (c == '\r') {
            if (blank || i + 2 >= line.size() || line[i + 1] != '\n' || line[i + 2] != ' ')
                __builtin_trap();
            ++i;
            blank = true;
            continue;
        }
        if (c != ' ' && c != '\t') blank = false;
        text += c;
    }
    if (blank) __builtin_trap();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    std::vector<MailAddress> boxes;
    if (parseMailAddresses(text, boxes) == MailStatus::Ok) {
        std::string const line = checkedUnfold(mailAddressHeader("To", boxes));
        std::vector<MailAddress> again;
        if (parseMailAddresses(std::string_view(line).substr(3), again) != MailStatus::Ok ||
            again.size() != boxes.size())
            __builtin_trap();
        for (size_t i = 0; i < boxes.size(); ++i)
            if (again[i].address != boxes[i].address) __builtin_trap();
    }
    if (!mailHoldsLineBreak(text)) {
        checkedUnfold(mailTextHeader("Subject", text));
        checkedUnfold(mailAttachmentDisposition(text));
    }
    return 0;
}
