// Archives of the multi-threaded writer at 1, 2, 4 and 8 threads, tested by
// python3's zipfile and Info-ZIP unzip, and listed by zipfile with the same
// names, sizes and CRCs as the single-threaded writer's archive of the tree.
#include "tests/support/RunCommand.h"
#include "tests/support/TestEnvironment.h"
#include "tests/zip/ZipCreateArchiveMTTest.h"

namespace {

// Name, size and CRC of every entry, sorted, as zipfile reads them.
constexpr char kListing[] =
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
    "    print('%s %d %08x' % (i.filename, i.file_size, i.CRC))\n";

class ZipCreateArchiveMTPeerTest : public ::testing::TestWithParam<unsigned int> {
  protected:
    mttest::Bench bench;
};

TEST_P(ZipCreateArchiveMTPeerTest, PeersTestAndListItLikeTheSingleThreadedArchive) {
    if (!testsupport::onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    bench.makeSources(60);
    std::string const single = bench.folder.path("single.zip");
    std::string const multi = bench.folder.path("multi.zip");
    bench.save(single, {"src"}, 0);
    bench.save(multi, {"src"}, GetParam());

    testsupport::RunResult const tested =
        testsupport::runProgram({"python3", "-m", "zipfile", "-t", multi});
    EXPECT_EQ(tested.status, 0) << tested.out;
    std::string const script = bench.folder.path("list.py");
    testsupport::writeFile(script, kListing);
    testsupport::RunResult const want = testsupport::runProgram({"python3", script, single});
    testsupport::RunResult const got = testsupport::runProgram({"python3", script, multi});
    ASSERT_EQ(want.status, 0) << want.out;
    ASSERT_EQ(got.status, 0) << got.out;
    EXPECT_GT(testsupport::linesOf(got.out).size(), 60u);
    EXPECT_EQ(got.out, want.out);

    if (!testsupport::onPath("unzip")) GTEST_SKIP() << "unzip is not installed";
    testsupport::RunResult const unzipped = testsupport::runProgram({"unzip", "-tq", multi});
    EXPECT_EQ(unzipped.status, 0) << unzipped.out;
}

INSTANTIATE_TEST_SUITE_P(Threads, ZipCreateArchiveMTPeerTest, ::testing::Values(1u, 2u, 4u, 8u));

}  // namespace
