/*
 * Keeps an ordered list of substitution rules and runs a name through them. A rule's text form is
 * split into pattern, replacement and options, and the pattern is compiled once when the rule is
 * added. Matching works on the name in the locale's narrow code set, because the POSIX regex
 * functions take char text. A rule that replaced something hands its result to the next rule as
 * input, so the order in which rules are added matters.
 */
#include "cli/RegExReplace.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Narrow text of the locale's code set as wide text appended to out.
void appendNarrow(QzString& out, char const* text, size_t length) {
    if (length == 0) return;
    out.append(text, static_cast<unsigned int>(length), 0);
}

std::string narrowOf(wchar_t const* text) {
    QzBuffer out;
    unsigned int length = 0;
    char const* converted = qzUnicode2Code(out, text ? text : L"", QZ_COUNT_ALL, &length, 0);
    return converted ? std::string(converted, length) : std::string();
}

}  // namespace

void RegExReplace::clear() {
    replacement.truncate(0);
    // regfree may only be given an expression that regcomp accepted. The flag keeps track of that,
    // so clear can run twice in a row or after a failed parse.
    if (compiled) regfree(&expression);
    compiled = false;
}

bool RegExReplace::parse(wchar_t const* pattern, wchar_t const* text, uint32_t flags) {
    clear();
    std::string const narrow = narrowOf(pattern);
    int cflags = REG_EXTENDED;
    if (flags & kIgnoreCase) cflags |= REG_ICASE;
    if (regcomp(&expression, narrow.c_str(), cflags) != 0) return false;
    compiled = true;
    replacement = text ? text : L"";
    return true;
}

int RegExReplace::match(char const* text, QzString& result) const {
    if (!compiled || !text || !*text) return 0;
    QzString work;
    int count = 0;
    size_t const length = std::strlen(text);
    size_t at = 0;
    // With the pattern "b*" and the replacement "-", "abc" becomes "-a--c" and the count is 3: an
    // empty match before a, then b itself, then an empty match before c.
    while (at < length) {
        regmatch_t found{};
        // Later rounds start in the middle of the name, where REG_NOTBOL keeps "^" from matching.
        // The offsets found count from text + at, hence the additions below.
        if (regexec(&expression, text + at, 1, &found, at ? REG_NOTBOL : 0) != 0) break;
        ++count;
        size_t const start = at + static_cast<size_t>(found.rm_so);
        size_t end = at + static_cast<size_t>(found.rm_eo);
        appendNarrow(work, text + at, start - at);
        work.append(replacement.c_str(), QZ_COUNT_ALL);
        if (end == start) {
            // An empty match: keep the character it stands before and
            // search on after it.
            int step = end < length ? std::mblen(text + end, length - end) : 1;
            if (step < 1) step = 1;
            if (end < length) appendNarrow(work, text + end, static_cast<size_t>(step));
            end += static_cast<size_t>(step);
        }
        at = end;
    }
    if (count == 0) return 0;
    // An empty match at the very end, as "$" gives, leaves at one past length; without this test
    // the unsigned subtraction would wrap around.
    if (at < length) appendNarrow(work, text + at, length - at);
    result = work;
    return count;
}

bool RegExReplaceList::add(wchar_t const* pattern, wchar_t const* replacement, uint32_t flags) {
    std::unique_ptr<RegExReplace> rule(new (std::nothrow) RegExReplace());
    if (!rule) throw QzException(QzErr::OutOfMemory);
    if (!rule->parse(pattern, replacement, flags)) return false;
    rules.push_back(std::move(rule));
    return true;
}

bool RegExReplaceList::add(wchar_t const* text) {
    if (!text || !*text || *text == L'\\') return false;
    wchar_t const delimiter = *text;
    wchar_t const* p = text + 1;
    // Pattern: up to an unescaped delimiter; the backslashes stay.
    std::wstring pattern;
    for (; *p && *p != delimiter; ++p) {
        // An escape is copied as a pair, so "/a\/b/c/" gives the pattern "a\/b" and the slash
        // after the backslash does not end it.
        if (*p == L'\\' && p[1]) pattern += *p++;
        pattern += *p;
    }
    if (*p != delimiter) return false;
    ++p;
    // Replacement: up to an unescaped delimiter; a backslash is dropped.
    std::wstring replacement;
    for (; *p && *p != delimiter; ++p) {
        if (*p == L'\\' && p[1]) ++p;
        replacement += *p;
    }
    if (*p != delimiter || replacement.size() > kMaxReplacement) return false;
    ++p;
    uint32_t flags = 0;
    for (; *p; ++p) {
        if (*p != L'i') return false;
        flags = RegExReplace::kIgnoreCase;
    }
    return add(pattern.c_str(), replacement.c_str(), flags);
}

int RegExReplaceList::match(QzString& name, bool) const {
    if (rules.empty()) return 0;
    int total = 0;
    std::string narrow = narrowOf(name.c_str());
    for (auto const& rule : rules) {
        QzString result;
        int const n = rule->match(narrow.c_str(), result);
        if (n == 0) continue;
        total += n;
        name = result;
        narrow = narrowOf(name.c_str());
    }
    return total;
}
