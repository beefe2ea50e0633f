// ExtractFile against existing targets (overwrite rules, freshen, update,
// the replacement question) and the statuses it restores.
#include "archive/extract/ExtractFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Notice;
using testsupport::RecordingListener;
using testsupport::TempFolder;
using testsupport::TestExtractArchive;

// Widens byte by byte, which is exact for ASCII paths only.
std::wstring widen(std::string const& s) {
    return std::wstring(s.begin(), s.end());
}

// Answers the replacement question as a test asks, and counts the asks.
class ReplaceListener final : public QzImplements<QzItemFilterListener>,
                              public QzItemReplaceListener {
  public:
    // The constructor and destructor are private, so an instance can't live on the stack and is
    // held through QzPtr from the start.
    static QzPtr<ReplaceListener> create() { return QzPtr<ReplaceListener>(new ReplaceListener); }
    // The cast to the exact base matters: with two bases the object's address depends on which one
    // it is viewed as, and a void* carries no type to correct it by later.
    void* getInterface(unsigned int id) override {
        return id == 24 ? static_cast<QzItemFilterListener*>(this) : nullptr;
    }
    // Returning 0 lets every item through, so the outcome of a test rests on onReplaceItem alone.
    unsigned int onFilterItem(QzArchiveRootFolder*, wchar_t const*, QzStat&,
                              FILTER_ACTION) override {
        return 0;
    }
    // newName is written only when a test has set rename; otherwise it stays as the caller passed
    // it.
    unsigned int onReplaceItem(QzArchiveRootFolder*, wchar_t const*, QzStat const&, QzStat const&,
                               unsigned int, QzString& newName) override {
        ++asked;
        if (!rename.empty()) newName = QzString(rename.c_str());
        return answer;
    }
    unsigned int answer = 0;
    std::wstring rename;
    int asked = 0;

  private:
    ReplaceListener() = default;
    ~ReplaceListener() override = default;
};

constexpr uint64_t kOld = 1500000000;  // the existing file's date
// The date given to the archived entry where dates are compared, so a file dated kOld is older and
// one dated kNew + 1 is newer by a second.
constexpr uint64_t kNew = 1600000000;

class ExtractFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = qzCreateArchiveContext(session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
        options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
        archive = TestExtractArchive::create({{L"f", "archived"}, {L"d/", ""}, {L"d/g", "g"}});
        archive->open(session.get());
    }

    std::string at(std::string const& rel) const { return folder.root + "/" + rel; }
    // Writing stamps the file with the current time, so the date must be set afterwards. The
    // content differs from the entry's "archived", which lets a test tell which of the two
    // survived.
    void existing(uint64_t date) {
        testsupport::writeFile(at("f"), "existing");
        struct timespec const times[2] = {{static_cast<time_t>(date), 0},
                                          {static_cast<time_t>(date), 0}};
        utimensat(AT_FDCWD, at("f").c_str(), times, 0);
    }
    // Builds a new driver for each call, while context, archive and options are shared, so
    // settings made on the options carry over to later calls. Returns the driver's item count.
    unsigned int extract(QzArchiveItem* item, unsigned int flags = 0x3) {
        ExtractFile driver(context.get(), archive.get(), options.get());
        return driver.extractItem(item, widen(folder.root).c_str(), nullptr, nullptr, flags);
    }
    // Notices pile up over a test, so the search runs backwards to find the latest end notice.
    // Bits above the low 16 of the phase are ignored. With no such notice the result is all ones,
    // which matches no expected value.
    uint64_t lastResult() const {
        for (auto it = listener->notices.rbegin(); it != listener->notices.rend(); ++it)
            if (it->kind == 'e' && (it->phase & 0xFFFF) == Qz_PROGRESS_EXTRACT_FILE)
                return it->value;
        return ~0ull;
    }

    TempFolder folder{"qzxf-"};
    QzSessionPtr session;
    QzPtr<QzArchiveContext> context;
    QzPtr<RecordingListener> listener;
    QzPtr<QzItemOptions> options;
    QzPtr<TestExtractArchive> archive;
};

// Every process mode and rule against a missing, an older, a same-dated and
// a newer existing file.
// The file-extracting wrapper reaches these drivers through the makers the
// library registers when it is loaded.
TEST(ExtractFileRegistration, TheDriversAreRegisteredAtStartUp) {
    // Both start as null, so a lookup that leaves them unset fails the checks below. No fixture is
    // used, so no session is opened by this test.
    ExtractFileMaker file = nullptr;
    ExtractFileSetMaker fileSet = nullptr;
    qzGetExtractFileDrivers(file, fileSet);
    EXPECT_NE(file, nullptr);
    EXPECT_NE(fileSet, nullptr);
}

TEST_F(ExtractFileTest, OverwriteRulesFreshenAndUpdate) {
    enum Existing { None, Older, Same, Newer };
    struct Case {
        Qz_PROCESS_MODE mode;
        Qz_OVERWRITE rule;
        Existing there;
        // The value of the last end notice. In the table, 0 goes with a written file, 13 with one
        // kept by the overwrite rule, 12 with freshen finding nothing to refresh, 14 with a newer
        // existing file and 15 with an equal date.
        uint64_t result;
        bool written;
    };
    // Under freshen and update the dates decide, not the overwrite rule: an older file is replaced
    // even under "never", and a newer one is kept even under "all". The two modes differ when
    // nothing is there: update writes the file, freshen does not.
    Case const cases[] = {
        {Qz_PROCESS_ALL, Qz_OVERWRITE_NEVER, None, 0, true},
        {Qz_PROCESS_ALL, Qz_OVERWRITE_NEVER, Older, 13, false},
        {Qz_PROCESS_ALL, Qz_OVERWRITE_KEEP, Newer, 13, false},
        {Qz_PROCESS_ALL, Qz_OVERWRITE_REPLACE, Newer, 0, true},
        {Qz_PROCESS_ALL, Qz_OVERWRITE_ALL, Older, 0, true},
        // No one to ask: the existing file is kept.
        {Qz_PROCESS_ALL, Qz_OVERWRITE_PROMPT, Older, 13, false},
        {Qz_PROCESS_FRESHEN, Qz_OVERWRITE_NEVER, None, 12, false},
        {Qz_PROCESS_FRESHEN, Qz_OVERWRITE_NEVER, Older, 0, true},
        {Qz_PROCESS_FRESHEN, Qz_OVERWRITE_ALL, Same, 15, false},
        {Qz_PROCESS_FRESHEN, Qz_OVERWRITE_ALL, Newer, 14, false},
        {Qz_PROCESS_UPDATE, Qz_OVERWRITE_NEVER, None, 0, true},
        {Qz_PROCESS_UPDATE, Qz_OVERWRITE_PROMPT, Older, 0, true},
        {Qz_PROCESS_UPDATE, Qz_OVERWRITE_ALL, Same, 15, false},
        {Qz_PROCESS_UPDATE, Qz_OVERWRITE_ALL, Newer, 14, false},
    };
    // Fixes the entry at 1600000000, so the existing file is dated 1500000000 when older,
    // 1600000000 when the same and 1600000001 when newer.
    archive->item(L"f")->setDate(QzDate(kNew), Qz_DATE_MODIFY);
    int index = 0;
    for (Case const& c : cases) {
        // Clears what the case before left behind; a missing file is no error for this call.
        // Without it, a None case would find a file.
        fs::remove(at("f"));
        if (c.there == Older) existing(kOld);
        if (c.there == Same) existing(kNew);
        if (c.there == Newer) existing(kNew + 1);
        // The options keep their values between cases, so both settings are made each time.
        options->setProcessMode(c.mode);
        options->setOverwrite(c.rule);
        EXPECT_EQ(extract(archive->item(L"f")), c.written ? 1u : 0u) << "case " << index;
        EXPECT_EQ(lastResult(), c.result) << "case " << index;
        if (c.written) {
            EXPECT_EQ(testsupport::readFile(at("f")), "archived") << "case " << index;
        } else if (c.there != None) {
            EXPECT_EQ(testsupport::readFile(at("f")), "existing") << "case " << index;
        } else {
            // Nothing was there and nothing was written, so the skipped entry must not leave even
            // an empty file.
            EXPECT_FALSE(fs::exists(at("f"))) << "case " << index;
        }
        ++index;
    }
}

// A read-only existing file under "all" is replaced too.
TEST_F(ExtractFileTest, ReadOnlyExistingFileIsReplaced) {
    existing(kOld);
    // For a user other than root, opening this file for writing now fails, so a driver that only
    // truncated it in place would not pass.
    chmod(at("f").c_str(), 0444);
    options->setOverwrite(Qz_OVERWRITE_ALL);
    EXPECT_EQ(extract(archive->item(L"f")), 1u);
    EXPECT_EQ(testsupport::readFile(at("f")), "archived");
}

// The listener's answers to the replacement question under "prompt".
TEST_F(ExtractFileTest, ReplacementQuestion) {
    struct Case {
        unsigned int answer;
        std::wstring rename;
        std::string landsAt;  // "" when the file is kept
    };
    // A full path, since the listener's new name is given as a whole path and not relative to the
    // target.
    std::wstring const other = widen(at("other"));
    // Answer 0 replaces the file, or writes to the new name if one is given. Answer 17 keeps both,
    // with the entry going to f(1), and 3 keeps the existing file alone.
    Case const cases[] = {
        {0, L"", "f"},
        {0, other, "other"},
        {17, L"", "f(1)"},
        {3, L"", ""},
        // A new name outside the target is refused.
        {0, widen(folder.root + "/../escaped"), ""},
    };
    QzPtr<ReplaceListener> replace = ReplaceListener::create();
    // Registered as the filter listener, yet the replacement question arrives here too, as the
    // count of one ask per case shows.
    context->setFilterListener(replace.get());
    options->setOverwrite(Qz_OVERWRITE_PROMPT);
    for (Case const& c : cases) {
        // A leftover from an earlier case could pass for this case's output, and an existing f(1)
        // would already occupy the expected name.
        fs::remove(at("other"));
        fs::remove(at("f(1)"));
        existing(kOld);
        replace->answer = c.answer;
        replace->rename = c.rename;
        replace->asked = 0;
        extract(archive->item(L"f"));
        EXPECT_EQ(replace->asked, 1);
        if (c.landsAt.empty()) {
            EXPECT_EQ(testsupport::readFile(at("f")), "existing");
        } else {
            EXPECT_EQ(testsupport::readFile(at(c.landsAt)), "archived") << c.landsAt;
        }
        // When the entry went elsewhere, or nowhere, the original must still hold its own bytes.
        if (c.landsAt != "f") {
            EXPECT_EQ(testsupport::readFile(at("f")), "existing");
        }
    }
    // The refused name climbs one level from the target, so the parent folder is where an escaped
    // file would appear.
    EXPECT_FALSE(fs::exists(fs::path(folder.root).parent_path() / "escaped"));
}

// Modes and dates of files and folders come back; folder statuses are
// applied last, so a read-only folder still receives its contents.
TEST_F(ExtractFileTest, ModesAndDatesRestored) {
    // The Unix type and mode sit in the upper 16 bits of the attributes, the DOS attributes in the
    // lower 16.
    archive->item(L"f")->setAttributes((S_IFREG | 0640u) << 16);
    archive->item(L"f")->setDate(QzDate(kOld), Qz_DATE_MODIFY);
    QzArchiveItem* d = archive->findItem(L"d", QzItemKind::Folders);
    ASSERT_NE(d, nullptr);
    archive->item(L"d/g")->setAttributes((S_IFREG | 0600u) << 16);
    archive->item(L"d/g")->setDate(QzDate(kNew), Qz_DATE_MODIFY);
    // The shift binds tighter than the OR, so 0x10, the DOS directory bit, lands in the lower
    // half. Mode 0555 has no write bit: applied before d/g was created, it would block that
    // creation for a user other than root.
    qzQuery<QzArchiveItemUpdate>(d)->setAttributes((S_IFDIR | 0555u) << 16 | 0x10);
    qzQuery<QzArchiveItemUpdate>(d)->setDate(QzDate(kOld), Qz_DATE_MODIFY);
    EXPECT_EQ(extract(archive->item(L"f")), 1u);
    // Counts two: the folder itself and d/g inside it.
    EXPECT_EQ(extract(d), 2u);
    struct stat st {};
    ASSERT_EQ(lstat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(static_cast<uint64_t>(st.st_mtime), kOld);
    ASSERT_EQ(lstat(at("d/g").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(static_cast<uint64_t>(st.st_mtime), kNew);
    EXPECT_EQ(testsupport::readFile(at("d/g")), "g");
    ASSERT_EQ(lstat(at("d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    // Creating d/g updates the folder's modification time, so kOld survives only if the date is
    // set after the contents are in place.
    EXPECT_EQ(static_cast<uint64_t>(st.st_mtime), kOld);
    // Gives write permission back, without which a user other than root could not remove d/g when
    // clearing the folder.
    chmod(at("d").c_str(), 0755);

    // The time mask drops the date; the attribute mask the permission bits.
    options->setTimeMask(0);
    // Clears the group and other bits in the upper half: 0640 with 0077 masked out leaves 0600.
    options->setAttributeMask(0xFFFFFFFFu & ~(0077u << 16));
    // Removes the earlier output so that the overwrite rule plays no part in the second
    // extraction.
    fs::remove(at("f"));
    EXPECT_EQ(extract(archive->item(L"f")), 1u);
    ASSERT_EQ(lstat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // With the entry's date dropped, the file keeps the time at which it was written.
    EXPECT_NE(static_cast<uint64_t>(st.st_mtime), kOld);
}

// Test mode reads every entry and makes nothing.
TEST_F(ExtractFileTest, TestModeMakesNothing) {
    QzArchiveItem* d = archive->findItem(L"d", QzItemKind::Folders);
    // 0x13 is the usual 0x3 with 0x10 added, and that added bit is what makes this a test run.
    extract(archive->item(L"f"), 0x13);
    extract(d, 0x13);
    // Folder d must be missing as well, not only the two files.
    EXPECT_TRUE(fs::is_empty(folder.root));
    bool tested = false;
    for (Notice const& n : listener->notices)
        if (n.phase == (Qz_PROGRESS_EXTRACT_FILE | Qz_PROGRESS_TEST)) tested = true;
    EXPECT_TRUE(tested);
    // Counts f and d/g; the folder entry has no data to read and adds nothing.
    EXPECT_EQ(archive->extracted.size(), 2u) << "both files were read";
}

// A volume label without data is skipped before anything else.
TEST_F(ExtractFileTest, VolumeLabelIsSkipped) {
    archive->item(L"f")->setAttributes(0x08);
    // The label bit alone is not enough: the entry must also be empty to be skipped, and its
    // content here would otherwise give it a size.
    archive->item(L"f")->setSize(0);
    EXPECT_EQ(extract(archive->item(L"f")), 0u);
    EXPECT_EQ(lastResult(), 1u);
    EXPECT_FALSE(fs::exists(at("f")));
}

// An entry with data is a file, whatever its label bit says.
TEST_F(ExtractFileTest, VolumeLabelWithDataIsAFile) {
    // The size stays at the eight bytes of "archived", which is the only difference from the
    // skipped label above.
    archive->item(L"f")->setAttributes(0x08);
    EXPECT_EQ(extract(archive->item(L"f")), 1u);
    EXPECT_EQ(testsupport::readFile(at("f")), "archived");
}

}  // namespace
