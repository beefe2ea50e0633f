// Entries written by each data writer in each output mode, closed with a
// central directory and end record made in the test, read by python3's
// zipfile (and, for streamed output, by bsdtar reading the stream).
#include <gtest/gtest.h>

#include "tests/support/RunCommand.h"
#include "tests/support/TestEnvironment.h"
#include "tests/zip/ZipEntryDataTest.h"

using namespace entrydata;

namespace {

// Runs a table of seven entries through three output modes and three ways of feeding data, nine
// archives in all, and has outside programs judge each one. A single pass over the table adds the
// entries, saves the expected bytes as .want files and builds a Python script comparing the two.
// The archive is then closed by hand and its file handed to python3, to unzip if installed and,
// when streamed, to bsdtar if installed.
class ZipEntryDataPeerTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
    }
    // Declared first, so destroyed last: the context and then the session are released before the
    // folder object goes.
    testsupport::TempFolder folder;
    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
};

TEST_F(ZipEntryDataPeerTest, PythonZipfileReadsEveryWritersEntries) {
    // Only python3 is required; a missing unzip or bsdtar just drops its own check.
    if (!testsupport::onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    struct Entry {
        std::wstring name;
        std::string bytes;
        Qz_COMPRESS_METHOD method;
        unsigned short level;
    };
    // The script below asserts a literal count of 7, so adding or removing a row means changing
    // that number too. Both empty rows make zero-length data go through Store and Deflate.
    std::vector<Entry> const entries = {
        {L"empty-store", "", Qz_COMPRESS_STORE, 0},
        {L"empty-deflate", "", Qz_COMPRESS_DEFLATE, 6},
        {L"text-store", textData(100000), Qz_COMPRESS_STORE, 0},
        {L"text-1", textData(150000), Qz_COMPRESS_DEFLATE, 1},
        {L"text-6", textData(150001), Qz_COMPRESS_DEFLATE, 6},
        {L"text-9", textData(150002), Qz_COMPRESS_DEFLATE, 9},
        {L"random-6", randomData(40000), Qz_COMPRESS_DEFLATE, 6},
    };
    int run = 0;
    for (Mode mode : {Mode::Direct, Mode::TempBuffer, Mode::Streamed}) {
        for (Feed feed : {Feed::Seekable, Feed::Unseekable, Feed::Pushed}) {
            SCOPED_TRACE(std::string(nameOf(mode)) + ", " + nameOf(feed));
            std::string const dir = folder.path("run" + std::to_string(run++));
            // Must exist before the Archive is built, since Direct mode creates a.zip inside it at
            // once.
            std::filesystem::create_directory(dir);
            Archive a(session.get(), context.get(), mode, dir + "/a.zip");
            std::vector<ZipArchiveItem*> written;
            std::string script =
                "import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1])\n"
                "assert z.testzip() is None\n"
                "assert len(z.infolist()) == 7\n"
                "names = []\n";
            for (Entry const& e : entries) {
                QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
                item->setCompressMethod(e.method, e.level, 0);
                written.push_back(a.add(e.name.c_str(), e.bytes, feed, item.get()));
                // Narrows character by character, which holds only while the names stay ASCII;
                // they also serve as file names and inside quoted Python strings.
                std::string const name(e.name.begin(), e.name.end());
                testsupport::writeFile(dir + "/" + name + ".want", e.bytes);
                script += "assert z.read('" + name + "') == open(sys.argv[2] + '/" + name +
                          ".want', 'rb').read(), '" + name + "'\n";
            }
            // Comes before the bytes are copied out, or the file would lack its directory. Its
            // closing flush also matters in Direct mode, where the output is still open while
            // python3 reads it.
            a.finishByHand(written);
            std::string const archive = dir + "/a.zip";
            // Direct mode has already written to this path; the other modes hold their bytes in
            // memory.
            if (mode != Mode::Direct) testsupport::writeFile(archive, a.written());
            testsupport::writeFile(dir + "/check.py", script);
            testsupport::RunResult r =
                testsupport::runProgram({"python3", dir + "/check.py", archive, dir});
            // A failed assert ends Python with a nonzero status, and its message is the entry's
            // name.
            EXPECT_EQ(r.status, 0) << r.out;
            if (testsupport::onPath("unzip")) {
                testsupport::RunResult t = testsupport::runProgram({"unzip", "-tq", archive});
                EXPECT_EQ(t.status, 0) << t.out;
            }

            // A streamed archive is read front to back by a streaming reader.
            if (mode == Mode::Streamed && testsupport::onPath("bsdtar")) {
                std::string const out = dir + "/x";
                std::filesystem::create_directory(out);
                testsupport::Streams streams;
                streams.in = archive;
                testsupport::RunResult x =
                    testsupport::runProgram({"bsdtar", "-xf", "-", "-C", out}, streams);
                EXPECT_EQ(x.status, 0) << x.out;
                for (Entry const& e : entries) {
                    std::string const name(e.name.begin(), e.name.end());
                    EXPECT_EQ(testsupport::readFile(out + "/" + name), e.bytes) << name;
                }
            }
        }
    }
}

}  // namespace
