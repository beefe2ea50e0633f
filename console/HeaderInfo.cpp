/*
 * Writes what the console shows around an archive operation: the block of options in force, the
 * line naming the archive, the lines for single files, and ratios, percentages and comments.
 * printHeaderInfo leads: it has the options block written once, until headerInfoReset, and then
 * the archive line if there is a name. Most of the printers first test the display mask in the
 * shared settings and write nothing when their bit is off. File and archive names are escaped
 * before they reach the console writer, and columns are measured on the escaped text. The date and
 * time functions print nothing; they fill the caller's strings.
 */
#include "console/HeaderInfo.h"

#include <ctime>
#include <cwchar>
#include <string>
#include <string_view>

#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzCompressProfile.h"
#include "archive/options/QzItemOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/text/QzTextFormat.h"

namespace {

// Set once printHeaderInfo has called for the options block, even if that wrote nothing, so
// further archives get only their own line. headerInfoReset clears it.
bool optionsBlockDone = false;

// Read from the settings at each call, so a changed mask takes effect with the next line.
uint32_t mask() {
    return consoleSettings().displayMask;
}

struct AttributeName {
    uint32_t bits;
    wchar_t const* name;
};
// Each entry is a single bit, and the order here is the order of the words in a combined text.
constexpr AttributeName kAttributeNames[] = {
    {0x100, L"Block Device"}, {0x200, L"Char Device"}, {0x10, L"Directory"},
    {0x800, L"Hard Link"},    {0x2, L"Hidden"},        {0x1000, L"Pipe"},
    {0x80, L"Regular"},       {0x2000, L"Socket"},     {0x400, L"Symbolic Link"}};

// A lone bit is found by the first loop; a mixture is put together by the second. For example,
// 0x90 gives "Directory, Regular". Bits outside the table are dropped, and if nothing is left the
// text is "None".
QzString attributeText(uint32_t types) {
    for (AttributeName const& a : kAttributeNames)
        if (a.bits == types) return QzString(a.name);
    QzString out;
    for (AttributeName const& a : kAttributeNames)
        if ((a.bits & types) == a.bits) {
            if (!out.isEmpty()) out.append(L", ");
            out.append(a.name);
        }
    if (out.isEmpty()) out = L"None";
    return out;
}

// The octal text of the complemented Unix mode bits.
QzString octalOf(uint32_t attributes) {
    wchar_t buffer[100];
    formatAttribStr(attributes, buffer, 100, false);
    return QzString(buffer);
}

// The words of a method in the per-file lines of adding and extracting, and
// the operation header's line of the method in use (null: none).
struct MethodWords {
    uint32_t method;
    wchar_t const* adding;
    wchar_t const* extracting;
    // A whole line with its leading blank and line break, ready for print; null means that no line
    // is written.
    wchar_t const* header;
};
constexpr MethodWords kMethodWords[] = {
    {Qz_COMPRESS_STORE, L"Storing", L"Unstoring", L" Using no compression\n"},
    {Qz_COMPRESS_SHRINK, L"Compressing", L"Unshrinking", nullptr},
    {Qz_COMPRESS_REDUCE1, L"Compressing", L"Unreducing", nullptr},
    {Qz_COMPRESS_REDUCE2, L"Compressing", L"Unreducing", nullptr},
    {Qz_COMPRESS_REDUCE3, L"Compressing", L"Unreducing", nullptr},
    {Qz_COMPRESS_REDUCE4, L"Compressing", L"Unreducing", nullptr},
    {Qz_COMPRESS_IMPLODE, L"Imploding", L"Exploding", nullptr},
    {Qz_COMPRESS_DEFLATE, L"Deflating", L"Inflating", L" Using default compression method\n"},
    {Qz_COMPRESS_DEFLATE64, L"Deflating", L"Inflating", L" Using Deflate64 compression method\n"},
    {Qz_COMPRESS_VKT_IMPLODE, L"VKT Imploding", L"VKT Exploding",
     L" Using Korvane VKT Implode compression method\n"},
    {Qz_COMPRESS_BZIP2, L"BZIP2ing", L"BZIP2ing", L" Using BZip2 compression method\n"},
    {Qz_COMPRESS_LZMA, L"LZMAing", L"LZMAing", L" Using LZMA compression method\n"},
    {Qz_COMPRESS_PPMD, L"PPMding", L"PPMding", L" Using PPMd compression method\n"},
};
// Taken for every id the table lacks. Its own method field is not compared with anything.
constexpr MethodWords kOtherMethod = {0, L"Compressing", L"Extracting", nullptr};

// Never fails: the result refers to constant data that lives for the whole run. The adding and
// extracting words are set in each row, so only header needs a null check.
MethodWords const& methodWords(uint32_t method) {
    for (MethodWords const& row : kMethodWords)
        if (row.method == method) return row;
    return kOtherMethod;
}

wchar_t const* addMethodWord(Qz_COMPRESS_METHOD method) {
    return methodWords(method).adding;
}

wchar_t const* extractMethodWord(Qz_COMPRESS_METHOD method) {
    return methodWords(method).extracting;
}

// After a name: blanks up to the common column (at least one), written only
// while some output is on.
void padAfter(unsigned int nameLength) {
    if (!(mask() & QzDisplay::Output)) return;
    // A name of 5 cells gets 8 blanks and one of 12 gets 1, so both end at 13. A longer name still
    // gets one blank, and what follows it moves right.
    printSpace(nameLength < 12 ? 13 - nameLength : 1);
}

// A method's word in its column of the creation lines.
void printWordColumn(wchar_t const* word) {
    // Left-aligned and filled to 13 places, so that what follows lines up. "VKT Imploding" takes
    // all 13.
    printFormat(nullptr, L"%1!-13s!", word);
}

// The prefix is the format itself and must have one string insert for the name. The padding counts
// the escaped text, since that is what takes up the cells. A null word ends the line after the
// padding.
void printCreationLine(wchar_t const* prefix, wchar_t const* name, wchar_t const* word) {
    QzString const shown = qzConsoleEscape(name);
    printFormat(nullptr, prefix, static_cast<wchar_t const*>(shown));
    padAfter(shown.length());
    if (word) printWordColumn(word);
}

// An id that is not listed here, and is not 1, 2 or 3, gets no encryption line from
// printEncryptionLines.
bool isStrongAlgorithm(uint32_t method) {
    static uint32_t const ids[] = {0x6601, 0x6602, 0x6603, 0x6609, 0x660E, 0x660F,
                                   0x6610, 0x6702, 0x6705, 0x6706, 0x6801};
    for (uint32_t id : ids)
        if (id == method) return true;
    return false;
}

// Returns the number of lines written, which the caller adds to its count for the options block.
// Only the low byte of recipients is looked at, and zero there means no line, whatever the method.
unsigned int printEncryptionLines(uint32_t method, uint32_t keyLength, uint32_t recipients) {
    recipients &= 0xff;
    if (recipients == 0) return 0;
    if (method == 1) {
        print(L" Encrypting files\n");
        return 1;
    }
    if (method != 2 && method != 3 && !isStrongAlgorithm(method)) return 0;
    QzString name;
    qzGetCryptoMethodName(name, static_cast<Qz_ENCRYPT_METHOD>(method), keyLength);
    wchar_t const* by = recipients == 1   ? L"a passphrase"
                        : recipients == 2 ? L"recipients"
                        : recipients == 3 ? L"recipients or a passphrase"
                                          : L"";
    // The numbered inserts let the second argument come first in the text: "with recipients using"
    // and then the method's name.
    printFormat(nullptr, L" Strongly encrypting files with %2!s! using %1!s!\n",
                static_cast<wchar_t const*>(name), by);
    unsigned int count = 1;
    ConsoleSettings const& s = consoleSettings();
    // Without a policy the key count alone decides; with one loaded, its flags must also have bit
    // 0x20.
    if (s.contingencyKeyCount && (!s.policyLoaded || (s.contingencyKeyFlags & 0x20))) {
        printFormat(nullptr, L" Using %1!lu! contingency key(s)\n", s.contingencyKeyCount);
        ++count;
    }
    return count;
}

}  // namespace

void headerInfoReset() {
    optionsBlockDone = false;
}

namespace {

// Two decimal digits of v (0-99) at p.
void twoDigits(wchar_t* p, unsigned int v) {
    // No terminator is written, so the caller has to end the text. A v over 99 would give a
    // character past L'9', which is why the callers check their ranges first.
    p[0] = static_cast<wchar_t>(L'0' + v / 10);
    p[1] = static_cast<wchar_t>(L'0' + v % 10);
}

// count cells of text as out's text, in the storage out has when it has
// room: a listing line comes here for each date and time.
void setCells(QzString& out, wchar_t const* text, unsigned int count) {
    // The terminator goes one cell past count, so the storage must have room for count + 1. The
    // text must not overlap out's storage, because wmemcpy does not allow that; the callers pass a
    // local array.
    out.reallocate(count);
    wchar_t* const cells = out.getBuffer();
    std::wmemcpy(cells, text, count);
    cells[count] = 0;
}

// "%m/%d/%Y" of local: built from the digits where the year has four, as
// wcsftime writes them in every locale; other years go through wcsftime.
void shortDateOf(QzString& out, tm const& local) {
    // tm counts years from 1900 and months from 0, hence the 1900 here and the + 1 for the month
    // below.
    int const year = local.tm_year + 1900;
    // These ranges keep every value passed to twoDigits within 0 to 99: a year from 1000 to 9999
    // splits into two such halves, 2024 into 20 and 24.
    if (year >= 1000 && year <= 9999 && local.tm_mon >= 0 && local.tm_mon < 12 &&
        local.tm_mday >= 1 && local.tm_mday <= 31) {
        wchar_t text[11];
        twoDigits(text, static_cast<unsigned int>(local.tm_mon + 1));
        text[2] = L'/';
        twoDigits(text + 3, static_cast<unsigned int>(local.tm_mday));
        text[5] = L'/';
        twoDigits(text + 6, static_cast<unsigned int>(year / 100));
        twoDigits(text + 8, static_cast<unsigned int>(year % 100));
        text[10] = 0;
        setCells(out, text, 10);
        return;
    }
    wchar_t buffer[100];
    // wcsftime returns 0 when the text does not fit and leaves the buffer's contents unspecified,
    // so the text is made empty then.
    if (!std::wcsftime(buffer, 100, L"%m/%d/%Y", &local)) buffer[0] = 0;
    out = buffer;
}

// The clock on twelve hours, " 3:07p" (the hour padded with a blank to two
// places), with the seconds in the long form.
void timeOf(QzString& out, tm const& local, bool longForm) {
    uint32_t const hour = static_cast<uint32_t>(local.tm_hour);
    // Hour 12 stays 12 and 23 becomes 11; the half of the day is taken from the unreduced hour.
    uint32_t const shown = hour <= 12 ? hour : hour - 12;
    auto const minute = static_cast<uint32_t>(local.tm_min);
    auto const second = static_cast<uint32_t>(local.tm_sec);
    // The cast to unsigned turns a negative field into a huge one, so this single test catches
    // both ends. Such values go through the general formatter, as the fixed layout below has only
    // two cells for each.
    if (shown > 99 || minute > 99 || second > 99) {
        wchar_t const* half = hour < 12 ? L"a" : L"p";
        if (longForm)
            qzTextFormat(nullptr, out, L"%1!2lu!:%2!02lu!:%3!02lu!%4!s!", shown, minute, second,
                         half);
        else
            qzTextFormat(nullptr, out, L"%1!2lu!:%2!02lu!%3!s!", shown, minute, half);
        return;
    }
    // The long form is the longest text, "12:34:56p", with nine characters and the terminator.
    wchar_t text[10];
    twoDigits(text, shown);
    // Replaces the leading zero from twoDigits with a blank, so the colons stay in one column.
    if (shown < 10) text[0] = L' ';
    text[2] = L':';
    twoDigits(text + 3, minute);
    unsigned int at = 5;
    if (longForm) {
        text[at++] = L':';
        twoDigits(text + at, second);
        at += 2;
    }
    // The index is 5 in the short form and 8 in the long one, so the text is 6 or 9 characters
    // long.
    text[at++] = hour < 12 ? L'a' : L'p';
    text[at] = 0;
    setCells(out, text, at);
}

// The size counts a terminator, as a buffer's size would: 12 keeps at most 11 characters. Zero
// sets no limit.
void fitTo(QzString& out, unsigned int size) {
    if (size && out.length() >= size) out.truncate(size - 1);
}

}  // namespace

void consoleFormatDate(QzString& out, QzDate const& date, bool longForm, unsigned int size) {
    struct tm local {};
    if (!date.getLocalTm(&local)) {
        // Ten cells, as wide as a short date, so a date that cannot be converted keeps a listing's
        // columns in place.
        out = L"--/--/----";
    } else if (longForm) {
        wchar_t buffer[100];
        // The names of the weekday and the month follow the current C locale.
        if (!std::wcsftime(buffer, 100, L"%A, %B %d, %Y", &local)) buffer[0] = 0;
        out = buffer;
    } else {
        shortDateOf(out, local);
    }
    fitTo(out, size);
}

void consoleFormatTime(QzString& out, QzDate const& date, bool longForm, unsigned int size) {
    struct tm local {};
    // Six cells, the width of the short form such as " 3:07p".
    if (!date.getLocalTm(&local))
        out = L"--:-- ";
    else
        timeOf(out, local, longForm);
    fitTo(out, size);
}

// One conversion serves both texts, so date and time come from the same local fields. getLocalTm
// runs only when the memo has no answer, and dashes are given only when both fail.
void consoleFormatShortDateTime(QzString& dateOut, QzString& timeOut, QzDate const& date) {
    struct tm local {};
    // A listing's dates fall on the days its directory's load kept.
    if (!QzDosDateMemo::localFields(date.getStdTime64(), local) && !date.getLocalTm(&local)) {
        dateOut = L"--/--/----";
        timeOut = L"--:-- ";
        return;
    }
    shortDateOf(dateOut, local);
    timeOf(timeOut, local, false);
}

// Without a time the date and clock stay empty while the words between them remain; a null tsa
// counts as an empty name. The limits leave 39 characters for the date and 11 for the clock, whose
// long form takes 9.
QzString consoleStampText(QzDate const* time, wchar_t const* tsa) {
    QzString date, clock;
    if (time) {
        consoleFormatDate(date, *time, true, 40);
        consoleFormatTime(clock, *time, true, 12);
    }
    QzString out;
    // The escaped name is a temporary that lives until the end of this statement, which is as long
    // as its pointer is used.
    qzTextFormat(nullptr, out, L"%1!s! at %2!s! by %3!s!", static_cast<wchar_t const*>(date),
                 static_cast<wchar_t const*>(clock),
                 static_cast<wchar_t const*>(qzConsoleEscape(tsa ? tsa : L"")));
    return out;
}

// Replaces what stands between the first colon and the first @ after the scheme: "user:word@host"
// becomes "user:****@host". In "user@host:80" the colon comes after the @, so the text is copied
// unchanged. Null gives an empty string.
QzString qzHideUrlPassword(wchar_t const* url) {
    QzString out;
    if (!url) return out;
    wchar_t const* rest = url;
    int const scheme = QzString::indexOf(url, L"://");
    if (scheme >= 0) {
        out.append(url, static_cast<unsigned int>(scheme) + 3);
        // Steps past the scheme, whose own colon would otherwise be taken for the one before the
        // password.
        rest = url + scheme + 3;
    }
    int const at = QzString::indexOf(rest, L'@');
    int const colon = QzString::indexOf(rest, L':');
    if (at >= 0 && colon >= 0 && colon < at) {
        out.append(rest, static_cast<unsigned int>(colon));
        out.append(L":****");
        out.append(rest + at);
    } else {
        out.append(rest);
    }
    return out;
}

// A null archive name writes the options block alone; a later call with a name then adds just the
// archive line.
void printHeaderInfo(uint32_t command, wchar_t const* archiveName, Qz_ARCHIVE_TYPE type,
                     QzArchiveOptions* archiveOptions, QzItemOptions* itemOptions,
                     bool archiveExists, uint32_t archiveFlags) {
    if (!optionsBlockDone) {
        printHeaderInfo1(command, nullptr, type, archiveOptions, itemOptions);
        optionsBlockDone = true;
    }
    if (archiveName) printHeaderInfo2(command, archiveName, type, archiveExists, archiveFlags);
}

void printHeaderInfo1(uint32_t command, wchar_t const*, Qz_ARCHIVE_TYPE type,
                      QzArchiveOptions* archiveOptions, QzItemOptions* itemOptions) {
    ConsoleSettings const& s = consoleSettings();
    if (s.listFileGiven || command == QzCommand::MessageDigest ||
        !(s.displayMask & QzDisplay::Normal))
        return;
    // Each line written below must be counted here: the total decides whether a blank line closes
    // the block.
    unsigned int count = 0;
    // A line of the block under its condition, counted.
    auto line = [&](bool when, wchar_t const* text) {
        if (when) {
            print(text);
            ++count;
        }
    };
    if (command != QzCommand::Header && command != QzCommand::Sfx && command != QzCommand::View) {
        if (s.itemFilter) count += printHeaderFilter(command, s.itemFilter.get());
        // A mask of all ones takes no bit away and needs no line. octalOf complements the upper
        // half, so the line shows the bits removed: 0xFFEDFFFF leaves 0x12 and prints 22.
        if (command == QzCommand::Add && s.addAttributeMask != 0xFFFFFFFF) {
            printFormat(nullptr, L" Masking file attributes: %1!s!\n",
                        static_cast<wchar_t const*>(octalOf(s.addAttributeMask)));
            ++count;
        }
        if (command == QzCommand::Extract) {
            // For extraction the value that prints no line is 0xF1FFFFFF, not all ones; octalOf
            // would show it as 7000.
            if (s.extractAttributeMask != 0xF1FFFFFF) {
                printFormat(nullptr, L" Masking file attributes: %1!s!\n",
                            static_cast<wchar_t const*>(octalOf(s.extractAttributeMask)));
                ++count;
            }
            // For 0x01ED0000 the xor gives 0xFE120000, the one in formatAttribStr turns that back
            // into 0x01ED, and the line shows 755.
            if (s.addPermissions) {
                // Without complement: complementing twice gives the bits back.
                printFormat(nullptr, L" Adding file permissions: %1!s!\n",
                            static_cast<wchar_t const*>(octalOf(s.addPermissions ^ 0xFFFF0000)));
                ++count;
            }
        }
    }
    QzCompressMethod method;
    if (itemOptions) {
        QzPtr<QzCompressProfile> profile = itemOptions->getCompressProfile();
        // A compression profile takes precedence over the method set in the item options. Without
        // item options the method keeps its default state.
        method = profile ? profile->getCompressMethod() : itemOptions->getCompressMethod();
    }
    // These archive types fix the method whatever the options say. Only the local copy is changed,
    // for the lines below. PGP is given level 5, at which no level line is printed.
    switch (type & 0xff) {
        case Qz_ARCHIVE_BZIP2:
            method.setMethod(Qz_COMPRESS_BZIP2, method.getLevel(), method.getOptions());
            break;
        case Qz_ARCHIVE_GZIP:
            method.setMethod(Qz_COMPRESS_DEFLATE, method.getLevel(), method.getOptions());
            break;
        case Qz_ARCHIVE_TAR:
        case Qz_ARCHIVE_UUE:
        case Qz_ARCHIVE_XXE:
            method.setMethod(Qz_COMPRESS_STORE, 0, 0);
            break;
        case Qz_ARCHIVE_PGP:
            method.setMethod(Qz_COMPRESS_DEFLATE, 5, method.getOptions());
            break;
        default:
            break;
    }
    if (command == QzCommand::Add) {
        if (type == Qz_ARCHIVE_ZIP) {
            if (s.multiThread) {
                printFormat(
                    nullptr,
                    s.threadCount == 1 ? L" Using %1!u! thread\n" : L" Using %1!u! threads\n",
                    s.threadCount);
                ++count;
            }
            uint64_t const segment = archiveOptions ? archiveOptions->getSegmentSize() : 0;
            // Zero and all ones both count as no splitting.
            if (segment != 0 && segment != ~uint64_t{0}) {
                printFormat(nullptr, L" Splitting archive at %1!llu! bytes\n", segment);
                ++count;
            }
            unsigned int keyLength = 0, recipients = 0;
            uint32_t const encrypt =
                itemOptions ? itemOptions->getEncryptMethod(&keyLength, &recipients) : 0;
            count += printEncryptionLines(encrypt, keyLength, recipients);
            // Needs an id above 3 as well as a nonzero low byte in recipients, the same byte that
            // printEncryptionLines tests.
            line(s.encryptCentral && encrypt > 3 && (recipients & 0xff),
                 L" Encrypting Central Directory\n");
            line(archiveOptions && !(archiveOptions->getExtraData() & 0x4),
                 L" Excluding Extended Attributes\n");
            line(s.compat204, L" Using 204 compatibility\n");
            line(s.utf8Names, L" Using UTF-8 file names and comments\n");
        } else if (type == Qz_ARCHIVE_PGP && archiveOptions) {
            // The result is null when the options do not offer this interface, and the encryption
            // lines are then left out.
            if (auto* const pgpOptions = qzQuery<QzArchiveOptions3>(archiveOptions)) {
                unsigned int keyLength = 0, recipients = 0;
                uint32_t const encrypt = pgpOptions->getEncryptMethod(&keyLength, &recipients);
                count += printEncryptionLines(encrypt, keyLength, recipients);
            }
        }
        wchar_t const* methodLine = methodWords(method.getMethodID()).header;
        // The condition keeps a null line away from print.
        line(methodLine != nullptr, methodLine);
        uint32_t const id = method.getMethodID();
        // Only these three ids show a level, and only when it differs from 5.
        if ((id == 8 || id == 9 || id == 12) && method.getLevel() != 5) {
            printFormat(nullptr, L" Using compression level: %1!lu!\n",
                        static_cast<uint32_t>(method.getLevel()));
            ++count;
        }
        line(s.streaming && (method.getCapabilities() & 0x4), L" Using streaming compression\n");
        line(itemOptions && itemOptions->getNameConvert() != 0,
             L" Converting long file names to short file names\n");
        line(s.move && !s.preview, L" Moving files\n");
    }
    if (type == Qz_ARCHIVE_ZIP && (command == QzCommand::Add || command == QzCommand::Sign) &&
        s.timestampOn && !s.timestampUrl.isEmpty()) {
        // The password in the address is masked, because this line goes to the screen and to any
        // log that copies it.
        printFormat(nullptr, L" Timestamp with %1!s!\n",
                    static_cast<wchar_t const*>(qzHideUrlPassword(s.timestampUrl)));
        ++count;
    }
    line(s.preview, L" Using Preview Option\n");
    line(s.fips, L" FIPS 140 mode enabled\n");
    if (count > 0) print(L"\n");
}

// Writes one line for each condition that the usage mask marks as set and returns how many. Unlike
// the other header functions it does not test the display mask; printHeaderInfo1 has done so
// before calling it. A null filter throws.
unsigned int printHeaderFilter(uint32_t command, QzItemFilter* filter) {
    if (!filter) throw QzException(QzErr::InvalidArgument);
    unsigned int const usage = filter->getUsageMask();
    unsigned int const flags = filter->getFilterFlags();
    unsigned int count = 0;
    auto dateLine = [&](wchar_t const* format, QzDate const& date) {
        QzString text;
        consoleFormatDate(text, date, false, 100);
        printFormat(nullptr, format, static_cast<wchar_t const*>(text));
        ++count;
    };
    // The word becomes part of the format, so it must not contain a percent sign; both calls pass
    // a plain literal. With wholeDays, a span of 2 days, 3 hours and 10 minutes shows just the 2
    // days.
    auto spanLine = [&](wchar_t const* word, QzDateSpan const& span, bool wholeDays) {
        QzString format(L" Files ");
        format.append(word);
        if (wholeDays) {
            format.append(L" than: %1!llu! days\n");
            printFormat(nullptr, format, static_cast<uint64_t>(span.getDays()));
        } else {
            format.append(L" than: %1!llu! days, %2!lu! hours, %3!lu! minutes\n");
            printFormat(nullptr, format, static_cast<uint64_t>(span.getDays()),
                        static_cast<uint32_t>(span.getHours()),
                        static_cast<uint32_t>(span.getMinutes()));
        }
        ++count;
    };
    if (usage & 0x200) dateLine(L" Files after date: %1!s!\n", filter->getMinDate(Qz_DATE_MODIFY));
    if (usage & 0x2000)
        dateLine(L" Files before date: %1!s!\n", filter->getMaxDate(Qz_DATE_MODIFY));
    if (usage & 0x20000) spanLine(L"older", filter->getOlderDate(Qz_DATE_MODIFY), flags & 0x4);
    if (usage & 0x200000) spanLine(L"newer", filter->getNewerDate(Qz_DATE_MODIFY), flags & 0x2);
    // A maximum of all ones, like a minimum of zero below, excludes nothing and gets no line even
    // if its usage bit is set.
    if ((usage & 0x20) && filter->getMaxSize() != ~0ull) {
        printFormat(nullptr, L" Files smaller than %1!llu! bytes\n",
                    static_cast<uint64_t>(filter->getMaxSize()));
        ++count;
    }
    if ((usage & 0x10) && filter->getMinSize() != 0) {
        printFormat(nullptr, L" Files larger than %1!llu! bytes\n",
                    static_cast<uint64_t>(filter->getMinSize()));
        ++count;
    }
    // 0x80 alone is "Regular" in the attribute table; the line appears only when adding with
    // another choice.
    if ((usage & 0x4) && command == QzCommand::Add && filter->getIncludeFileTypes() != 0x80) {
        printFormat(nullptr, L" Including files with attributes: %1!s!\n",
                    static_cast<wchar_t const*>(attributeText(filter->getIncludeFileTypes())));
        ++count;
    }
    return count;
}

void printHeaderInfo2(uint32_t command, wchar_t const* archiveName, Qz_ARCHIVE_TYPE type,
                      bool archiveExists, uint32_t archiveFlags) {
    ConsoleSettings& s = consoleSettings();
    if (s.listFileGiven || command == QzCommand::MessageDigest ||
        !(s.displayMask & QzDisplay::Normal))
        return;
    QzString typeText;
    if (type == Qz_ARCHIVE_UNKNOWN) {
        int const dot = QzString::lastIndexOf(archiveName, L'.');
        int const slash = QzString::lastIndexOf(archiveName, L'/');
        // The dot must come after the last slash: "dir.x/file" has no extension, so its type falls
        // back to ZIP below.
        if (dot >= 0 && dot > slash) typeText = archiveName + dot + 1;
    } else if (s.archiveTypeName) {
        typeText = s.archiveTypeName(static_cast<uint32_t>(type));
    }
    typeText.toUpper();
    // The order matters: a self-extracting archive overrides any type found above, and ZIP fills
    // in only when the text is still empty.
    if (s.sfx) typeText = L"EXE";
    if (typeText.isEmpty()) typeText = L"ZIP";
    QzString const name = qzConsoleEscape(archiveName);
    wchar_t const* format = nullptr;
    // Points into name, or into sfxName for the Sfx command, so both strings have to live until
    // the line is printed.
    wchar_t const* second = name;
    QzString const sfxName = qzConsoleEscape(s.sfxName);
    switch (command) {
        case QzCommand::Add:
            // Adding does more than print: it records in the shared settings whether the archive
            // exists and counts as a ZIP, then calls the FIPS check, if one is set, with true for
            // a new archive.
            s.archiveExists = archiveExists;
            s.archiveIsZip = type == Qz_ARCHIVE_ZIP || type == Qz_ARCHIVE_ZIP_LOCAL ||
                             type == Qz_ARCHIVE_EXE || type == Qz_ARCHIVE_UNKNOWN || s.sfx;
            if (s.checkFIPS140) s.checkFIPS140(!archiveExists);
            // Add mode 1 gives the "Freshening" text whether or not the archive exists. Flag
            // 0x40000 selects the text for encrypted file names, except when creating.
            if (s.addMode == 1)
                format = archiveFlags & 0x40000 ? L"Freshening File Name Encrypted .%1!s!: %2!s!"
                                                : L"Freshening .%1!s!: %2!s!";
            else if (archiveExists)
                format = archiveFlags & 0x40000 ? L"Updating File Name Encrypted .%1!s!: %2!s!"
                                                : L"Updating .%1!s!: %2!s!";
            else
                format = L"Creating .%1!s!: %2!s!";
            break;
        case QzCommand::Comment:
        case QzCommand::Header:
            format = L"Updating .%1!s!: %2!s!";
            break;
        case QzCommand::Console:
        case QzCommand::Extract:
        case QzCommand::Print:
            format = L"Extracting files from .%1!s!: %2!s!";
            break;
        case QzCommand::Delete:
            format = L"Deleting files from .%1!s!: %2!s!";
            break;
        case QzCommand::Sfx:
            format = L"Creating .%1!s!: %2!s!";
            second = sfxName;
            break;
        case QzCommand::Sign:
            format = L"Signing .%1!s!: %2!s!";
            break;
        case QzCommand::Test:
            format = L"Testing files from .%1!s!: %2!s!";
            break;
        case QzCommand::View:
            format = L"Viewing .%1!s!: %2!s!";
            break;
        default:
            break;
    }
    if (format) printFormat(nullptr, format, static_cast<wchar_t const*>(typeText), second);
    // The formats above have no line break of their own. A command without a format still gets
    // this one.
    print(L"\n");
}

// With withWord false the line stops after the padding, and printMethodWord can add the word later
// in the same column.
void printAddingFile(wchar_t const* name, Qz_COMPRESS_METHOD method, bool withWord) {
    if (!(mask() & QzDisplay::Normal)) return;
    printCreationLine(L"  Adding File: %1!s!", name, withWord ? addMethodWord(method) : nullptr);
}

void printUpdatingFile(wchar_t const* name, Qz_COMPRESS_METHOD method, bool withWord) {
    if (!(mask() & QzDisplay::Normal)) return;
    printCreationLine(L"Updating File: %1!s!", name, withWord ? addMethodWord(method) : nullptr);
}

void printMethodWord(Qz_COMPRESS_METHOD method) {
    if (!(mask() & QzDisplay::Normal)) return;
    printWordColumn(addMethodWord(method));
}

void printCopyingFile(wchar_t const* name) {
    printCreationLine(L" Copying File: %1!s!", name, nullptr);
}

void printExtractingFile(wchar_t const* name, Qz_COMPRESS_METHOD method, bool isFolder) {
    if (!(mask() & QzDisplay::Normal)) return;
    // The line of the templates "%1!13s!: %2!s!" and "Testing: %1!s!", put
    // together in storage kept from entry to entry: it is written once an
    // entry of a run of many. Most names need no escape and no copy.
    unsigned int const length = name ? QzString::length(name) : 0;
    // Declared outside the branch because shown may point into it until the line has been put
    // together.
    QzString escaped;
    wchar_t const* shown = name ? name : L"";
    unsigned int shownLength = length;
    if (!qzConsoleShowsAsIs(name, length)) {
        escaped = qzConsoleEscape(name);
        shown = escaped.c_str() ? escaped.c_str() : L"";
        shownLength = escaped.length();
    }
    thread_local std::wstring line;
    line.clear();
    if (consoleSettings().command == QzCommand::Test) {
        line = L"Testing: ";
    } else {
        std::wstring_view const word = extractMethodWord(method);
        // Right-aligns the word to 13 places: "Inflating" has 9 letters and gets 4 blanks before
        // it. Without this test the unsigned subtraction would wrap for a word longer than 13.
        if (word.size() < 13) line.assign(13 - word.size(), L' ');
        line += word;
        line += L": ";
    }
    line.append(shown, shownLength);
    // A folder is shown with exactly one added slash if its name does not end in one. The slash
    // counts for the padding: "docs" becomes "docs/", 5 cells, followed by 8 blanks.
    if (isFolder && (shownLength == 0 || shown[shownLength - 1] != L'/')) {
        line += L'/';
        ++shownLength;
    }
    print(line.data(), static_cast<unsigned int>(line.size()));
    padAfter(shownLength);
}

// Shows the space saved in tenths of a percent: 300 bytes from 900 gives 1000 - 333 = 667, printed
// as "(66.7%)".
void printCompressRatio(uint64_t compressedSize, uint64_t size) {
    if (!(mask() & QzDisplay::Normal)) return;
    // Halving both sizes keeps their ratio, apart from rounding, and keeps the product with 1000
    // far below the 64-bit limit.
    while (compressedSize > 42949672) {
        compressedSize >>= 1;
        size >>= 1;
    }
    // These tests also prevent a division by zero: with size 0, compressedSize is either larger or
    // 0 itself, and both cases give a saving of 0.
    uint64_t const saving =
        compressedSize > size || compressedSize == 0 ? 0 : 1000 - compressedSize * 1000 / size;
    printFormat(nullptr, L"(%1!2lu!.%2!lu!%%)", static_cast<uint32_t>(saving / 10),
                static_cast<uint32_t>(saving % 10));
}

// lastPercent belongs to the caller and has to be kept between calls, since an unchanged
// percentage writes nothing. It must start outside 0 to 99 if the first value is to be shown
// whatever it is.
void printProcessPercent(uint64_t done, uint64_t total, uint32_t& lastPercent) {
    if (!(mask() & QzDisplay::Progress)) return;
    while (done > 42949672) {
        done >>= 1;
        total >>= 1;
    }
    // Stops at 99, so the number never needs a third digit. A total of 0 also ends here, before
    // the division. 50 of 200 gives 25.
    uint32_t const percent = done >= total ? 99 : static_cast<uint32_t>(done * 100 / total);
    if (percent == lastPercent) return;
    // Takes back the two digits and the percent sign of the previous call, so three cells must
    // already stand there before the first one.
    printBackSpace(3);
    printFormat(nullptr, L"%1!2lu!%%", percent);
    lastPercent = percent;
}

void printComment(wchar_t const* comment) {
    if (!(mask() & QzDisplay::Normal) || !comment) return;
    QzString copy(comment);
    // Done on a copy, so the caller's comment stays as it is, and before the escaping, so these
    // characters leave no trace in the output.
    copy.findAndReplace(L"\x13", L"");
    print(L"\n");
    print(qzConsoleEscape(copy, QZ_COUNT_ALL, true));
}

// Complements the upper 16 bits and writes them in octal, at most six digits. A null buffer or a
// length of 0 is returned untouched; otherwise the text is cut to the buffer, or to 99 characters
// if that is less.
wchar_t* formatAttribStr(uint32_t attributes, wchar_t* buffer, uint32_t bufferLength, bool) {
    if (!buffer || !bufferLength) return buffer;
    char narrow[32];
    std::snprintf(narrow, sizeof narrow, "%o", (attributes ^ 0xFFFF0000u) >> 16);
    QzBuffer wide;
    wchar_t const* text = qzCode2Unicode(wide, narrow, QZ_COUNT_ALL, 0);
    uint32_t const limit = bufferLength < 100 ? bufferLength : 100;
    std::wcsncpy(buffer, text ? text : L"", limit - 1);
    // wcsncpy writes no terminator when the source fills the limit, so the last cell is set here
    // in any case.
    buffer[limit - 1] = 0;
    return buffer;
}

// The result points into one static buffer that each call with a text reuses. Copy it before the
// next call, and do not free it. Null gives null.
char const* QzSTR2String(wchar_t const* text) {
    static QzBuffer buffer;
    if (!text) return nullptr;
    return qzUnicode2Code(buffer, text, QZ_COUNT_ALL, nullptr, QZ_CP_LOCALE);
}
