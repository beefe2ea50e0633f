// The administrator policy as every run meets it, through the tests' own
// program whose policy folder lies in the build tree, and FIPS 140 mode: a
// policy that is there but cannot be proven stops every run before it
// writes anything; a missing policy file beside a trusted-signer file is a
// warning; FIPS mode never writes an archive its algorithm cannot protect.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

namespace fs = std::filesystem;
using testsupport::onPath;
using testsupport::runProgram;

constexpr char kSignerFile[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KORVANE\\VELBOR80\\Policy]\r\n"
    "\"Flags\"=dword:00000003\r\n"
    "\"Certificates\"=hex:30,00\r\n";

std::string login() {
    struct passwd* account = ::getpwuid(::geteuid());
    return account && account->pw_name ? account->pw_name : "";
}

class VelborcPolicy : public testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("CI") == nullptr && !onPath("zip")) GTEST_SKIP() << "zip is not installed";
        ASSERT_TRUE(onPath("zip")) << "zip is not installed";
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    }
    void TearDown() override { fs::remove_all(folder); }
    void install(std::string const& name, std::string const& content, fs::perms mode) {
        std::ofstream(folder / name, std::ios::binary) << content;
        fs::permissions(folder / name, mode);
    }
    void installSigners() {
        install("policy_cert.dat", kSignerFile, fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
    }
    // An unsigned policy archive made by zip.
    void installUnsignedPolicy(std::string const& name) {
        fs::path const work = folder / "work";
        fs::create_directories(work);
        std::ofstream(work / "policy.xml") << "<policy lock_flags=\"0x1000\"><velborc/></policy>";
        auto r = runProgram({"sh", "-c", "cd \"$0\" && zip -q \"$1\" policy.xml", work.string(),
                             (folder / name).string()});
        ASSERT_EQ(r.status, 0) << r.out;
        fs::remove_all(work);
    }
    velborc::Outcome run(std::vector<std::string> args) {
        return velborc::run({.args = std::move(args),
                             .files = {{.path = "a.txt", .content = "some text\n"}},
                             .program = VELBORC_POLICY_PROGRAM});
    }
    fs::path const folder = VELBORC_POLICY_FOLDER;
};

TEST_F(VelborcPolicy, WithoutATrustedSignerFileThereIsNoPolicy) {
    installUnsignedPolicy("policy.mlx");
    velborc::Outcome const out = run({"-add", "a.zip", "a.txt"});
    velborc::expectRun(out, {.exitCode = 0, .noVelbor = true});
    EXPECT_EQ(out.filesAfter.count("a.zip"), 1u);
}

TEST_F(VelborcPolicy, AMissingPolicyFileIsAWarning) {
    installSigners();
    velborc::Outcome const out = run({"-add", "a.zip", "a.txt"});
    EXPECT_TRUE(out.holds("Policy error - 10,000, contact your system administrator"))
        << out.output;
    EXPECT_EQ(out.filesAfter.count("a.zip"), 1u);
}

struct UnprovenCase {
    char const* name;
    char const* file;     // the policy file's name in the folder
    char const* content;  // null: an unsigned archive made by zip
    char const* number;   // the policy's error
};

// The user's own file comes before the folder's "policy.mlx".
class VelborcUnproven : public VelborcPolicy, public testing::WithParamInterface<UnprovenCase> {};

TEST_P(VelborcUnproven, StopsEveryRunWithThePolicysError) {
    UnprovenCase const& c = GetParam();
    installSigners();
    installUnsignedPolicy("policy.mlx");
    std::string const file = std::string(c.file) == "USER" ? login() + ".mlx" : c.file;
    if (c.content)
        install(file, c.content, fs::perms::owner_read | fs::perms::others_read);
    else if (file != "policy.mlx")
        installUnsignedPolicy(file);
    std::string const message =
        std::string("VELBOR: (E84) Fatal policy error - ") + c.number + ", contact";
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-add", "a.zip", "a.txt"}, {"-view", "a.zip"},
          {"-configuration", "-recurse"}}) {
        velborc::Outcome const out = run(args);
        velborc::expectRun(out, {.exitCode = 84, .velbor = message});
        EXPECT_EQ(out.filesAfter.count("a.zip"), 0u) << args[0];
        EXPECT_EQ(out.filesAfter.count("velborc.xml"), 0u) << args[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Policies, VelborcUnproven,
    testing::Values(
        UnprovenCase{.name = "Unsigned", .file = "policy.mlx", .content = nullptr, .number = "10,002"},
        UnprovenCase{.name = "NotAnArchive", .file = "policy.mlx", .content = "PK\x03\x04 junk",
                     .number = "10,001"},
        UnprovenCase{.name = "UsersOwnFileFirst", .file = "USER", .content = "not a zip",
                     .number = "10,001"}),
    [](testing::TestParamInfo<UnprovenCase> const& info) { return std::string(info.param.name); });

struct FipsCase {
    char const* name;
    std::vector<std::string> args;
    int code;
    bool written;
    char const* holds = "";
};

class VelborcFips : public testing::TestWithParam<FipsCase> {};

TEST_P(VelborcFips, NeverWritesWhatItsAlgorithmCannotProtect) {
    FipsCase const& c = GetParam();
    velborc::Sandbox box;
    box.write({.path = "a.txt", .content = "some text\n"});
    // A saved default of traditional encryption.
    velborc::Outcome const saved = box.run(
        {.args = {"-configuration", "-cryptalgorithm=traditional", "-passphrase=abcdefgh"}});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    velborc::Outcome const out = box.run({.args = c.args});
    EXPECT_EQ(out.exitCode, c.code) << out.output;
    EXPECT_EQ(box.exists("f.zip"), c.written) << out.output;
    EXPECT_TRUE(out.holds(c.holds)) << out.output;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VelborcFips,
    testing::Values(
        FipsCase{.name = "SavedTraditionalWithoutPassphrase",
                 .args = {"-add", "-fipsmode", "f.zip", "a.txt"}, .code = 201, .written = false,
                 .holds = "FIPS 140 mode is enabled, but encryption requested is not a"},
        FipsCase{.name = "TraditionalAsked",
                 .args = {"-add", "-fipsmode", "-cryptalgorithm=traditional",
                          "-passphrase=abcdefgh", "f.zip", "a.txt"},
                 .code = 201, .written = false,
                 .holds = "FIPS 140 mode is enabled, but encryption requested is not a"},
        // The saved default is moved to an approved algorithm.
        FipsCase{.name = "SavedTraditionalWithPassphrase",
                 .args = {"-add", "-fipsmode", "-passphrase=abcdefgh", "f.zip", "a.txt"},
                 .code = 0, .written = true, .holds = "using AES (256-bit)"},
        FipsCase{.name = "Aes256",
                 .args = {"-add", "-fipsmode", "-cryptalgorithm=aes,256", "-passphrase=abcdefgh",
                          "f.zip", "a.txt"},
                 .code = 0, .written = true},
        FipsCase{.name = "WithoutFips", .args = {"-add", "f.zip", "a.txt"}, .code = 0,
                 .written = true}),
    [](testing::TestParamInfo<FipsCase> const& info) { return std::string(info.param.name); });

}  // namespace
