// Split ZIP sets between zipdrive and the peers: sets that Info-ZIP's zip
// splits (also ZIP64) listed, tested and extracted by zipdrive, named by
// their last segment; sets zipdrive splits joined by zip and tested by unzip
// and 7z, and read by 7z as they stand; sets updated whose directory starts
// segments before their end record; a set with a segment missing or cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/peers/ZipdrivePeer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace zipdrivepeer;
using testsupport::onPath;

// Info-ZIP's zip 3.0 joins a split set wrongly (its copy ends early) when an
// entry's stored data runs over more than one segment boundary, so the tree
// keeps every entry below 60000 bytes stored: random files of 30 to 57 KiB
// and text files that deflate well, some 3.5 MiB in all.
constexpr char kMakeTree[] =
    "mkdir -p tree/text/deep && "
    "for i in $(seq 1 30); do "
    "  head -c $((30000 + i * 900)) /dev/urandom > tree/r$i.bin; "
    "  seq $i $((i * 9000)) | head -c $((60000 + i * 1000)) > tree/text/s$i.txt; "
    "done && echo small > tree/text/deep/small.txt && : > tree/empty";

Keeps const kBytesOnly{.modes = false, .times = Times::None, .links = Links::Kept};

class ZipdriveSplit : public testing::Test {
  protected:
    void SetUp() override {
        for (char const* peer : {"zip", "unzip"})
            if (!onPath(peer)) GTEST_SKIP() << peer << " is not installed";
        folder = temp.path("work");
        std::filesystem::create_directories(folder);
        std::string err;
        ASSERT_EQ(runIn(folder, kMakeTree, nullptr, &err), 0) << err;
    }
    int run(std::string const& command, std::string* out = nullptr, std::string* err = nullptr) {
        return runIn(folder, command, out, err);
    }
    int zipdrive(std::string const& args, std::string* out = nullptr, std::string* err = nullptr) {
        return run(zipdrivePath() + " " + args, out, err);
    }
    // The files of the folder whose names start with prefix, sorted.
    std::vector<std::string> segments(std::string const& prefix) const {
        std::vector<std::string> names;
        for (auto const& e : std::filesystem::directory_iterator(folder)) {
            std::string const n = e.path().filename().string();
            if (n.rfind(prefix, 0) == 0) names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Every segment of the set but the last is filled up to the segment
    // size, short only where the record that comes next may not be split
    // (a header or the end records): never longer, and never short by as
    // much as the longest such record of these trees.
    void expectSegmentsFilled(std::vector<std::string> const& written, uint64_t size) const {
        constexpr uint64_t kLongestRecord = 1024;
        for (size_t i = 0; i + 1 < written.size(); ++i) {
            uint64_t const held = std::filesystem::file_size(folder + "/" + written[i]);
            EXPECT_LE(held, size) << written[i];
            EXPECT_GT(held, size - kLongestRecord) << written[i];
        }
    }
    // The set's segments into a folder of their own.
    std::string copySet(std::string const& prefix, std::string const& to) {
        std::string const target = folder + "/" + to;
        std::filesystem::create_directories(target);
        for (std::string const& n : segments(prefix + "."))
            std::filesystem::copy_file(folder + "/" + n, target + "/" + n);
        return to;
    }

    testsupport::TempFolder temp;
    std::string folder;
};

struct InfoZipSet {
    char const* label;
    char const* options;
};

class ZipdriveReadsInfoZipSplits : public ZipdriveSplit,
                                   public testing::WithParamInterface<InfoZipSet> {};

TEST_P(ZipdriveReadsInfoZipSplits, AsUnzipReadsTheJoinedArchive) {
    std::string err;
    ASSERT_EQ(run(std::string("zip -q -r ") + GetParam().options + " set.zip tree", nullptr, &err),
              0)
        << "zip could not make the set: " << err;
    ASSERT_GT(segments("set.z").size(), 1u) << "zip made no split set";
    ASSERT_EQ(run("zip -q -s 0 set.zip --out whole.zip", nullptr, &err), 0) << err;
    ASSERT_EQ(run("unzip -q whole.zip -d byunzip", nullptr, &err), 0) << err;

    std::string names;
    ASSERT_EQ(run("unzip -Z1 whole.zip | sort", &names), 0);
    for (char const* name : {"set.zip", "set.z01"}) {
        std::string listed;
        ASSERT_EQ(zipdrive(std::string("list ") + name, &listed, &err), 0) << name << ": " << err;
        std::string listedNames;
        for (auto const& [entry, value] : parseListing(listed))
            listedNames += entry + "\n";
        EXPECT_EQ(listedNames, names) << name;
    }
    EXPECT_EQ(zipdrive("test set.zip", nullptr, &err), 0) << err;
    ASSERT_EQ(zipdrive("extract set.zip byzipdrive", nullptr, &err), 0) << err;
    expectSameTree(snapshot(folder + "/byunzip"), snapshot(folder + "/byzipdrive"), kBytesOnly);
    expectSameTree(snapshot(folder + "/tree"), snapshot(folder + "/byzipdrive/tree"), kBytesOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ZipdriveReadsInfoZipSplits,
    testing::Values(InfoZipSet{.label = "Segments64k", .options = "-s 64k"},
                    InfoZipSet{.label = "Segments1m", .options = "-s 1m"},
                    InfoZipSet{.label = "Zip64Segments64k", .options = "-fz -s 64k"}),
    [](testing::TestParamInfo<InfoZipSet> const& info) { return info.param.label; });

class ZipdriveWritesSplits : public ZipdriveSplit,
                             public testing::WithParamInterface<char const*> {};

TEST_P(ZipdriveWritesSplits, ThatZipJoinsAndUnzipAnd7zTest) {
    std::string const size = GetParam();
    std::string err;
    ASSERT_EQ(zipdrive("create -s " + size + " out.zip tree", nullptr, &err), 0) << err;
    std::vector<std::string> const written = segments("out.");
    ASSERT_GT(written.size(), 1u);
    // out.z01, out.z02, ..., out.zip and nothing else (no temporaries).
    for (size_t i = 0; i + 1 < written.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "out.z%02zu", i + 1);
        EXPECT_EQ(written[i], expected);
    }
    EXPECT_EQ(written.back(), "out.zip");
    EXPECT_EQ(segments(".qz").size(), 0u);
    expectSegmentsFilled(written, size == "64k" ? 65536 : 1048576);

    ASSERT_EQ(run("zip -q -s 0 out.zip --out whole.zip", nullptr, &err), 0) << err;
    EXPECT_EQ(run("unzip -tq whole.zip", nullptr, &err), 0) << err;
    ASSERT_EQ(run("unzip -q whole.zip -d byunzip", nullptr, &err), 0) << err;
    expectSameTree(snapshot(folder + "/tree"), snapshot(folder + "/byunzip/tree"), kBytesOnly);
    if (!onPath("7z")) GTEST_SKIP() << "7z is not installed";
    // 7-Zip opens a set by its last segment and by its first.
    for (char const* name : {"whole.zip", "out.zip", "out.z01"}) {
        std::string out;
        EXPECT_EQ(run(std::string("7z t ") + name, &out, &err), 0) << name << ": " << out << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZipdriveWritesSplits, testing::Values("64k", "1m"));

TEST_F(ZipdriveSplit, RewritingASetReplacesItWholeAndDropsTheOlderSegments) {
    std::string err;
    ASSERT_EQ(zipdrive("create -s 64k out.zip tree", nullptr, &err), 0) << err;
    size_t const before = segments("out.").size();
    ASSERT_EQ(run("rm out.zip"), 0);
    ASSERT_EQ(zipdrive("create -s 1m out.zip tree/text", nullptr, &err), 0) << err;
    std::vector<std::string> const after = segments("out.");
    EXPECT_LT(after.size(), before);
    EXPECT_EQ(after.back(), "out.zip");
    EXPECT_EQ(zipdrive("test out.zip", nullptr, &err), 0) << err;
    EXPECT_EQ(run("zip -q -s 0 out.zip --out whole.zip && unzip -tq whole.zip", nullptr, &err), 0)
        << err;
}

// A set updated in place (an entry added, many deleted) is a split set of
// the same segment size again, under the same names, with no segment of the
// older, longer set left beside it.
struct UpdatedSet {
    char const* label;
    char const* make;  // makes set.zip of tree in 64 KiB segments ("zipdrive ...": ours)
    char const* name;  // the segment the updates name the set by
};

class ZipdriveUpdatesSplits : public ZipdriveSplit,
                              public testing::WithParamInterface<UpdatedSet> {};

TEST_P(ZipdriveUpdatesSplits, IntoASplitSetOfTheSameSegmentSize) {
    std::string err;
    std::string make = GetParam().make;
    if (make.rfind("zipdrive ", 0) == 0) make = zipdrivePath() + make.substr(8);
    ASSERT_EQ(run(make, nullptr, &err), 0) << err;
    size_t const before = segments("set.").size();
    ASSERT_GT(before, 10u);
    std::string listed;
    ASSERT_EQ(zipdrive("list set.zip", &listed, &err), 0) << err;
    Listing expected = parseListing(listed);

    ASSERT_EQ(run("echo added > extra.txt"), 0);
    std::string const name = GetParam().name;
    ASSERT_EQ(zipdrive("create " + name + " extra.txt", nullptr, &err), 0) << err;
    expected["extra.txt"] = entry("added\n");
    std::string deleted;
    for (int i = 1; i <= 30; ++i) {
        deleted += " tree/r" + std::to_string(i) + ".bin";
        expected.erase("tree/r" + std::to_string(i) + ".bin");
    }
    ASSERT_EQ(zipdrive("delete " + name + deleted, nullptr, &err), 0) << err;

    std::vector<std::string> const written = segments("set.");
    ASSERT_GT(written.size(), 1u);
    EXPECT_LT(written.size(), before);
    // set.z01 ... set.zNN, set.zip: nothing of the older set, no temporary.
    for (size_t i = 0; i + 1 < written.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "set.z%02zu", i + 1);
        EXPECT_EQ(written[i], name);
    }
    expectSegmentsFilled(written, 65536);
    EXPECT_EQ(written.back(), "set.zip");
    EXPECT_EQ(segments(".qz").size(), 0u);

    ASSERT_EQ(zipdrive("list set.zip", &listed, &err), 0) << err;
    EXPECT_EQ(parseListing(listed), expected);
    ASSERT_EQ(run("zip -q -s 0 set.zip --out whole.zip", nullptr, &err), 0) << err;
    EXPECT_EQ(run("unzip -tq whole.zip", nullptr, &err), 0) << err;
    ASSERT_EQ(run("unzip -q whole.zip -d byunzip", nullptr, &err), 0) << err;
    EXPECT_EQ(testsupport::readFile(folder + "/byunzip/extra.txt"), "added\n");
    expectSameTree(snapshot(folder + "/tree/text"), snapshot(folder + "/byunzip/tree/text"),
                   kBytesOnly);
    if (!onPath("7z")) GTEST_SKIP() << "7z is not installed";
    for (char const* name : {"whole.zip", "set.zip"}) {
        std::string out;
        EXPECT_EQ(run(std::string("7z t ") + name, &out, &err), 0) << name << ": " << out << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, ZipdriveUpdatesSplits,
                         testing::Values(UpdatedSet{.label = "OfZipdrive",
                                                    .make = "zipdrive create -s 64k set.zip tree",
                                                    .name = "set.zip"},
                                         UpdatedSet{.label = "OfInfoZip",
                                                    .make = "zip -q -r -s 64k set.zip tree",
                                                    .name = "set.zip"},
                                         // The new set still ends in set.zip, never in set.z01.
                                         UpdatedSet{.label = "NamedByItsFirstSegment",
                                                    .make = "zipdrive create -s 64k set.zip tree",
                                                    .name = "set.z01"}),
                         [](testing::TestParamInfo<UpdatedSet> const& info) {
                             return info.param.label;
                         });

// A set whose central directory starts in an earlier segment than its end
// records, whatever the entries compress to: the directory of this many
// entries is itself longer than a segment.
constexpr char kMakeLongDirectory[] =
    "mkdir -p many && for i in $(seq 1 1500); do "
    "  echo $i > many/an-entry-with-a-rather-long-name-$i.txt; done";

struct SpreadDirectory {
    char const* label;
    char const* make;     // makes set.zip of many/ in 64 KiB segments ("zipdrive ...": ours)
    char const* update;   // adds extra.txt to set.zip ("zipdrive ..." or "velborc ...")
    int code;             // the update's exit code
    char const* message;  // what a refused update reports
};

class ZipdriveUpdatesSpreadDirectory : public ZipdriveSplit,
                                       public testing::WithParamInterface<SpreadDirectory> {
  protected:
    std::string tool(std::string const& command) const {
        if (command.rfind("zipdrive ", 0) == 0) return zipdrivePath() + command.substr(8);
        if (command.rfind("velborc ", 0) == 0) return VELBORC_PATH + command.substr(7);
        return command;
    }
    // The segments in which the directory starts and in which the end
    // record stands, from the end record of set.zip (which has no comment).
    std::pair<unsigned, unsigned> directorySegments() const {
        std::string const last = testsupport::readFile(folder + "/set.zip");
        if (last.size() < 22) return {0, 0};
        auto const u16 = [&](size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>(last[at])) |
                   static_cast<unsigned>(static_cast<unsigned char>(last[at + 1])) << 8;
        };
        size_t const end = last.size() - 22;
        return {u16(end + 6), u16(end + 4)};
    }
};

TEST_P(ZipdriveUpdatesSpreadDirectory, AndThePeersReadTheSet) {
    SpreadDirectory const& c = GetParam();
    std::string err;
    ASSERT_EQ(run(kMakeLongDirectory, nullptr, &err), 0) << err;
    ASSERT_EQ(run(tool(c.make), nullptr, &err), 0) << err;
    auto const [directory, end] = directorySegments();
    ASSERT_LT(directory, end) << "the directory starts in the segment of the end record";
    std::string listed;
    ASSERT_EQ(zipdrive("list set.zip", &listed, &err), 0) << err;
    Listing expected = parseListing(listed);
    ASSERT_EQ(run("echo added > extra.txt && md5sum set.* > ../before.md5"), 0);

    std::string out;
    EXPECT_EQ(run(tool(c.update) + " < /dev/null", &out, &err), c.code) << out << err;
    if (c.code == 0) {
        expected["extra.txt"] = entry("added\n");
    } else {
        EXPECT_NE((out + err).find(c.message), std::string::npos) << out << err;
        EXPECT_EQ(run("md5sum --quiet -c ../before.md5", nullptr, &err), 0) << err;
    }
    EXPECT_EQ(segments(".qz").size(), 0u);
    expectSegmentsFilled(segments("set."), 65536);

    ASSERT_EQ(zipdrive("list set.zip", &listed, &err), 0) << err;
    EXPECT_EQ(parseListing(listed), expected);
    ASSERT_EQ(run("zip -q -s 0 set.zip --out whole.zip", nullptr, &err), 0) << err;
    EXPECT_EQ(run("unzip -tq whole.zip", nullptr, &err), 0) << err;
    ASSERT_EQ(run("unzip -q whole.zip -d byunzip", nullptr, &err), 0) << err;
    expectSameTree(snapshot(folder + "/many"), snapshot(folder + "/byunzip/many"), kBytesOnly);
    if (c.code == 0) {
        EXPECT_EQ(testsupport::readFile(folder + "/byunzip/extra.txt"), "added\n");
    }
    if (!onPath("7z")) GTEST_SKIP() << "7z is not installed";
    for (char const* name : {"whole.zip", "set.zip"}) {
        EXPECT_EQ(run(std::string("7z t ") + name, &out, &err), 0) << name << ": " << out << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ZipdriveUpdatesSpreadDirectory,
    testing::Values(SpreadDirectory{.label = "OfZipdriveByZipdrive",
                                    .make = "zipdrive create -s 64k set.zip many",
                                    .update = "zipdrive create set.zip extra.txt",
                                    .code = 0,
                                    .message = ""},
                    SpreadDirectory{.label = "OfInfoZipByZipdrive",
                                    .make = "zip -q -r -s 64k set.zip many",
                                    .update = "zipdrive create set.zip extra.txt",
                                    .code = 0,
                                    .message = ""},
                    // The command line modifies no split set: it says so and
                    // leaves the set as it was.
                    SpreadDirectory{.label = "OfZipdriveByVelborc",
                                    .make = "zipdrive create -s 64k set.zip many",
                                    .update = "velborc -add set.zip extra.txt",
                                    .code = 21,
                                    .message = "(E21)"}),
    [](testing::TestParamInfo<SpreadDirectory> const& info) { return info.param.label; });

TEST_F(ZipdriveSplit, AFailedUpdateLeavesTheSetAsItWas) {
    std::string err;
    ASSERT_EQ(zipdrive("create -s 64k set.zip tree", nullptr, &err), 0) << err;
    // An entry kept unchanged cannot be copied from a cut segment.
    ASSERT_EQ(run("truncate -s 30000 set.z03 && md5sum set.* > ../before.md5"), 0);
    std::vector<std::string> const before = segments("set.");
    EXPECT_EQ(zipdrive("delete set.zip tree/r1.bin", nullptr, &err), 1);
    EXPECT_NE(err.find("(E1100)"), std::string::npos) << err;
    EXPECT_EQ(segments("set."), before);
    EXPECT_EQ(segments(".qz").size(), 0u);
    EXPECT_EQ(run("md5sum --quiet -c ../before.md5", nullptr, &err), 0) << err;
}

// The central directory of Info-ZIP's set cut off, with the end records
// behind it: only the local headers are left to repair from.
constexpr char kCutCentralDirectory[] =
    R"(python3 -c 'b = open("set.zip", "rb").read(); i = b.find(b"PK\x01\x02"); )"
    R"(assert i > 0, "the central directory does not start in set.zip"; )"
    R"(open("set.zip", "wb").write(b[:i])')";

class ZipdriveRepairsSplits : public ZipdriveSplit,
                              public testing::WithParamInterface<char const*> {};

TEST_P(ZipdriveRepairsSplits, IntoAWholeArchiveOfEveryEntry) {
    std::string err;
    ASSERT_EQ(run("zip -q -r -s 64k set.zip tree", nullptr, &err), 0) << err;
    ASSERT_GT(segments("set.z").size(), 10u);
    std::string names;
    ASSERT_EQ(
        run("zip -q -s 0 set.zip --out whole.zip && unzip -Z1 whole.zip | sort", &names, &err), 0)
        << err;
    ASSERT_EQ(run(kCutCentralDirectory, nullptr, &err), 0) << err;

    ASSERT_EQ(zipdrive(std::string("repair ") + GetParam() + " fixed.zip", nullptr, &err), 0)
        << err;
    EXPECT_EQ(run("unzip -tq fixed.zip", nullptr, &err), 0) << err;
    std::string fixedNames;
    ASSERT_EQ(run("unzip -Z1 fixed.zip | sort", &fixedNames), 0);
    EXPECT_EQ(fixedNames, names);
    ASSERT_EQ(run("unzip -q fixed.zip -d byunzip", nullptr, &err), 0) << err;
    expectSameTree(snapshot(folder + "/tree"), snapshot(folder + "/byunzip/tree"), kBytesOnly);
    if (!onPath("7z")) GTEST_SKIP() << "7z is not installed";
    std::string out;
    EXPECT_EQ(run("7z t fixed.zip", &out, &err), 0) << out << err;
}

// Named by its last segment, as Info-ZIP names a set, and by its first.
INSTANTIATE_TEST_SUITE_P(Names, ZipdriveRepairsSplits, testing::Values("set.zip", "set.z01"),
                         [](testing::TestParamInfo<char const*> const& info) {
                             return std::string(info.param).substr(4);
                         });

// Only a name that a set goes by (".zip", ".z01") is read as a set; and a
// program of the same base name is never taken for a set's first segment.
TEST_F(ZipdriveSplit, RepairReadsTheNamedFileAndNoNeighbour) {
    std::string err;
    ASSERT_EQ(run("zip -q one.zip tree/text/deep/small.txt && zip -q other.zip tree/r1.bin && "
                  "cp one.zip data.bin && cp other.zip data.bin.zip && cp other.zip data.zip && "
                  "cp one.zip app.zip && cp other.zip app.exe",
                  nullptr, &err),
              0)
        << err;
    for (char const* input : {"data.bin", "app.zip"}) {
        ASSERT_EQ(zipdrive(std::string("repair ") + input + " fixed.zip", nullptr, &err), 0)
            << input << ": " << err;
        std::string names;
        ASSERT_EQ(run("unzip -Z1 fixed.zip", &names), 0);
        EXPECT_EQ(names, "tree/text/deep/small.txt\n") << input;
        ASSERT_EQ(run("rm fixed.zip"), 0);
    }
}

constexpr char kFarSegment[] =
    R"(python3 -c 'import struct; b = bytearray(open("set.zip", "rb").read()); )"
    R"(i = b.find(b"PK\x01\x02"); assert i >= 0; struct.pack_into("<H", b, i + 34, 200); )"
    R"(open("set.zip", "wb").write(b)')";

struct Damage {
    char const* label;
    char const* command;  // run in the damaged set's folder
    char const* name;     // the segment the set is named by
    char const* code;     // in the error line
};

class ZipdriveDamagedSplit : public ZipdriveSplit, public testing::WithParamInterface<Damage> {};

TEST_P(ZipdriveDamagedSplit, EndsWithTheVolumeError) {
    std::string err;
    ASSERT_EQ(run("zip -q -r -s 64k set.zip tree", nullptr, &err), 0) << err;
    std::string const where = copySet("set", "damaged");
    ASSERT_EQ(run("cd " + where + " && " + GetParam().command, nullptr, &err), 0) << err;
    std::string const set = where + "/" + GetParam().name;
    for (char const* command : {"test", "list"}) {
        std::string out;
        EXPECT_EQ(zipdrive(std::string(command) + " " + set, &out, &err), 1) << command;
        EXPECT_NE(err.find(GetParam().code), std::string::npos) << command << ": " << err;
    }
    EXPECT_EQ(zipdrive("extract " + set + " out", nullptr, &err), 1);
    EXPECT_NE(err.find(GetParam().code), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ZipdriveDamagedSplit,
    testing::Values(Damage{.label = "SegmentMissing",
                           .command = "rm set.z02",
                           .name = "set.zip",
                           .code = "(E203)"},
                    Damage{.label = "SegmentCut",
                           .command = "truncate -s 30000 set.z02",
                           .name = "set.zip",
                           .code = "(E1100)"},
                    // An entry whose central header names a segment far beyond the set.
                    Damage{.label = "EntrySegmentBeyondTheSet",
                           .command = kFarSegment,
                           .name = "set.zip",
                           .code = "(E1100)"},
                    Damage{.label = "LastSegmentMissing",
                           .command = "rm set.zip",
                           .name = "set.z01",
                           .code = "(E1009)"},
                    Damage{.label = "NamedSegmentMissing",
                           .command = "rm set.zip",
                           .name = "set.zip",
                           .code = "(E302)"}),
    [](testing::TestParamInfo<Damage> const& info) { return info.param.label; });

}  // namespace
