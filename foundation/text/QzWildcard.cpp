#include "foundation/text/QzWildcard.h"

#include <cwchar>

#include "foundation/object/QzException.h"

// Both matchers walk name and pattern from the left. On meeting "*" they
// record a restart point: the pattern just after the run of stars, and the
// name position from which that star takes characters. A mismatch later on
// lets the star take one more character and retries the rest from there.
//
// One restart point is enough. The text between two stars is matched at the
// earliest place it fits; a later place could only leave less of the name
// for what follows, because every element either takes one character or
// (DOS "?") none, so starting later never ends earlier. Only the latest star
// ever needs to give characters back, which bounds the work by
// (name length) x (pattern length) with no recursion.

bool qzFileMatchUnix(wchar_t const* name, wchar_t const* pattern) {
    if (!name || !pattern) throw QzException(QzErr::InvalidArgument);
    wchar_t const* n = name;
    wchar_t const* p = pattern;
    wchar_t const* restartPattern = nullptr;
    wchar_t const* restartName = nullptr;
    for (;;) {
        if (*p == L'*') {
            while (*p == L'*')
                ++p;
            restartPattern = p;
            restartName = n;
            continue;
        }
        // A star cannot help at the end of the name: taking more is impossible.
        if (*n == 0) return *p == 0;
        if (*p == L'?') {
            ++p;
            ++n;
            continue;
        }
        if (*p == L'\\') {
            // A trailing "\" escapes nothing and takes no character.
            if (p[1] == *n) {
                p += 2;
                ++n;
                continue;
            }
        } else if (*p != 0 && *p == *n) {
            ++p;
            ++n;
            continue;
        }
        if (!restartPattern) return false;
        n = ++restartName;
        p = restartPattern;
    }
}

bool qzFileMatchDos(wchar_t const* name, wchar_t const* pattern) {
    if (!name || !pattern) throw QzException(QzErr::InvalidArgument);
    // A name without a dot has an empty extension that a pattern's "." may
    // stand for ("*.*", "name.").
    bool const nameHasDot = std::wcschr(name, L'.') != nullptr;
    wchar_t const* n = name;
    wchar_t const* p = pattern;
    wchar_t const* restartPattern = nullptr;
    wchar_t const* restartName = nullptr;
    for (;;) {
        // The end of the name is judged before any star: the dots that may
        // stand for a missing extension come first in what remains.
        if (*n == 0) {
            if (!nameHasDot)
                while (*p == L'.')
                    ++p;
            while (*p == L'*' || *p == L'?')
                ++p;
            return *p == 0;
        }
        if (*p == L'*') {
            while (*p == L'*')
                ++p;
            restartPattern = p;
            restartName = n;
            continue;
        }
        if (*p == L'?') {
            ++p;
            if (*n != L'.') ++n;
            continue;
        }
        if (*p != 0 && *p == *n) {
            ++p;
            ++n;
            continue;
        }
        if (!restartPattern) return false;
        n = ++restartName;
        p = restartPattern;
    }
}

bool qzFileMatch(wchar_t const* name, wchar_t const* pattern, unsigned int style) {
    return style == QZ_MATCH_DOS ? qzFileMatchDos(name, pattern) : qzFileMatchUnix(name, pattern);
}
