// What the item options of a run give the entries, judged by zipinfo and
// by the files on disk: -ascii and -binary decide an added file's content
// type against what its bytes say; -permission lets set-id bits through on
// extraction, and without it they are dropped.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Sandbox;

// The first test adds a text file and a binary file under each row's options and compares the
// letter zipinfo prints for each with the row. The second goes the other way: zip packs a
// set-user-ID file, velborc extracts it without and then with -permission, and the modes on disk
// are compared. Each test skips itself when its peer program is missing.
struct ContentRow {
    char const* name;
    std::vector<std::string> options;
    char textFlag;  // zipinfo's t or b for a.txt (text bytes)
    char binFlag;   // and for b.bin (binary bytes)
};

void PrintTo(ContentRow const& row, std::ostream* out) {
    *out << row.name;
}

// The harness starts velborc without a shell, so a pattern such as *.txt reaches it unexpanded.
ContentRow const kContentRows[] = {
    {.name = "BytesDecide", .options = {}, .textFlag = 't', .binFlag = 'b'},
    {.name = "BinaryPattern", .options = {"-binary=*.txt"}, .textFlag = 'b', .binFlag = 'b'},
    {.name = "AsciiPattern", .options = {"-ascii=*.bin"}, .textFlag = 't', .binFlag = 't'},
    {.name = "Both", .options = {"-ascii=*.bin", "-binary=*.txt"}, .textFlag = 'b', .binFlag = 't'},
};

class VelborcContentType : public testing::TestWithParam<ContentRow> {};

// zipinfo's flag column ("tx", "bx") of one entry.
char zipinfoFlag(Sandbox const& box, std::string const& entry) {
    testsupport::RunResult const listed = testsupport::runProgram(
        {"zipinfo", box.path("a.zip").string(), entry}, {"/dev/null", "", ""});
    std::string const& line = listed.out;
    size_t const unx = line.find(" unx ");
    if (unx == std::string::npos) return '?';
    // Skips the size column: in "3.0 unx       11 tx defN" the inner search lands on 11, the
    // middle one on the space after it, the outer one on t. A line of another shape gives '?',
    // which matches no row.
    size_t const flags =
        line.find_first_not_of(' ', line.find(' ', line.find_first_not_of(' ', unx + 5)));
    return flags == std::string::npos ? '?' : line[flags];
}

TEST_P(VelborcContentType, ZipinfoShowsTheTypeAsked) {
    if (!testsupport::onPath("zipinfo")) GTEST_SKIP() << "zipinfo is missing";
    ContentRow const& row = GetParam();
    Sandbox box;
    std::vector<std::string> args = {"-add"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.insert(args.end(), {"a.zip", "a.txt", "b.bin"});
    // The length 5 is needed because the bytes of b.bin begin with a NUL, where a plain C string
    // would end and leave the file empty.
    auto const made = box.run(velborc::Case{
        .args = args,
        .files = {{.path = "a.txt", .content = "plain text\n"},
                  {.path = "b.bin", .content = std::string("\x00\x01\x02\xff\xfe", 5)}}});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_EQ(zipinfoFlag(box, "a.txt"), row.textFlag);
    EXPECT_EQ(zipinfoFlag(box, "b.bin"), row.binFlag);
}

INSTANTIATE_TEST_SUITE_P(Patterns, VelborcContentType, testing::ValuesIn(kContentRows),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(VelborcPermission, SetIdBitsComeBackOnlyWhenAskedFor) {
    if (!testsupport::onPath("zip")) GTEST_SKIP() << "zip is missing";
    Sandbox box;
    box.write({.path = "p/s", .content = "x\n", .mode = 04755});
    // Sandbox::write sets the mode too but ignores a failure; this call makes sure the set-user-ID
    // bit is there before zip records it.
    ASSERT_EQ(chmod(box.path("p/s").c_str(), 04755), 0);
    ASSERT_EQ(
        testsupport::runProgram({"sh", "-c", "cd '" + box.dir().string() + "' && zip -q p.zip p/s"},
                                {"/dev/null", "/dev/null", "/dev/null"})
            .status,
        0);
    auto const plain =
        box.run(velborc::Case{.args = {"-extract", "-directories", "p.zip", "plain/"}});
    EXPECT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_EQ(box.mode("plain/p/s"), 0755) << plain.output;
    auto const asked = box.run(
        velborc::Case{.args = {"-extract", "-permission", "-directories", "p.zip", "asked/"}});
    EXPECT_FALSE(asked.holds("Exception Code")) << asked.output;
    // velborc runs as the test's own user. Without root the special bits must stay off even when
    // asked for; a missing file fails as well, since mode() then gives -1 and -1 & 07000 is not 0.
    if (geteuid() == 0) {
        EXPECT_EQ(asked.exitCode, 0) << asked.output;
        EXPECT_EQ(box.mode("asked/p/s"), 04755) << asked.output;
    } else {
        EXPECT_EQ(box.mode("asked/p/s") & 07000, 0) << asked.output;
    }
}

}  // namespace
