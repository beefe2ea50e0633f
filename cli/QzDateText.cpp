#include "cli/QzDateText.h"

#include <cwchar>

namespace {

constexpr wchar_t const* kTokens[] = {L"{mm}", L"{m}",  L"{dd}", L"{d}",  L"{yyyy}",
                                      L"{yy}", L"{HH}", L"{H}",  L"{hh}", L"{h}",
                                      L"{MM}", L"{M}",  L"{SS}", L"{S}",  L"{ampm}"};

void replaceAll(std::wstring& text, wchar_t const* token, std::wstring const& value) {
    size_t const length = std::wcslen(token);
    for (size_t at = text.find(token); at != std::wstring::npos;
         at = text.find(token, at + value.size()))
        text.replace(at, length, value);
}

std::wstring number(int value, bool twoDigits) {
    wchar_t buffer[16];
    std::swprintf(buffer, 16, twoDigits ? L"%02d" : L"%d", value);
    return buffer;
}

}  // namespace

void QzDateText::init(time_t date) {
    struct tm t {};
    localtime_r(&date, &t);
    int const month = t.tm_mon + 1;
    int const year = t.tm_year + 1900;
    int const hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    fields[0] = number(month, true);
    fields[1] = number(month, false);
    fields[2] = number(t.tm_mday, true);
    fields[3] = number(t.tm_mday, false);
    fields[4] = number(year / 100, true) + number(year % 100, true);
    fields[5] = number(year % 100, true);
    fields[6] = number(t.tm_hour, true);
    fields[7] = number(t.tm_hour, false);
    fields[8] = number(hour12, true);
    fields[9] = number(hour12, false);
    fields[10] = number(t.tm_min, true);
    fields[11] = number(t.tm_min, false);
    fields[12] = number(t.tm_sec, true);
    fields[13] = number(t.tm_sec, false);
    fields[14] = t.tm_hour < 12 ? L"am" : L"pm";
}

void QzDateText::makeName(std::wstring& text, std::wstring const& id,
                          wchar_t const* archivePath) const {
    replaceAll(text, L"{id}", id);
    std::wstring folder, name, extension;
    if (archivePath && *archivePath) {
        std::wstring const path = archivePath;
        size_t const slash = path.rfind(L'/');
        std::wstring const last = slash == std::wstring::npos ? path : path.substr(slash + 1);
        if (slash != std::wstring::npos) folder = path.substr(0, slash);
        size_t const dot = last.rfind(L'.');
        name = dot == std::wstring::npos ? last : last.substr(0, dot);
        if (dot != std::wstring::npos) extension = last.substr(dot + 1);
    }
    replaceAll(text, L"{archivepath}", folder);
    replaceAll(text, L"{archivename}", name);
    replaceAll(text, L"{archiveext}", extension);
    for (int i = 0; i < kFields; ++i)
        replaceAll(text, kTokens[i], fields[i]);
}
