#pragma once
// Name substitution: ordered rules, each a POSIX extended regular
// expression with a literal replacement, applied to every name that is
// added or extracted.
#include <regex.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/object/QzString.h"

class RegExReplace {
  public:
    static constexpr uint32_t kIgnoreCase = 0x1;

    RegExReplace() = default;
    RegExReplace(RegExReplace const&) = delete;
    RegExReplace& operator=(RegExReplace const&) = delete;
    virtual ~RegExReplace() { clear(); }

    bool parse(wchar_t const* pattern, wchar_t const* replacement, uint32_t flags);
    // Replaces every non-overlapping match of text (locale code set), left
    // to right; result is set only when something was replaced. An empty
    // match replaces and moves one character on, so every name ends.
    int match(char const* text, QzString& result) const;
    void clear();

  private:
    QzString replacement;
    regex_t expression{};
    bool compiled = false;
};

class RegExReplaceList {
  public:
    // The longest replacement of a rule's text form, in characters.
    static constexpr unsigned int kMaxReplacement = 1023;

    RegExReplaceList() = default;
    RegExReplaceList(RegExReplaceList const&) = delete;
    RegExReplaceList& operator=(RegExReplaceList const&) = delete;
    virtual ~RegExReplaceList() = default;

    // A rule written "DpatternDreplacementDoptions" (D any character but
    // "\"; options empty or "i"). False, list unchanged, when it is no rule.
    bool add(wchar_t const* rule);
    bool add(wchar_t const* pattern, wchar_t const* replacement, uint32_t flags);
    // Every rule in order over name; the number of replacements.
    int match(QzString& name, bool = false) const;
    void clear() { rules.clear(); }
    bool empty() const { return rules.empty(); }

  private:
    std::vector<std::unique_ptr<RegExReplace>> rules;
};
