// velborc as a script and a new user meet it: every run under a time limit,
// standard input from /dev/null, a file, or a pipe the test keeps open; peers
// make the fixtures before a run and judge the files after it. Each row is a
// fault that once lost data, answered success for a failure, or mixed the
// program's talk into its data.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/OtherUserProgram.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Case;
using velborc::Expect;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

// A run may take this long before it counts as hung.
constexpr std::chrono::seconds kLimit{60};
// A run on a pipe that stays open answers its prompts in this time (the
// input wait is 3 seconds).
constexpr std::chrono::seconds kOpenPipeLimit{15};

// The entries of two tars (plain, gzip or bzip2), compared: the names of the
// second, and those of its entries whose stored blocks (header records,
// header, data and padding) differ from the first's.
constexpr char kTarCompare[] = R"(import io, sys, tarfile, gzip, bz2
def entries(path):
    raw = open(path, 'rb').read()
    if raw[:2] == b'\x1f\x8b': raw = gzip.decompress(raw)
    elif raw[:3] == b'BZh': raw = bz2.decompress(raw)
    out = {}
    for m in tarfile.open(fileobj=io.BytesIO(raw)).getmembers():
        out[m.name] = raw[m.offset:m.offset_data + (m.size + 511) // 512 * 512]
    return out
old, new = entries(sys.argv[1]), entries(sys.argv[2])
print('names', sorted(new))
print('changed', [n for n in new if n in old and old[n] != new[n]])
)";

// The small tree most rows start from, in HOME/w/src.
std::vector<File> const kSrc = {
    {.path = "w/src/docs/a.doc", .content = "a doc\n"},
    {.path = "w/src/sub/deep/hello.txt", .content = "hello\n"},
    {.path = "w/src/top.txt", .content = "top\n"},
};

std::vector<File> withSrc(std::vector<File> more) {
    more.insert(more.begin(), kSrc.begin(), kSrc.end());
    return more;
}

struct Row {
    char const* name;
    std::vector<char const*> peers{};  // programs the scripts need
    std::vector<File> files{};
    // Shell lines run in HOME/w before and after the run, with $VELBORC
    // and $TARCMP (kTarCompare as a file) set; both must succeed, and the
    // output of after must hold and lack the texts given.
    std::string before{};
    std::vector<std::string> args{};
    std::optional<std::string> input{};  // standard input; none: /dev/null
    // Standard input is a pipe the test keeps open and silent, as from
    // "sleep 30 |", and the run must end within openPipeLimit.
    bool openPipe = false;
    std::vector<std::string> env{};
    // Runs velborc, such as a shell that sends its streams apart.
    std::vector<std::string> wrapper{};
    // Runs velborc as the user nobody (only root can switch; HOME and w
    // are opened to it), for what only another user cannot read.
    bool asNobody = false;
    Expect expect{};
    std::string after{};
    std::vector<std::string> afterHolds{};
    std::vector<std::string> afterLacks{};
};

void PrintTo(Row const& row, std::ostream* out) {
    *out << row.name;
}

std::string shell(Sandbox const& box, std::string const& script, int& status) {
    box.write(File{.path = "script.sh", .content = script + "\n"});
    std::string const line =
        "cd '" + box.path("w").string() + "' && VELBORC='" VELBORC_PATH "' TARCMP='" +
        box.path("tarcmp.py").string() + "' LC_ALL=C.UTF-8 HOME='" + box.dir().string() + "' sh '" +
        box.path("script.sh").string() + "' </dev/null 2>&1";
    return testsupport::runShell(line, &status);
}

void runRow(Row const& row) {
    for (char const* peer : row.peers)
        QZ_REQUIRE_PEER(peer);
    if (row.asNobody && geteuid() != 0)
        GTEST_SKIP() << "only root can run the case as another user";
    if (row.asNobody) QZ_REQUIRE_PEER("setpriv");
    Sandbox box{row.asNobody ? testsupport::Reach::AnyUser : testsupport::Reach::Owner};
    box.write(File{.path = "w/", .mode = 0777});
    box.write(File{.path = "tarcmp.py", .content = kTarCompare});
    for (File const& f : row.files)
        box.write(f);
    int status = 0;
    if (!row.before.empty()) {
        std::string const made = shell(box, row.before, status);
        ASSERT_EQ(status, 0) << row.before << "\n" << made;
    }
    Case c{.args = row.args,
           .input = row.input,
           .env = row.env,
           .workdir = "w",
           .wrapper = row.wrapper};
    if (row.asNobody) {
        ASSERT_EQ(chmod(box.dir().c_str(), 0777), 0);
        testsupport::OtherUserProgram const& other =
            testsupport::programForAnotherUser(VELBORC_PATH);
        ASSERT_FALSE(other.path.empty()) << "no copy of velborc for another user";
        c.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        c.program = other.path;
        c.env.push_back("LD_LIBRARY_PATH=" + other.libraryPath);
    }
    int pipeFds[2] = {-1, -1};
    if (row.openPipe) {
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    }
    Outcome const run =
        box.finish(box.start(c, pipeFds[0]), row.openPipe ? kOpenPipeLimit : kLimit);
    for (int fd : pipeFds)
        if (fd >= 0) close(fd);
    velborc::expectRun(run, row.expect);
    if (row.after.empty()) return;
    std::string const judged = shell(box, row.after, status);
    EXPECT_EQ(status, 0) << row.after << "\n" << judged << "\nthe run:\n" << run.output;
    for (std::string const& text : row.afterHolds)
        EXPECT_NE(judged.find(text), std::string::npos) << "missing: " << text << "\n" << judged;
    for (std::string const& text : row.afterLacks)
        EXPECT_EQ(judged.find(text), std::string::npos) << "unexpected: " << text << "\n" << judged;
}

std::string rowName(std::string const& name) {
    std::string out;
    for (char ch : name)
        if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
    return out;
}

class VelborcScript : public ::testing::TestWithParam<Row> {};

TEST_P(VelborcScript, Runs) {
    runRow(GetParam());
}

// 1: an explicit file list that yields no names is nothing to do, and
// -move then removes nothing.
Row const kEmptyLists[] = {
    {.name = "EmptyListOnStandardInputMovesNothing",
     .files = {{.path = "w/a.txt", .content = "a\n"}, {.path = "w/b.txt", .content = "b\n"}},
     .args = {"-add", "-move", "../old.zip", "@-"},
     .input = "",
     .expect = {.exitCode = 8,
                .velbor = "VELBOR: (E8)",
                .filesAfter = {{.path = "w/a.txt", .content = "a\n"},
                               {.path = "w/b.txt", .content = "b\n"}},
                .missingAfter = {"old.zip"}}},
    {.name = "EmptyListFileMovesNothing",
     .files = {{.path = "w/a.txt", .content = "a\n"}, {.path = "w/none.lst", .content = ""}},
     .args = {"-add", "-move", "../old.zip", "@none.lst"},
     .expect = {.exitCode = 8,
                .velbor = "VELBOR: (E8)",
                .filesAfter = {{.path = "w/a.txt", .content = "a\n"}},
                .missingAfter = {"old.zip"}}},
    {.name = "EmptyListWithRecursionMovesNoTree",
     .files = withSrc({}),
     .args = {"-add", "-move", "-recurse", "-directories", "../old.zip", "@-"},
     .input = "\n",
     .expect = {.exitCode = 8,
                .velbor = "VELBOR: (E8)",
                .filesAfter = {{.path = "w/src/sub/deep/hello.txt", .content = "hello\n"}},
                .missingAfter = {"old.zip"}}},
    {.name = "ListOfOneNameMovesThatOne",
     .files = {{.path = "w/a.txt", .content = "a\n"}, {.path = "w/b.txt", .content = "b\n"}},
     .args = {"-add", "-move", "../old.zip", "@-"},
     .input = "a.txt\n",
     .expect = {.exitCode = 0,
                .filesAfter = {{.path = "w/b.txt", .content = "b\n"}},
                .missingAfter = {"w/a.txt"}}},
};
INSTANTIATE_TEST_SUITE_P(EmptyFileLists, VelborcScript, ::testing::ValuesIn(kEmptyLists),
                         [](auto const& info) { return rowName(info.param.name); });

// 2: updates of tar, tgz and tbz keep every name whole, the untouched
// entries as they were stored, and a compressed stream that tests good.
Row const kTarUpdates[] = {
    {.name = "TarDeleteKeepsFullNames",
     .peers = {"tar", "python3"},
     .files = withSrc({}),
     .before = "tar cf g.tar src && cp g.tar g0.tar",
     .args = {"-delete", "g.tar", "src/docs/a.doc"},
     .after = "python3 \"$TARCMP\" g0.tar g.tar && tar tf g.tar",
     .afterHolds = {"'src/sub/deep/hello.txt'", "changed []"},
     .afterLacks = {"a.doc"}},
    {.name = "TgzOfTarTakesAnAddedFile",
     .peers = {"tar", "gzip", "python3"},
     .files = withSrc({{.path = "w/new.txt", .content = "new\n"}}),
     .before = "tar czf g.tgz src && cp g.tgz g0.tgz",
     .args = {"-add", "g.tgz", "new.txt"},
     .after = "gzip -t g.tgz && tar tzf g.tgz && python3 \"$TARCMP\" g0.tgz g.tgz",
     .afterHolds = {"src/sub/deep/hello.txt", "new.txt", "changed []"}},
    {.name = "TgzOfOurOwnSurvivesDeleteAndAdd",
     .peers = {"tar", "gzip", "python3"},
     .files = withSrc({{.path = "w/new.txt", .content = "new\n"}}),
     .before = "$VELBORC -add -recurse -directories m.tgz \"src/*\" >/dev/null && cp m.tgz m0.tgz"
               " && $VELBORC -delete m.tgz src/docs/a.doc >/dev/null",
     .args = {"-add", "m.tgz", "new.txt"},
     .after = "gzip -t m.tgz && tar tzf m.tgz && python3 \"$TARCMP\" m0.tgz m.tgz"
              " && $VELBORC -test m.tgz",
     .afterHolds = {"src/sub/deep/hello.txt", "new.txt", "changed []"},
     .afterLacks = {"a.doc", "VELBOR:"}},
    {.name = "TbzDeleteKeepsAValidStream",
     .peers = {"tar", "bzip2", "python3"},
     .files = withSrc({}),
     .before = "tar cjf g.tbz src && cp g.tbz g0.tbz",
     .args = {"-delete", "g.tbz", "src/top.txt"},
     .after = "bzip2 -t g.tbz && python3 \"$TARCMP\" g0.tbz g.tbz",
     .afterHolds = {"'src/sub/deep/hello.txt'", "'src/docs/a.doc'", "changed []"},
     .afterLacks = {"top.txt"}},
};
INSTANTIATE_TEST_SUITE_P(TarUpdates, VelborcScript, ::testing::ValuesIn(kTarUpdates),
                         [](auto const& info) { return rowName(info.param.name); });

// 3: names of files are bytes whatever the locale: each is added, and
// extracted back to the bytes it had, never two onto one file.
char const kUniFiles[] =
    "mkdir uni && printf e > \"uni/$(printf '\\303\\251').txt\""
    " && printf u > \"uni/$(printf '\\303\\274').txt\" && printf a > uni/a.txt";
char const kListD[] = "python3 -c \"import os; print(sorted(os.listdir(b'd')))\"";
Row const kNameBytes[] = {
    {.name = "CLocaleAddsEveryName",
     .peers = {"python3"},
     .before = kUniFiles,
     .args = {"-add", "u.zip", "uni/*"},
     .env = {"LC_ALL=C"},
     .expect = {.exitCode = 0},
     .after = std::string("python3 -c \"import zipfile; zipfile.ZipFile('u.zip').extractall('d')\""
                          " && ") +
              kListD,
     .afterHolds = {"[b'a.txt', b'\\xc3\\xa9.txt', b'\\xc3\\xbc.txt']"}},
    {.name = "CLocaleExtractKeepsNamesApart",
     .peers = {"python3"},
     .before = "python3 -c \"import zipfile; z = zipfile.ZipFile('u.zip', 'w');"
               " z.writestr('\\u00e9.txt', 'e'); z.writestr('\\u00fc.txt', 'u'); z.close()\"",
     .args = {"-extract", "-overwrite=all", "u.zip", "d/"},
     .env = {"LC_ALL=C"},
     .expect = {.exitCode = 0},
     .after = std::string(kListD) + " && cat d/*",
     .afterHolds = {"[b'\\xc3\\xa9.txt', b'\\xc3\\xbc.txt']", "eu"}},
    {.name = "Utf8LocaleAddsAndExtractsAnUndecodableName",
     .peers = {"python3"},
     .before = "mkdir uni && printf x > \"uni/$(printf '\\377').txt\" && printf a > uni/a.txt",
     .args = {"-add", "u.zip", "uni/*"},
     .expect = {.exitCode = 0},
     .after = std::string("$VELBORC -extract u.zip d/ >/dev/null && ") + kListD + " && cat d/*",
     .afterHolds = {"[b'a.txt', b'\\xff.txt']", "ax"}},
};
INSTANTIATE_TEST_SUITE_P(NameBytes, VelborcScript, ::testing::ValuesIn(kNameBytes),
                         [](auto const& info) { return rowName(info.param.name); });

// 4: two inputs stored under one name are refused before anything is
// written (or moved); the same file named twice is taken once.
std::vector<File> const kCol = {
    {.path = "w/col/a/x.txt", .content = "from a\n"},
    {.path = "w/col/b/x.txt", .content = "from b\n"},
};
Row const kNameCollisions[] = {
    {.name = "TwoFoldersOneNameIsRefused",
     .files = kCol,
     .args = {"-add", "-recurse", "c.zip", "col/*"},
     .expect = {.exitCode = 120, .holds = {"x.txt"}, .missingAfter = {"w/c.zip"}}},
    {.name = "TwoFilesOneNameMoveKeepsBoth",
     .files = kCol,
     .args = {"-add", "-move", "c.zip", "col/a/x.txt", "col/b/x.txt"},
     .expect = {.exitCode = 120, .filesAfter = kCol, .missingAfter = {"w/c.zip"}}},
    {.name = "OneFileNamedTwiceIsTakenOnce",
     .peers = {"unzip"},
     .files = kCol,
     .args = {"-add", "c.zip", "col/a/x.txt", "col/a/*.txt"},
     .expect = {.exitCode = 0},
     .after = "unzip -p c.zip x.txt && unzip -Z1 c.zip",
     .afterHolds = {"from a\nx.txt\n"}},
    {.name = "WithPathsStoredBothAreKept",
     .peers = {"unzip"},
     .files = kCol,
     .args = {"-add", "-recurse", "-directories", "c.zip", "col/*"},
     .expect = {.exitCode = 0},
     .after = "unzip -p c.zip col/a/x.txt col/b/x.txt",
     .afterHolds = {"from a\nfrom b\n"}},
};
INSTANTIATE_TEST_SUITE_P(NameCollisions, VelborcScript, ::testing::ValuesIn(kNameCollisions),
                         [](auto const& info) { return rowName(info.param.name); });

// Each entry of a.zip as python3 reads it: its name, its Unix mode and its
// bytes (a link's bytes are its target).
char const kZipModes[] =
    "python3 -c \"import zipfile\n"
    "z = zipfile.ZipFile('a.zip')\n"
    "for i in z.infolist(): print(i.filename, oct(i.external_attr >> 16), z.read(i).decode())\"";

// 5: every input named is taken or warned of: a missing file is a warning
// with a non-zero exit, and a folder named stands for what it holds (with
// -recurse its tree).
Row const kInputs[] = {
    {.name = "MissingInputIsAWarning",
     .peers = {"unzip"},
     .files = withSrc({}),
     .args = {"-add", "a.zip", "missing.txt", "src/top.txt"},
     .expect = {.exitCode = 1, .holds = {"(W8) Warning! Cannot open file: missing.txt"}},
     .after = "unzip -Z1 a.zip",
     .afterHolds = {"top.txt"}},
    {.name = "FolderNamedWithRecurseIsItsTree",
     .peers = {"unzip"},
     .files = withSrc({}),
     .args = {"-add", "-recurse", "-directories", "a.zip", "src"},
     .expect = {.exitCode = 0},
     .after = "unzip -Z1 a.zip",
     .afterHolds = {"src/docs/a.doc", "src/sub/deep/hello.txt", "src/top.txt"}},
    {.name = "ExpandedFolderArgumentsAreTheirTrees",
     .peers = {"unzip"},
     .files = withSrc({}),
     .args = {"-add", "-recurse", "-directories", "a.zip", "src/docs", "src/sub", "src/top.txt"},
     .expect = {.exitCode = 0},
     .after = "unzip -Z1 a.zip",
     .afterHolds = {"src/docs/a.doc", "src/sub/deep/hello.txt", "src/top.txt"}},
    {.name = "PatternMatchingNothingIsAWarning",
     .peers = {"unzip"},
     .files = withSrc({}),
     .args = {"-add", "a.zip", "*.none", "src/top.txt"},
     .expect = {.exitCode = 1, .holds = {"(W8) Warning! Cannot open file: *.none"}},
     .after = "unzip -Z1 a.zip",
     .afterHolds = {"top.txt"}},
    {.name = "PatternMatchingOnlyExcludedFilesIsAWarning",
     .files = withSrc({}),
     .args = {"-add", "a.zip", "src/*.txt", "src/docs/a.doc", "-exclude=*.txt"},
     .expect = {.exitCode = 1, .holds = {"Cannot open file: src/*.txt"}}},
    {.name = "EmptyFolderNamedIsNoWarning",
     .files = withSrc({{.path = "w/empty/"}}),
     .args = {"-add", "-recurse", "a.zip", "empty", "src/top.txt"},
     .expect = {.exitCode = 0, .lacks = {"(W8)"}}},
    {.name = "FolderNamedAloneIsWhatItHolds",
     .peers = {"unzip"},
     .files = withSrc({}),
     .args = {"-add", "a.zip", "src/"},
     .expect = {.exitCode = 0},
     .after = "unzip -Z1 a.zip",
     .afterHolds = {"top.txt"},
     .afterLacks = {"a.doc"}},
    // Symbolic links: left out by the default file types, each with a
    // warning that says how to take it; stored as links with
    // -filetype=+slink, and what they point to with -links as well.
    {.name = "LinkInATreeIsAWarning",
     .peers = {"unzip"},
     .files = withSrc({}),
     .before = "ln -s top.txt src/ln",
     .args = {"-add", "-recurse", "-directories", "a.zip", "src/*"},
     .expect = {.exitCode = 1,
                .holds = {"(W8) Warning! Cannot open file:", "/w/src/ln", "+slink stores it)"}},
     .after = "unzip -Z1 a.zip",
     .afterHolds = {"src/top.txt", "src/docs/a.doc"},
     .afterLacks = {"src/ln"}},
    {.name = "LinkNamedIsAWarning",
     .peers = {"unzip"},
     .files = withSrc({}),
     .before = "ln -s top.txt src/ln",
     .args = {"-add", "a.zip", "src/ln", "src/top.txt"},
     .expect = {.exitCode = 1, .holds = {"Cannot open file: src/ln", "+slink stores it)"}},
     .after = "unzip -Z1 a.zip",
     .afterHolds = {"top.txt"},
     .afterLacks = {"ln"}},
    {.name = "DanglingLinkIsAWarning",
     .files = withSrc({}),
     .before = "ln -s nowhere src/dangling",
     .args = {"-add", "-recurse", "-directories", "a.zip", "src/*"},
     .expect = {.exitCode = 1, .holds = {"/w/src/dangling", "+slink stores it)"}}},
    {.name = "ExcludedLinkIsNoWarning",
     .files = withSrc({}),
     .before = "ln -s top.txt src/ln",
     .args = {"-add", "-recurse", "-directories", "-exclude=*ln", "a.zip", "src/*"},
     .expect = {.exitCode = 0, .lacks = {"(W8)"}}},
    {.name = "LinksSelectedAreStoredAsLinks",
     .peers = {"python3"},
     .files = withSrc({}),
     .before = "ln -s top.txt src/ln && ln -s nowhere src/dangling",
     .args = {"-add", "-recurse", "-directories", "-filetype=+slink", "a.zip", "src/*"},
     .expect = {.exitCode = 0, .lacks = {"(W8)"}},
     .after = kZipModes,
     .afterHolds = {"src/ln 0o120777 top.txt", "src/dangling 0o120777 nowhere",
                    "src/top.txt 0o100644 top"}},
    {.name = "LinkNamedAndSelectedIsStoredAsALink",
     .peers = {"python3"},
     .files = withSrc({}),
     .before = "ln -s top.txt src/ln",
     .args = {"-add", "-filetype=+slink", "a.zip", "src/ln"},
     .expect = {.exitCode = 0},
     .after = kZipModes,
     .afterHolds = {"ln 0o120777 top.txt"}},
    {.name = "LinksSelectedAndFollowedStoreWhatTheyPointTo",
     .peers = {"python3"},
     .files = withSrc({}),
     .before = "ln -s top.txt src/ln",
     .args = {"-add", "-recurse", "-directories", "-filetype=+slink", "-links=slink", "a.zip",
              "src/*"},
     .expect = {.exitCode = 0, .lacks = {"(W8)"}},
     .after = kZipModes,
     .afterHolds = {"src/ln 0o100644 top", "src/top.txt 0o100644 top"},
     .afterLacks = {"0o120777"}},
    {.name = "LinkToAFolderNamedStandsForTheFolder",
     .peers = {"unzip"},
     .files = withSrc({}),
     .before = "ln -s src lnk",
     .args = {"-add", "-recurse", "-directories", "a.zip", "lnk"},
     .expect = {.exitCode = 0, .lacks = {"(W8)"}},
     .after = "unzip -Z1 a.zip",
     .afterHolds = {"lnk/top.txt", "lnk/docs/a.doc", "lnk/sub/deep/hello.txt"}},
    {.name = "LinksHelpSaysWhatTheOptionDoes",
     .args = {"-help=links"},
     .expect = {.exitCode = 0,
                .holds = {"Store what symbolic links point to, not the links", "-filetype=+slink)"},
                .lacks = {"as links instead"}}},
};
INSTANTIATE_TEST_SUITE_P(Inputs, VelborcScript, ::testing::ValuesIn(kInputs),
                         [](auto const& info) { return rowName(info.param.name); });

// 6: the encryption asked for is the encryption written, or the run fails
// before any work: AES (strong encryption or WinZip AES) by passphrase, a
// refused algorithm, and an option not built yet. 7-Zip names the strong
// encryption's method but does not decrypt it: velborc tests it back.
Row const kEncryption[] = {
    {.name = "StrongAes256ByPassphrase",
     .peers = {"7z"},
     .files = {{.path = "w/a.txt", .content = "secret text\n"}},
     .args = {"-add", "-passphrase=pw", "-cryptalgorithm=aes,256", "e.zip", "a.txt"},
     .expect = {.exitCode = 0},
     .after = "7z l -slt e.zip | grep -i '^Method' && $VELBORC -test -passphrase=pw e.zip",
     .afterHolds = {"Method = pkAES-256", "Testing: a.txt"},
     .afterLacks = {"ZipCrypto", "VELBOR:"}},
    {.name = "StrongAes128ByPassphrase",
     .peers = {"7z"},
     .files = {{.path = "w/a.txt", .content = "secret text\n"}},
     .args = {"-add", "-passphrase=pw", "-cryptalgorithm=aes,128", "e.zip", "a.txt"},
     .expect = {.exitCode = 0},
     .after = "7z l -slt e.zip | grep -i '^Method' && $VELBORC -test -passphrase=pw e.zip",
     .afterHolds = {"Method = pkAES-128", "Testing: a.txt"}},
    {.name = "WinZipAesByPassphrase",
     .peers = {"7z"},
     .files = {{.path = "w/a.txt", .content = "secret text\n"}},
     .args = {"-add", "-passphrase=pw", "-cryptalgorithm=ae2", "e.zip", "a.txt"},
     .expect = {.exitCode = 0},
     .after = "7z l -slt e.zip | grep -i '^Method' && 7z x -ppw -so e.zip a.txt",
     .afterHolds = {"AES-256", "secret text"}},
    {.name = "RefusedAlgorithmWritesNothing",
     .files = {{.path = "w/a.txt", .content = "secret text\n"}},
     .args = {"-add", "-passphrase=pw", "-cryptalgorithm=des", "e.zip", "a.txt"},
     .expect = {.exitCode = 5, .velbor = "VELBOR: (E5)", .missingAfter = {"w/e.zip"}}},
    {.name = "PlatformNoticeGoesToStandardError",
     .files = {{.path = "w/a.txt", .content = "text\n"}},
     .args = {"-add", "-zoneidentifier", "z.zip", "a.txt"},
     .expect = {.exitCode = 0, .holds = {"Invalid option for this platform: - ZoneIdentifier"}},
     .after = "$VELBORC -view -zoneidentifier z.zip 2>/dev/null",
     .afterHolds = {"a.txt"},
     .afterLacks = {"Invalid option"}},
    {.name = "KeyServerThatCannotBeReachedSafelyFailsTheRun",
     .files = {{.path = "w/a.txt", .content = "secret text\n"}},
     .args = {"-add", "-keyserver=https://keys.example.org", "e.zip", "a.txt"},
     .expect = {.exitCode = 5,
                .holds = {"Key servers over https are not supported"},
                .missingAfter = {"w/e.zip"}}},
};
INSTANTIATE_TEST_SUITE_P(Encryption, VelborcScript, ::testing::ValuesIn(kEncryption),
                         [](auto const& info) { return rowName(info.param.name); });

// 6, the directory: -cd with strong encryption by passphrase hides every
// name; the passphrase reads it back (also from a split set and from the
// multi-threaded writer), the model in python3 decrypts it from the bytes,
// and without the passphrase the archive does not open (75).
char const kDirectoryModel[] =
    "/usr/bin/python3 \"$VELBORC_SOURCE_DIR/tests/crypto/directory_model.py\"";
std::vector<File> const kHiddenNames = {
    {.path = "w/HIDDEN-NAME-a.txt", .content = "secret text\n"},
    {.path = "w/HIDDEN-NAME-b.txt", .content = "more secret text\n"},
};
Row const kCentralDirectory[] = {
    {.name = "EncryptedDirectoryOpensWithThePassphraseOnly",
     .files = kHiddenNames,
     .args = {"-add", "-passphrase=pw", "-cryptalgorithm=aes,256", "-cd", "e.zip", "*.txt"},
     .expect = {.exitCode = 0},
     .after = "grep -a -c HIDDEN-NAME e.zip; $VELBORC -test -passphrase=pw e.zip"
              " && $VELBORC -extract -passphrase=pw e.zip d/ >/dev/null && cat d/*.txt"
              " && " +
              std::string(kDirectoryModel) +
              " e.zip pw"
              " && ! " +
              kDirectoryModel + " e.zip wrong; $VELBORC -test e.zip; echo rc=$?",
     .afterHolds = {"0\n", "Testing: HIDDEN-NAME-a.txt", "Testing: HIDDEN-NAME-b.txt",
                    "secret text\nmore secret text\n", "HIDDEN-NAME-a.txt 12 ",
                    "HIDDEN-NAME-b.txt 17 ", "(E75) No passphrase was given", "rc=75"}},
    {.name = "EncryptedDirectoryOfASplitSet",
     .files = kHiddenNames,
     .before = "head -c 200000 /dev/urandom > big.bin",
     .args = {"-add", "-span=64k", "-passphrase=pw", "-cryptalgorithm=3des", "-cd", "s.zip",
              "big.bin", "*.txt"},
     .expect = {.exitCode = 0},
     .after = "ls s.z01 s.z03 && $VELBORC -extract -passphrase=pw s.zip d/ >/dev/null"
              " && cmp big.bin d/big.bin && cat d/HIDDEN-NAME-a.txt; $VELBORC -view s.zip;"
              " echo rc=$?",
     .afterHolds = {"s.z03", "secret text\n", "(E75)", "rc=75"},
     .afterLacks = {"differ"}},
    {.name = "EncryptedDirectoryFromTheMultiThreadedWriter",
     .files = kHiddenNames,
     .args = {"-add", "-mt=4", "-passphrase=pw", "-cryptalgorithm=aes,128", "-cd", "e.zip",
              "*.txt"},
     .expect = {.exitCode = 0},
     .after = std::string(kDirectoryModel) + " e.zip pw && $VELBORC -test -passphrase=pw e.zip",
     .afterHolds = {"HIDDEN-NAME-a.txt 12 ", "Testing: HIDDEN-NAME-b.txt"}},
    {.name = "UpdatesWithoutTheOptionKeepTheDirectoryHidden",
     .files = withSrc(kHiddenNames),
     .before = "$VELBORC -add -passphrase=pw -cryptalgorithm=aes,256 -cd e.zip \"*.txt\""
               " >/dev/null",
     .args = {"-add", "-passphrase=pw", "e.zip", "src/top.txt"},
     .expect = {.exitCode = 0},
     .after = "$VELBORC -delete -passphrase=pw e.zip HIDDEN-NAME-a.txt >/dev/null && " +
              std::string(kDirectoryModel) + " e.zip pw; grep -a -c HIDDEN-NAME e.zip || true",
     .afterHolds = {"HIDDEN-NAME-b.txt 17 ", "top.txt 4 ", "\n0\n"},
     .afterLacks = {"HIDDEN-NAME-a.txt"}},
};
INSTANTIATE_TEST_SUITE_P(CentralDirectory, VelborcScript, ::testing::ValuesIn(kCentralDirectory),
                         [](auto const& info) { return rowName(info.param.name); });

// 9 and 11: every command selects by the whole stored name, as -view and
// -delete do, and the detail listing and the digests show that name.
char const kSrcZip[] = "$VELBORC -add -recurse -directories a.zip \"src/*\" >/dev/null";
Row const kStoredNames[] = {
    {.name = "ExtractSelectsByTheStoredPath",
     .files = withSrc({}),
     .before = kSrcZip,
     .args = {"-extract", "a.zip", "d/", "src/docs/*"},
     .expect = {.exitCode = 0,
                .filesAfter = {{.path = "w/d/src/docs/a.doc", .content = "a doc\n"}},
                .missingAfter = {"w/d/src/top.txt", "w/d/src/sub/deep/hello.txt"}}},
    {.name = "ExtractOfABaseNameSelectsNothingAsViewDoes",
     .files = withSrc({}),
     .before = kSrcZip + std::string(" && ! $VELBORC -view a.zip a.doc >/dev/null"),
     .args = {"-extract", "a.zip", "d/", "a.doc"},
     .expect = {.exitCode = 9, .velbor = "VELBOR: (E9)", .missingAfter = {"w/d/src/docs/a.doc"}}},
    {.name = "TestSelectsByTheStoredPath",
     .files = withSrc({}),
     .before = kSrcZip,
     .args = {"-test", "a.zip", "src/sub/*"},
     .expect = {.exitCode = 0, .holds = {"hello.txt"}, .lacks = {"a.doc", "top.txt"}}},
    {.name = "DetailListingShowsTheStoredName",
     .files = withSrc({}),
     .before = kSrcZip,
     .args = {"-view=detail", "a.zip"},
     .expect = {.exitCode = 0,
                .holds = {"File Name: src/docs/a.doc", "File Name: src/sub/deep/hello.txt"}}},
    {.name = "DigestShowsTheStoredName",
     .files = withSrc({}),
     .before = kSrcZip,
     .args = {"-messagedigest", "a.zip", "src/docs/*"},
     .expect = {.exitCode = 0,
                .holds = {"ea616f6b *src/docs/a.doc"},
                .lacks = {"hello.txt", "top.txt"}}},
};
INSTANTIATE_TEST_SUITE_P(StoredNames, VelborcScript, ::testing::ValuesIn(kStoredNames),
                         [](auto const& info) { return rowName(info.param.name); });

// An update copies the entries it was not asked to touch under the names
// they are stored by, in the central directory and the local headers alike,
// however the tree trimmed them to place them.
char const kStoredAsIs[] = "unzip -Z1 z.zip | sort && python3 -m zipfile -t z.zip";
Row const kUntouchedNames[] = {
    {.name = "ClimbingNamesZipMadeStayAsStored",
     .peers = {"zip", "unzip", "python3"},
     .files = {{.path = "w/p/sub/a.txt", .content = "a\n"},
               {.path = "w/other/o.txt", .content = "o\n"},
               {.path = "w/p/q/"},
               {.path = "w/n.txt", .content = "n\n"}},
     .before = "cd p/q && zip -q ../../z.zip ../sub/a.txt ../../other/o.txt",
     .args = {"-add", "z.zip", "n.txt"},
     .expect = {.exitCode = 0},
     .after = kStoredAsIs,
     .afterHolds = {"../../other/o.txt\n../sub/a.txt\nn.txt\nDone testing"}},
    {.name = "AbsoluteAndDottedNamesStayAsStored",
     .peers = {"unzip", "python3"},
     .files = {{.path = "w/n.txt", .content = "n\n"}},
     .before = "python3 -c \"import zipfile; z = zipfile.ZipFile('z.zip', 'w');"
               " z.writestr('/abs/x.txt', 'x'); z.writestr('a/../b.txt', 'b');"
               " z.writestr('./c.txt', 'c'); z.close()\"",
     .args = {"-add", "z.zip", "n.txt"},
     .expect = {.exitCode = 0},
     .after = kStoredAsIs,
     .afterHolds = {"./c.txt\n/abs/x.txt\na/../b.txt\nn.txt\nDone testing"}},
};
INSTANTIATE_TEST_SUITE_P(UntouchedNames, VelborcScript, ::testing::ValuesIn(kUntouchedNames),
                         [](auto const& info) { return rowName(info.param.name); });

// A file or folder the user may not read is named, and the run ends with a
// warning's code, as GNU tar names it and fails; what could be read is
// still added.
std::vector<File> const kShut = {
    {.path = "w/src/open/a.txt", .content = "a\n"},
    {.path = "w/src/shut/s.txt", .content = "s\n"},
    {.path = "w/src/top.txt", .content = "t\n"},
};
char const kNobodyTar[] =
    "{ setpriv --reuid=65534 --regid=65534 --clear-groups tar cf /dev/null src 2>&1;"
    " echo tar=$?; }";
Row const kUnreadable[] = {
    {.name = "AFolderThatCannotBeReadIsNamed",
     .peers = {"tar", "unzip"},
     .files = kShut,
     .before = "chmod 000 src/shut",
     .args = {"-add", "-recurse", "-directories", "r.zip", "src/*"},
     .asNobody = true,
     .expect = {.exitCode = 1, .holds = {"(W8)", "/w/src/shut/"}, .lacks = {"s.txt"}},
     .after = std::string(kNobodyTar) + " && unzip -Z1 r.zip",
     .afterHolds = {"src/shut: Cannot open: Permission denied", "tar=2\n",
                    "src/open/a.txt\nsrc/top.txt\n"},
     .afterLacks = {"src/shut/s.txt\n"}},
    {.name = "AFolderThatCannotBeReadIsNamedInATar",
     .peers = {"tar"},
     .files = kShut,
     .before = "chmod 000 src/shut",
     .args = {"-add", "-recurse", "-directories", "r.tar", "src/*"},
     .asNobody = true,
     .expect = {.exitCode = 1, .holds = {"(W8)", "/w/src/shut/"}, .lacks = {"s.txt"}},
     .after = "tar tf r.tar | sort",
     .afterHolds = {"src/open/a.txt\nsrc/top.txt\n"},
     .afterLacks = {"src/shut/s.txt\n"}},
    // Its names can be listed but its files' status not read.
    {.name = "FilesOfAFolderThatCannotBeSearchedAreNamed",
     .peers = {"tar", "unzip"},
     .files = kShut,
     .before = "chmod 444 src/shut",
     .args = {"-add", "-recurse", "-directories", "r.zip", "src/*"},
     .asNobody = true,
     .expect = {.exitCode = 1, .holds = {"(W8)", "/w/src/shut/s.txt"}},
     .after = std::string(kNobodyTar) + " && unzip -Z1 r.zip",
     .afterHolds = {"src/shut/s.txt: Cannot stat: Permission denied", "tar=2\n",
                    "src/open/a.txt\nsrc/top.txt\n"},
     .afterLacks = {"src/shut/s.txt\n"}},
};
INSTANTIATE_TEST_SUITE_P(Unreadable, VelborcScript, ::testing::ValuesIn(kUnreadable),
                         [](auto const& info) { return rowName(info.param.name); });

// A name given to a command that selects entries and matching none of them
// is warned of, and the run ends with a warning's code, as unzip cautions
// and ends with 11 and zip -d warns; the names that match are still acted on.
std::vector<File> const kTwo = {
    {.path = "w/src/a.txt", .content = "a\n"},
    {.path = "w/src/b.txt", .content = "b\n"},
};
char const kTwoZip[] = "zip -q src.zip src/a.txt src/b.txt && cp src.zip peer.zip";
char const kNotMatched[] = "VELBOR: (W133) Warning! Name not matched: nosuch.txt";
char const kPeerCaution[] = "caution: filename not matched:  nosuch.txt";
Row const kNamesNotMatched[] = {
    {.name = "ExtractWarnsOfANameNotMatched",
     .peers = {"zip", "unzip"},
     .files = kTwo,
     .before = kTwoZip,
     .args = {"-extract", "src.zip", "src/b.txt", "nosuch.txt", "d/"},
     .expect = {.exitCode = 1,
                .velbor = kNotMatched,
                .filesAfter = {{.path = "w/d/src/b.txt", .content = "b\n"}},
                .missingAfter = {"w/d/src/a.txt"}},
     .after = "{ unzip -o -d u peer.zip src/b.txt nosuch.txt; echo unzip=$?; }",
     .afterHolds = {kPeerCaution, "unzip=11\n"}},
    {.name = "TestWarnsOfANameNotMatched",
     .peers = {"zip", "unzip"},
     .files = kTwo,
     .before = kTwoZip,
     .args = {"-test", "src.zip", "src/b.txt", "nosuch.txt"},
     .expect = {.exitCode = 1, .velbor = kNotMatched, .holds = {"src/b.txt"}},
     .after = "{ unzip -t peer.zip src/b.txt nosuch.txt; echo unzip=$?; }",
     .afterHolds = {kPeerCaution, "unzip=11\n"}},
    {.name = "ViewWarnsOfANameNotMatched",
     .peers = {"zip", "unzip"},
     .files = kTwo,
     .before = kTwoZip,
     .args = {"-view", "src.zip", "src/b.txt", "nosuch.txt"},
     .expect = {.exitCode = 1, .velbor = kNotMatched, .holds = {"src/b.txt"}, .lacks = {"a.txt"}},
     .after = "unzip -Z1 peer.zip src/b.txt nosuch.txt 2>&1",
     .afterHolds = {kPeerCaution}},
    {.name = "DeleteWarnsOfANameNotMatched",
     .peers = {"zip", "unzip"},
     .files = kTwo,
     .before = kTwoZip,
     .args = {"-delete", "src.zip", "src/b.txt", "nosuch.txt"},
     .expect = {.exitCode = 1, .velbor = kNotMatched},
     .after = "zip -d peer.zip src/b.txt nosuch.txt 2>&1 && unzip -Z1 src.zip",
     .afterHolds = {"zip warning: name not matched: nosuch.txt", "\nsrc/a.txt\n"},
     .afterLacks = {"\nsrc/b.txt\n"}},
    {.name = "APatternMatchingNothingIsWarnedOf",
     .peers = {"zip", "unzip"},
     .files = kTwo,
     .before = kTwoZip,
     .args = {"-test", "src.zip", "*.doc", "src/a.txt"},
     .expect = {.exitCode = 1, .velbor = "VELBOR: (W133) Warning! Name not matched: *.doc"},
     .after = "{ unzip -t peer.zip '*.doc' src/a.txt; echo unzip=$?; }",
     .afterHolds = {"caution: filename not matched:  *.doc", "unzip=11\n"}},
    {.name = "NamesThatAllMatchAreNoWarning",
     .peers = {"zip"},
     .files = kTwo,
     .before = kTwoZip,
     .args = {"-extract", "src.zip", "src/*.txt", "src/a.txt", "d/"},
     .expect = {.exitCode = 0,
                .noVelbor = true,
                .filesAfter = {{.path = "w/d/src/a.txt", .content = "a\n"},
                               {.path = "w/d/src/b.txt", .content = "b\n"}}}},
};
INSTANTIATE_TEST_SUITE_P(NamesNotMatched, VelborcScript, ::testing::ValuesIn(kNamesNotMatched),
                         [](auto const& info) { return rowName(info.param.name); });

// Entries by the names they are listed under: a folder entry is named with
// its slash (as zip -d and unzip take it) or without it, and only that entry
// is acted on; an update writes back the second of two entries of one name
// under that name, and says so, while an extraction writes it renamed.
// (Their order is the tree's, sorted by the names the run gives them.)
char const kFolders[] =
    "mkdir -p sp/emptydir sp/full && echo a > sp/full/a.txt && zip -qr iz.zip sp"
    " && cp iz.zip peer.zip && rm -r sp";
// Ours and the peer's listings must agree; ours is shown.
char const kSameListing[] =
    "unzip -Z1 iz.zip > ours && unzip -Z1 peer.zip > theirs && diff ours theirs && cat ours";
char const kTwoDups[] =
    "python3 -c \"import zipfile, warnings; warnings.simplefilter('ignore');"
    " z = zipfile.ZipFile('d.zip', 'w'); z.writestr('dup.txt', 'first');"
    " z.writestr('dup.txt', 'second'); z.close()\"";
char const kDupEntries[] =
    "python3 -c \"import zipfile; z = zipfile.ZipFile('d.zip'); z.testzip();"
    " print(sorted((i.filename, z.read(i).decode()) for i in z.infolist()))\"";
Row const kEntriesAsListed[] = {
    {.name = "DeleteTakesAnEmptyFolderEntryByItsListedName",
     .peers = {"zip", "unzip"},
     .before = kFolders,
     .args = {"-delete", "iz.zip", "sp/emptydir/"},
     .expect = {.exitCode = 0, .holds = {"Deleting File: sp/emptydir/"}},
     .after = std::string("zip -qd peer.zip sp/emptydir/ && ") + kSameListing,
     .afterHolds = {"sp/\nsp/full/\nsp/full/a.txt\n"},
     .afterLacks = {"emptydir"}},
    // zip -d wants the slash; the run takes the name either way.
    {.name = "DeleteTakesAFolderEntryNamedWithoutItsSlash",
     .peers = {"zip", "unzip"},
     .before = kFolders,
     .args = {"-delete", "iz.zip", "sp/emptydir"},
     .expect = {.exitCode = 0, .holds = {"Deleting File: sp/emptydir/"}},
     .after = std::string("zip -qd peer.zip sp/emptydir/ && ") + kSameListing,
     .afterLacks = {"emptydir"}},
    {.name = "DeleteOfAFolderEntryKeepsWhatItHolds",
     .peers = {"zip", "unzip"},
     .before = kFolders,
     .args = {"-delete", "iz.zip", "sp/full/"},
     .expect = {.exitCode = 0},
     .after = std::string("zip -qd peer.zip sp/full/ && ") + kSameListing,
     .afterHolds = {"sp/\nsp/emptydir/\nsp/full/a.txt\n"}},
    // A name ending in "/" (or naming a folder on disk) is the destination
    // here.
    {.name = "ExtractMakesAFolderEntryByItsName",
     .peers = {"zip", "unzip"},
     .before = kFolders,
     .args = {"-extract", "-directories", "iz.zip", "sp/emptydir", "d/"},
     .expect = {.exitCode = 0},
     .after =
         "unzip -q -d u peer.zip sp/emptydir/ && test -d u/sp/emptydir && test -d d/sp/emptydir"
         " && find d | sort",
     .afterHolds = {"d/sp/emptydir\n"},
     .afterLacks = {"a.txt"}},
    {.name = "UpdateKeepsADuplicateNameAsStoredAndSaysSo",
     .peers = {"python3"},
     .files = {{.path = "w/n.txt", .content = "new\n"}},
     .before = kTwoDups,
     .args = {"-add", "d.zip", "n.txt"},
     .expect = {.exitCode = 1,
                .velbor = "VELBOR: (W141) Warning! Duplicate name kept as stored: dup.txt",
                .holds = {"(named dup(1).txt in this run)"},
                .lacks = {"changed to"}},
     .after = kDupEntries,
     .afterHolds = {"[('dup.txt', 'first'), ('dup.txt', 'second'), ('n.txt', 'new\\n')]"}},
    {.name = "ExtractWritesADuplicateNameRenamedAndSaysSo",
     .peers = {"python3"},
     .before = kTwoDups,
     .args = {"-extract", "d.zip", "d/"},
     .expect = {.exitCode = 1,
                .velbor = "VELBOR: (W48) Warning! Invalid file name changed to: dup(1).txt",
                .filesAfter = {{.path = "w/d/dup.txt", .content = "first"},
                               {.path = "w/d/dup(1).txt", .content = "second"}}}},
};
INSTANTIATE_TEST_SUITE_P(EntriesAsListed, VelborcScript, ::testing::ValuesIn(kEntriesAsListed),
                         [](auto const& info) { return rowName(info.param.name); });

// 7: with the archive or extracted data on standard output, everything
// else (banner, progress, notices) goes to standard error.
char const kApart[] = "exec \"$@\" >out.bin 2>err.txt";
Row const kStreams[] = {
    {.name = "ArchiveOnStandardOutputIsTheArchiveAlone",
     .peers = {"unzip"},
     .files = withSrc({}),
     .args = {"-add", "-", "src/top.txt"},
     .wrapper = {"sh", "-c", kApart, "sh"},
     .expect = {.exitCode = 0},
     .after = "unzip -t out.bin && unzip -p out.bin top.txt && cat err.txt",
     .afterHolds = {"No errors detected", "top\n", "VELBORC(R) Version", "Adding"},
     .afterLacks = {"extra bytes"}},
    {.name = "ConsoleDataAloneOnStandardOutput",
     .files = withSrc({}),
     .before = "$VELBORC -add -passphrase=pw e.zip src/top.txt >/dev/null",
     .args = {"-console", "-passphrase=pw", "e.zip", "top.txt"},
     .wrapper = {"sh", "-c", kApart, "sh"},
     .expect = {.exitCode = 0},
     .after = "od -c out.bin && cat err.txt",
     .afterHolds = {"0000000   t   o   p  \\n\n0000004", "VELBORC(R) Version"}},
    {.name = "ListingOfAnArchiveOnStandardInputStaysOnStandardOutput",
     .files = withSrc({}),
     .before = "$VELBORC -add a.zip src/top.txt >/dev/null",
     .args = {"-view", "-"},
     .input = "",
     .wrapper = {"sh", "-c", "exec \"$@\" <a.zip >out.txt 2>err.txt", "sh"},
     .expect = {.exitCode = 0},
     .after = "cat out.txt",
     .afterHolds = {"top.txt"}},
};
INSTANTIATE_TEST_SUITE_P(Streams, VelborcScript, ::testing::ValuesIn(kStreams),
                         [](auto const& info) { return rowName(info.param.name); });

// 8: prompts on an input that is no terminal, here a pipe that stays open:
// a choice is declined at once, a passphrase not given ends with the input
// wait; prompts never reach standard output, and the pager stops only a
// terminal.
char const kManyFiles[] =
    "for i in $(seq 1 30); do echo $i > f$i.txt; done"
    " && $VELBORC -add m.zip \"f*.txt\" >/dev/null";
Row const kPrompts[] = {
    {.name = "OverwritePromptOnAnOpenPipeDeclinesAtOnce",
     .files = withSrc({}),
     .before = "$VELBORC -add a.zip src/top.txt >/dev/null && mkdir d && echo old > d/top.txt",
     .args = {"-extract", "a.zip", "d/"},
     .openPipe = true,
     .expect = {.exitCode = 255, .filesAfter = {{.path = "w/d/top.txt", .content = "old\n"}}}},
    {.name = "PassphrasePromptOnAnOpenPipeSkipsTheEntry",
     .files = withSrc({}),
     .before = "$VELBORC -add -passphrase=pw e.zip src/top.txt >/dev/null",
     .args = {"-extract", "e.zip", "d/"},
     .openPipe = true,
     .expect = {.exitCode = 9, .velbor = "VELBOR: (E9)", .missingAfter = {"w/d/top.txt"}}},
    {.name = "PassphrasePromptIsNotOnStandardOutput",
     .files = withSrc({}),
     .before = "$VELBORC -add -passphrase=pw e.zip src/top.txt >/dev/null",
     .args = {"-console", "e.zip", "top.txt"},
     .wrapper = {"sh", "-c", kApart, "sh"},
     .expect = {.exitCode = 9},
     .after = "echo out: && cat out.bin && echo err: && cat err.txt",
     .afterHolds = {"out:\nerr:\n", "Passphrase? "}},
    {.name = "HelpIntoAFileWaitsForNoKey",
     .args = {"-help=silent"},
     .openPipe = true,
     .expect = {.exitCode = 0, .holds = {"Silent"}, .lacks = {"More - Space"}}},
    {.name = "ListingIntoAFileIsNotPaged",
     .before = kManyFiles,
     .args = {"-view", "-more=10", "m.zip"},
     .expect = {.exitCode = 0, .holds = {"f30.txt"}, .lacks = {"More - Space"}}},
};
INSTANTIATE_TEST_SUITE_P(Prompts, VelborcScript, ::testing::ValuesIn(kPrompts),
                         [](auto const& info) { return rowName(info.param.name); });

// 10: Include patterns filter the files named beside them; alone they name
// the files, as arguments do, and never turn recursion on.
Row const kIncludes[] = {
    {.name = "IncludeFiltersTheNamedTree",
     .peers = {"unzip"},
     .files = withSrc({{.path = "w/other.doc", .content = "other\n"}}),
     .args = {"-add", "-recurse", "-directories", "a.zip", "src", "-include=*.doc"},
     .expect = {.exitCode = 0},
     .after = "unzip -Z1 a.zip",
     .afterHolds = {"src/docs/a.doc"},
     .afterLacks = {"top.txt", "hello.txt", "other.doc"}},
    {.name = "IncludeFiltersAPattern",
     .peers = {"unzip"},
     .files = withSrc({}),
     .args = {"-add", "-directories", "a.zip", "src/*", "-include=*.txt"},
     .expect = {.exitCode = 0},
     .after = "unzip -Z1 a.zip",
     .afterHolds = {"src/top.txt", "src/sub/deep/hello.txt"},
     .afterLacks = {"a.doc"}},
    {.name = "IncludeAloneNamesTheFilesWithoutRecursion",
     .peers = {"unzip"},
     .files = withSrc({{.path = "w/other.doc", .content = "other\n"}}),
     .args = {"-add", "a.zip", "-include=*.doc"},
     .expect = {.exitCode = 0},
     .after = "unzip -Z1 a.zip",
     .afterHolds = {"other.doc"},
     .afterLacks = {"a.doc\n"}},
};
INSTANTIATE_TEST_SUITE_P(Includes, VelborcScript, ::testing::ValuesIn(kIncludes),
                         [](auto const& info) { return rowName(info.param.name); });

// 12: -configuration saves what its command line names, for the side the
// Add and Extract words choose; a later run works by it and the listing
// shows it. Where neither word stands it must ask, and a script that cannot
// answer ends with 255 and saves nothing.
char const kSavedAtWork[] =
    "$VELBORC -add a.zip src; echo add=$?; unzip -Z1 a.zip;"
    " mkdir -p d/src && echo old > d/src/top.txt && $VELBORC -extract a.zip d/; echo extract=$?;"
    " cat d/src/top.txt; $VELBORC -configuration > list.txt; echo listed=$?;"
    " sed -n '/^Compression Options/,/^Extraction Options/p' list.txt | grep -E 'Exclude|Path'"
    " | sed 's/^[[:space:]]*/compression: /';"
    " sed -n '/^Extraction Options/,$p' list.txt | grep -E 'Exclude|Overwrite|Path'"
    " | sed 's/^[[:space:]]*/extraction: /'; grep '^Silent' list.txt";
Row const kConfiguration[] = {
    {.name = "ConfigurationSavesTheOptionsForTheSidesNamed",
     .peers = {"unzip"},
     .files = withSrc({{.path = "w/src/x.o", .content = "object\n"}}),
     .args = {"-configuration", "-add", "-extract", "-directories", "-silent", "-overwrite=all",
              "-exclude=*.o", "-path"},
     .expect = {.exitCode = 0},
     .after = kSavedAtWork,
     .afterHolds = {"add=0\n", "src/sub/deep/hello.txt\n", "src/top.txt\n", "extract=0\ntop\n",
                    "listed=0\n", "compression: Exclude = *.o\n",
                    "compression: Path = Relative Path\n", "extraction: Exclude = Disabled\n",
                    "extraction: Overwrite = Always Overwrite\n", "extraction: Path = Full Path\n",
                    "Silent = All\n"},
     .afterLacks = {"x.o", "VELBORC(R)", "Overwrite (<Y>es"}},
    {.name = "ConfigurationThatMustAskSavesNothingWithoutATerminal",
     .args = {"-configuration", "-exclude=*.o"},
     .expect = {.exitCode = 255,
                .holds = {"Apply specified Exclude value for compression "},
                .missingAfter = {"velborc.xml"}}},
};
INSTANTIATE_TEST_SUITE_P(Configuration, VelborcScript, ::testing::ValuesIn(kConfiguration),
                         [](auto const& info) { return rowName(info.param.name); });

// 12: the repair never asks a script or overwrites a file unasked; a
// compressed tar or file on standard input is what it is from a file; the
// default printer is lp's queue, never a file named PRN.
char const kFakeLp[] =
    "mkdir bin && printf '#!/bin/sh\\ncat > \"$LP_OUT\"\\nexit ${LP_CODE:-0}\\n'"
    " > bin/lp && chmod +x bin/lp";
Row const kRepairAndStreams[] = {
    {.name = "RepairInAScriptTakesTheDefaultNameUnasked",
     .files = withSrc({}),
     .before = "$VELBORC -add a.zip src/top.txt >/dev/null",
     .args = {"-fix", "a.zip"},
     .expect = {.exitCode = 0, .lacks = {"Enter a new .ZIP file name"}},
     .after = "unzip -Z1 qzfixed.zip",
     .afterHolds = {"top.txt"}},
    {.name = "RepairNeverOverwritesAFileUnasked",
     .files = withSrc({{.path = "w/keep.zip", .content = "not an archive\n"}}),
     .before = "$VELBORC -add a.zip src/top.txt >/dev/null",
     .args = {"-fix=keep.zip", "a.zip"},
     .expect = {.exitCode = 255,
                .holds = {"keep.zip already exists"},
                .filesAfter = {{.path = "w/keep.zip", .content = "not an archive\n"}}}},
    {.name = "RepairOverwritesWhenToldTo",
     .files = withSrc({{.path = "w/keep.zip", .content = "not an archive\n"}}),
     .before = "$VELBORC -add a.zip src/top.txt >/dev/null",
     .args = {"-fix=keep.zip", "-overwrite=all", "a.zip"},
     .expect = {.exitCode = 0},
     .after = "unzip -Z1 keep.zip",
     .afterHolds = {"top.txt"}},
    {.name = "TarInGzipOnStandardInputIsATar",
     .files = withSrc({}),
     .args = {"-extract", "-", "d/"},
     .wrapper = {"sh", "-c", "tar czf - src | \"$@\"", "sh"},
     .expect = {.exitCode = 0,
                .filesAfter = {{.path = "w/d/src/sub/deep/hello.txt", .content = "hello\n"}}}},
    {.name = "TarInBzip2OnStandardInputIsATar",
     .files = withSrc({}),
     .args = {"-extract", "-", "d/"},
     .wrapper = {"sh", "-c", "tar cjf - src | \"$@\"", "sh"},
     .expect = {.exitCode = 0,
                .filesAfter = {{.path = "w/d/src/docs/a.doc", .content = "a doc\n"}}}},
    {.name = "GzipOnStandardInputGoesToTheConsole",
     .args = {"-console", "-"},
     .wrapper = {"sh", "-c", "echo gzipped text | gzip | \"$@\"", "sh"},
     .expect = {.exitCode = 0, .holds = {"gzipped text"}}},
    {.name = "GzipFileGoesToTheConsole",
     .before = "echo gzipped text > g && gzip g",
     .args = {"-console", "g.gz"},
     .expect = {.exitCode = 0, .holds = {"gzipped text"}}},
    {.name = "PrintGoesToTheSpooler",
     .files = withSrc({}),
     .before = std::string("$VELBORC -add a.zip src/top.txt >/dev/null && ") + kFakeLp,
     .args = {"-print", "a.zip"},
     .env = {"PATH=bin:/usr/bin:/bin", "LP_OUT=printed.txt"},
     .expect = {.exitCode = 0,
                .filesAfter = {{.path = "w/printed.txt", .content = "top\n"}},
                .missingAfter = {"w/PRN"}}},
    {.name = "PrintWithoutASpoolerFails",
     .files = withSrc({}),
     .before = "$VELBORC -add a.zip src/top.txt >/dev/null",
     .args = {"-print", "a.zip"},
     .env = {"PATH=/nonexistent"},
     .expect = {.exitCode = 16,
                .holds = {"PRN, no printer: the print spooler lp was not found"},
                .missingAfter = {"w/PRN"}}},
    {.name = "PrintRefusedByTheSpoolerFails",
     .files = withSrc({}),
     .before = std::string("$VELBORC -add a.zip src/top.txt >/dev/null && ") + kFakeLp,
     .args = {"-print", "a.zip"},
     .env = {"PATH=bin:/usr/bin:/bin", "LP_OUT=printed.txt", "LP_CODE=1"},
     .expect = {.exitCode = 16, .holds = {"did not take the text (exit 1)"}}},
};
INSTANTIATE_TEST_SUITE_P(RepairAndStreams, VelborcScript, ::testing::ValuesIn(kRepairAndStreams),
                         [](auto const& info) { return rowName(info.param.name); });

// 12: output that cannot be written ends the run non-zero. A full device or
// a closed descriptor is named on standard error once the files extracted
// are whole; a reader that closes the pipe stops the run as an interrupt
// does (255), leaving no entry cut; the print spooler that stops reading is
// still told in its own words.
// 500 entries of 10 lines: their listing (about 22 kB) and their data fill
// a small pipe many times over.
char const kMany[] =
    "mkdir src && awk 'BEGIN { for (i = 1; i <= 500; i++) { f = \"src/f\" i \".txt\";"
    " for (l = 1; l <= 10; l++) print \"file \" i \" line \" l > f; close(f) } }'"
    " && $VELBORC -add many.zip \"src/*\" >/dev/null";
// Runs velborc with standard output into a pipe of one page, reads its
// first kilobyte, closes the pipe and ends with velborc's code, as
// "| head -c 1024" does but without its race: what velborc can have written
// by the close (that kilobyte, a full pipe and a stdio buffer) is less than
// its output, so it meets the closed pipe before its end.
char const kFirstKilobyteOnly[] = R"(import fcntl, os, subprocess, sys
r, w = os.pipe()
fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
run = subprocess.Popen(sys.argv[1:], stdout=w)
os.close(w)
with os.fdopen(r, "rb", buffering=0) as out:
    taken = 0
    while taken < 1024:
        got = out.read(1024 - taken)
        if not got:
            break
        taken += len(got)
code = run.wait()
sys.exit(code if code >= 0 else 128 - code)
)";
// What the extraction left: "stopped" when it wrote some entries but not
// the last, a "differ" line for an entry cut short, "Only in out" for
// debris.
char const kExtractedWhole[] =
    "ls out | wc -l | awk '{ print ($1 > 0 && $1 < 500 ? \"stopped\" : \"entries \" $1) }';"
    " diff -rq out src; exit 0";
char const kLp[] =
    "mkdir bin && printf '#!/bin/sh\\nexec 0<&-\\nexit 3\\n' > bin/lp && chmod +x bin/lp";
Row const kUnwritableOutput[] = {
    {.name = "TestListingIntoAFullDeviceFailsTheRun",
     .before = kMany,
     .args = {"-test", "many.zip"},
     .wrapper = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"},
     .expect = {.exitCode = 11, .velbor = "VELBOR: (E11) Disk full, file: standard output"}},
    {.name = "ListingAndErrorsIntoAFullDeviceFailTheRun",
     .before = kMany,
     .args = {"-test", "many.zip"},
     .wrapper = {"sh", "-c", "exec \"$@\" >/dev/full 2>&1", "sh"},
     .expect = {.exitCode = 11, .noVelbor = true}},
    {.name = "WarningLostOnAFullErrorStreamFailsTheRun",
     .before = "printf 'good\\n' > g.txt && printf 'payload\\n' > p.txt"
               " && $VELBORC -add -store bad.zip g.txt p.txt >/dev/null"
               " && perl -pi -e 's/payload/paXload/' bad.zip",
     .args = {"-test", "bad.zip"},
     .wrapper = {"sh", "-c", "exec \"$@\" 2>/dev/full", "sh"},
     .expect = {.exitCode = 11, .noVelbor = true, .holds = {"Testing: p.txt"}}},
    {.name = "LogFileOnAFullDeviceFailsTheRun",
     .before = kMany,
     .args = {"-test", "-log=/dev/full", "many.zip"},
     .expect = {.exitCode = 11, .velbor = "VELBOR: (E11) Disk full, file: /dev/full"}},
    {.name = "ClosedStandardOutputFailsTheRun",
     .before = kMany,
     .args = {"-test", "many.zip"},
     .wrapper = {"sh", "-c", "exec \"$@\" >&-", "sh"},
     .expect = {.exitCode = 16,
                .velbor = "VELBOR: (E16) Cannot write to standard output: Bad file descriptor"}},
    {.name = "ExtractionIntoAClosedPipeStopsWithEveryFileWhole",
     .before = kMany,
     .args = {"-extract", "many.zip", "out/"},
     .wrapper = {"/usr/bin/python3", "-c", kFirstKilobyteOnly},
     .expect = {.exitCode = 255,
                .velbor = "VELBOR: (E255) Output ended: the program reading it closed the pipe"},
     .after = kExtractedWhole,
     .afterHolds = {"stopped"},
     .afterLacks = {"differ", "Only in out"}},
    {.name = "ConsoleDataIntoAClosedPipeStopsTheRun",
     .before = kMany,
     .args = {"-console", "many.zip"},
     .wrapper = {"/usr/bin/python3", "-c", kFirstKilobyteOnly},
     .expect = {.exitCode = 255,
                .velbor = "VELBOR: (E255) Output ended: the program reading it closed the pipe"}},
    {.name = "ConsoleDataIntoAFullDeviceFailsTheRun",
     .before = kMany,
     .args = {"-console", "many.zip"},
     .wrapper = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"},
     .expect = {.exitCode = 11, .velbor = "VELBOR: (E11) Disk full, file: f1.txt"}},
    {.name = "SpoolerThatStopsReadingIsToldInItsOwnWords",
     .before = std::string("head -c 300000 /dev/zero | tr '\\0' x > big.txt"
                           " && $VELBORC -add a.zip big.txt >/dev/null && ") +
               kLp,
     .args = {"-print", "a.zip"},
     .env = {"PATH=bin:/usr/bin:/bin"},
     .expect = {.exitCode = 16, .holds = {"did not take the text (exit 3)"}}},
};
INSTANTIATE_TEST_SUITE_P(UnwritableOutput, VelborcScript, ::testing::ValuesIn(kUnwritableOutput),
                         [](auto const& info) { return rowName(info.param.name); });

// One archive per input never replaces a file the run made, has still to
// read or logs to: a name taken goes to the next numbered name, the log is
// no input, and -move removes only inputs whose archives stay. GNU tar and
// gzip extract what was made, cmp compares it with what went in.
char const kOldGzip[] = "printf 'old\\n' | gzip > a.gz && cp a.gz a0.gz && cp a a1";
char const kSixFiles[] = "for i in 1 2 3 4 5 6; do printf \"file $i\\n\" > f$i; done";
char const kSixArchives[] =
    "for i in 1 2 3 4 5 6; do tar xOf f$i.tar f$i | cmp - f$i || exit 1; done; ls";
std::vector<File> const kThreeInputs = {{.path = "w/a.txt", .content = "first\n"},
                                        {.path = "w/b.txt", .content = "second\n"},
                                        {.path = "w/c.txt", .content = "last\n"}};
char const kFirstAndLastArchived[] =
    "unzip -p a.txt.zip a.txt | cmp - a.txt && unzip -p c.txt.zip c.txt | cmp - c.txt";
Row const kArchiveEach[] = {
    {.name = "TwoInputsOfOneNameKeepBothArchives",
     .peers = {"tar"},
     .files = {{.path = "w/x/same", .content = "from x\n"},
               {.path = "w/y/same", .content = "from y\n"}},
     .args = {"-add", "-archiveeach=E/", "-archivetype=tar", "-overwrite=all", "-move", "x/same",
              "y/same"},
     .expect = {.exitCode = 0, .missingAfter = {"w/x/same", "w/y/same"}},
     .after = "mkdir ox oy && tar xf E/same.tar -C ox && tar xf E/same.1.tar -C oy"
              " && printf 'from x\\n' | cmp - ox/same && printf 'from y\\n' | cmp - oy/same"},
    {.name = "InputStillToReadIsNotReplaced",
     .peers = {"gzip"},
     .files = {{.path = "w/a", .content = "a\n"}},
     .before = kOldGzip,
     .args = {"-add", "-archiveeach", "-archivetype=gz", "-overwrite=all", "a", "a.gz"},
     .expect = {.exitCode = 0},
     .after = "cmp a.gz a0.gz && gzip -dc a.gz.gz | cmp - a0.gz && gzip -dc a.1.gz | cmp - a1"},
    // The inputs are moved after the last is archived: an input's name is
    // never free for a later input's archive.
    {.name = "MoveLeavesAMovedInputsNameToNoArchive",
     .peers = {"gzip"},
     .files = {{.path = "w/a", .content = "a\n"}},
     .before = kOldGzip,
     .args = {"-add", "-archiveeach", "-archivetype=gz", "-move", "a.gz", "a"},
     .expect = {.exitCode = 0, .missingAfter = {"w/a", "w/a.gz"}},
     .after = "gzip -dc a.gz.gz | cmp - a0.gz && gzip -dc a.1.gz | cmp - a1"},
    {.name = "LogFileIsNoInput",
     .peers = {"tar"},
     .before = kSixFiles,
     .args = {"-add", "-archiveeach", "-archivetype=tar", "-log=run.log", "*"},
     .expect = {.exitCode = 0},
     .after = kSixArchives,
     .afterHolds = {"run.log"},
     .afterLacks = {"run.log.tar"}},
    {.name = "TemplatedLogFileIsNoInput",
     .peers = {"tar"},
     .before = kSixFiles,
     .args = {"-add", "-archiveeach", "-archivetype=tar", "-substitution", "-log=run_{yyyy}.log",
              "*"},
     .expect = {.exitCode = 0},
     .after = kSixArchives,
     .afterHolds = {"run_2"},
     .afterLacks = {".log.tar"}},
    // A fatal error ends the run of its input only: the next input is
    // archived, and the failed one's error stays the exit code.
    {.name = "InputThatCannotBeReadLeavesTheNextArchived",
     .peers = {"unzip"},
     .files = kThreeInputs,
     .before = "chmod 000 b.txt",
     .args = {"-add", "-archiveeach", "a.txt", "b.txt", "c.txt"},
     .asNobody = true,
     .expect = {.exitCode = 8,
                .velbor = "VELBOR: (E8) Nothing to do!",
                .holds = {"(W8) Warning! Cannot open file:"},
                .missingAfter = {"w/b.txt.zip"}},
     .after = kFirstAndLastArchived},
    {.name = "ArchiveThatCannotBeWrittenLeavesTheNextArchived",
     .peers = {"unzip"},
     .files = kThreeInputs,
     .before = "mkdir -p out/b.txt.zip",
     .args = {"-add", "-archiveeach=out", "-overwrite=all", "a.txt", "b.txt", "c.txt"},
     .expect = {.exitCode = 14, .velbor = "VELBOR: (E14) Can't create archive:"},
     .after = "unzip -p out/a.txt.zip a.txt | cmp - a.txt"
              " && unzip -p out/c.txt.zip c.txt | cmp - c.txt && test -d out/b.txt.zip"},
    {.name = "NameABeginLineCannotCarryLeavesTheNextArchived",
     .peers = {"uudecode"},
     .files = {{.path = "w/a.txt", .content = "first\n"},
               {.path = "w/trail ", .content = "refused\n"},
               {.path = "w/c.txt", .content = "last\n"}},
     .args = {"-add", "-archiveeach", "-archivetype=uue", "a.txt", "trail ", "c.txt"},
     .expect = {.exitCode = 8, .holds = {"(W2)"}, .missingAfter = {"w/trail .uue"}},
     .after = "uudecode -o /dev/stdout a.txt.uue | cmp - a.txt"
              " && uudecode -o /dev/stdout c.txt.uue | cmp - c.txt"},
    // -move removes the inputs once every one is archived and the archives
    // are sent: a failed input, upload or mail keeps them all, and one that
    // changed after it was read stays.
    {.name = "MoveAfterAFailedInputRemovesNothing",
     .peers = {"unzip"},
     .files = kThreeInputs,
     .before = "chmod 000 b.txt",
     .args = {"-add", "-archiveeach", "-move", "a.txt", "b.txt", "c.txt"},
     .asNobody = true,
     .expect = {.exitCode = 8, .lacks = {"Move finished"}, .filesAfter = kThreeInputs},
     .after = kFirstAndLastArchived},
    {.name = "MoveAfterAFailedUploadRemovesNothing",
     .files = kThreeInputs,
     .args = {"-add", "-archiveeach", "-move", "-ftp=user:secret@127.0.0.1:1/up", "a.txt", "b.txt",
              "c.txt"},
     .expect = {.exitCode = 78,
                .velbor = "VELBOR: (E78) Unable to FTP archive file:",
                .lacks = {"Move finished"},
                .filesAfter = kThreeInputs}},
    {.name = "MoveAfterAFailedMailRemovesNothing",
     .files = kThreeInputs,
     .args = {"-add", "-archiveeach", "-move", "-mailto=bob@example.com",
              "-mailfrom=alice@example.com", "-mailserver=127.0.0.1:1", "a.txt", "b.txt", "c.txt"},
     .expect = {.exitCode = 8,
                .holds = {"(E79)"},
                .lacks = {"Move finished"},
                .filesAfter = kThreeInputs}},
    {.name = "MoveKeepsAnInputChangedAfterItsArchiveWasMade",
     .peers = {"unzip"},
     .files = kThreeInputs,
     // The scanner asked for before each input's run appends to a.txt,
     // archived by then, when it is shown c.txt.
     .before = "printf '#!/bin/sh\\ncase \"$1\" in *c.txt) echo more >> a.txt;; esac\\n' > scan"
               " && chmod +x scan",
     .args = {"-add", "-archiveeach", "-move", "-avargs=%s", "a.txt", "b.txt", "c.txt"},
     .wrapper = {"sh", "-c", "exec \"$@\" \"-avscan=$PWD/scan\"", "sh"},
     .expect = {.exitCode = 1,
                .holds = {"(W9) Warning! Could not delete file:", "a.txt: it changed after"},
                .filesAfter = {{.path = "w/a.txt", .content = "first\nmore\n"}},
                .missingAfter = {"w/b.txt", "w/c.txt"}},
     .after = "unzip -p a.txt.zip a.txt"
              " && unzip -p b.txt.zip b.txt && unzip -p c.txt.zip c.txt",
     .afterHolds = {"first\nsecond\nlast\n"}},
};
INSTANTIATE_TEST_SUITE_P(ArchiveEach, VelborcScript, ::testing::ValuesIn(kArchiveEach),
                         [](auto const& info) { return rowName(info.param.name); });

// A log file is emptied as it opens, before the archive is read: one that
// is the archive, under any name of it, is refused before either opens.
char const kTarOfC[] = "printf 'c\\n' > c.txt && tar cf x.tar c.txt && cp x.tar x0.tar";
char const kTarKept[] = "cmp x.tar x0.tar && tar tf x.tar";
Row const kLogOverArchive[] = {
    {.name = "LogNamingTheArchive",
     .peers = {"tar"},
     .files = {{.path = "w/b.txt", .content = "b\n"}},
     .before = kTarOfC,
     .args = {"-add", "-log=x.tar", "x.tar", "b.txt"},
     .expect = {.exitCode = 5, .velbor = "VELBOR: (E5)", .holds = {"log=x.tar"}},
     .after = kTarKept,
     .afterHolds = {"c.txt"}},
    {.name = "ErrorLogThroughALinkToTheArchive",
     .peers = {"tar"},
     .files = {{.path = "w/b.txt", .content = "b\n"}},
     .before = std::string(kTarOfC) + " && ln -s x.tar link.tar",
     .args = {"-add", "-logerror=link.tar", "x.tar", "b.txt"},
     .expect = {.exitCode = 5, .velbor = "VELBOR: (E5)", .holds = {"logerror=link.tar"}},
     .after = kTarKept,
     .afterHolds = {"c.txt"}},
    {.name = "LogOnAHardLinkOfTheArchiveExtracted",
     .peers = {"tar"},
     .before = std::string(kTarOfC) + " && ln x.tar hard.tar",
     .args = {"-extract", "-log=hard.tar", "./x.tar", "out/"},
     .expect = {.exitCode = 5, .velbor = "VELBOR: (E5)", .missingAfter = {"w/out/c.txt"}},
     .after = kTarKept,
     .afterHolds = {"c.txt"}},
    {.name = "LogNamingTheArchiveToBeMade",
     .files = {{.path = "w/b.txt", .content = "b\n"}},
     .args = {"-add", "-log=new.tar", "new.tar", "b.txt"},
     .expect = {.exitCode = 5, .velbor = "VELBOR: (E5)", .missingAfter = {"w/new.tar"}}},
    {.name = "LogOfTheArchivesNameInAnotherFolder",
     .peers = {"tar"},
     .files = {{.path = "w/b.txt", .content = "b\n"}, {.path = "w/logs/"}},
     .before = kTarOfC,
     .args = {"-add", "-log=logs/x.tar", "x.tar", "b.txt"},
     .expect = {.exitCode = 0},
     .after = "tar xOf x.tar b.txt | cmp - b.txt && tar tf x.tar && grep -c Adding logs/x.tar",
     .afterHolds = {"c.txt"}},
};
INSTANTIATE_TEST_SUITE_P(LogOverArchive, VelborcScript, ::testing::ValuesIn(kLogOverArchive),
                         [](auto const& info) { return rowName(info.param.name); });

// A name a begin line cannot carry as it stands (a line end, a blank at
// either end, which uudecode trims) is refused; what it can carry uudecode
// writes back under that name.
Row const kBeginLineNames[] = {
    {.name = "UueNameWithALineFeed",
     .files = {{.path = "w/new\nline.txt", .content = "hi\n"}},
     .args = {"-add", "q.uue", "new\nline.txt"},
     .expect = {.exitCode = 8, .holds = {"(W2)", "new\\x0aline.txt"}, .missingAfter = {"w/q.uue"}}},
    {.name = "XxeNameWithALineFeed",
     .files = {{.path = "w/new\nline.txt", .content = "hi\n"}},
     .args = {"-add", "-archivetype=xxe", "q.xxe", "new\nline.txt"},
     .expect = {.exitCode = 8, .holds = {"(W2)"}, .missingAfter = {"w/q.xxe"}}},
    {.name = "UueNameEndingInABlank",
     .files = {{.path = "w/trail ", .content = "hi\n"}},
     .args = {"-add", "q.uue", "trail "},
     .expect = {.exitCode = 8, .holds = {"(W2)"}, .missingAfter = {"w/q.uue"}}},
    {.name = "UueNameWithInnerBlanksIsWrittenWhole",
     .peers = {"uudecode"},
     .files = {{.path = "w/two\twords here", .content = "hi\n"}},
     .args = {"-add", "q.uue", "two\twords here"},
     .expect = {.exitCode = 0},
     .after = "mkdir d && cd d && uudecode ../q.uue && ls | od -c"
              " && cmp \"$(printf 'two\\twords here')\" \"../$(printf 'two\\twords here')\"",
     .afterHolds = {"t   w   o  \\t   w   o   r   d   s       h   e   r   e  \\n"}},
};
INSTANTIATE_TEST_SUITE_P(BeginLineNames, VelborcScript, ::testing::ValuesIn(kBeginLineNames),
                         [](auto const& info) { return rowName(info.param.name); });

// A name template whose {id} has no job id is refused, naming the field,
// instead of naming what is left of it.
Row const kJobIdField[] = {
    {.name = "IdWithoutJobIdBesideText",
     .files = {{.path = "w/b.txt", .content = "b\n"}},
     .args = {"-add", "-substitution", "{id}.tar", "b.txt"},
     .expect = {.exitCode = 29,
                .velbor = "VELBOR: (E29) Missing sub-option - {id}",
                .missingAfter = {"w/.tar"}}},
    {.name = "IdWithoutJobIdAlone",
     .files = {{.path = "w/b.txt", .content = "b\n"}},
     .args = {"-add", "-substitution", "{id}", "b.txt"},
     .expect = {.exitCode = 29, .velbor = "VELBOR: (E29) Missing sub-option - {id}"}},
    {.name = "IdWithoutJobIdInTheArchiveEachFolder",
     .files = {{.path = "w/b.txt", .content = "b\n"}},
     .args = {"-add", "-substitution", "-archiveeach={id}/", "b.txt"},
     .expect = {.exitCode = 29,
                .velbor = "VELBOR: (E29) Missing sub-option - {id}",
                .missingAfter = {"w/b.txt.zip"}}},
    {.name = "IdWithAJobId",
     .peers = {"tar"},
     .files = {{.path = "w/b.txt", .content = "b\n"}},
     .args = {"-add", "-substitution", "-jobid=nightly", "{id}.tar", "b.txt"},
     .expect = {.exitCode = 0},
     .after = "tar xOf nightly.tar b.txt | cmp - b.txt"},
};
INSTANTIATE_TEST_SUITE_P(JobIdField, VelborcScript, ::testing::ValuesIn(kJobIdField),
                         [](auto const& info) { return rowName(info.param.name); });

// The words users of every other tool try first: --help and -h give the
// help, --version the version, each with exit 0 and no pager left waiting.
Row const kCommonWords[] = {
    {.name = "DoubleDashHelp", .args = {"--help"}, .expect = {.exitCode = 0, .holds = {"-add"}}},
    {.name = "DashH", .args = {"-h"}, .expect = {.exitCode = 0, .holds = {"-add"}}},
    {.name = "DoubleDashVersion",
     .args = {"--version"},
     .expect = {.exitCode = 0, .holds = {"Version"}}},
};
INSTANTIATE_TEST_SUITE_P(CommonWords, VelborcScript, ::testing::ValuesIn(kCommonWords),
                         [](auto const& info) { return rowName(info.param.name); });

// An archive of one archive asks whether to process the inner one; from a
// script the question meets the end of input (255), and its line names the
// two forms of -embedded for the outer archive's type, which answer it
// without asking. The negated option asks again.
struct EmbeddedRow {
    char const* title;
    char const* make;  // shell lines in HOME/w that write the archive from a.txt
    char const* archive;
    char const* word;   // the outer archive's type as -embedded names it
    char const* inner;  // the one entry of the outer archive
};

EmbeddedRow const kEmbedded[] = {
    {.title = "ZipOfZip",
     .make = "zip -q in.zip a.txt && zip -q x.zip in.zip",
     .archive = "x.zip",
     .word = "zip",
     .inner = "in.zip"},
    {.title = "ZipOfTar",
     .make = "tar cf in.tar a.txt && zip -q x.zip in.tar",
     .archive = "x.zip",
     .word = "zip",
     .inner = "in.tar"},
    {.title = "ZipInGzip",
     .make = "zip -q in.zip a.txt && gzip -c in.zip > x.zip.gz",
     .archive = "x.zip.gz",
     .word = "gzip",
     .inner = "in.zip"},
};

// The output with the console's line breaks (and the indent after them)
// taken out: each run of blanks is one space.
std::string unwrapped(Outcome const& run) {
    std::string text;
    for (char c : run.output) {
        bool const blank = c == '\n' || c == ' ';
        if (blank && !text.empty() && text.back() == ' ') continue;
        text += blank ? ' ' : c;
    }
    return text;
}

TEST(EmbeddedArchive, ScriptsAreToldTheAnswerAndGiveIt) {
    for (char const* peer : {"zip", "tar", "gzip"})
        QZ_REQUIRE_PEER(peer);
    for (EmbeddedRow const& c : kEmbedded) {
        SCOPED_TRACE(c.title);
        Sandbox box;
        box.write(File{.path = "w/a.txt", .content = "alpha\n"});
        int status = 0;
        std::string const made = shell(box, c.make, status);
        ASSERT_EQ(status, 0) << made;
        std::string const word = c.word;
        auto run = [&](std::vector<std::string> options) {
            options.insert(options.begin(), "-test");
            options.push_back(c.archive);
            return box.finish(box.start(Case{.args = options, .workdir = "w"}), kLimit);
        };

        Outcome const asked = run({});
        EXPECT_EQ(asked.exitCode, 255) << asked.output;
        EXPECT_NE(unwrapped(asked).find("(E255) Input ended with no answer to: This archive "
                                        "contains a single archive file, " +
                                        std::string(c.inner)),
                  std::string::npos)
            << asked.output;
        EXPECT_NE(unwrapped(asked).find("(-embedded=" + word +
                                        " processes the inner archive, -embedded=-" + word +
                                        " takes the archive as it is)"),
                  std::string::npos)
            << asked.output;

        Outcome const inner = run({"-embedded=" + word});
        EXPECT_EQ(inner.exitCode, 0) << inner.output;
        EXPECT_TRUE(inner.holds("Testing: a.txt")) << inner.output;

        Outcome const outer = run({"-embedded=-" + word});
        EXPECT_EQ(outer.exitCode, 0) << outer.output;
        EXPECT_TRUE(outer.holds(std::string("Testing: ") + c.inner)) << outer.output;
        EXPECT_FALSE(outer.holds("a.txt")) << outer.output;

        Outcome const negated = run({"-embedded=" + word, "--embedded"});
        EXPECT_EQ(negated.exitCode, 255) << negated.output;
    }
}

TEST(EmbeddedArchive, HelpSaysWhatTheValuesDo) {
    Outcome const help = velborc::run(Case{.args = {"-help=embedded"}});
    EXPECT_EQ(help.exitCode, 0) << help.output;
    std::string const text = unwrapped(help);
    for (char const* said : {"processed as that inner archive, without asking",
                             "-type - an archive of this type is taken as it is",
                             "velborc -extract -embedded=zip,-gzip save.zip"})
        EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << help.output;
}

}  // namespace
