// Listings of archives written by Info-ZIP zip, 7-Zip and our own writer
// (zipdrive), compared field by field with unzip -v and zipinfo -v, and the
// digest lines compared with sha256sum of the extracted entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/update/QzDelayArchive.h"
#include "console/ZipView.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzIterator.h"
#include "tests/support/ConsoleDoubles.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::ConsoleFixture;
using testsupport::runShell;

// Splits on any run of white space, so the column widths of a listing do not matter, and a blank
// line gives an empty vector. Callers pick fields by position, which holds only while no entry
// name contains a space, as is the case for the files made in SetUp.
std::vector<std::string> wordsOf(std::string const& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Drops group separators and units so that differently formatted numbers compare as text: "7,000
// bytes" and "7000" both give "7000". Every digit in the text is kept, so a line with a second
// number must be cut down to the wanted word first.
std::string digitsOf(std::string const& text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// The value after the first occurrence of label in a block, up to the line end.
std::string valueAfter(std::string const& block, std::string const& label) {
    // A missing label gives an empty string, which callers use to tell that a field is absent. The
    // first match wins, so a label that is also part of another label needs its own line to come
    // earlier in the block, or enough leading spaces or capitals to be distinct.
    size_t const at = block.find(label);
    if (at == std::string::npos) return {};
    size_t const start = block.find_first_not_of(' ', at + label.size());
    size_t const end = block.find('\n', start);
    return block.substr(start, end - start);
}

// Supplies the archive context to the console code through settings.driver. It only borrows the
// pointer: the fixture owns the context and fills this in during SetUp.
struct Driver : QzConsoleDriver {
    QzArchiveContext* context = nullptr;
    uint32_t processedCount() override { return 0; }
    QzArchiveContext* archiveContext() override { return context; }
};

// Each test gets a fresh source folder, session and context. makeArchive packs the folder, listing
// renders the archive through ZipView into the captured output, and the two compare methods parse
// that text beside the peer tool's text. The compare methods return void because the ASSERT macros
// need it; a failed ASSERT leaves only the method, not the calling test.
class ZipViewPeerTest : public ConsoleFixture {
  protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        // GTEST_SKIP returns from SetUp here, before the session exists. TearDown still runs after
        // a skip, so it must cope with null members.
        for (char const* tool : {"zip", "unzip", "zipinfo", "7z", "sha256sum"})
            if (!testsupport::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
        g_bWrap = false;
        std::string const src = folder.path("src");
        int status = 0;
        // The four files cover different cases: 60000 bytes of repeated text that deflates well,
        // 7000 random bytes that hardly compress, a 6 byte file in a subfolder, and an empty file.
        // The fixed seed keeps the random bytes the same from run to run.
        std::string const made = runShell(
            "mkdir -p '" + src + "/sub' && cd '" + src +
                "' && "
                "python3 -c \"import random; random.seed(7); "
                "open('text.txt','w').write('the quick brown fox ' * 3000); "
                "open('noise.bin','wb').write(bytes(random.getrandbits(8) for _ in range(7000))); "
                "open('sub/small.txt','w').write('small\\n'); open('empty.txt','w').close()\" 2>&1",
            &status);
        ASSERT_EQ(0, status) << made;
        session = qzCreateSession(nullptr);
        context = qzCreateArchiveContext(session.get());
        driver.context = context.get();
        settings.driver = &driver;
        settings.session = session.get();
    }
    void TearDown() override {
        // The settings hold bare pointers into this fixture, so they are cleared before the
        // members are destroyed. Destruction then runs in reverse order of declaration: driver,
        // context, session, folder.
        settings.driver = nullptr;
        settings.session = nullptr;
        ConsoleFixture::TearDown();
    }

    // Makes the archive with the peer's command run in the source folder.
    std::string makeArchive(std::string const& name, std::string const& command) {
        // The command is followed by the archive path and then the entry names, so it must end
        // where those operands may start. Running inside the source folder makes the stored names
        // relative, such as "sub/small.txt", which the comparisons look up.
        std::string const archive = folder.path(name);
        int status = 0;
        std::string const text =
            runShell("cd '" + folder.path("src") + "' && " + command + " '" + archive +
                         "' text.txt noise.bin sub/small.txt empty.txt 2>&1",
                     &status);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(0, status) << text;
        return archive;
    }

    // The listing of every entry of the archive in the given view mode.
    std::string listing(std::string const& archive, uint32_t mode,
                        uint32_t command = QzCommand::View) {
        // One test may list several times into the same stream. The rewind flushes what is pending
        // and moves to the start, then the truncation drops the earlier listing, so the result
        // holds this listing alone.
        std::rewind(out);
        EXPECT_EQ(0, ftruncate(fileno(out), 0));
        // The tests use mode 0 for the normal table, 1 for the brief table and 2 for the detail
        // blocks.
        settings.viewMode = mode;
        settings.command = command;
        QzString const path(archive.c_str(), QZ_COUNT_ALL, QZ_CP_UTF8);
        QzPtr<QzDelayArchive> opened =
            qzOpenDelayFile(session.get(), context.get(), path.c_str(), Qz_ARCHIVE_DETECT, nullptr);
        ZipView view;
        view.reset(opened.get());
        QzPtr<QzIterator> items = opened->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE,
                                                       QzItemFlag::StateDeleted);
        while (QzArchiveItem* item = items->next())
            view.displayItem(item);
        // The summary has to follow the last item, since the tests expect the totals at the end of
        // the text.
        view.displaySummary();
        // Detaches the view while the archive it was given is still open.
        view.reset(nullptr);
        return outText();
    }

    // Matches rows by entry name, so the order of entries in the two listings is irrelevant. Our
    // rows have nine words with the name last; unzip rows have eight.
    void compareWithUnzip(std::string const& archive) {
        std::map<std::string, std::vector<std::string>> ours;
        for (std::string const& line : testsupport::linesOf(listing(archive, 0))) {
            std::vector<std::string> w = wordsOf(line);
            if (w.size() == 9 && w[0] != "Length" && w[0] != "------") ours[w[8]] = w;
        }
        int status = 0;
        std::string const theirs = runShell("unzip -v '" + archive + "'", &status);
        ASSERT_EQ(0, status) << theirs;
        size_t compared = 0;
        for (std::string const& line : testsupport::linesOf(theirs)) {
            std::vector<std::string> w = wordsOf(line);
            // Keeps only entry rows: the heading and the dashes also have eight words but do not
            // start with a digit, and the totals row has fewer words.
            if (w.size() != 8 || !std::isdigit(static_cast<unsigned char>(w[0][0]))) continue;
            std::string const& name = w[7];
            SCOPED_TRACE(archive + ": " + name);
            ASSERT_TRUE(ours.count(name)) << "not listed by us";
            std::vector<std::string> const& o = ours[name];
            uint64_t const size = std::stoull(w[0]), compressed = std::stoull(w[2]);
            auto checkSize = [](std::string const& shown, uint64_t value) {
                // Sizes shown in KB are rounded down, so 60000 bytes must read 58KB (60000 >> 10).
                // Otherwise the exact count is expected, such as "6B". Either form is accepted
                // whatever the size. The length check keeps the subtraction from wrapping on a
                // very short string.
                if (shown.size() > 2 && shown.substr(shown.size() - 2) == "KB")
                    EXPECT_EQ(value >> 10, std::stoull(shown)) << shown;
                else
                    EXPECT_EQ(std::to_string(value) + "B", shown);
            };
            checkSize(o[0], size);
            checkSize(o[2], compressed);
            std::string method = w[1];
            // unzip writes "Defl:X" where our listing has "DeflatX"; the last letter is kept, so
            // the compression level is compared too. Other names, such as "Stored", must match as
            // they are.
            if (method.rfind("Defl:", 0) == 0) method = "Deflat" + method.substr(5);
            EXPECT_EQ(method, o[1]);
            EXPECT_EQ(w[6], o[6]) << "CRC-32";
            double const theirRatio = std::stod(w[3]);
            std::string ratio = o[3];
            // Our ratio may carry a decimal comma, at which stod could stop and lose the fraction.
            for (char& c : ratio)
                if (c == ',') c = '.';
            // unzip prints whole percents, hence the tolerance of one point.
            EXPECT_LE(std::fabs(std::stod(ratio) - theirRatio), 1.0) << o[3] << " against " << w[3];
            ++compared;
        }
        // Without this, a parse that recognised no rows would pass with nothing compared.
        EXPECT_GE(compared, 4u);
    }

    // Cuts both texts into one block per entry and compares them field by field, so that a label
    // is never looked up in a neighbouring entry.
    void compareWithZipinfo(std::string const& archive) {
        std::string const ours = listing(archive, 2);
        int status = 0;
        std::string const theirs = runShell("zipinfo -v '" + archive + "'", &status);
        ASSERT_EQ(0, status) << theirs;
        size_t compared = 0;
        for (size_t at = theirs.find("Central directory entry #"); at != std::string::npos;) {
            size_t const next = theirs.find("Central directory entry #", at + 1);
            std::string const block =
                theirs.substr(at, next == std::string::npos ? std::string::npos : next - at);
            // Advanced before anything else in the body, so the continue for folder entries below
            // still moves on.
            at = next;
            // The entry's name: the first line after the dashes under the heading.
            std::string name;
            bool dashes = false;
            for (std::string const& line : testsupport::linesOf(block)) {
                if (!dashes) {
                    dashes = line.rfind("----", 0) == 0;
                } else if (!wordsOf(line).empty() &&
                           line.find("There are an extra") == std::string::npos) {
                    name = wordsOf(line)[0];
                    break;
                }
            }
            SCOPED_TRACE(archive + ": " + name);
            ASSERT_FALSE(name.empty()) << block;
            if (name.back() == '/') continue;
            // The detail block names the entry by its stored name.
            size_t const mine = ours.find("         File Name: " + name + "\n");
            ASSERT_NE(std::string::npos, mine) << ours;
            // For the last entry there is no next name, and the block runs to the end of the text,
            // totals included.
            size_t const mineEnd = ours.find("         File Name: ", mine + 1);
            std::string const detail = ours.substr(
                mine, mineEnd == std::string::npos ? std::string::npos : mineEnd - mine);
            // "compressed size:" is also found inside "uncompressed size:". The lookup works
            // because zipinfo prints the compressed size first.
            EXPECT_EQ(digitsOf(valueAfter(block, "compressed size:")),
                      digitsOf(valueAfter(detail, "   Compressed Size:")));
            EXPECT_EQ(digitsOf(valueAfter(block, "uncompressed size:")),
                      digitsOf(valueAfter(detail, " Uncompressed Size:")));
            EXPECT_EQ(valueAfter(block, "32-bit CRC value (hex):"),
                      valueAfter(detail, "  32 bit CRC value:"));
            EXPECT_EQ(valueAfter(block, "version of encoding software:"),
                      valueAfter(detail, "Version created by:"));
            EXPECT_EQ(
                valueAfter(block, "minimum software version required to extract:") + " or later",
                valueAfter(detail, " Needed to extract:"));
            // zipinfo repeats the offset in hexadecimal on the same line, so only its first word
            // is taken before the digits are filtered. In our line the offset is the third word,
            // after the disk number.
            EXPECT_EQ(digitsOf(wordsOf(
                          valueAfter(block, "offset of local header from start of archive:"))[0]),
                      digitsOf(wordsOf(valueAfter(detail, " Disk number start:"))[2]));
            std::string const type = valueAfter(block, "apparent file type:");
            EXPECT_EQ(type, valueAfter(detail, "         File Type:"));
            std::string const method = valueAfter(block, "compression method:");
            std::string const shown = valueAfter(detail, "Compression Method:");
            EXPECT_TRUE(
                (method == "deflated" && shown.rfind("Deflat", 0) == 0) ||
                (method.find("stored") != std::string::npos && shown.rfind("Stored", 0) == 0))
                << method << " against " << shown;
            // The label stops at the bracket because the octal mode follows it. The last word of
            // the rest is the symbolic form, such as "-rw-r--r--". Entries without this line skip
            // the check.
            std::string const unixMode = valueAfter(block, "Unix file attributes (");
            if (!unixMode.empty()) {
                EXPECT_EQ(wordsOf(unixMode).back(), valueAfter(detail, "        Attributes:"));
            }
            ++compared;
        }
        EXPECT_GE(compared, 4u);
        EXPECT_NE(std::string::npos, ours.find("       Total Files: "));
    }

    testsupport::TempFolder folder{"velborc-view-"};
    QzSessionPtr session;
    QzPtr<QzArchiveContext> context;
    Driver driver;
};

TEST_F(ZipViewPeerTest, InfoZipArchive) {
    std::string const archive = makeArchive("infozip.zip", "zip -q -9");
    compareWithUnzip(archive);
    compareWithZipinfo(archive);
}

// The redirection stands before the operands that makeArchive appends, which the shell allows. As
// the appended 2>&1 comes later, error output goes to /dev/null as well, and a failure shows only
// in the status.
TEST_F(ZipViewPeerTest, SevenZipArchive) {
    std::string const archive = makeArchive("7z.zip", "7z a -tzip -bd >/dev/null");
    compareWithUnzip(archive);
    compareWithZipinfo(archive);
}

TEST_F(ZipViewPeerTest, OurOwnArchive) {
    std::string const archive = makeArchive("zipdrive.zip", std::string(ZIPDRIVE_PATH) + " create");
    compareWithUnzip(archive);
    compareWithZipinfo(archive);
}

TEST_F(ZipViewPeerTest, BriefFormHasNoCrcOrModeButTheSameTotals) {
    std::string const archive = makeArchive("brief.zip", "zip -q");
    std::string const normal = listing(archive, 0);
    std::string const brief = listing(archive, 1);
    // Position 0 means that the heading must be the very first output, with these exact column
    // widths.
    EXPECT_EQ(0u, brief.find("  Length Method     Size  Ratio    Date     Time  Name\n"));
    EXPECT_EQ(std::string::npos, brief.find("CRC-32"));
    // The totals line without the count: the same sizes and ratio.
    auto totals = [](std::string const& text) {
        std::vector<std::string> lines = testsupport::linesOf(text);
        std::vector<std::string> w = wordsOf(lines.back());
        return w;
    };
    EXPECT_EQ(totals(normal), totals(brief));
    // The last word of the totals line is the number of entries, one for each file named in
    // makeArchive.
    EXPECT_EQ("4", totals(normal).back());
}

TEST_F(ZipViewPeerTest, DetailShowsTheZosRecordOfTheExtraField) {
    if (!testsupport::onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    std::string const archive = folder.path("zos.zip");
    int status = 0;
    // A field 0x0065 with the EBCDIC mark Z390 and one sub-record of type
    // 0x0075 (length 6, the whole record), before another field.
    std::string const made =
        runShell("python3 -c \"import struct, zipfile; z = zipfile.ZipFile('" + archive +
                     "', 'w'); "
                     "i = zipfile.ZipInfo('z.dat'); "
                     "sub = struct.pack('>HHBB', 6, 0x75, 0x80, 0x01); "
                     "i.extra = struct.pack('<HH', 0x65, 4 + len(sub)) + bytes([0xE9, 0xF3, 0xF9, "
                     "0xF0]) + sub "
                     "+ struct.pack('<HH', 0xCAFE, 2) + b'zz'; "
                     "z.writestr(i, b'data'); z.close()\" 2>&1",
                 &status);
    ASSERT_EQ(0, status) << made;
    // The extra field's own header is little-endian but the sub-record is big-endian. Its last two
    // bytes, 0x80 and 0x01, are the ones shown as 8001.
    EXPECT_NE(
        std::string::npos,
        listing(archive, 2).find("z/OS Native I/O Type: NONVSAM MVS RECFM Processing (8001)\n"));
}

TEST_F(ZipViewPeerTest, DigestLinesEqualSha256sumOfTheExtractedEntries) {
    std::string const archive = makeArchive("digest.zip", "zip -q");
    // With a single digest selected, the expected line is the bare hash, " *" and the name, with
    // no algorithm in front.
    settings.digestMask = 0x8;
    std::string const shown = listing(archive, 0, QzCommand::MessageDigest);
    for (std::string const name : {"text.txt", "noise.bin", "sub/small.txt", "empty.txt"}) {
        SCOPED_TRACE(name);
        int status = 0;
        std::string const sum =
            runShell("unzip -p '" + archive + "' '" + name + "' | sha256sum", &status);
        ASSERT_EQ(0, status);
        std::string const hex = wordsOf(sum)[0];
        // The stored name, folders and all, as sha256sum -c reads it back.
        EXPECT_NE(std::string::npos, shown.find(hex + " *" + name + "\n")) << shown;
    }
}

TEST_F(ZipViewPeerTest, SeveralDigestsAreNamedCrcFirstMostSignificantByteFirst) {
    std::string const archive = makeArchive("digests.zip", "zip -q");
    // Two bits select two digests, and each line then starts with the algorithm's name.
    settings.digestMask = 0x1 | 0x2;
    std::string const shown = listing(archive, 0, QzCommand::MessageDigest);
    int status = 0;
    std::string const md5 =
        wordsOf(runShell("unzip -p '" + archive + "' text.txt | md5sum", &status))[0];
    std::string crc;
    // The seventh word of an unzip row is the CRC printed as a hexadecimal number, highest byte
    // first, so a plain text match also checks our byte order.
    for (std::string const& line : testsupport::linesOf(runShell("unzip -v '" + archive + "'")))
        if (line.find("text.txt") != std::string::npos) crc = wordsOf(line)[6];
    // Both lines are searched as one string, so the CRC32 line must be directly followed by the
    // MD5 line of the same entry.
    EXPECT_NE(std::string::npos,
              shown.find("CRC32 " + crc + " *text.txt\nMD5 " + md5 + " *text.txt\n"))
        << shown;
}

}  // namespace
