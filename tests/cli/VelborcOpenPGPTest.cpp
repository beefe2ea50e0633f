// OpenPGP messages as a user makes and reads them with velborc, against
// GnuPG both ways: what -add writes (binary and armoured; deflate, bzip2
// and none; an empty file, one of several MiB, several files as a tar) gpg
// decrypts to the same bytes; what gpg --store writes at every level and
// compression (and armoured) velborc lists, tests and extracts with the
// bytes, name and date gpg stored, also from standard input. Damaged
// messages fail and leave no file, and so do encrypted ones without their
// passphrase and signed ones whose signer cannot be verified when asked to.
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/GnupgHome.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;
namespace fs = std::filesystem;

// Seconds since the epoch, used by setTime for both the access and the modification time.
constexpr time_t kTime = 1700000000;

// Built from an iterator range, so zero octets inside the data survive, which a C string would cut
// at. The result is a string because the sandbox writes and compares file contents as strings.
std::string randomBytes(size_t size, uint32_t seed) {
    testsupport::Bytes const bytes = testsupport::patternBytes(size, seed);
    return std::string(bytes.begin(), bytes.end());
}

// The two timevals are the access and the modification time, in that order, each with zero
// microseconds. The file must exist already, since utimes creates nothing.
void setTime(std::string const& path) {
    struct timeval times[2] = {{kTime, 0}, {kTime, 0}};
    utimes(path.c_str(), times);
}

// The date of the literal data packet, as gpg --list-packets shows it.
time_t literalDate(std::string const& packets) {
    // Takes the first "created " in the listing; the 8 added skips that word and its space, and
    // stoll stops at the first character that is no digit, so "created 1700000000, name=" gives
    // 1700000000. A signature packet is listed with a creation time too, so use this on unsigned
    // messages. Without a match the result is 0, which callers must rule out.
    size_t const at = packets.find("created ");
    return at == std::string::npos ? 0 : static_cast<time_t>(std::stoll(packets.substr(at + 8)));
}

// Returns 0 when the file cannot be read by stat, the same value literalDate gives for a missing
// date, so comparing the two alone does not prove that either exists.
time_t timeOf(std::string const& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

// The regular files below a folder of the sandbox, by path relative to it.
std::vector<std::string> filesIn(Outcome const& run, std::string const& folder) {
    // Looks at the files recorded with this run, not at the disk now. The paths keep the folder in
    // front, as in "x/payload.bin", and the slash added to the folder keeps "x" from matching a
    // sibling such as "xy/file".
    std::vector<std::string> found;
    for (auto const& [path, bytes] : run.filesAfter)
        if (path.rfind(folder + "/", 0) == 0) found.push_back(path);
    return found;
}

// GoogleTest constructs a new fixture object for each test and each parameter row, so every test
// writes its own inputs and makes its own keys and cannot lean on what another one left.
class VelborcOpenPGP : public testing::Test {
  protected:
    void SetUp() override { VELBORC_REQUIRE_GNUPG(); }

    // Runs velborc inside a folder of the sandbox, "w" by default, so relative names in the
    // arguments start there. Tests that extract mostly run in "x" and reach the message as
    // "../w/name": the inputs then stay out of the folder whose files are counted. A value for
    // input is what velborc reads as standard input.
    Outcome velborc(std::vector<std::string> args, std::string const& workdir = "w",
                    std::optional<std::string> input = std::nullopt) {
        return box.run({.args = std::move(args), .input = std::move(input), .workdir = workdir});
    }

    Sandbox box;
    testsupport::GnupgHome gnupg;
};

// Each row goes through the same round: velborc packs one file, gpg lists the packets to show
// algorithm and stored name, then gpg decrypts and the bytes are compared. The empty rows make
// sure that a message without any content is still complete.
TEST_F(VelborcOpenPGP, WhatItWritesGnupgDecryptsToTheSameBytes) {
    struct Row {
        char const* what;
        std::vector<std::string> options;
        std::string content;
        char const* algo;  // as gpg --list-packets names the compression
    };
    // 5 << 20 is 5,242,880 octets, the several MiB of the large rows.
    std::string const big = randomBytes(5u << 20, 3);
    // OpenPGP numbers the compressions 0 for uncompressed, 1 for ZIP (raw deflate) and 3 for
    // bzip2. Level 0 is therefore still expected to show a compressed packet, with algorithm 0,
    // rather than none.
    Row const rows[] = {
        {"empty", {}, "", "algo=1"},
        {"empty armoured", {"-encode"}, "", "algo=1"},
        {"large", {}, big, "algo=1"},
        {"large armoured", {"-encode"}, big, "algo=1"},
        {"large bzip2", {"-bzip2"}, big, "algo=3"},
        {"large stored", {"-level=0"}, big, "algo=0"},
        {"text armoured bzip2", {"-encode", "-bzip2"}, std::string(100000, 'l') + "\n", "algo=3"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        box.write({.path = "w/payload.bin", .content = row.content});
        // The message of the row before must go, or -add would meet an existing archive instead of
        // making a new one. On the first row there is nothing to remove, which fs::remove does not
        // treat as an error.
        fs::remove(box.path("w/m.pgp"));
        std::vector<std::string> args{"-add", "-archivetype=pgp"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {"m.pgp", "payload.bin"});
        Outcome const made = velborc(args);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::string const message = box.path("w/m.pgp");
        // Looks at the first option alone, so a row that wants armour must put "-encode" first, as
        // "text armoured bzip2" does; placed later it would be taken for a binary row.
        bool const armoured = !row.options.empty() && row.options[0] == "-encode";
        // Compared in both directions: an armoured message must begin with the header line, and a
        // binary one must not.
        EXPECT_EQ(box.read("w/m.pgp").rfind("-----BEGIN PGP MESSAGE-----\n", 0) == 0, armoured);
        testsupport::RunResult const packets = gnupg.gpg({"--list-packets", message});
        EXPECT_NE(packets.out.find(row.algo), std::string::npos) << packets.out;
        EXPECT_NE(packets.out.find("name=\"payload.bin\""), std::string::npos) << packets.out;
        std::string const out = gnupg.path("out");
        // The output file is shared by the rows, and --yes lets gpg overwrite it without asking.
        ASSERT_EQ(gnupg.gpg({"--yes", "-o", out, "--decrypt", message}).status, 0);
        // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both strings on
        // failure, here up to 5 MiB each.
        EXPECT_TRUE(testsupport::readFile(out) == row.content);
    }
}

TEST_F(VelborcOpenPGP, SeveralFilesGoIntoATarThatGnupgAndTarGiveBack) {
    // A file at the top of the folder, a larger one in a subfolder and an empty one, so that
    // paths, padding and a member of size 0 all have to come through the tar.
    std::vector<File> const files = {
        {.path = "w/tree/a.txt", .content = "alpha\n"},
        {.path = "w/tree/sub/b.bin", .content = randomBytes(300000, 9)},
        {.path = "w/tree/sub/empty", .content = ""},
    };
    for (File const& f : files)
        box.write(f);
    Outcome const made =
        velborc({"-add", "-archivetype=pgp", "-recurse", "-directories", "t.pgp", "tree/*"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The literal packet names the tar inside, not one of the packed files: the message t.pgp
    // holds "t.tar".
    EXPECT_NE(gnupg.gpg({"--list-packets", box.path("w/t.pgp")}).out.find("name=\"t.tar\""),
              std::string::npos);
    std::string const tar = gnupg.path("t.tar");
    ASSERT_EQ(gnupg.gpg({"--yes", "-o", tar, "--decrypt", box.path("w/t.pgp")}).status, 0);
    // tar -C changes into the folder and does not create it, so it has to exist first.
    fs::create_directories(box.path("untarred"));
    ASSERT_EQ(testsupport::runQuietly({"tar", "-xf", tar, "-C", box.path("untarred")}), 0);
    // substr(2) drops the leading "w/", since velborc ran in w and stored names relative to it:
    // "w/tree/a.txt" is looked for as "untarred/tree/a.txt".
    for (File const& f : files)
        EXPECT_TRUE(box.read("untarred/" + f.path.substr(2)) == f.content) << f.path;

    // velborc lists and extracts the members itself.
    Outcome const listed = velborc({"-view", "t.pgp"});
    // b.bin is a member of the tar, so finding it shows that the listing looks inside the tar and
    // does not stop at the literal packet.
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(listed.holds("b.bin")) << listed.output;
    fs::create_directories(box.path("x"));
    Outcome const extracted = velborc({"-extract", "-directories", "../w/t.pgp"}, "x");
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
    for (File const& f : files)
        EXPECT_TRUE(box.read("x/" + f.path.substr(2)) == f.content) << f.path;
}

// The method and level chosen compress every message, of one file and of
// several (a tar inside): gpg names the algorithm and gives the bytes back,
// the bzip2 data's header its block size, and deflate at level 1 writes
// more than at level 9.
TEST_F(VelborcOpenPGP, TheChosenMethodAndLevelCompressEveryMessage) {
    // The last two members have defaults, so a row names them just where they matter; a bzip2Block
    // of 0 means the block size is not looked at.
    struct Row {
        char const* what;
        std::vector<std::string> options;
        char const* algo;        // as gpg --list-packets names the compression
        char bzip2Block = 0;     // the digit after "BZh" of a message not encrypted
        bool encrypted = false;  // by the passphrase pw
    };
    // "bzip2 level 9" gives -level before -bzip2 and "bzip2 level 1" the other way round, so both
    // orders of the options are covered. The encrypted rows set no bzip2Block, because the bzip2
    // header cannot be read in the encrypted octets.
    Row const rows[] = {
        {.what = "default", .options = {}, .algo = "algo=1"},
        {.what = "bzip2", .options = {"-bzip2"}, .algo = "algo=3"},
        {.what = "bzip2 level 1",
         .options = {"-bzip2", "-level=1"},
         .algo = "algo=3",
         .bzip2Block = '1'},
        {.what = "bzip2 level 9",
         .options = {"-level=9", "-bzip2"},
         .algo = "algo=3",
         .bzip2Block = '9'},
        {.what = "level 0", .options = {"-level=0"}, .algo = "algo=0"},
        {.what = "level 1", .options = {"-level=1"}, .algo = "algo=1"},
        {.what = "level 9", .options = {"-level=9"}, .algo = "algo=1"},
        {.what = "encrypted bzip2",
         .options = {"-passphrase=pw", "-bzip2"},
         .algo = "algo=3",
         .encrypted = true},
        {.what = "encrypted level 0",
         .options = {"-passphrase=pw", "-level=0"},
         .algo = "algo=0",
         .encrypted = true},
    };
    std::string text;
    for (int line = 0; line < 20000; ++line)
        text += std::to_string(line * 7919 % 100003) + " line\n";
    // b.txt is a.txt without its first 5000 octets and with another end, so the two differ and a
    // mix-up of the members would show.
    std::vector<File> const files = {{.path = "w/a.txt", .content = text},
                                     {.path = "w/b.txt", .content = text.substr(5000) + "end\n"}};
    for (File const& f : files)
        box.write(f);
    std::map<std::string, size_t> sizes;  // by row and number of files
    for (Row const& row : rows) {
        for (bool const several : {false, true}) {
            std::string const label =
                std::string(row.what) + (several ? ", two files" : ", one file");
            SCOPED_TRACE(label);
            fs::remove(box.path("w/m.pgp"));
            std::vector<std::string> args{"-add", "-archivetype=pgp"};
            args.insert(args.end(), row.options.begin(), row.options.end());
            args.insert(args.end(), {"m.pgp", "a.txt"});
            if (several) args.push_back("b.txt");
            Outcome const made = velborc(args);
            ASSERT_EQ(made.exitCode, 0) << made.output;
            std::string const message = box.path("w/m.pgp");
            std::string const bytes = box.read("w/m.pgp");
            // Kept for the comparison after the loops, under the row's name and the number of
            // files.
            sizes[label] = bytes.size();
            // The passphrase is given for every row: gpg needs it to list the packets inside an
            // encrypted message, and the other rows have no use for it.
            testsupport::RunResult const packets =
                gnupg.gpg({"--passphrase", "pw", "--list-packets", message});
            // The packet's name is part of the search, so the algorithm found is that of the
            // compressed packet, which in the encrypted rows lies inside the encryption.
            EXPECT_NE(packets.out.find(std::string(":compressed packet: ") + row.algo),
                      std::string::npos)
                << packets.out;
            EXPECT_EQ(packets.out.find("encrypted data packet") != std::string::npos, row.encrypted)
                << packets.out;
            if (row.bzip2Block) {
                // Before "BZh" come the packet's tag octet, one to five octets of length and one
                // for the algorithm, so it starts at 1 + 5 + 1 = 7 at the latest. When nothing is
                // found, npos is far above 8 and fails the same check. The digit follows the three
                // letters, hence at + 3: '9' in "BZh9".
                size_t const at = bytes.find("BZh");
                ASSERT_LT(at, 8u) << "no bzip2 data where the compressed packet begins";
                EXPECT_EQ(bytes[at + 3], row.bzip2Block);
            }
            std::string const out = gnupg.path("out");
            ASSERT_EQ(
                gnupg.gpg({"--yes", "--passphrase", "pw", "-o", out, "--decrypt", message}).status,
                0);
            // One file is stored as it is, without a tar around it, so gpg's output must already
            // be the file; the unpacking below is for two files.
            if (!several) {
                EXPECT_TRUE(testsupport::readFile(out) == files[0].content);
                continue;
            }
            // Cleared for each row, or files unpacked from an earlier message could satisfy the
            // comparison.
            fs::remove_all(box.path("untarred"));
            fs::create_directories(box.path("untarred"));
            ASSERT_EQ(testsupport::runQuietly({"tar", "-xf", out, "-C", box.path("untarred")}), 0);
            for (File const& f : files)
                EXPECT_TRUE(box.read("untarred/" + f.path.substr(2)) == f.content) << f.path;
        }
    }
    // The keys are joined as in the loop, for example "level 1, two files", and must match the
    // rows' names exactly: operator[] adds a missing key with size 0 instead of failing.
    for (char const* count : {", one file", ", two files"})
        EXPECT_GT(sizes[std::string("level 1") + count], sizes[std::string("level 9") + count])
            << count;
}

TEST_F(VelborcOpenPGP, ATarInsideCannotPlaceAMemberOutsideTheTarget) {
    if (!testsupport::onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    // A tar whose members climb out and name an absolute path, stored by gpg.
    std::string const script =
        "import io, sys, tarfile\n"
        "t = tarfile.open(sys.argv[1], 'w')\n"
        "for name in ('../escaped.txt', sys.argv[2], 'inside.txt'):\n"
        "    data = name.encode()\n"
        "    info = tarfile.TarInfo(name)\n"
        "    info.size = len(data)\n"
        "    t.addfile(info, io.BytesIO(data))\n"
        "t.close()\n";
    box.write({.path = "w/make.py", .content = script});
    ASSERT_EQ(testsupport::runQuietly({"/usr/bin/python3", box.path("w/make.py"),
                                       box.path("w/evil.tar"), box.path("absolute.txt")}),
              0);
    ASSERT_EQ(gnupg.gpg({"--yes", "-o", box.path("w/evil.gpg"), "--store", box.path("w/evil.tar")})
                  .status,
              0);
    // Two levels deep on purpose: "../escaped.txt" from x/in would land in x, which is still part
    // of the sandbox and can be checked.
    fs::create_directories(box.path("x/in"));
    Outcome const run = velborc({"-extract", "-directories", "../../w/evil.gpg"}, "x/in");
    // The harmless member must come out, so refusing the whole tar would not pass. The exit code
    // is left open.
    EXPECT_EQ(box.read("x/in/inside.txt"), "inside.txt") << run.output;
    EXPECT_FALSE(box.exists("x/escaped.txt")) << run.output;
    EXPECT_FALSE(box.exists("absolute.txt")) << run.output;
    // Catches a file put anywhere else below x under another name. A bad member that ends up
    // inside x/in under a changed name is accepted.
    for (std::string const& path : filesIn(run, "x"))
        EXPECT_EQ(path.rfind("x/in/", 0), 0u) << path;
}

// A tar of a whole folder ("tar cf x.tar -C dir .") begins with the entry
// "./", the folder itself: inside a message it is the root, as in a tar
// alone, and never a name to warn of, from a file or from standard input.
struct FolderTar {
    char const* name;
    char const* tar;                   // the program that makes the tar
    std::vector<std::string> message;  // gpg's form, before the tar
    bool piped;
};

// With -c gpg encrypts by passphrase, with --store it wraps the tar without encryption. The piped
// row repeats the first one through standard input.
FolderTar const kFolderTars[] = {
    {.name = "GnuTarEncrypted", .tar = "tar", .message = {"-c"}, .piped = false},
    {.name = "GnuTarStored", .tar = "tar", .message = {"--store"}, .piped = false},
    {.name = "BsdtarEncrypted", .tar = "bsdtar", .message = {"-c"}, .piped = false},
    {.name = "GnuTarEncryptedPiped", .tar = "tar", .message = {"-c"}, .piped = true},
};

// Adds the parameter to the common fixture, so each row of kFolderTars runs as a test of its own
// with its own sandbox.
class VelborcFolderTar : public VelborcOpenPGP, public testing::WithParamInterface<FolderTar> {};

TEST_P(VelborcFolderTar, ItsOwnFolderEntryIsTheRoot) {
    FolderTar const& row = GetParam();
    // Skips this row alone; the rows made with another tar program still run.
    if (!testsupport::onPath(row.tar)) GTEST_SKIP() << row.tar << " is not installed";
    box.write({.path = "w/d/f.txt", .content = "inside\n"});
    box.write({.path = "w/d/sub/g.txt", .content = "below\n"});
    // Packing "." after -C yields members such as "./", "./f.txt" and "./sub/g.txt", so each name
    // carries the "./" in front and not just the folder's own entry.
    ASSERT_EQ(
        testsupport::runQuietly({row.tar, "-cf", box.path("w/d.tar"), "-C", box.path("w/d"), "."}),
        0);
    std::vector<std::string> gpg{"--yes", "--passphrase", "pw", "-o", box.path("w/d.gpg")};
    gpg.insert(gpg.end(), row.message.begin(), row.message.end());
    gpg.push_back(box.path("w/d.tar"));
    ASSERT_EQ(gnupg.gpg(gpg).status, 0);
    // Standard input has no file name, so the piped form says what it holds with -archivetype. The
    // target o/ is not created beforehand; velborc has to make it.
    Outcome const run = row.piped
                            ? velborc({"-extract", "-archivetype=pgp", "-passphrase=pw", "-", "o/"},
                                      "w", box.read("w/d.gpg"))
                            : velborc({"-extract", "-passphrase=pw", "d.gpg", "o/"});
    // An unknown signer, which is a mere warning, ends with exit code 1 in
    // EachFailureNamesItsCause, so 0 here already speaks against a warning about "./".
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.velborLines.empty()) << run.output;
    EXPECT_EQ(box.read("w/o/f.txt"), "inside\n") << run.output;
    // -directories is not given, and still the member is expected in its subfolder below o/.
    EXPECT_EQ(box.read("w/o/sub/g.txt"), "below\n") << run.output;
}

// The lambda turns the name of a row into the test's name, so names must be unique and made of
// letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Rows, VelborcFolderTar, testing::ValuesIn(kFolderTars),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(VelborcOpenPGP, WhatGnupgStoresIsListedTestedAndExtractedWithItsNameAndDate) {
    // The two forms without a chosen compression must stay first: the standard input part below
    // takes forms[0] as the binary and forms[1] as the armoured message. The loops add 3 * 10
    // forms, which makes 32.
    std::vector<std::vector<std::string>> forms = {{"--store"}, {"--armor", "--store"}};
    for (char const* algo : {"zip", "zlib", "bzip2"})
        for (int level = 0; level <= 9; ++level)
            forms.push_back({"-z", std::to_string(level), "--compress-algo", algo, "--store"});
    // Half a run of a single letter and half pattern bytes, 300,000 octets in all, so each
    // compression meets both kinds of data in one message.
    std::string const content = std::string(150000, 'q') + randomBytes(150000, 5);
    box.write({.path = "w/payload.bin", .content = content});
    setTime(box.path("w/payload.bin"));  // gpg stores the time of writing, not this one
    for (std::vector<std::string> const& form : forms) {
        std::string const shown = testing::PrintToString(form);
        SCOPED_TRACE(shown);
        std::vector<std::string> args{"--yes", "-o", box.path("w/g.gpg")};
        args.insert(args.end(), form.begin(), form.end());
        args.push_back(box.path("w/payload.bin"));
        ASSERT_EQ(gnupg.gpg(args).status, 0);

        Outcome const listed = velborc({"-view", "g.gpg"});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        EXPECT_TRUE(listed.holds("payload.bin")) << listed.output;
        EXPECT_EQ(velborc({"-test", "g.gpg"}).exitCode, 0);
        // Emptied for each form, so that a payload.bin from the form before cannot pass for this
        // one's.
        fs::remove_all(box.path("x"));
        fs::create_directories(box.path("x"));
        Outcome const extracted = velborc({"-extract", "../w/g.gpg"}, "x");
        EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
        EXPECT_TRUE(box.read("x/payload.bin") == content);
        // The expected date is read from the message through gpg itself, so the test does not
        // depend on the clock or on how long gpg took.
        time_t const stored = literalDate(gnupg.gpg({"--list-packets", box.path("w/g.gpg")}).out);
        // Needed before the comparison: literalDate and timeOf both give 0 when they find nothing,
        // and two failures would otherwise agree.
        EXPECT_NE(stored, 0);
        EXPECT_EQ(timeOf(box.path("x/payload.bin")), stored);
    }
    // A message read from standard input, as a pipe gives it.
    for (std::vector<std::string> const& form : {forms[0], forms[1]}) {
        std::vector<std::string> args{"--yes", "-o", box.path("w/g.gpg")};
        args.insert(args.end(), form.begin(), form.end());
        args.push_back(box.path("w/payload.bin"));
        ASSERT_EQ(gnupg.gpg(args).status, 0);
        fs::remove_all(box.path("x"));
        fs::create_directories(box.path("x"));
        // The piped data brings no file name, so -archivetype tells the format, and the name
        // payload.bin can come from nowhere but the literal packet.
        Outcome const piped =
            velborc({"-extract", "-archivetype=pgp", "-"}, "x", box.read("w/g.gpg"));
        EXPECT_EQ(piped.exitCode, 0) << piped.output;
        EXPECT_TRUE(box.read("x/payload.bin") == content);
    }
}

// Damages messages of both writers: a zlib one from gpg, and an armoured and a bzip2 one from
// velborc. What each failure says is left to the next test; here the exit code and the empty
// folder count.
TEST_F(VelborcOpenPGP, DamagedMessagesFailAndLeaveNoFileBehind) {
    box.write({.path = "w/payload.bin", .content = randomBytes(200000, 8)});
    ASSERT_EQ(gnupg
                  .gpg({"--yes", "-o", box.path("w/zlib.gpg"), "--compress-algo", "zlib", "--store",
                        box.path("w/payload.bin")})
                  .status,
              0);
    ASSERT_EQ(velborc({"-add", "-archivetype=pgp", "-encode", "own.asc", "payload.bin"}).exitCode,
              0);
    ASSERT_EQ(velborc({"-add", "-archivetype=pgp", "-bzip2", "own.pgp", "payload.bin"}).exitCode,
              0);
    std::string const zlib = box.read("w/zlib.gpg");
    std::string const armoured = box.read("w/own.asc");
    std::string const bzip2 = box.read("w/own.pgp");
    // Takes the message by value, so the original stays whole for the other rows. The position
    // must lie inside the message, as it is not checked.
    auto const flipped = [](std::string bytes, size_t at, unsigned char mask) {
        bytes[at] = static_cast<char>(bytes[at] ^ mask);
        return bytes;
    };
    // The end line has 25 characters and a newline, 26 in all. Before it stands "=", four
    // characters and a newline, so going back 5 more lands on the first of the four. This holds as
    // long as the armour ends with a single line feed.
    size_t const checksum = armoured.size() - 26 - 5;  // the checksum line's four characters
    // Flipping 0x04 in the first octet changes the packet's tag, in an old-format header from 8,
    // compressed data, to 9, encrypted data. The handmade messages pass their length, 5 and 10,
    // because they contain zero octets at which a plain C string would end. The second is split
    // before "b", which the compiler would otherwise read as one more hex digit of \x06.
    struct Row {
        char const* what;
        std::string message;
        char const* name;
    } const rows[] = {
        {"cut", zlib.substr(0, zlib.size() / 2), "d.gpg"},
        {"cut armour", armoured.substr(0, armoured.size() / 2), "d.asc"},
        {"header made encrypted data", flipped(zlib, 0, 0x04), "d.gpg"},
        {"flipped ZLIB data", flipped(zlib, zlib.size() / 2, 0x10), "d.gpg"},
        {"flipped bzip2 data", flipped(bzip2, bzip2.size() / 2, 0x10), "d.pgp"},
        {"armour checksum", flipped(armoured, checksum + 1, 0x02), "d.asc"},
        {"literal packet with a body of length 0", std::string("\xC8\x03\x00\xCB\x00", 5), "d.pgp"},
        {"compressed packet with a body of length 0",
         std::string("\xC8\x00\xCB\x06"
                     "b\x00\x00\x00\x00\x00",
                     10),
         "d.pgp"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        box.write({.path = std::string("w/") + row.name, .content = row.message});
        // -test must fail on the same damage as -extract, and it too may leave nothing in x.
        for (char const* command : {"-extract", "-test"}) {
            fs::remove_all(box.path("x"));
            fs::create_directories(box.path("x"));
            Outcome const run = velborc({command, std::string("../w/") + row.name}, "x");
            EXPECT_NE(run.exitCode, 0) << command << "\n" << run.output;
            EXPECT_TRUE(filesIn(run, "x").empty()) << command << "\n" << run.output;
        }
    }
}

// Damage that gpg refuses as well (unless told otherwise): the reading
// fails, names what is wrong, and leaves no file.
TEST_F(VelborcOpenPGP, DamageGnupgRefusesIsNamedAndLeavesNoFile) {
    std::string text;
    for (int line = 1; line <= 3000; ++line)
        text += std::to_string(line) + "\n";
    box.write({.path = "w/f.txt", .content = text});
    ASSERT_EQ(
        velborc({"-add", "-archivetype=pgp", "-passphrase=secret", "m.pgp", "f.txt"}).exitCode, 0);
    std::string const encrypted = box.read("w/m.pgp");
    ASSERT_EQ(gnupg.gpg({"--yes", "-a", "-o", box.path("w/s.asc"), "--store", box.path("w/f.txt")})
                  .status,
              0);
    std::string const armoured = box.read("w/s.asc");
    // Searching with the newline in front keeps an "=" that pads the end of a body line from being
    // taken for the checksum line. Adding 1 moves on to the "=" itself, so checksum + 2 in the
    // rows is the second of its four characters.
    size_t const checksum = armoured.rfind("\n=") + 1;  // the checksum line
    size_t const endLine = armoured.rfind("-----END PGP MESSAGE-----");
    ASSERT_LT(checksum, endLine);
    // An RSA key, since velborc does not check Ed25519 signatures and would then report that
    // instead of the changed data. The empty passphrase lets gpg use the key without asking.
    ASSERT_EQ(gnupg
                  .gpg({"--passphrase", "", "--quick-gen-key", "Signer <signer@example.org>",
                        "rsa2048", "sign", "never"})
                  .status,
              0);
    box.write(
        {.path = "w/signer.pgp", .content = gnupg.gpg({"--export", "signer@example.org"}).out});
    // With -z 0 the signed text stays uncompressed and can be found and changed in the message;
    // "-o -" sends the message to standard output, from where it is taken.
    std::string changed =
        gnupg.gpg({"-o", "-", "-z", "0", "-u", "signer@example.org", "-s", box.path("w/f.txt")})
            .out;
    size_t const inData = changed.find("1234\n");
    ASSERT_NE(inData, std::string::npos);
    changed[inData] = '7';
    // A literal packet whose five-octet length runs far past its 110 octets.
    std::string literal(
        "\xCB\xFF\xFF\xFF\xFF\xFF"
        "b\x05"
        "f.txt"
        "\0\0\0\0",
        17);
    // The 17 octets above are 6 of header (tag and five of length) and 11 of body; with these 99
    // the body has 110, far from the 4,294,967,295 its length announces.
    literal += std::string(99, 'A');
    auto const flipped = [](std::string bytes, size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    struct Row {
        char const* what;
        std::string message;
        char const* name;
        char const* named;  // in the output; null: the damage is named in its own words
        bool gnupgRefuses = true;
    } const rows[] = {
        {"literal packet cut short of its length", literal, "d.pgp", "Invalid archive format"},
        // gpg takes armour without its END line; a cut is a cut.
        {"armour without its END line", armoured.substr(0, endLine), "d.asc",
         "OpenPGP message is cut short", false},
        {"armour with a wrong checksum", flipped(armoured, checksum + 2), "d.asc",
         "File fails CRC check"},
        {"signed data changed", changed, "d.gpg", "Signature fails over the data"},
        // Whatever the change garbled first, the integrity code tells it.
        {"encrypted message flipped 30 from its end", flipped(encrypted, encrypted.size() - 30),
         "d.pgp", "OpenPGP message fails its integrity check, it was modified"},
        {"encrypted message flipped 27 from its end", flipped(encrypted, encrypted.size() - 27),
         "d.pgp", "OpenPGP message fails its integrity check, it was modified"},
        {"encrypted message cut in half", encrypted.substr(0, encrypted.size() / 2), "d.pgp",
         "(W108) Warning! OpenPGP message is cut short"},
        // The data that inflates before the cut reaches the message's own
        // end check, which names the entry.
        {"encrypted message cut 10 from its end", encrypted.substr(0, encrypted.size() - 10),
         "d.pgp", "OpenPGP message is cut short"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        box.write({.path = std::string("w/") + row.name, .content = row.message});
        std::string const path = box.path(std::string("w/") + row.name);
        // gpg decides on the same file first. Its verdict is compared both ways, so a row marked
        // as accepted fails as well if gpg comes to refuse it.
        int const judged = gnupg
                               .gpg({"--yes", "--passphrase", "secret", "-o", gnupg.path("out"),
                                     "--decrypt", path})
                               .status;
        EXPECT_EQ(judged != 0, row.gnupgRefuses) << judged;
        for (char const* command : {"-extract", "-test", "-console"}) {
            fs::remove_all(box.path("x"));
            fs::create_directories(box.path("x"));
            // The passphrase and the signer's key are given for every row, so a failure cannot
            // come from a missing passphrase or an unknown signer and has to come from the damage.
            Outcome const run =
                velborc({command, "-passphrase=secret", "-pgppublickey=../w/signer.pgp",
                         std::string("../w/") + row.name},
                        "x");
            EXPECT_NE(run.exitCode, 0) << command << "\n" << run.output;
            EXPECT_TRUE(filesIn(run, "x").empty()) << command << "\n" << run.output;
            if (row.named) {
                EXPECT_TRUE(run.holds(row.named)) << command << "\n" << run.output;
            }
            EXPECT_FALSE(run.holds("Unknown exception caught")) << command << "\n" << run.output;
            // This general wording is tolerated just when the output also says what is wrong with
            // the message.
            if (run.holds("Unexpected error")) {
                EXPECT_TRUE(run.holds("the OpenPGP message is")) << command << "\n" << run.output;
            }
        }
    }
    // The checksum line is optional (newer writers leave it out; gpg takes
    // it where padding ends the body): armour without it reads whole.
    box.write({.path = "w/unchecked.asc",
               .content = armoured.substr(0, checksum) + armoured.substr(endLine)});
    // The message just written is cut right before the "=" and goes on at the END line, so exactly
    // the checksum line is gone and the line break ahead of it remains.
    fs::remove_all(box.path("x"));
    fs::create_directories(box.path("x"));
    Outcome const unchecked = velborc({"-extract", "../w/unchecked.asc"}, "x");
    EXPECT_EQ(unchecked.exitCode, 0) << unchecked.output;
    EXPECT_TRUE(box.read("x/f.txt") == text) << unchecked.output;
}

TEST_F(VelborcOpenPGP, WithoutItsPassphraseOrSignerNothingIsExtracted) {
    box.write({.path = "w/payload.bin", .content = "secret\n"});
    ASSERT_EQ(gnupg
                  .gpg({"--yes", "--passphrase", "pw", "-o", box.path("w/c.gpg"), "-c",
                        box.path("w/payload.bin")})
                  .status,
              0);
    // The key may sign but not encrypt. It is never exported for velborc, which leaves the signer
    // unknown to it.
    ASSERT_EQ(gnupg
                  .gpg({"--passphrase", "", "--quick-gen-key", "Tester <tester@example.org>",
                        "ed25519", "sign", "never"})
                  .status,
              0);
    ASSERT_EQ(
        gnupg.gpg({"--yes", "-o", box.path("w/s.gpg"), "-s", box.path("w/payload.bin")}).status, 0);
    // No passphrase to give (standard input is empty); a signer whose key
    // no key ring holds does not authenticate.
    struct Row {
        char const* name;
        std::vector<std::string> options;
    } const rows[] = {
        {"c.gpg", {}},
        {"c.gpg", {"-passphrase=wrong"}},
        {"s.gpg", {"-authenticate"}},
    };
    // A nonzero exit code alone would not do, since a mere warning also gives 1 while the file is
    // written; hence the look into x after each run.
    for (Row const& row : rows) {
        for (char const* command : {"-test", "-extract"}) {
            fs::remove_all(box.path("x"));
            fs::create_directories(box.path("x"));
            std::vector<std::string> args{command};
            args.insert(args.end(), row.options.begin(), row.options.end());
            args.push_back(std::string("../w/") + row.name);
            Outcome const run = velborc(args, "x");
            EXPECT_NE(run.exitCode, 0) << command << " " << row.name << "\n" << run.output;
            EXPECT_TRUE(filesIn(run, "x").empty()) << run.output;
        }
    }
    // Without -authenticate the signed data is read, its signer unknown and
    // warned of: never a signature taken as good.
    Outcome const read = velborc({"-extract", "../w/s.gpg"}, "x");
    // The same message that -authenticate refuses above: here the exit code is 1 for the warning
    // and the file is kept. The folder x was left empty by the last round of the loop, so the one
    // file counted comes from this run.
    EXPECT_EQ(read.exitCode, 1) << read.output;
    EXPECT_TRUE(read.holds("File is signed by: Unknown")) << read.output;
    EXPECT_EQ(filesIn(read, "x").size(), 1u) << read.output;
}

// Each failure names its own cause: a changed message is not a wrong
// passphrase, a message without integrity protection is refused as such,
// and a signature that is not checked says why rather than "invalid".
TEST_F(VelborcOpenPGP, EachFailureNamesItsCause) {
    box.write({.path = "w/payload.txt", .content = "payload data here\n"});
    std::string const payload = box.path("w/payload.txt");
    // Adds the output and the input to the given options and tells whether gpg succeeded, so
    // callers pass options and the command alone. The payload must come last, as gpg expects its
    // options before the file.
    auto const made = [&](std::vector<std::string> args, std::string const& name) {
        args.insert(args.end(), {"--yes", "-o", box.path("w/" + name), payload});
        return gnupg.gpg(args).status == 0;
    };
    // Stored data: the last octet is the last of the detection code, which
    // a flip changes alone (CFB).
    ASSERT_TRUE(made({"--passphrase", "pw", "-z", "0", "-c"}, "c.gpg"));
    // The passphrase is right and the data before the last octet is untouched, so the one thing
    // that can fail is the comparison with the detection code. That makes any word of a wrong
    // passphrase a false cause.
    std::string modified = box.read("w/c.gpg");
    modified.back() = static_cast<char>(modified.back() ^ 0x01);
    box.write({.path = "w/modified.gpg", .content = modified});
    // --rfc2440 makes gpg leave out the modification detection code. The data is whole and the
    // passphrase right, which leaves the missing protection as the reason to refuse it.
    ASSERT_TRUE(made({"--passphrase", "pw", "--rfc2440", "--cipher-algo", "AES256", "-c"},
                     "unprotected.gpg"));
    ASSERT_EQ(gnupg
                  .gpg({"--passphrase", "", "--quick-gen-key", "Ed <ed@example.org>", "ed25519",
                        "sign", "never"})
                  .status,
              0);
    ASSERT_EQ(gnupg
                  .gpg({"--passphrase", "", "--quick-gen-key", "Rsa <rsa@example.org>", "rsa2048",
                        "sign", "never"})
                  .status,
              0);
    // Just the Ed25519 key is exported, so its message reaches the question of the algorithm,
    // while the RSA message, whose algorithm is supported, stops at the unknown signer.
    box.write({.path = "w/ed.pgp", .content = gnupg.gpg({"--export", "ed@example.org"}).out});
    ASSERT_TRUE(made({"-u", "ed@example.org", "-s"}, "ed.gpg"));
    ASSERT_TRUE(made({"-u", "rsa@example.org", "-s"}, "rsa.gpg"));
    // The two refused messages end with codes of their own, 9 and 75, and leave no file; the two
    // whose signature goes unchecked end with 1, the code of a warning, and keep theirs.
    struct Row {
        char const* what;
        std::vector<std::string> args;
        int exitCode;
        std::string named;  // in the output, line breaks folded
        bool kept;          // payload.txt extracted
    } const rows[] = {
        {.what = "changed data, right passphrase",
         .args = {"-passphrase=pw", "../w/modified.gpg"},
         .exitCode = 9,
         .named = "(W111) Warning! OpenPGP message fails its integrity check, it was modified",
         .kept = false},
        {.what = "no integrity protection, right passphrase",
         .args = {"-passphrase=pw", "../w/unprotected.gpg"},
         .exitCode = 75,
         .named = "(E75) OpenPGP data without integrity protection is refused",
         .kept = false},
        {.what = "Ed25519 signature, its key given",
         .args = {"-pgppublickey=../w/ed.pgp", "../w/ed.gpg"},
         .exitCode = 1,
         .named = "(W113) Warning! Signature algorithm is not supported, signature not "
                  "checked: EdDSA",
         .kept = true},
        {.what = "signer in no key ring",
         .args = {"../w/rsa.gpg"},
         .exitCode = 1,
         .named = "(W112) Warning! Unknown signer, no key ring holds the key",
         .kept = true},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(box.path("x"));
        fs::create_directories(box.path("x"));
        std::vector<std::string> args{"-extract"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Outcome const run = velborc(args, "x");
        EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
        EXPECT_TRUE(run.holds(row.named)) << run.output;
        // Neither phrase is the true cause in any of the rows, so they are ruled out throughout,
        // even where the right message was found as well.
        for (char const* wrong : {"Incorrect passphrase", "Signature is invalid"})
            EXPECT_FALSE(run.holds(wrong)) << run.output;
        // Counts the files in x, so a refused message must leave not even a partial one behind.
        EXPECT_EQ(filesIn(run, "x").size(), row.kept ? 1u : 0u) << run.output;
    }
}

}  // namespace
