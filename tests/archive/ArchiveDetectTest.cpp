// Format detection on hand-made content: the extension table, every content
// test with the byte counts it needs, the order the first guess chooses, the
// name rules for tar inside bzip2 and gzip, the ZIP detail flags, and
// failures that end in "not recognised".
#include "archive/FileFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/fs/FileStream.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/MemoryStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TarBlocks.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::Bytes;
using testsupport::codeOf;
using testsupport::tarHeader;
using testsupport::TempFolder;
using testsupport::widen;
using testsupport::writeFile;

// The result for anything not recognised. It is also what the extension functions return for a
// name they cannot place.
constexpr int32_t kUnknown = 0xff;

// Appends the low width bytes of value, lowest first: 0x8004 with width 2 gives 04 80. Higher
// bytes are dropped without notice. The width may be 8 at most, the size of value.
void putLE(Bytes& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A literal passed directly ends at its first zero byte. Content with zeros must come as
// std::string with a length, as the RAR and 7z signatures below do.
Bytes bytes(std::string const& text) {
    return Bytes(text.begin(), text.end());
}

// The left side is taken by value and extended, so chains of parts can be written as one
// expression without changing the operands.
Bytes operator+(Bytes a, Bytes const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A classic end record with the given segment and comment.
Bytes endRecord(uint16_t segment = 0, std::string const& comment = {}) {
    // The fixed part is 22 bytes: the signature, four 2-byte fields, two 4-byte fields and the
    // comment length. Entry counts, directory size and offset are all 0, an empty archive.
    Bytes r = bytes("PK\x05\x06");
    putLE(r, segment, 2);
    putLE(r, segment, 2);  // the directory starts there too
    putLE(r, 0, 2);
    putLE(r, 0, 2);
    putLE(r, 0, 4);
    putLE(r, 0, 4);
    // The field has two bytes, so a comment may be 65535 bytes long at most.
    putLE(r, comment.size(), 2);
    return r + bytes(comment);
}

// A ZIP64 end record (version 2 fields when version >= 62), its locator
// and the classic record with ZIP64 markers, for an empty directory at 0;
// at is where the ZIP64 record will stand.
Bytes zip64End(uint16_t version, uint16_t algorithm = 0, uint16_t bits = 0, uint16_t flags = 0,
               uint64_t at = 0) {
    Bytes rec = bytes("PK\x06\x06");
    // Built apart from the signature because the record's size field, which stands before it,
    // counts exactly these bytes.
    Bytes body;
    putLE(body, 45, 2);
    // The version needed to extract. This is the number detection reports in the low part of the
    // detail flags; the 45 before it, the version made by, is fixed.
    putLE(body, version, 2);
    putLE(body, 0, 4);
    putLE(body, 0, 4);
    putLE(body, 0, 8);
    putLE(body, 0, 8);
    putLE(body, 0, 8);
    putLE(body, 0, 8);
    // The fields that describe an encrypted central directory: compression method, packed and
    // original size, cipher, key length, flags, and the hash id with its length. They add 28 bytes
    // to the 44 of the plain body.
    if (version >= 62) {
        putLE(body, 0, 2);
        putLE(body, 0, 8);
        putLE(body, 0, 8);
        putLE(body, algorithm, 2);
        putLE(body, bits, 2);
        putLE(body, flags, 2);
        putLE(body, 0x8004, 2);
        putLE(body, 0, 2);
    }
    // The size leaves out the signature and the size field itself, 12 bytes in all: it is 44 for
    // the plain body and 72 with the encryption fields.
    putLE(rec, body.size(), 8);
    rec = rec + body;
    Bytes loc = bytes("PK\x06\x07");
    putLE(loc, 0, 4);
    // The offset counts from the start of the whole content. When bytes are put in front of the
    // record, at must be their number, or the locator points to the wrong place.
    putLE(loc, at, 8);
    putLE(loc, 1, 4);
    Bytes classic = bytes("PK\x05\x06");
    putLE(classic, 0, 2);
    putLE(classic, 0, 2);
    // Counts, size and offset all hold their largest value, the sign that the real ones stand in
    // the ZIP64 record.
    putLE(classic, 0xFFFF, 2);
    putLE(classic, 0xFFFF, 2);
    putLE(classic, 0xFFFFFFFF, 4);
    putLE(classic, 0xFFFFFFFF, 4);
    putLE(classic, 0, 2);
    // The order matters: the locator has to stand directly before the classic record, which is
    // where a reader looks for it.
    return rec + loc + classic;
}

// Ten fixed bytes, then the stored name with its ending zero, then a few bytes of data. Flag 8
// announces the name, so it is set exactly when a name follows; an empty argument means no name
// field at all.
Bytes gzipHeader(std::string const& storedName) {
    Bytes g = {0x1F, 0x8B, 8, static_cast<unsigned char>(storedName.empty() ? 0 : 8), 0, 0, 0,
               0,    0,    3};
    if (!storedName.empty()) g = g + bytes(storedName) + Bytes{0};
    return g + Bytes{0x4B, 0x4C, 0x4A, 0x06, 0x00};
}

// Zero bytes with texts laid over them at given offsets, later marks over earlier ones. Each mark
// must end within size, since the copy does not check: in 10240 bytes, a one-byte mark can stand
// at 10239 at the latest.
Bytes withAt(size_t size, std::vector<std::pair<size_t, std::string>> const& marks) {
    Bytes b(size, 0);
    for (auto const& [at, text] : marks)
        std::memcpy(b.data() + at, text.data(), text.size());
    return b;
}

// Every line gets a line break, the last one too.
Bytes textBytes(std::vector<std::string> const& lines) {
    std::string all;
    for (auto const& line : lines)
        all += line + "\n";
    return bytes(all);
}

struct Detected {
    // The initial -1 is neither a format nor kUnknown, so a result that was never filled in cannot
    // pass for one.
    int32_t type = -1;
    uint32_t flags = 0;
    uint32_t method = 0;
    uint32_t bits = 0;
    uint32_t encryptFlags = 0;
};

// Detection of content as a memory stream, named when a name is given.
Detected detect(Bytes content, std::string const& name = {}, bool details = true) {
    // The results are copied out of a FileFormat that lives only for this call, so no case sees
    // the details of another. The content and the wide name are locals that outlast the detection
    // using them.
    Detected d;
    FileFormat format;
    QzPtr<QzStream> stream = qzCreateMemoryStream(content.data(), content.size());
    std::wstring const wide = widen(name);
    // An empty name is passed as a null pointer, which is how a case asks for detection by content
    // alone.
    d.type = format.getFormat(details, name.empty() ? nullptr : wide.c_str(), QZ_COUNT_ALL,
                              stream.get());
    d.flags = format.detailFlags;
    d.method = format.encryptMethod;
    d.bits = format.encryptBits;
    d.encryptFlags = format.encryptFlags;
    return d;
}

class DetectEnvironment : public testing::Test {};

// ---- extension table -------------------------------------------------------

TEST(ArchiveDetectExtension, EveryTableRowAndItsCaseless) {
    // Extensions without their dot, in either case. The last rows guard the edges: prefixes, near
    // misses and the length limit, where nine characters are still looked up and ten are not. exe
    // yields 0xfe here, a value that detection by full name does not pass on.
    struct Row {
        wchar_t const* extension;
        int32_t type;
    } const rows[] = {
        {L"7z", 21},
        {L"arj", 10},
        {L"asc", 25},
        {L"bz", 1},
        {L"bz2", 1},
        {L"cab", 2},
        {L"cdr", 23},
        {L"ear", 0},
        {L"exe", 0xfe},
        {L"gpg", 25},
        {L"gz", 3},
        {L"hqx", 14},
        {L"img", 23},
        {L"iso", 23},
        {L"jar", 0},
        {L"lha", 9},
        {L"lzh", 9},
        {L"pgp", 25},
        {L"rar", 8},
        {L"tar", 4},
        {L"tbz", 0x104},
        {L"tgz", 0x304},
        {L"uue", 11},
        {L"war", 0},
        {L"xxe", 12},
        {L"z", 19},
        {L"zip", 0},
        {L"zipx", 0},
        {L"ZIP", 0},
        {L"Tgz", 0x304},
        {L"..gz", 3},
        {L"", kUnknown},
        {L"b", kUnknown},
        {L"zz", kUnknown},
        {L"txt", kUnknown},
        {L"abcdefghi", kUnknown},   // nine characters: looked up, not there
        {L"zipxxxxxxx", kUnknown},  // ten characters: not looked up
    };
    for (Row const& row : rows)
        EXPECT_EQ(FileFormat::getFormatByExtend(row.extension), row.type)
            << testsupport::narrow(row.extension);
    // A null extension is allowed and counts as unknown.
    EXPECT_EQ(FileFormat::getFormatByExtend(nullptr), kUnknown);
}

TEST(ArchiveDetectExtension, OnlyTheLastExtensionOfTheLastComponent) {
    // A slash and a backslash both end a component, so the dot in dir.zip/file belongs to a folder
    // and does not count. backup.tar.gz gives 3 and not 0x304, because only the last extension is
    // looked at here. With length 5, x.zipper is read as x.zip.
    struct Row {
        wchar_t const* name;
        unsigned length;
        int32_t type;
    } const rows[] = {
        {L"backup.tar.gz", QZ_COUNT_ALL, 3},
        {L"/srv/BACKUP.TAR.GZ", QZ_COUNT_ALL, 3},
        {L"setup.exe", QZ_COUNT_ALL, kUnknown},  // never reported by name alone
        {L"dir.zip/file", QZ_COUNT_ALL, kUnknown},
        {L"dir.zip\\file", QZ_COUNT_ALL, kUnknown},
        {L"noextension", QZ_COUNT_ALL, kUnknown},
        {L"x.zipper", 5, 0},  // the length bounds the name
        {L"x.zip", 0, kUnknown},
    };
    for (Row const& row : rows)
        EXPECT_EQ(FileFormat::getFormatByExtension(row.name, row.length), row.type)
            << testsupport::narrow(row.name);
    EXPECT_EQ(FileFormat::getFormatByExtension(nullptr, QZ_COUNT_ALL), kUnknown);
}

// ---- content ----------------------------------------------------------------

struct ContentCase {
    // Printed when the case fails. The loops use EXPECT, so one run shows all failing cases and
    // this text tells them apart.
    char const* what;
    Bytes content;
    // Empty means that detection gets no name.
    std::string name;
    int32_t type;
};

class ArchiveDetectContent : public DetectEnvironment {};

// Most formats come in pairs: the shortest content that is accepted, and one that falls just short
// or has a wrong byte. For the cabinet, 4 + 37 = 41 bytes pass and 40 do not.
TEST_F(ArchiveDetectContent, SignaturesAndTheBytesTheyNeed) {
    // The method stands at offset 2, between hyphens, so two bytes must come before it.
    Bytes const lha = Bytes{0x24, 0x00} + bytes("-lh5-") + Bytes(20, 0x11);
    // A local header alone gives 17, while the split marker in front of one gives 0. The header is
    // searched for in the first 2048 bytes: at offset 2000 it is found, at 2048 it is not. The tar
    // named backup.zip shows that the name sets only the order of the tests, not the result.
    ContentCase const cases[] = {
        {"ARJ", {0x60, 0xEA, 0x26}, "", 10},
        {"ARJ needs three bytes", {0x60, 0xEA}, "", kUnknown},
        {"compress", {0x1F, 0x9D, 0x90}, "", 19},
        {"bzip2", bytes("BZh91"), "", 1},
        {"bzip2, offset 2 not tested", bytes("BZx91"), "", 1},
        {"bzip2 needs five bytes", bytes("BZh9"), "", kUnknown},
        {"bzip2 block size 0", bytes("BZh01"), "", kUnknown},
        {"RAR", bytes(std::string("Rar!\x1A\x07\x00", 7)), "", 8},
        {"RAR needs six bytes", bytes("Rar!\x1A"), "", kUnknown},
        {"7z", bytes(std::string("7z\xBC\xAF\x27\x1C\x00", 7)), "", 21},
        {"7z needs seven bytes", bytes("7z\xBC\xAF\x27\x1C"), "", kUnknown},
        {"LHA lh5", lha, "", 9},
        {"LHA lhd", Bytes{0, 0} + bytes("-lhd-xyz"), "", 9},
        {"LHA lzs", Bytes{0, 0} + bytes("-lzs-xyz"), "", 9},
        {"LHA lz4", Bytes{0, 0} + bytes("-lz4-xyz"), "", 9},
        {"LHA lh9 is no method", Bytes{0, 0} + bytes("-lh9-xyz"), "", kUnknown},
        {"cabinet", bytes("MSCF") + Bytes(37, 0), "", 2},
        {"cabinet needs 41 bytes", bytes("MSCF") + Bytes(36, 0), "", kUnknown},
        {"tar, GNU checksum", tarHeader(true), "", 4},
        {"tar, 7-digit checksum", tarHeader(false), "", 4},
        {"tar named zip: the ZIP test fails first", tarHeader(), "backup.zip", 4},
        {"1024 zero bytes", Bytes(1024, 0), "", 4},
        {"1025 zero bytes", Bytes(1025, 0), "", kUnknown},
        {"one zero block", Bytes(512, 0), "", kUnknown},
        {"ZIP local header only", bytes("PK\x03\x04") + Bytes(60, 0x41), "", 17},
        {"ZIP split marker", bytes("PK\x07\x08PK\x03\x04") + Bytes(60, 0x41), "", 0},
        {"local header deep in the first 2048 bytes", Bytes(2000, 0x41) + bytes("PK\x03\x04"), "",
         17},
        {"local header beyond 2048 bytes", Bytes(2048, 0x41) + bytes("PK\x03\x04"), "", kUnknown},
        {"three bytes are nothing", bytes("PK\x07"), "", kUnknown},
        {"text", bytes("hello, world\n"), "", kUnknown},
    };
    for (ContentCase const& c : cases)
        EXPECT_EQ(detect(c.content, c.name).type, c.type) << c.what;
}

// Zeros count as tar only in whole 512-byte blocks, at least two of them, and only up to a limit
// that 1 MiB plus one block exceeds. A single byte set at offset 10239 must be noticed, so looking
// at the first blocks is not enough.
TEST_F(ArchiveDetectContent, EmptyTarArchivesOfZeroBlocks) {
    ContentCase const cases[] = {
        // GNU tar writes an empty archive as one record of 20 zero blocks.
        {"empty GNU tar", Bytes(10240, 0), "empty.tar", 4},
        {"empty GNU tar without a name", Bytes(10240, 0), "", 4},
        {"three zero blocks", Bytes(1536, 0), "", 4},
        {"zero blocks and one byte more", Bytes(10241, 0), "", kUnknown},
        {"a byte set at the very end", withAt(10240, {{10239, "x"}}), "", kUnknown},
        {"a megabyte and a block of zeros is no longer taken", Bytes((1 << 20) + 512, 0), "",
         kUnknown},
    };
    for (ContentCase const& c : cases)
        EXPECT_EQ(detect(c.content, c.name).type, c.type) << c.what;
}

// The probe is 0x9900 bytes, 39168: one byte less and the same mark is not recognised. The marks
// stand one byte into 2048-byte sectors, 0x8001 in sector 16 and 0x9801 in sector 19. When both
// the ISO and the UDF mark are present, UDF wins with 24.
TEST_F(ArchiveDetectContent, DiscImagesNeedTheWholeProbe) {
    // An image begins with 32 KiB of zeros: the zero-block test must not
    // take it for tar.
    ContentCase const cases[] = {
        {"ISO 9660", withAt(0x9900, {{0x8001, "CD001"}}), "", 23},
        {"High Sierra", withAt(0x9900, {{0x8008, "CDROM"}}), "", 22},
        {"UDF NSR0", withAt(0x9900, {{0x8001, "CD001"}, {0x9801, "NSR02"}}), "", 24},
        {"UDF BEA0", withAt(0x9900, {{0x8001, "CD001"}, {0x9801, "BEA01"}}), "", 24},
        {"ISO larger than the probe", withAt(0x20000, {{0x8001, "CD001"}}), "disc.iso", 23},
        {"ISO one byte short of the probe", withAt(0x98FF, {{0x8001, "CD001"}}), "", kUnknown},
        {"neither mark", withAt(0x9900, {{0x8001, "CD002"}}), "", kUnknown},
    };
    for (ContentCase const& c : cases)
        EXPECT_EQ(detect(c.content, c.name).type, c.type) << c.what;
}

// The content decides the compression and a name can only add the tar. A name that speaks of
// another format changes nothing: bzip2 content called .tgz stays 1. The tar may be told by the
// name stored in the gzip header or by the file's own name, in any case of letters, but a stored
// name of just .tar is not enough.
TEST_F(ArchiveDetectContent, GzipAndBzip2AreRefinedToTarByName) {
    ContentCase const cases[] = {
        {"stored name in upper case, no name given", gzipHeader("BACKUP.TAR"), "", 0x304},
        {"stored name of another file", gzipHeader("notes.txt"), "", 3},
        {"stored name just \".tar\"", gzipHeader(".tar"), "", 3},
        {"no stored name, .tar.gz", gzipHeader(""), "/srv/Backup.TAR.GZ", 0x304},
        {"no stored name, .tgz", gzipHeader(""), "backup.tgz", 0x304},
        {"no stored name, .gz", gzipHeader(""), "backup.gz", 3},
        {"gzip content named .zip", gzipHeader(""), "backup.zip", 3},
        {"bzip2 as .tbz", bytes("BZh91AY&SY"), "backup.tbz", 0x104},
        {"bzip2 as .tar.bz", bytes("BZh91AY&SY"), "backup.tar.bz", 0x104},
        {"bzip2 as .tar.bz2", bytes("BZh91AY&SY"), "backup.TAR.BZ2", 0x104},
        {"bzip2 as .bz2", bytes("BZh91AY&SY"), "backup.bz2", 1},
        {"bzip2 content named .tgz stays bzip2", bytes("BZh91AY&SY"), "backup.tgz", 1},
        {"tar content named .tgz is tar", tarHeader(), "backup.tgz", 4},
    };
    for (ContentCase const& c : cases)
        EXPECT_EQ(detect(c.content, c.name).type, c.type) << c.what;
}

TEST_F(ArchiveDetectContent, CabinetInsideAnExecutableOnlyByItsName) {
    // Only the two marks that matter are set, MZ at the start and the cabinet's signature at
    // 0x5100; the zeros between them also provide the zero field required behind the signature.
    Bytes exe = withAt(0x5200, {{0, "MZ"}, {0x5100, "MSCF"}});
    // The first hit has 01 where the zero field should be. The search must go on from there and
    // reach the good one at 0x5180.
    Bytes decoy = withAt(0x5300, {{0, "MZ"}, {0x5100, "MSCF\x01"}, {0x5180, "MSCF"}});
    // The signature stands 8 bytes past 0x5000 + 64 KiB, just outside the stretch searched, though
    // the file goes on behind it.
    Bytes tooLate = withAt(0x5000 + 0x10000 + 64, {{0, "MZ"}, {0x5000 + 0x10000 + 8, "MSCF"}});
    // The file ends at 0x5106, so only 6 bytes are left from the signature on, and 8 are needed.
    Bytes nearEnd = withAt(0x5106, {{0, "MZ"}, {0x5100, "MSCF"}});
    // The same bytes are used under three names to show that only .exe starts the search. The last
    // case shows that an .exe name does not keep a ZIP end record from being found.
    ContentCase const cases[] = {
        {"cabinet at 0x5100 in setup.exe", exe, "setup.exe", 2},
        {"same bytes under another name", exe, "setup.bin", kUnknown},
        {"same bytes without a name", exe, "", kUnknown},
        {"a hit without the zero field is passed over", decoy, "setup.exe", 2},
        {"beyond the 64 KiB searched", tooLate, "setup.exe", kUnknown},
        {"a hit without eight bytes behind it", nearEnd, "setup.exe", kUnknown},
        {"cabinet at the start of an exe name", bytes("MSCF") + Bytes(60, 0), "a.exe", 2},
        {"an executable that holds a ZIP archive", bytes("MZ") + Bytes(100, 1) + endRecord(),
         "sfx.exe", 0},
    };
    for (ContentCase const& c : cases)
        EXPECT_EQ(detect(c.content, c.name).type, c.type) << c.what;
}

// A RAR self-extractor: the archive after the program, looked for within
// the first megabyte of an executable, as a cabinet only by its name.
TEST_F(ArchiveDetectContent, RarInsideAnExecutableOnlyByItsName) {
    // Both signatures end in a zero byte, so their lengths are given. withAt() copies by size and
    // keeps that zero.
    std::string const rar4("Rar!\x1a\x07\x00", 7);
    std::string const rar5("Rar!\x1a\x07\x01\x00", 8);
    // 0x18200 lies beyond 0x5000 + 64 KiB = 0x15000, where the search for a cabinet ends, so a RAR
    // archive needs the longer search.
    Bytes const sfx4 = withAt(0x19000, {{0, "MZ"}, {0x18200, rar4}});
    Bytes const sfx5 = withAt(0x4E000, {{0, "MZ"}, {0x4D600, rar5}});
    // 0x100000 is the first offset after the megabyte, one byte too late for a hit to begin.
    Bytes const tooLate = withAt(0x100100, {{0, "MZ"}, {0x100000, rar4}});
    // The archive is where sfx4 has it, but without MZ at the start, so the .exe name alone must
    // not start the search.
    Bytes const noProgram = withAt(0x19000, {{0x18200, rar4}});
    ContentCase const cases[] = {
        {"RAR 4 after the program of sfx.exe", sfx4, "sfx.exe", 8},
        {"RAR 5 after the program of sfx.exe", sfx5, "sfx.exe", 8},
        {"same bytes under another name", sfx4, "sfx.bin", kUnknown},
        {"same bytes without a name", sfx4, "", kUnknown},
        {"beyond the megabyte searched", tooLate, "sfx.exe", kUnknown},
        {"no executable in front", noProgram, "sfx.exe", kUnknown},
    };
    for (ContentCase const& c : cases)
        EXPECT_EQ(detect(c.content, c.name).type, c.type) << c.what;
}

TEST_F(ArchiveDetectContent, TextEncodings) {
    // 45 characters long, and all of them are needed: the case with 44 drops only the closing
    // bracket.
    std::string const banner = "(This file must be converted with BinHex 4.0)";
    std::vector<std::string> junk(50, "just some ordinary text");
    std::vector<std::string> lateBanner = junk;
    lateBanner.push_back(banner);
    // The body's characters separate the two encodings: lower case points to xxencode, punctuation
    // to uuencode. ABC123 fits both alphabets, so the extension decides, and without a name the
    // answer is kUnknown. A line that only resembles a begin line must not end the search, which
    // is why a banner follows it in two cases.
    ContentCase const cases[] = {
        {"uuencode, backquote", textBytes({"begin 644 a.txt", "#86)C", "`", "end"}), "", 11},
        {"uuencode, punctuation", textBytes({"begin 644 a.txt", "M4F%N9&]M(&)Y=&5S", "end"}), "",
         11},
        {"xxencode, lower case", textBytes({"begin 644 a.txt", "h5Ur8f3pY", "+", "end"}), "", 12},
        {"neither alphabet told, uue", textBytes({"begin 644 a.txt", "ABC123", "ABC"}), "a.uue",
         11},
        {"neither alphabet told, xxe", textBytes({"begin 644 a.txt", "ABC123", "ABC"}), "a.xxe",
         12},
        {"neither alphabet told, no name", textBytes({"begin 644 a.txt", "ABC123", "ABC"}), "",
         kUnknown},
        {"a line that only starts with begin is text", textBytes({"beginning of the file", banner}),
         "", 14},
        {"begin line ending in its blank goes on", textBytes({"begin ", banner}), "", 14},
        {"text before the begin line", textBytes({"From: someone", "", "begin 600 f", "`"}), "",
         11},
        {"Base64 body stays uuencode",
         textBytes({"begin-base64 644 a.txt", "aGVsbG8gd29ybGQK", "===="}), "", 11},
        {"BinHex banner", textBytes({banner, ":" + std::string(60, 'A') + ":"}), "", 14},
        {"BinHex banner at the end of a line", textBytes({"Note: " + banner}), "", 14},
        {"44 bytes of the banner", textBytes({banner.substr(0, 44)}), "", kUnknown},
        {"banner after fifty lines", textBytes(lateBanner), "", kUnknown},
        {"a byte above 0x7F is no text", bytes("begin 644 a\xE9\n`\n"), "", kUnknown},
        {"short lines are passed over", textBytes({"a", "bb", "begin 644 a.txt", "`"}), "", 11},
    };
    for (ContentCase const& c : cases)
        EXPECT_EQ(detect(c.content, c.name).type, c.type) << c.what;
}

// These formats are tested only when the extension suggests them, so the same bytes without a name
// give kUnknown. The extension alone is not enough either: seven bytes of a packet, or armour
// around a signature, are refused, and a tar named .gpg is still tar.
TEST_F(ArchiveDetectContent, OpenPgpOnlyByItsExtensions) {
    Bytes const packet = {0x8C, 0x0D, 0x04, 0x09, 0x03, 0x02, 0x11, 0x22, 0x33};
    Bytes const armour = textBytes(
        {"-----BEGIN PGP MESSAGE-----", "", "jA0ECQMC", "=abcd", "-----END PGP MESSAGE-----"});
    Bytes const signature =
        textBytes({"-----BEGIN PGP SIGNATURE-----", "", "iQEz", "-----END PGP SIGNATURE-----"});
    ContentCase const cases[] = {
        {"binary packet, .gpg", packet, "a.gpg", 25},
        {"binary packet, .pgp", packet, "a.pgp", 25},
        {"binary packet, no name", packet, "", kUnknown},
        {"binary packet, seven bytes", Bytes(packet.begin(), packet.begin() + 7), "a.gpg",
         kUnknown},
        {"armour, .asc", armour, "a.asc", 25},
        {"armour, no name", armour, "", kUnknown},
        {"signature armour is no message", signature, "a.asc", kUnknown},
        {"a tar archive named .gpg", tarHeader(), "a.gpg", 4},
    };
    for (ContentCase const& c : cases)
        EXPECT_EQ(detect(c.content, c.name).type, c.type) << c.what;
}

// ---- ZIP details --------------------------------------------------------------

TEST_F(ArchiveDetectContent, ZipDetailsFromTheEndRecords) {
    // The low part of the flags is the version from the ZIP64 record and the rest are single bits:
    // version 62 with an encrypted directory gives 62 | EncryptedDir. An archive without that
    // record has version 0 there.
    struct Case {
        char const* what;
        Bytes content;
        uint32_t flags;
        uint32_t method;
        uint32_t bits;
        uint32_t encryptFlags;
    } const cases[] = {
        {"empty archive", endRecord(), 0, 0, 0, 0},
        {"last segment of a split set", endRecord(2), QzDetect::OtherSegment, 0, 0, 0},
        {"ZIP64", zip64End(45), 45, 0, 0, 0},
        {"version above 6.5", zip64End(66), 66 | QzDetect::NewerVersion, 0, 0, 0},
        {"encrypted central directory", zip64End(62, 0x6610, 256, 1), 62 | QzDetect::EncryptedDir,
         0x6610, 256, 1},
        // The comment holds the signature and text that cannot be a record.
        {"comment with the signature", endRecord(0, "see PK\x05\x06 and more text, all of it"), 0,
         0, 0, 0},
    };
    // Each case is named a.zip and must be type 0; only the details differ.
    for (Case const& c : cases) {
        Detected const d = detect(c.content, "a.zip");
        EXPECT_EQ(d.type, 0) << c.what;
        EXPECT_EQ(d.flags, c.flags) << c.what;
        EXPECT_EQ(d.method, c.method) << c.what;
        EXPECT_EQ(d.bits, c.bits) << c.what;
        EXPECT_EQ(d.encryptFlags, c.encryptFlags) << c.what;
    }
    // Without details nothing is filled in.
    Detected const plain = detect(zip64End(62, 0x6610, 256, 1), "a.zip", false);
    // The same bytes gave flags, method and bits in the case above, so the zeros here come from
    // leaving the details out and not from the content.
    EXPECT_EQ(plain.type, 0);
    EXPECT_EQ(plain.flags, 0u);
    EXPECT_EQ(plain.method, 0u);
}

TEST_F(ArchiveDetectContent, DamagedZip64EndRecordFallsBackToTheHeaderScan) {
    // A ZIP64 record claiming more bytes than lie before its locator.
    auto damage = [](Bytes b) {
        // Bytes 4 to 11 are the record's size field, right behind the signature. Filling them with
        // FF claims far more bytes than the file has, while signature, locator and classic record
        // stay intact.
        for (int i = 0; i < 8; ++i)
            b[4 + i] = 0xFF;
        return b;
    };
    Bytes const damaged = damage(zip64End(45));
    // Found, not loaded: ZIP.
    EXPECT_EQ(detect(damaged, "", false).type, 0);
    // Loading fails: the record counts as absent, and without a local header
    // in the first bytes nothing is recognised.
    EXPECT_EQ(detect(damaged, "", true).type, kUnknown);
    // The local header and its filler take 4 + 40 = 44 bytes, so the locator is given 44 and still
    // points at the record. Loading fails on the size alone, and the header scan then finds the
    // local header: 17 instead of 0.
    EXPECT_EQ(
        detect(bytes("PK\x03\x04") + Bytes(40, 0x41) + damage(zip64End(45, 0, 0, 0, 44)), "", true)
            .type,
        17);
}

// One FileFormat goes through three detections. The tar result leaves the flag from the split
// archive standing, and the plain archive sets it back to 0. A caller who reuses an object must
// therefore look at the type before trusting the details.
TEST_F(ArchiveDetectContent, DetailFieldsStayUntilALaterZipResult) {
    FileFormat format;
    Bytes split = endRecord(3);
    QzPtr<QzStream> stream = qzCreateMemoryStream(split.data(), split.size());
    EXPECT_EQ(format.getFormat(true, nullptr, 0, stream.get()), 0);
    EXPECT_EQ(format.detailFlags, QzDetect::OtherSegment);
    Bytes tar = tarHeader();
    stream = qzCreateMemoryStream(tar.data(), tar.size());
    EXPECT_EQ(format.getFormat(true, nullptr, 0, stream.get()), 4);
    EXPECT_EQ(format.detailFlags, QzDetect::OtherSegment);
    Bytes plain = endRecord();
    stream = qzCreateMemoryStream(plain.data(), plain.size());
    EXPECT_EQ(format.getFormat(true, nullptr, 0, stream.get()), 0);
    EXPECT_EQ(format.detailFlags, 0u);
}

// ---- by name, and failures ----------------------------------------------------

TEST_F(ArchiveDetectContent, NamedFilesAreOpenedAndMissingOnesGiveTheirExtension) {
    TempFolder folder;
    // The extension .bin is unknown, so type 4 can only come from opening the file and reading its
    // zero blocks.
    writeFile(folder.path("archive.bin"), std::string(10240, '\0'));
    // For a file that cannot be opened the answer comes from the extension alone, including the
    // 0x304 of .tgz. A missing .exe gives kUnknown and not the 0xfe of the extension table.
    struct Row {
        std::string name;
        int32_t type;
    } const rows[] = {
        {folder.path("archive.bin"), 4},
        {folder.path("missing.tgz"), 0x304},
        {folder.path("missing.exe"), kUnknown},
        {folder.path("missing"), kUnknown},
    };
    for (Row const& row : rows) {
        FileFormat format;
        std::wstring const wide = widen(row.name);
        EXPECT_EQ(format.getFormat(false, wide.c_str(), QZ_COUNT_ALL, nullptr), row.type)
            << row.name;
    }
    FileFormat format;
    // With neither a name nor a stream there is nothing to go by. A name of length 0 counts as
    // none, even though the text itself ends in .zip.
    EXPECT_EQ(format.getFormat(false, nullptr, QZ_COUNT_ALL, nullptr), kUnknown);
    EXPECT_EQ(format.getFormat(false, L"a.zip", 0, nullptr), kUnknown);
}

TEST_F(ArchiveDetectContent, AFailingStreamIsNotRecognisedAndGetsNoNameRule) {
    TempFolder folder;
    // A complete ten-byte gzip header, given with its length because of the zeros. Read normally
    // it would be recognised, so the kUnknown below is due to the closed stream.
    writeFile(folder.path("a.gz"), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10));
    std::wstring const wide = widen(folder.path("a.gz"));
    QzPtr<QzStream> stream = qzCreateFileStream(wide.c_str(), 1, 1, 3, nullptr, nullptr, 0);
    stream->close();  // every read and seek now throws
    FileFormat format;
    // The name would make gzip content 0x304, and a missing file of that kind would get its type
    // by extension. A stream that was given but fails gets neither.
    EXPECT_EQ(format.getFormat(true, L"backup.tar.gz", QZ_COUNT_ALL, stream.get()), kUnknown);
    // The header buffer cannot be filled without a stream.
    FileFormat fresh;
    // Called directly, the failure comes out as an error code, 102, whereas getFormat() turns a
    // failing read into kUnknown.
    EXPECT_EQ(codeOf([&] { fresh.readHeader(); }), 102u);
}

}  // namespace
