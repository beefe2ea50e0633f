// Adding disk files through a writer: links stored or followed, special
// files with and without their data, hard links stored once per writer,
// files that changed between being found and being opened, and the link map
// used from several threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/options/ItemOptions.h"
#include "archive/update/CreateArchive.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCreateArchive.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

using testsupport::codeOf;
using testsupport::TestCreateArchive;
using testsupport::widen;

namespace {

// Each is one bit of a single 16-bit option word, so a test joins several with | and passes 0 for
// none of them.
constexpr uint16_t kFollow = QzItemOptionFlags::FollowLinks;
constexpr uint16_t kHardLinks = QzItemOptionFlags::HardLinks;
constexpr uint16_t kSpecial = QzItemOptionFlags::ReadSpecialFiles;

// The stream is a temporary, so the file is flushed and closed when the statement ends, and the
// next call already finds the data on disk. An existing file of that name is overwritten.
void writeFile(std::string const& path, std::string const& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// "f<file>_<name>": the names of one file share what comes before "_".
std::string linkedName(int file, int name) {
    // File 12, name 2 gives "f12_2". The underscore keeps file 1, name 23 ("f1_23") apart from
    // file 12, name 3 ("f12_3"), and the concurrency test cuts names at it to compare their files.
    std::string text(1, 'f');
    text += std::to_string(file);
    text += '_';
    text += std::to_string(name);
    return text;
}

// The Unix mode sits in the upper 16 bits of the attributes, and its top four bits are the file
// type. For 0x81A00000 the shift gives 0x81A0 and the mask 0x8000, a regular file; a symbolic link
// gives 0xA000.
uint32_t typeOf(uint32_t attributes) {
    return (attributes >> 16) & 0xF000u;
}

class CreateArchiveAddFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // The session has to be set first, because newWriter() hands it to the writer's
        // initialize().
        session = testsupport::programSession();
        writer = newWriter();
        options = ItemOptions::create(Qz_ARCHIVE_TAR);
    }
    // Gives every caller a separate writer over its own memory stream. Hard links are remembered
    // per writer, so a test that needs an empty link map asks for a new one here.
    QzPtr<TestCreateArchive> newWriter() {
        QzPtr<TestCreateArchive> w = TestCreateArchive::create();
        QzPtr<QzStream> out = qzCreateMemoryStream(nullptr, 1 << 20);
        w->initialize(session.get(), nullptr, out.get(), nullptr, 1);
        return w;
    }
    // The status the file search records for path: the link's own for a
    // link that is not followed, else what the path leads to.
    QzStat found(std::string const& path, bool follow) {
        QzStat status;
        QzStat link;
        // One call fills both statuses: what the path leads to, and the link itself. A usage mask
        // of 0 in the second means that path is no link, so the first one stands even when links
        // are not to be followed.
        g_pFileSystem->getFileStat(status, widen(path).c_str(), &link);
        if (!follow && link.getUsageMask() != 0) status = link;
        // The slash is part of the comparison, so with a root of "/tmp/t1" the path "/tmp/t10/x"
        // does not count as inside. "/tmp/t1/a.txt" is named "a.txt", and "/dev/null", which lies
        // outside, gets its last part, "null".
        bool const inside = path.compare(0, folder.root.size() + 1, folder.root + "/") == 0;
        std::string const name =
            inside ? path.substr(folder.root.size() + 1) : path.substr(path.rfind('/') + 1);
        // The name is set after the choice between the two statuses, since the assignment above
        // replaces the whole status and would take the name with it.
        status.setName(widen(name).c_str(), QZ_COUNT_ALL);
        return status;
    }
    unsigned int addPath(std::string const& path, uint16_t optionBits, QzArchiveItem** item,
                         TestCreateArchive* into = nullptr, QzStat* given = nullptr) {
        // The option object is shared by all adds of a test, and this replaces its flags on each
        // call. That is why addPath() must not run on several threads at once; the concurrency
        // test calls performAddFile() directly.
        options->setOptionFlags(optionBits);
        // A status passed in takes the place of a fresh lookup. This is how tests hand over a
        // status that no longer fits what is on the disk.
        QzStat status = given ? *given : found(path, (optionBits & kFollow) != 0);
        TestCreateArchive* const w = into ? into : writer.get();
        return w->performAddFile(nullptr, status, nullptr, widen(path).c_str(), options.get(), 2, 0,
                                 item);
    }
    // Needs at least one addition, as back() on an empty list is undefined. It looks at the
    // fixture's own writer only; what went to a writer given as "into" has to be read from that
    // writer.
    TestCreateArchive::Added const& last() const { return writer->additions().back(); }

    // Declared first and so destroyed last: the writer and the options are released before the
    // temporary folder goes.
    testsupport::TempFolder folder;
    QzPtr<QzSession> session;
    QzPtr<TestCreateArchive> writer;
    QzPtr<ItemOptions> options;
};

TEST_F(CreateArchiveAddFileTest, RegularFileIsStoredWithItsData) {
    writeFile(folder.path("a.txt"), "alpha");
    // Starts as a non-null pointer to nothing, so the call cannot rely on being given a cleared
    // one. The getName() call below works only if the pointer was overwritten.
    QzArchiveItem* item = reinterpret_cast<QzArchiveItem*>(1);
    EXPECT_EQ(addPath(folder.path("a.txt"), 0, &item), 0u);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(last().data, "alpha");
    EXPECT_EQ(last().flags, 2u);
    EXPECT_EQ(std::wstring(item->getName()), L"a.txt");
}

TEST_F(CreateArchiveAddFileTest, LinkIsStoredAsALinkUnlessFollowed) {
    writeFile(folder.path("target"), "target data");
    ASSERT_EQ(symlink("target", folder.path("link").c_str()), 0);
    QzArchiveItem* item = nullptr;
    EXPECT_EQ(addPath(folder.path("link"), 0, &item), 0u);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(last().hasStream);
    EXPECT_EQ(typeOf(last().attributes), 0xA000u);
    EXPECT_EQ(last().linkName, L"target");

    QzPtr<TestCreateArchive> following = newWriter();
    EXPECT_EQ(addPath(folder.path("link"), kFollow, &item, following.get()), 0u);
    EXPECT_EQ(following->additions().back().data, "target data");
}

TEST_F(CreateArchiveAddFileTest, LinkStoredAsALinkIsNeverOpened) {
    // Opening a FIFO for reading would wait for a writer that never comes.
    ASSERT_EQ(mkfifo(folder.path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", folder.path("link").c_str()), 0);
    QzArchiveItem* item = nullptr;
    // The add runs on a thread of its own so that the test can give it a time limit. done.get()
    // comes only after wait_for() has reported it ready, and the item and the additions are read
    // after that.
    std::future<unsigned int> done =
        std::async(std::launch::async, [&] { return addPath(folder.path("link"), 0, &item); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), 0u);
    EXPECT_FALSE(last().hasStream);
    EXPECT_EQ(last().linkName, L"fifo");
}

TEST_F(CreateArchiveAddFileTest, FollowedDanglingLinkIsStoredAsALink) {
    ASSERT_EQ(symlink("gone", folder.path("dangling").c_str()), 0);
    QzArchiveItem* item = nullptr;
    // The link is to be followed but its target does not exist. The add still succeeds, and the
    // entry keeps the link's type, target and own name.
    EXPECT_EQ(addPath(folder.path("dangling"), kFollow, &item), 0u);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(last().hasStream);
    EXPECT_EQ(typeOf(last().attributes), 0xA000u);
    EXPECT_EQ(last().linkName, L"gone");
    EXPECT_EQ(last().name, L"dangling");
}

TEST_F(CreateArchiveAddFileTest, MissingFileGivesTheOpenErrorAndNoEntry) {
    writeFile(folder.path("x"), "x");
    // The status is taken while the file still exists, so the failure arises when the file is
    // opened and not when it is looked up.
    QzStat status = found(folder.path("x"), false);
    unlink(folder.path("x").c_str());
    QzArchiveItem* item = nullptr;
    EXPECT_EQ(addPath(folder.path("x"), kHardLinks, &item, nullptr, &status), 302u);
    EXPECT_EQ(item, nullptr);
    EXPECT_TRUE(writer->additions().empty());
}

TEST_F(CreateArchiveAddFileTest, SpecialFilesWithoutTheOptionHaveNoData) {
    ASSERT_EQ(mkfifo(folder.path("fifo").c_str(), 0600), 0);
    for (std::string const& path : {folder.path("fifo"), std::string("/dev/null")}) {
        QzStat status = found(path, false);
        QzArchiveItem* item = nullptr;
        EXPECT_EQ(addPath(path, 0, &item, nullptr, &status), 0u) << path;
        ASSERT_NE(item, nullptr);
        EXPECT_FALSE(last().hasStream) << path;
        // The whole attribute word is compared, type bits included: the entry still says FIFO or
        // device and is not turned into an empty regular file.
        EXPECT_EQ(last().attributes, status.getAttributes()) << path;
    }
}

TEST_F(CreateArchiveAddFileTest, FifoReadAsDataKeepsTheSourcePermissions) {
    std::string const fifo = folder.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // mkfifo() has its mode cut by the process umask, while chmod() sets exactly 0640, which the
    // mode check at the end depends on.
    ASSERT_EQ(chmod(fifo.c_str(), 0640), 0);
    // Opening a FIFO for writing waits until a reader opens it, so this thread and the add below
    // meet there. The 16 is the length of the text, and close() gives the reader its end of file.
    std::thread feeder([&] {
        int const fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        ssize_t const n = write(fd, "through the pipe", 16);
        (void)n;
        close(fd);
    });
    QzArchiveItem* item = nullptr;
    unsigned int const result = addPath(fifo, kSpecial | kHardLinks, &item);
    // Joined before the first ASSERT, because leaving the test with a thread still joinable would
    // end the whole program.
    feeder.join();
    EXPECT_EQ(result, 0u);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(last().data, "through the pipe");
    // A regular file with the FIFO's own mode, not 0666.
    EXPECT_EQ(last().attributes >> 16, 0x81A0u);
}

TEST_F(CreateArchiveAddFileTest, DeviceReadAsDataTakesTheOptionsMaskAndAdd) {
    QzStat status = found("/dev/null", false);
    ASSERT_EQ(typeOf(status.getAttributes()), 0x2000u);
    options->setAttributeMask(0xFFFDFFFFu);  // clears the write bit for others (mode 0002)
    options->setAttributeAdd(0x1u);
    QzArchiveItem* item = nullptr;
    EXPECT_EQ(addPath("/dev/null", kSpecial, &item, nullptr, &status), 0u);
    ASSERT_NE(item, nullptr);
    // There is a stream although it yields no bytes: /dev/null was opened and read to its end at
    // once. An empty regular file, by contrast, is stored with no stream.
    EXPECT_TRUE(last().hasStream);
    EXPECT_EQ(last().data, "");
    // The device type is replaced by the regular one, and 07777 keeps the permissions with the
    // set-id and sticky bits. With mode 0666 this gives 0x81B6; the mask then clears 0002, leaving
    // 0x81B4, and the added bit is set last, so the mask cannot remove it.
    uint32_t const mode = 0x8000u | ((status.getAttributes() >> 16) & 07777u);
    EXPECT_EQ(last().attributes,
              (((mode << 16) | (status.getAttributes() & 0xFFFFu)) & 0xFFFDFFFFu) | 0x1u);
}

TEST_F(CreateArchiveAddFileTest, DeviceWithoutItsNumbersCannotBeRead) {
    QzStat status = found("/dev/null", false);
    // The status still says device but no longer claims to know the device numbers. Reading it as
    // data is then refused with 311, and no item is handed back.
    status.setUsageMask(0, QzStatMask::Device);
    QzArchiveItem* item = nullptr;
    EXPECT_EQ(addPath("/dev/null", kSpecial, &item, nullptr, &status), 311u);
    EXPECT_EQ(item, nullptr);
}

// The path changed between being found and being opened.
TEST_F(CreateArchiveAddFileTest, FileThatChangedSinceItWasFoundIsSkipped) {
    writeFile(folder.path("real"), "real");
    writeFile(folder.path("swapped"), "was a file");
    // Kept for two attempts: both the link and the FIFO below are added with this status of a
    // regular file.
    QzStat regular = found(folder.path("swapped"), false);

    // Now a link: not followed (O_NOFOLLOW), so refused.
    unlink(folder.path("swapped").c_str());
    // The link leads to a file that exists and can be read, so the refusal comes from the link
    // itself and not from a missing target.
    ASSERT_EQ(symlink("real", folder.path("swapped").c_str()), 0);
    QzArchiveItem* item = nullptr;
    EXPECT_EQ(addPath(folder.path("swapped"), 0, &item, nullptr, &regular), 316u);
    EXPECT_EQ(item, nullptr);

    // Now a FIFO: opened without waiting, then refused for its kind.
    unlink(folder.path("swapped").c_str());
    ASSERT_EQ(mkfifo(folder.path("swapped").c_str(), 0600), 0);
    std::future<unsigned int> done = std::async(std::launch::async, [&] {
        return addPath(folder.path("swapped"), kSpecial, &item, nullptr, &regular);
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), QzErr::WrongKind);

    // A FIFO found, a file there now.
    QzStat fifo = found(folder.path("swapped"), false);
    unlink(folder.path("swapped").c_str());
    writeFile(folder.path("swapped"), "file");
    EXPECT_EQ(addPath(folder.path("swapped"), kSpecial, &item, nullptr, &fifo), QzErr::WrongKind);
    EXPECT_TRUE(writer->additions().empty());
}

TEST_F(CreateArchiveAddFileTest, FileReportingSizeZeroIsProbed) {
    writeFile(folder.path("full"), "has data after all");
    writeFile(folder.path("empty"), "");
    QzStat status = found(folder.path("full"), false);
    // A recorded size of 0 does not prove that there is no data; files under /proc, for example,
    // report 0 and still have contents. The add has to find the data despite the status.
    status.setSize(0);
    QzArchiveItem* item = nullptr;
    EXPECT_EQ(addPath(folder.path("full"), 0, &item, nullptr, &status), 0u);
    EXPECT_EQ(last().data, "has data after all");
    EXPECT_EQ(addPath(folder.path("empty"), 0, &item), 0u);
    EXPECT_FALSE(last().hasStream);
}

TEST_F(CreateArchiveAddFileTest, FurtherNamesOfAFileBecomeLinksToTheFirstEntry) {
    writeFile(folder.path("one"), "shared");
    ASSERT_EQ(link(folder.path("one").c_str(), folder.path("two").c_str()), 0);
    ASSERT_EQ(link(folder.path("one").c_str(), folder.path("three").c_str()), 0);
    writeFile(folder.path("single"), "alone");
    QzArchiveItem* item = nullptr;
    for (char const* name : {"one", "two", "three", "single"})
        ASSERT_EQ(addPath(folder.path(name), kHardLinks, &item), 0u) << name;
    // Entries appear in the order of the loop above. Both later names link to "one", so "three"
    // does not point to "two", which has no data of its own. "single" has no second name and is
    // stored in full.
    auto const& added = writer->additions();
    ASSERT_EQ(added.size(), 4u);
    EXPECT_EQ(added[0].data, "shared");
    for (size_t i : {1u, 2u}) {
        EXPECT_FALSE(added[i].hasStream);
        EXPECT_FALSE(added[i].hasPath);
        EXPECT_EQ(added[i].size, 0u);
        EXPECT_EQ(added[i].flags, 2u);
        EXPECT_EQ(added[i].linkName, L"one");
    }
    EXPECT_EQ(added[3].data, "alone");

    // Another writer knows none of them, and without the option a writer
    // looks for none.
    QzPtr<TestCreateArchive> other = newWriter();
    // "two" is the first name this writer meets, so it gets the data. "three" then gets the data
    // as well, although "two" is already known, because its add does not ask for hard links.
    addPath(folder.path("two"), kHardLinks, &item, other.get());
    EXPECT_EQ(other->additions().back().data, "shared");
    addPath(folder.path("three"), 0, &item, other.get());
    EXPECT_EQ(other->additions().back().data, "shared");
}

TEST_F(CreateArchiveAddFileTest, WriterFailureLeavesTheLinkMapUnchanged) {
    writeFile(folder.path("one"), "shared");
    ASSERT_EQ(link(folder.path("one").c_str(), folder.path("two").c_str()), 0);
    QzArchiveItem* item = nullptr;
    // Makes the next addition fail once. Had "one" stayed in the link map after that, "two" would
    // be stored as a link to an entry that was never written; instead it has to carry the data
    // itself.
    writer->failNextAddWith(QzErr::ShortWrite);
    EXPECT_EQ(codeOf([&] { addPath(folder.path("one"), kHardLinks, &item); }), 202u);
    EXPECT_EQ(addPath(folder.path("two"), kHardLinks, &item), 0u);
    EXPECT_EQ(last().data, "shared");
}

// Many threads add names of hard-linked files to one writer at once, as the
// multi-threaded save does: the link map stays whole, every file is stored
// with its data at least once, and every link names an entry with data.
TEST_F(CreateArchiveAddFileTest, LinkMapHoldsUpUnderConcurrentAdds) {
    constexpr int kFiles = 400;
    constexpr int kNames = 3;
    std::vector<std::string> paths;
    // Makes 400 files with three names each, 1200 paths in all. The names of one file lie next to
    // each other in the list, so threads that take neighbouring indexes are likely to work on the
    // same file at once.
    for (int f = 0; f < kFiles; ++f) {
        std::string const first = folder.path(linkedName(f, 0));
        writeFile(first, linkedName(f, 0));
        paths.push_back(first);
        for (int n = 1; n < kNames; ++n) {
            std::string const name = folder.path(linkedName(f, n));
            ASSERT_EQ(link(first.c_str(), name.c_str()), 0);
            paths.push_back(name);
        }
    }
    // Set once before the threads start; from then on they share the option object without any of
    // them setting it.
    options->setOptionFlags(kHardLinks);
    std::vector<QzStat> statuses;
    for (std::string const& p : paths)
        statuses.push_back(found(p, false));

    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // fetch_add() gives each index to exactly one thread, so no path is added twice or
            // left out. A thread stops at its first index past the end.
            for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
                QzStat status = statuses[i];
                QzArchiveItem* item = nullptr;
                if (writer->performAddFile(nullptr, status, nullptr, widen(paths[i]).c_str(),
                                           options.get(), 2, 0, &item) != 0 ||
                    !item) {
                    ++failures;
                }
            }
        });
    }
    // All threads must have finished before the additions are read, as the checks below look at
    // the list without any lock.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);

    auto const& added = writer->additions();
    ASSERT_EQ(added.size(), paths.size());
    std::set<std::wstring> withData;
    // Every name of a file holds the text of its first name, so the data identifies the file. Two
    // threads may each store the same file in full; counting distinct data still gives 400 if none
    // is lost.
    std::map<std::wstring, std::string> dataOf;
    for (auto const& a : added) {
        if (a.hasStream) {
            withData.insert(a.name);
            dataOf[a.name] = a.data;
        }
    }
    std::set<std::string> storedFiles;
    for (auto const& [name, data] : dataOf)
        storedFiles.insert(data);
    EXPECT_EQ(storedFiles.size(), static_cast<size_t>(kFiles));
    for (auto const& a : added) {
        if (a.hasStream) continue;
        // The target must be an entry that has data; a link to another link, or to a name that was
        // never stored, fails here.
        EXPECT_EQ(withData.count(a.linkName), 1u) << testsupport::narrow(a.name.c_str());
        // The link names an entry of the same file.
        EXPECT_EQ(a.name.substr(0, a.name.find(L'_')), a.linkName.substr(0, a.linkName.find(L'_')));
    }
}

TEST_F(CreateArchiveAddFileTest, NullItemPointerIsRefused) {
    writeFile(folder.path("a"), "a");
    QzStat status = found(folder.path("a"), false);
    // The file exists and its status is valid, so the null item pointer is what gets refused. The
    // code arrives as an exception here, not as a return value.
    EXPECT_EQ(codeOf([&] {
                  writer->performAddFile(nullptr, status, nullptr, widen(folder.path("a")).c_str(),
                                         nullptr, 2, 0, nullptr);
              }),
              104u);
}

}  // namespace
