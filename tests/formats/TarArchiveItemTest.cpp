// The tar entry: header blocks read in every style, the records that come
// before an entry (GNU long names and links, pax headers, global headers),
// damaged and oversized headers, and headers written in each style read
// back with what the style can hold or refused.
#include "formats/TarArchiveItem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/QzSession.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "tests/support/ByteStream.h"

namespace {

using testsupport::ByteStream;

// Names convert through the locale: set up once for the program.
class LocaleEnvironment final : public testing::Environment {
  public:
    // The flag false is the same that the tar writer's tests pass. GoogleTest calls this once
    // before the first test of the program, not while statics are being set up.
    void SetUp() override { qzInitLocale(false); }
};
// GoogleTest takes ownership of the environment and deletes it itself, so nothing here may delete
// it. The variable exists only so that the registration runs before main.
testing::Environment* const g_locale = testing::AddGlobalTestEnvironment(new LocaleEnvironment);

// Keeps the low byte of each wide character, so it is exact for ASCII names only. A null pointer
// gives an empty string, which lets a missing name fail a comparison instead of crashing the test.
std::string narrow(wchar_t const* text) {
    std::string out;
    for (; text && *text; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}

// One header block as a writer of the given magic would make it.
struct Header {
    std::string name = {};
    char type = '0';
    // Eleven octal digits; the twelfth byte of the field stays NUL from the zeroed block and ends
    // the number.
    std::string size = "00000000000";
    std::string mode = "0000644";
    std::string link = {};
    // The literal is in two pieces because "\000" in one would be read as a single octal escape,
    // giving one NUL and losing both zeros. The explicit length 8 keeps the NUL inside, at which a
    // plain C string would stop.
    std::string magic = std::string(
        "ustar\0"
        "00",
        8);
    std::string prefix = {};
    std::string mtime = "14000000000";

    std::string block() const {
        std::string b(512, '\0');
        // Copies at most width bytes, so a text longer than its field is cut without notice, and a
        // shorter one leaves NULs behind it. A name of exactly 100 bytes fills the field with no
        // NUL at its end.
        auto put = [&](size_t offset, std::string const& text, size_t width) {
            std::memcpy(&b[offset], text.data(), std::min(text.size(), width));
        };
        put(0, name, 100);
        put(100, mode, 8);
        put(108, "0001750", 8);
        put(116, "0001750", 8);
        put(124, size, 12);
        put(136, mtime, 12);
        b[156] = type;
        put(157, link, 100);
        put(257, magic, 8);
        put(345, prefix, 155);
        // The checksum is taken with its own field counted as eight blanks, so the blanks must be
        // in place before the sum. Every other field must be written by then too, or the stored
        // sum would not match. A block's largest sum is 512 * 255 = 130560, octal 377000, so six
        // digits suffice.
        std::memset(&b[148], ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : b)
            sum += c;
        char text[8];
        std::snprintf(text, sizeof text, "%06o", sum);
        // Six digits and their NUL take bytes 148 to 154; byte 155 keeps the blank from above, the
        // usual ending of this field.
        std::memcpy(&b[148], text, 7);
        return b;
    }
};

std::wstring wide(wchar_t const* text) {
    return text ? std::wstring(text) : std::wstring();
}

// Eleven digits is the least width, not the most: 70000 gives "00000210560", while 2^40 gives
// fourteen digits, of which block() keeps the first twelve. Those read as 2 * 8^11, or 2^34, still
// far above a limit of 16 MiB.
std::string octal(uint64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%011llo", static_cast<unsigned long long>(value));
    return text;
}

// A record with data, padded to whole blocks.
std::string record(Header header, std::string const& data) {
    // The size must be set before block() takes the checksum. The header is a copy, so the
    // caller's stays as it was. In the padding, the outer modulo turns a full 512 into 0: 20 bytes
    // of data get 492 NULs, while empty data or exactly 1024 bytes get none.
    header.size = octal(data.size());
    std::string out = header.block() + data;
    out.append((512 - data.size() % 512) % 512, '\0');
    return out;
}

// Makes one record "length key=value\n", where the length counts its own digits, the blank and the
// newline. The body here starts with the blank and ends with the newline.
std::string pax(std::string const& key, std::string const& value) {
    std::string body = " " + key + "=" + value + "\n";
    size_t length = body.size() + 1;
    // Climbs until the number and its digits agree. For uid=3000000 the body has 13 bytes: 14
    // fails because 2 + 13 is 15, and 15 holds. A body of 98 bytes passes over 99 and 100 and
    // settles at 101, where the third digit has been counted.
    while (std::to_string(length).size() + body.size() != length)
        ++length;
    return std::to_string(length) + body;
}

// Reads the first entry of bytes; the exception's code, or 0.
unsigned int readFirst(std::string const& bytes, QzPtr<TarArchiveItem>& item) {
    // The item is replaced on every call, so a test can pass the same pointer again without fields
    // of an earlier entry showing through.
    QzPtr<ByteStream> stream = ByteStream::create(bytes);
    item = TarArchiveItem::create();
    try {
        // A false return, which is no exception, becomes 1, so a caller expecting 0 also fails
        // when no entry was found.
        return item->readHeader(stream.get()) ? 0 : 1;
    } catch (QzException const& e) {
        return e.code;
    }
}

TEST(TarArchiveItemTest, RecordsBeforeAnEntryEachSetTheirOwnField) {
    // The entry's own fields all hold other values than the records do: a short name and link, and
    // uid 0001750, which is 1000. A record that was dropped or applied to the wrong field would
    // therefore show in the checks.
    Header entry{.name = "short", .type = '2', .link = "short-link"};
    std::string const bytes =
        record({.name = "././@LongLink", .type = 'K'}, "the/long/link/target") +
        record({.name = "././@LongLink", .type = 'L'}, "the/long/name") +
        record({.name = "pax", .type = 'x'}, pax("uid", "3000000") + pax("mtime", "-315619200.5")) +
        entry.block();
    QzPtr<TarArchiveItem> item;
    ASSERT_EQ(readFirst(bytes, item), 0u);
    EXPECT_EQ(narrow(item->getName()), "the/long/name");
    EXPECT_EQ(narrow(item->getLinkName().c_str()), "the/long/link/target");
    EXPECT_EQ(item->getUserId(), 3000000u);
    // The fraction is dropped towards zero: -315619200.5 becomes -315619200 and not -315619201.
    EXPECT_EQ(item->getDate(Qz_DATE_MODIFY).getStdTime64(), -315619200);
    EXPECT_EQ(item->isLink(), 1u);
    // The data offset lies behind everything read for the entry: three records of a header and one
    // data block each, then the entry's header, 3 * 1024 + 512 = 3584.
    EXPECT_EQ(item->getStreamOffset(0), bytes.size());
}

TEST(TarArchiveItemTest, GlobalHeadersAndVolumeLabelsAreNoEntries) {
    // One readHeader call must pass over both records. The label has no data, so the next header
    // follows its block directly, while the global header has one data block to be skipped.
    std::string const bytes =
        record({.name = "pax_global_header", .type = 'g'}, pax("comment", "abc")) +
        record({.name = "label", .type = 'V'}, "") + Header{.name = "file"}.block();
    QzPtr<TarArchiveItem> item;
    ASSERT_EQ(readFirst(bytes, item), 0u);
    EXPECT_EQ(narrow(item->getName()), "file");
}

TEST(TarArchiveItemTest, HeaderFieldsByStyle) {
    struct Case {
        char const* label;
        Header header;
        std::string name;
        uint64_t size;
        uint32_t type;  // file-type bits of the mode
    };
    // The set high bit of the first byte marks a binary number, highest byte first. The 2 has four
    // bytes after it, so the value is 2 * 256^4 = 2^33. That is one more than eleven octal digits
    // can hold. The length 12 is given because the text has NULs inside.
    std::string const base256Size = std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12);
    // The magic decides whether the bytes at offset 345 are a prefix: with the ustar magic they
    // are joined to the name by a slash, with the GNU one "junk" must not appear. The type flag
    // decides the rest: '5' adds the slash a folder's name lacks, and a hard link, '1', still
    // counts as a regular file.
    Case const cases[] = {
        {"ustar prefix", {.name = "name", .prefix = "pre/fix"}, "pre/fix/name", 0, 0100000},
        {"GNU keeps no prefix",
         {.name = "name", .magic = std::string("ustar  \0", 8), .prefix = "junk"},
         "name",
         0,
         0100000},
        {"v7", {.name = "old", .magic = std::string(8, '\0')}, "old", 0, 0100000},
        {"folder gets its slash", {.name = "dir", .type = '5'}, "dir/", 0, 0040000},
        {"FIFO", {.name = "fifo", .type = '6'}, "fifo", 0, 0010000},
        {"base-256 size", {.name = "big", .size = base256Size}, "big", uint64_t{2} << 32, 0100000},
        {"hard link", {.name = "h", .type = '1', .link = "target"}, "h", 0, 0100000},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        QzPtr<TarArchiveItem> item;
        ASSERT_EQ(readFirst(c.header.block(), item), 0u);
        EXPECT_EQ(narrow(item->getName()), c.name);
        EXPECT_EQ(item->getSize(), c.size);
        // The Unix mode sits in the upper 16 bits of the attributes. The header's mode, 0000644,
        // has no file-type bits, so the ones compared here can only come from the type flag.
        EXPECT_EQ((item->getAttributes() >> 16) & 0170000u, c.type);
    }
}

TEST(TarArchiveItemTest, DamagedAndOversizedHeadersAreRefused) {
    std::string badSum = Header{.name = "x"}.block();
    // Changing a byte after the checksum was stored makes the sum one too high, 'y' being 'x' + 1.
    badSum[0] = 'y';
    // A name byte of 0x80 or more makes a signed sum differ: old writers
    // stored that one, and it is read as sound (below).
    std::string signedSum = Header{.name = "\xe9"}.block();
    {
        // Sums the block with eight blanks standing in for the checksum field, as block() does,
        // but over signed bytes. The byte 0xe9 counts as 233 unsigned and as -23 signed, so the
        // two sums are 256 apart and only the signed one matches the field.
        int sum = 0;
        for (char c : signedSum.substr(0, 148) + std::string(8, ' ') + signedSum.substr(156))
            sum += static_cast<signed char>(c);
        char text[8];
        std::snprintf(text, sizeof text, "%06o", sum);
        std::memcpy(&signedSum[148], text, 7);
    }
    struct Case {
        char const* label;
        std::string bytes;
        unsigned int code;
    };
    // A block of 300 bytes must be damage, not the end of the archive, which readFirst would give
    // as 1. The same goes for the last case, where the input ends after a pax record that still
    // needs its entry.
    Case const cases[] = {
        {"checksum", badSum, QzTarError::BadChecksum},
        {"mode of blanks", Header{.name = "x", .mode = "        "}.block(), QzTarError::BadMode},
        {"size of blanks", Header{.name = "x", .size = std::string(12, ' ')}.block(),
         QzTarError::BadBlock},
        {"short block", Header{.name = "x"}.block().substr(0, 300), QzTarError::BadBlock},
        // Announced sizes beyond the limits are refused before anything is
        // read or allocated for them.
        {"long name over 64 KiB",
         Header{.name = "././@LongLink", .type = 'L', .size = octal(70000)}.block(),
         QzTarError::BadBlock},
        {"pax over 16 MiB",
         Header{.name = "p", .type = 'x', .size = octal(uint64_t{1} << 40)}.block(),
         QzTarError::BadBlock},
        {"records without an entry", record({.name = "p", .type = 'x'}, pax("path", "a")),
         QzTarError::BadBlock},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        QzPtr<TarArchiveItem> item;
        EXPECT_EQ(readFirst(c.bytes, item), c.code);
    }
    QzPtr<TarArchiveItem> item;
    EXPECT_EQ(readFirst(signedSum, item), 0u);
}

// A pax record whose length is no number, or does not end on its newline
// inside the data, is damage: neither its value nor what follows it is
// applied.
TEST(TarArchiveItemTest, PaxRecordsWithWrongLengthsAreDamage) {
    struct Case {
        char const* label;
        std::string records;
    } const cases[] = {
        {"huge", "99999999999999999999 path=evil\n"},
        {"zero", "0 path=evil\n"},
        {"negative", "-5 path=evil\n"},
        {"past the data", "99 path=evil\n"},
        {"short of the newline", "9 path=evil\n"},
        {"no blank", "12path=evil\n"},
        {"last without newline", "14 path=sound\n7 uid=4"},
    };
    // Three of the cases in numbers: "99 path=evil\n" has 13 bytes, and the NULs that pad its
    // block do not count as data. "9 path=evil\n" would end on the "v". "7 uid=4" has the right
    // length, but its seventh byte is the "4" and not a newline.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const bytes =
            record({.name = "p", .type = 'x'}, c.records) + Header{.name = "x"}.block();
        QzPtr<TarArchiveItem> item;
        EXPECT_EQ(readFirst(bytes, item), QzTarError::BadExtended);
    }
    // Lengths that count their records exactly are applied.
    std::string const sound = record({.name = "p", .type = 'x'}, "14 path=sound\n11 size=12\n") +
                              Header{.name = "header-name"}.block() + std::string(512, 'd');
    QzPtr<TarArchiveItem> item;
    ASSERT_EQ(readFirst(sound, item), 0u);
    // Both records win over the header that follows them, which says "header-name" and a size of
    // 0.
    EXPECT_EQ(narrow(item->getName()), "sound");
    EXPECT_EQ(item->getSize(), 12u);
}

// There are two ways to mark such a member: the old GNU header by its type 'S', the pax form by
// GNU.sparse.major on an entry of the plain type '0'. In the pax form the header's name is a
// placeholder, and GNU.sparse.name carries the real one.
TEST(TarArchiveItemTest, SparseMembersAreMarked) {
    QzPtr<TarArchiveItem> item;
    ASSERT_EQ(
        readFirst(Header{.name = "s", .type = 'S', .magic = std::string("ustar  \0", 8)}.block(),
                  item),
        0u);
    EXPECT_TRUE(item->isSparse());
    ASSERT_EQ(readFirst(record({.name = "p", .type = 'x'},
                               pax("GNU.sparse.major", "1") + pax("GNU.sparse.name", "real")) +
                            Header{.name = "GNUSparseFile.0/real"}.block(),
                        item),
              0u);
    EXPECT_TRUE(item->isSparse());
    EXPECT_EQ(narrow(item->getName()), "real");
}

// A sparse member is listed at the file's size, its stored data kept as
// the compressed size; the old GNU header's extension blocks, which carry
// more of its map, are passed over before the data.
TEST(TarArchiveItemTest, SparseMembersHaveTheirFilesSizePastTheirMapBlocks) {
    std::string old =
        Header{.name = "s", .type = 'S', .size = octal(1024), .magic = std::string("ustar  \0", 8)}
            .block();
    old[482] = 1;  // extension blocks follow
    // The file's full size has a field of its own at offset 483, apart from the stored size at
    // 124. 2^24 is 8^8, written "00100000000".
    std::memcpy(&old[483], octal(uint64_t{1} << 24).data(), 11);
    // The two changes above came after block() had stored its checksum, so it is taken again in
    // the same way; otherwise the read would end in BadChecksum.
    std::memset(&old[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : old)
        sum += c;
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    std::memcpy(&old[148], field, 7);
    // An extension block carries its own flag, at byte 504, for whether another follows. The
    // second block leaves it 0 and so ends the chain.
    std::string more(512, '\0');
    more[504] = 1;  // and one more after this one
    std::string const last(512, '\0');
    QzPtr<TarArchiveItem> item;
    ASSERT_EQ(readFirst(old + more + last + std::string(1024, 'd'), item), 0u);
    EXPECT_TRUE(item->isSparse());
    EXPECT_EQ(item->getSize(), uint64_t{1} << 24);
    EXPECT_EQ(item->getCompressSize(), 1024u);
    // The header and two extension blocks make 1536 bytes before the data; with the 1024 stored
    // bytes the member takes 2560.
    EXPECT_EQ(item->getStreamOffset(0), 3 * 512u);
    EXPECT_EQ(item->storedBlockBytes(), 3 * 512u + 1024u);
    // The extension blocks cut short are damage.
    EXPECT_EQ(readFirst(old + more, item), QzTarError::BadBlock);

    // Here the stored size comes from the entry's header and the file's size from
    // GNU.sparse.realsize. The data is filler rather than a sparse map, so this also shows that
    // reading the header does not depend on the map.
    std::string const pax10 =
        record({.name = "p", .type = 'x'},
               pax("GNU.sparse.major", "1") + pax("GNU.sparse.minor", "0") +
                   pax("GNU.sparse.name", "real") + pax("GNU.sparse.realsize", "16777216")) +
        Header{.name = "GNUSparseFile.0/real", .size = octal(1536)}.block();
    ASSERT_EQ(readFirst(pax10 + std::string(1536, 'd'), item), 0u);
    EXPECT_EQ(narrow(item->getName()), "real");
    EXPECT_EQ(item->getSize(), uint64_t{1} << 24);
    EXPECT_EQ(item->getCompressSize(), 1536u);
}

// Written in each style and read back: what the style holds comes back
// whole; what it cannot hold is refused with 1203, never cut.
TEST(TarArchiveItemTest, WrittenHeadersReadBackOrAreRefused) {
    // 2 + 150 + 1 + 147 = 300 characters. A ustar name can only be split at a slash into a prefix
    // of up to 155 and a name of up to 100, and the last part alone is 147 long.
    std::wstring const name300 = L"t/" + std::wstring(150, L'd') + L"/" + std::wstring(147, L'n');
    // One character more than the header's link field of 100 holds.
    std::wstring const link101 = std::wstring(101, L'l');
    struct Case {
        char const* label;
        Qz_ARCHIVE_TYPE type;
        std::wstring name;
        std::wstring link;
        uint32_t uid;
        int64_t mtime;
        bool refused;
    };
    // The split case fits because its slash leaves a prefix of 152 and the name "n". The uid
    // 3000000 is above 2097151, the most that seven octal digits hold, and a time before 1970 is
    // negative, which octal digits cannot express. GNU and pax must carry all of these together.
    Case const cases[] = {
        {"ustar short", Qz_ARCHIVE_TAR_USTAR, L"a/b", L"", 1000, 1614834367, false},
        {"ustar split", Qz_ARCHIVE_TAR_USTAR, L"t/" + std::wstring(150, L'd') + L"/n", L"", 0, 1,
         false},
        {"ustar long name", Qz_ARCHIVE_TAR_USTAR, name300, L"", 0, 1, true},
        {"ustar long link", Qz_ARCHIVE_TAR_USTAR, L"l", link101, 0, 1, true},
        {"ustar large uid", Qz_ARCHIVE_TAR_USTAR, L"u", L"", 3000000, 1, true},
        {"ustar 1960", Qz_ARCHIVE_TAR_USTAR, L"o", L"", 0, -315619200, true},
        {"GNU", Qz_ARCHIVE_TAR_GNU, name300, link101, 3000000, -315619200, false},
        {"pax", Qz_ARCHIVE_TAR_PAX, name300, link101, 3000000, -315619200, false},
        {"pax 2040", Qz_ARCHIVE_TAR_PAX, L"n", L"", 0, 2208988800, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        QzPtr<TarArchiveItem> item = TarArchiveItem::create();
        item->setName(c.name.c_str());
        QzStat status;
        status.setUsageMask(QzStatMask::Attributes | QzStatMask::UserID | QzStatMask::ModifyDate |
                            QzStatMask::LinkName);
        // A case with a link is written as a symbolic link, 0120777, any other as a regular file,
        // 0100640. The shift puts the mode in the upper half, where the item looks for it.
        status.setAttributes((c.link.empty() ? 0100640u : 0120777u) << 16);
        status.setUserID(c.uid);
        // A negative time passes through the unsigned constructor by wrapping round; the check of
        // getStdTime64 at the end shows that it comes back as the same negative number.
        status.setModifyDate(QzDate(static_cast<unsigned long long>(c.mtime)));
        status.setLinkName(c.link.c_str(), QZ_COUNT_ALL);
        item->setStat(status, 0);
        QzPtr<ByteStream> out = ByteStream::create();
        unsigned int code = 0;
        try {
            EXPECT_EQ(item->writeHeader(out.get(), c.type, 2) % 512, 0u);
        } catch (QzException const& e) {
            code = e.code;
        }
        if (c.refused) {
            EXPECT_EQ(code, QzTarError::TooLarge);
            // A refused header leaves nothing to read back.
            continue;
        }
        ASSERT_EQ(code, 0u);
        // Every block's checksum holds.
        for (size_t at = 0; at + 512 <= out->bytes().size(); at += 512) {
            std::string const block = out->bytes().substr(at, 512);
            // No data is written after the entry, so the last block is its header. Other headers
            // are told from name and record data by byte 156 alone, so the texts in the cases must
            // not put an x, L or K there.
            bool const header = block[156] == 'x' || block[156] == 'L' || block[156] == 'K' ||
                                at + 512 == out->bytes().size();
            if (header) {
                EXPECT_TRUE(TarArchiveItem::verifyCheckSum(
                    reinterpret_cast<unsigned char const*>(block.data()),
                    TarArchiveItem::kChecksumFromHeader));
            }
        }
        QzPtr<TarArchiveItem> back;
        ASSERT_EQ(readFirst(out->bytes(), back), 0u);
        EXPECT_EQ(wide(back->getName()), c.name);
        EXPECT_EQ(wide(back->getLinkName().c_str()), c.link);
        EXPECT_EQ(back->getUserId(), c.uid);
        EXPECT_EQ(back->getDate(Qz_DATE_MODIFY).getStdTime64(), c.mtime);
    }
}

TEST(TarArchiveItemTest, PaxRecordLengthsCountThemselves) {
    QzPtr<TarArchiveItem> item = TarArchiveItem::create();
    std::wstring const path(150, L'p');
    item->setName(path.c_str());
    item->setDate(QzDate(1ull), Qz_DATE_MODIFY);
    QzPtr<ByteStream> out = ByteStream::create();
    item->writeHeader(out.get(), Qz_ARCHIVE_TAR_PAX, 2);
    // The first block is the extended header, so its records start at 512. The length is three
    // digits, a blank, "path=", 150 characters and the newline: 3 + 1 + 5 + 150 + 1 = 160.
    std::string const data = out->bytes().substr(512, 160);
    EXPECT_EQ(data.substr(0, 9), "160 path=");
    EXPECT_EQ(data[159], '\n');
    // The extended header and the entry are named by the entry's ordinal.
    EXPECT_EQ(out->bytes().substr(0, 2), std::string("3\0", 2));
    // Offset 345 is the prefix field; a reader joins it to the name "3" with a slash.
    EXPECT_EQ(out->bytes().substr(345, 20), "/tmp/PaxHeaders.9951");
}

}  // namespace
