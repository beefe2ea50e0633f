// Headers that other tools wrote, read field by field: archives made in the
// test by python3's zipfile (stored, deflated, UTF-8 names, entry comments,
// a folder, crafted attributes, forced ZIP64, and streamed with data
// descriptors of both sizes) and by Info-ZIP zip (plain, -fz ZIP64, entry
// comments, and streamed to a pipe). python3 reads each archive as well and
// says what every central header, local header and data descriptor holds;
// ours must agree. The other way round, headers we pack are put into an
// archive that python3's zipfile and unzip must accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/model/RecordFields.h"
#include "crypto/CrcTable.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipCentralDirEnd.h"
#include "zip/ZipExtraField.h"

namespace {

using testsupport::fromHex;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::runShell;
using testsupport::TempFolder;
using testsupport::toHex;
using testsupport::writeFile;
using Bytes = std::vector<unsigned char>;

class LocaleEnvironment : public ::testing::Environment {
  public:
};
[[maybe_unused]] auto* const kLocale = ::testing::AddGlobalTestEnvironment(new LocaleEnvironment);

// "make DIR" writes python3's archives into DIR; "dump ZIP" prints one line
// per entry of ZIP, fields separated by tabs (see Oracle).
char const kScript[] = R"PY(
import io, os, struct, sys, zipfile

def make(d):
    with zipfile.ZipFile(os.path.join(d, 'py.zip'), 'w') as z:
        zi = zipfile.ZipInfo('stored.txt', (2022, 3, 4, 5, 6, 8))
        zi.comment = b'entry comment'
        z.writestr(zi, b'hello stored\n' * 10)
        zi = zipfile.ZipInfo('deflated/data.bin', (2019, 12, 31, 23, 59, 58))
        zi.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(zi, bytes(range(256)) * 400)
        zi = zipfile.ZipInfo('\u00fcn\u00efc\u00f8d\u00e9/\u540d\u524d.txt', (2023, 1, 1, 0, 0, 0))
        zi.compress_type = zipfile.ZIP_DEFLATED
        zi.comment = '\u00e7a va'.encode('utf-8')
        z.writestr(zi, 'text\n' * 100)
        zi = zipfile.ZipInfo('folder/', (2021, 1, 1, 0, 0, 0))
        zi.external_attr = (0o40755 << 16) | 0x10
        z.writestr(zi, b'')
        zi = zipfile.ZipInfo('crafted', (2021, 7, 1, 12, 0, 0))
        zi.external_attr = 0xA1FF0000
        zi.internal_attr = 1
        z.writestr(zi, b'target')
        with z.open(zipfile.ZipInfo('forced64.bin', (2020, 6, 6, 6, 6, 6)), 'w',
                    force_zip64=True) as f:
            f.write(b'x' * 5000)
        z.comment = b'archive comment'

    class Pipe(io.RawIOBase):
        def __init__(self, f): self.f = f
        def writable(self): return True
        def write(self, b): return self.f.write(b)
    with open(os.path.join(d, 'pystream.zip'), 'wb') as raw:
        with zipfile.ZipFile(Pipe(raw), 'w', compression=zipfile.ZIP_DEFLATED) as z:
            z.writestr('streamed.txt', 'line\n' * 1000)
            with z.open('streamed64.bin', 'w', force_zip64=True) as f:
                f.write(bytes(range(256)) * 20)
            zi = zipfile.ZipInfo('streamed-stored.bin', (2024, 2, 2, 2, 2, 2))
            z.writestr(zi, b'plain bytes')

def blocks(extra):
    out, i = [], 0
    while i + 4 <= len(extra):
        hid, size = struct.unpack('<HH', extra[i:i + 4])
        if i + 4 + size > len(extra):
            break
        out.append((hid, extra[i + 4:i + 4 + size], extra[i:i + 4 + size]))
        i += 4 + size
    return out

def kept(extra):
    return b''.join(raw for hid, _, raw in blocks(extra) if hid not in (1, 0x7075, 0x6375))

def dump(path):
    data = open(path, 'rb').read()
    for zi in zipfile.ZipFile(path).infolist():
        o = zi.header_offset
        (sig, lver, lflags, lmethod, ltime, ldate, lcrc, lcs, lus, n, m) = \
            struct.unpack('<IHHHHHIIIHH', data[o:o + 30])
        lname = data[o + 30:o + 30 + n]
        lextra = data[o + 30 + n:o + 30 + n + m]
        z64 = [v for hid, v, _ in blocks(lextra) if hid == 1]
        size, packed = lus, lcs
        if z64:
            v, p = z64[0], 0
            if lus == 0xFFFFFFFF and len(v) >= p + 8:
                size = struct.unpack('<Q', v[p:p + 8])[0]; p += 8
            if lcs == 0xFFFFFFFF and len(v) >= p + 8:
                packed = struct.unpack('<Q', v[p:p + 8])[0]; p += 8
        desc = ['0', '0', '0', '0']
        if lflags & 8:
            at = o + 30 + n + m + zi.compress_size
            signed = data[at:at + 4] == b'PK\x07\x08'
            if signed:
                at += 4
            wide = bool(z64)
            fmt = '<IQQ' if wide else '<III'
            dcrc, dcs, dus = struct.unpack(fmt, data[at:at + struct.calcsize(fmt)])
            desc = [str((4 if signed else 0) + struct.calcsize(fmt)), str(dcrc), str(dcs), str(dus)]
        text = 'utf-8' if zi.flag_bits & 0x800 else 'cp437'
        y, mo, d, h, mi, s = zi.date_time
        fields = [
            zi.filename.encode('utf-8').hex(), zi.flag_bits, zi.compress_type, zi.CRC,
            zi.compress_size, zi.file_size, o, (zi.create_system << 8) | zi.create_version,
            zi.extract_version, zi.internal_attr, zi.external_attr,
            ((y - 1980) << 9) | (mo << 5) | d, (h << 11) | (mi << 5) | (s // 2),
            zi.comment.decode(text).encode('utf-8').hex(), kept(zi.extra).hex(),
            lflags, lmethod, lcrc, size, packed, lname.hex(), kept(lextra).hex(),
            30 + n + m] + desc
        print('\t'.join(str(f) for f in fields))

if sys.argv[1] == 'make':
    make(sys.argv[2])
else:
    dump(sys.argv[2])
)PY";

// What python3 read from one entry.
struct Oracle {
    // Members stand in the column order that dump prints, because oracleOf fills the struct by
    // position. A new column means changing the script, this struct, the initialiser and the
    // expected count of 27 together.
    std::string name;  // UTF-8
    uint32_t flags, method, crc;
    // Central values after zipfile has applied a ZIP64 block, hence 64 bits wide even where the
    // header field itself has 32.
    uint64_t packed, size, offset;
    // madeBy holds the system in the high byte and the version in the low one. The date is ((year
    // - 1980) << 9) | (month << 5) | day and the time counts in steps of two seconds: 2022-03-04
    // 05:06:08 gives 0x5464 and 0x28C4.
    uint32_t madeBy, needed, internal, external, dosDate, dosTime;
    std::string comment;  // UTF-8
    Bytes extra;          // central, without ZIP64 and Unicode blocks
    // The three values exactly as the local header stores them, which for a streamed entry need
    // not match the central ones.
    uint32_t localFlags, localMethod, localCrc;
    // Taken from the local ZIP64 block only where the 32-bit field is 0xFFFFFFFF, otherwise from
    // that field. The block holds the unpacked size first.
    uint64_t localSize, localPacked;
    // The name is raw, not decoded to UTF-8 like the central one; the extra field is filtered in
    // the same way as the central one.
    Bytes localName, localExtra;
    // Whole length of the local header: 30 fixed bytes, the name and the unfiltered extra field.
    uint32_t localLength;
    // All four descriptor members are 0 when bit 3 of the local flags is clear. The length counts
    // the signature if there is one.
    uint32_t descriptorLength, descriptorCrc;
    uint64_t descriptorPacked, descriptorSize;
};

// Starts with one empty string and adds another at each tab, so empty columns keep their place:
// "a\t\tb" gives "a", "" and "b". Entries without a comment or extra field rely on this, since
// their hex column is empty.
std::vector<std::string> split(std::string const& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

std::string textOf(Bytes const& b) {
    return std::string(b.begin(), b.end());
}

// The entries come back in the order of the central directory, which compareWithPython needs to
// pair them with the headers it reads one after another. Failures are recorded without stopping,
// as a function that returns a value cannot use the ASSERT macros.
std::vector<Oracle> oracleOf(std::string const& script, std::string const& zip) {
    int status = 0;
    std::string const out = runShell("python3 '" + script + "' dump '" + zip + "'", &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<Oracle> entries;
    for (std::string const& line : testsupport::linesOf(out)) {
        std::vector<std::string> f = split(line);
        // Checked before any column is indexed: 23 header columns plus four for the descriptor. A
        // line of another length is reported and left out, so the list also falls short of the
        // item count.
        if (f.size() != 27) {
            ADD_FAILURE() << "odd line: " << line;
            continue;
        }
        // Numbers are printed in decimal; stoull throws on a column that does not begin with one.
        auto n = [&f](int i) { return std::stoull(f[static_cast<size_t>(i)]); };
        auto u = [&n](int i) { return static_cast<uint32_t>(n(i)); };
        entries.push_back({textOf(fromHex(f[0])),
                           u(1),
                           u(2),
                           u(3),
                           n(4),
                           n(5),
                           n(6),
                           u(7),
                           u(8),
                           u(9),
                           u(10),
                           u(11),
                           u(12),
                           textOf(fromHex(f[13])),
                           fromHex(f[14]),
                           u(15),
                           u(16),
                           u(17),
                           n(18),
                           n(19),
                           fromHex(f[20]),
                           fromHex(f[21]),
                           u(22),
                           u(23),
                           u(24),
                           n(25),
                           n(26)});
    }
    return entries;
}

// Gives text from an item as UTF-8, so that it can be compared with python3's columns. The string
// takes exactly count bytes, and with a count of 0 the buffer is not looked at.
std::string utf8(wchar_t const* text) {
    QzBuffer out;
    uint32_t count = 0;
    ZipArchiveItem::encodeText(out, count, text, QZ_CP_UTF8);
    return count ? std::string(reinterpret_cast<char const*>(out.getData()), count) : std::string();
}

// An item without extra data may return a null pointer; that becomes an empty vector, which
// matches python3's empty column.
Bytes extraOf(ZipArchiveItem& item) {
    unsigned char const* data = item.getExtraData();
    return data ? Bytes(data, data + item.getExtraSize()) : Bytes();
}

// GoogleTest builds a new fixture for each test, so each one has its own folder and an empty list
// of descriptor lengths.
class ZipHeaderPeerTest : public testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and GoogleTest then does not run the test body, so no
        // test has to check for python3 itself.
        if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed (test.sh installs it)";
        script = dir.path("headers.py");
        writeFile(script, kScript);
    }

    // Runs a command with the test's folder as the working directory, which lets callers use
    // relative names. The output goes into the failure message, and the result lets a caller stop
    // with ASSERT_TRUE when later steps need the files.
    bool run(std::string const& command) {
        int status = 0;
        std::string const out = runShell("cd '" + dir.root + "' && " + command + " 2>&1", &status);
        EXPECT_EQ(status, 0) << command << ": " << out;
        return status == 0;
    }

    // Reads every central header of the archive, and through each its local
    // header and data descriptor, and compares them with python3's reading.
    // Returns the names (read as UTF-8) for the caller's own checks.
    std::vector<std::string> compareWithPython(std::string const& zip) {
        // Failures below carry the archive's name, and inside the loop the entry's name too, since
        // the same checks run for many of both.
        SCOPED_TRACE(zip);
        std::vector<Oracle> const expected = oracleOf(script, dir.path(zip));
        // Not const, because the memory stream takes a mutable pointer. Declared before the
        // stream, so it is destroyed after it.
        std::string bytes = readFile(dir.path(zip));
        EXPECT_FALSE(bytes.empty());
        QzPtr<QzStream> in = qzCreateMemoryStream(reinterpret_cast<unsigned char*>(bytes.data()),
                                                  static_cast<uint32_t>(bytes.size()));
        ZipCentralDirEnd end(QZ_CP_UTF8);
        EXPECT_TRUE(end.read(in.get(), true));
        EXPECT_EQ(end.getItemCount(), expected.size());
        // readCentralHeader reads from wherever the stream stands, so the loop must begin at the
        // first central header.
        in->seek(static_cast<int64_t>(end.getDirectoryOffset()), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        std::vector<std::string> names;
        for (Oracle const& e : expected) {
            SCOPED_TRACE(e.name);
            // python3 reads names without bit 11 as IBM PC text.
            uint64_t const at = in->tell();
            QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
            item->readCentralHeader(in.get(), 0, QZ_CP_IBM437);
            // The end of this header is where the next one starts. It is saved because the checks
            // below move the stream to the local header and the data descriptor.
            uint64_t const next = in->tell();
            // With 0x1000 the item reports where its central header was read; with 0, as checked
            // further down, it gives the offset of the local header.
            EXPECT_EQ(item->getStreamOffset(0x1000), at);
            // The reader was given IBM437, yet a name with bit 11 set must still come out as
            // UTF-8, because python3 decodes by that bit.
            EXPECT_EQ(utf8(item->getName()), e.name);
            EXPECT_EQ(item->getGeneralFlags(), e.flags);
            EXPECT_EQ(item->getStoredMethod(), e.method);
            EXPECT_EQ(item->getCheckSum(), e.crc);
            EXPECT_EQ(item->getCompressSize(), e.packed);
            EXPECT_EQ(item->getSize(), e.size);
            EXPECT_EQ(item->getStreamOffset(0), e.offset);
            EXPECT_EQ(item->getStreamSegment(0), 0u);
            EXPECT_EQ(item->getVersionCreatedBy(), e.madeBy);
            EXPECT_EQ(item->getVersionToExtract(), e.needed);
            EXPECT_EQ(item->getInternalAttributes(), e.internal);
            EXPECT_EQ(item->getRawAttributes(), e.external);
            // One 32-bit value with the date in the upper half: 2022-03-04 05:06:08 is 0x546428C4.
            EXPECT_EQ(item->getDate(Qz_DATE_MODIFY).getDosDateTime(),
                      (e.dosDate << 16) | e.dosTime);
            EXPECT_EQ(utf8(item->getComment()), e.comment);
            // Compared as hex so that a mismatch prints readable bytes.
            EXPECT_EQ(toHex(extraOf(*item)), toHex(e.extra));
            // An entry is a folder by the DOS bit 0x10 or by the Unix file type in the upper half.
            // The script's folder has 0x41ED0010 and meets both; its crafted entry has 0xA1FF0000,
            // whose type is 0xA000, and meets neither.
            bool const folder = (e.external & 0x10) || ((e.external >> 16) & 0xF000) == 0x4000;
            EXPECT_EQ((item->getFlags() & 0x10) != 0, folder);

            // The same header read as UTF-8, for names of tools that write
            // UTF-8 without saying so.
            in->seek(static_cast<int64_t>(at), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
            // A second item, so that the values read into the first stay as they are for the local
            // header checks.
            QzPtr<ZipArchiveItem> asUtf8 = ZipArchiveItem::create();
            asUtf8->readCentralHeader(in.get(), 0, QZ_CP_UTF8);
            names.push_back(utf8(asUtf8->getName()));

            // Its local header.
            EXPECT_EQ(item->skipLocalHeader(in.get(), true), e.localLength);
            // skipLocalHeader was called with the stream still in the central directory, so it has
            // to find the local header by the item's own offset. It leaves the stream on the first
            // data byte: at offset 0 with a 10-byte name and no extra field, that is 40.
            uint64_t const dataStart = in->tell();
            EXPECT_EQ(dataStart, e.offset + e.localLength);
            // readLocalHeader reads at the current position, which is now past the header.
            in->seek(static_cast<int64_t>(e.offset), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
            // A fresh item, so that a value missing from the local header cannot be hidden by one
            // from the central header.
            QzPtr<ZipArchiveItem> local = ZipArchiveItem::create();
            local->readLocalHeader(in.get(), 0, QZ_CP_IBM437);
            EXPECT_EQ(in->tell(), dataStart);
            EXPECT_EQ(local->getGeneralFlags(), e.localFlags);
            EXPECT_EQ(local->getStoredMethod(), e.localMethod);
            // These comparisons must come before readDataDescriptor, which replaces the checksum
            // and both sizes in this item.
            EXPECT_EQ(local->getCheckSum(), e.localCrc);
            EXPECT_EQ(local->getSize(), e.localSize);
            EXPECT_EQ(local->getCompressSize(), e.localPacked);
            EXPECT_EQ(utf8(local->getName()), e.name) << "raw " << toHex(e.localName);
            EXPECT_EQ(toHex(extraOf(*local)), toHex(e.localExtra));
            QzBuffer localExtra;
            // A local header does not record where it lies, so the item is told its offset before
            // its extra data is read.
            local->setStreamPosition(e.offset, 0, 0);
            uint32_t const m = local->readLocalExtraData(in.get(), localExtra);
            // m counts the whole extra field, including the ZIP64 block that the filtered
            // comparison above leaves out. A 12-byte name with a 20-byte block gives 30 + 12 + 20
            // = 62.
            EXPECT_EQ(30 + e.localName.size() + m, e.localLength);

            // Its data descriptor: 64-bit when the local header carried a
            // ZIP64 block, whatever its size fields said.
            if (e.localFlags & 0x8) {
                // The descriptor follows the packed data directly. The central size is used to
                // find it, since a streamed entry's local header may not hold the real one.
                in->seek(static_cast<int64_t>(dataStart + e.packed), Qz_SEEK_BEGIN,
                         Qz_SEGMENT_CURRENT);
                // Receives the descriptor's bytes, signature included, so its size must equal the
                // length returned.
                QzBuffer raw;
                EXPECT_EQ(local->readDataDescriptor(in.get(), local->hadZip64Field(), &raw),
                          e.descriptorLength);
                EXPECT_EQ(raw.getSize(), e.descriptorLength);
                EXPECT_EQ(local->getCheckSum(), e.descriptorCrc);
                EXPECT_EQ(local->getCompressSize(), e.descriptorPacked);
                EXPECT_EQ(local->getSize(), e.descriptorSize);
                // Both sides of these two checks are python3's. They show that the script read the
                // descriptor at the right place and width, because a wrong guess would not repeat
                // the central values.
                EXPECT_EQ(e.descriptorCrc, e.crc);
                EXPECT_EQ(e.descriptorPacked, e.packed);
                descriptorLengths.push_back(e.descriptorLength);
            }
            // Back to the directory, or the next pass would read file data as a central header.
            in->seek(static_cast<int64_t>(next), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        }
        return names;
    }

    // Files for Info-ZIP zip under src/.
    void makeTree() {
        // Creates src and src/sub on the way. The empty folder is there to get an entry of its own
        // in the recursive archives.
        std::filesystem::create_directories(dir.path("src/sub/empty"));
        writeFile(dir.path("src/a.txt"), std::string(3000, 'a'));
        // 70000 bytes, a size that does not fit in 16 bits.
        writeFile(dir.path("src/sub/b.bin"), testsupport::pattern(70000, 3));
        writeFile(dir.path("src/sub/\u00e7\u00f8d\u00e9.txt"), "utf-8 name\n");
    }

    TempFolder dir;
    std::string script;
    // Grows over all the archives a test compares, in archive order, and is never cleared.
    std::vector<uint32_t> descriptorLengths;  // of every descriptor compared
};

TEST_F(ZipHeaderPeerTest, HeadersWrittenByPythonZipfile) {
    ASSERT_TRUE(run("python3 headers.py make ."));
    std::vector<std::string> const names = compareWithPython("py.zip");
    // A fixed count, because compareWithPython only shows that both readers agree, which they also
    // would on too few entries.
    EXPECT_EQ(names.size(), 6u);
    std::vector<std::string> const streamed = compareWithPython("pystream.zip");
    EXPECT_EQ(streamed.size(), 3u);
    // Signed descriptors of both sizes: the 64-bit one told only by the local
    // header's ZIP64 block.
    std::sort(descriptorLengths.begin(), descriptorLengths.end());
    // 16 is the signature, the checksum and two 32-bit sizes (4 + 4 + 4 + 4); 24 has two 64-bit
    // sizes (4 + 4 + 8 + 8). All three come from pystream.zip, as python3 can seek in py.zip and
    // fills in its local headers afterwards.
    EXPECT_EQ(descriptorLengths, (std::vector<uint32_t>{16, 16, 24}));
}

TEST_F(ZipHeaderPeerTest, HeadersWrittenByInfoZip) {
    if (!onPath("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed (test.sh installs it)";
    makeTree();
    std::string const files = "a.txt sub";
    ASSERT_TRUE(run("cd src && zip -q -r ../iz.zip " + files));
    ASSERT_TRUE(run("cd src && zip -q -r -fz ../iz64.zip " + files));
    // Entry comments come from standard input, one line per entry.
    ASSERT_TRUE(
        run("cd src && printf 'first comment\\nsecond\\n' | zip -q -c ../izc.zip a.txt "
            "sub/b.bin"));
    // Written to a pipe, zip cannot seek back: sizes follow in descriptors.
    ASSERT_TRUE(run("cd src && zip -q -r - " + files + " | cat > ../izs.zip"));
    // Must be in byte order, because the names are sorted before the comparison; zip's own order
    // within a folder is not relied on. The accented name comes last, as its first UTF-8 byte is
    // above ASCII.
    std::vector<std::string> const want = {"a.txt", "sub/", "sub/b.bin", "sub/empty/",
                                           "sub/\u00e7\u00f8d\u00e9.txt"};
    for (char const* zip : {"iz.zip", "iz64.zip", "izs.zip"}) {
        std::vector<std::string> names = compareWithPython(zip);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, want) << zip;
    }
    // Its names are not checked against the list, as it holds only two files; the comments are
    // compared inside the call.
    compareWithPython("izc.zip");
    // Streamed: signed 16-byte descriptors after the files, none after
    // folders.
    EXPECT_EQ(descriptorLengths.size(), 3u);
    for (uint32_t length : descriptorLengths)
        EXPECT_EQ(length, 16u);
}

// Headers we pack, with stored data and an end record, make an archive the
// tools accept: ZIP64 blocks of both headers, UTF-8 names, comments.
TEST_F(ZipHeaderPeerTest, ArchiveOfOurHeadersPassesThePeers) {
    struct Entry {
        wchar_t const* name;
        // nullptr stands for no comment and shows as an empty column in the listing.
        wchar_t const* comment;
        std::string data;
        uint32_t flags;  // of the headers: 0x8 forces ZIP64
    } const entries[] = {
        {L"plain.txt", L"a comment", "plain data\n", 0},
        {L"\u00fcn\u00ef/\u540d.txt", nullptr, "utf-8 named\n", 0},
        {L"forced64.bin", L"\u00e7omment", std::string(4000, 'z'), 0x8},
    };
    // Must be large enough for everything written, here a little over 4000 bytes of data plus
    // headers. It may not be resized while the stream writes into its memory, so it is cut to
    // length only at the end.
    Bytes archive(200000);
    QzPtr<QzStream> out =
        qzCreateMemoryStream(archive.data(), static_cast<uint32_t>(archive.size()));
    // The items are kept until all data is written, because each central header is packed from the
    // same item as its local header and needs the offset at which that one was written.
    std::vector<QzPtr<ZipArchiveItem>> items;
    for (Entry const& e : entries) {
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setName(e.name);
        item->setComment(e.comment);
        item->setStoredMethod(0);
        // 45 is the version that ZIP64 needs; the listing at the end expects it for the forced
        // entry and 10 for the others.
        item->setVersionToExtract((e.flags & 0x8) ? 45 : 10);
        item->setVersionCreatedBy(0x0314);
        // The upper half is the Unix mode 0100644, a regular file, which goes with the Unix system
        // number 3 in the high byte of the version above.
        item->setAttributes(0x81A40000);
        auto const size = static_cast<uint32_t>(e.data.size());
        item->setSize(size);
        // Method 0 stores the data unchanged, so both sizes are equal.
        item->setCompressSize(size);
        // A ZIP checksum starts from all ones and is inverted at the end. It must be set before
        // writeLocalHeader, which puts it in front of the data.
        item->setCheckSum(~qzcrc32(e.data.data(), size, 0xFFFFFFFF));
        item->setDate(QzDate(2022, 8, 9, 10, 11, 12), Qz_DATE_MODIFY);
        item->writeLocalHeader(out.get(), 1, e.flags, QZ_CP_UTF8);
        ASSERT_EQ(out->write(e.data.data(), size), size);
        items.push_back(item);
    }
    // The directory starts right after the last entry's data; this offset goes into the end
    // record.
    uint64_t const directory = out->tell();
    for (size_t i = 0; i < items.size(); ++i) {
        // getCentralHeaderSize fills info and returns the exact length, and writeCentralHeader
        // then packs from that same info. The buffer is sized between the two calls, so their
        // order is fixed, and the flags must be those given to the local header.
        ZipArchiveItem::HeaderInfo info;
        uint32_t const total =
            items[i]->getCentralHeaderSize(info, 5, entries[i].flags, QZ_CP_UTF8);
        Bytes header(total);
        items[i]->writeCentralHeader(header.data(), info);
        ASSERT_EQ(out->write(header.data(), total), total);
    }
    // Taken before the end record is written, so that it covers the central headers alone.
    uint64_t const directorySize = out->tell() - directory;
    // An end record without a comment: 4 + 4 + 2 + 2 + 4 + 4 + 2 = 22 bytes.
    unsigned char end[22];
    unsigned char* p = qzrecord::storeUINT32(end, 0x06054b50);
    // Two 16-bit disk numbers, both 0, written as one value.
    p = qzrecord::storeUINT32(p, 0);
    // The entry count is stored twice, once for this disk and once for the whole archive; in a
    // single file they are the same.
    p = qzrecord::storeUINT16(p, static_cast<uint16_t>(items.size()));
    p = qzrecord::storeUINT16(p, static_cast<uint16_t>(items.size()));
    p = qzrecord::storeUINT32(p, static_cast<uint32_t>(directorySize));
    p = qzrecord::storeUINT32(p, static_cast<uint32_t>(directory));
    qzrecord::storeUINT16(p, 0);
    ASSERT_EQ(out->write(end, sizeof end), sizeof end);
    // Drops the unused rest of the buffer, so that the file ends with the end record.
    archive.resize(out->tell());
    std::string const path = dir.path("ours.zip");
    writeFile(path, std::string(archive.begin(), archive.end()));

    int status = 0;
    // testzip unpacks each entry, checks its CRC and returns None if all are good. Errors are
    // merged into the output, so a Python traceback shows up in the failure message.
    std::string const listing = runShell(
        "python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is "
        "None\nfor i in z.infolist(): print(i.filename, i.file_size, i.comment.decode(), "
        "i.extract_version, hex(i.flag_bits))\" '" +
            path + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << listing;
    // Columns are name, size, comment, version needed and flags; the second line has two spaces
    // because its comment is empty. The forced entry shows 0x800 as well: the 0x8 passed when
    // packing asks for ZIP64 and does not end up as bit 3 in the header.
    EXPECT_EQ(listing,
              "plain.txt 11 a comment 10 0x800\n"
              "\u00fcn\u00ef/\u540d.txt 12  10 0x800\n"
              "forced64.bin 4000 \u00e7omment 45 0x800\n");
    // unzip is an extra peer: without it the test still stands on python3's reading.
    if (onPath("unzip")) {
        EXPECT_EQ(runProgram({"unzip", "-tq", path}, {"", "/dev/null", "/dev/null"}).status, 0);
    }
}

}  // namespace
