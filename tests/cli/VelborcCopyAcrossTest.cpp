// A save whose new archive must be copied into the old one's place, as
// across file systems, and whose copy fails (the folder full): the old
// archive stays as it was, and the file the run says it saved the new
// archive as is there, holding the whole new archive. The run happens in a
// mount namespace of its own, on a small tmpfs, with the rename of the
// temporary made to fail with EXDEV by a preloaded library.
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Case;
using velborc::Outcome;
using velborc::Sandbox;

// Random bytes, stored: the folder holds the new archive once, not twice.
constexpr size_t kBigSize = 200000;
constexpr char kFolderSize[] = "320k";

// Mounts the tmpfs at t/, puts the archive of src/ there when there is one,
// runs velborc with the library preloaded, and copies out what t/ holds
// after: its names to names.txt, its archive to after.zip, every temporary
// ("Qz*") to kept/.
std::vector<std::string> onFullFolder(Sandbox const& box) {
    std::string const t = box.path("t").string();
    std::string const script =
        "set -e; mount -t tmpfs -o size=" + std::string(kFolderSize) + " none '" + t +
        "'; if [ -f src/a.zip ]; then cp src/a.zip t/; fi; set +e; "
        "LD_PRELOAD='" VELBORC_RENAME_SHIM
        "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" \"$@\"; "
        "rc=$?; LC_ALL=C ls -A t > names.txt; mkdir kept; "
        "for f in t/Qz*; do [ -f \"$f\" ] && cp \"$f\" kept/; done; "
        "[ -f t/a.zip ] && cp t/a.zip after.zip; exit $rc";
    return {"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh"};
}

TEST(VelborcCopyAcross, AFailedCopyKeepsTheNewArchiveItSaysItSavedAs) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can mount a tmpfs";
    if (!testsupport::canMakeMountNamespaces())
        GTEST_SKIP() << "no mount namespace with a tmpfs here (unshare -m)";
    struct Row {
        char const* what;
        bool update;  // the archive is there before, else made new
    };
    Row const rows[] = {
        {.what = "an update", .update = true},
        {.what = "a new archive", .update = false},
    };
    std::mt19937 random(71);
    std::string big(kBigSize, '\0');
    for (char& byte : big)
        byte = static_cast<char>(random());
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        box.write({.path = "t/"});
        box.write({.path = "src/small.txt", .content = "small\n"});
        box.write({.path = "src/big.bin", .content = big});
        std::string before;
        if (row.update) {
            ASSERT_EQ(box.run({.args = {"-add", "src/a.zip", "src/small.txt"}}).exitCode, 0);
            before = box.read("src/a.zip");
        }
        Outcome const run = box.run(Case{.args = {"-add", "-store", "t/a.zip", "src/big.bin"},
                                         .wrapper = onFullFolder(box)});
        EXPECT_EQ(run.exitCode, 15) << run.output;
        // The name follows the message, on its line or, wrapped, the next.
        size_t at = run.output.find("saved as:");
        ASSERT_NE(at, std::string::npos) << run.output;
        at = run.output.find_first_not_of(" \n", at + 9);
        std::string const named = run.output.substr(at, run.output.find('\n', at) - at);
        std::string const leaf = named.substr(named.rfind('/') + 1);
        EXPECT_EQ(named, box.path("t/" + leaf).string()) << run.output;
        // The old archive as it was, the file named beside it, nothing else.
        std::vector<std::string> expected{leaf};
        if (row.update) expected.push_back("a.zip");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(testsupport::linesOf(box.read("names.txt")), expected) << run.output;
        if (row.update) {
            EXPECT_EQ(box.read("after.zip"), before);
        }
        // What the file holds is the whole new archive.
        ASSERT_TRUE(box.exists("kept/" + leaf)) << run.output;
        Outcome const list = box.run({.args = {"-test", "kept/" + leaf}});
        EXPECT_EQ(list.exitCode, 0) << list.output;
        box.write({.path = "x/"});
        Outcome const out = box.run({.args = {"-extract", "-directories", "kept/" + leaf, "x/"}});
        EXPECT_EQ(out.exitCode, 0) << out.output;
        EXPECT_EQ(box.read("x/big.bin"), big);
        if (row.update) {
            EXPECT_EQ(box.read("x/small.txt"), "small\n");
        }
    }
}

}  // namespace
