#pragma once
// Wildcard matching of names in two styles. Both compare characters exactly
// (case matters; callers fold case themselves), treat "/" and a leading "."
// as ordinary characters, and have "*" (any run, empty included) and "?"
// (one character). Neither recurses: one restart point after the latest "*"
// is enough for patterns of this kind, so the work is at most the product of
// the two lengths, whatever the pattern.
//
// Unix style: "\" makes the next pattern character literal; a "\" that ends
// the pattern escapes nothing and matches nothing. "[" is an ordinary
// character: there are no character classes.
//
// DOS style: no escapes. "?" never takes a ".": facing one, or at the end of
// the name, it takes nothing. At the end of the name the rest of the pattern
// may still hold "*" and "?", and, when the name has no "." at all, leading
// "." characters before those; so "*.*" and "name." match "name".
//
// A null name or pattern throws QzException 104.

constexpr unsigned int QZ_MATCH_UNIX = 0;
constexpr unsigned int QZ_MATCH_DOS = 1;

// style QZ_MATCH_DOS uses the DOS rules, any other value the Unix rules.
bool qzFileMatch(wchar_t const* name, wchar_t const* pattern, unsigned int style);
bool qzFileMatchUnix(wchar_t const* name, wchar_t const* pattern);
bool qzFileMatchDos(wchar_t const* name, wchar_t const* pattern);
