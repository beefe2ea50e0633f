#pragma once
// The setters of a message's header values, by header name, for the cases
// that try every one.
#include <string_view>

#include "delivery/MailMessage.h"

namespace mailtest {

struct HeaderSetter {
    char const* name;
    MailStatus (*set)(MailMessage&, std::wstring_view);
};

inline HeaderSetter const kHeaderSetters[] = {
    {"From", [](MailMessage& m, std::wstring_view v) { return m.setFrom(v); }},
    {"To", [](MailMessage& m, std::wstring_view v) { return m.addTo(v); }},
    {"Cc", [](MailMessage& m, std::wstring_view v) { return m.addCc(v); }},
    {"Bcc", [](MailMessage& m, std::wstring_view v) { return m.addBcc(v); }},
    {"Reply-To", [](MailMessage& m, std::wstring_view v) { return m.setReplyTo(v); }},
    {"Subject", [](MailMessage& m, std::wstring_view v) { return m.setSubject(v); }},
};

}  // namespace mailtest
