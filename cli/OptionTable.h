#pragma once
// The vocabulary of the native command line: one row per command and option
// (cli/OptionRows.cpp), from which the word table, the display names, the
// help entries and the dispatch of ZipOptions::processOption all come; the
// one word lookup that every syntax and every sub-option list uses, and the
// helpers that read sub-option values against a word table.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "cli/OptionIds.h"

// One row of a word table: upper-case word, id or code, flags. Sub-option
// tables use the value as a signed 32-bit code and leave flags 0, and may
// say what the word does for the help (qzWordsHelp).
struct QzWordRow {
    char const* name;
    uint32_t value;
    uint32_t flags;
    wchar_t const* help = nullptr;
};

namespace QzOptionFlag {
constexpr uint32_t Verify = 0x1;       // the pre-parse ends with the certificate verification
constexpr uint32_t Negatable = 0x2;    // a second leading hyphen gives id + 256
constexpr uint32_t FirstPass = 0x4;    // taken before the option file is read
constexpr uint32_t PreParse = 0x8;     // taken before the banner
constexpr uint32_t SfxLibrary = 0x10;  // the pre-parse loads the self-extractor library
// The value is a secret: wiped from argv, masked in the command-line record
// and in messages, and a list file's lines of it are wiped after use.
constexpr uint32_t Secret = 0x20;
}  // namespace QzOptionFlag

// What a command row is (commandFacts); an id without facts, as every
// option id and command 0 (none yet), works on the files of an archive and
// nothing more.
namespace QzCommandFact {
constexpr uint32_t NoArchive = 0x1;      // works on no archive (no file command)
constexpr uint32_t Modifies = 0x2;       // opens an archive for update and saves it
constexpr uint32_t NeedsArchive = 0x4;   // the archive must exist before it runs
constexpr uint32_t Writes = 0x8;         // its options are set up for writing
constexpr uint32_t Extracts = 0x10;      // reads items out: the options of extraction
constexpr uint32_t WholeArchive = 0x20;  // recurses into every folder of the archive
constexpr uint32_t NoPreview = 0x40;     // a preview means nothing to it
}  // namespace QzCommandFact

// How a row takes the text after "=".
enum class QzOptionValue : uint8_t {
    None,      // ignored: the handlers see none
    Optional,  // taken when given
    Required,  // without one the option is refused as a missing sub-option (29)
};

// A row's entry of the help (console/Help.h): no text, no entry. Its
// values text is made of the form, the words the value takes (the row's
// choices, or those of words) and the values prose, in that order.
struct QzOptionHelp {
    wchar_t const* text = nullptr;
    wchar_t const* values = L"";
    wchar_t const* example = L"";
    uint32_t flags = 0;  // QzHelpFlag
    // The form of a value that is not one of the words ("MMDDYYYY"), a
    // phrase of its own: a refused value names it too.
    wchar_t const* form = nullptr;
    // The words of a handler that reads word tables of its own.
    std::wstring (*words)() = nullptr;
    // The values prose names the choices itself: they are not listed.
    bool valuesNameWords = false;
};

class ZipOptions;
struct QzOptionRow;

// What a handler is given: its row, the id as given (negated: + 256), the
// word without the option character (for messages), the value (null when
// none, empty or the row takes none), and whether list files record into
// the option store and report their failures.
struct QzOptionCall {
    QzOptionRow const& row;
    uint32_t id;
    char const* text;
    char const* value;
    bool record;
    bool report;
};

// 0: taken, and the id is marked as given; else the message code that
// refuses the option.
using QzOptionHandler = unsigned int (*)(ZipOptions& options, QzOptionCall const& call);
// One line of a list file given as the value ("@file").
using QzOptionListHandler = unsigned int (*)(ZipOptions& options, QzOptionRow const& row,
                                             std::string const& line);

// Choice codes of rows that take nothing without a value.
constexpr uint32_t kQzNoChoice = 0xFFFFFFFFu;
constexpr uint32_t kQzNoStore = 0xFFFFFFFFu;

// One command or option. A row without handlers is one this build does not
// offer yet: it is named, listed and helped, and refused as not offered.
struct QzOptionRow {
    uint32_t id;
    char const* word = nullptr;              // upper case; null: reached by its id only
    std::span<char const* const> aliases{};  // further words of the row
    wchar_t const* name = nullptr;           // the display name; null: none
    uint32_t flags = 0;                      // QzOptionFlag
    uint32_t commandFacts = 0;               // QzCommandFact of a command row
    QzOptionHelp help{};
    uint32_t helpOf = 0;  // the help of this word shows that entry instead
    QzOptionValue value = QzOptionValue::Optional;
    std::span<QzWordRow const> choices{};  // the sub-option words of the value
    uint32_t absent = kQzNoChoice;         // the choice taken without a value
    uint32_t store = kQzNoStore;           // the option-data id the row writes
    uint32_t replacedBy = 0;               // deprecated: the option that takes over
    QzOptionHandler on = nullptr;
    QzOptionHandler off = nullptr;  // the negated form; null: not offered
    QzOptionListHandler listLine = nullptr;
};

// One row of a wide word table (the self-extractor type names of the data
// file); a table ends with a null name.
struct QzWordRowW {
    wchar_t const* name;
    uint32_t value;
};

// Modes of qzSearchOption: the word ends at the first "=" (an option word),
// is the whole text (a single sub-option value), or ends at the first ","
// (an item of a sub-option list).
enum class QzSearchMode : uint16_t { Option = 0, Value = 1, ListItem = 2 };

// The longest text a lookup accepts, "=" and value included.
constexpr unsigned int kQzMaxOptionText = 270;

// Looks a word up without regard to case: an exact row wins at once, else a
// unique prefix. 0 found (value and flags set); 2 (option mode) or 3
// ambiguous; 4 (option mode) or 5 not found or not a word; 23 too long.
unsigned int qzSearchOption(char const* text, std::span<QzWordRow const> table, QzSearchMode mode,
                            uint32_t& value, uint32_t& flags);
unsigned int qzSearchOption(char const* text, std::span<QzWordRow const> table, QzSearchMode mode,
                            uint32_t& value);
// The same rule over a wide table, by the wide character classes.
unsigned int qzSearchOptionW(wchar_t const* text, std::span<QzWordRowW const> table,
                             QzSearchMode mode, uint32_t& value);

// A single sub-option value: its code, or the lookup's refusal.
inline unsigned int qzSearchChoice(char const* value, std::span<QzWordRow const> table,
                                   uint32_t& code) {
    return qzSearchOption(value, table, QzSearchMode::Value, code);
}

// A comma list, item by item: apply is called with each item's code and
// may refuse it; the first refused or unknown item ends the list.
template <class Apply>
unsigned int qzForEachListItem(char const* value, std::span<QzWordRow const> table, Apply apply) {
    char const* item = value;
    for (;;) {
        uint32_t code = 0;
        if (unsigned int const result = qzSearchOption(item, table, QzSearchMode::ListItem, code))
            return result;
        if (unsigned int const result = apply(code)) return result;
        char const* comma = std::strchr(item, ',');
        if (!comma) return 0;
        item = comma + 1;
    }
}

// A list code with the top bit clear is ORed into set; one with it set (the
// complement of what it removes, qzWithout) is ANDed in.
constexpr uint32_t qzWithout(uint32_t bits) {
    return ~bits;
}
inline void qzAccumulateCode(uint32_t& set, uint32_t code) {
    if (static_cast<int32_t>(code) >= 0)
        set |= code;
    else
        set &= code;
}

inline unsigned int qzAccumulateList(char const* value, std::span<QzWordRow const> table,
                                     uint32_t& set) {
    return qzForEachListItem(value, table, [&](uint32_t code) {
        qzAccumulateCode(set, code);
        return 0u;
    });
}

// Every row, commands first.
std::span<QzOptionRow const> qzOptionRows();
// The row of an id, negated or not; null for an id without one.
QzOptionRow const* qzOptionRow(uint32_t id);

// The word table of the native parse: every row's word and aliases.
std::span<QzWordRow const> qzOptionTable();

// A native option word without its option character; a leading "-" asks for
// the negated form, found only for a negatable row (else 4, with id and
// flags of the row).
unsigned int qzSearchOptionWord(char const* word, uint32_t& id, uint32_t& flags);

// The display name of an id (a negated id names its option); null when
// there is none.
wchar_t const* qzOptionName(uint32_t id);
// The name of an id for a message: "" when it has none.
wchar_t const* qzOptionNameOrEmpty(uint32_t id);

// The facts of a command id (0 for an id without a row).
uint32_t qzCommandFacts(uint32_t command);

// The words of a table for the help, lower case. A word beside the one it
// stands for: its "+" and "-" forms and a later word of the same code that
// have no help of their own. With help, a line for each ("word, +word -
// help"); without, all on one line.
std::wstring qzWordsHelp(std::span<QzWordRow const> table);
// The form of an id's value for the message that refuses it; null when
// its row names none.
wchar_t const* qzOptionForm(uint32_t id);

// The help entry an id's help shows (a deprecated word shows the option
// that replaced it).
uint32_t qzHelpTopic(uint32_t id);
// Hands the rows' help entries to the console's help.
void qzRegisterOptionHelp();
