/*
 * Turns a date into ready-made texts and puts them, with a job id and the parts of an archive's
 * path, into name templates. init has to run before makeName, which only reads the stored fields
 * and would otherwise replace the date tokens with empty text. One token table serves both the
 * replacement and the help text, and the place of a token in it is also the index of its value.
 */
#include "cli/QzDateText.h"

#include <cwchar>
#include <iterator>
#include <span>

namespace {

// The date fields in the order of QzDateText::fields, with what each
// stands for.
struct Token {
    wchar_t const* name;
    wchar_t const* help;
};
// The assertion in init compares only the number of rows, so a row moved here without its index in
// init would put the wrong value into names.
constexpr Token kTokens[] = {{L"{mm}", L"the month, 01 to 12"},
                             {L"{m}", L"the month, 1 to 12"},
                             {L"{dd}", L"the day, 01 to 31"},
                             {L"{d}", L"the day, 1 to 31"},
                             {L"{yyyy}", L"the year, four digits"},
                             {L"{yy}", L"the year, two digits"},
                             {L"{HH}", L"the hour, 00 to 23"},
                             {L"{H}", L"the hour, 0 to 23"},
                             {L"{hh}", L"the hour, 01 to 12"},
                             {L"{h}", L"the hour, 1 to 12"},
                             {L"{MM}", L"the minute, 00 to 59"},
                             {L"{M}", L"the minute, 0 to 59"},
                             {L"{SS}", L"the second, 00 to 59"},
                             {L"{S}", L"the second, 0 to 59"},
                             {L"{ampm}", L"am or pm"}};

// The fields makeName fills before the date: the job id, and the parts of
// the archive's path where there is one.
constexpr Token kOtherTokens[] = {
    {L"{id}", L"the job id (-jobid)"},
    {L"{archivepath}", L"the folder of the archive, in the folder to extract to"},
    {L"{archivename}", L"the archive's name without its extension, there"},
    {L"{archiveext}", L"the archive's extension, there"}};

// The search resumes behind the inserted value, so a value that holds its own token, such as a job
// id of "{id}", is put in once and the loop still ends.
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
    static_assert(std::size(kTokens) == kFields, "a token for each field");
    struct tm t {};
    localtime_r(&date, &t);
    int const month = t.tm_mon + 1;
    int const year = t.tm_year + 1900;
    // Hours 0 and 12 both become 12 on the twelve-hour clock, and 15 becomes 3; the last field
    // tells the two halves of the day apart.
    int const hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    fields[0] = number(month, true);
    fields[1] = number(month, false);
    fields[2] = number(t.tm_mday, true);
    fields[3] = number(t.tm_mday, false);
    // The two halves of the year are padded separately: 2005 gives "20" and "05", where unpadded
    // numbers would read "205".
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
        // For "/backup/a.tar.gz" the folder is "/backup", the name "a.tar" and the extension "gz".
        // The dot is looked for in the last part alone, so a dot in a folder name does not split
        // the path.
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
        replaceAll(text, kTokens[i].name, fields[i]);
}

std::wstring QzDateText::fieldsHelp() {
    std::wstring text;
    for (std::span<Token const> tokens :
         {std::span<Token const>(kTokens), std::span<Token const>(kOtherTokens)})
        for (Token const& token : tokens) {
            if (!text.empty()) text += L"\n\n";
            text += std::wstring(token.name) + L" - " + token.help;
        }
    return text + L"\n\nThe fields are case-sensitive: {MM} is the minute, {mm} the month";
}
