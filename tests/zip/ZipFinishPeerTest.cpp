// Archives finished by our writer, read by the independent tools: the
// central directory and end records as python3's zipfile and Info-ZIP
// unzip see them, with and without ZIP64 end records (at exactly 0xFFFF
// entries, where the classic fields hold only the escape value).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/options/ArchiveOptions.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"
#include "zip/ZipCreateArchive.h"

namespace {

using testsupport::onPath;
using testsupport::runProgram;

class FinishPeerTest : public ::testing::TestWithParam<uint32_t> {
  protected:
    // count entries without data (every tenth a folder) and a comment.
    std::string writeArchive(uint32_t count) {
        QzPtr<QzSession> session = testsupport::programSession();
        QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        std::string const path = folder.path("peer.zip");
        QzPtr<QzStream> output =
            FileStream::create(testsupport::widen(path).c_str(), Qz_FILE_READ_WRITE, 1,
                               Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
        QzPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
        writer->initialize(session.get(), context.get(), output.get(), options.get(), 1);
        for (uint32_t i = 0; i < count; ++i) {
            std::wstring const name = L"e" + std::to_wstring(i);
            QzStat status(name.c_str(), QzStatMask::Name);
            status.setAttributes(0x81A40000u);
            status.setSize(0);
            writer->addItem(context.get(), status, nullptr, nullptr, nullptr);
        }
        writer->setComment(L"finished by us");
        writer->save(context.get());
        return path;
    }

    testsupport::TempFolder folder;
};

TEST_P(FinishPeerTest, PythonZipfileListsAndTestsIt) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    uint32_t const count = GetParam();
    std::string const path = writeArchive(count);
    std::string const script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "names = z.namelist()\n"
        "assert z.testzip() is None\n"
        "want = set('e%d' % i for i in range(int(sys.argv[2])))\n"
        "print(len(names), set(names) == want, z.comment.decode())\n";
    auto const result = runProgram({"python3", "-c", script, path, std::to_string(count)});
    ASSERT_EQ(result.status, 0);
    std::string const expected = std::to_string(count) + " True finished by us\n";
    EXPECT_EQ(result.out, expected);
}

TEST_P(FinishPeerTest, UnzipListsEveryEntry) {
    if (!onPath("unzip")) GTEST_SKIP() << "unzip is not installed";
    uint32_t const count = GetParam();
    std::string const path = writeArchive(count);
    auto const listed = runProgram({"unzip", "-l", path});
    ASSERT_EQ(listed.status, 0) << listed.out.substr(0, 400);
    // The last line: total size, then the entry count.
    std::string const& out = listed.out;
    size_t const lastLine = out.rfind('\n', out.size() - 2);
    std::string const total = out.substr(lastLine + 1);
    EXPECT_NE(total.find(std::string(" ").append(std::to_string(count)).append(" file")),
              std::string::npos)
        << total;
    EXPECT_NE(out.find("finished by us"), std::string::npos);
    auto const tested = runProgram({"unzip", "-tq", path});
    EXPECT_EQ(tested.status, 0) << tested.out;
}

INSTANTIATE_TEST_SUITE_P(Counts, FinishPeerTest, ::testing::Values(3u, 65534u, 65535u, 65536u));

}  // namespace
