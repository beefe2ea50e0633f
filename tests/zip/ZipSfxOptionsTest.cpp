// The self-extractor options block: the block as it is written, decoded
// here field by field from its layout; blocks laid out here and read back;
// the refusals of damaged or inconsistent blocks; the trimming to an
// engine; the platform of an executable; the display texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/object/QzErrors.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/SfxEngineDouble.h"
#include "tests/support/TestEnvironment.h"
#include "zip/ZipSfxOptions.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;

// Initialised before main runs, so the locale is chosen ahead of every test; the titles with
// non-ASCII letters are converted between wide text and bytes. Nothing reads the variable, hence
// the attribute.
[[maybe_unused]] bool const utf8 = testsupport::TestEnvironment::useUtf8Locale();

// Stored low byte first as 50 4b 09 0a. It lies in front of the scrambled part of a block and so
// can be searched for as it stands.
constexpr uint32_t kSignature = 0x0a094b50;

// Appends the low byte first: putLE(out, 0x200, 2) adds 00 02. The width must not exceed 8, as a
// shift by 64 bits or more is undefined.
void putLE(std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// Reads from the highest byte down. The cast to unsigned char keeps bytes from 0x80 up from
// sign-extending, and at() throws on a block that is too short where [] would read past it.
uint64_t getLE(std::string const& bytes, size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
    return value;
}

// The scramble of a block that starts at stream offset start: bytes from
// block offset 8 on XORed with the low byte of start + offset + c. Its own
// inverse.
std::string scrambled(std::string block, uint64_t start) {
    // The first 8 bytes, signature and two version words, stay readable. The key depends on the
    // position in the stream, so a block moved elsewhere no longer decodes; the cast lets the key
    // wrap at 256.
    for (size_t k = 8; k < block.size(); ++k)
        block[k] = static_cast<char>(
            static_cast<unsigned char>(block[k]) ^
            static_cast<unsigned char>(start + k + ZipSfxOptions::kScrambleOffset));
    return block;
}

// One record without its length word; text holds the raw bytes, which may include NULs.
struct Record {
    uint16_t type;
    std::string text;
};

// Lets EXPECT_EQ compare whole vectors of records, so their order counts as well as their
// contents.
bool operator==(Record const& a, Record const& b) {
    return a.type == b.type && a.text == b.text;
}

// A block laid out from the format: header, records (each followed by a
// spare byte in an older block), end marker; scrambled for its start.
std::string blockOf(std::vector<Record> const& records, uint64_t start, uint16_t flags = 0x200,
                    uint16_t version = 21, uint16_t headerLength = 2, bool endMarker = true) {
    std::string body;
    putLE(body, headerLength, 2);
    putLE(body, flags, 2);
    for (Record const& r : records) {
        // The length counts the two bytes of the type but not its own four: "Title" gives 7.
        putLE(body, r.text.size() + 2, 4);
        putLE(body, r.type, 2);
        body += r.text;
        // The spare byte is not counted in the record's length, so a reader has to step over it
        // separately. Records of type 6 have none.
        if (version < 21 && r.type != 6) body.push_back('\0');
    }
    if (endMarker) putLE(body, 0, 4);
    std::string block;
    putLE(block, kSignature, 4);
    // The first version word is fixed at 21; it is the second one that the tests vary.
    putLE(block, 21, 2);
    putLE(block, version, 2);
    // From version 21 on the size covers the whole block, the 12 bytes before the body included:
    // without records 12 + 4 + 4 = 20. An older block counts its body alone.
    putLE(block, version < 21 ? body.size() : body.size() + 12, 4);
    return scrambled(block + body, start);
}

// What save wrote, decoded from the layout.
struct Decoded {
    // Number of zero bytes written in front of the block to bring it to its boundary.
    size_t align = 0;
    uint32_t size = 0;
    uint16_t headerLength = 0;
    uint16_t flags = 0;
    std::vector<Record> records;
    // True only if a zero length word was met and it is also the last four bytes of the block.
    bool endMarker = false;
};

// The position is where in the stream the written bytes begin; both the alignment and the scramble
// key are worked out from it. Mismatches in the fixed fields are reported here, the rest is
// returned for the caller to compare.
Decoded decode(std::string const& written, uint64_t position) {
    Decoded d;
    // Blocks start at multiples of 12: from position 100 the next is 108, so 8 bytes are skipped.
    while (d.align < written.size() && (position + d.align) % 12 != 0)
        ++d.align;
    for (size_t i = 0; i < d.align; ++i)
        EXPECT_EQ(written[i], '\0') << "alignment byte " << i;
    // The key starts from the block's own position, after the alignment bytes, not from where save
    // began to write.
    std::string const block = scrambled(written.substr(d.align), position + d.align);
    EXPECT_EQ(getLE(block, 0, 4), kSignature);
    EXPECT_EQ(getLE(block, 4, 2), 21u);
    EXPECT_EQ(getLE(block, 6, 2), 21u);
    d.size = static_cast<uint32_t>(getLE(block, 8, 4));
    EXPECT_EQ(d.size, block.size());
    d.headerLength = static_cast<uint16_t>(getLE(block, 12, 2));
    d.flags = static_cast<uint16_t>(getLE(block, 14, 2));
    // Records begin after 12 bytes of signature, versions and size, 2 of header length and 2 of
    // flags.
    size_t at = 16;
    while (at + 4 <= block.size()) {
        uint32_t const length = static_cast<uint32_t>(getLE(block, at, 4));
        if (length == 0) {
            // Anything after the zero word leaves this false, so trailing bytes in a block are
            // noticed.
            d.endMarker = at + 4 == block.size();
            break;
        }
        uint16_t const type = static_cast<uint16_t>(getLE(block, at + 4, 2));
        d.records.push_back({type, block.substr(at + 6, length - 2)});
        // Steps over the length word and the length bytes it counts: a "Title" record at 16 has
        // length 7 and ends at 27, where the next length word stands.
        at += 6 + length - 2;
    }
    return d;
}

// Returns just what save appended. The earlier bytes matter because save aligns and scrambles by
// the stream's position, so the stream is moved to its end first.
std::string saved(ZipSfxOptions& options, std::string const& before = {}) {
    QzPtr<ByteStream> out = ByteStream::create(before);
    out->seek(0, Qz_SEEK_END, 0);
    options.save(out.get());
    return out->bytes().substr(before.size());
}

// Makes a null text and an empty one compare equal, and avoids building a std::wstring from a null
// pointer.
std::wstring text(wchar_t const* t) {
    return t ? t : L"";
}

// Fills in all six texts but leaves the flags alone; which texts reach a saved block depends on
// the flags the test sets.
void setAllTexts(ZipSfxOptions& o) {
    o.setDestination(L"/opt/dest");
    o.setProgramGroups(L"Group|x|(a,b)|");
    o.setRegisterExtensions(L"^.abc|");
    o.setTitle(L"Title");
    o.setRunAfter(L"run.sh");
    o.setUIType(L"console");
}

TEST(ZipSfxOptionsTest, ABlockOfDefaultsIsTwentyBytes) {
    QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
    EXPECT_EQ(o->getFlags(), 0x200);
    EXPECT_EQ(o->getSize(), 20u);
    std::string const written = saved(*o);
    // Must stop the test on failure, since the loop below indexes into these bytes.
    ASSERT_EQ(written.size(), 20u);
    Decoded const d = decode(written, 0);
    EXPECT_EQ(d.align, 0u);
    EXPECT_EQ(d.headerLength, 2);
    EXPECT_EQ(d.flags, 0x200);
    EXPECT_TRUE(d.records.empty());
    EXPECT_TRUE(d.endMarker);
    // At position 0 the size field's four bytes take four consecutive keys.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<unsigned char>(written[8 + i]),
                  static_cast<unsigned char>(
                      (i == 0 ? 20 : 0) ^
                      static_cast<unsigned char>(8 + i + ZipSfxOptions::kScrambleOffset)));
}

TEST(ZipSfxOptionsTest, SavedAtPositionHundredTheBlockStartsAt108) {
    QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
    o->setTitle(L"T");
    std::string const written = saved(*o, std::string(100, 'x'));
    Decoded const d = decode(written, 100);
    EXPECT_EQ(d.align, 8u);
    // getSize counts the block alone; the 8 alignment bytes come on top and depend on the
    // position.
    EXPECT_EQ(written.size(), 8u + o->getSize());
    EXPECT_EQ(d.records, (std::vector<Record>{{5, "T"}}));
}

// Which records are written under which flags, in which order, and that
// getSize agrees with what save writes.
TEST(ZipSfxOptionsTest, RecordsAreWrittenInOrderWhenTheirFlagsAllowThem) {
    struct Row {
        char const* what;
        uint16_t flags;
        std::vector<Record> records;
    };
    // Destination, title and UI type are written in each row. Run-after needs 0x40, and groups and
    // extensions appear where 0x100 and 0x400 are both set. The order is not that of the type
    // numbers: run-after, type 2, follows the title, type 5.
    Row const rows[] = {
        {.what = "all flags",
         .flags = 0x200 | 0x100 | 0x400 | 0x40,
         .records = {{1, "/opt/dest"},
                     {3, "Group|x|(a,b)|"},
                     {4, "^.abc|"},
                     {5, "Title"},
                     {2, "run.sh"},
                     {6, "console"}}},
        {.what = "no groups, extensions or run-after",
         .flags = 0x200,
         .records = {{1, "/opt/dest"}, {5, "Title"}, {6, "console"}}},
        {.what = "run-after only",
         .flags = 0x40,
         .records = {{1, "/opt/dest"}, {5, "Title"}, {2, "run.sh"}, {6, "console"}}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
        setAllTexts(*o);
        o->setFlags(row.flags);
        std::string const written = saved(*o);
        Decoded const d = decode(written, 0);
        EXPECT_EQ(d.flags, row.flags);
        EXPECT_EQ(d.records, row.records);
        EXPECT_TRUE(d.endMarker);
        // Position 0 needs no alignment, so the two sizes can be compared directly.
        EXPECT_EQ(o->getSize(), written.size());
    }
}

TEST(ZipSfxOptionsTest, TextsAreUtf8UnderItsFlag) {
    QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
    // Eight characters become eleven bytes: the accented letter takes two and the euro sign three.
    // The record carries neither a byte order mark nor a closing NUL.
    o->setTitle(L"Ti\u00e9tle \u20ac");
    Decoded const d = decode(saved(*o), 0);
    EXPECT_EQ(d.records, (std::vector<Record>{{5, "Ti\xc3\xa9tle \xe2\x82\xac"}}));
}

// What save writes, load reads back field by field, whatever stands in
// front of it.
TEST(ZipSfxOptionsTest, LoadReadsBackWhatSaveWrote) {
    // Positions on a boundary of 12 and to either side of it, plus one far into the stream. The
    // alignment is 0, 11, 1, 0 and 7 bytes in turn.
    for (size_t prefix : {0, 1, 11, 12, 4097}) {
        SCOPED_TRACE(prefix);
        QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
        setAllTexts(*o);
        o->setTitle(L"Ti\u00e9tle");
        // Adds 0x1 and 0x2000, which stand for no text here, to show that such flags come back as
        // well.
        o->setFlags(0x200 | 0x100 | 0x400 | 0x40 | 0x1 | 0x2000);
        // saved returns the block without its prefix, so the prefix is put back; otherwise the
        // block would sit at a position it was not scrambled for.
        std::string const bytes =
            std::string(prefix, '\x7f') + saved(*o, std::string(prefix, '\x7f'));
        QzPtr<ZipSfxOptions> back = ZipSfxOptions::create();
        // Data follows the block, as in a real self-extractor, so load must go by the block's size
        // and not by the end of the stream. The data also begins with PK, but not with the whole
        // signature.
        QzPtr<ByteStream> in = ByteStream::create(bytes + "PK\x03\x04 archive data");
        ASSERT_TRUE(back->load(in.get()));
        EXPECT_EQ(back->getFlags(), o->getFlags());
        EXPECT_EQ(text(back->getDestination()), L"/opt/dest");
        EXPECT_EQ(text(back->getProgramGroups()), L"Group|x|(a,b)|");
        EXPECT_EQ(text(back->getRegisterExtensions()), L"^.abc|");
        EXPECT_EQ(text(back->getTitle()), L"Ti\u00e9tle");
        EXPECT_EQ(text(back->getRunAfter()), L"run.sh");
        EXPECT_EQ(text(back->getUIType()), L"console");
        // The loaded length is the record's length word: 7 bytes of UTF-8 text and 2 of the type.
        EXPECT_EQ(back->getLoadedLength(ZipSfxOptions::Title), 7u + 2u);
        EXPECT_EQ(back->getEndValue(), 0u);
    }
}

TEST(ZipSfxOptionsTest, LoadPassesOverABlockOfANewerVersion) {
    std::string newer = blockOf({{5, "newer"}}, 0, 0x200, 22);
    // The newer block is 31 bytes long and is cut here to 24, a multiple of 12 where the next
    // block can start. Load therefore has to go on searching from the signature it passed over and
    // cannot rely on that block's size.
    newer.resize(24, '\0');
    std::string const bytes = newer + blockOf({{5, "current"}}, 24);
    QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
    QzPtr<ByteStream> in = ByteStream::create(bytes);
    ASSERT_TRUE(o->load(in.get()));
    EXPECT_EQ(text(o->getTitle()), L"current");
}

TEST(ZipSfxOptionsTest, LoadReadsABlockOfAnOlderVersion) {
    // Fills a text with NULs up to n bytes, the way the fixed-length records of older blocks are
    // laid out.
    auto padded = [](char const* t, size_t n) {
        std::string s(t);
        s.resize(n, '\0');
        return s;
    };
    // Groups take 0x1001 bytes, and extensions, title and run-after 0x401 each, whatever the text
    // in them; the destination keeps its own length.
    std::vector<Record> const fixed = {{1, "/dest"},
                                       {3, padded("Group", 0x1001)},
                                       {4, padded("^.x|", 0x401)},
                                       {5, padded("Old", 0x401)},
                                       {2, padded("go", 0x401)}};
    QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
    QzPtr<ByteStream> in = ByteStream::create(blockOf(fixed, 0, 0, 20));
    ASSERT_TRUE(o->load(in.get()));
    EXPECT_EQ(text(o->getDestination()), L"/dest");
    // The text read back ends at its first NUL, so the padding does not show in it.
    EXPECT_EQ(text(o->getTitle()), L"Old");
    EXPECT_EQ(text(o->getRunAfter()), L"go");
    // The loaded length keeps the padding: 0x1001 bytes and 2 for the type.
    EXPECT_EQ(o->getLoadedLength(ZipSfxOptions::ProgramGroups), 0x1003u);

    // Without the fixed lengths an older block is not consistent.
    std::vector<Record> shorter = fixed;
    // Index 3 is the title, whose length word now says 5 where 0x403 is expected.
    shorter[3].text = "Old";
    in = ByteStream::create(blockOf(shorter, 0, 0, 20));
    EXPECT_FALSE(o->load(in.get()));
    // The same object held "Old" from the successful load, so a refused load also drops what an
    // earlier one read.
    EXPECT_EQ(text(o->getTitle()), L"");
}

// Damaged and inconsistent blocks leave the defaults.
TEST(ZipSfxOptionsTest, LoadRefusesBlocksThatDoNotHold) {
    // 31 bytes, with the end marker at 27 to 30; cutting 3 bytes in the second row leaves a single
    // byte of the marker.
    std::string const good = blockOf({{5, "Title"}}, 0, 0);
    struct Row {
        char const* what;
        std::string bytes;
    };
    // Each row breaks one thing and leaves the rest of the block in order. In the last one even
    // the size field fits the shorter block, so it is the absence of the end marker that is
    // caught.
    Row const rows[] = {
        {.what = "no block", .bytes = std::string(120, 'z')},
        {.what = "cut short", .bytes = good.substr(0, good.size() - 3)},
        {.what = "newer version only", .bytes = blockOf({{5, "Title"}}, 0, 0, 22)},
        {.what = "header data length 4", .bytes = blockOf({{5, "Title"}}, 0, 0, 21, 4)},
        // The text ends at its NUL: two characters for a record of five bytes.
        {.what = "length not that of the text",
         .bytes = blockOf({{5, std::string("Ti\0le", 5)}}, 0, 0)},
        {.what = "record past the block",
         .bytes =
             [] {
                 std::string b = blockOf({{5, "Title"}}, 0, 0);
                 // Byte 18 is the third byte of the length word at 16, so bit 0x10 in it is worth
                 // 0x100000. Flipping it in the scrambled bytes flips the same bit in the plain
                 // ones, as XOR with a key leaves differences unchanged.
                 b[18] = static_cast<char>(b[18] ^ 0x10);  // length 7 + 0x100000
                 return b;
             }()},
        {.what = "no end marker, last record not empty",
         .bytes = blockOf({{5, "Title"}}, 0, 0, 21, 2, false)},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
        // Set beforehand to show that a refused load resets the object and does not merely leave
        // it as it was.
        o->setTitle(L"before");
        QzPtr<ByteStream> in = ByteStream::create(row.bytes);
        EXPECT_FALSE(o->load(in.get()));
        EXPECT_EQ(text(o->getTitle()), L"");
        EXPECT_EQ(o->getFlags(), 0x200);
    }
}

// Unlike the refusals above, which return false, this damage is reported by an exception; callers
// of load must expect both.
TEST(ZipSfxOptionsTest, ARecordHeaderCutShortIsAnInvalidArgument) {
    // A length word and one byte where its type should be: the size field
    // counts 16 + 4 + 1 bytes.
    std::string body;
    putLE(body, 2, 2);
    putLE(body, 0, 2);
    // Announces 7 bytes, as a "Title" record would, but a single one follows.
    putLE(body, 7, 4);
    body.push_back('\5');
    std::string block;
    putLE(block, kSignature, 4);
    putLE(block, 21, 2);
    putLE(block, 21, 2);
    // The body has 2 + 2 + 4 + 1 = 9 bytes, so the size is 21 and agrees with the stream; the cut
    // lies inside the record and not in the block's size.
    putLE(block, body.size() + 12, 4);
    QzPtr<ByteStream> in = ByteStream::create(scrambled(block + body, 0));
    QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
    EXPECT_EQ(codeOf([&] { o->load(in.get()); }), QzErr::InvalidArgument);
}

TEST(ZipSfxOptionsTest, NullStreamsAndEnginesAreInvalidArguments) {
    QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
    EXPECT_EQ(codeOf([&] { o->save(nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { o->load(nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { o->findSignVer(nullptr, kSignature, nullptr); }),
              QzErr::InvalidArgument);
    // An engine is required here, whereas the library's getOptions takes a null one and returns an
    // untrimmed block.
    EXPECT_EQ(codeOf([&] { o->validate(nullptr); }), QzErr::InvalidArgument);
}

TEST(ZipSfxOptionsTest, ValidateTrimsToTheEngine) {
    struct Row {
        char const* what;
        uint32_t engineFlags;
        uint16_t flags;
        // The empty initialisers let a row name just the texts that survive; those left out are
        // expected to be gone.
        std::wstring destination{}, title{}, runAfter{}, uiType{}, groups{}, extensions{};
    };
    // Engine bits and option bits are numbered differently: engine bit 0x200 is what keeps option
    // 0x40 and the run-after text. Options 0x800, 0x4000 and 0x8000 remain in every row, even for
    // an engine of no options.
    Row const rows[] = {
        {.what = "an engine of no options", .engineFlags = 0, .flags = 0x800 | 0x4000 | 0x8000},
        {.what = "an engine of every option",
         .engineFlags = 0x1FFC1,
         .flags = 0xFFFF,
         .destination = L"/opt/dest",
         .title = L"Title",
         .runAfter = L"run.sh",
         .uiType = L"console",
         .groups = L"Group|x|(a,b)|",
         .extensions = L"^.abc|"},
        {.what = "titles and texts in UTF-8",
         .engineFlags = 0x80 | 0x10000,
         .flags = 0x200 | 0x80 | 0x800 | 0x4000 | 0x8000,
         .title = L"Title"},
        {.what = "run-after only",
         .engineFlags = 0x200,
         .flags = 0x40 | 0x800 | 0x4000 | 0x8000,
         .runAfter = L"run.sh"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
        setAllTexts(*o);
        // Starts with all flags and texts present, so whatever is absent afterwards was removed by
        // validate.
        o->setFlags(0xFFFF);
        QzPtr<testsupport::SfxEngineDouble> engine(
            new testsupport::SfxEngineDouble(row.engineFlags));
        o->validate(engine.get());
        EXPECT_EQ(o->getFlags(), row.flags);
        // Checking the texts as well as the flags shows that an unsupported text is itself cleared
        // and not just switched off.
        EXPECT_EQ(text(o->getDestination()), row.destination);
        EXPECT_EQ(text(o->getTitle()), row.title);
        EXPECT_EQ(text(o->getRunAfter()), row.runAfter);
        EXPECT_EQ(text(o->getUIType()), row.uiType);
        EXPECT_EQ(text(o->getProgramGroups()), row.groups);
        EXPECT_EQ(text(o->getRegisterExtensions()), row.extensions);
    }
}

TEST(ZipSfxOptionsTest, PlatformOfAnExecutableByItsFirstBytes) {
    // Pads to 40 bytes, the shortest head that is recognised here: the last row has the same ELF
    // start in 39 bytes and gives 0.
    auto head = [](std::string first) {
        first.resize(40, '\0');
        return first;
    };
    // Fills in the header fields that decide the platform: byte order at 5, ABI at 7 and machine
    // at 18 and 19.
    auto elf = [&](char order, uint16_t machine, char abi) {
        // The literal is split because E is a hexadecimal digit and would otherwise be read as
        // part of the \x7f escape.
        std::string h = head(
            "\x7f"
            "ELF");
        h[5] = order;
        h[7] = abi;
        // The machine word follows the file's own byte order: 43 is stored as 00 2b for order 2
        // and would be 2b 00 for order 1.
        h[18] = static_cast<char>(order == 2 ? machine >> 8 : machine & 0xFF);
        h[19] = static_cast<char>(order == 2 ? machine & 0xFF : machine >> 8);
        return h;
    };
    struct Row {
        char const* what;
        std::string bytes;
        // Zero leaves the decision to the stream's bytes; the rows with a kind have an empty
        // stream and are answered from the kind alone.
        unsigned int kind = 0;
        uint32_t code;
    };
    // For x86 the ABI byte tells the platforms apart: machine 3 gives 0x80 with ABI 0 and 0x800
    // with ABI 6. An ELF file with another machine or byte order still gets 0x7ff0, while bytes of
    // no known format give 0.
    Row const rows[] = {
        {.what = "PE by kind", .bytes = "", .kind = 0x4550, .code = 0x1},
        {.what = "MZ by kind", .bytes = "", .kind = 0x15a4d, .code = 0x8},
        {.what = "NE by kind", .bytes = "", .kind = 0x454e, .code = 0x4},
        {.what = "XCOFF", .bytes = head("\x01\xdf"), .code = 0x10},
        {.what = "Alpha COFF", .bytes = head("\x83\x01"), .code = 0x7ff0},
        {.what = "SOM", .bytes = head(std::string("\x02\x14\x01\x07", 4)), .code = 0x40},
        {.what = "Mach-O", .bytes = head("\xfe\xed\xfa\xce"), .code = 0x400},
        {.what = "MZ", .bytes = head("MZ"), .code = 0x8},
        {.what = "ELF x86 Linux", .bytes = elf(1, 3, 0), .code = 0x80},
        {.what = "ELF x86 Solaris", .bytes = elf(1, 3, 6), .code = 0x800},
        {.what = "ELF x86 abi 9", .bytes = elf(1, 6, 9), .code = 0x20},
        {.what = "ELF IA-64", .bytes = elf(1, 50, 0), .code = 0x4000},
        {.what = "ELF SPARC big-endian", .bytes = elf(2, 2, 0), .code = 0x1000},
        {.what = "ELF SPARC V9", .bytes = elf(2, 43, 0), .code = 0x1000},
        {.what = "ELF PowerPC", .bytes = elf(2, 20, 0), .code = 0x200},
        {.what = "ELF Alpha", .bytes = elf(1, 41, 0), .code = 0x100},
        {.what = "ELF S/390", .bytes = elf(2, 22, 0), .code = 0x2000},
        {.what = "ELF x86-64", .bytes = elf(1, 62, 0), .code = 0x7ff0},
        {.what = "ELF of no byte order", .bytes = elf(3, 3, 0), .code = 0x7ff0},
        {.what = "a script", .bytes = head("#!/bin/sh\n"), .code = 0},
        {.what = "39 bytes of ELF", .bytes = elf(1, 3, 0).substr(0, 39), .code = 0},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
        QzPtr<ByteStream> in = ByteStream::create(row.bytes);
        // Leaves the stream at its end, so getPlatform has to go back to the start by itself.
        in->seek(0, Qz_SEEK_END, 0);
        EXPECT_EQ(o->getPlatform(in.get(), row.kind), row.code);
    }
}

TEST(ZipSfxOptionsTest, DisplayTexts) {
    QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
    EXPECT_EQ(text(o->getProgramGroupName()), L"");
    EXPECT_EQ(text(o->getProgramGroupItems()), L"");
    // The first part is the group's name and the second is not shown. Each item in parentheses
    // loses its quotes and becomes a line ending in CR LF; the empty part between the two bars
    // ends the list, so (x,y) does not appear.
    o->setProgramGroups(L"Tools|second|(\"Read me\",readme.txt)|(run,\"bin/run it\")||(x,y)|");
    EXPECT_EQ(text(o->getProgramGroupName()), L"Tools");
    EXPECT_EQ(text(o->getProgramGroupItems()), L"Read me, readme.txt\r\nrun, bin/run it\r\n");
    // Without any bar the whole text is the name and there are no items.
    o->setProgramGroups(L"Solo");
    EXPECT_EQ(text(o->getProgramGroupName()), L"Solo");
    EXPECT_EQ(text(o->getProgramGroupItems()), L"");
    // Parts alternate between an extension and its description. The display drops the leading ^ or
    // $ and leaves out the descriptions, here "Text file" and "x".
    o->setRegisterExtensions(L"^.txt|Text file|$.log|x");
    EXPECT_EQ(text(o->getRegisterExtensionsDisplay()), L".txt, .log");
}

TEST(ZipSfxOptionsTest, ClearRestoresTheDefaults) {
    QzPtr<ZipSfxOptions> o = ZipSfxOptions::create();
    setAllTexts(*o);
    // Differs from the default 0x200, so that clear is seen to restore the flags and not just to
    // empty the texts.
    o->setFlags(0x1);
    o->clear();
    EXPECT_EQ(o->getFlags(), 0x200);
    // Back at 20 bytes, the size of a block without records, which shows that no text is still
    // counted.
    EXPECT_EQ(o->getSize(), 20u);
    EXPECT_EQ(text(o->getTitle()), L"");
    EXPECT_EQ(qzQuery<QzZipSfxOptions>(o), static_cast<QzZipSfxOptions*>(o.get()));
    EXPECT_NE(o->getInterface(QzIid::SfxOptions), nullptr);
    EXPECT_EQ(o->getInterface(QzIid::ZipSfxEngine), nullptr);
}

}  // namespace
