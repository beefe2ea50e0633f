// The 7z family and RAR as a user reads them: archives that 7z a and
// xorriso make, and the RAR fixtures of libarchive's test suite, listed,
// tested and extracted by velborc with the bytes, names and modes that 7z x
// and bsdtar -xf give; encrypted and damaged ones fail with their message,
// a non-zero exit and nothing outside the target. And -translate on text
// entries of ZIP, tar, tar in gzip and 7z, to disk and to the console.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using namespace velborc;
namespace fs = std::filesystem;

bool inCI() {
    char const* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

#define REQUIRE_PEER(tool)                                                 \
    do {                                                                   \
        if (testsupport::runShell(std::string("command -v ") + tool +      \
                                  " >/dev/null 2>&1; echo $?") != "0\n") { \
            if (inCI()) FAIL() << tool << " is not installed";             \
            GTEST_SKIP() << tool << " is not installed";                   \
        }                                                                  \
    } while (0)

std::string shell(Sandbox const& box, std::string const& command, int* status = nullptr) {
    return testsupport::runShell("cd '" + box.dir().string() + "' && " + command + " 2>&1", status);
}

// Every entry under a folder with its kind, mode and bytes (or link target),
// one line each, sorted: what two extractions must agree on.
std::string treeOf(Sandbox const& box, std::string const& folder, bool modes = true) {
    std::string const mode = modes ? "$(stat -c %a \"$p\")" : "";
    return shell(box, "cd '" + folder +
                          "' && find . -mindepth 1 | LC_ALL=C sort | while read -r p; do "
                          "if [ -L \"$p\" ]; then echo \"$p -> $(readlink \"$p\")\"; "
                          "elif [ -d \"$p\" ]; then echo \"$p/ " +
                          mode +
                          "\"; "
                          "else echo \"$p " +
                          mode +
                          " $(md5sum < \"$p\" | cut -c1-32)\"; "
                          "fi; done");
}

void makeTree(Sandbox const& box) {
    box.write({"t/d/a.txt", "alpha\n"});
    box.write({"t/d/empty", ""});
    box.write({"t/d/sub/", "", 0751});
    box.write({"t/e/"});
    box.write({"t/d/\xc3\xbcn\xc3\xaf.txt", "unicode\n"});
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += static_cast<char>((i * 7919) >> 3);
    box.write({"t/d/bin.dat", bytes, 0755});
    shell(box, "ln -s a.txt t/d/link");
}

struct SevenZipForm {
    char const* name;
    char const* options;     // of 7z a
    char const* archive;     // what velborc opens
    char const* passphrase;  // typed when asked, or null
};

SevenZipForm const kSevenZipForms[] = {
    {"Default", "", "a.7z", nullptr},
    {"PPMd", "-m0=PPMd", "a.7z", nullptr},
    {"Stored", "-mx0", "a.7z", nullptr},
    {"Encrypted", "-psecret", "a.7z", "secret"},
    {"EncryptedHeaders", "-psecret -mhe=on", "a.7z", "secret"},
    {"Volumes", "-v1k", "a.7z.001", nullptr},
};

class SevenZipForms : public ::testing::TestWithParam<SevenZipForm> {};

TEST_P(SevenZipForms, ExtractAsSevenZipExtracts) {
    REQUIRE_PEER("7z");
    SevenZipForm const& form = GetParam();
    Sandbox box;
    makeTree(box);
    int status = 0;
    std::string const made =
        shell(box, std::string("cd t && 7z a -bd -snl ") + form.options + " ../a.7z d e", &status);
    ASSERT_EQ(status, 0) << made;
    shell(box, std::string("7z x -bd -y -oref ") + (form.passphrase ? "-psecret " : "") +
                   form.archive + " >/dev/null");
    std::string const input = form.passphrase ? std::string(form.passphrase) + "\n" : "";

    Outcome const extracted =
        box.run(Case{.args = {"-extract", "-directories", form.archive, "out/"}, .input = input});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    EXPECT_EQ(treeOf(box, "out"), treeOf(box, "ref"));
    EXPECT_FALSE(extracted.holds("secret")) << extracted.output;

    Outcome const tested = box.run(Case{.args = {"-test", form.archive}, .input = input});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    Outcome const viewed = box.run(Case{.args = {"-view", form.archive}, .input = input});
    EXPECT_EQ(viewed.exitCode, 0) << viewed.output;
    EXPECT_TRUE(viewed.holds("d/bin.dat")) << viewed.output;
}

INSTANTIATE_TEST_SUITE_P(Peers, SevenZipForms, ::testing::ValuesIn(kSevenZipForms),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(SevenZipPassphrase, AWrongOneWritesNothingAndHiddenHeadersNeedOne) {
    REQUIRE_PEER("7z");
    Sandbox box;
    makeTree(box);
    shell(box, "cd t && 7z a -bd -psecret ../p.7z d && 7z a -bd -psecret -mhe=on ../h.7z d");
    Outcome const wrong =
        box.run(Case{.args = {"-extract", "-directories", "p.7z", "out/"}, .input = "wrong\n"});
    EXPECT_NE(wrong.exitCode, 0) << wrong.output;
    EXPECT_TRUE(wrong.holds("Incorrect passphrase for file:")) << wrong.output;
    EXPECT_FALSE(box.exists("out/d/a.txt"));
    EXPECT_FALSE(box.exists("out/d/bin.dat"));

    Outcome const hidden = box.run(Case{.args = {"-view", "h.7z"}});
    EXPECT_EQ(hidden.exitCode, 75) << hidden.output;
    EXPECT_TRUE(hidden.holds("unable to open")) << hidden.output;
}

TEST(SevenZipVolumes, AMissingMiddleVolumeIsAskedForAndTheRunEndsWithoutAnAnswer) {
    REQUIRE_PEER("7z");
    Sandbox box;
    makeTree(box);
    shell(box,
          "head -c 9000 /dev/urandom > t/d/r.bin && cd t && 7z a -bd -v1k ../a.7z d && "
          "mkdir ../away && mv ../a.7z.003 ../away/");
    Outcome const missing = box.run(Case{.args = {"-test", "a.7z.001"}});
    EXPECT_NE(missing.exitCode, 0) << missing.output;
    EXPECT_TRUE(missing.holds("piece 3")) << missing.output;
    // Once it is back, nothing past the last volume is asked for.
    shell(box, "mv away/a.7z.003 .");
    Outcome const whole = box.run(Case{.args = {"-test", "a.7z.001"}});
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_FALSE(whole.holds("piece")) << whole.output;
}

// Every volume after the first lies in another folder: the run asks for
// it once, and the walk (a link's target read beside the pass included)
// finds the volumes where the answer put them, in -test as in -extract.
struct VolumeRun {
    char const* title;
    std::vector<std::string> args;
};

VolumeRun const kVolumeRuns[] = {
    {.title = "Test", .args = {"-test", "a.7z.001"}},
    {.title = "Extract", .args = {"-extract", "-directories", "a.7z.001", "out/"}},
};

TEST(SevenZipVolumes, AVolumeElsewhereIsAskedForOncePerRun) {
    REQUIRE_PEER("7z");
    for (VolumeRun const& c : kVolumeRuns) {
        SCOPED_TRACE(c.title);
        Sandbox box;
        makeTree(box);
        int status = 0;
        std::string const made =
            shell(box,
                  "head -c 9000 /dev/urandom > t/d/r.bin && cd t && 7z a -bd -snl "
                  "-v1k ../a.7z d && cd .. && 7z x -bd "
                  "-y -oref a.7z.001 >/dev/null && mkdir away && "
                  "for v in a.7z.0*; do [ $v = a.7z.001 ] || mv $v away/; done",
                  &status);
        ASSERT_EQ(status, 0) << made;
        Outcome const run =
            box.run(Case{.args = c.args, .input = box.path("away").string() + "\n"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        size_t const asked = run.output.find("Enter the location of piece");
        ASSERT_NE(asked, std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Enter the location of piece", asked + 1), std::string::npos)
            << run.output;
        if (c.args[0] == "-extract") {
            EXPECT_EQ(treeOf(box, "out"), treeOf(box, "ref"));
        }
    }
}

// A Joliet tree without Rock Ridge: no modes, no links.
constexpr char kJolietOnly[] =
    "xorriso -rockridge off -joliet on -outdev a.iso -map t/d / >/dev/null";

// Rock Ridge names too long for their directory records: a 150- and a
// 240-character file, a 180-character folder.
constexpr char kLongNames[] =
    "d=t/d/$(printf %180s | tr ' ' d) && mkdir -p \"$d\" && "
    "echo long > t/d/$(printf %150s | tr ' ' a) && "
    "echo longer > \"$d\"/$(printf %240s | tr ' ' b) && "
    "xorriso -as mkisofs -R -J -o a.iso t/d";

// Folders deeper than 8 levels, which genisoimage relocates under
// rr_moved with a child link in their place.
constexpr char kRelocated[] =
    "mkdir -p t/d/deep/d0/d1/d2/d3/d4/d5/d6/d7/d8 && "
    "echo x > t/d/deep/d0/d1/d2/d3/d4/d5/d6/d7/d8/leaf.txt && "
    "genisoimage -quiet -R -o a.iso t/d";

// A link whose 155-character target does not fit its directory record.
constexpr char kLongLink[] =
    "ln -s \"$(printf './%.0s' $(seq 75))a.txt\" t/d/link-long && "
    "xorriso -as mkisofs -R -o a.iso t/d";

// Images as xorriso and genisoimage make them, read as 7z and bsdtar read
// them.

struct Image {
    char const* name;
    char const* make;     // the command that makes a.iso of t/d
    bool cutHfs;          // the image is the HFS+ partition of a hybrid
    bool modes;           // the image keeps modes (Joliet names come without)
    char const* heading;  // the view's heading names the type found
    // The peer whose extraction is the reference: 7z reads the Joliet tree
    // of an image that has both, bsdtar the Rock Ridge one.
    char const* judge = "7z x -bd -y -oref";
    char const* unlisted = nullptr;  // a name the view must not show
};

Image const kImages[] = {
    {"RockRidge", "xorriso -as mkisofs -R -o a.iso t/d", false, true, "Viewing .ISO:"},
    {"RockRidgeJoliet", "xorriso -as mkisofs -R -J -o a.iso t/d", false, true,
     "Viewing .ISO:", "mkdir ref && bsdtar -C ref -xf"},
    // A long name goes on in another sector of the image.
    {"RockRidgeJolietLongNames", kLongNames, false, true,
     "Viewing .ISO:", "mkdir ref && bsdtar -C ref -xf"},
    {"JolietOnly", kJolietOnly, false, false, "Viewing .ISO:"},
    {"HfsPlus", "xorriso -as mkisofs -R -hfsplus -o a.iso t/d", true, true, "Viewing .HFS:"},
    {"RockRidgeRelocated", kRelocated, false, true,
     "Viewing .ISO:", "mkdir ref && bsdtar -C ref -xf", "rr_moved"},
    {"RockRidgeLongLink", kLongLink, false, true,
     "Viewing .ISO:", "mkdir ref && bsdtar -C ref -xf"},
};

class DiscImages : public ::testing::TestWithParam<Image> {};

TEST_P(DiscImages, ListAndExtractAsSevenZip) {
    REQUIRE_PEER("xorriso");
    REQUIRE_PEER("7z");
    REQUIRE_PEER("bsdtar");
    Image const& image = GetParam();
    Sandbox box;
    makeTree(box);
    int status = 0;
    std::string const made = shell(box, image.make, &status);
    ASSERT_EQ(status, 0) << made;
    std::string file = "a.iso";
    if (image.cutHfs) {
        // The Apple partition map's HFS+ partition to the image's end.
        shell(box,
              "/usr/bin/python3 -c \"import struct;d=open('a.iso','rb').read();"
              "bs=struct.unpack('>H',d[2:4])[0];e=[d[i*bs:(i+1)*bs] for i in range(1,9)];"
              "s=[struct.unpack('>I',x[8:12])[0] for x in e if x[:2]==b'PM' and "
              "x[48:57]==b'Apple_HFS'][0];open('a.hfs','wb').write(d[s*bs:])\"");
        file = "a.hfs";
    }
    shell(box, std::string(image.judge) + " " + file + " >/dev/null");
    Outcome const extracted = box.run(Case{.args = {"-extract", "-directories", file, "out/"}});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    EXPECT_EQ(treeOf(box, "out", image.modes), treeOf(box, "ref", image.modes));
    Outcome const viewed = box.run(Case{.args = {"-view", file}});
    EXPECT_EQ(viewed.exitCode, 0) << viewed.output;
    EXPECT_TRUE(viewed.holds(image.heading)) << viewed.output;
    if (image.unlisted) {
        EXPECT_FALSE(viewed.holds(image.unlisted)) << viewed.output;
    }
    Outcome const tested = box.run(Case{.args = {"-test", file}});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
}

INSTANTIATE_TEST_SUITE_P(Peers, DiscImages, ::testing::ValuesIn(kImages),
                         [](auto const& info) { return std::string(info.param.name); });

// An image's entries without a mode of their own (a Joliet tree's) get the
// system's defaults under the umask; stored Rock Ridge modes and links stay
// where the image has both trees.
TEST(DiscImages, ModesWithoutRockRidgeFollowTheUmask) {
    REQUIRE_PEER("xorriso");
    constexpr char kBoth[] = "xorriso -as mkisofs -R -J -o a.iso t/d";
    struct Row {
        char const* make;  // the command that makes a.iso of t/d
        char const* path;
        int mode;  // -1: a symbolic link
    };
    Row const rows[] = {
        {.make = kJolietOnly, .path = "out/a.txt", .mode = 0600},
        {.make = kJolietOnly, .path = "out/bin.dat", .mode = 0600},
        {.make = kJolietOnly, .path = "out/sub", .mode = 0700},
        {.make = kBoth, .path = "out/bin.dat", .mode = 0755},
        {.make = kBoth, .path = "out/sub", .mode = 0751},
        {.make = kBoth, .path = "out/link", .mode = -1},
    };
    for (Row const& row : rows) {
        Sandbox box;
        makeTree(box);
        int status = 0;
        std::string const made = shell(box, row.make, &status);
        ASSERT_EQ(status, 0) << made;
        Outcome const extracted =
            box.run(Case{.args = {"-extract", "-directories", "a.iso", "out/"},
                         .wrapper = {"/bin/sh", "-c", "umask 077; exec \"$0\" \"$@\""}});
        EXPECT_EQ(extracted.exitCode, 0) << row.make << extracted.output;
        if (row.mode < 0) {
            EXPECT_EQ(shell(box, std::string("readlink ") + row.path), "a.txt\n")
                << row.make << " " << row.path;
            continue;
        }
        EXPECT_EQ(box.mode(row.path), row.mode) << row.make << " " << row.path;
    }
}

// A whole Rock Ridge name is confined to the target as every entry is: the
// 150-character name's part in its continuation area turned into a climb
// out. A name holds no slash: the entry is refused by name as damaged; the
// others come out.
TEST(DiscImages, AContinuedNameThatClimbsOutIsRefused) {
    REQUIRE_PEER("xorriso");
    REQUIRE_PEER("/usr/bin/python3");
    Sandbox box;
    makeTree(box);
    int status = 0;
    std::string const made = shell(box, kLongNames, &status);
    ASSERT_EQ(status, 0) << made;
    std::string const patched =
        shell(box,
              "/usr/bin/python3 -c \"d=bytearray(open('a.iso','rb').read());"
              "c=b'/../../../../x';i=d.rfind(b'a'*30)+30;"
              "j=next(k for k in range(i,i+200) if d[k]!=97);"
              "d[j-len(c):j]=c;open('b.iso','wb').write(d)\"",
              &status);
    ASSERT_EQ(status, 0) << patched;
    Outcome const extracted =
        box.run(Case{.args = {"-extract", "-directories", "b.iso", "in/out/"}});
    EXPECT_TRUE(extracted.holds("Name or link target is damaged in the archive:"))
        << extracted.output;
    EXPECT_NE(extracted.exitCode, 0) << extracted.output;
    EXPECT_EQ(box.mode("x"), -1);
    EXPECT_EQ(box.mode("in/x"), -1);
    EXPECT_EQ(shell(box, "find in -name x"), "");
    EXPECT_NE(box.mode("in/out/" + std::string(180, 'd') + "/" + std::string(240, 'b')), -1);
}

// A Rock Ridge name whose continuation area loops, cycles, chains on past
// the bound or lies outside the image, or goes on with slashes: the entry
// is named in a warning and neither extracted nor passed as tested, and
// the run fails; the other file comes out. The 150-character name's area
// is pointed at areas written into the image's zero padding.
TEST(DiscImages, ADamagedContinuedNameIsNamedAndFails) {
    REQUIRE_PEER("xorriso");
    REQUIRE_PEER("/usr/bin/python3");
    constexpr char kPatch[] =
        "/usr/bin/python3 -c \"import re,sys;m=sys.argv[1];"
        "d=bytearray(open('a.iso','rb').read());"
        "i=re.search(rb'NM.\\x01\\x01aaaa',d).start();j=d.index(b'CE\\x1c\\x01',i);"
        "S=len(d)//2048-2;assert not any(d[S*2048:]);"
        "b=lambda v:v.to_bytes(4,'little')+v.to_bytes(4,'big');"
        "ce=lambda s,o:b'CE\\x1c\\x01'+b(s)+b(o)+b(40);"
        "nm=lambda t,f:b'NM'+bytes([5+len(t),1,f])+t;"
        "put=lambda k,x:d.__setitem__(slice(S*2048+k*40,S*2048+k*40+len(x)),x);"
        "d[j:j+28]=ce(0xFFFFFF if m=='outside' else S,0);"
        "m=='loop' and put(0,nm(b'x',1)+ce(S,0));"
        "m=='cycle' and (put(0,nm(b'x',1)+ce(S,40)),put(1,nm(b'y',1)+ce(S,0)));"
        "m=='chain' and [put(k,nm(b'x',1)+ce(S,40*k+40)) for k in range(12)];"
        "m=='slash' and put(0,nm(b'/x/y',0));"
        "open('b.iso','wb').write(d)\" ";
    struct Row {
        char const* damage;
    };
    Row const rows[] = {{.damage = "loop"},
                        {.damage = "cycle"},
                        {.damage = "chain"},
                        {.damage = "outside"},
                        {.damage = "slash"}};
    for (Row const& row : rows) {
        Sandbox box;
        box.write({"t/d/" + std::string(150, 'a'), "long\n"});
        box.write({"t/d/b.txt", "short\n"});
        int status = 0;
        std::string const made = shell(box, "xorriso -as mkisofs -R -o a.iso t/d", &status);
        ASSERT_EQ(status, 0) << made;
        std::string const patched = shell(box, kPatch + std::string(row.damage), &status);
        ASSERT_EQ(status, 0) << row.damage << patched;
        Outcome const extracted =
            box.run(Case{.args = {"-extract", "-directories", "b.iso", "out/"}});
        EXPECT_NE(extracted.exitCode, 0) << row.damage << extracted.output;
        EXPECT_TRUE(extracted.holds("Name or link target is damaged in the archive:"))
            << row.damage << extracted.output;
        EXPECT_EQ(shell(box, "cd out && find . | LC_ALL=C sort"), ".\n./b.txt\n") << row.damage;
        Outcome const tested = box.run(Case{.args = {"-test", "b.iso"}});
        EXPECT_NE(tested.exitCode, 0) << row.damage << tested.output;
        EXPECT_TRUE(tested.holds("Name or link target is damaged in the archive:"))
            << row.damage << tested.output;
    }
}

// The UDF image genisoimage makes (beside ISO 9660), and the same image
// without its ISO 9660 descriptors (the UDF recognition sequence moved to
// where they stood): a pure UDF image. Both read as 7z x reads them.
TEST(DiscImages, UdfAsSevenZipReadsIt) {
    REQUIRE_PEER("genisoimage");
    REQUIRE_PEER("7z");
    REQUIRE_PEER("/usr/bin/python3");
    constexpr char kPureUdf[] =
        "/usr/bin/python3 -c \"S=2048;d=bytearray(open('a.iso','rb').read());"
        "v=[bytes(d[s*S:(s+1)*S]) for s in range(16,32) if d[s*S+1:s*S+6] in "
        "(b'BEA01',b'NSR02',b'NSR03',b'TEA01')];d[16*S:32*S]=bytes(16*S);"
        "[d.__setitem__(slice((16+i)*S,(17+i)*S),x) for i,x in enumerate(v)];"
        "assert d[16*S+1:16*S+6]==b'BEA01';open('a.udf','wb').write(d)\"";
    struct Row {
        char const* name;
        char const* cut;   // turns a.iso into the image read, or null
        char const* file;  // the image read
    };
    Row const rows[] = {
        {.name = "UdfBesideIso9660", .cut = nullptr, .file = "a.iso"},
        {.name = "PureUdf", .cut = kPureUdf, .file = "a.udf"},
    };
    for (Row const& row : rows) {
        Sandbox box;
        makeTree(box);
        int status = 0;
        std::string made = shell(box, "genisoimage -quiet -udf -o a.iso t/d", &status);
        ASSERT_EQ(status, 0) << row.name << made;
        if (row.cut) {
            made = shell(box, row.cut, &status);
            ASSERT_EQ(status, 0) << row.name << made;
        }
        std::string const listed = shell(box, std::string("7z l ") + row.file, &status);
        ASSERT_EQ(status, 0) << row.name << listed;
        ASSERT_NE(listed.find("Type = Udf"), std::string::npos) << row.name << listed;
        shell(box, std::string("7z x -bd -y -oref ") + row.file + " >/dev/null");
        Outcome const extracted = box.run(Case{.args = {"-extract", row.file, "out/"}});
        EXPECT_EQ(extracted.exitCode, 0) << row.name << extracted.output;
        EXPECT_EQ(treeOf(box, "out"), treeOf(box, "ref")) << row.name;
        EXPECT_NE(treeOf(box, "out").find("./a.txt"), std::string::npos) << row.name;
        Outcome const tested = box.run(Case{.args = {"-test", row.file}});
        EXPECT_EQ(tested.exitCode, 0) << row.name << tested.output;
        // UDF as genisoimage writes it keeps no modes: the umask rules.
        Outcome const strict =
            box.run(Case{.args = {"-extract", row.file, "strict/"},
                         .wrapper = {"/bin/sh", "-c", "umask 077; exec \"$0\" \"$@\""}});
        EXPECT_EQ(strict.exitCode, 0) << row.name << strict.output;
        EXPECT_EQ(box.mode("strict/bin.dat"), 0600) << row.name;
        EXPECT_EQ(box.mode("strict/sub"), 0700) << row.name;
    }
}

// ---- tar in layers ----------------------------------------------------------

// A member below a symbolic link member (d/l -> /tmp, then d/l/x) is never
// written through the link nor into a folder made in its place: alike from
// a plain tar and from the same tar inside gzip or bzip2.
TEST(TarLayers, AMemberBelowALinkIsRefusedInEveryLayer) {
    REQUIRE_PEER("tar");
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("bzip2");
    Sandbox box;
    box.write({"x", "x\n"});
    box.write({"ok.txt", "ok\n"});
    int status = 0;
    std::string const made = shell(box,
                                   "mkdir d && ln -s /tmp d/l && tar cf t.tar d/l ok.txt && "
                                   "tar rf t.tar --transform 's,^x,d/l/x,' x && gzip -k t.tar && "
                                   "bzip2 -k t.tar",
                                   &status);
    ASSERT_EQ(status, 0) << made;
    struct Row {
        char const* archive;
    };
    Row const rows[] = {{.archive = "t.tar"}, {.archive = "t.tar.gz"}, {.archive = "t.tar.bz2"}};
    for (Row const& row : rows) {
        std::string const out = std::string("out-") + row.archive;
        Outcome const extracted = box.run(Case{.args = {"-extract", row.archive, out + "/"}});
        EXPECT_EQ(extracted.exitCode, 1) << row.archive << extracted.output;
        EXPECT_TRUE(extracted.holds("Can't create: " + out + "/d/l/x"))
            << row.archive << extracted.output;
        EXPECT_EQ(box.read(out + "/ok.txt"), "ok\n") << row.archive;
        EXPECT_EQ(box.mode(out + "/d/l"), -1) << row.archive << ": something stands for the link";
    }
}

// ---- skipped entries --------------------------------------------------------

// A folder made only on the way to entries that are all skipped (encrypted,
// no passphrase given) does not stay behind, empty; one that held something
// before the run, or gets a file of the run, does.
TEST(SkippedEntries, LeaveNoFolderMadeOnlyForThem) {
    REQUIRE_PEER("arj");
    REQUIRE_PEER("zip");
    struct Row {
        char const* name;
        char const* make;  // makes a.arj or a.zip of src/
        char const* archive;
        char const* before;           // made in out/ before the run, or null
        std::vector<char const*> in;  // what out/ holds after the run
    };
    Row const rows[] = {
        {.name = "ArjEncrypted",
         .make = "arj a -gsecret a.arj src/one",
         .archive = "a.arj",
         .before = nullptr,
         .in = {}},
        {.name = "ArjEncryptedDeep",
         .make = "arj a -gsecret a.arj src/one src/a/b/two",
         .archive = "a.arj",
         .before = nullptr,
         .in = {}},
        {.name = "ZipEncryptedDeep",
         .make = "zip -q -P secret a.zip src/one src/a/b/two",
         .archive = "a.zip",
         .before = nullptr,
         .in = {}},
        {.name = "FolderOfBeforeStays",
         .make = "arj a -gsecret a.arj src/one",
         .archive = "a.arj",
         .before = "out/src",
         .in = {"src"}},
        {.name = "FolderWithAFileStays",
         .make = "arj a -gsecret a.arj src/one && arj a a.arj src/a/b/two",
         .archive = "a.arj",
         .before = nullptr,
         .in = {"src", "src/a", "src/a/b", "src/a/b/two"}},
    };
    for (Row const& row : rows) {
        Sandbox box;
        box.write({"src/one", "one\n"});
        box.write({"src/a/b/two", "two\n"});
        int status = 0;
        std::string const made = shell(box, std::string(row.make) + " >/dev/null", &status);
        ASSERT_EQ(status, 0) << row.name << made;
        if (row.before) box.write({std::string(row.before) + "/"});
        Outcome const extracted = box.run(Case{.args = {"-extract", row.archive, "out/"}});
        EXPECT_EQ(extracted.exitCode, 1) << row.name << extracted.output;
        EXPECT_TRUE(extracted.holds("Skipping encrypted file: out/src/one"))
            << row.name << extracted.output;
        std::string expected;
        for (char const* path : row.in)
            expected += std::string("./") + path + "\n";
        EXPECT_EQ(shell(box, "cd out && find . -mindepth 1 | LC_ALL=C sort"), expected) << row.name;
    }
}

// ---- RAR -----------------------------------------------------------------

fs::path fixtures() {
    if (char const* given = std::getenv("VELBORC_FIXTURES")) return fs::path(given) / "rar";
    return fs::path(VELBORC_SHARED_FIXTURES) / "rar";
}

struct RarFixture {
    char const* name;
    int exitCode;      // velborc's -extract
    char const* says;  // a text the run shows, or null
    // A file of the archive that the failed run must not leave in out/
    // (none of its data, or only part of it, was read).
    char const* gone = nullptr;
};

// What Debian's bsdtar reads is read the same; the encrypted ones say so;
// the damaged ones fail.
RarFixture const kRarFixtures[] = {
    {"test_read_format_rar.rar", 0, nullptr},
    {"test_read_format_rar_unicode.rar", 0, nullptr},
    {"test_read_format_rar_windows.rar", 0, nullptr},
    {"test_read_format_rar_compress_normal.rar", 0, nullptr},
    {"test_read_format_rar_compress_best.rar", 0, nullptr},
    {"test_read_format_rar_binary_data.rar", 0, nullptr},
    {"test_read_format_rar5_stored.rar", 0, nullptr},
    {"test_read_format_rar5_compressed.rar", 0, nullptr},
    {"test_read_format_rar5_solid.rar", 0, nullptr},
    {"test_read_format_rar5_multiple_files_solid.rar", 0, nullptr},
    {"test_read_format_rar5_symlink.rar", 0, nullptr},
    {"test_read_format_rar5_hardlink.rar", 0, nullptr},
    {"test_read_format_rar5_unicode.rar", 0, nullptr},
    {"test_read_format_rar5_win32.rar", 0, nullptr},
    {"test_read_format_rar5_blake2.rar", 0, nullptr},
    {"test_read_format_rar5_arm.rar", 0, nullptr},
    {"test_read_format_rar5_extra_field_version.rar", 0, nullptr},
    {"test_read_format_rar5_fileattr.rar", 0, nullptr},
    {"test_read_format_rar5_invalid_hash_valid_htime_exfld.rar", 0, nullptr},
    {"test_read_format_rar5_multiple_files.rar", 0, nullptr},
    {"test_read_format_rar5_only_crypt_exfld.rar", 0, nullptr},
    {"test_read_format_rar5_owner.rar", 0, nullptr},
    {"test_read_format_rar5_unsupported_exfld.rar", 0, nullptr},
    {"test_read_format_rar_filter.rar", 0, nullptr},
    {"test_read_format_rar_noeof.rar", 0, nullptr},
    {"test_read_format_rar_subblock.rar", 0, nullptr},
    {"test_read_format_rar_unbound_staticdata.rar", 0, nullptr},
    {"test_read_format_rar5_multiarchive.part01.rar", 0, nullptr},
    {"test_read_format_rar5_multiarchive_solid.part01.rar", 0, nullptr},
    // Self-extractors: the archive after the program, which is never run.
    {"test_read_format_rar_sfx.exe", 0, nullptr},
    {"test_read_format_rar5_sfx.exe", 0, nullptr},
    {"test_read_format_rar4_encrypted.rar", 1, "RAR encryption is not offered"},
    {"test_read_format_rar5_encrypted.rar", 1, "RAR encryption is not offered"},
    {"test_read_format_rar_encryption_header.rar", 35, "RAR encryption is not offered"},
    {"test_read_format_rar5_encrypted_filenames.rar", 35, "RAR encryption is not offered"},
    {"test_read_format_rar5_bad_window_sz_in_mltarc_file.rar", 34, nullptr},
    {"test_read_format_rar5_dirdata.rar", 34, nullptr},
    {"test_read_format_rar5_data_ready_pointer_leak.rar", -1, nullptr},
    {"test_read_format_rar_invalid1.rar", 34, nullptr},
    {"test_read_format_rar5_truncated_huff.rar", 34, nullptr},
    // libarchive ends the file's data early without an error: fewer bytes
    // than its header's size fail the file, before the walk breaks off.
    {"test_read_format_rar5_bytes_remaining_underflow.rar", 34, "File fails CRC check: out/poc.txt",
     "poc.txt"},
};

// The fixtures of stem (a volume set: every volume of it) decoded into the
// sandbox.
void unpackFixtures(Sandbox const& box, fs::path const& folder, std::string const& stem) {
    shell(box, "for f in '" + folder.string() + "/" + stem +
                   "'*.uu; do b=$(basename \"$f\" .uu); "
                   "/usr/bin/python3 -c \"import binascii,sys;o=open(sys.argv[2],'wb');"
                   "[o.write(binascii.a2b_uu(l)) for l in open(sys.argv[1],'rb') "
                   "if l.strip() and not l.startswith(b'begin') and l.strip()!=b'end']\" "
                   "\"$f\" \"$b\"; done");
}

#define REQUIRE_FIXTURE(folder, name)                                                     \
    do {                                                                                  \
        if (!fs::exists((folder) / (std::string(name) + ".uu"))) {                        \
            if (inCI()) FAIL() << (folder) << " lacks " << (name);                        \
            GTEST_SKIP() << "no RAR fixtures beside the repository (" << (folder) << ")"; \
        }                                                                                 \
    } while (0)

class RarFixtures : public ::testing::TestWithParam<RarFixture> {};

TEST_P(RarFixtures, ExtractAsBsdtarOrFailWithNothingOutside) {
    RarFixture const& row = GetParam();
    fs::path const folder = fixtures();
    REQUIRE_FIXTURE(folder, row.name);
    REQUIRE_PEER("bsdtar");
    Sandbox box;
    // A multi-volume set: every volume of its name.
    std::string stem = row.name;
    if (size_t const part = stem.find(".part01.rar"); part != std::string::npos)
        stem = stem.substr(0, part) + ".part";
    unpackFixtures(box, folder, stem);
    // What extracts whole also tests whole, its links included.
    if (row.exitCode == 0) {
        Outcome const tested = box.run(Case{.args = {"-test", row.name}});
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        EXPECT_FALSE(tested.holds("Warning")) << tested.output;
    }
    Outcome const extracted = box.run(Case{.args = {"-extract", "-directories", row.name, "out/"}});
    if (row.exitCode >= 0) {
        EXPECT_EQ(extracted.exitCode, row.exitCode) << extracted.output;
    } else {
        EXPECT_NE(extracted.exitCode, 0) << extracted.output;
    }
    EXPECT_LT(extracted.exitCode, 1000) << "ended by a signal:\n" << extracted.output;
    if (row.says) {
        EXPECT_TRUE(extracted.holds(row.says)) << extracted.output;
    }
    if (row.gone) {
        EXPECT_EQ(box.mode(std::string("out/") + row.gone), -1) << extracted.output;
    }
    // Nothing outside the target: only the volumes and out/ are there.
    std::string const outside = shell(box,
                                      "find . -mindepth 1 -maxdepth 1 ! -name out ! -name "
                                      "'*.rar' ! -name '*.exe' ! -name .velborc-output | sort");
    EXPECT_EQ(outside, "") << outside;
    if (row.exitCode == 0 && stem == row.name) {
        shell(box, "mkdir ref && cd ref && bsdtar -xf ../" + stem);
        EXPECT_EQ(treeOf(box, "out"), treeOf(box, "ref"));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RarFixtures, ::testing::ValuesIn(kRarFixtures),
                         [](auto const& info) {
                             std::string name = info.param.name;
                             std::string out;
                             for (char c : name.substr(17))
                                 out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return out;
                         });

struct RarDamage {
    char const* name;
    char const* fixture;
    size_t offset;            // the byte of the entry's stored data flipped
    char const* entry;        // the entry whose data then fails its CRC-32
    char const* extractSays;  // what -extract says of it, before " out/<entry>"
};

constexpr char const* kCrcFailed = "(W4) Warning! File fails CRC check:";

// One flipped byte of a file's stored data: libarchive passes it on as it
// reads it; the header's CRC-32 catches it.
RarDamage const kRarDamage[] = {
    {.name = "Rar4Stored",
     .fixture = "test_read_format_rar.rar",
     .offset = 72,
     .entry = "test.txt",
     .extractSays = kCrcFailed},
    // RAR 4 keeps a link's target as its data: a damaged target makes no link.
    {.name = "Rar4LinkTarget",
     .fixture = "test_read_format_rar.rar",
     .offset = 143,
     .entry = "testlink",
     .extractSays = "(W1) Warning! Can't create:"},
    {.name = "Rar5Stored",
     .fixture = "test_read_format_rar5_stored.rar",
     .offset = 74,
     .entry = "helloworld.txt",
     .extractSays = kCrcFailed},
    {.name = "Rar5StoredAmongOthers",
     .fixture = "test_read_format_rar5_stored_manyfiles.rar",
     .offset = 530,
     .entry = "cebula.txt",
     .extractSays = kCrcFailed},
    // The archive after a self-extractor's program has its checks as well.
    {.name = "Rar4SelfExtractor",
     .fixture = "test_read_format_rar_sfx.exe",
     .offset = 98897,
     .entry = "test.txt",
     .extractSays = kCrcFailed},
    {.name = "Rar5SelfExtractor",
     .fixture = "test_read_format_rar5_sfx.exe",
     .offset = 316997,
     .entry = "test.txt.txt",
     .extractSays = kCrcFailed},
};

class RarDamagedData : public ::testing::TestWithParam<RarDamage> {};

TEST_P(RarDamagedData, TestAndExtractFailTheEntryAndLeaveNothingOfIt) {
    RarDamage const& row = GetParam();
    fs::path const folder = fixtures();
    REQUIRE_FIXTURE(folder, row.fixture);
    REQUIRE_PEER("bsdtar");
    Sandbox box;
    unpackFixtures(box, folder, row.fixture);
    shell(box, std::string("mkdir ref && cd ref && bsdtar -xf ../") + row.fixture);
    std::string bytes = box.read(row.fixture);
    ASSERT_LT(row.offset, bytes.size());
    bytes[row.offset] = static_cast<char>(bytes[row.offset] ^ 0x20);
    // Its extension kept: a self-extractor is looked for in an executable.
    std::string const damaged = "damaged" + fs::path(row.fixture).extension().string();
    box.write({damaged, bytes});

    std::string const entry = row.entry;
    Outcome const tested = box.run(Case{.args = {"-test", damaged}});
    EXPECT_NE(tested.exitCode, 0) << tested.output;
    EXPECT_LT(tested.exitCode, 1000) << tested.output;
    EXPECT_TRUE(tested.holds(std::string(kCrcFailed) + " " + entry)) << tested.output;

    Outcome const extracted = box.run(Case{.args = {"-extract", "-directories", damaged, "out/"}});
    EXPECT_NE(extracted.exitCode, 0) << extracted.output;
    EXPECT_LT(extracted.exitCode, 1000) << extracted.output;
    EXPECT_TRUE(extracted.holds(std::string(row.extractSays) + " out/" + entry))
        << extracted.output;
    EXPECT_EQ(box.mode("out/" + entry), -1) << "the damaged entry was left";
    // Every other entry is there as bsdtar gives it from the intact archive.
    std::string expected;
    std::string const reference = treeOf(box, "ref");
    for (size_t at = 0; at < reference.size();) {
        size_t const end = reference.find('\n', at);
        std::string const line = reference.substr(at, end - at + 1);
        if (line.rfind("./" + entry + " ", 0) != 0) expected += line;
        at = end == std::string::npos ? reference.size() : end + 1;
    }
    EXPECT_EQ(treeOf(box, "out"), expected);
}

INSTANTIATE_TEST_SUITE_P(Flipped, RarDamagedData, ::testing::ValuesIn(kRarDamage),
                         [](auto const& info) { return std::string(info.param.name); });

// The RAR 5 block writer the made archives below share: a variable-length
// integer and a block with its header CRC-32.
constexpr char const* kRar5Blocks = R"(
import struct, zlib
def vint(n):
    out = b''
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])
def block(fields):
    body = vint(len(fields)) + fields
    return struct.pack('<I', zlib.crc32(body)) + body
)";

// A RAR 5 archive of one stored file that carries a BLAKE2sp and no CRC-32,
// made with python3's hashlib (the tree hash of its blake2s), as
// intact.rar and as damaged.rar with one data byte flipped; data.bin.ref
// is the file.
constexpr char const* kBlake2Archive = R"(
import hashlib
def blake2sp(data):
    leaves = b''
    for i in range(8):
        h = hashlib.blake2s(fanout=8, depth=2, node_offset=i, node_depth=0, inner_size=32, last_node=i == 7)
        h.update(b''.join(data[j:j + 64] for j in range(i * 64, len(data), 512)))
        leaves += h.digest()
    return hashlib.blake2s(leaves, fanout=8, depth=2, node_offset=0, node_depth=1, inner_size=32, last_node=True).digest()
data = bytes((i * 7919 >> 3) & 0xFF for i in range(1500))
name = b'data.bin'
record = vint(2) + vint(0) + blake2sp(data)
extra = vint(len(record)) + record
file = (vint(2) + vint(0x03) + vint(len(extra)) + vint(len(data)) + vint(0) + vint(len(data)) +
        vint(0o100644) + vint(0) + vint(1) + vint(len(name)) + name + extra)
archive = (b'Rar!\x1a\x07\x01\x00' + block(vint(1) + vint(0) + vint(0)) + block(file) + data +
           block(vint(5) + vint(0) + vint(0)))
open('intact.rar', 'wb').write(archive)
damaged = bytearray(archive)
damaged[archive.index(data) + 700] ^= 0x20
open('damaged.rar', 'wb').write(damaged)
open('data.bin.ref', 'wb').write(data)
)";

// The BLAKE2sp is what stands between a flipped stored byte and a sound
// file: libarchive does not check it.
TEST(RarBlake2, StoredDataIsCheckedAgainstItsHash) {
    REQUIRE_PEER("/usr/bin/python3");
    REQUIRE_PEER("bsdtar");
    Sandbox box;
    box.write({"make.py", std::string(kRar5Blocks) + kBlake2Archive});
    int status = 0;
    std::string const made = shell(box, "/usr/bin/python3 make.py", &status);
    ASSERT_EQ(status, 0) << made;
    // The intact one is sound to bsdtar and to velborc, bytes and all.
    EXPECT_EQ(shell(box, "bsdtar -xOf intact.rar | cmp - data.bin.ref && echo same"), "same\n");
    Outcome const tested = box.run(Case{.args = {"-test", "intact.rar"}});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    Outcome const extracted = box.run(Case{.args = {"-extract", "intact.rar", "out/"}});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    EXPECT_EQ(box.read("out/data.bin"), box.read("data.bin.ref"));

    Outcome const damagedTest = box.run(Case{.args = {"-test", "damaged.rar"}});
    EXPECT_NE(damagedTest.exitCode, 0) << damagedTest.output;
    EXPECT_TRUE(damagedTest.holds(std::string(kCrcFailed) + " data.bin")) << damagedTest.output;
    Outcome const damagedExtract = box.run(Case{.args = {"-extract", "damaged.rar", "bad/"}});
    EXPECT_NE(damagedExtract.exitCode, 0) << damagedExtract.output;
    EXPECT_TRUE(damagedExtract.holds(std::string(kCrcFailed) + " bad/data.bin"))
        << damagedExtract.output;
    EXPECT_EQ(box.mode("bad/data.bin"), -1) << "the damaged file was left";
}

// A RAR 5 volume set, set.part1.rar and set.part2.rar, of one stored file
// split over both: the first part's CRC-32 covers its packed bytes, the
// last part's the whole file (data.bin.ref).
constexpr char const* kSplitArchive = R"(
data = bytes((i * 7919 >> 3) & 0xFF for i in range(3000))
name = b'data.bin'
parts = [data[:1800], data[1800:]]
for n, part in enumerate(parts):
    last = n == len(parts) - 1
    main = vint(1) + vint(0) + (vint(0x01) if n == 0 else vint(0x03) + vint(n))
    flags = 0x02 | (0x08 if n > 0 else 0) | (0x10 if not last else 0)
    crc = zlib.crc32(data) if last else zlib.crc32(part)
    file = (vint(2) + vint(flags) + vint(len(part)) + vint(0x04) + vint(len(data)) +
            vint(0o100644) + struct.pack('<I', crc) + vint(0) + vint(1) + vint(len(name)) + name)
    end = vint(5) + vint(0) + vint(0 if last else 1)
    volume = b'Rar!\x1a\x07\x01\x00' + block(main) + block(file) + part + block(end)
    open('set.part%d.rar' % (n + 1), 'wb').write(volume)
open('data.bin.ref', 'wb').write(data)
)";

// A file split over volumes is checked against the CRC-32 of its last part,
// wherever the flipped byte is.
TEST(RarVolumes, SplitStoredFileIsCheckedAgainstTheWholeFilesCrc) {
    REQUIRE_PEER("/usr/bin/python3");
    struct Row {
        char const* name;
        char const* damaged;  // the volume with a data byte flipped, or null
    };
    Row const rows[] = {
        {.name = "intact", .damaged = nullptr},
        {.name = "first part", .damaged = "set.part1.rar"},
        {.name = "last part", .damaged = "set.part2.rar"},
    };
    for (Row const& row : rows) {
        Sandbox box;
        box.write({"make.py", std::string(kRar5Blocks) + kSplitArchive});
        int status = 0;
        std::string const made = shell(box, "/usr/bin/python3 make.py", &status);
        ASSERT_EQ(status, 0) << made;
        if (row.damaged) {
            std::string bytes = box.read(row.damaged);
            bytes[bytes.size() - 200] = static_cast<char>(bytes[bytes.size() - 200] ^ 0x20);
            box.write({row.damaged, bytes});
        }
        Outcome const tested = box.run(Case{.args = {"-test", "set.part1.rar"}});
        Outcome const extracted = box.run(Case{.args = {"-extract", "set.part1.rar", "out/"}});
        if (!row.damaged) {
            EXPECT_EQ(tested.exitCode, 0) << row.name << tested.output;
            EXPECT_EQ(extracted.exitCode, 0) << row.name << extracted.output;
            EXPECT_EQ(box.read("out/data.bin"), box.read("data.bin.ref")) << row.name;
            continue;
        }
        EXPECT_NE(tested.exitCode, 0) << row.name << tested.output;
        EXPECT_TRUE(tested.holds(std::string(kCrcFailed) + " data.bin"))
            << row.name << tested.output;
        EXPECT_NE(extracted.exitCode, 0) << row.name << extracted.output;
        EXPECT_TRUE(extracted.holds(std::string(kCrcFailed) + " out/data.bin"))
            << row.name << extracted.output;
        EXPECT_EQ(box.mode("out/data.bin"), -1) << row.name << ": the damaged file was left";
    }
}

// A set of three stored volumes as a RAR writer makes them: first.txt,
// big.bin split over all three, last.txt. Argument 1: 4 or 5, the RAR
// version; then (RAR 4) "old" for the names set.rar, set.r00, set.r01,
// else set.part1.rar to set.part3.rar; "bounded" for volumes that end
// where a file ends, one file each.
constexpr char const* kVolumeSet = R"(
import sys
def head4(kind, flags, fields):
    body = bytes([kind]) + struct.pack('<HH', flags, 7 + len(fields)) + fields
    return struct.pack('<H', zlib.crc32(body) & 0xFFFF) + body
def file4(name, part, whole, split, crc):
    fields = struct.pack('<IIBIIBBHI', len(part), len(whole), 3, crc, 0x50B163C0, 20, 0x30,
                         len(name), 0o100644) + name
    return head4(0x74, 0x8000 | split, fields) + part
def file5(name, part, whole, split, crc):
    flags = 0x02 | (0x08 if split & 1 else 0) | (0x10 if split & 2 else 0)
    return block(vint(2) + vint(flags) + vint(len(part)) + vint(0x04) + vint(len(whole)) +
                 vint(0o100644) + struct.pack('<I', crc) + vint(0) + vint(1) + vint(len(name)) +
                 name) + part
version = int(sys.argv[1])
old = 'old' in sys.argv[2:]
bounded = 'bounded' in sys.argv[2:]
def volume(n, last, files):
    if version == 4:
        main = head4(0x73, 0x0001 | (0 if old else 0x0010) | (0x0100 if n == 0 else 0), bytes(6))
        return b'Rar!\x1a\x07\x00' + main + files + head4(0x7B, 0 if last else 0x0001, b'')
    main = block(vint(1) + vint(0) + (vint(0x01) if n == 0 else vint(0x03) + vint(n)))
    end = block(vint(5) + vint(0) + vint(0 if last else 1))
    return b'Rar!\x1a\x07\x01\x00' + main + files + end
entry = file4 if version == 4 else file5
big = bytes((i * 7919 >> 3) & 0xFF for i in range(5000))
pieces = [big[:1500], big[1500:3500], big[3500:]]
first, last = b'first\n' * 10, b'last\n' * 7
names = ['set.rar', 'set.r00', 'set.r01'] if old else ['set.part%d.rar' % n for n in (1, 2, 3)]
for n, piece in enumerate(pieces):
    end = n == len(pieces) - 1
    if bounded:
        name, data = [(b'first.txt', first), (b'big.bin', big), (b'last.txt', last)][n]
        open(names[n], 'wb').write(volume(n, end, entry(name, data, data, 0, zlib.crc32(data))))
        continue
    files = entry(b'first.txt', first, first, 0, zlib.crc32(first)) if n == 0 else b''
    split = (1 if n > 0 else 0) | (0 if end else 2)
    files += entry(b'big.bin', piece, big, split, zlib.crc32(big) if end else zlib.crc32(piece))
    if end:
        files += entry(b'last.txt', last, last, 0, zlib.crc32(last))
    open(names[n], 'wb').write(volume(n, end, files))
)";

struct RarVolumeCase {
    char const* name;
    char const* make;      // the command that makes the set in the sandbox
    char const* first;     // the volume velborc opens
    char const* away;      // the volume moved to away/ (the next one stays)
    char const* peer;      // reads the whole set, in one folder, into ref/
    char const* asked;     // the first prompt, answered with away/
    char const* lastName;  // an entry of the last volume
    // A volume whose stored byte 200 from its end is flipped, and the
    // entry that then fails its CRC-32; the peer's test fails as well.
    char const* damaged = nullptr;
    char const* fails = nullptr;
};

constexpr char const* kSevenZipPeer = "7z x -bd -y -oref set.part1.rar";
constexpr char const* kRarFixtureSet = "test_read_format_rar5_multiarchive.part0";

RarVolumeCase const kRarVolumeCases[] = {
    {.name = "Rar5Stored",
     .make = "/usr/bin/python3 make.py 5",
     .first = "set.part1.rar",
     .away = "set.part2.rar",
     .peer = kSevenZipPeer,
     .asked = "piece 2",
     .lastName = "last.txt"},
    {.name = "Rar4Stored",
     .make = "/usr/bin/python3 make.py 4",
     .first = "set.part1.rar",
     .away = "set.part2.rar",
     .peer = kSevenZipPeer,
     .asked = "piece 2",
     .lastName = "last.txt"},
    {.name = "Rar4OldNames",
     .make = "/usr/bin/python3 make.py 4 old",
     .first = "set.rar",
     .away = "set.r00",
     .peer = "7z x -bd -y -oref set.rar",
     .asked = "piece 2",
     .lastName = "last.txt"},
    // No file runs on from one volume into the next: each volume is read
    // after the one before, up to the last.
    {.name = "Rar4VolumesEndingWhereFilesEnd",
     .make = "/usr/bin/python3 make.py 4 bounded",
     .first = "set.part1.rar",
     .away = "set.part2.rar",
     .peer = kSevenZipPeer,
     .asked = "piece 2",
     .lastName = "last.txt"},
    {.name = "Rar5VolumesEndingWhereFilesEnd",
     .make = "/usr/bin/python3 make.py 5 bounded",
     .first = "set.part1.rar",
     .away = "set.part2.rar",
     .peer = kSevenZipPeer,
     .asked = "piece 2",
     .lastName = "last.txt"},
    // libarchive's set of eight compressed volumes; bsdtar reads the set
    // as one stream.
    {.name = "Rar5CompressedEightVolumes",
     .make = nullptr,
     .first = "test_read_format_rar5_multiarchive.part01.rar",
     .away = "test_read_format_rar5_multiarchive.part03.rar",
     .peer = "mkdir ref && cat test_read_format_rar5_multiarchive.part0*.rar | bsdtar -C ref -xf -",
     .asked = "piece 3",
     .lastName = "bsdtar_test"},
    // The whole file's CRC-32 comes with its last part, in the volume after
    // the one asked for.
    {.name = "Rar5DamagedInTheLastVolume",
     .make = "/usr/bin/python3 make.py 5",
     .first = "set.part1.rar",
     .away = "set.part2.rar",
     .peer = kSevenZipPeer,
     .asked = "piece 2",
     .lastName = "last.txt",
     .damaged = "set.part3.rar",
     .fails = "big.bin"},
    {.name = "Rar4DamagedInTheLastVolume",
     .make = "/usr/bin/python3 make.py 4",
     .first = "set.part1.rar",
     .away = "set.part2.rar",
     .peer = kSevenZipPeer,
     .asked = "piece 2",
     .lastName = "last.txt",
     .damaged = "set.part3.rar",
     .fails = "big.bin"},
};

class RarVolumeSets : public ::testing::TestWithParam<RarVolumeCase> {};

// A middle volume in another folder is asked for; the answer is where it
// is, and the one after it, asked for in turn, is back beside the first.
// The set then reads as the peer reads it whole.
TEST_P(RarVolumeSets, AMiddleVolumeElsewhereIsAskedForAndReadAsThePeerReadsTheSet) {
    RarVolumeCase const& row = GetParam();
    Sandbox box;
    if (row.make) {
        REQUIRE_PEER("/usr/bin/python3");
        REQUIRE_PEER("7z");
        box.write({"make.py", std::string(kRar5Blocks) + kVolumeSet});
        int status = 0;
        std::string const made = shell(box, row.make, &status);
        ASSERT_EQ(status, 0) << made;
    } else {
        fs::path const folder = fixtures();
        REQUIRE_FIXTURE(folder, row.first);
        REQUIRE_PEER("bsdtar");
        unpackFixtures(box, folder, kRarFixtureSet);
    }
    int status = 0;
    std::string const peer = shell(box, row.peer, &status);
    ASSERT_EQ(status, 0) << peer;
    ASSERT_NE(treeOf(box, "ref", false).find(row.lastName), std::string::npos) << peer;
    if (row.damaged) {
        std::string bytes = box.read(row.damaged);
        size_t const at = bytes.size() - 200;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        box.write({row.damaged, bytes});
        int tested = 0;
        shell(box, std::string("7z t ") + row.first, &tested);
        EXPECT_NE(tested, 0) << "the peer passes the damaged set";
    }
    shell(box, std::string("mkdir away && mv ") + row.away + " away/");
    std::string const answers = (box.dir() / "away").string() + "\n" + box.dir().string() + "\n";

    Outcome const viewed = box.run(Case{.args = {"-view", row.first}, .input = answers});
    EXPECT_EQ(viewed.exitCode, 0) << viewed.output;
    EXPECT_TRUE(viewed.holds(std::string("Enter the location of ") + row.asked)) << viewed.output;
    EXPECT_TRUE(viewed.holds(row.lastName)) << "the listing stops short:\n" << viewed.output;

    Outcome const tested = box.run(Case{.args = {"-test", row.first}, .input = answers});
    Outcome const extracted =
        box.run(Case{.args = {"-extract", "-directories", row.first, "out/"}, .input = answers});
    if (!row.damaged) {
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        EXPECT_FALSE(tested.holds("Warning")) << tested.output;
        EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
        EXPECT_EQ(treeOf(box, "out", false), treeOf(box, "ref", false));
        return;
    }
    std::string const fails = row.fails;
    EXPECT_NE(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(tested.holds(std::string(kCrcFailed) + " " + fails)) << tested.output;
    EXPECT_NE(extracted.exitCode, 0) << extracted.output;
    EXPECT_TRUE(extracted.holds(std::string(kCrcFailed) + " out/" + fails)) << extracted.output;
    EXPECT_EQ(box.mode("out/" + fails), -1) << "the damaged file was left";
    // The others are as the peer gave them from the intact set.
    shell(box, "rm -f ref/" + fails);
    EXPECT_EQ(treeOf(box, "out", false), treeOf(box, "ref", false));
}

INSTANTIATE_TEST_SUITE_P(MiddleElsewhere, RarVolumeSets, ::testing::ValuesIn(kRarVolumeCases),
                         [](auto const& info) { return std::string(info.param.name); });

// A RAR whose bytes end short of its end block, as 7z judges it: what lies
// before the cut is listed and extracted, the cut is told with its place in
// the set's bytes, and the run fails. A RAR 4 that ends after a whole block,
// as its oldest writers left it, is whole to both.
struct RarCut {
    char const* name;
    char const* stem;                  // the fixtures unpacked (a set: every volume)
    char const* first;                 // the volume opened
    char const* cut;                   // the volume cut
    size_t kept;                       // its bytes kept
    char const* place;                 // where the listing ends; null: whole
    std::vector<std::string> entries;  // what lies before the cut
    char const* lost;                  // an entry after it
};

constexpr char const* kRar5Set = "test_read_format_rar5_multiarchive.part01.rar";
constexpr char const* kRar5SetPath = "home/antek/temp/build/unrar5/libarchive/bin/";

RarCut const kRarCuts[] = {
    {.name = "Rar4InsideTheSecondHeader",
     .stem = "test_read_format_rar.rar",
     .first = "test_read_format_rar.rar",
     .cut = "test_read_format_rar.rar",
     .kept = 96,
     .place = "offset 90",
     .entries = {"test.txt"},
     .lost = "testlink"},
    {.name = "Rar5SolidInsideTheThirdHeader",
     .stem = "test_read_format_rar5_solid.rar",
     .first = "test_read_format_rar5_solid.rar",
     .cut = "test_read_format_rar5_solid.rar",
     .kept = 700,
     .place = "offset 663",
     .entries = {"test.bin", "test1.bin"},
     .lost = "test2.bin"},
    // Cut in the end block of its last volume: at 7 volumes of 15360 bytes
    // and 9200 more.
    {.name = "Rar5SetInTheEndBlockOfItsLastVolume",
     .stem = "test_read_format_rar5_multiarchive.part",
     .first = kRar5Set,
     .cut = "test_read_format_rar5_multiarchive.part08.rar",
     .kept = 9203,
     .place = "offset 116720",
     .entries = {std::string(kRar5SetPath) + "bsdcat_test",
                 std::string(kRar5SetPath) + "bsdtar_test"},
     .lost = nullptr},
    {.name = "Rar4AfterAWholeBlock",
     .stem = "test_read_format_rar.rar",
     .first = "test_read_format_rar.rar",
     .cut = "test_read_format_rar.rar",
     .kept = 148,
     .place = nullptr,
     .entries = {"test.txt", "testlink"},
     .lost = "testemptydir"},
};

class RarCuts : public ::testing::TestWithParam<RarCut> {};

TEST_P(RarCuts, WhatLiesBeforeTheCutIsReadAndTheCutTold) {
    RarCut const& row = GetParam();
    fs::path const folder = fixtures();
    REQUIRE_FIXTURE(folder, row.first);
    REQUIRE_PEER("7z");
    REQUIRE_PEER("bsdtar");
    Sandbox box;
    unpackFixtures(box, folder, row.stem);
    // bsdtar's extraction of the intact archive (a set as one stream) is
    // what the entries hold; 7z, which lists RAR but has no decoder for it
    // here, judges the cut.
    int status = 0;
    shell(box, std::string("mkdir ref && cat ") + row.stem + "* | bsdtar -C ref -xf -", &status);
    ASSERT_EQ(status, 0);
    std::string bytes = box.read(row.cut);
    ASSERT_LT(row.kept, bytes.size());
    bytes.resize(row.kept);
    box.write({row.cut, bytes});
    shell(box, std::string("7z l ") + row.first, &status);
    EXPECT_EQ(status != 0, row.place != nullptr);

    Outcome const view = box.run(Case{.args = {"-view", row.first}});
    Outcome const extract = box.run(Case{.args = {"-extract", row.first, "out/"}});
    for (Outcome const* out : {&view, &extract}) {
        EXPECT_EQ(out->exitCode, row.place ? 1 : 0) << out->output;
        if (row.place)
            EXPECT_TRUE(out->holds(std::string("is damaged at ") + row.place)) << out->output;
        else
            EXPECT_FALSE(out->holds("Warning")) << out->output;
    }
    for (std::string const& entry : row.entries) {
        EXPECT_TRUE(view.holds(" " + entry + "\n")) << entry << "\n" << view.output;
        EXPECT_EQ(box.read("out/" + entry), box.read("ref/" + entry)) << entry;
    }
    if (row.lost) {
        EXPECT_FALSE(view.holds(row.lost)) << view.output;
        EXPECT_FALSE(box.exists(std::string("out/") + row.lost));
    }
}

INSTANTIATE_TEST_SUITE_P(Cut, RarCuts, ::testing::ValuesIn(kRarCuts),
                         [](auto const& info) { return std::string(info.param.name); });

// A symbolic link shown on the console is its target, as a ZIP link is.
TEST(RarLinks, ConsoleShowsTheTarget) {
    struct Row {
        char const* fixture;
        char const* entry;
        char const* target;
    };
    Row const rows[] = {
        {.fixture = "test_read_format_rar.rar", .entry = "testlink", .target = "test.txt"},
        {.fixture = "test_read_format_rar5_symlink.rar",
         .entry = "symlink.txt",
         .target = "file.txt"},
        {.fixture = "test_read_format_rar5_symlink.rar", .entry = "dirlink", .target = "dir"},
    };
    fs::path const folder = fixtures();
    for (Row const& row : rows) {
        REQUIRE_FIXTURE(folder, row.fixture);
        Sandbox box;
        unpackFixtures(box, folder, row.fixture);
        Outcome const shown = box.run(Case{.args = {"-console", row.fixture, row.entry}});
        EXPECT_EQ(shown.exitCode, 0) << row.entry << shown.output;
        EXPECT_TRUE(shown.holds(std::string("==============================\n\n") + row.target))
            << row.entry << shown.output;
    }
}

// ---- sets with a volume missing, lone archives cut short --------------------

// A set or archive as a peer makes it, with the peer's extraction of it
// whole in ref/ (or the files it was made of); then the files removed go
// away, or the archive is cut.
struct PartialCase {
    char const* name;
    std::vector<char const*> peers;
    char const* files;             // made first for make, or null
    char const* make;              // run in the sandbox, after the fixtures
    char const* first;             // what velborc opens
    char const* removed;           // the volumes taken away, or null
    char const* kept;              // a whole entry before the gap, as in ref/, or null
    char const* lost;              // the entry running into the gap: never written
    char const* says;              // names the loss
    bool asked;                    // whether the next volume is asked for
    char const* beyond = nullptr;  // a whole entry behind the gap, as in ref/, or null
    // The entries that run into or out of the gap: the run names each as
    // ending early, and writes none of them.
    std::vector<char const*> cut = {};
    char const* fixtures = nullptr;  // the RAR fixtures unpacked first (their names' start)
    // An entry the peer fails as well in the whole set: the run over the
    // whole set fails on it alone.
    char const* wholeFails = nullptr;
};

constexpr char const* kThreeFiles = "seq 1 3000 > a.txt && head -c 120000 /dev/urandom > big.bin";
// Nine files of 90000 random bytes in ref/, stored in volumes of 200000
// bytes: f5 runs from the second volume into the third, f7 from the third
// into the fourth, f9 from the fourth into the fifth.
constexpr char const* kNineFiles =
    "mkdir ref && for i in 1 2 3 4 5 6 7 8 9; do head -c 90000 /dev/urandom > ref/f$i.bin; done";
constexpr char const* kArjFiveVolumes =
    "cd ref && arj a -r -v200000 -y ../set.arj f1.bin f2.bin f3.bin f4.bin f5.bin f6.bin f7.bin "
    "f8.bin f9.bin";
// libarchive's RAR 4 set of four volumes: ppmd_lzss_conversion_test.txt
// over the first three (its data fails its CRC even whole, to bsdtar too,
// so the peer passes it over), LibarchiveAddingTest.html from the third
// into the fourth, then the rest.
constexpr char const* kRar4FixtureSet = "test_read_format_rar_multivolume.part000";
constexpr char const* kRar4Fixture = "test_read_format_rar_multivolume.part0001.rar";
constexpr char const* kPpmdFile = "ppmd_lzss_conversion_test.txt";
constexpr char const* kRar4FixturePeer =
    "mkdir ref && cat test_read_format_rar_multivolume.part000*.rar | bsdtar -C ref -xf - "
    "--exclude ppmd_lzss_conversion_test.txt";
constexpr char const* kCutFiles = "seq 1 20000 > s.txt && head -c 200000 /dev/urandom > r.bin";

// The files of a 7z set, made in ref/: a text, then 250000 random bytes
// over the second volume of 100 KiB, then a longer text.
constexpr char const* kSevenZipFiles =
    "mkdir ref && seq 1 3000 > ref/a.txt && head -c 250000 /dev/urandom > ref/big.bin && "
    "seq 1 40000 > ref/z.txt";

// A set that make (7z a in ref/, volumes of 100 KiB) makes of them, then
// without its second volume; beyond lies wholly behind it, or is null.
PartialCase sevenZipWithoutTheSecond(char const* name, char const* make, char const* beyond) {
    return {.name = name,
            .peers = {"7z"},
            .files = kSevenZipFiles,
            .make = make,
            .first = "x.7z.001",
            .removed = "x.7z.002",
            .kept = "a.txt",
            .lost = "big.bin",
            .says = "x.7z.002",
            .asked = true,
            .beyond = beyond};
}

// A set make.py makes (RAR 4 or 5, first.txt, big.bin, last.txt), with
// 7z's reading of it in ref/, without its second volume.
PartialCase madeRarWithoutTheSecond(char const* name, char const* make,
                                    std::vector<char const*> cut) {
    return {.name = name,
            .peers = {"/usr/bin/python3", "7z"},
            .files = nullptr,
            .make = make,
            .first = "set.part1.rar",
            .removed = "set.part2.rar",
            .kept = "first.txt",
            .lost = "big.bin",
            .says = "set.part2.rar",
            .asked = true,
            .beyond = "last.txt",
            .cut = std::move(cut)};
}

// libarchive's RAR 4 set without the volume removed, which says names.
PartialCase rar4FixtureWithout(char const* name, char const* removed, char const* says,
                               char const* beyond, std::vector<char const*> cut) {
    return {.name = name,
            .peers = {"bsdtar"},
            .files = nullptr,
            .make = kRar4FixturePeer,
            .first = kRar4Fixture,
            .removed = removed,
            .kept = nullptr,
            .lost = kPpmdFile,
            .says = says,
            .asked = true,
            .beyond = beyond,
            .cut = std::move(cut),
            .fixtures = kRar4FixtureSet,
            .wholeFails = kPpmdFile};
}

// The five ARJ volumes of kNineFiles without those removed, the last of
// which says names; f5 runs into the gap.
PartialCase arjFiveWithout(char const* name, char const* removed, char const* says,
                           char const* beyond, std::vector<char const*> cut) {
    return {.name = name,
            .peers = {"arj"},
            .files = kNineFiles,
            .make = kArjFiveVolumes,
            .first = "set.arj",
            .removed = removed,
            .kept = "f4.bin",
            .lost = "f5.bin",
            .says = says,
            .asked = true,
            .beyond = beyond,
            .cut = std::move(cut)};
}

PartialCase const kPartialCases[] = {
    {.name = "Rar5FixtureWithoutItsFifthVolume",
     .peers = {"bsdtar"},
     .files = nullptr,
     .make = "mkdir ref && cat test_read_format_rar5_multiarchive.part0*.rar | bsdtar -C ref -xf -",
     .first = "test_read_format_rar5_multiarchive.part01.rar",
     .removed = "test_read_format_rar5_multiarchive.part05.rar",
     .kept = "home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test",
     .lost = "home/antek/temp/build/unrar5/libarchive/bin/bsdtar_test",
     .says = "multiarchive.part05.rar",
     .asked = true,
     .cut = {"home/antek/temp/build/unrar5/libarchive/bin/bsdtar_test"},
     .fixtures = kRarFixtureSet},
    // The set reads on behind the gap: the rest of the file that ran into
    // it is passed over, the next file is whole.
    rar4FixtureWithout("Rar4FixtureWithoutItsSecondVolume",
                       "test_read_format_rar_multivolume.part0002.rar", "multivolume.part0002.rar",
                       "LibarchiveAddingTest.html", {kPpmdFile}),
    // A file begun in the gap is told, and not made, as the one running
    // into it is.
    rar4FixtureWithout("Rar4FixtureWithoutItsThirdVolume",
                       "test_read_format_rar_multivolume.part0003.rar", "multivolume.part0003.rar",
                       "testdir/test.txt", {kPpmdFile, "LibarchiveAddingTest.html"}),
    madeRarWithoutTheSecond("Rar4StoredWithoutItsSecondVolume",
                            "/usr/bin/python3 make.py 4 && 7z x -bd -y -oref set.part1.rar",
                            {"big.bin"}),
    madeRarWithoutTheSecond("Rar5StoredWithoutItsSecondVolume",
                            "/usr/bin/python3 make.py 5 && 7z x -bd -y -oref set.part1.rar",
                            {"big.bin"}),
    // No file crosses the gap: the volumes behind it are whole.
    madeRarWithoutTheSecond("Rar4VolumesEndingWhereFilesEndWithoutTheSecond",
                            "/usr/bin/python3 make.py 4 bounded && 7z x -bd -y -oref set.part1.rar",
                            {}),
    {.name = "ArjWithoutItsSecondVolume",
     .peers = {"arj"},
     .files = kThreeFiles,
     .make = "arj a -y -m0 -v50K mv.arj a.txt big.bin && mkdir ref && cd ref && "
             "arj x -v -y ../mv.arj",
     .first = "mv.arj",
     .removed = "mv.a01",
     .kept = "a.txt",
     .lost = "big.bin",
     .says = "mv.a01",
     .asked = true,
     .cut = {"big.bin"}},
    // The volumes behind the gap are read from their next header on: f7,
    // begun in the gap, is told; f9, over the fourth and fifth, is whole.
    arjFiveWithout("ArjWithoutAMiddleVolume", "set.a02", "set.a02", "f9.bin", {"f5.bin", "f7.bin"}),
    // Each volume missing is asked for and named; the set goes on to its end.
    arjFiveWithout("ArjWithoutTwoMiddleVolumes", "set.a02 set.a03", "set.a03", nullptr,
                   {"f5.bin", "f9.bin"}),
    {.name = "LhaWithoutItsThirdVolume",
     .peers = {"lha", "lhasa", "split"},
     .files = kThreeFiles,
     .make = "lha a whole.lzh a.txt big.bin && mkdir ref && (cd ref && lhasa x ../whole.lzh) && "
             "split -b 40000 -d -a 2 whole.lzh part. && mv part.00 set.lzh && "
             "for f in part.*; do mv $f set.l${f#part.}; done",
     .first = "set.lzh",
     .removed = "set.l02",
     .kept = "a.txt",
     .lost = "big.bin",
     .says = "set.l02",
     .asked = true},
    {.name = "ArjCutShort",
     .peers = {"arj"},
     .files = kCutFiles,
     .make = "arj a -y whole.arj s.txt r.bin && mkdir ref && (cd ref && arj x -y ../whole.arj) && "
             "head -c 100000 whole.arj > cut.arj",
     .first = "cut.arj",
     .removed = nullptr,
     .kept = "s.txt",
     .lost = "r.bin",
     .says = "is damaged at offset 100000",
     .asked = false},
    {.name = "LhaCutShort",
     .peers = {"lha", "lhasa"},
     .files = kCutFiles,
     .make = "lha a whole.lzh s.txt r.bin && mkdir ref && (cd ref && lhasa x ../whole.lzh) && "
             "head -c 100000 whole.lzh > cut.lzh",
     .first = "cut.lzh",
     .removed = nullptr,
     .kept = "s.txt",
     .lost = "r.bin",
     .says = "is damaged at offset 100000",
     .asked = false},
    {.name = "LhaCutInAHeader",
     .peers = {"lha", "lhasa", "/usr/bin/python3"},
     .files = kCutFiles,
     .make = "lha a whole.lzh s.txt r.bin && mkdir ref && (cd ref && lhasa x ../whole.lzh) && "
             "/usr/bin/python3 -c \"d = open('whole.lzh', 'rb').read(); "
             "open('cut.lzh', 'wb').write(d[:d.find(b'r.bin') - 10])\"",
     .first = "cut.lzh",
     .removed = nullptr,
     .kept = "s.txt",
     .lost = "r.bin",
     .says = "is damaged at offset",
     .asked = false},
    // Stored, one entry to a block: the third volume holds the end of
    // big.bin and the start of z.txt, which the fifth ends.
    sevenZipWithoutTheSecond("SevenZipStoredWithoutAMiddleVolume",
                             "cd ref && 7z a -bd -mx=0 -ms=off -v100k ../x.7z .", "z.txt"),
    sevenZipWithoutTheSecond("SevenZipCompressedWithoutAMiddleVolume",
                             "cd ref && 7z a -bd -ms=off -v100k ../x.7z .", "z.txt"),
    // One solid block: what the decoder gives before the gap is whole.
    sevenZipWithoutTheSecond("SevenZipSolidWithoutAMiddleVolume",
                             "cd ref && 7z a -bd -ms=on -v100k ../x.7z .", nullptr),
};

class PartialArchives : public ::testing::TestWithParam<PartialCase> {};

// With no one to answer, a set missing a volume gives what the volumes
// there hold, names the one missing and ends non-zero; a lone archive cut
// short is damage, and no next volume is asked for.
TEST_P(PartialArchives, GiveTheWholeEntriesAndNameTheLoss) {
    PartialCase const& row = GetParam();
    for (char const* tool : row.peers)
        REQUIRE_PEER(tool);
    Sandbox box;
    if (row.fixtures) {
        fs::path const folder = fixtures();
        REQUIRE_FIXTURE(folder, row.first);
        unpackFixtures(box, folder, row.fixtures);
    }
    box.write({"make.py", std::string(kRar5Blocks) + kVolumeSet});
    std::string const files = row.files ? row.files + std::string(" && ") : std::string();
    int status = 0;
    std::string const made = shell(box, files + row.make, &status);
    ASSERT_EQ(status, 0) << made;
    for (char const* entry : {row.kept, row.beyond}) {
        if (entry) {
            ASSERT_TRUE(box.exists(std::string("ref/") + entry)) << entry << made;
        }
    }
    if (row.removed) {
        // Whole, the set is read whole.
        Outcome const whole =
            box.run(Case{.args = {"-extract", "-directories", row.first, "whole/"}});
        if (row.wholeFails) {
            EXPECT_NE(whole.exitCode, 0) << whole.output;
            EXPECT_TRUE(whole.holds(std::string(kCrcFailed) + " whole/" + row.wholeFails))
                << whole.output;
        } else {
            EXPECT_EQ(whole.exitCode, 0) << whole.output;
        }
        for (char const* entry : {row.kept, row.lost, row.beyond}) {
            if (entry && (!row.wholeFails || std::string(entry) != row.wholeFails)) {
                EXPECT_EQ(box.read(std::string("whole/") + entry),
                          box.read(std::string("ref/") + entry))
                    << entry;
            }
        }
        shell(box, std::string("rm -r whole ") + row.removed);
    }

    Outcome const run = box.run(Case{.args = {"-extract", "-directories", row.first, "out/"}});
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_NE(run.exitCode, 255) << run.output;
    EXPECT_TRUE(run.holds(row.says)) << run.output;
    EXPECT_EQ(run.holds("Enter the location of piece"), row.asked) << run.output;
    if (row.removed) {
        EXPECT_TRUE(run.holds("Volume not found, what it holds is not read:")) << run.output;
    }
    for (char const* entry : {row.kept, row.beyond}) {
        if (entry) {
            EXPECT_EQ(box.read(std::string("out/") + entry), box.read(std::string("ref/") + entry))
                << entry;
        }
    }
    EXPECT_FALSE(box.exists(std::string("out/") + row.lost)) << run.output;
    for (char const* entry : row.cut) {
        EXPECT_TRUE(run.holds(
            std::string("(W12) Warning! Unexpected end of compressed data: out/") + entry))
            << entry << "\n"
            << run.output;
        EXPECT_FALSE(box.exists(std::string("out/") + entry)) << entry;
    }
    // Nothing half-written stays: every file made is the whole entry.
    for (auto const& [path, bytes] : run.filesAfter) {
        if (path.rfind("out/", 0) == 0) {
            EXPECT_EQ(bytes, box.read("ref/" + path.substr(4))) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, PartialArchives, ::testing::ValuesIn(kPartialCases),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace

// -translate converts the line ends of a text entry alike in every format
// and on every road: written to disk by -extract and shown by -console.
TEST(LineEnds, ExtractAndConsoleTranslateAlikeInEveryFormat) {
    REQUIRE_PEER("7z");
    REQUIRE_PEER("tar");
    Sandbox box;
    box.write({"t/crlf.txt", "one\r\ntwo\r\n"});
    int status = 0;
    std::string const made = shell(box,
                                   "cd t && tar -cf ../a.tar crlf.txt && tar -czf ../a.tgz crlf.txt"
                                   " && 7z a -bd ../a.7z crlf.txt >/dev/null",
                                   &status);
    ASSERT_EQ(status, 0) << made;
    ASSERT_EQ(box.run(Case{.args = {"-add", "a.zip", "t/crlf.txt"}}).exitCode, 0);
    for (char const* archive : {"a.zip", "a.tar", "a.tgz", "a.7z"}) {
        Outcome const shown =
            box.run(Case{.args = {"-console", "-translate=unix", archive, "crlf.txt"}});
        EXPECT_EQ(shown.exitCode, 0) << archive << shown.output;
        EXPECT_TRUE(shown.holds("one\ntwo\n")) << archive << shown.output;
        EXPECT_FALSE(shown.holds("\r")) << archive << shown.output;

        std::string const out = std::string("out-") + archive;
        Outcome const extracted =
            box.run(Case{.args = {"-extract", "-translate=unix", archive, out + "/"}});
        EXPECT_EQ(extracted.exitCode, 0) << archive << extracted.output;
        EXPECT_EQ(box.read(out + "/crlf.txt"), "one\ntwo\n") << archive;
    }
}
