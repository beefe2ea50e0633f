// -filetype=+hlink stores each hard-linked file's data once, under its first
// name, and its other names as links to it, whatever the thread count: the
// archives of one and of several threads hold the same links and are as
// long, zipinfo and 7z see the same entries without data in both, and the
// extraction gives back names of one file.
#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

constexpr int kPairs = 20;
constexpr size_t kFileSize = 300000;

// Bytes that hardly compress, so that each file keeps a worker busy while
// the next ones are taken.
std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t s = seed * 2654435761u + 1;
    for (char& c : out) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        c = static_cast<char>(s >> 24);
    }
    return out;
}

std::string shell(Sandbox const& box, std::string const& command, int* status = nullptr) {
    return testsupport::runShell("cd '" + box.dir().string() + "' && " + command + " 2>&1", status);
}

// The tree d/: pairs f<i>, g<i> of hard-linked names, and a plain file.
void makeTree(Sandbox const& box) {
    for (int i = 1; i <= kPairs; ++i)
        box.write(File{.path = "d/f" + std::to_string(i), .content = noise(kFileSize, i)});
    box.write(File{.path = "d/plain", .content = noise(kFileSize, 99)});
    int status = 0;
    std::string const linked = shell(
        box, "for i in $(seq 1 " + std::to_string(kPairs) + "); do ln d/f$i d/g$i; done", &status);
    ASSERT_EQ(status, 0) << linked;
}

struct Threads {
    char const* title;
    std::vector<std::string> options;  // beside -add
};

Threads const kThreads[] = {
    {.title = "OneThreadSave", .options = {}},
    {.title = "Mt1", .options = {"-mt=1"}},
    {.title = "Mt4", .options = {"-mt=4"}},
    {.title = "Mt8", .options = {"-mt=8"}},
};

// What the peers make of an archive: zipinfo's names of entries without
// data, 7z's likewise, the archive's length.
struct Seen {
    std::string zipinfoEmpty;
    std::string sevenZipEmpty;
    uintmax_t length = 0;
};

Seen seenBy(Sandbox const& box, std::string const& archive) {
    Seen seen;
    int status = 0;
    seen.zipinfoEmpty =
        shell(box, "zipinfo " + archive + " | awk '$4 == 0 {print $NF}' | LC_ALL=C sort");
    seen.sevenZipEmpty = shell(
        box,
        "7z l -slt " + archive + " | awk '/^Path = /{p=$3} /^Size = 0$/{print p}' | LC_ALL=C sort",
        &status);
    EXPECT_EQ(status, 0) << seen.sevenZipEmpty;
    seen.length = box.read(archive).size();
    return seen;
}

TEST(HardLinkThreads, EveryThreadCountStoresTheSameLinks) {
    for (char const* peer : {"zipinfo", "unzip", "7z"})
        QZ_REQUIRE_PEER(peer);
    Sandbox box;
    makeTree(box);
    std::set<std::string> second;
    for (int i = 1; i <= kPairs; ++i)
        second.insert("d/g" + std::to_string(i));
    std::string wanted;
    for (std::string const& name : second)
        wanted += name + "\n";

    std::vector<Seen> all;
    for (Threads const& c : kThreads) {
        SCOPED_TRACE(c.title);
        std::string const archive = std::string(c.title) + ".zip";
        std::vector<std::string> args = {"-add"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-filetype=+hlink", "-directories", "-recurse", archive, "d"});
        Outcome const added = box.run(Case{.args = args});
        ASSERT_EQ(added.exitCode, 0) << added.output;
        int status = 0;
        std::string const tested = shell(box, "unzip -t " + archive, &status);
        EXPECT_EQ(status, 0) << tested;
        Seen const seen = seenBy(box, archive);
        // The second name of every pair is a link; no first name is.
        EXPECT_EQ(seen.zipinfoEmpty, wanted);
        EXPECT_EQ(seen.sevenZipEmpty, wanted);
        // One copy of each file's data: not much more than the files' bytes.
        EXPECT_LT(seen.length, (kPairs + 1) * kFileSize + 100000u);
        all.push_back(seen);

        std::string const out = std::string("out-") + c.title + "/";
        Outcome const extracted = box.run(Case{.args = {"-extract", "-directories", archive, out}});
        ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
        for (int i = 1; i <= kPairs; ++i) {
            struct stat first {};
            struct stat second {};
            ASSERT_EQ(stat(box.path(out + "d/f" + std::to_string(i)).c_str(), &first), 0);
            ASSERT_EQ(stat(box.path(out + "d/g" + std::to_string(i)).c_str(), &second), 0);
            EXPECT_EQ(first.st_ino, second.st_ino) << "d/g" << i << " is not a link to d/f" << i;
            EXPECT_EQ(second.st_size, static_cast<off_t>(kFileSize));
        }
    }
    for (Seen const& seen : all)
        EXPECT_EQ(seen.length, all.front().length);
}

}  // namespace
