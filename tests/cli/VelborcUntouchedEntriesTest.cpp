// An update of an archive made on MS-DOS, as administrators run one on
// archives made elsewhere: the entries the run does not touch keep what
// their headers hold. python3's zipfile makes the archive (version made by
// 0, MS-DOS attributes only, a comment in the IBM PC code page, every entry
// followed by a data descriptor); after -add, -add -mt, -delete, -header
// and -comment of another entry, python reads each untouched entry's
// header fields, comment bytes, local flags and descriptor as before,
// zipinfo -v describes it as before, unzip and python test the archive and
// the listing still shows the comment as it was written.
#include <algorithm>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::runProgram;
using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

// The stream cannot seek, so zipfile writes bit 3 and a descriptor behind
// each entry.
char const kMakeScript[] =
    "import io, sys, zipfile\n"
    "class Unseekable(io.RawIOBase):\n"
    "    def __init__(self, f): self.f = f\n"
    "    def writable(self): return True\n"
    "    def write(self, b): return self.f.write(b)\n"
    "with open(sys.argv[1], 'wb') as raw, zipfile.ZipFile(Unseekable(raw), 'w') as z:\n"
    "    for name, method, attr, comment, data in (\n"
    "            ('dos.txt', zipfile.ZIP_DEFLATED, 0x20, b'\\x81ber', b'made on DOS\\n' * 40),\n"
    "            ('raw.bin', zipfile.ZIP_STORED, 0x21, b'', bytes(range(256))),\n"
    "            ('dir/', zipfile.ZIP_STORED, 0x10, b'', b''),\n"
    "            ('gone.txt', zipfile.ZIP_DEFLATED, 0x20, b'', b'to go\\n')):\n"
    "        i = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))\n"
    "        i.create_system = 0\n"
    "        i.external_attr = attr\n"
    "        i.comment = comment\n"
    "        i.compress_type = method\n"
    "        z.writestr(i, data)\n";

// One line an entry: its central fields, comment bytes, the flags of its
// local header and whether a descriptor with its values follows the data.
char const kFactsScript[] =
    "import struct, sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "f = open(sys.argv[1], 'rb')\n"
    "for i in z.infolist():\n"
    "    f.seek(i.header_offset)\n"
    "    h = f.read(30)\n"
    "    n, e = struct.unpack('<HH', h[26:30])\n"
    "    f.seek(i.header_offset + 30 + n + e + i.compress_size)\n"
    "    d = f.read(16)\n"
    "    desc = len(d) == 16 and struct.unpack('<IIII', d) == "
    "(0x08074b50, i.CRC, i.compress_size, i.file_size)\n"
    "    print(i.filename, 'made-by=%d/%d needs=%d flags=%#x attr=%#x comment=%s crc=%08x "
    "sizes=%d/%d local-flags=%#x descriptor=%d' % (i.create_system, i.create_version, "
    "i.extract_version, i.flag_bits, i.external_attr, i.comment.hex(), i.CRC, i.compress_size, "
    "i.file_size, struct.unpack('<H', h[6:8])[0], desc))\n"
    "print('tested', z.testzip())\n";

// Entry name -> the python line of it ("tested" -> the archive's test).
std::map<std::string, std::string> facts(Sandbox const& box) {
    auto const read =
        runProgram({"/usr/bin/python3", box.path("facts.py").string(), box.path("a.zip").string()},
                   {.in = "/dev/null", .out = "", .err = ""});
    EXPECT_EQ(read.status, 0) << read.out;
    std::map<std::string, std::string> all;
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);) {
        size_t const space = line.find(' ');
        all[line.substr(0, space)] = line.substr(space + 1);
    }
    return all;
}

// Entry name -> its block of zipinfo -v, without the lines that move with
// its position in the archive (and without empty lines).
std::map<std::string, std::string> zipinfoBlocks(Sandbox const& box) {
    auto const info = runProgram({"zipinfo", "-v", box.path("a.zip").string()},
                                 {.in = "/dev/null", .out = "", .err = "/dev/null"});
    EXPECT_EQ(info.status, 0) << info.out;
    std::map<std::string, std::string> all;
    std::istringstream lines(info.out);
    std::string name;
    std::string block;
    bool skipNext = false;
    auto flush = [&] {
        if (!name.empty()) all[name] = block;
        name.clear();
        block.clear();
    };
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Central directory entry #", 0) == 0) {
            flush();
            block = " ";  // inside an entry
            continue;
        }
        if (block.empty()) continue;
        if (skipNext || line.empty() ||
            line.find("bytes preceding this file") != std::string::npos) {
            skipNext = false;
            continue;
        }
        if (line.find("offset of local header") != std::string::npos) {
            skipNext = true;  // its value in hex follows on the next line
            continue;
        }
        size_t const start = line.find_first_not_of(' ');
        if (name.empty() && start != std::string::npos && line[start] != '-')
            name = line.substr(start);
        block += line + "\n";
    }
    flush();
    return all;
}

struct UntouchedRow {
    char const* name = nullptr;
    std::vector<std::string> args{};
    char const* input = nullptr;         // standard input; null: none
    std::vector<std::string> touched{};  // entries the run changes
    std::vector<std::string> lacking{};  // entries gone after the run
};

void PrintTo(UntouchedRow const& row, std::ostream* os) {
    *os << row.name;
}

class VelborcUntouchedEntries : public ::testing::TestWithParam<UntouchedRow> {};

TEST_P(VelborcUntouchedEntries, KeepTheirHeadersAsRead) {
    QZ_REQUIRE_PEERS("python3", "zipinfo", "unzip");
    UntouchedRow const& row = GetParam();
    Sandbox box;
    box.write(File{.path = "make.py", .content = kMakeScript});
    box.write(File{.path = "facts.py", .content = kFactsScript});
    box.write(File{.path = "n.txt", .content = "a new file\n"});
    auto const made =
        runProgram({"/usr/bin/python3", box.path("make.py").string(), box.path("a.zip").string()},
                   {.in = "/dev/null", .out = "", .err = ""});
    ASSERT_EQ(made.status, 0) << made.out;
    std::map<std::string, std::string> const before = facts(box);
    ASSERT_EQ(before.at("dos.txt").find("made-by=0/20"), 0u) << before.at("dos.txt");
    ASSERT_NE(before.at("dos.txt").find("flags=0x8 attr=0x20 comment=81626572"), std::string::npos)
        << before.at("dos.txt");
    std::map<std::string, std::string> const blocksBefore = zipinfoBlocks(box);

    Case run{.args = row.args};
    if (row.input) run.input = row.input;
    Outcome const done = box.run(run);
    ASSERT_EQ(done.exitCode, 0) << done.output;

    std::map<std::string, std::string> const after = facts(box);
    EXPECT_EQ(after.at("tested"), "None");
    std::map<std::string, std::string> const blocksAfter = zipinfoBlocks(box);
    for (auto const& [entry, was] : before) {
        if (entry == "tested") continue;
        bool const touched =
            std::find(row.touched.begin(), row.touched.end(), entry) != row.touched.end();
        if (std::find(row.lacking.begin(), row.lacking.end(), entry) != row.lacking.end()) {
            EXPECT_EQ(after.count(entry), 0u) << entry;
            continue;
        }
        ASSERT_EQ(after.count(entry), 1u) << entry << " is gone";
        if (touched) continue;
        EXPECT_EQ(after.at(entry), was) << entry;
        EXPECT_EQ(blocksAfter.at(entry), blocksBefore.at(entry)) << entry;
    }
    auto const tested = runProgram({"unzip", "-tq", box.path("a.zip").string()},
                                   {.in = "/dev/null", .out = "", .err = ""});
    EXPECT_EQ(tested.status, 0) << tested.out;
    Outcome const listed = box.run(Case{.args = {"-view=detail", "a.zip"}});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(listed.holds("Comment: über")) << listed.output;
    // The first of the two characters that UTF-8 bytes read as CP437 give.
    EXPECT_FALSE(listed.holds("├")) << listed.output;
}

UntouchedRow const kUntouchedRows[] = {
    {.name = "Add", .args = {"-add", "a.zip", "n.txt"}},
    {.name = "AddThreads", .args = {"-add", "-mt", "a.zip", "n.txt"}},
    {.name = "Delete", .args = {"-delete", "a.zip", "gone.txt"}, .lacking = {"gone.txt"}},
    {.name = "Header", .args = {"-header", "a.zip"}, .input = "An archive comment\n"},
    {.name = "CommentOfAnother",
     .args = {"-comment", "a.zip", "gone.txt"},
     .input = "its own comment\n",
     .touched = {"gone.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Updates, VelborcUntouchedEntries, ::testing::ValuesIn(kUntouchedRows),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
