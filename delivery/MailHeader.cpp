// Encoding and folding of header values.
#include "delivery/MailHeader.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/object/QzString.h"
#include "foundation/streams/EncodeStream.h"

namespace {

// RFC 5322 asks for lines of at most 78 characters where it can be had.
constexpr size_t kFoldColumn = 78;
// RFC 2047: an encoded word has at most 75 characters. "=?UTF-8?B?" and
// "?=" take 12, which leaves 63 for Base64, which holds 45 bytes.
constexpr size_t kWordBytes = 45;
constexpr std::string_view kFold = "\r\n ";
// RFC 5322: no line of a message, its header included, may hold more than
// 998 characters. Folding happens only at white space: a longer word must
// go as encoded words, which fold anywhere.
constexpr size_t kLineLimit = 998;

bool atomText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' ||
               std::strchr("!#$%&'*+-/=?^_`{|}~", c);
    });
}

// Characters since the last fold.
size_t columnOf(std::string const& text) {
    size_t const fold = text.rfind('\n');
    return fold == std::string::npos ? text.size() : text.size() - fold - 1;
}

// Appends words separated by spaces, folding before a space that would
// carry the line past the fold column. No line is made of white space
// alone (RFC 5322 forbids it): a fold has a word before it and one after
// it, and tabs count as white space there.
void appendFolded(std::string& line, std::string_view text) {
    constexpr size_t npos = std::string_view::npos;
    while (!text.empty()) {
        size_t const room = columnOf(line) < kFoldColumn ? kFoldColumn - columnOf(line) : 0;
        size_t const first = text.find_first_not_of(" \t");
        if (text.size() <= room || first == npos) break;
        size_t cut = text.rfind(' ', room);
        if (cut == npos || cut <= first) cut = text.find(' ', first + 1);
        if (cut == npos || text.find_first_not_of(" \t", cut) == npos) break;
        line.append(text.substr(0, cut));
        line.append("\r\n");
        text.remove_prefix(cut);  // the space begins the next line
    }
    line.append(text);
}

// Whether every line of text (lines end at CR LF) is within the limit.
bool linesFit(std::string_view text) {
    for (size_t begin = 0; begin <= text.size();) {
        size_t const end = std::min(text.find("\r\n", begin), text.size());
        if (end - begin > kLineLimit) return false;
        begin = end + 2;
    }
    return true;
}

std::string joinWords(std::vector<std::string> const& words) {
    std::string joined;
    for (std::string const& word : words) {
        if (!joined.empty()) joined.append(kFold);
        joined.append(word);
    }
    return joined;
}

std::string mailbox(MailAddress const& box) {
    if (box.display.empty()) return box.address;
    std::string phrase;
    if (!mailIsPlainHeaderText(box.display)) {
        phrase = joinWords(mailEncodedWords(box.display));
    } else if (atomText(box.display)) {
        phrase = box.display;
    } else {
        phrase = "\"";
        for (char c : box.display) {
            if (c == '"' || c == '\\') phrase += '\\';
            phrase += c;
        }
        phrase += '"';
    }
    return phrase + " <" + box.address + ">";
}

bool attributeCharacter(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c);
}

}  // namespace

bool mailToUtf8(std::wstring_view value, std::string& out) {
    out.clear();
    for (wchar_t c : value)
        if (c == L'\0' || (c >= 0xD800 && c <= 0xDFFF) || static_cast<uint32_t>(c) > 0x10FFFF)
            return false;
    if (value.empty()) return true;
    QzBuffer buffer;
    unsigned int length = 0;
    char const* text = qzUnicode2Code(buffer, value.data(), static_cast<unsigned int>(value.size()),
                                      &length, QZ_CP_UTF8);
    if (!text) return false;
    out.assign(text, length);
    return true;
}

bool mailIsPlainHeaderText(std::string_view text) noexcept {
    bool const printable = std::all_of(text.begin(), text.end(),
                                       [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
    return printable && text.find("=?") == std::string_view::npos;
}

std::vector<std::string> mailEncodedWords(std::string_view utf8) {
    std::vector<std::string> words;
    while (!utf8.empty()) {
        size_t take = std::min(utf8.size(), kWordBytes);
        // Back up to the first byte of a character: continuation bytes are 10xxxxxx.
        while (take < utf8.size() && take > 1 &&
               (static_cast<unsigned char>(utf8[take]) & 0xC0) == 0x80)
            --take;
        QzBuffer base64;
        qzBase64Encode(base64, reinterpret_cast<unsigned char const*>(utf8.data()),
                       static_cast<uint32_t>(take));
        words.push_back("=?UTF-8?B?" +
                        std::string(reinterpret_cast<char const*>(base64.getData())) + "?=");
        utf8.remove_prefix(take);
    }
    return words;
}

std::string mailTextHeader(std::string_view name, std::string_view utf8) {
    std::string line(name);
    line.append(": ");
    if (mailIsPlainHeaderText(utf8)) {
        std::string folded = line;
        appendFolded(folded, utf8);
        if (linesFit(folded)) return folded;
    }
    line.append(joinWords(mailEncodedWords(utf8)));
    return line;
}

std::string mailAddressHeader(std::string_view name, std::vector<MailAddress> const& mailboxes) {
    std::string line(name);
    line.append(":");
    for (size_t i = 0; i < mailboxes.size(); ++i) {
        std::string const box = mailbox(mailboxes[i]);
        if (i > 0) line.append(",");
        size_t const firstLine = std::min(box.find('\r'), box.size());
        line.append(columnOf(line) + 1 + firstLine > kFoldColumn && i > 0 ? kFold : " ");
        line.append(box);
    }
    return line;
}

std::string mailAttachmentDisposition(std::string_view utf8Name) {
    std::string line = "Content-Disposition: attachment; ";
    if (mailIsPlainHeaderText(utf8Name)) {
        line.append("filename=\"");
        for (char c : utf8Name) {
            if (c == '"' || c == '\\') line += '\\';
            line += c;
        }
        line.append("\"");
        return line;
    }
    line.append("filename*=UTF-8''");
    for (char c : utf8Name) {
        auto const byte = static_cast<unsigned char>(c);
        if (attributeCharacter(byte)) {
            line += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            line.append(escaped);
        }
    }
    return line;
}

std::string mailDateHeader(std::time_t when) {
    static constexpr char const* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr char const* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    long const offset = local.tm_gmtoff / 60;
    long const magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return text;
}

std::string mailMessageIdHeader(std::string_view domain) {
    unsigned char random[16] = {};
    if (RAND_bytes(random, sizeof random) != 1) {
        // Unique enough without the generator: the time, the process and a count.
        static std::atomic<uint32_t> count{0};
        uint64_t const parts[2] = {static_cast<uint64_t>(std::time(nullptr)),
                                   (static_cast<uint64_t>(getpid()) << 32) | count++};
        std::memcpy(random, parts, sizeof random);
    }
    std::string line = "Message-ID: <";
    for (unsigned char byte : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        line.append(hex);
    }
    line.append("@").append(domain).append(">");
    return line;
}

std::string mailLocalDomain() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0' || name[0] == '-' ||
        name[0] == '.')
        return "localhost";
    for (char const* p = name; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '.')
            return "localhost";
    return name;
}
