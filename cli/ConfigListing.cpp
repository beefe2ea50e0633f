// The configuration listing: every setting of the run's option set as
// "name = value", in five sections: the two-column summary, the one-line
// settings, the self-extractor and contingency-key sections, and the item
// filters of compression and extraction. Secrets never show.
#include <cwchar>
#include <string>
#include <vector>

#include "archive/options/QzArchiveOptions.h"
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
#include "zip/QzZipSfx.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "archive/options/QzCompressProfile.h"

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
constexpr NameRow kSorts[] = {{8, L"CRC"},           {32776, L"CRC, Reverse"},
                              {4, L"Date"},          {32772, L"Date, Reverse"},
                              {8194, L"Extension"},  {40962, L"Extension, Reverse"},
                              {12289, L"Name"},      {45057, L"Name, Reverse"},
                              {10, L"Natural"},      {32778, L"Natural, Reverse"},
                              {0, L"None"},          {6, L"Ratio"},
                              {32774, L"Ratio, Reverse"}, {3, L"Size"},
                              {32771, L"Size, Reverse"},  {8201, L"Comment"},
                              {40969, L"Comment, Reverse"}, {0, nullptr}};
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
constexpr NameRow kDisplay[] = {{65535, L"All"},   {2, L"Copying"},  {1, L"Progress"},
                                {4, L"Banner"},    {8, L"FileHeader"}, {255, L"Normal"},
                                {512, L"Error"},   {1023, L"Output"}, {32768, L"Input"},
                                {0, L"None"},      {0, nullptr}};
constexpr NameRow kStrict[] = {{1, L"KeyUsage"}, {2, L"TimeValid"}, {4, L"TimeNesting"}, {0, nullptr}};
constexpr NameRow kFileTypes[] = {{0x100, L"Block Device"}, {0x200, L"Char Device"},
                                  {0x10, L"Directory"},     {0x800, L"Hard Link"},
                                  {0x2, L"Hidden"},         {0x1000, L"Pipe"},
                                  {0x80, L"Regular"},       {0x2000, L"Socket"},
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
constexpr NameRow kLineEnds[] = {{0, L"None - No Conversion"}, {1, L"DOS/Windows - CR/LF"},
                                 {2, L"Mac - CR"},             {3, L"Unix - LF"},
                                 {4, L"OS - System default"},  {5, L"EBCDIC - NL"},
                                 {6, L"EBCDIC - LF"},          {7, L"EBCDIC - CRLF"},
                                 {8, L"EBCDIC - LFCR"},        {9, L"EBCDIC - CRNL"},
                                 {10, L"Remove"},              {0, nullptr}};
constexpr NameRow kSfxOverwrite[] = {{0, L"Prompt"},           {2, L"Patch"},
                                     {4, L"Always Overwrite"}, {6, L"Update"},
                                     {8, L"Never (skip)"},     {10, L"Freshen"},
                                     {4098, L"Test and Patch"}, {8192, L"Backup and Patch"},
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
            QzDate const date = lower ? filter->getMinDate(Qz_DATE_MODIFY) : filter->getMaxDate(Qz_DATE_MODIFY);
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
    line(QzOpt::Translate, nameOf(kLineEnds, number(compress ? QzOd::CreateEOL : QzOd::ExtractEOL)));
}

namespace {


// The session's name of a hash id; "Disabled" when no algorithm has it.
QzString hashName(QzSession* session, uint32_t id) {
    QzString name;
    QzCryptoAlgIteratorPtr rows = session ? session->getCryptoAlgIterator(QzAlgId::ClassHash)
                                          : QzCryptoAlgIteratorPtr();
    for (QzCryptoAlgPtr a = rows ? rows->next() : QzCryptoAlgPtr(); a; a = rows->next())
        if (a->id() == id) {
            name = a->name().c_str();
            return name;
        }
    name = L"Disabled";
    return name;
}

// A certificate's display text, or "Disabled" without one.
QzString certificateText(void* object, bool markOpenPGP) {
    QzString text;
    auto* certificate = static_cast<QzCertificate*>(object);
    BaseCert* base = certificate ? qzQuery<BaseCert>(QzCertificatePtr(certificate)) : nullptr;
    if (!base) {
        text = L"Disabled";
        return text;
    }
    base->getText(text, 0);
    if (markOpenPGP && base->getType() == 2) text.append(L" (OpenPGP)");
    return text;
}

}  // namespace

void ZipOptions::print() {
    if (!flag(QzRunFlag::ListConfiguration)) return;
    CLIOptionData& store = data();
    uint32_t const savedMask = settings.displayMask;
    // Shown whatever -silent says; the pager then needs the keys that answer
    // it, as a question that is kept visible does.
    settings.displayMask |= QzDisplay::Output | QzDisplay::Input;
    void* const format = textFormatter;
    uint32_t const locks = lockBits;
    StoreReader const read{store};
    auto number = [&](unsigned int id) { return read.number(id); };
    auto isOn = [&](unsigned int id) { return read.isOn(id); };
    auto textOf = [&](unsigned int id) { return read.text(id); };
    auto name = [](uint32_t id) { return getOptionName(id); };

    // 1. The summary, two entries to a line.
    std::vector<QzString> entries;
    entries.reserve(35);
    auto add = [&](wchar_t const* entryName, wchar_t const* value, uint32_t lockBit = 0) {
        QzString entry;
        qzTextFormat(nullptr, entry, L"%1!s! = %2!s!%3!s!", entryName, value,
                     lockMarker(locks, lockBit));
        entries.push_back(entry);
    };
    auto addText = [&](QzString const& text, uint32_t lockBit = 0) {
        QzString entry = text;
        entry.append(lockMarker(locks, lockBit));
        entries.push_back(entry);
    };
    QzString scratch;
    void* profileObject = nullptr;
    store.getObject(QzOd::CompressProfileInUse, &profileObject);
    auto* profile = static_cast<QzCompressProfile*>(profileObject);

    add(name(QzOpt::Compat204), onOff(isOn(QzOd::Compat204)));
    add(name(QzCommand::Add), nameOf(kAddModes, number(QzOd::AddMode)));
    add(name(QzOpt::ArchiveDate), nameOf(kArchiveDates, number(QzOd::ArchiveDate)));
    add(name(QzOpt::CentralDirectory), number(QzOd::CDEncrypt) ? L"Encrypt" : L"Normal",
        QzPolicyLock::CentralDirectory);
    add(name(QzOpt::Comment), nameOf(kCommentModes, number(QzOd::CommentMode)));
    if (profile)
        add(L"Comp Method", nameOf(kMethods, profile->getCompressMethod().getMethodID()),
            QzPolicyLock::Compression);
    joinFlagNames(scratch, kCrlFlags, number(197));
    qzTextFormat(nullptr, scratch, L"%1!s! = %2!s! : %3!s!", name(QzOpt::Crl), onOff(isOn(QzOd::Crl)),
                 orWord(QzString(scratch), L"None"));
    addText(scratch, 0x8000);
    qzTextFormat(nullptr, scratch, L"%1!s! = %2!s!, %3!s!", name(QzOpt::Encode),
                 onOff(isOn(QzOd::EncodeType)), getArchiveTypeName(number(QzOd::EncodeType), false));
    addText(scratch);
    qzTextFormat(nullptr, scratch, L"%1!s! (OpenPGP) = %2!s!", name(QzOpt::Encode),
                 onOff(isOn(QzOd::Armour)));
    addText(scratch);
    add(name(QzCommand::Extract), nameOf(kExtractModes, number(QzOd::ExtractMode)));
    // A restriction of the algorithms, never a validated module.
    add(name(QzOpt::FipsMode), number(QzOd::Fips) != 0
                                   ? L"Enabled, restricted to FIPS-approved algorithms"
                                   : L"Disabled");
    QzString hash = hashName(runSession.get(), number(QzOd::SignHash));
    add(name(QzOpt::Hash), hash.c_str(), QzPolicyLock::Hash);
    hash = hashName(runSession.get(), number(QzOd::SignHashPGP));
    qzTextFormat(nullptr, scratch, L"%1!s! (OpenPGP) = %2!s!", name(QzOpt::Hash), hash);
    addText(scratch, QzPolicyLock::Hash);
    joinFlagNames(scratch, kIds, number(QzOd::StoreIds));
    add(name(QzOpt::Ids), orWord(scratch, L"Disabled"));
    add(name(QzOpt::KeyPassphrase),
        keyPassphraseBytes.getSize() ? L"Enabled,****" : L"Disabled");
    if (profile) {
        wchar_t const* profileName = profile->getName() ? profile->getName() : L"";
        struct Named {
            wchar_t const* profile;
            uint32_t option;
        } const named[] = {{L"{1524-fast}", QzOpt::Fast},
                           {L"{1522-speed}", QzOpt::Speed},
                           {L"{1520-normal}", QzOpt::Normal},
                           {L"{1526-maximum}", QzOpt::Maximum}};
        wchar_t const* level = nullptr;
        for (Named const& n : named)
            if (std::wcscmp(profileName, n.profile) == 0) level = name(n.option);
        if (level) {
            add(name(QzOpt::Level), level, QzPolicyLock::Compression);
        } else {
            qzTextFormat(nullptr, scratch, L"%1!s! = %2!u!", name(QzOpt::Level),
                         static_cast<unsigned int>(profile->getCompressMethod().getLevel()));
            addText(scratch, QzPolicyLock::Compression);
        }
    }
    joinFlagNames(scratch, kLinks, number(QzOd::GeneralFlags));
    add(name(QzOpt::Links), orWord(scratch, L"Disabled"));
    wchar_t const listChar[2] = {store.getChar(0), L'\0'};
    add(name(QzOpt::ListChar), listChar);
    add(name(QzOpt::Locale), onOff(isOn(QzOd::Locale)));
    uint32_t const lower = number(QzOd::LowerCase);
    add(name(QzOpt::Lowercase), lower == 0 ? L"Disabled" : lower == 1 ? L"Archive" : L"Full");
    if (uint32_t const lines = number(QzOd::PageLength)) {
        QzString more;
        qzTextFormat(nullptr, more, L"%1!s!, %2!lu!", L"Enabled", lines);
        add(name(QzOpt::More), more.c_str());
    } else {
        add(name(QzOpt::More), L"Disabled");
    }
    add(name(QzOpt::MoveArchive), onOff(isOn(QzOd::MoveArchive)));
    add(name(QzOpt::NoArchiveExtension), onOff(isOn(QzOd::NoArchiveExt)));
    add(name(QzOpt::NoExtended), isOn(QzOd::NoExtended) ? L"Disabled" : L"Enabled");
    add(name(QzOpt::NoFix), onOff(isOn(QzOd::NoFix)));
    wchar_t const optionChar[2] = {store.getChar(1), L'\0'};
    add(name(QzOpt::OptionChar), optionChar);
    if (wchar_t const* owner = textOf(QzOd::Owner); owner && *owner) {
        std::wstring const value = std::wstring(L"Enabled, ") + owner;
        add(name(QzOpt::Owner), value.c_str());
    } else {
        add(name(QzOpt::Owner), L"Disabled");
    }
    bool const passphraseGiven = passphraseBytes.getSize() != 0;
    add(name(QzOpt::Passphrase), passphraseGiven ? L"Enabled,****"
                                 : isOn(QzOd::PromptPassphrase) ? L"Enabled" : L"Disabled");
    qzTextFormat(nullptr, scratch, L"%1!s! = %2!u!", name(QzOpt::Priority), number(QzOd::Priority));
    addText(scratch);
    add(name(QzOpt::Recurse), onOff(isOn(QzOd::Recurse)));
    add(name(QzOpt::ShortName), nameOf(kShortNames, number(QzOd::ShortNames)));
    add(name(QzOpt::Shred), nameOf(kShred, number(QzOd::FileWipe)), QzPolicyLock::Wipe);
    add(name(QzOpt::Sort), nameOf(kSorts, number(QzOd::Sort)));
    {
        uint64_t size = 0;
        store.getInt64(QzOd::SplitSize, &size);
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
        if (sizeText.isEmpty()) qzTextToString(format, sizeText, static_cast<unsigned long long>(size));
        wchar_t const* mode = nameOf(kSpanFormats, number(QzOd::SpanFormat));
        if (isOn(QzOd::SpanForce))
            qzTextFormat(nullptr, scratch, L"%1!s! = %2!s!, %3!s!, %4!s!", name(QzOpt::Span), mode,
                         L"Force", sizeText);
        else
            qzTextFormat(nullptr, scratch, L"%1!s! = %2!s!, %3!s!", name(QzOpt::Span), mode,
                         sizeText);
        addText(scratch);
    }
    add(name(QzOpt::Stream), onOff(isOn(QzOd::Stream)));
    add(name(QzOpt::Substitution), onOff(isOn(QzOd::Substitution)));
    add(name(QzCommand::Test), nameOf(kTestModes, number(QzOd::ExtractMode)));
    qzTextFormat(nullptr, scratch, L"%1!s! = %2!lu!", name(QzOpt::Timeout), number(QzOd::Timeout));
    addText(scratch);
    joinFlagNames(scratch, kTimes, number(QzOd::Dates));
    add(name(QzOpt::Times), scratch.c_str());
    add(name(QzOpt::Utf8), onOff(isOn(QzOd::Utf8)));
    add(name(QzOpt::UsePgpName), onOff(isOn(QzOd::UsePGPName)));
    add(name(QzCommand::View), nameOf(kViews, number(QzOd::ViewStyle)));

    for (size_t i = 0; i < entries.size(); i += 2) {
        if (i + 1 < entries.size())
            printFormat(nullptr, L"%1!-40s!%2!s!", entries[i], entries[i + 1]);
        else
            printFormat(nullptr, L"%1!-40s!", entries[i]);
        printNewLine();
    }
    entries.clear();
    printNewLine();

    printOneLineSettings();
    printSfxSection();

    printLine(L"Compression Options");
    void* filter = nullptr;
    store.getObject(QzOd::CreateFilter, &filter);
    printFilter(format, static_cast<QzItemFilter*>(filter), true);
    printNewLine();
    printLine(L"Extraction Options");
    filter = nullptr;
    store.getObject(QzOd::ExtractFilter, &filter);
    printFilter(format, static_cast<QzItemFilter*>(filter), false);
    settings.displayMask = savedMask;
}

void ZipOptions::printOneLineSettings() {
    CLIOptionData& store = data();
    uint32_t const locks = lockBits;
    StoreReader const read{store};
    auto number = [&](unsigned int id) { return read.number(id); };
    auto isOn = [&](unsigned int id) { return read.isOn(id); };
    auto textOf = [&](unsigned int id) { return read.text(id); };
    auto name = [](uint32_t id) { return getOptionName(id); };
    auto line = [&](uint32_t id, wchar_t const* value) {
        printFormat(nullptr, L"%1!s! = %2!s!", name(id), value);
        printNewLine();
    };
    auto patterns = [&](uint32_t id, unsigned int filterId) {
        printFormat(nullptr, L"%1!s! = ", name(id));
        void* object = nullptr;
        store.getObject(filterId, &object);
        auto* filter = static_cast<QzItemFilter*>(object);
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
    };
    auto textLine = [&](uint32_t id, unsigned int dataId) {
        wchar_t const* t = textOf(dataId);
        if (!t || !*t) {
            printFormat(nullptr, L"%1!s! = %2!s!", name(id), L"Disabled");
        } else {
            printFormat(nullptr, L"%1!s! = %2!s!, %3!s!", name(id), L"Enabled", t);
        }
        printNewLine();
    };
    auto listLine = [&](uint32_t id, unsigned int listId) {
        unsigned int count = 0;
        store.getStringCount(listId, &count);
        if (count == 0) {
            printFormat(nullptr, L"%1!s! = %2!s!", name(id), L"Disabled");
        } else {
            std::wstring joined;
            for (unsigned int i = 0; i < count; ++i) {
                wchar_t const* item = nullptr;
                store.getStringItem(listId, i, &item);
                if (!joined.empty()) joined += L", ";
                joined += item ? item : L"";
            }
            printFormat(nullptr, L"%1!s! = %2!s!, %3!s!", name(id), L"Enabled", joined.c_str());
        }
        printNewLine();
    };
    auto itemLines = [&](wchar_t const* label, unsigned int listId, bool empties) {
        unsigned int count = 0;
        store.getStringCount(listId, &count);
        printFormat(nullptr, label, onOff(count != 0));
        printNewLine();
        for (unsigned int i = 0; i < count; ++i) {
            wchar_t const* item = nullptr;
            store.getStringItem(listId, i, &item);
            if (!item || (!*item && !empties)) continue;
            printFormat(nullptr, L"\t%1!s!", item);
            printNewLine();
        }
    };
    QzString scratch;

    patterns(QzOpt::Ascii, QzOd::TextFilter);
    line(QzOpt::Authenticate, onOff(isOn(QzOd::Authenticate)));
    {
        wchar_t const* program = textOf(QzOd::AvProgram);
        wchar_t const* arguments = textOf(QzOd::AvArguments);
        printFormat(nullptr, L"%1!s! = %2!s!%3!s!", name(QzOpt::AvArgs),
                    !program || !*program ? L"Disabled" : (arguments ? arguments : L""),
                    lockMarker(locks, QzPolicyLock::VirusScan));
        printNewLine();
        bool const given = program && *program;
        printFormat(nullptr, L"%1!s! = %2!s!%3!s!%4!s!%5!s!", name(QzOpt::AvScan),
                    onOff(isOn(QzOd::AvProgram)), given ? L", " : L"", given ? program : L"",
                    lockMarker(locks, QzPolicyLock::VirusScan));
        printNewLine();
    }
    patterns(QzOpt::Binary, QzOd::BinaryFilter);
    void* object = nullptr;
    store.getObject(QzOd::SignCertificate, &object);
    line(QzOpt::Certificate, certificateText(object, false).c_str());
    object = nullptr;
    store.getObject(QzOd::SignCertificatePGP, &object);
    printFormat(nullptr, L"%1!s! (OpenPGP) = %2!s!", name(QzOpt::Certificate),
                certificateText(object, true));
    printNewLine();
    qzGetCryptoMethodName(scratch, static_cast<Qz_ENCRYPT_METHOD>(number(QzOd::CryptAlg)),
                          number(QzOd::KeyLength));
    printFormat(nullptr, L"%1!s! = %2!s!%3!s!", name(QzOpt::CryptAlgorithm),
                orWord(scratch, L"Traditional"), lockMarker(locks, QzPolicyLock::StrongEncryption));
    printNewLine();
    wchar_t const* pgpName = qzGetCryptoAlgName(number(QzOd::CryptAlgPGP), number(QzOd::KeyLengthPGP));
    printFormat(nullptr, L"%1!s! (OpenPGP) = %2!s!%3!s!", name(QzOpt::CryptAlgorithm),
                pgpName && *pgpName ? pgpName : L"Traditional",
                lockMarker(locks, QzPolicyLock::StrongEncryption));
    printNewLine();
    joinFlagNames(scratch, kCryptOptions, number(QzOd::CryptOptions));
    line(QzOpt::CryptOptions, orWord(scratch, L"None"));
    {
        printFormat(nullptr, L"%1!s! = %2!s!", name(QzOpt::Embedded), onOff(isOn(QzOd::Embedded)));
        uint32_t process = 0, noProcess = 0;
        store.getEmbedArchiveTypes(process, noProcess);
        static constexpr uint32_t kOrder[] = {10, 1, 2, 3, 14, 9, 8, 4, 11, 12, 0};
        for (uint32_t type : kOrder)
            if (wchar_t const* n = getArchiveTypeName(type, false); n && (process >> type & 1))
                printFormat(nullptr, L",%1!s!", n);
        for (uint32_t type : kOrder)
            if (wchar_t const* n = getArchiveTypeName(type, false); n && (noProcess >> type & 1))
                printFormat(nullptr, L",-%1!s!", n);
        printNewLine();
    }
    if (isOn(QzOd::WarnError)) {
        line(QzOpt::Error, L"All");
    } else {
        store.getWarningText(0, scratch);
        line(QzOpt::Error, orWord(scratch, L"None"));
    }
    {
        FtpConnectData const& ftp = store.ftp;
        bool const none = ftp.server.isEmpty() && ftp.user.isEmpty() && ftp.password.isEmpty() &&
                          ftp.account.isEmpty() && ftp.remotePath.isEmpty();
        if (none) {
            line(QzOpt::Ftp, L"Disabled");
        } else {
            std::wstring address = L"Enabled, ";
            address += ftp.user.c_str() ? ftp.user.c_str() : L"";
            if (!ftp.password.isEmpty()) address += L":***";
            if (!ftp.account.isEmpty()) address += ftp.password.isEmpty() ? L"::***" : L":***";
            if (!ftp.server.isEmpty()) address += std::wstring(L"@") + ftp.server.c_str();
            if (!ftp.remotePath.isEmpty()) address += std::wstring(L"/") + ftp.remotePath.c_str();
            line(QzOpt::Ftp, address.c_str());
        }
    }
    {
        wchar_t const* header = textOf(QzOd::HeaderText);
        std::wstring value = onOff(isOn(QzOd::HeaderText));
        if (header && *header) value += std::wstring(L", ") + header;
        line(QzOpt::Header, value.c_str());
    }
    {
        bool printed = false;
        auto* config = qzQuery<QzCertConfigData>(store);
        for (unsigned int i = 0, n = config ? config->getStoreCount() : 0; i < n; ++i) {
            QzPtr<QzCertStoreData> entry = config->getStore(i);
            auto* directory = qzQuery<QzLdapConnectData>(entry);
            if (!directory) continue;
            QzString user;
            SimpleSecureString password;
            directory->getLogin(user, password);
            std::wstring address = user.isEmpty() ? L"" : user.c_str();
            if (!password.isEmpty()) address += L":***";
            if (!address.empty()) address += L"@";
            if (directory->getServer()) address += directory->getServer();
            address += L":" + std::to_wstring(directory->getPort());
            unsigned int const connect = directory->getConnectFlags();
            if (connect & 0x8)
                address = ((connect & 0x4) ? L"https://" : L"http://") + address;
            else if (connect & 0x4)
                address += L",ssl";
            if (directory->getBase() && *directory->getBase())
                address += std::wstring(L"/") + directory->getBase();
            printFormat(nullptr, L"%1!s! = %2!s!%3!s!, %4!s!",
                        name((connect & 0x8000) ? QzOpt::KeyServer : QzOpt::Ldap),
                        onOff(entry->getFlags() & 1), lockMarker(locks, QzPolicyLock::CertConfig),
                        address.c_str());
            printNewLine();
            printed = true;
        }
        if (!printed) {
            printFormat(nullptr, L"%1!s! = %2!s!%3!s!", name(QzOpt::Ldap), L"Disabled",
                        lockMarker(locks, QzPolicyLock::CertConfig));
            printNewLine();
        }
    }
    printLogInfo(QzOpt::Log);
    printLogInfo(QzOpt::LogError);
    joinFlagNames(scratch, kLogOptions, number(QzOd::LogFlags));
    line(QzOpt::LogOptions, scratch.c_str());
    listLine(QzOpt::MailBcc, QzOd::MailBcc);
    textLine(QzOpt::MailBody, QzOd::MailBody);
    listLine(QzOpt::MailCc, QzOd::MailCc);
    textLine(QzOpt::MailFrom, QzOd::MailSender);
    joinFlagNames(scratch, kMailOptions, number(QzOd::MailFlags) & ~0x8u);
    line(QzOpt::MailOptions, scratch.c_str());
    textLine(QzOpt::MailReplyTo, QzOd::MailReplyTo);
    textLine(QzOpt::MailServer, QzOd::MailServer);
    textLine(QzOpt::MailSubject, QzOd::MailSubject);
    listLine(QzOpt::MailTo, QzOd::MailTo);
    {
        QzString attributes;
        qzTextAttributeToString(textFormatter, attributes, permissions, 0x12);
        bool const on = permissions != 0 || (maskWord2 & 0x0E000000) == 0x0E000000;
        std::wstring const value = std::wstring(onOff(on)) + L", " + attributes.c_str();
        line(QzOpt::Permission, value.c_str());
    }
    {
        wchar_t const* groups = textOf(193);
        line(QzOpt::GroupFile, groups && *groups ? groups : L"Default");
    }
    itemLines((std::wstring(name(QzOpt::Recipient)) + L" = %1!s!").c_str(), QzOd::Recipients, false);
    itemLines((std::wstring(name(QzOpt::Recipient)) + L" (OpenPGP) = %1!s!").c_str(),
              QzOd::RecipientsPGP, false);
    {
        uint32_t const methods = number(QzOd::SignMethods);
        std::wstring value = std::wstring(onOff(isOn(QzOd::SignMethods))) + L", ";
        wchar_t const* what = (methods & 0x8) ? L"Archive with timestamp" : nameOf(kSignModes, methods);
        value += what ? what : L"(NULL)";
        printFormat(nullptr, L"%1!s! = %2!s!%3!s!", name(QzOpt::Sign), value.c_str(),
                    lockMarker(locks, QzPolicyLock::SignMethods));
        printNewLine();
    }
    {
        uint32_t const mask = number(QzOd::DisplayMask);
        uint32_t const off = mask == 0xFFFF ? 0u : mask == 0 ? 0xFFFFu : ~mask;
        joinFlagNames(scratch, kDisplay, off);
        line(QzOpt::Silent, scratch.c_str());
    }
    {
        wchar_t const* host = textOf(QzOd::SnmpServer);
        if (!host || !*host) {
            line(QzOpt::SnmpTrapHost, L"Disabled");
        } else {
            // The community is never shown.
            printFormat(nullptr, L"%1!s! = %2!s!@%3!s!:%4!u!", name(QzOpt::SnmpTrapHost), L"***",
                        host, number(QzOd::SnmpPort));
            printNewLine();
        }
    }
    joinFlagNames(scratch, kStrict, number(QzOd::StrictFlagsEncrypt));
    printFormat(nullptr, L"%1!s! = %2!s! : %3!s!", name(QzOpt::Strict), onOff(isOn(QzOd::StrictEncrypt)),
                orWord(scratch, L"None"));
    printNewLine();
    {
        wchar_t const* url = textOf(178);
        line(QzOpt::Timestamp, url && *url ? url : L"Disabled");
        wchar_t const* temp = textOf(QzOd::Temp);
        line(QzOpt::Temp, temp && *temp ? temp : L"Disabled");
    }
    itemLines((std::wstring(name(QzOpt::VerifySigner)) + L" = %1!s!").c_str(), QzOd::VerifySigners,
              true);
    itemLines((std::wstring(name(QzOpt::VerifySigner)) + L" (OpenPGP) = %1!s!").c_str(),
              QzOd::VerifySignersPGP, true);
    if (isOn(QzOd::WarnPrompt)) {
        line(QzOpt::Warning, L"All");
    } else {
        store.getWarningText(1, scratch);
        line(QzOpt::Warning, orWord(scratch, L"None"));
    }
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
    if (auto* engine = qzQuery<QzZipSfxEngine>(sfxEngineObject.get())) engineName = engine->getName();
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
    qzTextFormat(nullptr, left, L"%1!s! = %2!s!", getOptionName(QzOpt::SfxLogFile), onOff(flags & 0x20));
    qzTextFormat(nullptr, right, L"%1!s! = %2!s!", L"Type", uiName);
    pair(left, right);
    auto line = [](wchar_t const* label, wchar_t const* value) {
        printFormat(nullptr, L"\t%1!s! = %2!s!", label, value);
        printNewLine();
    };
    line(L"Destination", !sfx ? L"Unavailable" : sfx->getDestination() ? sfx->getDestination() : L"");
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
    auto* policy = policyObject ? static_cast<QzPolicyData*>(
                                      static_cast<QzPolicyData3*>(policyObject->getInterface(QzIid::PolicyData)))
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
