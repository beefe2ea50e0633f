// Archives of the multi-threaded writer at 1, 2, 4 and 8 threads, tested by
// python3's zipfile and Info-ZIP unzip, and listed by zipfile with the same
// names, sizes and CRCs as the single-threaded writer's archive of the tree;
// an update of an archive whose entries carry alternate streams, listed by
// 7z the same as one thread's update and tested by it.
#include <algorithm>
#include <filesystem>

#include "archive/model/AltStream.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TestEnvironment.h"
#include "tests/zip/ZipCreateArchiveMTTest.h"
#include "tests/zip/ZipEntryDataTest.h"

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

// Twelve entries, each with two alternate streams, written by the
// single-threaded writer.
void writeStreamArchive(QzSession* session, std::string const& path) {
    QzPtr<ArchiveContext> context = ArchiveContext::create(session);
    entrydata::Archive archive(session, context.get(), entrydata::Mode::Direct, path);
    for (unsigned i = 0; i < 12; ++i) {
        std::wstring const name = L"f" + std::to_wstring(i) + L".txt";
        QzArchiveItem* main = archive.add(name.c_str(), mttest::textOf(3000 + i, i),
                                          entrydata::Feed::Seekable, nullptr);
        for (wchar_t const* stream : {L"rsrc", L"zone"}) {
            QzPtr<testsupport::ByteStream> data =
                testsupport::ByteStream::create(mttest::noiseOf(700 + i, 50 + i));
            archive.writer->addItemAltStream(context.get(), main, stream, Qz_ALT_STREAM_NTFS_STREAM,
                                             data.get(), nullptr, 0);
        }
    }
    archive.writer->save(context.get());
}

// Path, size and CRC of every entry, sorted, as 7z lists them (zipfile
// refuses the version the stream entries need).
std::vector<std::string> sevenZipListing(std::string const& archive) {
    testsupport::RunResult const listed = testsupport::runProgram({"7z", "l", "-slt", archive});
    EXPECT_EQ(listed.status, 0) << listed.out;
    std::vector<std::string> rows;
    std::string path;
    std::string size;
    bool entries = false;  // past the archive's own block
    for (std::string const& line : testsupport::linesOf(listed.out)) {
        if (line == "----------") entries = true;
        if (!entries) continue;
        if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
        if (line.rfind("Size = ", 0) == 0) size = line.substr(7);
        if (line.rfind("CRC = ", 0) == 0) rows.push_back(path + " " + size + " " + line.substr(6));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The copies of the old entries go to the output thread with the streams
// chained in behind them: none is lost or left half-written, whatever the
// thread count.
TEST_P(ZipCreateArchiveMTPeerTest, AnUpdateCarriesEveryAlternateStreamOver) {
    QZ_REQUIRE_PEER("7z");
    std::string const single = bench.folder.path("single.zip");
    std::string const multi = bench.folder.path("multi.zip");
    writeStreamArchive(bench.session.get(), single);
    writeStreamArchive(bench.session.get(), multi);
    std::filesystem::create_directories(bench.folder.path("extra"));
    testsupport::writeFile(bench.folder.path("extra/new.txt"), mttest::textOf(5000, 99));
    bench.save(single, {"extra"}, 0);
    bench.save(multi, {"extra"}, GetParam());

    std::vector<std::string> const got = sevenZipListing(multi);
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](std::string const& row) {
                                return row.find("@@NTFS@STREAM@") != std::string::npos;
                            }),
              24);
    EXPECT_EQ(std::count_if(
                  got.begin(), got.end(),
                  [](std::string const& row) { return row.rfind("extra/new.txt 5000 ", 0) == 0; }),
              1);
    EXPECT_EQ(got, sevenZipListing(single));
    testsupport::RunResult const tested = testsupport::runProgram({"7z", "t", multi});
    EXPECT_EQ(tested.status, 0) << tested.out;
}

INSTANTIATE_TEST_SUITE_P(Threads, ZipCreateArchiveMTPeerTest, ::testing::Values(1u, 2u, 4u, 8u));

}  // namespace
