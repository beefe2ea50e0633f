#pragma once
// The vocabulary of the native command line: the table of command and
// option words with their flags, the display names by which output names an
// option, and the one word lookup that every syntax and every sub-option
// list uses.
#include <cstdint>
#include <span>

// One row of a word table: upper-case word, id or code, flags. Sub-option
// tables use the value as a signed 32-bit code and leave flags 0.
struct _OPTION_ITEM {
    char const* name;
    uint32_t value;
    uint32_t flags;
};

namespace QzOptionFlag {
constexpr uint32_t Verify = 0x1;       // the pre-parse ends with the certificate verification
constexpr uint32_t Negatable = 0x2;    // a second leading hyphen gives id + 256
constexpr uint32_t FirstPass = 0x4;    // taken before the option file is read
constexpr uint32_t PreParse = 0x8;     // taken before the banner
constexpr uint32_t SfxLibrary = 0x10;  // the pre-parse loads the self-extractor library
}  // namespace QzOptionFlag

// Ids of the commands and options that the front end tells apart by name.
namespace QzOpt {
constexpr uint32_t Negated = 256;
constexpr uint32_t MaxId = 511;
constexpr uint32_t Add = 1;
constexpr uint32_t Configuration = 3;
constexpr uint32_t Extract = 8;
constexpr uint32_t Help = 16;
constexpr uint32_t Default = 29;
constexpr uint32_t Test = 32;
constexpr uint32_t Version = 33;
constexpr uint32_t View = 34;
constexpr uint32_t AltConfig = 38;
constexpr uint32_t ArchiveEach = 41;
constexpr uint32_t Authenticity = 45;
constexpr uint32_t Decode = 59;
constexpr uint32_t Elapsed = 63;
constexpr uint32_t Ftp = 72;
constexpr uint32_t KeyPassphrase = 80;
constexpr uint32_t KeyServer = 81;
constexpr uint32_t Ldap = 85;
constexpr uint32_t MailServer = 103;
constexpr uint32_t NoSmartCard = 117;
constexpr uint32_t NoZipExtension = 118;
constexpr uint32_t OptionChar = 122;
constexpr uint32_t Passphrase = 126;
constexpr uint32_t PgpPublicKey = 130;
constexpr uint32_t PgpSecretKey = 131;
constexpr uint32_t Priority = 134;
constexpr uint32_t Volume = 173;
constexpr uint32_t Wipe = 174;
constexpr uint32_t Shred = 149;
constexpr uint32_t ZipDate = 176;
constexpr uint32_t ArchiveDate = 40;
constexpr uint32_t NoArchiveExtension = 113;
}  // namespace QzOpt

// One row of a wide word table (the self-extractor type names of the data
// file); a table ends with a null name.
struct _OPTION_ITEMW {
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
unsigned int qzSearchOption(char const* text, std::span<_OPTION_ITEM const> table,
                            QzSearchMode mode, uint32_t& value, uint32_t& flags);
unsigned int qzSearchOption(char const* text, std::span<_OPTION_ITEM const> table,
                            QzSearchMode mode, uint32_t& value);
// The same rule over a wide table, by the wide character classes.
unsigned int qzSearchOptionW(wchar_t const* text, std::span<_OPTION_ITEMW const> table,
                             QzSearchMode mode, uint32_t& value);

// The native parse table, in its listing order.
std::span<_OPTION_ITEM const> qzOptionTable();

// A native option word without its option character; a leading "-" asks for
// the negated form, found only for a negatable row (else 4, with id and
// flags of the row).
unsigned int qzSearchOptionWord(char const* word, uint32_t& id, uint32_t& flags);

// The display name of an id (a negated id names its option); null when
// there is none.
wchar_t const* qzOptionName(uint32_t id);
