// Archives with alternate streams written by our writer, read by the
// independent tools, for which each stream is an entry of its own under its
// marker name.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ByteStream.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/zip/ZipEntryDataTest.h"

namespace {

using testsupport::onPath;
using testsupport::runProgram;

// Google Test builds a new fixture for each test, so both tests start from a freshly written
// streams.zip in a folder of their own. They work from path alone, because the writer, context and
// session are locals of SetUp and are gone by the time a test body runs.
class ZipAltStreamPeerTest : public testing::Test {
  protected:
    void SetUp() override {
        QzPtr<QzSession> session = testsupport::programSession();
        QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        path = folder.path("streams.zip");
        entrydata::Archive archive(session.get(), context.get(), entrydata::Mode::Direct, path);
        QzArchiveItem* main =
            archive.add(L"dir/f.txt", std::string(4000, 'm'), entrydata::Feed::Seekable, nullptr);
        struct Stream {
            wchar_t const* name;
            unsigned int kind;
            std::string data;
        };
        // The streams go in as a@b, zone, rsrc, which is not name order. The header test below can
        // therefore tell whether the directory sorts them or keeps the order of the calls.
        for (Stream const& s : {Stream{L"a@b", 1, std::string(3000, 'a')},
                                Stream{L"zone", 1, "[ZoneTransfer]"}, Stream{L"rsrc", 3, "fork"}}) {
            QzPtr<testsupport::ByteStream> source = testsupport::ByteStream::create(s.data);
            archive.writer->addItemAltStream(context.get(), main, s.name, s.kind, source.get(),
                                             nullptr, 0);
        }
        archive.add(L"g.txt", "other", entrydata::Feed::Seekable, nullptr);
        // The directory is written here, after the last entry. Without this call the other tools
        // would find no end record to start from.
        archive.writer->save(context.get());
    }

    testsupport::TempFolder folder;
    std::string path;
};

TEST_F(ZipAltStreamPeerTest, SevenZipTestsEveryStreamEntry) {
    if (!onPath("7z")) GTEST_SKIP() << "7z is not installed";
    auto const tested = runProgram({"7z", "t", path});
    EXPECT_EQ(tested.status, 0) << tested.out;
    EXPECT_NE(tested.out.find("Everything is Ok"), std::string::npos) << tested.out;
    // 7z knows no main entry with a chain behind it, so it counts dir/f.txt, g.txt and the three
    // streams alike: 2 + 3 = 5.
    EXPECT_NE(tested.out.find("Files: 5"), std::string::npos) << tested.out;
    auto const listed = runProgram({"7z", "l", "-slt", path});
    for (char const* name : {"dir/f.txt@@NTFS@STREAM@a@@b", "dir/f.txt@@NTFS@STREAM@zone",
                             "dir/f.txt@@MAC@RESOURCE-FORK@rsrc"})
        EXPECT_NE(listed.out.find(std::string("Path = ") + name), std::string::npos) << name;
}

TEST_F(ZipAltStreamPeerTest, PythonZipfileRefusesTheirVersionNeeded) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    // Stream entries need version 6.4; stock zipfile reads up to 6.3 and
    // refuses the whole archive when listing it.
    std::string const err = folder.path("err.txt");
    // The refusal is looked for in the error output, so that goes to a file which is read back
    // after the run.
    testsupport::Streams streams;
    streams.err = err;
    auto const listed = runProgram({"python3", "-m", "zipfile", "-l", path}, streams);
    std::string const message = testsupport::readFile(err);
    if (listed.status == 0) {
        // A zipfile that reads 6.4 lists the streams as entries.
        EXPECT_NE(listed.out.find("dir/f.txt@@NTFS@STREAM@a@@b"), std::string::npos) << listed.out;
    } else {
        EXPECT_NE(message.find("zip file version 6.4"), std::string::npos) << message;
    }
    // The central headers read field by field: every entry, bit 14 on the
    // streams only.
    std::string const script =
        "import struct, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "end = data.rfind(b'PK\\x05\\x06')\n"
        "count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])\n"
        "at = offset\n"
        "for i in range(count):\n"
        "    flags, = struct.unpack('<H', data[at + 8:at + 10])\n"
        "    n, m, k = struct.unpack('<HHH', data[at + 28:at + 34])\n"
        "    print(data[at + 46:at + 46 + n].decode(), flags & 0x4000 != 0)\n"
        "    at += 46 + n + m + k\n";
    // The script finds the end record from the back, then takes the entry count, directory size
    // and directory offset from its bytes 10 to 19. A central header has 46 fixed bytes, followed
    // by name, extra field and comment. For dir/f.txt the name takes 9 bytes, so the next header
    // starts 55 bytes further on, plus the lengths of extra field and comment.
    auto const headers = runProgram({"python3", "-c", script, path});
    ASSERT_EQ(headers.status, 0);
    // Streams follow their main entry sorted by stream name, so rsrc comes before zone although it
    // was added after it. The marker text plays no part in the order.
    EXPECT_EQ(headers.out,
              "dir/f.txt False\n"
              "dir/f.txt@@NTFS@STREAM@a@@b True\n"
              "dir/f.txt@@MAC@RESOURCE-FORK@rsrc True\n"
              "dir/f.txt@@NTFS@STREAM@zone True\n"
              "g.txt False\n");
}

}  // namespace
