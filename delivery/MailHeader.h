#pragma once
// The header lines of a mail message, each without its final CR LF: text
// that is not printable ASCII goes as RFC 2047 encoded words (UTF-8, Base64),
// an attachment's name as an RFC 2231 parameter, and long lines are folded
// (CR LF and a space) where a reader unfolds them to the value as given.
// Values reach these functions already checked for CR, LF and NUL.
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/MailAddress.h"

// The UTF-8 form of a wide value. False for a NUL or for a cell that no
// UTF-8 text can carry (a surrogate: how a byte of an unknown code set is
// kept).
bool mailToUtf8(std::wstring_view value, std::string& out);

// Whether the text can stand in a header as it is: printable ASCII and tabs
// only, and no "=?", which a reader would take for an encoded word.
bool mailIsPlainHeaderText(std::string_view text) noexcept;

// The encoded words of a UTF-8 text: "=?UTF-8?B?...?=", each at most 75
// characters and none splitting a character.
std::vector<std::string> mailEncodedWords(std::string_view utf8);

// "name: value" for an unstructured value (the subject): folded at its
// white space, or as encoded words when it is not plain text or holds a
// word that no line can carry.
std::string mailTextHeader(std::string_view name, std::string_view utf8);

// "name: mailbox, mailbox, ..." with display names quoted or encoded as
// they need.
std::string mailAddressHeader(std::string_view name, std::vector<MailAddress> const& mailboxes);

// "Content-Disposition: attachment; filename=..." for a UTF-8 file name.
std::string mailAttachmentDisposition(std::string_view utf8Name);

// "Date: Tue, 04 Mar 2025 10:00:00 +0100" in local time, English names
// whatever the locale.
std::string mailDateHeader(std::time_t when);

// "Message-ID: <random@domain>".
std::string mailMessageIdHeader(std::string_view domain);

// This machine's name when it is a usable domain (letters, digits, "-" and
// "."), else "localhost": the name the client gives in EHLO and message ids.
std::string mailLocalDomain();
