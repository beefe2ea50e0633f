// The configuration listing: every setting of the run's option set as
// "name = value", in five sections: the two-column summary, the one-line
// settings, the self-extractor and contingency-key sections, and the item
// filters of compression and extraction. Secrets never show.
#include <cwchar>
#include <string>
#include <vector>

#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzCompressProfile.h"
#include "certs/BaseCert.h"
#include "cli/OptionIds.h"
#include "cli/ZipOptions.h"
#include "codec/QzCompressMethod.h"
#include "console/ConsoleWriter.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/text/QzTextFormat.h"
#include "options/policy/QzPolicyData.h"
#include "options/settings/SfxOptionData.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/OptionObjects.h"
#include "zip/QzZipSfx.h"

namespace {

// A value and its name; tables end with a null name.
struct NameRow {
    uint32_t code;
    wchar_t const* name;
};
using Table = NameRow const*;

constexpr NameRow kOnOff[] = {{0, nullptr}};
constexpr NameRow kAddModes[] = {{0, L"Add All Files"},
                                 {1, L"Freshen Files"},
                                 {2, L"Incremental (clear archive bit)"},
                                 {3, L"Incremental (do not clear archive bit)"},
                                 {4, L"Add and Update Files"},
                                 {5, L"Archive"},
                                 {0, nullptr}};
constexpr NameRow kArchiveDates[] = {
    {0, L"None"}, {1, L"Newest"}, {2, L"Oldest"}, {3, L"Retain"}, {0, nullptr}};
constexpr NameRow kCommentModes[] = {{0, L"None"},    {3, L"Update"},    {4, L"Unchanged"},
                                     {2, L"Freshen"}, {7, L"All files"}, {1, L"Added files"},
                                     {0, nullptr}};
constexpr NameRow kMethods[] = {{0, L"Store"},        {8, L"Deflate"}, {9, L"Deflate64"},
                                {10, L"VKT Implode"}, {12, L"BZIP2"},  {14, L"LZMA"},
                                {98, L"PPMd"},        {0, nullptr}};
constexpr NameRow kCrlFlags[] = {{2, L"Static"}, {16, L"OCSP"}, {0, nullptr}};
constexpr NameRow kExtractModes[] = {
    {0, L"Extract All Files"}, {1, L"Freshen Files"}, {2, L"Update Files"}, {0, nullptr}};
constexpr NameRow kTestModes[] = {
    {0, L"All Files"}, {1, L"Freshen Files"}, {2, L"Update Files"}, {0, nullptr}};
constexpr NameRow kIds[] = {{1, L"User"}, {2, L"Group"}, {0, nullptr}};
constexpr NameRow kLinks[] = {{1024, L"Symbolic Link"}, {2048, L"Hard Link"}, {0, nullptr}};
constexpr NameRow kShortNames[] = {{0, L"None"}, {1, L"DOS 8.3"}, {2, L"OS/2 8.3"}, {0, nullptr}};
constexpr NameRow kShred[] = {
    {0, L"None"}, {1, L"Random"}, {3, L"DOD 5220.22-M"}, {2, L"NSA"}, {0, nullptr}};
constexpr NameRow kSorts[] = {{8, L"CRC"},
                              {32776, L"CRC, Reverse"},
                              {4, L"Date"},
                              {32772, L"Date, Reverse"},
                              {8194, L"Extension"},
                              {40962, L"Extension, Reverse"},
                              {12289, L"Name"},
                              {45057, L"Name, Reverse"},
                              {10, L"Natural"},
                              {32778, L"Natural, Reverse"},
                              {0, L"None"},
                              {6, L"Ratio"},
                              {32774, L"Ratio, Reverse"},
                              {3, L"Size"},
                              {32771, L"Size, Reverse"},
                              {8201, L"Comment"},
                              {40969, L"Comment, Reverse"},
                              {0, nullptr}};
constexpr NameRow kSpanFormats[] = {
    {0, L"None"}, {1, L"Format"}, {2, L"Quick"}, {3, L"Wipe"}, {0, nullptr}};
constexpr NameRow kTimes[] = {{1, L"Accessed"}, {2, L"Modified"}, {4, L"Created"},
                              {7, L"All"},      {0, L"None"},     {0, nullptr}};
constexpr NameRow kViews[] = {{0, L"Normal"}, {1, L"Brief"}, {2, L"Detail"}, {0, nullptr}};
constexpr NameRow kCryptOptions[] = {{256, L"Smartcard"}, {16384, L"Win2000"}, {0, nullptr}};
constexpr NameRow kLogOptions[] = {{0, L"None"}, {1, L"Start"}, {2, L"Stop"}, {0, nullptr}};
constexpr NameRow kMailOptions[] = {
    {0, L"None"}, {2, L"Each"}, {1, L"Instructions"}, {4, L"Undisclosed"}, {0, nullptr}};
constexpr NameRow kSignModes[] = {{0, L"None"},
                                  {4, L"Central directory"},
                                  {2, L"Individual files"},
                                  {6, L"Central directory and individual files"},
                                  {0, nullptr}};
constexpr NameRow kDisplay[] = {{65535, L"All"}, {2, L"Copying"},    {1, L"Progress"},
                                {4, L"Banner"},  {8, L"FileHeader"}, {255, L"Normal"},
                                {512, L"Error"}, {1023, L"Output"},  {32768, L"Input"},
                                {0, L"None"},    {0, nullptr}};
constexpr NameRow kStrict[] = {
    {1, L"KeyUsage"}, {2, L"TimeValid"}, {4, L"TimeNesting"}, {0, nullptr}};
constexpr NameRow kFileTypes[] = {{0x100, L"Block Device"},  {0x200, L"Char Device"},
                                  {0x10, L"Directory"},      {0x800, L"Hard Link"},
                                  {0x2, L"Hidden"},          {0x1000, L"Pipe"},
                                  {0x80, L"Regular"},        {0x2000, L"Socket"},
                                  {0x400, L"Symbolic Link"}, {0, nullptr}};
constexpr NameRow kOverwrite[] = {{4, L"Prompt"},
                                  {0, L"Never (skip)"},
                                  {3, L"Always Overwrite"},
                                  {6, L"Increment"},
                                  {0, nullptr}};
constexpr NameRow kPaths[] = {{0, L"No Path Information"},
                              {1, L"Relative Path"},
                              {2, L"Specified Path"},
                              {3, L"Full Path"},
                              {0, nullptr}};
constexpr NameRow kLineEnds[] = {{0, L"None - No Conversion"},
                                 {1, L"DOS/Windows - CR/LF"},
                                 {2, L"Mac - CR"},
                                 {3, L"Unix - LF"},
                                 {4, L"OS - System default"},
                                 {5, L"EBCDIC - NL"},
                                 {6, L"EBCDIC - LF"},
                                 {7, L"EBCDIC - CRLF"},
                                 {8, L"EBCDIC - LFCR"},
                                 {9, L"EBCDIC - CRNL"},
                                 {10, L"Remove"},
                                 {0, nullptr}};
constexpr NameRow kSfxOverwrite[] = {
    {0, L"Prompt"},       {2, L"Patch"},    {4, L"Always Overwrite"},  {6, L"Update"},
    {8, L"Never (skip)"}, {10, L"Freshen"}, {4098, L"Test and Patch"}, {8192, L"Backup and Patch"},
    {0, nullptr}};

// The values of the option store as the listing reads them.
struct StoreReader {
    CLIOptionData& store;
    uint32_t number(unsigned int id) const {
        uint32_t v = 0;
        store.getInt32(id, &v);
        return v;
    }
    bool isOn(unsigned int id) const {
        return (store.getInt32(id, nullptr) & QzOptionStatus::On) != 0;
    }
    // Whether a text setting is switched on: its status, not its text.
    bool textIsOn(unsigned int id) const {
        wchar_t const* t = nullptr;
        return (store.getString(id, &t) & QzOptionStatus::On) != 0;
    }
    wchar_t const* text(unsigned int id) const {
        wchar_t const* t = nullptr;
        store.getString(id, &t);
        return t;
    }
};

wchar_t const* nameOf(Table table, uint32_t code) {
    for (Table row = table; row->name; ++row)
        if (row->code == code) return row->name;
    return nullptr;
}

wchar_t const* onOff(bool on) {
    return on ? L"Enabled" : L"Disabled";
}

wchar_t const* lockMarker(uint32_t locks, uint32_t bit) {
    return (locks & bit) ? L" *" : L"";
}

wchar_t const* orWord(QzString const& text, wchar_t const* word) {
    return text.isEmpty() ? word : text.c_str();
}

}  // namespace

wchar_t const* joinFlagNames(QzString& out, NameRow const* table, unsigned int value);

wchar_t const* joinFlagNames(QzString& out, NameRow const* table, unsigned int value) {
    out.truncate(0);
    if (wchar_t const* exact = nameOf(table, value)) {
        out = exact;
        return out.c_str();
    }
    for (Table row = table; row->name; ++row) {
        if (row->code == 0 || (row->code & value) != row->code) continue;
        if (!out.isEmpty()) out.append(L", ");
        out.append(row->name);
    }
    return out.c_str();
}

void ZipOptions::printLogInfo(uint32_t id) {
    CLIOptionData& store = data();
    bool const normal = id == QzOpt::Log;
    uint32_t targets = 0;
    store.getInt32(normal ? QzOd::LogTargets : QzOd::ErrorLogTargets, &targets);
    wchar_t const* file = nullptr;
    store.getString(normal ? QzOd::LogFile : QzOd::ErrorLogFile, &file);
    QzString text;
    if (targets == 0) text = L"none";
    for (auto [bit, word] : {std::pair{0x1u, L"stdout"}, std::pair{0x2u, L"stderr"},
                             std::pair{0x4u, L"syslog"}, std::pair{0x10u, L"snmp"}}) {
        if (!(targets & bit)) continue;
        if (!text.isEmpty()) text.append(L", ");
        text.append(word);
    }
    if (file && *file) {
        if (!text.isEmpty()) text.append(L", ");
        text.append(file);
    }
    printFormat(nullptr, L"%1!s! = %2!s!", getOptionName(id), text);
    printNewLine();
}

void ZipOptions::printFilter(void* format, QzItemFilter* filter, bool compress) {
    CLIOptionData& store = data();
    unsigned int const usage = filter ? filter->getUsageMask() : 0;
    auto line = [&](uint32_t id, wchar_t const* value) {
        printFormat(nullptr, L"\t%1!s! = %2!s!", getOptionName(id), value);
        printNewLine();
    };
    auto number = [&](unsigned int dataId) { return StoreReader{store}.number(dataId); };
    QzString text;
    auto dateLine = [&](uint32_t id, unsigned int bit, bool lower) {
        text = onOff((usage & bit) != 0);
        if (filter) {
            QzDate const date =
                lower ? filter->getMinDate(Qz_DATE_MODIFY) : filter->getMaxDate(Qz_DATE_MODIFY);
            if (date.isSet()) {
                QzString when;
                qzTextToString(format, when, date, 0x12);
                text.append(L", ");
                text.append(when.c_str());
            }
        }
        line(id, text.c_str());
    };
    auto patternLine = [&](uint32_t id, wchar_t const* patterns) {
        printFormat(nullptr, L"\t%1!s! = ", getOptionName(id));
        if (!filter || !patterns) {
            ::print(L"Disabled");
        } else {
            for (wchar_t const* p = patterns; *p; p += std::wcslen(p) + 1) {
                if (p != patterns) ::print(L";");
                printFormat(nullptr, L"%1!s!", p);
            }
        }
        printNewLine();
    };
    auto sizeLine = [&](uint32_t id, unsigned int bit, bool lower) {
        if (!filter) {
            printFormat(nullptr, L"\t%1!s! = %2!s!%3!s!", getOptionName(id), L"Disabled", L" ");
        } else {
            QzString size;
            qzTextToString(format, size, lower ? filter->getMinSize() : filter->getMaxSize());
            std::wstring const tail = L", " + std::wstring(size.c_str());
            printFormat(nullptr, L"\t%1!s! = %2!s!%3!s!", getOptionName(id), onOff(usage & bit),
                        tail.c_str());
        }
        printNewLine();
    };
    auto spanLine = [&](uint32_t id, unsigned int bit, unsigned int dayFlag, bool newer) {
        if (!filter || !(usage & bit)) {
            printFormat(nullptr, L"\t%1!s! = %2!s!%3!s!", getOptionName(id), L"Disabled", L" ");
            printNewLine();
            return;
        }
        long long const total =
            (newer ? filter->getNewerDate(Qz_DATE_MODIFY) : filter->getOlderDate(Qz_DATE_MODIFY))
                .getTotalSeconds();
        unsigned long long const seconds = total < 0 ? 0 : static_cast<unsigned long long>(total);
        QzString span;
        if (filter->getFilterFlags() & dayFlag)
            qzTextFormat(format, span, L"%1!llu! days", seconds / 86400);
        else
            qzTextFormat(format, span, L"%1!llu! days, %2!u! hours, %3!u! minutes, %4!u! seconds",
                         seconds / 86400, static_cast<unsigned int>(seconds / 3600 % 24),
                         static_cast<unsigned int>(seconds / 60 % 60),
                         static_cast<unsigned int>(seconds % 60));
        std::wstring const tail = L", " + std::wstring(span.c_str());
        printFormat(nullptr, L"\t%1!s! = %2!s!%3!s!", getOptionName(id), L"Enabled", tail.c_str());
        printNewLine();
    };

    dateLine(QzOpt::After, 0x200, true);
    uint32_t const alt = number(compress ? QzOd::AltStreamAdd : QzOd::AltStreamExtract);
    line(QzOpt::AltStream, (alt & 2) ? L"All" : (alt & 1) ? L"Native" : L"None");
    dateLine(QzOpt::Before, 0x2000, false);
    patternLine(QzOpt::Exclude, filter ? filter->getExcludePattern() : nullptr);
    if (compress) {
        QzString types;
        joinFlagNames(types, kFileTypes, filter ? filter->getIncludeFileTypes() : 0);
        line(QzOpt::FileType, orWord(types, L"None"));
    }
    patternLine(QzOpt::Include, filter ? filter->getIncludePattern() : nullptr);
    sizeLine(QzOpt::Larger, 0x10, true);
    QzString attributes;
    qzTextAttributeToString(format, attributes,
                            ~number(compress ? QzOd::AddMask : QzOd::ExtractMask), 0x12);
    line(QzOpt::Mask, attributes.c_str());
    spanLine(QzOpt::Newer, 0x200000, 2, true);
    spanLine(QzOpt::Older, 0x20000, 4, false);
    line(QzOpt::Overwrite,
         nameOf(kOverwrite, number(compress ? QzOd::CreateOverwrite : QzOd::ExtractOverwrite)));
    if (compress) {
        printFormat(nullptr, L"\t%1!s! (%2!s!) = %3!s!", getOptionName(QzOpt::Overwrite),
                    getOptionName(QzOpt::ArchiveEach),
                    nameOf(kOverwrite, number(QzOd::ArchiveOverwrite)));
        printNewLine();
    }
    uint32_t const path =
        compress ? number(QzOd::PathStorage) : (number(QzOd::KeepPaths) == 1 ? 3u : 0u);
    line(QzOpt::Path, nameOf(kPaths, path));
    sizeLine(QzOpt::Smaller, 0x20, false);
    line(QzOpt::Translate,
         nameOf(kLineEnds, number(compress ? QzOd::CreateEOL : QzOd::ExtractEOL)));
}

namespace {

// The session's name of a hash id; "Disabled" when no algorithm has it.
QzString hashName(QzSession* session, uint32_t id) {
    QzString name;
    QzCryptoAlgIteratorPtr rows =
        session ? session->getCryptoAlgIterator(QzAlgId::ClassHash) : QzCryptoAlgIteratorPtr();
    for (QzCryptoAlgPtr a = rows ? rows->next() : QzCryptoAlgPtr(); a; a = rows->next())
        if (a->id() == id) {
            name = a->name().c_str();
            return name;
        }
    name = L"Disabled";
    return name;
}

// A certificate's display text, or "Disabled" without one.
QzString certificateText(QzCertificate* certificate, bool markOpenPGP) {
    QzString text;
    BaseCert* base = certificate ? qzQuery<BaseCert>(QzCertificatePtr(certificate)) : nullptr;
    if (!base) {
        text = L"Disabled";
        return text;
    }
    base->getText(text, 0);
    if (markOpenPGP && base->getType() == 2) text.append(L" (OpenPGP)");
    return text;
}

wchar_t const* optionName(uint32_t id) {
    return ZipOptions::getOptionName(id);
}

// ---- The summary --------------------------------------------------------

// The summary's entries, "name = value" with the policy's lock marker,
// printed two to a line in columns of 40.
struct Summary {
    ZipOptions const& options;
    StoreReader read;
    uint32_t locks;
    QzCompressProfile* profile;  // the profile in use; none: no method or level entry
    std::vector<QzString> entries{};
    QzString scratch{};

    void add(wchar_t const* name, wchar_t const* value, uint32_t lockBit = 0) {
        QzString entry;
        qzTextFormat(nullptr, entry, L"%1!s! = %2!s!%3!s!", name, value,
                     lockMarker(locks, lockBit));
        entries.push_back(entry);
    }
    void addText(QzString const& text, uint32_t lockBit = 0) {
        QzString entry = text;
        entry.append(lockMarker(locks, lockBit));
        entries.push_back(entry);
    }
    // An entry as wide as the column would run into its neighbour: it takes
    // the line alone, and the pairs go on from the next entry.
    void print() const {
        constexpr size_t kColumn = 40;
        for (size_t i = 0; i < entries.size();) {
            bool const paired = i + 1 < entries.size() && entries[i].length() < kColumn;
            if (paired)
                printFormat(nullptr, L"%1!-40s!%2!s!", entries[i], entries[i + 1]);
            else
                printFormat(nullptr, L"%1!-40s!", entries[i]);
            printNewLine();
            i += paired ? 2 : 1;
        }
    }
};

void centralDirectoryEntry(Summary& s) {
    s.add(optionName(QzOpt::CentralDirectory),
          s.read.number(QzOd::CDEncrypt) ? L"Encrypt" : L"Normal", QzPolicyLock::CentralDirectory);
}

void methodEntry(Summary& s) {
    if (!s.profile) return;
    s.add(L"Comp Method", nameOf(kMethods, s.profile->getCompressMethod().getMethodID()),
          QzPolicyLock::Compression);
}

void crlEntry(Summary& s) {
    joinFlagNames(s.scratch, kCrlFlags, s.read.number(197));
    qzTextFormat(nullptr, s.scratch, L"%1!s! = %2!s! : %3!s!", optionName(QzOpt::Crl),
                 onOff(s.read.isOn(QzOd::Crl)), orWord(QzString(s.scratch), L"None"));
    s.addText(s.scratch, 0x8000);
}

void encodeEntries(Summary& s) {
    qzTextFormat(nullptr, s.scratch, L"%1!s! = %2!s!, %3!s!", optionName(QzOpt::Encode),
                 onOff(s.read.isOn(QzOd::EncodeType)),
                 ZipOptions::getArchiveTypeName(s.read.number(QzOd::EncodeType), false));
    s.addText(s.scratch);
    qzTextFormat(nullptr, s.scratch, L"%1!s! (OpenPGP) = %2!s!", optionName(QzOpt::Encode),
                 onOff(s.read.isOn(QzOd::Armour)));
    s.addText(s.scratch);
}

void fipsEntry(Summary& s) {
    // A restriction of the algorithms, never a validated module.
    s.add(optionName(QzOpt::FipsMode), s.read.number(QzOd::Fips) != 0
                                           ? L"Enabled, restricted to FIPS-approved algorithms"
                                           : L"Disabled");
}

void hashEntries(Summary& s) {
    QzString hash = hashName(s.options.session(), s.read.number(QzOd::SignHash));
    s.add(optionName(QzOpt::Hash), hash.c_str(), QzPolicyLock::Hash);
    hash = hashName(s.options.session(), s.read.number(QzOd::SignHashPGP));
    qzTextFormat(nullptr, s.scratch, L"%1!s! (OpenPGP) = %2!s!", optionName(QzOpt::Hash), hash);
    s.addText(s.scratch, QzPolicyLock::Hash);
}

void keyPassphraseEntry(Summary& s) {
    s.add(optionName(QzOpt::KeyPassphrase),
          s.options.keyPassphrase().getSize() ? L"Enabled,****" : L"Disabled");
}

// The level by the name of its profile, or its number.
void levelEntry(Summary& s) {
    if (!s.profile) return;
    wchar_t const* profileName = s.profile->getName() ? s.profile->getName() : L"";
    struct Named {
        wchar_t const* profile;
        uint32_t option;
    } const named[] = {{L"{1524-fast}", QzOpt::Fast},
                       {L"{1522-speed}", QzOpt::Speed},
                       {L"{1520-normal}", QzOpt::Normal},
                       {L"{1526-maximum}", QzOpt::Maximum}};
    wchar_t const* level = nullptr;
    for (Named const& n : named)
        if (std::wcscmp(profileName, n.profile) == 0) level = optionName(n.option);
    if (level) {
        s.add(optionName(QzOpt::Level), level, QzPolicyLock::Compression);
        return;
    }
    qzTextFormat(nullptr, s.scratch, L"%1!s! = %2!u!", optionName(QzOpt::Level),
                 static_cast<unsigned int>(s.profile->getCompressMethod().getLevel()));
    s.addText(s.scratch, QzPolicyLock::Compression);
}

void lowercaseEntry(Summary& s) {
    uint32_t const lower = s.read.number(QzOd::LowerCase);
    s.add(optionName(QzOpt::Lowercase), lower == 0   ? L"Disabled"
                                        : lower == 1 ? L"Archive"
                                                     : L"Full");
}

void moreEntry(Summary& s) {
    uint32_t const lines = s.read.number(QzOd::PageLength);
    if (!lines) {
        s.add(optionName(QzOpt::More), L"Disabled");
        return;
    }
    QzString more;
    qzTextFormat(nullptr, more, L"%1!s!, %2!lu!", L"Enabled", lines);
    s.add(optionName(QzOpt::More), more.c_str());
}

void ownerEntry(Summary& s) {
    wchar_t const* owner = s.read.text(QzOd::Owner);
    if (!owner || !*owner) {
        s.add(optionName(QzOpt::Owner), L"Disabled");
        return;
    }
    std::wstring const value = std::wstring(L"Enabled, ") + owner;
    s.add(optionName(QzOpt::Owner), value.c_str());
}

// The passphrase itself never shows.
void passphraseEntry(Summary& s) {
    bool const given = s.options.passphrase().getSize() != 0;
    s.add(optionName(QzOpt::Passphrase), given                                 ? L"Enabled,****"
                                         : s.read.isOn(QzOd::PromptPassphrase) ? L"Enabled"
                                                                               : L"Disabled");
}

// The split size by the disk it fits, else its number.
void spanEntry(Summary& s) {
    uint64_t size = 0;
    s.read.store.getInt64(QzOd::SplitSize, &size);
    struct Disk {
        uint64_t size;
        wchar_t const* name;
    } const disks[] = {{0, L"Do Not Span"},
                       {~0ull, L"Auto-Detect"},
                       {362496, L"354 (5.25\" 360 KB)"},
                       {730112, L"713 (3.5\" 720 KB)"},
                       {1213952, L"1185 (5.25\" 1.2 MB)"},
                       {1457664, L"1423 (3.5\" 1.44 MB)"},
                       {2915328, L"2847 (3.5\" 2.88 MB)"},
                       {100431872, L"98078 (100 MB)"},
                       {681574400, L"665600 (CD-R/RW 650 MB)"},
                       {734003200, L"716800 (CD-R/RW 700 MB)"}};
    QzString sizeText;
    for (Disk const& d : disks)
        if (d.size == size && sizeText.isEmpty()) sizeText = d.name;
    if (sizeText.isEmpty())
        qzTextToString(s.options.formatter(), sizeText, static_cast<unsigned long long>(size));
    wchar_t const* mode = nameOf(kSpanFormats, s.read.number(QzOd::SpanFormat));
    if (s.read.isOn(QzOd::SpanForce))
        qzTextFormat(nullptr, s.scratch, L"%1!s! = %2!s!, %3!s!, %4!s!", optionName(QzOpt::Span),
                     mode, L"Force", sizeText);
    else
        qzTextFormat(nullptr, s.scratch, L"%1!s! = %2!s!, %3!s!", optionName(QzOpt::Span), mode,
                     sizeText);
    s.addText(s.scratch);
}

// How a summary entry shows its value.
enum class Shown : uint8_t {
    OnOff,       // Enabled when the store's value is on
    OffWhenOn,   // the reverse, for an option that turns something off
    Named,       // the table's name of the number
    Flags,       // the table's names of the flags set
    FlagsOrOff,  // the same, or Disabled for none
    Number,      // the number
    Char,        // one of the store's characters (data: which)
    Own,         // written by its own step
};

struct SummaryRow {
    uint32_t id = 0;  // the option (or command) that names the entry
    Shown kind;
    unsigned int data = 0;  // the store's id of the value
    Table names = nullptr;
    uint32_t lock = 0;
    void (*own)(Summary&) = nullptr;
};

// In the order listed: by name, as a reader looks for one.
constexpr SummaryRow kSummaryRows[] = {
    {.id = QzOpt::Compat204, .kind = Shown::OnOff, .data = QzOd::Compat204},
    {.id = QzCommand::Add, .kind = Shown::Named, .data = QzOd::AddMode, .names = kAddModes},
    {.id = QzOpt::ArchiveDate,
     .kind = Shown::Named,
     .data = QzOd::ArchiveDate,
     .names = kArchiveDates},
    {.kind = Shown::Own, .own = centralDirectoryEntry},
    {.id = QzOpt::Comment, .kind = Shown::Named, .data = QzOd::CommentMode, .names = kCommentModes},
    {.kind = Shown::Own, .own = methodEntry},
    {.kind = Shown::Own, .own = crlEntry},
    {.kind = Shown::Own, .own = encodeEntries},
    {.id = QzCommand::Extract,
     .kind = Shown::Named,
     .data = QzOd::ExtractMode,
     .names = kExtractModes},
    {.kind = Shown::Own, .own = fipsEntry},
    {.kind = Shown::Own, .own = hashEntries},
    {.id = QzOpt::Ids, .kind = Shown::FlagsOrOff, .data = QzOd::StoreIds, .names = kIds},
    {.kind = Shown::Own, .own = keyPassphraseEntry},
    {.kind = Shown::Own, .own = levelEntry},
    {.id = QzOpt::Links, .kind = Shown::FlagsOrOff, .data = QzOd::GeneralFlags, .names = kLinks},
    {.id = QzOpt::ListChar, .kind = Shown::Char, .data = 0},
    {.id = QzOpt::Locale, .kind = Shown::OnOff, .data = QzOd::Locale},
    {.kind = Shown::Own, .own = lowercaseEntry},
    {.kind = Shown::Own, .own = moreEntry},
    {.id = QzOpt::MoveArchive, .kind = Shown::OnOff, .data = QzOd::MoveArchive},
    {.id = QzOpt::NoArchiveExtension, .kind = Shown::OnOff, .data = QzOd::NoArchiveExt},
    {.id = QzOpt::NoExtended, .kind = Shown::OffWhenOn, .data = QzOd::NoExtended},
    {.id = QzOpt::NoFix, .kind = Shown::OnOff, .data = QzOd::NoFix},
    {.id = QzOpt::OptionChar, .kind = Shown::Char, .data = 1},
    {.kind = Shown::Own, .own = ownerEntry},
    {.kind = Shown::Own, .own = passphraseEntry},
    {.id = QzOpt::Priority, .kind = Shown::Number, .data = QzOd::Priority},
    {.id = QzOpt::Recurse, .kind = Shown::OnOff, .data = QzOd::Recurse},
    {.id = QzOpt::ShortName, .kind = Shown::Named, .data = QzOd::ShortNames, .names = kShortNames},
    {.id = QzOpt::Shred,
     .kind = Shown::Named,
     .data = QzOd::FileWipe,
     .names = kShred,
     .lock = QzPolicyLock::Wipe},
    {.id = QzOpt::Sort, .kind = Shown::Named, .data = QzOd::Sort, .names = kSorts},
    {.kind = Shown::Own, .own = spanEntry},
    {.id = QzOpt::Stream, .kind = Shown::OnOff, .data = QzOd::Stream},
    {.id = QzOpt::Substitution, .kind = Shown::OnOff, .data = QzOd::Substitution},
    {.id = QzCommand::Test, .kind = Shown::Named, .data = QzOd::ExtractMode, .names = kTestModes},
    {.id = QzOpt::Timeout, .kind = Shown::Number, .data = QzOd::Timeout},
    {.id = QzOpt::Times, .kind = Shown::Flags, .data = QzOd::Dates, .names = kTimes},
    {.id = QzOpt::Utf8, .kind = Shown::OnOff, .data = QzOd::Utf8},
    {.id = QzOpt::UsePgpName, .kind = Shown::OnOff, .data = QzOd::UsePGPName},
    {.id = QzCommand::View, .kind = Shown::Named, .data = QzOd::ViewStyle, .names = kViews},
};

void addEntry(Summary& s, SummaryRow const& row) {
    if (row.kind == Shown::Own) {
        row.own(s);
        return;
    }
    wchar_t const* const name = optionName(row.id);
    switch (row.kind) {
        case Shown::OnOff:
            s.add(name, onOff(s.read.isOn(row.data)), row.lock);
            break;
        case Shown::OffWhenOn:
            s.add(name, s.read.isOn(row.data) ? L"Disabled" : L"Enabled", row.lock);
            break;
        case Shown::Named:
            s.add(name, nameOf(row.names, s.read.number(row.data)), row.lock);
            break;
        case Shown::Flags:
        case Shown::FlagsOrOff:
            joinFlagNames(s.scratch, row.names, s.read.number(row.data));
            s.add(name,
                  row.kind == Shown::Flags ? s.scratch.c_str() : orWord(s.scratch, L"Disabled"),
                  row.lock);
            break;
        case Shown::Number: {
            QzString number;
            qzTextFormat(nullptr, number, L"%1!u!", s.read.number(row.data));
            s.add(name, number.c_str(), row.lock);
            break;
        }
        case Shown::Char: {
            wchar_t const character[2] = {s.read.store.getChar(row.data), L'\0'};
            s.add(name, character, row.lock);
            break;
        }
        case Shown::Own:
            break;
    }
}

// ---- The one-line settings ----------------------------------------------

// The one-line settings as they print: "name = value", a line each.
struct SettingLines {
    ZipOptions& options;
    StoreReader read;
    uint32_t locks;
    QzString scratch{};

    void line(uint32_t id, wchar_t const* value) const {
        printFormat(nullptr, L"%1!s! = %2!s!", optionName(id), value);
        printNewLine();
    }
    // A filter's include patterns, ";" between them.
    void patterns(uint32_t id, unsigned int filterId) const {
        printFormat(nullptr, L"%1!s! = ", optionName(id));
        auto* filter = optionObject<QzItemFilter>(read.store, filterId);
        wchar_t const* block = filter ? filter->getIncludePattern() : nullptr;
        if (!block) {
            printLine(L"Disabled");
            return;
        }
        for (wchar_t const* p = block; *p; p += std::wcslen(p) + 1) {
            if (p != block) ::print(L";");
            printFormat(nullptr, L"%1!s!", p);
        }
        printNewLine();
    }
    void text(uint32_t id, unsigned int dataId) const {
        wchar_t const* t = read.text(dataId);
        if (!t || !*t)
            printFormat(nullptr, L"%1!s! = %2!s!", optionName(id), L"Disabled");
        else
            printFormat(nullptr, L"%1!s! = %2!s!, %3!s!", optionName(id), L"Enabled", t);
        printNewLine();
    }
    // A list's entries joined by ", ".
    void list(uint32_t id, unsigned int listId) const {
        unsigned int count = 0;
        read.store.getStringCount(listId, &count);
        if (count == 0) {
            printFormat(nullptr, L"%1!s! = %2!s!", optionName(id), L"Disabled");
        } else {
            std::wstring joined;
            for (unsigned int i = 0; i < count; ++i) {
                wchar_t const* item = nullptr;
                read.store.getStringItem(listId, i, &item);
                if (!joined.empty()) joined += L", ";
                joined += item ? item : L"";
            }
            printFormat(nullptr, L"%1!s! = %2!s!, %3!s!", optionName(id), L"Enabled",
                        joined.c_str());
        }
        printNewLine();
    }
    // Whether a list has entries, then each on a line of its own; the name
    // has the tail that says whose list it is.
    void items(uint32_t id, wchar_t const* tail, unsigned int listId, bool empties) const {
        unsigned int count = 0;
        read.store.getStringCount(listId, &count);
        std::wstring const label = std::wstring(optionName(id)) + tail + L" = %1!s!";
        printFormat(nullptr, label.c_str(), onOff(count != 0));
        printNewLine();
        for (unsigned int i = 0; i < count; ++i) {
            wchar_t const* item = nullptr;
            read.store.getStringItem(listId, i, &item);
            if (!item || (!*item && !empties)) continue;
            printFormat(nullptr, L"\t%1!s!", item);
            printNewLine();
        }
    }
};

struct SettingRow;
using OwnLines = void (*)(SettingLines&, SettingRow const&);

// How a one-line setting shows its value.
enum class Line : uint8_t {
    OnOff,     // Enabled when the store's value is on
    Patterns,  // a filter's include patterns (data: the filter's store id)
    Flags,     // the table's names of the flags set; word: the word for none
    Text,      // Enabled and the text, or Disabled
    List,      // Enabled and the entries, or Disabled
    TextOr,    // the text, or the word
    Own,       // written by its own step
};

struct SettingRow {
    uint32_t id;  // the option that names the line
    Line kind;
    unsigned int data = 0;  // the store's id of the value
    Table names = nullptr;
    wchar_t const* word = nullptr;
    OwnLines own = nullptr;
};

// The virus scanner's arguments and program; the program is shown only
// beside its arguments when there is one.
void virusScanLines(SettingLines& l, SettingRow const&) {
    wchar_t const* program = l.read.text(QzOd::AvProgram);
    wchar_t const* arguments = l.read.text(QzOd::AvArguments);
    printFormat(nullptr, L"%1!s! = %2!s!%3!s!", optionName(QzOpt::AvArgs),
                !program || !*program ? L"Disabled" : (arguments ? arguments : L""),
                lockMarker(l.locks, QzPolicyLock::VirusScan));
    printNewLine();
    bool const given = program && *program;
    printFormat(nullptr, L"%1!s! = %2!s!%3!s!%4!s!%5!s!", optionName(QzOpt::AvScan),
                onOff(l.read.textIsOn(QzOd::AvProgram)), given ? L", " : L"", given ? program : L"",
                lockMarker(l.locks, QzPolicyLock::VirusScan));
    printNewLine();
}

void certificateLines(SettingLines& l, SettingRow const&) {
    auto* signer = optionObject<QzCertificate>(l.read.store, QzOd::SignCertificate);
    l.line(QzOpt::Certificate, certificateText(signer, false).c_str());
    signer = optionObject<QzCertificate>(l.read.store, QzOd::SignCertificatePGP);
    printFormat(nullptr, L"%1!s! (OpenPGP) = %2!s!", optionName(QzOpt::Certificate),
                certificateText(signer, true));
    printNewLine();
}

void cryptAlgorithmLines(SettingLines& l, SettingRow const&) {
    qzGetCryptoMethodName(l.scratch, static_cast<Qz_ENCRYPT_METHOD>(l.read.number(QzOd::CryptAlg)),
                          l.read.number(QzOd::KeyLength));
    printFormat(nullptr, L"%1!s! = %2!s!%3!s!", optionName(QzOpt::CryptAlgorithm),
                orWord(l.scratch, L"Traditional"),
                lockMarker(l.locks, QzPolicyLock::StrongEncryption));
    printNewLine();
    wchar_t const* pgpName =
        qzGetCryptoAlgName(l.read.number(QzOd::CryptAlgPGP), l.read.number(QzOd::KeyLengthPGP));
    printFormat(nullptr, L"%1!s! (OpenPGP) = %2!s!%3!s!", optionName(QzOpt::CryptAlgorithm),
                pgpName && *pgpName ? pgpName : L"Traditional",
                lockMarker(l.locks, QzPolicyLock::StrongEncryption));
    printNewLine();
}

// The archive types read inside archives, then those that are not.
void embeddedLine(SettingLines& l, SettingRow const&) {
    printFormat(nullptr, L"%1!s! = %2!s!", optionName(QzOpt::Embedded),
                onOff(l.read.isOn(QzOd::Embedded)));
    uint32_t process = 0, noProcess = 0;
    l.read.store.getEmbedArchiveTypes(process, noProcess);
    static constexpr uint32_t kOrder[] = {10, 1, 2, 3, 14, 9, 8, 4, 11, 12, 0};
    for (uint32_t type : kOrder)
        if (wchar_t const* n = ZipOptions::getArchiveTypeName(type, false);
            n && (process >> type & 1))
            printFormat(nullptr, L",%1!s!", n);
    for (uint32_t type : kOrder)
        if (wchar_t const* n = ZipOptions::getArchiveTypeName(type, false);
            n && (noProcess >> type & 1))
            printFormat(nullptr, L",-%1!s!", n);
    printNewLine();
}

// The warnings made errors (set 0) or prompts (set 1): All, or their codes.
void warningsLine(SettingLines& l, uint32_t id, unsigned int allId, unsigned char set) {
    if (l.read.isOn(allId)) {
        l.line(id, L"All");
        return;
    }
    l.read.store.getWarningText(set, l.scratch);
    l.line(id, orWord(l.scratch, L"None"));
}

void errorLine(SettingLines& l, SettingRow const&) {
    warningsLine(l, QzOpt::Error, QzOd::WarnError, 0);
}

void warningLine(SettingLines& l, SettingRow const&) {
    warningsLine(l, QzOpt::Warning, QzOd::WarnPrompt, 1);
}

// The upload address; its password and account never show.
void ftpLine(SettingLines& l, SettingRow const&) {
    FtpConnectData const& ftp = l.read.store.ftp;
    bool const none = ftp.server.isEmpty() && ftp.user.isEmpty() && ftp.password.isEmpty() &&
                      ftp.account.isEmpty() && ftp.remotePath.isEmpty();
    if (none) {
        l.line(QzOpt::Ftp, L"Disabled");
        return;
    }
    std::wstring address = L"Enabled, ";
    address += ftp.user.c_str() ? ftp.user.c_str() : L"";
    if (!ftp.password.isEmpty()) address += L":***";
    if (!ftp.account.isEmpty()) address += ftp.password.isEmpty() ? L"::***" : L":***";
    if (!ftp.server.isEmpty()) address += std::wstring(L"@") + ftp.server.c_str();
    if (!ftp.remotePath.isEmpty()) address += std::wstring(L"/") + ftp.remotePath.c_str();
    l.line(QzOpt::Ftp, address.c_str());
}

void headerLine(SettingLines& l, SettingRow const&) {
    wchar_t const* header = l.read.text(QzOd::HeaderText);
    std::wstring value = onOff(l.read.isOn(QzOd::HeaderText));
    if (header && *header) value += std::wstring(L", ") + header;
    l.line(QzOpt::Header, value.c_str());
}

// A directory's address as the line shows it: the login without its
// password, the server and port, the scheme or SSL, the base.
std::wstring directoryAddress(QzLdapConnectData& directory) {
    QzString user;
    SimpleSecureString password;
    directory.getLogin(user, password);
    std::wstring address = user.isEmpty() ? L"" : user.c_str();
    if (!password.isEmpty()) address += L":***";
    if (!address.empty()) address += L"@";
    if (directory.getServer()) address += directory.getServer();
    address += L":" + std::to_wstring(directory.getPort());
    unsigned int const connect = directory.getConnectFlags();
    if (connect & 0x8)
        address = ((connect & 0x4) ? L"https://" : L"http://") + address;
    else if (connect & 0x4)
        address += L",ssl";
    if (directory.getBase() && *directory.getBase())
        address += std::wstring(L"/") + directory.getBase();
    return address;
}

// A line for each certificate directory and key server; one saying there
// is none without them.
void directoryLines(SettingLines& l, SettingRow const&) {
    bool printed = false;
    auto* config = qzQuery<QzCertConfigData>(l.read.store);
    for (unsigned int i = 0, n = config ? config->getStoreCount() : 0; i < n; ++i) {
        QzPtr<QzCertStoreData> entry = config->getStore(i);
        auto* directory = qzQuery<QzLdapConnectData>(entry);
        if (!directory) continue;
        std::wstring const address = directoryAddress(*directory);
        unsigned int const connect = directory->getConnectFlags();
        printFormat(nullptr, L"%1!s! = %2!s!%3!s!, %4!s!",
                    optionName((connect & 0x8000) ? QzOpt::KeyServer : QzOpt::Ldap),
                    onOff(entry->getFlags() & 1), lockMarker(l.locks, QzPolicyLock::CertConfig),
                    address.c_str());
        printNewLine();
        printed = true;
    }
    if (printed) return;
    printFormat(nullptr, L"%1!s! = %2!s!%3!s!", optionName(QzOpt::Ldap), L"Disabled",
                lockMarker(l.locks, QzPolicyLock::CertConfig));
    printNewLine();
}

void logLine(SettingLines& l, SettingRow const& row) {
    l.options.printLogInfo(row.id);
}

// The mail options without the recipients' flag, which has a line of its own.
void mailOptionsLine(SettingLines& l, SettingRow const&) {
    joinFlagNames(l.scratch, kMailOptions, l.read.number(QzOd::MailFlags) & ~0x8u);
    l.line(QzOpt::MailOptions, l.scratch.c_str());
}

void permissionLine(SettingLines& l, SettingRow const&) {
    QzString attributes;
    uint32_t const permissions = l.options.permissionValue();
    qzTextAttributeToString(l.options.formatter(), attributes, permissions, 0x12);
    bool const on =
        permissions != 0 || (l.options.extractAttributeMask() & 0x0E000000) == 0x0E000000;
    std::wstring const value = std::wstring(onOff(on)) + L", " + attributes.c_str();
    l.line(QzOpt::Permission, value.c_str());
}

// The recipients' user ids, for ZIP entries and for OpenPGP.
void recipientLines(SettingLines& l, SettingRow const&) {
    l.items(QzOpt::Recipient, L"", QzOd::Recipients, false);
    l.items(QzOpt::Recipient, L" (OpenPGP)", QzOd::RecipientsPGP, false);
}

// The signers a signature is verified against; an empty entry is shown.
void verifySignerLines(SettingLines& l, SettingRow const&) {
    l.items(QzOpt::VerifySigner, L"", QzOd::VerifySigners, true);
    l.items(QzOpt::VerifySigner, L" (OpenPGP)", QzOd::VerifySignersPGP, true);
}

void signLine(SettingLines& l, SettingRow const&) {
    uint32_t const methods = l.read.number(QzOd::SignMethods);
    std::wstring value = std::wstring(onOff(l.read.isOn(QzOd::SignMethods))) + L", ";
    wchar_t const* what = (methods & 0x8) ? L"Archive with timestamp" : nameOf(kSignModes, methods);
    value += what ? what : L"(NULL)";
    printFormat(nullptr, L"%1!s! = %2!s!%3!s!", optionName(QzOpt::Sign), value.c_str(),
                lockMarker(l.locks, QzPolicyLock::SignMethods));
    printNewLine();
}

// What is kept silent: the display flags that are off.
void silentLine(SettingLines& l, SettingRow const&) {
    uint32_t const mask = l.read.number(QzOd::DisplayMask);
    uint32_t const off = mask == 0xFFFF ? 0u : mask == 0 ? 0xFFFFu : ~mask;
    joinFlagNames(l.scratch, kDisplay, off);
    l.line(QzOpt::Silent, l.scratch.c_str());
}

// The trap host; the community is never shown.
void snmpLine(SettingLines& l, SettingRow const&) {
    wchar_t const* host = l.read.text(QzOd::SnmpServer);
    if (!host || !*host) {
        l.line(QzOpt::SnmpTrapHost, L"Disabled");
        return;
    }
    printFormat(nullptr, L"%1!s! = %2!s!@%3!s!:%4!u!", optionName(QzOpt::SnmpTrapHost), L"***",
                host, l.read.number(QzOd::SnmpPort));
    printNewLine();
}

void strictLine(SettingLines& l, SettingRow const&) {
    joinFlagNames(l.scratch, kStrict, l.read.number(QzOd::StrictFlagsEncrypt));
    printFormat(nullptr, L"%1!s! = %2!s! : %3!s!", optionName(QzOpt::Strict),
                onOff(l.read.isOn(QzOd::StrictEncrypt)), orWord(l.scratch, L"None"));
    printNewLine();
}

// In the order listed: by name, as a reader looks for one.
constexpr SettingRow kSettingRows[] = {
    {.id = QzOpt::Ascii, .kind = Line::Patterns, .data = QzOd::TextFilter},
    {.id = QzOpt::Authenticate, .kind = Line::OnOff, .data = QzOd::Authenticate},
    {.id = QzOpt::AvArgs, .kind = Line::Own, .own = virusScanLines},
    {.id = QzOpt::Binary, .kind = Line::Patterns, .data = QzOd::BinaryFilter},
    {.id = QzOpt::Certificate, .kind = Line::Own, .own = certificateLines},
    {.id = QzOpt::CryptAlgorithm, .kind = Line::Own, .own = cryptAlgorithmLines},
    {.id = QzOpt::CryptOptions,
     .kind = Line::Flags,
     .data = QzOd::CryptOptions,
     .names = kCryptOptions,
     .word = L"None"},
    {.id = QzOpt::Embedded, .kind = Line::Own, .own = embeddedLine},
    {.id = QzOpt::Error, .kind = Line::Own, .own = errorLine},
    {.id = QzOpt::Ftp, .kind = Line::Own, .own = ftpLine},
    {.id = QzOpt::Header, .kind = Line::Own, .own = headerLine},
    {.id = QzOpt::Ldap, .kind = Line::Own, .own = directoryLines},
    {.id = QzOpt::Log, .kind = Line::Own, .own = logLine},
    {.id = QzOpt::LogError, .kind = Line::Own, .own = logLine},
    {.id = QzOpt::LogOptions, .kind = Line::Flags, .data = QzOd::LogFlags, .names = kLogOptions},
    {.id = QzOpt::MailBcc, .kind = Line::List, .data = QzOd::MailBcc},
    {.id = QzOpt::MailBody, .kind = Line::Text, .data = QzOd::MailBody},
    {.id = QzOpt::MailCc, .kind = Line::List, .data = QzOd::MailCc},
    {.id = QzOpt::MailFrom, .kind = Line::Text, .data = QzOd::MailSender},
    {.id = QzOpt::MailOptions, .kind = Line::Own, .own = mailOptionsLine},
    {.id = QzOpt::MailReplyTo, .kind = Line::Text, .data = QzOd::MailReplyTo},
    {.id = QzOpt::MailServer, .kind = Line::Text, .data = QzOd::MailServer},
    {.id = QzOpt::MailSubject, .kind = Line::Text, .data = QzOd::MailSubject},
    {.id = QzOpt::MailTo, .kind = Line::List, .data = QzOd::MailTo},
    {.id = QzOpt::Permission, .kind = Line::Own, .own = permissionLine},
    {.id = QzOpt::GroupFile, .kind = Line::TextOr, .data = 193, .word = L"Default"},
    {.id = QzOpt::Recipient, .kind = Line::Own, .own = recipientLines},
    {.id = QzOpt::Sign, .kind = Line::Own, .own = signLine},
    {.id = QzOpt::Silent, .kind = Line::Own, .own = silentLine},
    {.id = QzOpt::SnmpTrapHost, .kind = Line::Own, .own = snmpLine},
    {.id = QzOpt::Strict, .kind = Line::Own, .own = strictLine},
    {.id = QzOpt::Timestamp, .kind = Line::TextOr, .data = 178, .word = L"Disabled"},
    {.id = QzOpt::Temp, .kind = Line::TextOr, .data = QzOd::Temp, .word = L"Disabled"},
    {.id = QzOpt::VerifySigner, .kind = Line::Own, .own = verifySignerLines},
    {.id = QzOpt::Warning, .kind = Line::Own, .own = warningLine},
};

void printSetting(SettingLines& l, SettingRow const& row) {
    switch (row.kind) {
        case Line::OnOff:
            l.line(row.id, onOff(l.read.isOn(row.data)));
            break;
        case Line::Patterns:
            l.patterns(row.id, row.data);
            break;
        case Line::Flags:
            joinFlagNames(l.scratch, row.names, l.read.number(row.data));
            l.line(row.id, row.word ? orWord(l.scratch, row.word) : l.scratch.c_str());
            break;
        case Line::Text:
            l.text(row.id, row.data);
            break;
        case Line::List:
            l.list(row.id, row.data);
            break;
        case Line::TextOr: {
            wchar_t const* text = l.read.text(row.data);
            l.line(row.id, text && *text ? text : row.word);
            break;
        }
        case Line::Own:
            row.own(l, row);
            break;
    }
}

}  // namespace

void ZipOptions::print() {
    if (!flag(QzRunFlag::ListConfiguration)) return;
    CLIOptionData& store = data();
    uint32_t const savedMask = settings.displayMask;
    // Shown whatever -silent says; the pager then needs the keys that answer
    // it, as a question that is kept visible does.
    settings.displayMask |= QzDisplay::Output | QzDisplay::Input;

    Summary summary{.options = *this,
                    .read = StoreReader{store},
                    .locks = lockBits,
                    .profile = optionObject<QzCompressProfile>(store, QzOd::CompressProfileInUse)};
    summary.entries.reserve(std::size(kSummaryRows) + 4);
    for (SummaryRow const& row : kSummaryRows)
        addEntry(summary, row);
    summary.print();
    printNewLine();

    printOneLineSettings();
    printSfxSection();

    printLine(L"Compression Options");
    printFilter(textFormatter, optionObject<QzItemFilter>(store, QzOd::CreateFilter), true);
    printNewLine();
    printLine(L"Extraction Options");
    printFilter(textFormatter, optionObject<QzItemFilter>(store, QzOd::ExtractFilter), false);
    settings.displayMask = savedMask;
}

void ZipOptions::printOneLineSettings() {
    SettingLines lines{.options = *this, .read = StoreReader{data()}, .locks = lockBits};
    for (SettingRow const& row : kSettingRows)
        printSetting(lines, row);
    printNewLine();
}

void ZipOptions::printSfxSection() {
    auto* sfx = static_cast<QzSfxOptionData*>(sfxSettings);
    unsigned int const flags = sfx ? sfx->getFlags() : 0;
    // The tab is the format's own, so that the console expands it; with
    // it the first column is 40 wide.
    auto pair = [](QzString const& left, QzString const& right) {
        printFormat(nullptr, L"\t%1!-32s!%2!s!", left, right);
        printNewLine();
    };
    QzString left, right;
    printLine(L"QzSFX Options");
    qzTextFormat(nullptr, left, L"%1!s! = %2!s!", L"Create Folders", onOff(flags & 0x1));
    qzTextFormat(nullptr, right, L"%1!s! = %2!s!", L"Display Messages", onOff(flags & 0x10));
    pair(left, right);
    wchar_t const* engineName = nullptr;
    if (auto* engine = qzQuery<QzZipSfxEngine>(sfxEngineObject.get()))
        engineName = engine->getName();
    qzTextFormat(nullptr, left, L"%1!s! = %2!s!", getOptionName(QzOpt::Overwrite),
                 nameOf(kSfxOverwrite, flags & 0x300E));
    qzTextFormat(nullptr, right, L"%1!s! = %2!s!", getOptionName(QzOpt::Sfx),
                 engineName ? engineName : L"Unavailable");
    pair(left, right);
    wchar_t const* uiType = sfx && sfx->getUIType() ? sfx->getUIType() : L"Unavailable";
    struct Ui {
        wchar_t const* id;
        wchar_t const* name;
    } const types[] = {{L"{01D04DD0-61E7-11d1-8807-0000E8C9F421}", L"RegularSFX"},
                       {L"{01D04DD2-61E7-11d1-8807-0000E8C9F421}", L"EasySFX"},
                       {L"{01D04DD3-61E7-11d1-8807-0000E8C9F421}", L"AutoSFX"}};
    wchar_t const* uiName = nullptr;
    for (Ui const& u : types)
        if (!uiName && wcscasecmp(u.id, uiType) == 0) uiName = u.name;
    qzTextFormat(nullptr, left, L"%1!s! = %2!s!", getOptionName(QzOpt::SfxLogFile),
                 onOff(flags & 0x20));
    qzTextFormat(nullptr, right, L"%1!s! = %2!s!", L"Type", uiName);
    pair(left, right);
    auto line = [](wchar_t const* label, wchar_t const* value) {
        printFormat(nullptr, L"\t%1!s! = %2!s!", label, value);
        printNewLine();
    };
    line(L"Destination", !sfx                    ? L"Unavailable"
                         : sfx->getDestination() ? sfx->getDestination()
                                                 : L"");
    wchar_t const* title = sfx ? sfx->getTitle() : nullptr;
    line(L"Title Bar", !sfx ? L"Unavailable" : title && *title ? title : L"Disabled");
    line(getOptionName(QzOpt::RunAfter), onOff(flags & 0x40));
    auto detail = [](wchar_t const* text) {
        if (!text) return;
        printFormat(nullptr, L"\t\t%1!s!", text);
        printNewLine();
    };
    if (sfx && sfx->getRunAfter() && *sfx->getRunAfter()) detail(sfx->getRunAfter());
    line(L"Program Group", onOff(flags & 0x100));
    if (sfx && sfx->getProgramGroups()) detail(sfx->getProgramGroupName());
    line(L"Extensions", onOff(flags & 0x400));
    if (sfx && sfx->getRegisterExtensions()) detail(sfx->getRegisterExtensionsDisplay());
    printNewLine();

    // The contingency keys of the policy.
    QzPtr<QzCertificateStore> keys = getContingencyKeyStore();
    auto* policy = policyObject ? static_cast<QzPolicyData*>(static_cast<QzPolicyData3*>(
                                      policyObject->getInterface(QzIid::PolicyData)))
                                : nullptr;
    if (!contingencyKeys || !policy || !(policy->getContingencyKeyFlags() & 0x10)) return;
    printLine(L"Contingency Keys");
    if (!keys) return;
    QzCertificateIteratorPtr it = keys->getIterator(0);
    for (QzCertificatePtr c = it ? it->next() : QzCertificatePtr(); c; c = it->next()) {
        BaseCert* base = qzQuery<BaseCert>(c);
        if (!base) continue;
        struct Field {
            wchar_t const* format;
            unsigned int kind;
        } const fields[] = {{L"        Subject: %1!s!", 0x10001},
                            {L"        Issuer: %1!s!", 0x20001},
                            {L"        Serial Number: %1!s!", 0x30004},
                            {L"        SHA1 Thumbprint: %1!s!", 0x60008}};
        for (Field const& f : fields) {
            QzString text;
            base->getText(text, f.kind);
            printFormat(nullptr, f.format, text);
            printNewLine();
        }
        printNewLine();
    }
}
