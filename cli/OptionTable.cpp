#include "cli/OptionTable.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <string>
#include <string_view>

namespace {

constexpr _OPTION_ITEM kOptions[] = {
    {"204", 35, QzOptionFlag::Negatable},
    {"ADD", 1, QzOptionFlag::Negatable},
    {"AFTER", 36, QzOptionFlag::Negatable},
    {"ALGSTREAM", 37, 0},
    {"ALTCONFIG", 38, QzOptionFlag::PreParse},
    {"ALTSTREAM", 39, QzOptionFlag::Negatable},
    {"ARCHIVEDATE", 40, QzOptionFlag::Negatable},
    {"ARCHIVEEACH", 41, QzOptionFlag::Verify | QzOptionFlag::PreParse},
    {"ARCHIVETYPE", 42, QzOptionFlag::Negatable | QzOptionFlag::FirstPass},
    {"ASCII", 43, QzOptionFlag::Negatable},
    {"ATTRIBUTES", 44, QzOptionFlag::Negatable},
    {"AUTHENTICITY", 45, 0},
    {"AUTHENTICATE", 46, QzOptionFlag::Negatable},
    {"AVARGS", 47, QzOptionFlag::Negatable},
    {"AVSCAN", 48, QzOptionFlag::Negatable},
    {"BEFORE", 49, QzOptionFlag::Negatable},
    {"BINARY", 50, QzOptionFlag::Negatable},
    {"BZIP2", 52, QzOptionFlag::Negatable},
    {"CD", 53, QzOptionFlag::Verify | QzOptionFlag::Negatable},
    {"CERTIFICATE", 151, QzOptionFlag::Verify | QzOptionFlag::Negatable},
    {"COMMENT", 54, QzOptionFlag::Negatable},
    {"CONFIGURATION", 3, QzOptionFlag::Verify | QzOptionFlag::PreParse | QzOptionFlag::SfxLibrary},
    {"CONSOLE", 4, 0},
    {"CRL", 55, QzOptionFlag::Verify | QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"CRYPTALGORITHM", 56, QzOptionFlag::Verify | QzOptionFlag::Negatable},
    {"CRYPTOPTIONS", 57, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"VKTIMPLODE", 58, QzOptionFlag::Negatable},
    {"DECODE", 59, 0},
    {"DEFAULT", 29, QzOptionFlag::Verify | QzOptionFlag::PreParse | QzOptionFlag::SfxLibrary},
    {"DEFLATE64", 60, QzOptionFlag::Negatable},
    {"DELETE", 5, 0},
    {"DIRECTORIES", 62, QzOptionFlag::Negatable},
    {"ELAPSED", 63, 0},
    {"EMBEDDED", 64, QzOptionFlag::Negatable},
    {"ENCODE", 65, QzOptionFlag::Negatable},
    {"ERROR", 66, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"EXCLUDE", 67, QzOptionFlag::Negatable},
    {"EXTRACT", 8, QzOptionFlag::Negatable},
    {"FAST", 68, 0},
    {"FILETYPE", 69, QzOptionFlag::Negatable},
    {"FIPSMODE", 71, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"FIX", 9, 0},
    {"FTP", 72, QzOptionFlag::Negatable},
    {"GROUPADD", 11, QzOptionFlag::Verify},
    {"GROUPDESC", 73, QzOptionFlag::Verify | QzOptionFlag::PreParse},
    {"GROUPDETAIL", 12, QzOptionFlag::Verify},
    {"GROUPFILE", 74, QzOptionFlag::Verify | QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"GROUPLIST", 13, QzOptionFlag::Verify},
    {"GROUPREMOVE", 14, QzOptionFlag::Verify},
    {"HASH", 152, QzOptionFlag::Verify | QzOptionFlag::Negatable},
    {"HEADER", 75, QzOptionFlag::Negatable},
    {"HELP", 16, 0},
    {"ID", 76, QzOptionFlag::Negatable},
    {"INCLUDE", 77, QzOptionFlag::Negatable},
    {"JOBID", 78, QzOptionFlag::PreParse},
    {"KEYFILE", 79, 0},
    {"KEYPASSPHRASE", 80, QzOptionFlag::Verify | QzOptionFlag::Negatable},
    {"KEYSERVER", 81, QzOptionFlag::Verify | QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"LARGER", 84, QzOptionFlag::Negatable},
    {"LDAP", 85, QzOptionFlag::Verify | QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"LEVEL", 86, QzOptionFlag::Negatable},
    {"LINKS", 87, QzOptionFlag::Negatable},
    {"LISTCERTIFICATES", 18, QzOptionFlag::Verify},
    {"LISTCRYPTALGORITHMS", 19, 0},
    {"LISTHASHALGORITHMS", 20, 0},
    {"LISTCHAR", 88, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"LISTFILE", 89, 0},
    {"LISTSFXTYPES", 22, QzOptionFlag::SfxLibrary},
    {"LOCALE", 90, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"LOG", 91, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"LOGERROR", 92, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"LOGOPTIONS", 93, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"LOWERCASE", 94, QzOptionFlag::Negatable},
    {"LZMA", 95, QzOptionFlag::Negatable},
    {"MACHINEINFO", 24, 0},
    {"MAILBCC", 97, QzOptionFlag::Negatable},
    {"MAILBODY", 98, QzOptionFlag::Negatable},
    {"MAILCC", 99, QzOptionFlag::Negatable},
    {"MAILFROM", 101, QzOptionFlag::Negatable},
    {"MAILOPTIONS", 100, QzOptionFlag::Negatable},
    {"MAILREPLYTO", 102, QzOptionFlag::Negatable},
    {"MAILSERVER", 103, QzOptionFlag::Negatable},
    {"MAILSUBJECT", 104, QzOptionFlag::Negatable},
    {"MAILTO", 105, QzOptionFlag::Negatable},
    {"MASK", 106, QzOptionFlag::Negatable},
    {"MAXIMUM", 107, QzOptionFlag::Negatable},
    {"MESSAGEDIGEST", 26, 0},
    {"MORE", 108, QzOptionFlag::Negatable},
    {"MOVE", 109, QzOptionFlag::Negatable},
    {"MOVEARCHIVE", 110, QzOptionFlag::Negatable},
    {"MT", 111, QzOptionFlag::Negatable},
    {"NAMESFX", 143, QzOptionFlag::SfxLibrary},
    {"NEWER", 112, QzOptionFlag::Negatable},
    {"NOARCHIVEEXTENSION", 113, QzOptionFlag::Negatable},
    {"NOEXTENDED", 114, QzOptionFlag::Negatable},
    {"NOFIX", 115, QzOptionFlag::Negatable},
    {"NOSMARTCARD", 117, QzOptionFlag::Negatable},
    {"NOZIPEXTENSION", 118, QzOptionFlag::Negatable},
    {"NORMAL", 119, 0},
    {"OLDER", 120, QzOptionFlag::Negatable},
    {"OPENFILE", 121, QzOptionFlag::Negatable},
    {"OPENSSLCOPYRIGHT", 27, 0},
    {"OPTIONCHAR", 122, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"OVERWRITE", 124, QzOptionFlag::Negatable},
    {"OWNER", 125, QzOptionFlag::Negatable},
    {"PAS", 126, QzOptionFlag::Negatable},
    {"PASS", 126, QzOptionFlag::Negatable},
    {"PASSPHRASE", 126, QzOptionFlag::Negatable},
    {"PASSWORD", 126, QzOptionFlag::Negatable},
    {"PATH", 127, QzOptionFlag::Negatable},
    {"PERMISSION", 129, QzOptionFlag::Negatable},
    {"PGPPUBLICKEY", 130, QzOptionFlag::FirstPass},
    {"PGPSECRETKEY", 131, QzOptionFlag::FirstPass},
    {"PPMD", 132, QzOptionFlag::Negatable},
    {"PREVIEW", 133, 0},
    {"PRINT", 28, 0},
    {"PRIORITY", 134, QzOptionFlag::Negatable},
    {"RECIPIENT", 135, QzOptionFlag::Verify | QzOptionFlag::Negatable},
    {"RECURSE", 136, QzOptionFlag::Negatable},
    {"RENAME", 137, QzOptionFlag::Negatable},
    {"RUNCONTEXT", 138, QzOptionFlag::FirstPass},
    {"RUNAFTER", 145, QzOptionFlag::Negatable | QzOptionFlag::SfxLibrary},
    {"SFX", 139, QzOptionFlag::Negatable | QzOptionFlag::SfxLibrary},
    {"SFXDESTINATION", 140, QzOptionFlag::Negatable | QzOptionFlag::SfxLibrary},
    {"SFXDIRECTORIES", 141, QzOptionFlag::Negatable | QzOptionFlag::SfxLibrary},
    {"SFXLOGFILE", 142, QzOptionFlag::Negatable | QzOptionFlag::SfxLibrary},
    {"SFXOVERWRITE", 144, QzOptionFlag::Negatable | QzOptionFlag::SfxLibrary},
    {"SFXTITLE", 146, QzOptionFlag::Negatable | QzOptionFlag::SfxLibrary},
    {"SFXUITYPE", 147, QzOptionFlag::Negatable | QzOptionFlag::SfxLibrary},
    {"SHORTNAME", 148, QzOptionFlag::Negatable},
    {"SHRED", 149, QzOptionFlag::Negatable},
    {"SIGN", 150, QzOptionFlag::Verify | QzOptionFlag::Negatable},
    {"SILENT", 153, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"SMALLER", 154, QzOptionFlag::Negatable},
    {"SNMPTRAPHOST", 155, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"SORT", 156, QzOptionFlag::Negatable},
    {"SPAN", 157, QzOptionFlag::Negatable},
    {"SPEED", 158, 0},
    {"STORE", 160, 0},
    {"STREAM", 161, QzOptionFlag::Negatable},
    {"STRICT", 162, QzOptionFlag::Verify | QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"SUBSTITUTION", 163, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"TEST", 32, QzOptionFlag::Negatable},
    {"TEMP", 164, QzOptionFlag::Negatable},
    {"TIMEOUT", 165, QzOptionFlag::Negatable},
    {"TIMES", 166, QzOptionFlag::Negatable},
    {"TRANSLATE", 168, QzOptionFlag::Negatable},
    {"TS", 167, QzOptionFlag::Negatable},
    {"UPPERCASE", 169, QzOptionFlag::Negatable},
    {"USEPGPNAME", 170, QzOptionFlag::Negatable},
    {"UTF8", 171, QzOptionFlag::Negatable},
    {"VERIFYSIGNER", 172, QzOptionFlag::Verify | QzOptionFlag::Negatable},
    {"VERSION", 33, 0},
    {"VIEW", 34, QzOptionFlag::Negatable},
    {"VOLUME", 173, QzOptionFlag::Negatable},
    {"WIPE", 174, QzOptionFlag::Negatable},
    {"WARNING", 128, QzOptionFlag::Negatable | QzOptionFlag::PreParse},
    {"ZIPDATE", 176, QzOptionFlag::Negatable},
    {"ZONEIDENTIFIER", 177, QzOptionFlag::Negatable},
};

struct OptionName {
    uint32_t id;
    wchar_t const* name;
};

constexpr OptionName kNames[] = {
    {35, L"204"},
    {1, L"Add"},
    {36, L"After"},
    {37, L"AlgStream"},
    {38, L"AltConfig"},
    {39, L"AltStream"},
    {40, L"ArchiveDate"},
    {41, L"ArchiveEach"},
    {42, L"ArchiveType"},
    {43, L"ASCII"},
    {44, L"Attributes"},
    {45, L"Authenticity"},
    {46, L"Authenticate"},
    {47, L"AVArgs"},
    {48, L"AVScan"},
    {49, L"Before"},
    {50, L"Binary"},
    {52, L"BZIP2"},
    {53, L"CD"},
    {151, L"Certificate"},
    {54, L"Comment"},
    {3, L"Configuration"},
    {4, L"Console"},
    {55, L"CRL"},
    {56, L"CryptAlgorithm"},
    {57, L"CryptOptions"},
    {58, L"VKTImplode"},
    {59, L"Decode"},
    {29, L"Default"},
    {60, L"Deflate64"},
    {5, L"Delete"},
    {62, L"Directories"},
    {63, L"Elapsed"},
    {64, L"Embedded"},
    {65, L"Encode"},
    {66, L"Error"},
    {67, L"Exclude"},
    {8, L"Extract"},
    {68, L"Fast"},
    {69, L"FileType"},
    {70, L"Filter"},
    {71, L"FIPSMode"},
    {9, L"Fix"},
    {72, L"FTP"},
    {11, L"GroupAdd"},
    {73, L"GroupDesc"},
    {12, L"GroupDetail"},
    {74, L"GroupFile"},
    {13, L"GroupList"},
    {14, L"GroupRemove"},
    {152, L"Hash"},
    {75, L"Header"},
    {16, L"Help"},
    {76, L"ID"},
    {77, L"Include"},
    {78, L"JobID"},
    {79, L"KeyFile"},
    {80, L"KeyPassphrase"},
    {81, L"KeyServer"},
    {84, L"Larger"},
    {85, L"LDAP"},
    {86, L"Level"},
    {87, L"Links"},
    {18, L"ListCertificates"},
    {88, L"ListChar"},
    {19, L"ListCryptAlgorithms"},
    {89, L"ListFile"},
    {20, L"ListHashAlgorithms"},
    {22, L"ListSfxTypes"},
    {90, L"Locale"},
    {91, L"Log"},
    {92, L"LogError"},
    {93, L"LogOptions"},
    {94, L"Lowercase"},
    {95, L"LZMA"},
    {24, L"MachineInfo"},
    {97, L"MailBCC"},
    {98, L"MailBody"},
    {99, L"MailCC"},
    {101, L"MailFrom"},
    {100, L"MailOptions"},
    {102, L"MailReplyTo"},
    {103, L"MailServer"},
    {104, L"MailSubject"},
    {105, L"MailTo"},
    {106, L"Mask"},
    {107, L"Maximum"},
    {108, L"More"},
    {109, L"Move"},
    {110, L"MoveArchive"},
    {26, L"MessageDigest"},
    {111, L"MT"},
    {143, L"NameSfx"},
    {112, L"Newer"},
    {113, L"NoArchiveExtension"},
    {114, L"NoExtended"},
    {115, L"NoFix"},
    {117, L"NoSmartCard"},
    {118, L"NoZIPExtension"},
    {119, L"Normal"},
    {120, L"Older"},
    {121, L"OpenFile"},
    {27, L"OpenSSLCopyright"},
    {122, L"OptionChar"},
    {124, L"Overwrite"},
    {125, L"Owner"},
    {126, L"Passphrase"},
    {127, L"Path"},
    {129, L"Permission"},
    {130, L"PGPPublicKey"},
    {131, L"PGPSecretKey"},
    {132, L"PPMD"},
    {133, L"Preview"},
    {28, L"Print"},
    {134, L"Priority"},
    {135, L"Recipient"},
    {136, L"Recurse"},
    {137, L"Rename"},
    {138, L"RunContext"},
    {145, L"RunAfter"},
    {139, L"Sfx"},
    {140, L"SfxDestination"},
    {141, L"SfxDirectories"},
    {142, L"SfxLogfile"},
    {144, L"SfxOverwrite"},
    {146, L"SfxTitle"},
    {147, L"SfxUIType"},
    {148, L"Shortname"},
    {149, L"Shred"},
    {150, L"Sign"},
    {153, L"Silent"},
    {154, L"Smaller"},
    {155, L"SnmpTrapHost"},
    {156, L"Sort"},
    {157, L"Span"},
    {158, L"Speed"},
    {160, L"Store"},
    {161, L"Stream"},
    {162, L"Strict"},
    {163, L"Substitution"},
    {32, L"Test"},
    {164, L"Temp"},
    {165, L"Timeout"},
    {166, L"Times"},
    {168, L"Translate"},
    {167, L"TS"},
    {169, L"Uppercase"},
    {170, L"UsePGPName"},
    {171, L"UTF8"},
    {172, L"VerifySigner"},
    {33, L"Version"},
    {34, L"View"},
    {173, L"Volume"},
    {174, L"Wipe"},
    {128, L"Warning"},
    {176, L"ZIPDate"},
    {177, L"ZoneIdentifier"},
};

bool isWordStart(char c) {
    auto const u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '+';
}

bool isWordStart(wchar_t c) {
    return std::iswalnum(static_cast<wint_t>(c)) || c == L'-' || c == L'+';
}

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

wchar_t upper(wchar_t c) {
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

// The one matching rule of every word table, narrow or wide: an exact row
// wins at once, else a unique prefix. Row is a table row with name and
// value; found is called with the matching row.
template <class Char, class Row, class Found>
unsigned int searchRows(Char const* text, std::span<Row const> table, QzSearchMode mode,
                        Found found) {
    unsigned int const notFound = mode == QzSearchMode::Option ? 4 : 5;
    unsigned int const ambiguous = mode == QzSearchMode::Option ? 2 : 3;
    if (!text || !isWordStart(*text)) return notFound;
    std::basic_string_view<Char> const whole(text);
    if (whole.size() > kQzMaxOptionText) return 23;
    size_t end = whole.size();
    if (mode == QzSearchMode::Option)
        end = std::min(end, whole.find(Char('=')));
    else if (mode == QzSearchMode::ListItem)
        end = std::min(end, whole.find(Char(',')));
    std::basic_string<Char> word(whole.substr(0, end));
    for (Char& c : word)
        c = upper(c);

    unsigned int matches = 0;
    for (Row const& row : table) {
        if (!row.name) break;
        std::basic_string_view<Char> const name(row.name);
        if (name == word) {
            found(row);
            return 0;
        }
        if (!word.empty() && name.substr(0, word.size()) == word) {
            if (++matches == 1) found(row);
        }
    }
    if (matches == 1) return 0;
    return matches ? ambiguous : notFound;
}

}  // namespace

unsigned int qzSearchOption(char const* text, std::span<_OPTION_ITEM const> table,
                            QzSearchMode mode, uint32_t& value, uint32_t& flags) {
    return searchRows(text, table, mode, [&](_OPTION_ITEM const& row) {
        value = row.value;
        flags = row.flags;
    });
}

unsigned int qzSearchOptionW(wchar_t const* text, std::span<_OPTION_ITEMW const> table,
                             QzSearchMode mode, uint32_t& value) {
    return searchRows(text, table, mode, [&](_OPTION_ITEMW const& row) { value = row.value; });
}

unsigned int qzSearchOption(char const* text, std::span<_OPTION_ITEM const> table,
                            QzSearchMode mode, uint32_t& value) {
    uint32_t flags = 0;
    return qzSearchOption(text, table, mode, value, flags);
}

std::span<_OPTION_ITEM const> qzOptionTable() {
    return kOptions;
}

unsigned int qzSearchOptionWord(char const* word, uint32_t& id, uint32_t& flags) {
    if (word && *word == '-') {
        unsigned int const result =
            qzSearchOption(word + 1, kOptions, QzSearchMode::Option, id, flags);
        if (result) return result;
        if (!(flags & QzOptionFlag::Negatable)) return 4;
        id += QzOpt::Negated;
        return 0;
    }
    return qzSearchOption(word, kOptions, QzSearchMode::Option, id, flags);
}

wchar_t const* qzOptionName(uint32_t id) {
    if (id > QzOpt::Negated) id -= QzOpt::Negated;
    for (OptionName const& row : kNames)
        if (row.id == id) return row.name;
    return nullptr;
}
