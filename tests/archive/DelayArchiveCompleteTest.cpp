// Completing a save: the sources of moved entries are deleted or wiped,
// folders after their contents, and only the very file that was archived.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "archive/options/ArchiveOptions.h"
#include "tests/archive/DelayArchiveSaveSupport.h"
#include "tests/support/TestEnvironment.h"

namespace {

using savetest::Bench;
using savetest::Stored;

// Contents that each test's archive starts with; the swapped-source tests read this entry back to
// see that the save still went through.
std::vector<Stored> const kOld = {{"top.txt", "old top"}};

class DelayArchiveCompleteTest : public ::testing::Test {
  protected:
    void save(DelayArchive& archive, QzArchiveOptions* options = nullptr) {
        archive.save(bench.context(listener.get()).get(), nullptr, nullptr, options, nullptr,
                     Qz_ITEM_SORT_NONE);
    }
    // Keeps the notices in the order they arrived, so a test can index the opening, the item and
    // the closing notice by position.
    std::vector<testsupport::Notice> phase(Qz_PROGRESS which) const {
        std::vector<testsupport::Notice> out;
        for (auto const& n : listener->notices)
            if (n.phase == which) out.push_back(n);
        return out;
    }
    // Asks about the name itself and does not follow a link: a symlink put in place of moved.txt
    // counts as present whatever it points to. The Symlink case depends on this.
    bool exists(std::string const& rel) const {
        struct stat st;
        return ::lstat(bench.folder.path(rel).c_str(), &st) == 0;
    }

    Bench bench;
    QzPtr<testsupport::RecordingListener> listener = testsupport::RecordingListener::create();
};

TEST_F(DelayArchiveCompleteTest, MovedFilesAreDeletedOrWipedAfterTheSave) {
    // The first pass removes moved.txt, so each pass opens a new archive and adds both files again
    // before trying the next wipe mode.
    for (Qz_FILE_WIPE wipe : {Qz_FILE_WIPE_NONE, Qz_FILE_WIPE_DOD5220}) {
        QzPtr<DelayArchive> archive = bench.open(kOld);
        bench.addFile(*archive.get(), "moved.txt", "m", L"moved.txt", true);
        bench.addFile(*archive.get(), "kept.txt", "k", L"kept.txt", false);
        QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        options->setFileWipe(wipe);
        // The listener belongs to the fixture and outlives the pass. Without clearing it, the
        // second pass would count six deletion notices instead of three.
        listener->notices.clear();
        save(*archive.get(), options.get());
        EXPECT_FALSE(exists("moved.txt")) << wipe;
        EXPECT_TRUE(exists("kept.txt")) << wipe;
        auto const deleting = phase(Qz_PROGRESS_DELETE_SOURCE);
        // Exactly three are expected: the opening notice with the number of moved entries, one
        // naming the path, and the closing one with 0. The kept file adds nothing to any of them.
        ASSERT_EQ(deleting.size(), 3u) << wipe;
        EXPECT_EQ(deleting[0].kind, 'b');
        EXPECT_EQ(deleting[0].value, 1u);  // one moved element
        EXPECT_EQ(deleting[1].text, savetest::wide(bench.folder.path("moved.txt")));
        EXPECT_EQ(deleting[2].kind, 'e');
        EXPECT_EQ(deleting[2].value, 0u);
    }
}

TEST_F(DelayArchiveCompleteTest, WithoutMovedEntriesNothingIsReported) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    bench.addFile(*archive.get(), "kept.txt", "k", L"kept.txt", false);
    save(*archive.get());
    // With nothing to delete the phase is left out altogether; an opening notice with a count of 0
    // would fail here.
    EXPECT_TRUE(phase(Qz_PROGRESS_DELETE_SOURCE).empty());
}

// The source changed between the save reading it and the completion: a
// link or another file in its place, or the same file grown or rewritten,
// is neither deleted nor wiped through, and is reported with why.
struct Swap {
    char const* name;
    // Changes moved.txt or what its name refers to while the save is running. It is a plain
    // function pointer, so the lambdas in the table cannot capture and get all they need from the
    // bench.
    void (*apply)(Bench&);
    // Error code that the closing notice of the item must carry.
    uint32_t reported;
};

class SwappedSourceTest : public DelayArchiveCompleteTest,
                          public ::testing::WithParamInterface<Swap> {};

TEST_P(SwappedSourceTest, IsLeftAloneAndReported) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    bench.addFile(*archive.get(), "moved.txt", "archived", L"moved.txt", true);
    // "precious" has eight bytes, just like "archived", so comparing sizes cannot tell the victim
    // from the archived file.
    savetest::writeFile(bench.folder.path("victim.txt"), "precious");
    // A time long past, so that a rewrite within the clock's tick shows.
    struct timespec const past[2] = {{.tv_sec = 1577836800, .tv_nsec = 0},
                                     {.tv_sec = 1577836800, .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, bench.folder.path("moved.txt").c_str(), past, 0), 0);
    // The writer's final write runs after every entry was read.
    Bench* b = &bench;
    void (*apply)(Bench&) = GetParam().apply;
    // Captures the bench pointer and the function pointer by value. The bench is a fixture member,
    // so it is still alive when the save calls the hook.
    savetest::hooks().midSave = [b, apply] { apply(*b); };
    QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    // Wiping makes the check on victim.txt sharper. Removing a link would leave the victim's bytes
    // alone, but overwriting through the link would destroy them.
    options->setFileWipe(Qz_FILE_WIPE_RANDOM);

    save(*archive.get(), options.get());
    EXPECT_EQ(savetest::readFile(bench.folder.path("victim.txt")), "precious");
    EXPECT_TRUE(exists("moved.txt"));
    std::vector<uint32_t> results;
    // Collects just the closing notices of items. Comparing whole vectors below also demands that
    // there is exactly one, so a second report fails the test as a wrong code does.
    for (auto const& n : phase(Qz_PROGRESS_DELETE_SOURCE_ITEM))
        if (n.kind == 'e') results.push_back(static_cast<uint32_t>(n.value));
    EXPECT_EQ(results, std::vector<uint32_t>{GetParam().reported});
    // The untouched old entry is still stored last, so a source that had to be left in place does
    // not cost the archive its contents.
    EXPECT_EQ(bench.stored().back(), (Stored{"top.txt", "old top"}));
}

// Neither mode used below creates a new inode for an existing file: "ab" appends and "r+b"
// overwrites from the start without truncating. The assertion leaves this helper only, not the
// test that called it.
void rewrite(Bench& b, char const* mode, char const* text) {
    FILE* file = std::fopen(b.folder.path("moved.txt").c_str(), mode);
    ASSERT_NE(file, nullptr);
    std::fputs(text, file);
    std::fclose(file);
}

// The last argument turns each case's name into part of the test name, where GoogleTest accepts no
// spaces or punctuation. "Grown" goes from 8 to 17 bytes, while "RewrittenInPlace" stays at 8.
INSTANTIATE_TEST_SUITE_P(
    Replacements, SwappedSourceTest,
    ::testing::Values(Swap{.name = "Symlink",
                           .apply =
                               [](Bench& b) {
                                   // The name must be freed first, because symlink fails when its
                                   // target path already exists.
                                   std::string const path = b.folder.path("moved.txt");
                                   ::unlink(path.c_str());
                                   ::symlink(b.folder.path("victim.txt").c_str(), path.c_str());
                               },
                           .reported = QzErr::SourceReplaced},
                      Swap{.name = "OtherFile",
                           .apply =
                               [](Bench& b) {
                                   // After the hard link both names share one inode, and moved.txt
                                   // is an ordinary file again. Only its identity shows the swap,
                                   // and wiping it would overwrite victim.txt as well.
                                   std::string const path = b.folder.path("moved.txt");
                                   ::unlink(path.c_str());
                                   ::link(b.folder.path("victim.txt").c_str(), path.c_str());
                               },
                           .reported = QzErr::SourceReplaced},
                      Swap{.name = "Grown",
                           .apply = [](Bench& b) { rewrite(b, "ab", " and more"); },
                           .reported = QzErr::SourceChanged},
                      // Same size, same inode: only the time tells.
                      Swap{.name = "RewrittenInPlace",
                           .apply = [](Bench& b) { rewrite(b, "r+b", "ARCHIVED"); },
                           .reported = QzErr::SourceChanged}),
    [](auto const& info) { return std::string(info.param.name); });

// A moved folder goes after its contents, and only when they all went.
TEST_F(DelayArchiveCompleteTest, AMovedFolderGoesAfterItsContentsOnlyWhenEmpty) {
    for (bool extra : {false, true}) {
        QzPtr<DelayArchive> archive = bench.open(kOld);
        std::string const dir = bench.folder.path("d");
        std::filesystem::create_directory(dir);
        QzStat st;
        g_pFileSystem->getFileStat(st, savetest::wide(dir).c_str(), nullptr);
        // Within the archive the entry is called just "d"; the data link set below keeps the full
        // path on disk, which is what gets deleted.
        st.setName(L"d", QZ_COUNT_ALL);
        QzPtr<DelayArchiveItem> real = DelayArchiveItem::create(st);
        real->setFlags(QzItemFlag::Folder | 0x20000, 0);
        real->setDataLink(DataLinkFile::create(savetest::wide(dir).c_str(), 0).get());
        // The folder entry wraps the real item, which is the one carrying the flags and the link
        // to the directory.
        QzPtr<ArchiveFolderItem> folder = ArchiveFolderItem::create(real.get());
        ArchiveFolderItem* placed = archive->rootFolder().insertFolder(folder.get(), 0);
        ASSERT_NE(placed, nullptr);
        auto* into = static_cast<QzArchiveFolder*>(static_cast<QzArchiveFolderItem*>(placed));
        bench.addFile(*archive.get(), "d/f.txt", "f", L"f.txt", true, into);
        // This file is on disk but never added to the archive, so nobody may delete it, and it
        // keeps the directory from becoming empty.
        if (extra) savetest::writeFile(bench.folder.path("d/stays.txt"), "s");
        listener->notices.clear();

        save(*archive.get());
        EXPECT_FALSE(exists("d/f.txt")) << extra;
        EXPECT_EQ(exists("d"), extra);
        auto const deleting = phase(Qz_PROGRESS_DELETE_SOURCE);
        ASSERT_FALSE(deleting.empty());
        // The count is announced before anything is deleted, so it is 2 even in the pass where the
        // folder has to stay.
        EXPECT_EQ(deleting[0].value, 2u);  // the file and the folder
        bool folderReported = false;
        // A closing notice with the folder's path is expected only when the folder could not be
        // removed; a successful removal produces none.
        for (auto const& n : phase(Qz_PROGRESS_DELETE_SOURCE_ITEM))
            folderReported = folderReported || (n.kind == 'e' && n.text == savetest::wide(dir));
        EXPECT_EQ(folderReported, extra);
        // Clears away the directory that the second pass leaves behind, together with stays.txt.
        std::filesystem::remove_all(dir);
    }
}

TEST_F(DelayArchiveCompleteTest, ACopyNeverDeletesAnything) {
    QzPtr<DelayArchive> archive = bench.open(kOld);
    bench.addFile(*archive.get(), "moved.txt", "m", L"moved.txt", true);
    archive->saveCopy(bench.context(listener.get()).get(),
                      savetest::wide(bench.folder.path("copy.qzt")).c_str(), nullptr,
                      Qz_ARCHIVE_ZIP, nullptr, nullptr, Qz_ITEM_SORT_NONE);
    // The entry is marked as moved just as in the tests above, so it is the choice of saveCopy
    // over save that keeps the source.
    EXPECT_TRUE(exists("moved.txt"));
    EXPECT_TRUE(phase(Qz_PROGRESS_DELETE_SOURCE).empty());
}

}  // namespace
