#pragma once
// The interactive help: the usage screen, the lists of commands and options
// and the detail screen of one entry; a fixed text in the other syntaxes.
// The entries come from the command line's option rows, which hand them
// over with setHelpEntries.
#include <cstdint>
#include <span>
#include <vector>

struct _HELP_ENTRY {
    uint32_t id;
    wchar_t const* name;
    wchar_t const* description;
    wchar_t const* values;
    wchar_t const* example;
    uint32_t flags;
};

namespace QzHelpFlag {
constexpr uint32_t Configurable = 0x1;
constexpr uint32_t Command = 0x2;
constexpr uint32_t Hidden = 0x4;
constexpr uint32_t BothLists = 0x8;
constexpr uint32_t FipsOnly = 0x10;  // shown only where FIPS 140 mode is available
}  // namespace QzHelpFlag

// The entries the help shows (copied); the table is built anew from them.
void setHelpEntries(std::span<_HELP_ENTRY const> entries);

void printHelp(int id);
void printHelpEntry(unsigned int id);
void buildHelpTable();
// The table, sorted by name without regard to case; a FipsOnly entry only
// when the mode is available.
std::vector<_HELP_ENTRY> const& helpTable();
// Exact name or unique prefix among the table's names, without regard to
// case: 0 found (id set), QzMsg::AmbiguousOption, QzMsg::UnknownOption.
int helpSearchName(char const* word, uint32_t& id);
