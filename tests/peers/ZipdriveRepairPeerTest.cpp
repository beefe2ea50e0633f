// zipdrive repair over damaged archives made at test time: archives of zip
// (plain, with data descriptors, streamed through a pipe, ZIP64, encrypted),
// 7z (plain and AES-256) and zipdrive itself, each damaged in one way (a cut
// tail, no central directory, junk in front or between entries, a damaged
// local header, a wrong CRC). The repaired archive must pass the peers'
// test and hold every entry that Info-ZIP's own repair (zip -FF) recovers
// intact from the same input, with the same bytes; every entry of the
// original that it lacks must be named as not recovered, and every entry
// it holds that does not read back must be named as kept damaged (an
// entry whose data fail their check is kept as it is stored, and the
// peers' test then finds it damaged).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/peers/ZipdrivePeer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace zipdrivepeer;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::writeFile;

constexpr char kPassphrase[] = "repair-secret";

// make_tree(): the files every archive holds. damage(kind, src, dst): one
// kind of damage. good(path, pwd): the entries of an archive that read back
// whole (CRC checked), name -> bytes, read by unzip (AES entries by 7z). check(ref,
// out, pwd, original, err): ref's good entries must be in out with the same
// bytes, every entry of out must be good or named in err as kept damaged,
// and (with original) every entry of the original missing from out must be
// named in err.
constexpr char kScript[] = R"PY(
import os, random, subprocess, sys
def make_tree():
    os.makedirs('tree/d', exist_ok=True)
    open('tree/a.txt', 'w').write(''.join('line %d of a text\n' % i for i in range(3000)))
    open('tree/b.txt', 'w').write('short\n')
    random.seed(7)
    open('tree/r.bin', 'wb').write(bytes(random.randrange(256) for _ in range(20000)))
    open('tree/d/c.txt', 'w').write('c\n' * 500)
    open('tree/e.txt', 'w').write('')
def offsets(b, sig):
    out, i = [], 0
    while True:
        i = b.find(sig, i)
        if i < 0: return out
        out.append(i); i += 4
def damage(kind, src, dst):
    b = bytearray(open(src, 'rb').read())
    loc = offsets(b, b'PK\x03\x04')
    cd = b.find(b'PK\x01\x02')
    if cd < 0: cd = len(b)
    junk = b'\x00JUNK PK\x03 not a header ' * 20
    if kind == 'cut': b = b[:cd * 3 // 4]
    elif kind == 'nocd': b = b[:cd]
    elif kind == 'front': b = junk + b
    elif kind == 'between': b = b[:loc[2]] + junk + b[loc[2]:]
    elif kind == 'header': b[loc[1] + 26:loc[1] + 28] = b'\xff\xff'
    elif kind == 'crc':
        # A byte in the middle of the largest entry's stored data.
        ends = loc[1:] + [cd]
        i = max(range(len(loc)), key=lambda k: ends[k] - loc[k])
        b[(loc[i] + ends[i]) // 2] ^= 0x55
    else: raise SystemExit('unknown damage ' + kind)
    open(dst, 'wb').write(b)
def run(args):
    return subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL)
def names(path):
    r = run(['zipinfo', '-1', path])
    return r.stdout.decode().splitlines() if r.returncode in (0, 1) else []
def good(path, pwd):
    # unzip, and 7z for what unzip cannot decrypt (AES): each entry on its
    # own, so that one bad entry does not hide the others.
    out = {}
    for n in names(path):
        if n.endswith('/'): out[n] = b''; continue
        r = run(['unzip', '-p'] + (['-P', pwd] if pwd else []) + [path, n])
        if r.returncode != 0 and pwd: r = run(['7z', 'x', '-so', '-p' + pwd, path, n])
        if r.returncode == 0: out[n] = r.stdout
    return out
def check(ref, out, pwd, original, err):
    want, have, bad = good(ref, pwd), good(out, pwd), []
    told, kept = open(err).read(), names(out)
    for n in kept:
        if n not in have and ('kept damaged: ' + n) not in told:
            bad.append('repaired entry does not read back: ' + n)
    for n, data in want.items():
        if n not in have: bad.append('zip -FF recovered, repair did not: ' + n)
        elif have[n] != data: bad.append('bytes differ from zip -FF: ' + n)
    if original:
        for n in names(original):
            if n not in kept and ('not recovered: ' + n.rstrip('/')) not in told:
                bad.append('dropped without a word: ' + n)
    # zip -FF gives some inputs up whole (a cut archive with data
    # descriptors): the repair must still recover something there.
    if not want and not have: bad.append('nothing recovered by either repair')
    print('\n'.join(bad)); sys.exit(1 if bad else 0)
if __name__ == '__main__':
    {'tree': lambda: make_tree(), 'damage': lambda: damage(*sys.argv[2:5]),
     'check': lambda: check(*sys.argv[2:7])}[sys.argv[1]]()
)PY";

// How a row's archive is made, in the folder "tree" holds the files.
enum class Maker {
    Zip,
    ZipDescriptors,
    ZipPipe,
    Zip64,
    ZipTraditional,
    SevenZip,
    SevenZipAes,
    Zipdrive
};

struct RepairCase {
    char const* title;
    Maker maker;
    char const* damage;  // a kind of damage() above
};

void PrintTo(RepairCase const& c, std::ostream* out) {
    *out << c.title;
}

std::string makeCommand(Maker maker) {
    std::string const p = kPassphrase;
    switch (maker) {
        case Maker::Zip:
            return "cd tree && zip -q -r ../base.zip .";
        case Maker::ZipDescriptors:
            return "cd tree && zip -q -r -fd ../base.zip .";
        case Maker::ZipPipe:
            return "cd tree && zip -q -r - . | cat > ../base.zip";
        case Maker::Zip64:
            return "cd tree && zip -q -r -fz ../base.zip .";
        case Maker::ZipTraditional:
            return "cd tree && zip -q -r -P " + p + " ../base.zip .";
        case Maker::SevenZip:
            return "cd tree && 7z a -tzip -bso0 -bsp0 ../base.zip .";
        case Maker::SevenZipAes:
            return "cd tree && 7z a -tzip -mem=AES256 -p" + p + " -bso0 -bsp0 ../base.zip .";
        case Maker::Zipdrive:
            return "cd tree && " + zipdrivePath() + " create ../base.zip a.txt b.txt d r.bin e.txt";
    }
    return {};
}

bool encrypted(Maker maker) {
    return maker == Maker::ZipTraditional || maker == Maker::SevenZipAes;
}

class ZipdriveRepair : public testing::TestWithParam<RepairCase> {
  protected:
    void SetUp() override {
        for (char const* tool : {"python3", "zip", "unzip", "7z"})
            if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
        folder = temp.path("work");
        std::filesystem::create_directories(folder);
        writeFile(folder + "/repair.py", kScript);
    }

    // Runs a command in the folder; fails the test with its message.
    void must(std::string const& command, char const* what) {
        std::string out;
        std::string err;
        int const status = runIn(folder, command, &out, &err);
        ASSERT_EQ(status, 0) << what << " failed: " << command << "\n" << out << err;
    }

    testsupport::TempFolder temp;
    std::string folder;
};

TEST_P(ZipdriveRepair, HoldsWhatZipRepairRecoversAndPassesTheTest) {
    RepairCase const& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(must("python3 repair.py tree", "making the tree"));
    ASSERT_NO_FATAL_FAILURE(must(makeCommand(c.maker), "making the archive"));
    ASSERT_NO_FATAL_FAILURE(
        must(std::string("python3 repair.py damage ") + c.damage + " base.zip damaged.zip",
             "damaging the archive"));
    // The oracle: Info-ZIP's repair, its question answered for it.
    runIn(folder, "yes | zip -FF damaged.zip --out ref.zip >/dev/null 2>&1");

    std::string err;
    int const status = runIn(folder, zipdrivePath() + " repair damaged.zip out.zip", nullptr, &err);
    // 1 where something was not recovered: the repaired archive is written
    // all the same.
    ASSERT_TRUE(status == 0 || status == 1) << err;
    ASSERT_TRUE(std::filesystem::exists(folder + "/out.zip")) << err;
    writeFile(folder + "/repair-err.txt", err);
    EXPECT_EQ(std::filesystem::status(folder + "/out.zip").permissions() &
                  std::filesystem::perms::owner_read,
              std::filesystem::perms::owner_read);

    std::string const pwd = encrypted(c.maker) ? kPassphrase : "";
    std::string const test =
        c.maker == Maker::SevenZipAes
            ? "7z t -p" + pwd + " out.zip"
            : "unzip -tq " + (pwd.empty() ? std::string() : "-P " + pwd + " ") + "out.zip";
    // An entry whose data fail their check is kept as it is stored: the
    // peer's test finds it damaged.
    std::string const damage = c.damage;
    std::string out;
    EXPECT_EQ(runIn(folder, test, &out) == 0, damage != "crc") << test << "\n"
                                                               << out << "\nrepair said:\n"
                                                               << err;

    // Where the central directory is still there, every entry it names is
    // either recovered or named as lost.
    bool const listed = damage != "cut" && damage != "nocd";
    std::string const check = "python3 repair.py check ref.zip out.zip '" + pwd + "' " +
                              (listed ? "base.zip" : "''") + " repair-err.txt";
    EXPECT_EQ(runIn(folder, check, &out), 0) << out << "\nrepair said:\n" << err;
}

std::string caseName(testing::TestParamInfo<RepairCase> const& info) {
    return info.param.title;
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, ZipdriveRepair,
    testing::Values(
        RepairCase{.title = "ZipCutTail", .maker = Maker::Zip, .damage = "cut"},
        RepairCase{.title = "ZipNoCentralDirectory", .maker = Maker::Zip, .damage = "nocd"},
        RepairCase{.title = "ZipJunkInFront", .maker = Maker::Zip, .damage = "front"},
        RepairCase{.title = "ZipJunkBetween", .maker = Maker::Zip, .damage = "between"},
        RepairCase{.title = "ZipDamagedLocalHeader", .maker = Maker::Zip, .damage = "header"},
        RepairCase{.title = "ZipWrongCrc", .maker = Maker::Zip, .damage = "crc"},
        RepairCase{.title = "SevenZipCutTail", .maker = Maker::SevenZip, .damage = "cut"},
        RepairCase{
            .title = "SevenZipNoCentralDirectory", .maker = Maker::SevenZip, .damage = "nocd"},
        RepairCase{.title = "SevenZipJunkBetween", .maker = Maker::SevenZip, .damage = "between"},
        RepairCase{
            .title = "SevenZipDamagedLocalHeader", .maker = Maker::SevenZip, .damage = "header"},
        RepairCase{.title = "SevenZipWrongCrc", .maker = Maker::SevenZip, .damage = "crc"},
        RepairCase{.title = "ZipdriveCutTail", .maker = Maker::Zipdrive, .damage = "cut"},
        RepairCase{
            .title = "ZipdriveNoCentralDirectory", .maker = Maker::Zipdrive, .damage = "nocd"},
        RepairCase{.title = "ZipdriveJunkInFront", .maker = Maker::Zipdrive, .damage = "front"},
        RepairCase{
            .title = "ZipdriveDamagedLocalHeader", .maker = Maker::Zipdrive, .damage = "header"},
        RepairCase{.title = "ZipdriveWrongCrc", .maker = Maker::Zipdrive, .damage = "crc"},
        RepairCase{.title = "DescriptorsNoCentralDirectory",
                   .maker = Maker::ZipDescriptors,
                   .damage = "nocd"},
        RepairCase{
            .title = "DescriptorsJunkBetween", .maker = Maker::ZipDescriptors, .damage = "between"},
        RepairCase{.title = "DescriptorsWrongCrc", .maker = Maker::ZipDescriptors, .damage = "crc"},
        RepairCase{.title = "PipeNoCentralDirectory", .maker = Maker::ZipPipe, .damage = "nocd"},
        RepairCase{.title = "PipeJunkBetween", .maker = Maker::ZipPipe, .damage = "between"},
        RepairCase{.title = "DescriptorsCutTail", .maker = Maker::ZipDescriptors, .damage = "cut"},
        RepairCase{.title = "Zip64NoCentralDirectory", .maker = Maker::Zip64, .damage = "nocd"},
        RepairCase{.title = "Zip64JunkInFront", .maker = Maker::Zip64, .damage = "front"},
        RepairCase{.title = "TraditionalNoCentralDirectory",
                   .maker = Maker::ZipTraditional,
                   .damage = "nocd"},
        RepairCase{
            .title = "TraditionalJunkBetween", .maker = Maker::ZipTraditional, .damage = "between"},
        RepairCase{.title = "AesNoCentralDirectory", .maker = Maker::SevenZipAes, .damage = "nocd"},
        RepairCase{.title = "AesCutTail", .maker = Maker::SevenZipAes, .damage = "cut"}),
    caseName);

// ---- the repair's own safety: the input is never the output, and an
// output is replaced only by a complete repaired archive ------------------

class ZipdriveRepairSafety : public testing::Test {
  protected:
    void SetUp() override {
        folder = temp.path("work");
        std::filesystem::create_directories(folder);
        writeFile(folder + "/a.txt", std::string(5000, 'a'));
        writeFile(folder + "/b.txt", "b");
        ASSERT_EQ(runIn(folder, zipdrivePath() + " create in.zip a.txt b.txt"), 0);
        original = readFile(folder + "/in.zip");
    }

    int repair(std::string const& args, std::string* err) {
        return runIn(folder, zipdrivePath() + " repair " + args, nullptr, err);
    }

    // The folder's names, to see that no temporary is left behind.
    size_t fileCount() {
        size_t n = 0;
        for (auto const& e : std::filesystem::directory_iterator(folder)) {
            (void)e;
            ++n;
        }
        return n;
    }

    testsupport::TempFolder temp;
    std::string folder;
    std::string original;
};

TEST_F(ZipdriveRepairSafety, AnOutputThatIsTheInputIsRefusedHoweverItIsNamed) {
    ASSERT_EQ(::symlink("in.zip", (folder + "/link.zip").c_str()), 0);
    ASSERT_EQ(::link((folder + "/in.zip").c_str(), (folder + "/hard.zip").c_str()), 0);
    std::filesystem::create_directories(folder + "/sub");
    for (char const* output : {"in.zip", "./in.zip", "sub/../in.zip", "link.zip", "hard.zip"}) {
        std::string err;
        EXPECT_EQ(repair(std::string("in.zip ") + output, &err), 1) << output;
        EXPECT_NE(err.find("(E307)"), std::string::npos) << output << ": " << err;
        EXPECT_EQ(readFile(folder + "/in.zip"), original) << output;
    }
    EXPECT_EQ(fileCount(), 6u);  // in, a, b, link, hard, sub and nothing else
}

TEST_F(ZipdriveRepairSafety, AnOutputIsReplacedOnlyByACompleteRepair) {
    writeFile(folder + "/old.zip", "the old output");
    // Nothing to recover: the old output stays as it was, and no temporary
    // is left beside it.
    writeFile(folder + "/junk.zip", std::string(3000, 'j') + "PK\x03\x04");
    size_t const before = fileCount();
    std::string err;
    EXPECT_EQ(repair("junk.zip old.zip", &err), 1);
    EXPECT_NE(err.find("(E5)"), std::string::npos) << err;
    EXPECT_EQ(readFile(folder + "/old.zip"), "the old output");
    EXPECT_EQ(fileCount(), before);

    // An output that is a symbolic link is not written through.
    writeFile(folder + "/elsewhere.txt", "keep");
    ASSERT_EQ(::symlink("elsewhere.txt", (folder + "/dangling.zip").c_str()), 0);
    EXPECT_EQ(repair("in.zip dangling.zip", &err), 1);
    EXPECT_EQ(readFile(folder + "/elsewhere.txt"), "keep");
    EXPECT_EQ(fileCount(), before + 2);

    // A repair that succeeds takes the old output's place, keeping its mode.
    ASSERT_EQ(::chmod((folder + "/old.zip").c_str(), 0640), 0);
    EXPECT_EQ(repair("in.zip old.zip", &err), 0) << err;
    EXPECT_EQ(runIn(folder, zipdrivePath() + " test old.zip"), 0);
    EXPECT_EQ(testsupport::lstatOf(folder + "/old.zip").st_mode & 0777, 0640u);
    EXPECT_EQ(fileCount(), before + 2);
    // A missing input is the file's own error, and nothing is made.
    EXPECT_EQ(repair("missing.zip new.zip", &err), 1);
    EXPECT_NE(err.find("(E302)"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(folder + "/new.zip"));
}

}  // namespace
