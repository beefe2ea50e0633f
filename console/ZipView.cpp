/*
 * Prints the listing of an archive on the console, entry by entry, and closes it with totals. The
 * calls come in order: reset picks the view and clears the totals, displayItem prints each entry
 * in that view and adds its sizes, and displaySummary prints the totals and lets held output go. A
 * list line is first built as plain ASCII bytes, and built again as wide text when a column does
 * not fit that form. Column texts, the last date and the last mode text stay in the object between
 * lines, so that runs of similar entries reuse them.
 */
#include "console/ZipView.h"

#include <cstring>
#include <cwchar>

#include "archive/model/QzArchiveItem.h"
#include "archive/model/QzSHLink.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/QzZipArchiveItem.h"

namespace {

// Bits of getUsageMask: each says that the item really holds that value. A list column whose bit
// is clear shows "?", and the detail view leaves the row out, so test the bit before reading the
// value.
constexpr unsigned int kUsageAttributes = 0x2;
constexpr unsigned int kUsageDate = 0x8;
constexpr unsigned int kUsageSize = 0x20;
constexpr unsigned int kUsageComment = 0x40;
constexpr unsigned int kUsageCrc = 0x10000;
constexpr unsigned int kUsageMethod = 0x20000;
constexpr unsigned int kUsageCompressed = 0x40000;

// Bits of getFlags. An entry with the implied bit is neither shown nor counted.
constexpr unsigned int kFlagImplied = 0x20;
constexpr unsigned int kFlagEncrypted = 0x200;
constexpr unsigned int kFlagSigned = 0x400;
constexpr unsigned int kFlagText = 0x800;
constexpr unsigned int kFlagLink = 0x4000;

// Null when the item is not a ZIP entry, which callers must test. The item itself is dereferenced
// and must not be null.
QzZipArchiveItem* zipFace(QzArchiveItem* item) {
    return qzQuery<QzZipArchiveItem>(*item);
}

// Bits per byte in thousandths: compressed × 8000 / size.
uint64_t bitsPerByte(uint64_t size, uint64_t compressed) {
    // For 1000 bytes packed into 250 this gives 250 * 8000 / 1000 = 2000, shown as 2.000
    // bits/byte. An empty entry gives 0 instead of dividing by zero.
    return size ? compressed * 8000 / size : 0;
}

// High byte first: 0x00 0x75 gives 0x0075. Two bytes are read unchecked, so the caller must know
// they are there.
uint16_t be16(unsigned char const* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Eight lower-case hex digits of value, as "%1!lx!" shows a CRC.
void hexOf(wchar_t (&out)[9], uint32_t value) {
    // Fills from the last digit back, taking the low four bits each time, so leading zeros stay:
    // 0x1A2B becomes "00001a2b".
    for (int i = 7; i >= 0; --i, value >>= 4)
        out[i] = L"0123456789abcdef"[value & 0xF];
    out[8] = 0;
}

// One column of a listing line, as a text insert of width places would be:
// padded with blanks on the left, or on the right when left-aligned, and
// shown escaped where it holds what would drive the terminal.
void appendShown(std::wstring& line, wchar_t const* text, uint32_t length, uint32_t width,
                 bool left) {
    // A text longer than its column is not cut: the padding drops to 0 and the rest of the line
    // moves right. Comparing first keeps the unsigned subtraction from wrapping.
    uint32_t const pad = width > length ? width - length : 0;
    if (!left) line.append(pad, L' ');
    line.append(text, length);
    if (left) line.append(pad, L' ');
}

// The padding is worked out from the text as shown: escaping can change the length, and the column
// must line up on the screen.
void appendSized(std::wstring& line, wchar_t const* text, uint32_t length, uint32_t width,
                 bool left = false) {
    if (qzIsShowableAsIs(text, length)) return appendShown(line, text, length, width, left);
    QzString const shown = qzShowableText(text, length);
    appendShown(line, shown, shown.length(), width, left);
}

// The line as wide text, each column shown escaped where it must be.
struct WideLine {
    // Has the same members as AsciiLine, so that one generic builder in displayList serves both.
    // Here add and addShown return true whatever the text holds, which makes this the form a line
    // can fall back on.
    std::wstring& line;
    bool add(wchar_t const* text, uint32_t length, uint32_t width, bool left) {
        appendSized(line, text, length, width, left);
        return true;
    }
    // Skips the check for showable text, so it may only be given text already found to be showable
    // as it is.
    bool addShown(wchar_t const* text, uint32_t length) {
        appendShown(line, text, length, 0, false);
        return true;
    }
    void blank() { line += L' '; }
};

// The line as its bytes, while every column is of printable ASCII (shown as
// is and the same in every code set); false at the first that is not. The
// bytes are written by hand into line, which grows when a column would pass
// its end; used bytes are the first at.
struct AsciiLine {
    // The size of this string is room, not content: bytes past at are left over from growth or
    // from earlier lines.
    std::string& line;
    size_t at = 0;
    bool add(wchar_t const* text, uint32_t length, uint32_t width, bool left) {
        uint32_t const pad = width > length ? width - length : 0;
        // A blank after the column as well.
        if (at + pad + length + 1 > line.size()) line.resize(2 * (at + pad + length + 1));
        // Taken after the resize, which may move the storage.
        char* out = line.data() + at;
        if (!left) {
            std::memset(out, ' ', pad);
            out += pad;
        }
        // Copied while checked: a refused column leaves bytes past at, which
        // no one reads (the line is then built wide).
        uint32_t refused = 0;
        for (uint32_t i = 0; i < length; ++i) {
            auto const cell = static_cast<uint32_t>(text[i]);
            // One unsigned comparison tests both ends of the range 0x20 to 0x7E: 0x1F wraps to a
            // huge number and 0x7F gives exactly 0x5F, so both are refused, while 0x41 gives 0x21
            // and passes. The loop gathers the result rather than leaving early.
            refused |= cell - 0x20 >= 0x5F;
            out[i] = static_cast<char>(cell);
        }
        // Returns before at moves, so the refused column does not count as part of the line.
        if (refused) return false;
        out += length;
        if (left) {
            std::memset(out, ' ', pad);
            out += pad;
        }
        at = static_cast<size_t>(out - line.data());
        return true;
    }
    // Text that the console shows as it is need not be ASCII, so it goes through the same check
    // and can still be refused.
    bool addShown(wchar_t const* text, uint32_t length) { return add(text, length, 0, false); }
    // Room for it was made with the column before.
    void blank() { line[at++] = ' '; }
};

}  // namespace

ZipView::ZipView() : formatter(qzTextInitFormatter()) {}

ZipView::~ZipView() = default;

// Output held for the previous archive is released before anything changes. With a null archive
// the archive type keeps its earlier value. The kept date and mode texts need no clearing, as they
// are compared by value before reuse. The digest command overrides the view set in the options.
void ZipView::reset(QzDelayArchive* next) {
    printHoldOutput(false);
    archive = next;
    compressedTotal = sizeTotal = 0;
    itemCount = 0;
    if (archive) archiveType = static_cast<uint32_t>(archive->getArchiveType());
    ConsoleSettings const& s = consoleSettings();
    viewMode = s.command == QzCommand::MessageDigest ? QzViewMode::Digest : s.viewMode;
}

// Writes the method's name into the caller's buffer, cut to fit and ended with a zero, and returns
// that buffer; a null buffer or a size of 0 returns null. The item must not be null.
wchar_t* ZipView::getCmpMethodStr(wchar_t* buffer, unsigned int size, QzArchiveItem* item,
                                  bool full) {
    if (!buffer || !size) return nullptr;
    Qz_COMPRESS_METHOD const id = item->getCompressMethodID();
    if (id == 0) {
        std::wcsncpy(buffer, L"Stored ", size - 1);
        // wcsncpy writes no ending zero when the text fills the count, so it is set by hand here
        // and in the branches below.
        buffer[size - 1] = 0;
        return buffer;
    }
    // Bits 1 and 2 of the ZIP general flags pick the last letter. Flags of 0x0004 shift to 2,
    // which selects F and gives "DeflatF"; flags of 0 give "DeflatN". Without a ZIP face the
    // letter is a plain e. Both names have seven characters, so index 6 is the question mark and
    // the eight-place array is exactly full.
    if (archiveType == 0 && (id == 8 || id == 9)) {
        wchar_t text[8];
        std::wcscpy(text, id == 8 ? L"Deflat?" : L"Def-64?");
        if (QzZipArchiveItem* zip = zipFace(item))
            text[6] = L"NXFS"[(zip->getGeneralFlags() >> 1) & 3];
        else
            text[6] = L'e';
        std::wcsncpy(buffer, text, size - 1);
        buffer[size - 1] = 0;
        return buffer;
    }
    QzString name;
    item->getCompressMethodName(name, 0);
    if (name.isEmpty()) name = L"?";
    // Unless the full name is wanted, n is at most 8: seven characters and the ending zero, the
    // width of the list's method column.
    unsigned int const n = full ? size : (size < 8 ? size : 8);
    std::wcsncpy(buffer, name, n);
    buffer[n - 1] = 0;
    return buffer;
}

// The pointer returned points into text, so it lasts only as long as the caller leaves that string
// alone.
wchar_t const* ZipView::getAttributeStr(QzString& text, QzArchiveItem* item) {
    text = shownModeOf(item);
    return text;
}

// Returns a reference to the kept text, which the next call for another mode overwrites.
QzString const& ZipView::shownModeOf(QzArchiveItem* item) {
    // Entries come in runs of one mode: the last text is kept.
    uint32_t const attributes = item->getAttributes();
    bool const encrypted = (item->getFlags() & kFlagEncrypted) != 0;
    // The view belongs to the comparison because it changes the text: detail has a format of its
    // own and no encryption mark.
    if (shownModeValid && attributes == shownAttributes && encrypted == shownEncrypted &&
        viewMode == shownModeView)
        return shownMode;
    QzString text;
    qzTextAttributeToString(formatter.get(), text, attributes,
                            viewMode == QzViewMode::Detail ? 2 : 0x12);
    // An unencrypted entry gets a blank in place of the star, so that the names after it stay
    // aligned.
    if (viewMode != QzViewMode::Detail) text.append(encrypted ? L"*" : L" ");
    shownMode = std::move(text);
    shownModeLength = shownMode.length();
    shownAttributes = attributes;
    shownEncrypted = encrypted;
    shownModeView = viewMode;
    shownModeValid = true;
    return shownMode;
}

// Null and implied items return at once and leave the count and totals alone.
void ZipView::displayItem(QzArchiveItem* item) {
    if (!item || (item->getFlags() & kFlagImplied)) return;
    switch (viewMode) {
        case QzViewMode::Normal:
            // The heading goes out before the first entry shown, which relies on itemCount being
            // raised only after printing.
            if (itemCount == 0) {
                print(L"  Length Method     Size  Ratio    Date     Time   CRC-32  Mode   Name\n");
                print(L"  ------ ------     ----  -----    ----     ----   ------  ----   ----\n");
            }
            displayList(item);
            break;
        case QzViewMode::Brief:
            if (itemCount == 0) {
                print(L"  Length Method     Size  Ratio    Date     Time  Name\n");
                print(L"  ------ ------     ----  -----    ----     ----  ----\n");
            }
            displayList(item);
            break;
        case QzViewMode::Detail:
            displayDetail(item);
            break;
        case QzViewMode::Digest:
            displayHash(item);
            break;
        default:
            break;
    }
    ++itemCount;
    unsigned int const usage = item->getUsageMask();
    // Sizes the item does not know are left out of the totals, which then cover only the known
    // ones.
    if (usage & kUsageCompressed) compressedTotal += item->getCompressSize();
    if (usage & kUsageSize) sizeTotal += item->getSize();
}

void ZipView::displayList(QzArchiveItem* item) {
    // Output stays held after this method returns; displaySummary or the next reset releases it.
    // Wrapping, by contrast, is turned back on at the end of each entry.
    printHoldOutput(true);
    printEnableWrap(false);
    unsigned int const usage = item->getUsageMask();
    void* const f = formatter.get();
    // A column the item cannot fill shows "?". The column texts are kept
    // from line to line, so that their storage serves every line.
    ListColumns& c = columns;
    bool const sized = (usage & kUsageSize) != 0;
    bool const compressed = (usage & kUsageCompressed) != 0;
    if (sized) qzTextSizeToString(f, c.length, item->getSize(), 0x40);
    wchar_t method[20];
    getCmpMethodStr(method, 20, item, false);
    if (compressed) qzTextSizeToString(f, c.size, item->getCompressSize(), 0x40);
    if (sized && compressed)
        qzTextRatioToString(f, c.ratio, item->getSize(), item->getCompressSize());
    QzDate const modified = item->getDate(Qz_DATE_MODIFY);
    bool const dated = (usage & kUsageDate) && modified.isSet();
    // Entries with the same time as the last dated one reuse its texts. shownDated guards the
    // first use, when shownWhen means nothing yet. An undated entry leaves the kept texts alone,
    // and its columns show "?".
    if (dated && (!shownDated || modified.getStdTime64() != shownWhen)) {
        consoleFormatShortDateTime(shownDate, shownTime, modified);
        shownDateLength = shownDate.length();
        shownTimeLength = shownTime.length();
        shownDated = true;
        shownWhen = modified.getStdTime64();
    }
    QzString const& date = shownDate;
    QzString const& time = shownTime;
    bool const checked = (usage & kUsageCrc) != 0;
    wchar_t crc[9];
    if (checked) hexOf(crc, static_cast<uint32_t>(item->getCheckSum()));
    bool const moded = (usage & kUsageAttributes) != 0;
    // Called for its effect: it fills shownMode and shownModeLength, which the builder reads
    // below. The brief view has no mode column and skips the work.
    if (moded && viewMode == QzViewMode::Normal) shownModeOf(item);
    item->getFullName(c.full, nullptr, true);
    uint32_t const fullLength = c.full.length();
    bool const plainName = qzConsoleShowsAsIs(c.full, fullLength);
    // Set only when needed; otherwise c.escaped still holds an earlier name and must not be read.
    if (!plainName) c.escaped = qzConsoleEscape(c.full, fullLength);
    // A date longer than its column takes a place from the time's.
    bool const longDate = dated && shownDateLength > 10;
    // The columns in order into sink; false where the sink refused one.
    auto build = [&](auto&& sink) {
        // The kept strings may still hold an earlier entry's text, so known decides whether they
        // are read at all. The "?" takes the same width, so later columns do not shift.
        auto column = [&](bool known, QzString const& text, uint32_t length, uint32_t width) {
            return known ? sink.add(text, length, width, false) : sink.add(L"?", 1, width, false);
        };
        // The blank is written only after an accepted column, since that column made the room for
        // it.
        auto spaced = [&](bool added) {
            if (added) sink.blank();
            return added;
        };
        // The chain stops at the first refused column. Date and time share 17 places: 10 + 1 + 6,
        // or 11 + 1 + 5 when the date has eleven characters.
        bool const columnsAdded =
            spaced(column(sized, c.length, sized ? c.length.length() : 0, 8)) &&
            spaced(sink.add(method, static_cast<uint32_t>(std::wcslen(method)), 7, true)) &&
            spaced(column(compressed, c.size, compressed ? c.size.length() : 0, 8)) &&
            spaced(column(sized && compressed, c.ratio, sized && compressed ? c.ratio.length() : 0,
                          5)) &&
            spaced(column(dated, date, shownDateLength, 10)) &&
            spaced(column(dated, time, shownTimeLength, longDate ? 5 : 6));
        if (!columnsAdded) return false;
        if (viewMode == QzViewMode::Normal &&
            !(spaced(checked ? sink.add(crc, 8, 8, false) : sink.add(L"?", 1, 8, false)) &&
              spaced(column(moded, shownMode, shownModeLength, 0))))
            return false;
        // What the console shows as is, the column shows as is too.
        return plainName ? sink.addShown(c.full, fullLength)
                         : sink.add(c.escaped, c.escaped.length(), 0, false);
    };
    AsciiLine ascii{narrowLine};
    if (build(ascii)) {
        // The length must come from at, since narrowLine is usually larger than the line in it.
        printAscii(narrowLine.data(), ascii.at);
    } else {
        // The line is built again from its first column, and nothing of the ASCII attempt is used.
        // The builder's answer can be ignored because the wide sink refuses nothing.
        line.clear();
        build(WideLine{line});
        print(line.data(), static_cast<unsigned int>(line.size()));
    }
    printNewLine();
    if ((usage & kUsageComment) && item->getComment())
        printFormat(
            nullptr, L"Comment: %1!s!\n",
            static_cast<wchar_t const*>(qzConsoleEscape(item->getComment(), QZ_COUNT_ALL, true)));
    printEnableWrap(true);
}

// Prints one labelled row for each value the item holds. Rows that need a ZIP entry, such as
// versions and extra data, depend on zip not being null.
void ZipView::displayDetail(QzArchiveItem* item) {
    unsigned int const usage = item->getUsageMask();
    QzStat stat;
    item->getStat(stat, QZ_ITEM_STAT_FULL_NAME, nullptr);
    unsigned int const flags = item->getFlags();
    QzZipArchiveItem* zip = zipFace(item);
    void* const f = formatter.get();

    QzString type;
    if (zip) {
        uint16_t const internal = zip->getInternalAttributes();
        // EBCDIC needs both bits: 0x21 gives "EBCDIC", 0x01 gives "text", and 0x20 alone gives
        // "binary". Bit 0x2 adds its mark to whichever was chosen, so 0x23 reads "EBCDIC, ZDW".
        type = (internal & 0x21) == 0x21 ? L"EBCDIC" : (internal & 0x1) ? L"text" : L"binary";
        if (internal & 0x2) type.append(L", ZDW");
    } else {
        type = flags & kFlagText ? L"text" : L"binary";
    }
    if (flags & kFlagEncrypted) type.append(L", encrypted");
    if (flags & kFlagSigned) type.append(L", signed");

    // The pointer may come from a temporary, as with the escaped names below: it lives until the
    // end of the whole print statement, so do not store it for later.
    auto text = [](QzString const& s) { return static_cast<wchar_t const*>(s); };
    printNewLine();
    printFormat(nullptr, L"         File Name: %1!s!\n", text(qzConsoleEscape(stat.getName())));
    printFormat(nullptr, L"         File Type: %1!s!\n", text(type));
    if (usage & kUsageAttributes) {
        QzString attributes;
        qzTextAttributeToString(f, attributes, item->getAttributes(), 2);
        printFormat(nullptr, L"        Attributes: %1!s!\n", text(attributes));
    }
    if ((usage & kUsageComment) && item->getComment())
        printFormat(nullptr, L"           Comment: %1!s!\n",
                    text(qzConsoleEscape(item->getComment(), QZ_COUNT_ALL, true)));
    if (usage & kUsageDate) {
        QzString date, time;
        QzDate const modified = item->getDate(Qz_DATE_MODIFY);
        consoleFormatDate(date, modified, true, 40);
        consoleFormatTime(time, modified, true, 12);
        printFormat(nullptr, L"     Date and Time: %1!s! %2!s!\n", text(date), text(time));
    }
    if (flags & kFlagEncrypted) {
        QzString name;
        item->getEncryptMethodName(name, 0);
        if (name.isEmpty()) name = L"?";
        printFormat(nullptr, L" Encryption Method: %1!s!\n", text(name));
        if (zip) displayRecipientList(item);
    }
    if (usage & kUsageMethod) {
        wchar_t method[32] = {};
        getCmpMethodStr(method, 32, item, true);
        printFormat(nullptr, L"Compression Method: %1!s!\n", static_cast<wchar_t const*>(method));
    }
    if (usage & kUsageCompressed)
        printFormat(f, L"   Compressed Size: %1!llu!\n",
                    static_cast<uint64_t>(item->getCompressSize()));
    if (usage & kUsageSize)
        printFormat(f, L" Uncompressed Size: %1!llu!\n", static_cast<uint64_t>(item->getSize()));
    if ((usage & kUsageSize) && (usage & kUsageCompressed)) {
        QzString ratio;
        qzTextRatioToString(f, ratio, item->getSize(), item->getCompressSize());
        // The value is in thousandths: 3000 bytes packed into 1000 give 2666, split into 2 and 666
        // and shown as 2.666. The three-digit zero padding matters, as 2050 must read 2.050.
        uint64_t const q = bitsPerByte(item->getSize(), item->getCompressSize());
        printFormat(nullptr, L"       Compression: %1!6s! - %2!lu!.%3!03lu! bits/byte\n",
                    text(ratio), static_cast<uint32_t>(q / 1000), static_cast<uint32_t>(q % 1000));
    }
    if (usage & kUsageCrc)
        printFormat(f, L"  32 bit CRC value: %1!08lx!\n",
                    static_cast<uint32_t>(item->getCheckSum()));
    if (zip) {
        // The low byte holds the version times ten, so 45 is shown as 4.5. The mask drops the high
        // byte, which is not part of the number.
        uint32_t const made = zip->getVersionCreatedBy() & 0xff;
        uint32_t const needed = zip->getVersionToExtract() & 0xff;
        printFormat(nullptr, L"Version created by: %1!lu!.%2!lu!\n", made / 10, made % 10);
        printFormat(nullptr, L" Needed to extract: %1!lu!.%2!lu! or later\n", needed / 10,
                    needed % 10);
    }
    printFormat(f, L" Disk number start: %1!lu! offset %2!llu!\n",
                static_cast<uint32_t>(item->getStreamSegment(0)),
                static_cast<uint64_t>(item->getStreamOffset(0)));
    if (flags & kFlagLink)
        if (auto* link = qzQuery<QzSHLink>(*item)) {
            QzString target;
            int const kind = static_cast<int>(link->getLinkInfo(target));
            // Any other kind prints no row.
            if (kind == 2)
                printFormat(nullptr, L"      Hard Link To: %1!s!\n", text(qzConsoleEscape(target)));
            else if (kind == 1)
                printFormat(nullptr, L"  Symbolic Link To: %1!s!\n", text(qzConsoleEscape(target)));
        }
    if (stat.getUsageMask() & 0x200)
        printFormat(nullptr, L"Device Major,Minor: %1!lu!,%2!lu!\n",
                    static_cast<uint32_t>(stat.getMajorDevice()),
                    static_cast<uint32_t>(stat.getMinorDevice()));
    if (zip && zip->getExtraData()) {
        unsigned char const* block = zip->getExtraData();
        uint32_t left = zip->getExtraSize();
        uint16_t id = 0, length = 0;
        while (unsigned char const* data = zip->parseExtraField(block, id, length, left)) {
            // The walker takes the data off what is left itself.
            left -= length;
            block = data + length;
            // Only a block with this id and these four opening bytes is read. The length is tested
            // first, so that the four bytes exist before they are compared.
            if (id != 0x0065 || length < 4 || data[0] != 0xE9 || data[1] != 0xF3 ||
                data[2] != 0xF9 || data[3] != 0xF0)
                continue;
            // Records follow the four opening bytes, each starting with a two-byte length and a
            // two-byte type, high byte first. The condition keeps those four header bytes inside
            // the block.
            for (uint32_t at = 4; at + 4 <= length;) {
                uint16_t const recordLength = be16(data + at);
                uint16_t const recordType = be16(data + at + 2);
                // A length of 0 would keep the loop on the same record for ever, and one that
                // passes the end of the block would lead to reads outside it.
                if (recordLength == 0 || at + recordLength > length) break;
                // The length counts the header, so 6 means four header bytes and a two-byte value:
                // a record at 4 has its value at 8 and 9. The row is printed only when the value's
                // top bit is set.
                if (recordType == 0x0075 && recordLength >= 6 && (data[at + 4] & 0x80))
                    printFormat(f, L"z/OS Native I/O Type: NONVSAM MVS RECFM Processing (%1!x!)\n",
                                static_cast<uint32_t>(be16(data + at + 4)));
                at += recordLength;
            }
            // The first matching block ends the walk, so later ones are not read.
            break;
        }
    }
}

void ZipView::displaySummary() {
    // The lines held go out now, the summary with them.
    struct Release {
        // Runs on every way out, including the early return for an archive with no entries, so
        // held output cannot stay behind.
        ~Release() { printHoldOutput(false); }
    } const release;
    if (itemCount == 0) return;
    void* const f = formatter.get();
    QzString size, compressed, ratio;
    qzTextSizeToString(f, size, sizeTotal, 0x40);
    qzTextSizeToString(f, compressed, compressedTotal, 0x40);
    // Worked out from the totals, so large entries weigh more than in an average of the ratios.
    qzTextRatioToString(f, ratio, sizeTotal, compressedTotal);
    auto text = [](QzString const& s) { return static_cast<wchar_t const*>(s); };
    switch (viewMode) {
        case QzViewMode::Normal:
        case QzViewMode::Brief:
            print(viewMode == QzViewMode::Normal
                      ? L"  ------            ----  -----                                   ----\n"
                      : L"  ------            ----  -----                   ----\n");
            printFormat(nullptr, L"%1!6s!         %2!6s! %3!s!", text(size), text(compressed),
                        text(ratio));
            // Moves the count to the last column. The normal view needs 16 places more because the
            // CRC and mode columns stand before the name.
            printSpace(viewMode == QzViewMode::Normal ? 33 : 17);
            printFormat(f, L"%1!6lu!\n", itemCount);
            break;
        case QzViewMode::Detail: {
            printNewLine();
            printLine(L"-------------------\n");
            printNewLine();
            printFormat(f, L"       Total Files: %1!lu!\n", itemCount);
            printFormat(f, L"   Compressed Size: %1!llu!\n", compressedTotal);
            printFormat(f, L" Uncompressed Size: %1!llu!\n", sizeTotal);
            uint64_t const q = bitsPerByte(sizeTotal, compressedTotal);
            printFormat(nullptr, L"       Compression: %1!6s! - %2!lu!.%3!03lu! bits/byte\n",
                        text(ratio), static_cast<uint32_t>(q / 1000),
                        static_cast<uint32_t>(q % 1000));
            // What concerns the archive as a whole, not one entry, is reported after the totals
            // and only in this view.
            displayRecipientListArchive();
            displayCentralSigner();
            displayArchiveStamps();
            break;
        }
        // The digest view has no totals; its held lines still go out through release.
        default:
            break;
    }
}
