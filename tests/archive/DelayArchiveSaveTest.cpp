// Saving the delayed-update archive: in place through a temporary beside the
// archive, elsewhere, as copies; the old archive survives every failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "archive/options/ArchiveOptions.h"
#include "archive/update/ArchiveReplace.h"
#include "tests/archive/DelayArchiveSaveSupport.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/ProgressListenerDouble.h"
#include "tests/support/TestEnvironment.h"

namespace {

using savetest::Bench;
using savetest::Stored;
using testsupport::codeOf;

// Listed in the order the test writer uses, folders before files, so a save without changes can be
// compared with this list directly.
std::vector<Stored> const kOld = {{"a/", ""}, {"a/x.txt", "old x"}, {"top.txt", "old top"}};

class DelayArchiveSaveTest : public ::testing::Test {
  protected:
    // The replace hook is a program-wide setting that the bench does not reset. Clearing it here
    // covers tests that an ASSERT ends early.
    void TearDown() override { qzSetReplaceFailureHook(nullptr); }
    Bench bench;
};

TEST_F(DelayArchiveSaveTest, InPlaceSaveCopiesOldEntriesAddsNewOnesAndReloads) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    bench.addFile(*archive.get(), "new.txt", "fresh", L"new.txt", false);
    // Set after the file was written, so that the mode differs from what a newly created file
    // would normally get.
    ASSERT_EQ(::chmod(bench.archivePath().c_str(), 0640), 0);
    QzPtr<ArchiveContext> context = bench.context();

    archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, Qz_ITEM_SORT_NONE);
    struct stat st;
    ASSERT_EQ(::stat(bench.archivePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the old archive's mode, not the temporary's

    // "new.txt" is expected before "top.txt" although it was entered last; the comparison is
    // sensitive to order.
    std::vector<Stored> const expected = {
        {"a/", ""}, {"a/x.txt", "old x"}, {"new.txt", "fresh"}, {"top.txt", "old top"}};
    EXPECT_EQ(bench.stored(), expected);
    // Unchanged folder and entries copied as they were, not read again.
    EXPECT_EQ(savetest::counters().existing, 3u);
    // Only new.txt goes through addItemEx; the folder and the two old files make up the three
    // existing ones.
    EXPECT_EQ(savetest::counters().added, 1u);
    // The temporary took the archive's name: nothing else stays behind.
    EXPECT_EQ(bench.strays({"new.txt"}), std::vector<std::string>{});
    // Reloaded from what was written: the new entry is an ordinary one now
    // and the archive reads the replaced file.
    QzArchiveItem* reloaded = archive->findItem(L"new.txt", QzItemKind::Files);
    ASSERT_NE(reloaded, nullptr);
    // A null result shows that the pending entry was replaced by one read from the written
    // archive.
    EXPECT_EQ(reloaded->getInterface(DelayArchiveItem::kIid), nullptr);
    EXPECT_EQ(reloaded->getFlags() & QzItemFlag::StateMask, QzItemFlag::StateDefault);
    // A second save reads the entries through the reopened file.
    archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, Qz_ITEM_SORT_NONE);
    // Writing the same list again shows that sizes and positions in the reloaded tree match the
    // replaced file.
    EXPECT_EQ(bench.stored(), expected);
}

TEST_F(DelayArchiveSaveTest, TheSameFileNamedThroughALinkIsSavedInPlace) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    bench.addFile(*archive.get(), "new.txt", "n", L"new.txt", false);
    std::string const link = bench.folder.path("alias.qzt");
    ASSERT_EQ(::symlink(bench.archivePath().c_str(), link.c_str()), 0);

    // The path given differs from the archive's own as text, so only a comparison of the files
    // themselves can tell that this is a save in place.
    archive->save(bench.context().get(), savetest::wide(link).c_str(), nullptr, nullptr, nullptr,
                  Qz_ITEM_SORT_NONE);
    // The link still leads to the archive, which holds the new tree.
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a regular file even if the
    // link were intact.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Read through the archive's real path: the three old entries and the new one.
    EXPECT_EQ(bench.stored().size(), 4u);
}

TEST_F(DelayArchiveSaveTest, SaveElsewhereWritesThatPathAndFollowsIt) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    std::string const oldBytes = savetest::readFile(bench.archivePath());
    std::string const other = bench.folder.path("other.qzt");
    archive->save(bench.context().get(), savetest::wide(other).c_str(), nullptr, nullptr, nullptr,
                  Qz_ITEM_SORT_NONE);
    EXPECT_EQ(savetest::readFile(bench.archivePath()), oldBytes);
    EXPECT_EQ(savetest::decode(savetest::readFile(other)), kOld);
    // The archive reports a full path after the save, so the expected one is put through the same
    // conversion before the strings are compared.
    QzString full;
    g_pFileSystem->getFullPath(full, savetest::wide(other).c_str());
    EXPECT_STREQ(archive->getArchivePath(), full.c_str());
}

// Each way a save can fail after it began: the old archive stays byte for
// byte, no temporary is left, the tree keeps its pending change, and a
// later save still works.
struct Failure {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    char const* name;
    // Runs after the pending entry was added and just before the save, so it can set hooks or
    // change the tree further.
    std::function<void(Bench&, DelayArchive&)> arm;
    unsigned int code;
};

// A replace hook returns the error number to simulate for a step, or 0 to let that step run
// normally.
int failSyncNew(QzReplaceStep step) {
    return step == QzReplaceStep::SyncNew ? EIO : 0;
}
// By this step the new archive has been written, so the failure comes at the last moment before
// the old name is taken over.
int failRename(QzReplaceStep step) {
    return step == QzReplaceStep::Rename ? EACCES : 0;
}

class SaveFailureTest : public DelayArchiveSaveTest,
                        public ::testing::WithParamInterface<Failure> {};

TEST_P(SaveFailureTest, LeavesTheOldArchiveAsItWas) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    std::string const oldBytes = savetest::readFile(bench.archivePath());
    // Entered with move set, so a successful save would be allowed to take the disk file away;
    // that gives the existence check below its meaning.
    DelayArchiveItem* pending = bench.addFile(*archive.get(), "new.txt", "fresh", L"new.txt", true);
    GetParam().arm(bench, *archive.get());

    EXPECT_EQ(codeOf([&] {
                  archive->save(bench.context().get(), nullptr, nullptr, nullptr, nullptr,
                                Qz_ITEM_SORT_NONE);
              }),
              GetParam().code);
    EXPECT_EQ(savetest::readFile(bench.archivePath()), oldBytes);
    EXPECT_EQ(bench.strays({"new.txt", "m.txt"}), std::vector<std::string>{});
    // The very same object is expected, not just an entry of that name, so the tree was neither
    // reloaded nor rebuilt.
    EXPECT_EQ(archive->findItem(L"new.txt", QzItemKind::Files), pending);
    // Nothing was moved: the save failed.
    EXPECT_TRUE(std::filesystem::exists(bench.folder.path("new.txt")));

    // Both sets of hooks are cleared because a case may have armed either one.
    savetest::hooks() = savetest::Hooks();
    qzSetReplaceFailureHook(nullptr);
    archive->save(bench.context().get(), nullptr, nullptr, nullptr, nullptr, Qz_ITEM_SORT_NONE);
    // In the ModifiedEntry case gone.txt is still missing, so the fourth entry can only come from
    // the old data of "a/x.txt", which the writer now accepts.
    EXPECT_EQ(bench.stored().size(), 4u);
}

// The cases fail at different depths: while entries are gathered, in the middle of writing, when
// the temporary is synced, and at the rename. The same test body runs for all of them.
INSTANTIATE_TEST_SUITE_P(
    Steps, SaveFailureTest,
    ::testing::Values(
        Failure{"WriteHalfway", [](Bench&, DelayArchive&) { savetest::hooks().failSaveCode = 202; },
                202},
        Failure{"Flush", [](Bench&, DelayArchive&) { qzSetReplaceFailureHook(&failSyncNew); },
                FileSystem::lookupError(EIO)},
        Failure{"Rename", [](Bench&, DelayArchive&) { qzSetReplaceFailureHook(&failRename); }, 317},
        // An unchanged entry that cannot be copied is not dropped.
        Failure{"UnchangedCopy",
                [](Bench&, DelayArchive&) { savetest::hooks().failAdd[L"top.txt"] = 300; }, 300},
        // A modified entry whose new data and old entry both fail.
        Failure{"ModifiedEntry",
                [](Bench& b, DelayArchive& a) {
                    // The disk path does not exist, so reading the new data fails and the save
                    // turns to the old entry.
                    b.modify(a, L"a/x.txt", b.folder.path("gone.txt"), false);
                    // Blocks that fallback as well. The short key matches "a/x.txt" by its last
                    // part.
                    savetest::hooks().failAdd[L"x.txt"] = 300;
                },
                300},
        // An unchanged folder whose copy fails takes its subtree with it.
        Failure{"UnchangedFolder",
                [](Bench&, DelayArchive&) { savetest::hooks().failAdd[L"a"] = 300; }, 300}),
    [](auto const& info) { return std::string(info.param.name); });

// The copy across file systems that fails after the new archive was
// written whole: the old archive stays, and the file the failure names
// (which the front end tells the user it saved) is there, holding the
// complete new archive, whether a new archive or an update was saved.
int copyAcrossFails(QzReplaceStep step) {
    // EXDEV makes the rename look like one between two file systems, which sends the replacement
    // on to copying; ENOSPC then stops the copy.
    if (step == QzReplaceStep::Rename) return EXDEV;
    return step == QzReplaceStep::CopyData ? ENOSPC : 0;
}

TEST_F(DelayArchiveSaveTest, AFailedCopyAcrossFileSystemsKeepsTheNewArchiveItNames) {
    for (bool const update : {true, false}) {
        SCOPED_TRACE(update ? "an update in place" : "a new archive");
        // Writes kOld afresh, so the second round starts from the same archive as the first.
        QzPtr<DelayArchive> archive = bench.open(kOld);
        std::string const oldBytes = savetest::readFile(bench.archivePath());
        bench.addFile(*archive.get(), "new.txt", "fresh", L"new.txt", false);
        std::string const target = update ? bench.archivePath() : bench.folder.path("made.qzt");
        qzSetReplaceFailureHook(&copyAcrossFails);
        std::string named;
        // Caught by hand because the file name inside the exception is needed as well as its code.
        try {
            archive->save(bench.context().get(), savetest::wide(target).c_str(), nullptr, nullptr,
                          nullptr, Qz_ITEM_SORT_NONE);
            // Records the failure and goes on; named then stays empty and the existence check
            // below ends the test.
            ADD_FAILURE() << "the save did not fail";
        } catch (QzFileException const& e) {
            EXPECT_EQ(e.code, kQzReplaceCopyFailed);
            named = qzfs::narrow(e.getFileName());
        }
        qzSetReplaceFailureHook(nullptr);
        EXPECT_EQ(savetest::readFile(bench.archivePath()), oldBytes);
        // In the round for a new archive this shows that no partial target is left; in the update
        // round the name was not used at all.
        EXPECT_FALSE(std::filesystem::exists(bench.folder.path("made.qzt")));
        ASSERT_TRUE(std::filesystem::exists(named)) << named;
        std::vector<Stored> const expected = {
            {"a/", ""}, {"a/x.txt", "old x"}, {"new.txt", "fresh"}, {"top.txt", "old top"}};
        EXPECT_EQ(savetest::decode(savetest::readFile(named)), expected);
        // Nothing else is left beside it.
        std::vector<std::string> known = {"new.txt", std::filesystem::path(named).filename()};
        EXPECT_EQ(bench.strays(known), std::vector<std::string>{});
        // The kept file is removed so that the next round does not count it as a stray.
        std::filesystem::remove(named);
    }
}

TEST_F(DelayArchiveSaveTest, ASaveKilledHalfwayLeavesTheOldArchive) {
    // Called only to put the archive on disk; the returned object is released at once, and the
    // child opens its own.
    bench.open(kOld);
    std::string const oldBytes = savetest::readFile(bench.archivePath());
    // Tells the parent when the child has written its first half, so the kill does not depend on
    // timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        QzPtr<DelayArchive> archive = bench.reopen();
        // The large entry puts the cut inside its own data. The archive is 4 + 7 + 25 + 100020 +
        // 27 = 100083 bytes, so 50041 are written first, and the data of new.txt starts at byte
        // 56.
        bench.addFile(*archive.get(), "new.txt", std::string(100000, 'n'), L"new.txt", true);
        // Runs between the two halves, after the flush. The endless pause holds the save there
        // until the signal comes.
        savetest::hooks().midSave = [&] {
            char const go = 1;
            if (::write(ready[1], &go, 1) != 1) _exit(3);
            for (;;)
                ::pause();
        };
        archive->save(bench.context().get(), nullptr, nullptr, nullptr, nullptr, Qz_ITEM_SORT_NONE);
        // Reached only if the save returns, which the hook should prevent. _exit skips the
        // destructors of the copied bench, whose temporary folder is also the parent's.
        _exit(2);
    }
    ::close(ready[1]);
    char go = 0;
    // The parent holds no write end any more, so a child that dies early makes this read return 0
    // instead of blocking.
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    // SIGKILL cannot be caught, so no handler or destructor in the child gets to tidy up. The test
    // therefore does not look for a leftover temporary.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Separates the intended end from the child's own exits with 2 or 3.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(savetest::readFile(bench.archivePath()), oldBytes);
    EXPECT_TRUE(std::filesystem::exists(bench.folder.path("new.txt")));
}

// A new file that cannot be read in place of a modified entry: the old
// entry is written instead, the listener hears the link's failure, the
// element ends as a failure, and the source is not moved.
TEST_F(DelayArchiveSaveTest, AnUnreadableNewFileKeepsTheOldEntryAndIsNotMoved) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    std::string const fifo = bench.folder.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The entry was recorded as a regular file; the path is a FIFO now.
    DelayArchiveItem* modified = bench.modify(*archive.get(), L"a/x.txt", fifo, true);
    // The conversion kept the attributes the reader gave the entry: 0x81a40000 shifted right by 28
    // bits is 8.
    ASSERT_EQ(modified->getAttributes() >> 28, 0x8u);  // recorded as a regular file
    QzPtr<testsupport::RecordingListener> listener = testsupport::RecordingListener::create();

    archive->save(bench.context(listener.get()).get(), nullptr, nullptr, nullptr, nullptr,
                  Qz_ITEM_SORT_NONE);
    // The save itself succeeds, and the result equals the old archive because the only change fell
    // back to the old data.
    EXPECT_EQ(bench.stored(), kOld);
    bool warned = false, failedEnd = false;
    for (auto const& n : listener->notices) {
        // This notice belongs to reading the linked file; the next condition looks for the one
        // that closes the entry. Both must carry the same code.
        if (n.phase == Qz_PROGRESS_SAVE_ITEM_LINK && n.kind == 'e' && n.value == QzErr::WrongKind)
            warned = true;
        if (n.phase == Qz_PROGRESS_SAVE_ITEM && n.kind == 'e' && n.text == L"a/x.txt" &&
            n.value == QzErr::WrongKind)
            failedEnd = true;
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(failedEnd);
    // The entry had move set, so the path would be open to removal if the fallback had counted as
    // success.
    EXPECT_TRUE(std::filesystem::exists(fifo));
}

TEST_F(DelayArchiveSaveTest, ANewEntryThatCannotBeWrittenIsLeftOutAndNotMoved) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    bench.addFile(*archive.get(), "bad.txt", "b", L"bad.txt", true);
    bench.addFile(*archive.get(), "good.txt", "g", L"good.txt", false);
    savetest::hooks().failAdd[L"bad.txt"] = 300;

    // No exception is expected: unlike an unchanged or modified entry, a new one has no old
    // content to lose, so the save goes on without it.
    archive->save(bench.context().get(), nullptr, nullptr, nullptr, nullptr, Qz_ITEM_SORT_NONE);
    std::vector<Stored> expected = kOld;
    // Position 2 lies between "a/x.txt" and "top.txt", where the writer puts a new file of the
    // root folder.
    expected.insert(expected.begin() + 2, Stored{"good.txt", "g"});
    EXPECT_EQ(bench.stored(), expected);
    EXPECT_TRUE(std::filesystem::exists(bench.folder.path("bad.txt")));
}

TEST_F(DelayArchiveSaveTest, SortedSaveWritesFullPathsInSortOrder) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    // The entry gets only its own name and the folder "a" as its parent; the path "a/n.txt" arises
    // when the tree is written.
    bench.addFile(*archive.get(), "n.txt", "n", L"n.txt", false,
                  static_cast<QzArchiveFolder*>(
                      qzQuery<QzArchiveFolderItem>(archive->findItem(L"a", QzItemKind::Folders))));
    archive->save(bench.context().get(), nullptr, nullptr, nullptr, nullptr, Qz_ITEM_SORT_NAME);
    std::vector<Stored> const expected = {
        {"a/", ""}, {"a/n.txt", "n"}, {"a/x.txt", "old x"}, {"top.txt", "old top"}};
    EXPECT_EQ(bench.stored(), expected);
}

TEST_F(DelayArchiveSaveTest, SaveCopyLeavesTheArchiveAndRefusesItsOwnFile) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    DelayArchiveItem* pending = bench.addFile(*archive.get(), "new.txt", "fresh", L"new.txt", true);
    std::string const oldBytes = savetest::readFile(bench.archivePath());
    std::string const copy = bench.folder.path("copy.qzt");

    QzPtr<QzDelayArchive> made =
        archive->saveCopy(bench.context().get(), savetest::wide(copy).c_str(), nullptr,
                          Qz_ARCHIVE_ZIP, nullptr, nullptr, Qz_ITEM_SORT_NONE);
    ASSERT_TRUE(made);
    EXPECT_EQ(savetest::decode(savetest::readFile(copy)).size(), 4u);
    // The returned archive is opened over the copy, where new.txt is an entry that can be found.
    EXPECT_NE(made->findItem(L"new.txt", QzItemKind::Files), nullptr);
    // The original still holds the same pending object, so making a copy did not turn its changes
    // into saved ones.
    EXPECT_EQ(archive->findItem(L"new.txt", QzItemKind::Files), pending);
    EXPECT_TRUE(std::filesystem::exists(bench.folder.path("new.txt")));  // copies move nothing

    // Writing the copy would empty the file the entries are read from.
    std::string const link = bench.folder.path("alias.qzt");
    ASSERT_EQ(::symlink(bench.archivePath().c_str(), link.c_str()), 0);
    // The link's path differs from the archive's, so the refusal has to rest on both names leading
    // to one file.
    EXPECT_EQ(codeOf([&] {
                  archive->saveCopy(bench.context().get(), savetest::wide(link).c_str(), nullptr,
                                    Qz_ARCHIVE_ZIP, nullptr, nullptr, Qz_ITEM_SORT_NONE);
              }),
              QzErr::InvalidArgument);
    EXPECT_EQ(savetest::readFile(bench.archivePath()), oldBytes);
}

TEST_F(DelayArchiveSaveTest, SaveCopyStreamWritesIntoTheStreamAndReportsNoText) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 1 << 16);
    QzPtr<testsupport::RecordingListener> listener = testsupport::RecordingListener::create();
    archive->saveCopyStream(bench.context(listener.get()).get(), memory.get(), Qz_ARCHIVE_ZIP,
                            nullptr, nullptr, Qz_ITEM_SORT_NONE);
    // The position after the save is taken as the length written; for kOld that is 4 + 7 + 25 + 27
    // = 63 bytes.
    uint64_t const length = memory->tell();
    memory->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    std::string bytes(static_cast<size_t>(length), '\0');
    memory->read(bytes.data(), static_cast<uint32_t>(length));
    EXPECT_EQ(savetest::decode(bytes), kOld);
    ASSERT_FALSE(listener->notices.empty());
    EXPECT_EQ(listener->notices.front().kind, 'b');
    EXPECT_EQ(listener->notices.front().phase, Qz_PROGRESS_SAVE);
    // A stream has no path to show, so the opening notice carries an empty text.
    EXPECT_EQ(listener->notices.front().text, L"");
    EXPECT_EQ(listener->notices.front().value, 4u);  // three entries and the final step
}

TEST_F(DelayArchiveSaveTest, TheItemLimitCountsEveryEntryAndTheFinalStep) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    // The save needs 3 + 1 = 4 steps, so a limit of 3 is refused and a limit of 4 is just enough.
    options->setItemLimit(3);  // three entries plus one
    EXPECT_EQ(codeOf([&] {
                  archive->save(bench.context().get(), nullptr, nullptr, options.get(), nullptr,
                                Qz_ITEM_SORT_NONE);
              }),
              1011u);
    options->setItemLimit(4);
    // Uses the same archive object, so a save refused for its limit must leave it usable.
    archive->save(bench.context().get(), nullptr, nullptr, options.get(), nullptr,
                  Qz_ITEM_SORT_NONE);
    EXPECT_EQ(bench.stored(), kOld);
}

// Refuses the save as a whole at its first notice and remembers how the save was reported as
// ended.
class AbortAtBegin final : public testsupport::ProgressListenerDouble {
  public:
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                                 wchar_t const*, unsigned long long) override {
        // Only the phase for the whole save is answered with 4; other phases would be allowed to
        // go on.
        return phase == Qz_PROGRESS_SAVE ? 4 : 0;
    }
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                               wchar_t const*, unsigned int result) override {
        // Entry phases are ignored, so an ending reported for a single item cannot overwrite the
        // result of the save.
        if (phase == Qz_PROGRESS_SAVE) endResult = result;
        return 0;
    }
    // Starts at 0, so the test's check for 4 also proves that the end was reported after the
    // refusal.
    unsigned int endResult = 0;
};

TEST_F(DelayArchiveSaveTest, AnAbortAtTheBeginWritesNothing) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    std::string const oldBytes = savetest::readFile(bench.archivePath());
    QzPtr<AbortAtBegin> listener(new AbortAtBegin);
    QzPtr<ArchiveContext> context = bench.context();
    context->addProgressListener(listener.get());
    EXPECT_EQ(codeOf([&] {
                  archive->save(context.get(), nullptr, nullptr, nullptr, nullptr,
                                Qz_ITEM_SORT_NONE);
              }),
              4u);
    EXPECT_EQ(listener->endResult, 4u);
    // Neither way of adding an entry was used, so the abort took effect before the writer was
    // given anything.
    EXPECT_EQ(savetest::counters().existing + savetest::counters().added, 0u);
    EXPECT_EQ(savetest::readFile(bench.archivePath()), oldBytes);
    EXPECT_EQ(bench.strays({}), std::vector<std::string>{});
}

TEST_F(DelayArchiveSaveTest, ANewArchiveNeedsAPath) {
    // Without a reader there is no archive file behind this object, so a save with a null path has
    // no place to write to.
    QzPtr<DelayArchive> archive =
        DelayArchive::create(bench.session.get(), Qz_ARCHIVE_ZIP, nullptr, nullptr);
    EXPECT_EQ(codeOf([&] {
                  archive->save(bench.context().get(), nullptr, nullptr, nullptr, nullptr,
                                Qz_ITEM_SORT_NONE);
              }),
              QzErr::InvalidArgument);
    // Added after the refused save, which shows that the object can still be changed and saved
    // once a path is given.
    bench.addFile(*archive.get(), "one.txt", "1", L"one.txt", false);
    std::string const target = bench.folder.path("made.qzt");
    archive->save(bench.context().get(), savetest::wide(target).c_str(), nullptr, nullptr, nullptr,
                  Qz_ITEM_SORT_NONE);
    EXPECT_EQ(savetest::decode(savetest::readFile(target)),
              (std::vector<Stored>{{"one.txt", "1"}}));
}

}  // namespace
