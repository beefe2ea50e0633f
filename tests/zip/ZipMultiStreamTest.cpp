// ZipMultiStream over split segment files: which names a segment is found
// under, how a written set takes its names (never over a file in place),
// what the listener's answers do; and over removable disks (through a file
// system double): labels, the disk check and the disk dialogue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/options/ArchiveOptions.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RemovableDriveDouble.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "zip/ZipCheckFormat.h"
#include "zip/ZipMultiStream.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Widens byte by byte without decoding, so it is right for ASCII names only; the temporary
// folder's path has to be ASCII too.
std::wstring W(std::string const& s) {
    return std::wstring(s.begin(), s.end());
}

// The way back from W for ASCII text: each wide character is cut to one byte. A null pointer gives
// an empty string, so a missing segment name fails a comparison instead of crashing the test.
std::string N(wchar_t const* s) {
    std::string out;
    for (; s && *s; ++s)
        out += static_cast<char>(*s);
    return out;
}

// Answers every question with the next of its scripted answers (the last
// one repeated); a folder answer replaces the folder.
class ScriptedListener final : public QzImplements<QzSplitArchiveListener> {
  public:
    struct Answer {
        // 0 has the stream look again and 1 gives up. As 1 is the default, a listener without a
        // script gives up on every question.
        unsigned int code = 1;
        std::string folder;  // empty: the folder stays
    };
    // Indexed by the length of asked, so clearing asked starts the script over.
    std::vector<Answer> script;
    std::vector<uint32_t> asked;  // the segment numbers asked for
    std::vector<bool> newDisk;
    std::vector<unsigned short> errors;
    // 0 lets the file be overwritten; the disk checks below use 1 as the refusal.
    unsigned int overwriteAnswer = 0;
    bool setOverwriteAll = false;
    int overwriteQuestions = 0;
    // Runs before each answer to a new-disk request: the test swaps disks.
    std::function<void()> onNewDisk;

    // The listener offers no further interfaces.
    void* getInterface(unsigned int) override { return nullptr; }
    unsigned int onNeedDirectory(unsigned int segment, bool disk, wchar_t const*,
                                 QzString& folder) override {
        // Recorded before the answer is chosen, because the length of asked is the one-based
        // number of this question.
        asked.push_back(segment);
        newDisk.push_back(disk);
        // The hook runs before the stream gets its answer, so when the stream looks again the next
        // disk is already in the drive. Requests for a missing file do not trigger it.
        if (disk && onNewDisk) onNewDisk();
        // With a script of two answers, the third question has asked.size() 3, which min cuts to
        // 2, so index 1 is used again. An empty script is tested first, since the index would
        // otherwise wrap below zero.
        Answer const a =
            script.empty() ? Answer{} : script[std::min(asked.size(), script.size()) - 1];
        if (!a.folder.empty()) folder = QzString(W(a.folder).c_str());
        return a.code;
    }
    unsigned int onDisplayError(unsigned short code) override {
        errors.push_back(code);
        return 0;
    }
    unsigned int askOverwrite(wchar_t const*, bool& all) override {
        ++overwriteQuestions;
        // The flag is only ever raised, never cleared, so an "all" the caller already holds
        // survives the question.
        if (setOverwriteAll) all = true;
        return overwriteAnswer;
    }
};

class ZipMultiStreamTest : public testing::Test {
  protected:
    // The path ends in a separator, which is why the tests join names with a plain dir + name. The
    // context gets a raw pointer to the listener, which the fixture keeps alive by its own
    // reference.
    ZipMultiStreamTest() : dir(temp.path("")) {
        listener = QzPtr<ScriptedListener>(new ScriptedListener());
        context = ArchiveContext::create(testsupport::programSession().get());
        context->setSplitListener(listener.get());
    }

    // Reading has no segment limit, hence the largest size, and no attributes to apply. The number
    // of segments is not given here: tests of split sets call setSegmentCount before they open
    // one.
    QzPtr<ZipMultiStream> reading(std::string const& name, uint16_t flags = 0) {
        return ZipMultiStream::create(context.get(), W(dir + name).c_str(), nullptr, ~uint64_t{0},
                                      flags, nullptr, nullptr);
    }
    // The size is the most bytes one segment takes before the next begins; the largest value
    // leaves changing segments to explicit openSegment calls. The Write flag is added here, so
    // callers pass only the extra ones.
    QzPtr<ZipMultiStream> writing(std::string const& name, uint64_t size, uint16_t flags = 0,
                                  QzStat const* stat = nullptr) {
        uint16_t const mode = static_cast<uint16_t>(ZipMultiFlag::Write | flags);
        return ZipMultiStream::create(context.get(), W(dir + name).c_str(), stat, size, mode,
                                      nullptr, nullptr);
    }
    // Writes data (starting with the multi-volume marker) and closes.
    static void writeSet(ZipMultiStream& set, std::string data) {
        // Four bytes are replaced by four, so the length stays as the caller chose it as long as
        // data has at least four bytes. data is a copy: the caller's string keeps its own first
        // bytes, and tests compare contents from offset 4 on.
        data.replace(0, 4, std::string("PK00", 4));
        // A failed ASSERT leaves just this helper, not the test that called it, and needs the
        // helper to return void.
        ASSERT_EQ(set.write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    }
    // A set whose folder is removed once the set was made.
    QzPtr<ZipMultiStream> vanishingFolder() {
        std::filesystem::create_directory(dir + "gone");
        QzPtr<ZipMultiStream> set = writing("gone/out.zip", 1000);
        // remove throws on a folder that is not empty, so this line also demands that creating a
        // set puts no file on the disk before the first write.
        std::filesystem::remove(dir + "gone");
        return set;
    }
    std::vector<std::string> names() const {
        // Sorted because a directory lists its entries in no fixed order, while the tests compare
        // the whole list.
        std::vector<std::string> all = temp.entries();
        std::sort(all.begin(), all.end());
        return all;
    }

    // The order of these members matters: dir is built from temp, so temp must come first. They
    // are destroyed in reverse, so the context goes before the listener it points to, and the
    // folder goes last.
    testsupport::TempFolder temp;
    std::string dir;
    QzPtr<ScriptedListener> listener;
    QzPtr<ArchiveContext> context;
};

// ---- reading: names ---------------------------------------------------------

struct FindCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    char const* label;
    std::vector<std::string> files;
    char const* opened;  // the name the stream is made with
    uint32_t count;      // the segment count set before opening
    // Counted from zero, while the number in a file name counts from one: segment 0 is .z01.
    uint32_t segment;    // the segment opened
    char const* found;   // the file it must open
};

class ZipMultiStreamFindTest : public ZipMultiStreamTest,
                               public testing::WithParamInterface<FindCase> {};

// Each file holds its own name as its content, so the bytes read tell which file was opened
// without asking the stream for its name.
TEST_P(ZipMultiStreamFindTest, OpensTheSegmentUnderItsName) {
    FindCase const& c = GetParam();
    for (std::string const& f : c.files)
        writeFile(dir + f, f);
    QzPtr<ZipMultiStream> set = reading(c.opened);
    set->setSegmentCount(c.count);
    ASSERT_TRUE(set->openSegment(c.segment));
    char buffer[64] = {};
    // Reads as many bytes as the expected name has, which must stay within the buffer of 64. Only
    // the bytes really read are compared, so a short read shows up as a shorter string.
    uint32_t const got = set->read(buffer, static_cast<uint32_t>(std::strlen(c.found)));
    EXPECT_EQ(std::string(buffer, got), c.found);
    EXPECT_TRUE(listener->asked.empty());
}

// Segment n is looked for under number n + 1, with at least two digits: 0 gives .z01 and 99 gives
// .z100 or .100. The last segment, count - 1, has .zip instead: with a count of 2, segment 1 is
// a.zip even if the set was opened as a.z01. In the two cases of segment 99 the count is 101, so
// c.zip belongs to segment 100 and must not be taken. No case holds both spellings of a number, so
// none fixes which is preferred.
INSTANTIATE_TEST_SUITE_P(Names, ZipMultiStreamFindTest,
                         testing::Values(FindCase{.label = "ZipAlone",
                                                  .files = {"archive.zip"},
                                                  .opened = "archive.zip",
                                                  .count = 1,
                                                  .segment = 0,
                                                  .found = "archive.zip"},
                                         FindCase{.label = "PlainNameAfterZipTries",
                                                  .files = {"data.bin"},
                                                  .opened = "data.bin",
                                                  .count = 1,
                                                  .segment = 0,
                                                  .found = "data.bin"},
                                         FindCase{.label = "FirstOfThree",
                                                  .files = {"a.z01", "a.z02", "a.zip"},
                                                  .opened = "a.zip",
                                                  .count = 3,
                                                  .segment = 0,
                                                  .found = "a.z01"},
                                         FindCase{.label = "LastNamedByTheFirst",
                                                  .files = {"a.z01", "a.zip"},
                                                  .opened = "a.z01",
                                                  .count = 2,
                                                  .segment = 1,
                                                  .found = "a.zip"},
                                         FindCase{.label = "UpperCaseExtension",
                                                  .files = {"B.z01", "B.ZIP"},
                                                  .opened = "B.ZIP",
                                                  .count = 2,
                                                  .segment = 0,
                                                  .found = "B.z01"},
                                         FindCase{.label = "Segment100ByZ100",
                                                  .files = {"c.z100", "c.zip"},
                                                  .opened = "c.zip",
                                                  .count = 101,
                                                  .segment = 99,
                                                  .found = "c.z100"},
                                         FindCase{.label = "Segment100ByThreeDigits",
                                                  .files = {"c.100", "c.zip"},
                                                  .opened = "c.zip",
                                                  .count = 101,
                                                  .segment = 99,
                                                  .found = "c.100"},
                                         FindCase{.label = "FirstAsSelfExtractor",
                                                  .files = {"s.exe", "s.zip"},
                                                  .opened = "s.zip",
                                                  .count = 2,
                                                  .segment = 0,
                                                  .found = "s.exe"}),
                         [](testing::TestParamInfo<FindCase> const& info) {
                             return info.param.label;
                         });

// With a count of 3, a.zip is segment 2, so it must not be handed out as segment 0, which would be
// a.z01.
TEST_F(ZipMultiStreamTest, MissingSegmentIsAskedForOnceAndGivenUp) {
    writeFile(dir + "a.zip", "last");
    QzPtr<ZipMultiStream> set = reading("a.zip");
    set->setSegmentCount(3);
    listener->script = {{.code = 1, .folder = ""}};
    // Giving up is an ordinary result here: openSegment returns false and does not throw. The list
    // of questions shows that the stream did not ask a second time.
    EXPECT_FALSE(set->openSegment(0));
    EXPECT_EQ(listener->asked, std::vector<uint32_t>{0});
    try {
        // The last argument is the segment. A seek has no way to report a segment that was given
        // up except by throwing, so it ends in SegmentOpen where openSegment gave false.
        set->seek(0, Qz_SEEK_BEGIN, 1);
        FAIL() << "seek into a missing segment";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::SegmentOpen);
    }
}

TEST_F(ZipMultiStreamTest, ListenerAnswersOnAMissingSegment) {
    std::filesystem::create_directory(dir + "elsewhere");
    writeFile(dir + "elsewhere/a.z01", "first");
    writeFile(dir + "a.zip", "last");
    {
        QzPtr<ZipMultiStream> set = reading("a.zip");
        set->setSegmentCount(2);
        // While reading, the answer may name the segment's file itself and not just its folder;
        // the stream then reports that path as the segment's name.
        listener->script = {{.code = 0, .folder = dir + "elsewhere/a.z01"}};
        ASSERT_TRUE(set->openSegment(0));
        EXPECT_EQ(N(set->getSegmentName(0)), dir + "elsewhere/a.z01");
    }
    listener->asked.clear();
    // A new set does not know the place answered to the first one, so it looks beside a.zip again,
    // fails and has to ask.
    QzPtr<ZipMultiStream> set = reading("a.zip");
    set->setSegmentCount(2);
    listener->script = {{.code = QzSplitAnswer::Abort, .folder = ""}};
    try {
        // Abort differs from giving up: it comes out as an exception, even from openSegment, which
        // otherwise returns false for a missing segment.
        set->openSegment(0);
        FAIL() << "abort answered";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::Aborted);
    }
}

// An empty pointer is the refusal; nothing is thrown. The one-segment set is cloned without a call
// to setSegmentCount, so the count a new stream starts with must be enough.
TEST_F(ZipMultiStreamTest, CloneOnlyOfAReadSetOfOneSegment) {
    writeFile(dir + "one.zip", "only");
    EXPECT_TRUE(reading("one.zip")->clone());
    writeFile(dir + "two.z01", "x");
    writeFile(dir + "two.zip", "y");
    QzPtr<ZipMultiStream> two = reading("two.zip");
    two->setSegmentCount(2);
    EXPECT_FALSE(two->clone());
    EXPECT_FALSE(writing("new.zip", 100)->clone());
}

// ---- writing ----------------------------------------------------------------

TEST_F(ZipMultiStreamTest, WrittenSetTakesItsNamesWhenClosed) {
    // 50000 bytes at 20000 a segment make 20000, 20000 and 10000: out.z01, out.z02 and, for the
    // last, out.zip.
    QzPtr<ZipMultiStream> set = writing("out.zip", 20000);
    std::string const data = testsupport::pattern(50000, 3);
    writeSet(*set, data);
    // Until the set is complete nothing carries a final name.
    for (std::string const& n : names())
        EXPECT_EQ(n.rfind(".qz", 0), 0u) << n;
    // Which segment is the last, and so gets .zip, is not settled before the set is closed; until
    // then another write could begin one more.
    set->close();
    EXPECT_EQ(names(), (std::vector<std::string>{"out.z01", "out.z02", "out.zip"}));
    std::string const joined =
        readFile(dir + "out.z01") + readFile(dir + "out.z02") + readFile(dir + "out.zip");
    EXPECT_EQ(readFile(dir + "out.z01").size(), 20000u);
    // The marker became the split signature once a second segment began.
    EXPECT_EQ(joined.substr(0, 4), std::string("PK\x07\x08", 4));
    // Splitting must neither lose nor repeat a byte at the segment borders; only the four marker
    // bytes differ from the input.
    EXPECT_EQ(joined.substr(4), data.substr(4));
    // The name reported after closing is the final one, not the temporary one the segment was
    // written under.
    EXPECT_EQ(N(set->getSegmentName(2)), dir + "out.zip");
}

// 2500 bytes at 1000 a segment give three files, so of the five old ones out.z01, out.z02 and
// out.zip are replaced while out.z03 and out.z04 have no successor and must be removed. Left
// behind, they would look like parts of the new set.
TEST_F(ZipMultiStreamTest, OlderSetIsReplacedWholeAndItsExtraSegmentsGoOnlyAtTheEnd) {
    for (std::string n : {"out.z01", "out.z02", "out.z03", "out.z04", "out.zip"})
        writeFile(dir + n, "old " + n);
    // A second name of the old last segment sees it unchanged: the new one
    // is renamed over it, never written into it.
    ASSERT_EQ(::link((dir + "out.zip").c_str(), (dir + "keep").c_str()), 0);
    QzPtr<ZipMultiStream> set = writing("out.zip", 1000);
    writeSet(*set, testsupport::pattern(2500, 1));
    // All data is written at this point, yet the old set must still be whole, so that a run that
    // fails before close costs nothing.
    EXPECT_EQ(readFile(dir + "out.z04"), "old out.z04");
    EXPECT_EQ(readFile(dir + "out.zip"), "old out.zip");
    set->close();
    EXPECT_EQ(names(), (std::vector<std::string>{"keep", "out.z01", "out.z02", "out.zip"}));
    // The hard link still leads to the old file's data. Had the new segment been written into the
    // existing file, the change would show here as well.
    EXPECT_EQ(readFile(dir + "keep"), "old out.zip");
    // The rest after two full segments: 2500 - 2 * 1000.
    EXPECT_EQ(readFile(dir + "out.zip").size(), 500u);
}

// Covers both ways to drop a set: deleteFiles, which returns 0 on success, and releasing the last
// reference. Both sets have written all three segments by then, so there are temporaries to clear
// away. The check after the blocks sees what either of them leaves behind.
TEST_F(ZipMultiStreamTest, AbandonedSetLeavesTheOldFilesAndNoTemporaries) {
    writeFile(dir + "out.zip", "old");
    {
        QzPtr<ZipMultiStream> set = writing("out.zip", 1000);
        writeSet(*set, testsupport::pattern(2500, 1));
        EXPECT_EQ(set->deleteFiles(), 0u);
    }
    {
        QzPtr<ZipMultiStream> set = writing("out.zip", 1000);
        writeSet(*set, testsupport::pattern(2500, 1));
        // Released without being closed.
    }
    EXPECT_EQ(names(), std::vector<std::string>{"out.zip"});
    EXPECT_EQ(readFile(dir + "out.zip"), "old");
}

TEST_F(ZipMultiStreamTest, SegmentThatCannotBeMadeAsksForAFolder) {
    std::filesystem::create_directory(dir + "room");
    // The folder "gone" goes before the first segment is made there.
    QzPtr<ZipMultiStream> set = vanishingFolder();
    // While writing, the answer is a folder, and the stream adds the segment's name itself.
    listener->script = {{.code = 0, .folder = dir + "room"}};
    writeSet(*set, testsupport::pattern(1500, 2));
    set->close();
    // One question for two segments: 1500 bytes at 1000 a segment need a second file, and it
    // follows the first into the new folder without another question.
    EXPECT_EQ(listener->asked, std::vector<uint32_t>{0});
    EXPECT_TRUE(testsupport::exists(dir + "room/out.z01"));
    EXPECT_TRUE(testsupport::exists(dir + "room/out.zip"));
}

// Every give-up answer ends the run; none has the writer ask again.
TEST_F(ZipMultiStreamTest, GiveUpAnswersWhileWritingAreErrors) {
    // Pairs an answer with the error it must cause. 7 has no meaning of its own here: an answer
    // that is neither 0 nor Abort counts as giving up, just like 1.
    struct Case {
        unsigned int answer;
        uint32_t code;
    } const cases[] = {{.answer = 1, .code = QzErr::SegmentOpen},
                       {.answer = 7, .code = QzErr::SegmentOpen},
                       {.answer = QzSplitAnswer::Abort, .code = QzErr::Aborted}};
    for (Case const& c : cases) {
        // The count of questions is checked for each answer, so it has to start from nothing each
        // time round.
        listener->asked.clear();
        listener->script = {{.code = c.answer, .folder = ""}};
        QzPtr<ZipMultiStream> set = vanishingFolder();
        std::string const data = "PK00" + testsupport::pattern(100, 1);
        try {
            set->write(data.data(), static_cast<uint32_t>(data.size()));
            // Unlike FAIL, this does not leave the test, so the remaining answers are still tried.
            ADD_FAILURE() << "answer " << c.answer;
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, c.code) << "answer " << c.answer;
        }
        // The script repeats its last answer without end, so a writer that asked again would show
        // up here as more than one question.
        EXPECT_EQ(listener->asked.size(), 1u) << "answer " << c.answer;
    }
}

TEST_F(ZipMultiStreamTest, SelfExtractorSetKeepsTheExecuteBitsOnItsStubOnly) {
    QzStat stat;
    // The upper 16 bits of a ZIP entry's external attributes hold the Unix mode; 0100755 is a
    // regular file with rwxr-xr-x.
    stat.setAttributes((0100755u) << 16);
    QzPtr<ZipMultiStream> set = writing("app.zip", 1000, ZipMultiFlag::Sfx, &stat);
    writeSet(*set, testsupport::pattern(2500, 4));
    set->close();
    // The stub takes the place of app.z01, but the numbering goes on as if that name were used:
    // the second segment is app.z02, not app.z01.
    EXPECT_EQ(names(), (std::vector<std::string>{"app.exe", "app.z02", "app.zip"}));
    // st_mode also holds the file type, so it is masked down to the permission bits before
    // comparing.
    EXPECT_EQ(testsupport::lstatOf(dir + "app.exe").st_mode & 0777, 0755u);
    EXPECT_EQ(testsupport::lstatOf(dir + "app.z02").st_mode & 0777, 0644u);
    EXPECT_EQ(testsupport::lstatOf(dir + "app.zip").st_mode & 0777, 0644u);
}

// ---- removable disks ----------------------------------------------------------

class ZipSpanTest : public ZipMultiStreamTest {
  protected:
    // The double treats the folder disk/ as the removable drive; paths beside it count as fixed.
    // The base class has set dir by now, and double_ is declared before drive, so the reference
    // binds to a finished object.
    ZipSpanTest()
        : double_(new testsupport::RemovableDriveDouble(W(dir + "disk/"))), drive(*double_) {
        std::filesystem::create_directory(dir + "disk");
        // The file system is shared by the whole program, so the one in place is kept and put back
        // at the end; otherwise later tests would use a double that no longer exists.
        previous = qzSetZipVolumeFileSystem(double_.get());
    }
    // Runs before the members are destroyed, so the double is out of use by the time it is
    // released.
    ~ZipSpanTest() override { qzSetZipVolumeFileSystem(previous); }

    // Takes the disk out: its file and label go to the shelf.
    void swapDisk() {
        // Shelves count from one: shelved is empty at the first swap, so the first disk goes to
        // shelf1.
        std::string const shelf = dir + "shelf" + std::to_string(shelved.size() + 1);
        std::filesystem::create_directory(shelf);
        for (auto const& e : std::filesystem::directory_iterator(dir + "disk"))
            std::filesystem::rename(e.path(), shelf + "/" + e.path().filename().string());
        shelved.push_back(N(QzString(drive.label.c_str()).c_str()));
        // With its files moved and its label cleared, the drive now looks as if a blank disk had
        // been put in. The free space is not changed.
        drive.label.clear();
    }

    QzPtr<testsupport::RemovableDriveDouble> double_;
    testsupport::RemovableDriveDouble& drive;
    QzFileSystem2* previous = nullptr;
    std::vector<std::string> shelved;  // the label of each disk taken out
};

TEST_F(ZipSpanTest, EveryDiskOfASetOfThreeIsLabelledAndOneDiskIsNot) {
    listener->onNewDisk = [this] { swapDisk(); };
    // Answer 0 without a folder means "look again in the same place", which works because the hook
    // has changed the disk just before.
    listener->script = {{.code = 0, .folder = ""}};
    {
        // With no size limit, and no call to openSegment, this set stays on one disk, so the hook
        // never runs and no label is written.
        QzPtr<ZipMultiStream> one = writing("disk/one.zip", ~uint64_t{0}, ZipMultiFlag::Spanned);
        writeSet(*one, "PK00 one disk");
        one->close();
        EXPECT_TRUE(drive.labelsSet.empty());
        // Clears the drive by hand, since no swap took place, so the next set starts on an empty
        // disk.
        std::filesystem::remove(dir + "disk/one.zip");
    }
    QzPtr<ZipMultiStream> set = writing("disk/set.zip", ~uint64_t{0}, ZipMultiFlag::Spanned);
    writeSet(*set, "PK00 disk one");
    // Opening the next segment is what asks for a new disk; the first disk is on shelf1 before
    // this call returns.
    ASSERT_TRUE(set->openSegment(1));
    ASSERT_EQ(set->write("disk two", 8), 8u);
    ASSERT_TRUE(set->openSegment(2));
    ASSERT_EQ(set->write("disk three", 10), 10u);
    set->close();
    // A label holds the segment number plus one in three digits. Two disks were taken out; the
    // third is still in the drive and is checked there.
    EXPECT_EQ(shelved, (std::vector<std::string>{"QzBACK# 001", "QzBACK# 002"}));
    EXPECT_EQ(N(QzString(drive.label.c_str()).c_str()), "QzBACK# 003");
    // On removable disks each segment has the same file name, set.zip, and the label alone tells
    // the disks apart. The length 13 is the four signature bytes plus the nine of " disk one".
    EXPECT_EQ(readFile(dir + "shelf1/set.zip"), std::string("PK\x07\x08 disk one", 13));
    EXPECT_EQ(readFile(dir + "shelf2/set.zip"), "disk two");
    EXPECT_EQ(readFile(dir + "disk/set.zip"), "disk three");
    // all_of is also true for an empty list, but the two shelved disks above prove that questions
    // were asked.
    EXPECT_TRUE(
        std::all_of(listener->newDisk.begin(), listener->newDisk.end(), [](bool b) { return b; }));
}

// The file would lie beside disk/, outside the double's drive. The Spanned flag makes that an
// error of its own, not a question to the listener's user about another folder.
TEST_F(ZipSpanTest, WritingRefusesAFolderThatIsNoRemovableDrive) {
    QzPtr<ZipMultiStream> set = writing("fixed.zip", ~uint64_t{0}, ZipMultiFlag::Spanned);
    try {
        set->openSegment(0);
        FAIL() << "spanned onto a fixed drive";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::InvalidArgument);
    }
}

TEST_F(ZipSpanTest, AnyAnswerButLookAgainForANewDiskAborts) {
    listener->script = {{.code = 1, .folder = ""}};
    QzPtr<ZipMultiStream> set = writing("disk/set.zip", ~uint64_t{0}, ZipMultiFlag::Spanned);
    writeSet(*set, "PK00 disk one");
    try {
        // Answer 1 ends in Aborted here, while for a segment file that cannot be made it ends in
        // SegmentOpen. No hook is set, so the full disk also stays in the drive.
        set->openSegment(1);
        FAIL() << "the writer went on without a disk";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::Aborted);
    }
}

TEST_F(ZipSpanTest, ReadingComparesTheLabelOfTheDiskInTheDrive) {
    writeFile(dir + "disk/set.zip", "disk one");
    drive.label = L"QzBACK# 002";
    QzPtr<ZipMultiStream> set = reading("disk/set.zip", ZipMultiFlag::Spanned);
    set->setSegmentCount(3);
    listener->script = {{.code = 1, .folder = ""}};
    // The file is there under the right name, but the label says disk 2 and segment 0 needs 001,
    // so the disk is refused and the listener asked.
    EXPECT_FALSE(set->openSegment(0));
    EXPECT_EQ(listener->asked, std::vector<uint32_t>{0});
    // The right number in lower case: labels are compared without regard to case.
    drive.label = L"qzback# 001";
    EXPECT_TRUE(set->openSegment(0));
    // An unlabelled disk is taken as it is.
    set->close();
    drive.label.clear();
    EXPECT_TRUE(set->openSegment(2));
}

// One state of the drive and what doCheck must make of it. A result of 0 accepts the disk and 3
// refuses it; a refusal is reported as an error or follows from the user's answer to the overwrite
// question.
struct CheckCase {
    char const* label;
    std::wstring volume;
    Qz_DISK_FMT format;
    uint64_t free;
    bool fileThere;
    // Makes the file's own date the one passed as the previous segment's; it has an effect only
    // together with fileThere.
    bool sameDate;
    unsigned int overwrite;
    unsigned int result;
    // The codes seen in these tests: 0 for too little room, 1 for the disk just filled, 2 for a
    // disk that cannot be written.
    std::vector<unsigned short> errors;
    int questions;
};

class ZipDiskCheckTest : public ZipSpanTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(ZipDiskCheckTest, AcceptsOrRefusesTheDisk) {
    CheckCase const& c = GetParam();
    drive.label = c.volume;
    drive.freeBytes = c.free;
    std::string const path = dir + "disk/set.zip";
    // Hides the fixture's member of the same name, which the destructor still puts back. Left
    // empty, the date matches no file.
    QzDate previous;
    if (c.fileThere) {
        writeFile(path, "old");
        QzStat st;
        st.setUsageMask(0xFFFF);
        ASSERT_TRUE(g_pFileSystem->getFileStat(st, W(path).c_str(), nullptr));
        // The date is read back from the file, so it matches exactly, whatever precision the file
        // system keeps.
        if (c.sameDate) previous = st.getModifyDate();
    }
    listener->overwriteAnswer = c.overwrite;
    CheckFormat check(context.get(), listener.get(), nullptr, c.format);
    bool all = false;
    EXPECT_EQ(check.doCheck(W(path).c_str(), all, previous), c.result);
    EXPECT_EQ(listener->errors, c.errors);
    EXPECT_EQ(listener->overwriteQuestions, c.questions);
    // The probe never stays; a refused disk keeps its file.
    EXPECT_FALSE(testsupport::exists(dir + "disk/albiuxwb.u1q"));
    // Holds for accepted disks too: after a yes to overwriting the old file is still there, as the
    // check only decides and deletes nothing.
    EXPECT_EQ(testsupport::exists(path), c.fileThere);
}

// A blank disk needs 65536 free bytes: 65535 is refused with error 0, unless a format option skips
// the test. A labelled disk brings up the overwrite question instead, even without the file, and a
// yes accepts it with just 10 bytes free. The disk just filled is known by its file's date and
// refused with error 1, without a question.
INSTANTIATE_TEST_SUITE_P(Disks, ZipDiskCheckTest,
                         testing::Values(CheckCase{.label = "BlankDiskWithRoom",
                                                   .volume = L"",
                                                   .format = Qz_DISK_FMT_NONE,
                                                   .free = 65536,
                                                   .fileThere = false,
                                                   .sameDate = false,
                                                   .overwrite = 0,
                                                   .result = 0,
                                                   .errors = {},
                                                   .questions = 0},
                                         CheckCase{.label = "BlankDiskTooFull",
                                                   .volume = L"",
                                                   .format = Qz_DISK_FMT_NONE,
                                                   .free = 65535,
                                                   .fileThere = false,
                                                   .sameDate = false,
                                                   .overwrite = 0,
                                                   .result = 3,
                                                   .errors = {0},
                                                   .questions = 0},
                                         CheckCase{.label = "FullButFormatOptionSkipsTheTest",
                                                   .volume = L"",
                                                   .format = Qz_DISK_FMT_QUICK,
                                                   .free = 10,
                                                   .fileThere = false,
                                                   .sameDate = false,
                                                   .overwrite = 0,
                                                   .result = 0,
                                                   .errors = {},
                                                   .questions = 0},
                                         CheckCase{.label = "TheDiskJustFilled",
                                                   .volume = L"QzBACK# 001",
                                                   .format = Qz_DISK_FMT_NONE,
                                                   .free = 1 << 20,
                                                   .fileThere = true,
                                                   .sameDate = true,
                                                   .overwrite = 0,
                                                   .result = 3,
                                                   .errors = {1},
                                                   .questions = 0},
                                         CheckCase{.label = "DiskOfAnotherSetOverwritten",
                                                   .volume = L"qzback# 007",
                                                   .format = Qz_DISK_FMT_NONE,
                                                   .free = 10,
                                                   .fileThere = true,
                                                   .sameDate = false,
                                                   .overwrite = 0,
                                                   .result = 0,
                                                   .errors = {},
                                                   .questions = 1},
                                         CheckCase{.label = "DiskOfAnotherSetRefused",
                                                   .volume = L"QzBACK# 007",
                                                   .format = Qz_DISK_FMT_NONE,
                                                   .free = 1 << 20,
                                                   .fileThere = true,
                                                   .sameDate = false,
                                                   .overwrite = 1,
                                                   .result = 3,
                                                   .errors = {},
                                                   .questions = 1},
                                         CheckCase{.label = "LabelledDiskWithoutTheFileIsAsked",
                                                   .volume = L"QzBACK# 002",
                                                   .format = Qz_DISK_FMT_NONE,
                                                   .free = 1 << 20,
                                                   .fileThere = false,
                                                   .sameDate = false,
                                                   .overwrite = 0,
                                                   .result = 0,
                                                   .errors = {},
                                                   .questions = 1}),
                         [](testing::TestParamInfo<CheckCase> const& info) {
                             return info.param.label;
                         });

TEST_F(ZipSpanTest, DiskCheckAsksOnceAfterOverwriteAllAndRefusesAWriteProtectedDisk) {
    drive.label = L"QzBACK# 004";
    listener->setOverwriteAll = true;
    CheckFormat check(context.get(), listener.get(), nullptr, Qz_DISK_FMT_NONE);
    bool all = false;
    std::wstring const path = W(dir + "disk/set.zip");
    EXPECT_EQ(check.doCheck(path.c_str(), all, QzDate()), 0u);
    // The first call raised all through the reference, so this one must not ask. That works only
    // because the same variable is passed again.
    EXPECT_EQ(check.doCheck(path.c_str(), all, QzDate()), 0u);
    EXPECT_EQ(listener->overwriteQuestions, 1);
    // The probe cannot be made where a folder of its name stands.
    std::filesystem::create_directory(dir + "disk/albiuxwb.u1q");
    // With all still set no question comes in between, so the refusal can only stem from the
    // probe, and error 2 is the first one reported.
    EXPECT_EQ(check.doCheck(path.c_str(), all, QzDate()), 3u);
    EXPECT_EQ(listener->errors, std::vector<unsigned short>{2});
    // A path on no removable drive is taken unchecked.
    EXPECT_EQ(check.doCheck(W(dir + "elsewhere/set.zip").c_str(), all, QzDate()), 0u);
}

}  // namespace
