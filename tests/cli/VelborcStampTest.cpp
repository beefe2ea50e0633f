// Archives with a legacy authenticity stamp (extra field 0x0007 and entries
// marked by their internal attributes), made by python3's zipfile: velborc
// tests, extracts and updates them with its own warning that the stamp is
// present but not verifiable - never "verified", never a failed archive -
// and the archive stays readable by unzip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/StampedArchive.h"
#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Case;
using velborc::Outcome;
using velborc::Sandbox;

constexpr char kNotVerifiable[] = "Legacy authenticity stamp: present, not verifiable";

class VelborcStamp : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_PEER("python3");
        QZ_REQUIRE_PEER("unzip");
    }
    void make(std::string const& name, char const* attributes) {
        testsupport::RunResult const made =
            velborc::makeStampedArchive(box.path(name).string(), attributes);
        ASSERT_EQ(made.status, 0);
    }
    Outcome run(std::vector<std::string> args) { return box.run(Case{.args = std::move(args)}); }

    Sandbox box;
};

TEST_F(VelborcStamp, TestAndExtractWarnThatTheStampCannotBeVerified) {
    make("good.zip", "60012600");
    Outcome const tested = run({"-test", "good.zip"});
    EXPECT_TRUE(tested.holds(kNotVerifiable)) << tested.output;
    EXPECT_FALSE(tested.holds("Verified")) << tested.output;
    EXPECT_FALSE(tested.holds("-AV")) << tested.output;
    EXPECT_FALSE(tested.holds("Authenticity Verification Failed")) << tested.output;
    // A warning, not an error of the archive.
    EXPECT_LT(tested.exitCode, 2) << tested.output;

    Outcome const extracted = run({"-extract", "good.zip", "out/"});
    EXPECT_LT(extracted.exitCode, 2) << extracted.output;
    EXPECT_EQ(box.read("out/abc.txt"), "abc");
    EXPECT_EQ(box.read("out/stamp.txt"), "stamped archive\n");

    testsupport::RunResult const peer = testsupport::runProgram(
        {"unzip", "-tq", box.path("good.zip").string()}, {"/dev/null", "", ""});
    EXPECT_EQ(peer.status, 0) << peer.out;
}

TEST_F(VelborcStamp, ALegacyChecksumThatDoesNotMatchNamesTheFile) {
    make("bad.zip", "60012700");
    Outcome const tested = run({"-test", "bad.zip"});
    EXPECT_TRUE(tested.holds("Authenticity Verification Failed for file: abc.txt"))
        << tested.output;
    EXPECT_TRUE(tested.holds(kNotVerifiable)) << tested.output;
}

TEST_F(VelborcStamp, AnUpdateKeepsTheStampFieldAndItsWarning) {
    make("keep.zip", "60012600");
    box.write({.path = "new.txt", .content = "added later\n"});
    Outcome const added = run({"-add", "keep.zip", "new.txt"});
    ASSERT_LT(added.exitCode, 2) << added.output;
    Outcome const tested = run({"-test", "keep.zip"});
    EXPECT_TRUE(tested.holds(kNotVerifiable)) << tested.output;
    testsupport::RunResult const peer = testsupport::runProgram(
        {"unzip", "-tq", box.path("keep.zip").string()}, {"/dev/null", "", ""});
    EXPECT_EQ(peer.status, 0) << peer.out;
}

}  // namespace
