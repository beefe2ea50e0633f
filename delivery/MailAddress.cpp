// Splitting and checking the mailboxes of an address value.
#include "delivery/MailAddress.h"

#include <algorithm>
#include <cstring>

namespace {

// RFC 5321 limits a path to 256 bytes with its angle brackets.
constexpr size_t kMaxAddressLength = 254;

std::string_view trimmed(std::string_view text) {
    size_t const first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t const last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool addressCharacter(unsigned char c) {
    // The range test comes first because strchr would also find a NUL, its terminator.
    return c > 0x20 && c < 0x7F && !std::strchr("<>()\",;\\", c);
}

bool goodAddress(std::string_view address) {
    return !address.empty() && address.size() <= kMaxAddressLength &&
           std::all_of(address.begin(), address.end(),
                       [](char c) { return addressCharacter(static_cast<unsigned char>(c)); });
}

// The display name as written: a quoted string loses its quotes and its
// backslash escapes; anything else stays as it is.
bool unquoted(std::string_view display, std::string& out) {
    out.clear();
    if (display.empty() || display.front() != '"') {
        out = display;
        return true;
    }
    if (display.size() < 2 || display.back() != '"') return false;
    for (size_t i = 1; i + 1 < display.size(); ++i) {
        // A backslash right before the closing quote has nothing to escape and stays in the name.
        if (display[i] == '\\' && i + 2 < display.size()) ++i;
        out += display[i];
    }
    return true;
}

// One mailbox, already trimmed and not empty.
bool parseMailbox(std::string_view text, MailAddress& out) {
    out = {};
    // Without a closing bracket the whole piece must be an address, so "Bob a@b" fails on its
    // space.
    if (text.back() != '>') {
        out.address = text;
        return goodAddress(out.address);
    }
    // The last '<' opens the address; an earlier one, as in "\"a<b\" <x@y>", belongs to the name.
    size_t const open = text.rfind('<');
    if (open == std::string_view::npos) return false;
    // For "Bob <a@b>", open is 4 and the size 9, so 3 characters are taken from position 5.
    out.address = text.substr(open + 1, text.size() - open - 2);
    return goodAddress(out.address) && unquoted(trimmed(text.substr(0, open)), out.display);
}

}  // namespace

bool mailHoldsLineBreak(std::string_view text) noexcept {
    // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before
    // it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

MailStatus parseMailAddresses(std::string_view text, std::vector<MailAddress>& out) {
    if (mailHoldsLineBreak(text)) return MailStatus::BadHeader;
    // Collected apart from out, so that a bad mailbox late in the value leaves out untouched.
    std::vector<MailAddress> found;
    bool quoted = false;
    bool angle = false;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // A comma is supplied past the end, so the last mailbox is handled like the others.
        char const c = i < text.size() ? text[i] : ',';
        if (quoted) {
            // Skips the escaped character, so that \" does not end the quoted string and a comma
            // after it does not split the value.
            if (c == '\\' && i + 1 < text.size()) {
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else if (i == text.size()) {
                return MailStatus::BadHeader;
            }
            continue;
        }
        if (c == '"' && !angle) quoted = true;
        if (c == '<') angle = true;
        if (c == '>') angle = false;
        // The supplied comma gets through even inside an angle bracket, which lets the next line
        // reject one left open.
        if (c != ',' || (angle && i < text.size())) continue;
        if (angle) return MailStatus::BadHeader;
        std::string_view const piece = trimmed(text.substr(start, i - start));
        start = i + 1;
        // Stray commas are tolerated: "a@b,,c@d" gives two mailboxes, while "," alone gives none
        // and fails below.
        if (piece.empty()) continue;
        MailAddress mailbox;
        if (!parseMailbox(piece, mailbox)) return MailStatus::BadHeader;
        found.push_back(std::move(mailbox));
    }
    if (found.empty()) return MailStatus::BadHeader;
    out.insert(out.end(), found.begin(), found.end());
    return MailStatus::Ok;
}
