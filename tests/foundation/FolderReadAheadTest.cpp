// FolderReadAhead and FileFind's listings: a folder read ahead gives what
// reading the directory gives, in its order, with the same statuses and the
// same end; a listing of another folder is never used; and a wide tree is
// searched in the directories' own breadth-first order.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/fs/FileSearch.h"
#include "foundation/fs/FolderReadAhead.h"
#include "foundation/object/QzException.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestText.h"

namespace fs = std::filesystem;

namespace {

using testsupport::narrow;
using testsupport::TempFolder;
using testsupport::widen;
using testsupport::writeFile;

// What FileFind reports of one entry, in a form that compares.
struct Seen {
    std::string name;
    unsigned int usage = 0;
    uint64_t size = 0;
    uint32_t attributes = 0;
    unsigned int linkUsage = 0;
    std::string linkName;
    // Kept beside the id so that a failed lookup also counts when two entries are compared.
    bool hasId = false;
    FileFind::FileId id;
    bool converted = false;
    bool operator==(Seen const&) const = default;
};

// One whole search as a value. Equality covers the order of the entries as well as their contents,
// so a single EXPECT_EQ compares two complete runs.
struct Scan {
    bool opened = false;
    std::vector<Seen> entries;
    int error = 0;
    bool operator==(Scan const&) const = default;
};

// Runs the finder to its end and records every answer it gives on the way. The folder must end in
// a slash, because the pattern is made by appending "*" directly.
Scan scan(FileFind& finder, std::string const& folder) {
    Scan out;
    std::wstring const pattern = widen(folder + "*");
    out.opened = finder.find(pattern.c_str());
    // When find fails the body is never entered, so the result has no entries and only the error
    // to tell why.
    for (bool more = out.opened; more; more = finder.next()) {
        Seen seen;
        QzStat stat;
        QzStat link;
        // With the mask cleared first, any bits found in linkUsage afterwards were set by getStat.
        link.setUsageMask(0);
        finder.getStat(stat, Qz_NAME_CONVERT_NONE, &link);
        seen.name = narrow(stat.getName().c_str());
        seen.usage = stat.getUsageMask();
        seen.size = stat.getSize();
        seen.attributes = stat.getAttributes();
        seen.linkUsage = link.getUsageMask();
        seen.linkName = narrow(link.getLinkName().c_str());
        seen.hasId = finder.getFileId(seen.id);
        seen.converted = finder.isConverted();
        out.entries.push_back(seen);
    }
    // Read after the last next, this tells a plain end, 0, from a directory that failed part way,
    // such as EIO.
    out.error = finder.getError();
    return out;
}

class FolderReadAheadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tree mixes kinds of entry whose statuses differ: plain and hidden files, a link with
        // a target, a link without one, and nested folders.
        t = own.root;
        writeFile(t / "a.txt", "hello");
        writeFile(t / ".hidden", "x");
        writeFile(t / "big", std::string(70000, 'b'));
        fs::create_symlink("a.txt", t / "to_a");
        fs::create_symlink("nowhere", t / "dangling");
        fs::create_directories(t / "sub" / "deeper");
        writeFile(t / "sub" / "s.txt");
        // The trailing slash is part of the folder's name here: listings carry it in their folder
        // field, and the tests append names and patterns straight to it.
        folder = t.string() + "/";
    }

    TempFolder own{"velborc-readahead-"};
    fs::path t;
    std::string folder;
};

}  // namespace

TEST_F(FolderReadAheadTest, AListingGivesWhatTheDirectoryGives) {
    FileFind live;
    Scan const expected = scan(live, folder);
    ASSERT_TRUE(expected.opened);
    // SetUp puts six entries at the top level, and the two dot entries make eight.
    ASSERT_GE(expected.entries.size(), 8u);  // with "." and ".."

    std::unique_ptr<FolderListing> listing = FolderReadAhead::read(folder);
    ASSERT_TRUE(listing);
    FileFind listed;
    // The finder takes over the listing, and its next find of the same folder is served from it.
    listed.useListing(std::move(listing));
    EXPECT_EQ(scan(listed, folder), expected);
    // The listing served one find only.
    EXPECT_EQ(scan(listed, folder), expected);
}

TEST_F(FolderReadAheadTest, AListingOfAnotherFolderIsNotUsed) {
    FileFind live;
    Scan const expected = scan(live, folder);
    FileFind finder;
    // If this listing were used, the scan would show s.txt and deeper instead of the top level's
    // entries.
    finder.useListing(FolderReadAhead::read(folder + "sub/"));
    EXPECT_EQ(scan(finder, folder), expected);
}

TEST_F(FolderReadAheadTest, AListingEndsAsTheDirectoryEnded) {
    struct Row {
        int openError;
        int readError;
        bool opened;
        size_t entries;
        int error;
    };
    // The third row shows the order of events: both entries are delivered first, and EIO appears
    // only once they run out. A failed open gives no entries at all.
    Row const rows[] = {
        {.openError = ENOENT, .readError = 0, .opened = false, .entries = 0, .error = ENOENT},
        {.openError = EACCES, .readError = 0, .opened = false, .entries = 0, .error = EACCES},
        {.openError = 0, .readError = EIO, .opened = true, .entries = 2, .error = EIO},
        {.openError = 0, .readError = 0, .opened = true, .entries = 2, .error = 0},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(std::to_string(row.openError) + "/" + std::to_string(row.readError));
        auto listing = std::make_unique<FolderListing>();
        listing->folder = folder;
        listing->openError = row.openError;
        listing->readError = row.readError;
        if (row.openError == 0) {
            // The last value is ownRead. False marks the empty status beside it as not filled in,
            // so the finder has to fetch one itself.
            listing->entries.push_back({"a.txt", {}, false});
            listing->entries.push_back({"big", {}, false});
        }
        FileFind finder;
        finder.useListing(std::move(listing));
        Scan const seen = scan(finder, folder);
        EXPECT_EQ(seen.opened, row.opened);
        EXPECT_EQ(seen.entries.size(), row.entries);
        EXPECT_EQ(seen.error, row.error);
        // An entry whose own status was not read is looked up by its path.
        if (seen.entries.size() == 2) {
            // The second entry is big. Its listing carried no size, so 70000 can only have come
            // from the file on disk.
            EXPECT_EQ(seen.entries[1].size, 70000u);
        }
    }
    // No memory at the end of the directory is no end of it.
    auto listing = std::make_unique<FolderListing>();
    listing->folder = folder;
    // Unlike EIO, this error is thrown. The listing has no entries, so the very first find already
    // reaches its end.
    listing->readError = ENOMEM;
    FileFind finder;
    finder.useListing(std::move(listing));
    std::wstring const pattern = widen(folder + "*");
    try {
        finder.find(pattern.c_str());
        ADD_FAILURE() << "no exception";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::OutOfMemory);
    }
}

TEST_F(FolderReadAheadTest, TakeAnswersOnlyTheEarliestFolderAskedWithItsOwnListing) {
    std::vector<std::string> folders;
    for (int i = 0; i < 150; ++i) {
        std::string const name = std::string("f").append(std::to_string(i));
        // Numbers 3, 10, 17 and so on are never created, so their listings must report ENOENT. Of
        // the folders that exist, the even ones hold one file.
        if (i % 7 != 3) fs::create_directories(t / name);  // some are missing
        if (i % 2 == 0 && i % 7 != 3) writeFile(t / name / "x");
        folders.push_back(folder + name + "/");
    }
    FolderReadAhead ahead(3);
    for (std::string const& f : folders)
        ahead.ask(f);
    // Gives the read-ahead time to get some folders done. The checks do not depend on how many, as
    // a take that returns nothing is accepted below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t read = 0;
    for (size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(folders[i]);
        // Asking for a later folder answers nothing and drops the earliest.
        if (i == 10) {
            // Folder 10 is the earliest here, and the call names folder 11. Since folder 10 is
            // dropped, the next pass asks for folder 11 in its turn and is in step again.
            EXPECT_FALSE(ahead.take(folders[i + 1]));
            continue;
        }
        std::unique_ptr<FolderListing> const listing = ahead.take(folders[i]);
        if (!listing) continue;  // not started: the walk reads it itself
        ++read;
        EXPECT_EQ(listing->folder, folders[i]);
        if (i % 7 == 3) {
            EXPECT_EQ(listing->openError, ENOENT);
            continue;
        }
        EXPECT_EQ(listing->openError, 0);
        // The two dot entries are counted, so folder 0 with its file has three entries and folder
        // 1 has two.
        EXPECT_EQ(listing->entries.size(), i % 2 == 0 ? 3u : 2u);
        for (FolderListing::Entry const& entry : listing->entries) {
            EXPECT_TRUE(entry.ownRead) << entry.name;
            if (entry.name == "x") {
                EXPECT_TRUE(S_ISREG(entry.own.st_mode));
            }
        }
    }
    // Without this the loop could pass with every take returning nothing.
    EXPECT_GT(read, 0u);
    EXPECT_FALSE(ahead.take(folder));  // nothing left
}

// The folders of a tree in breadth-first order and each folder's entries in
// the order its directory gives them, as the search must give its results.
std::vector<std::string> breadthFirst(std::string const& root) {
    std::vector<std::string> out;
    // The empty path stands for the root. Folders are taken from the front and added at the back,
    // so a whole level is read before the next one starts.
    std::deque<std::string> folders{""};
    while (!folders.empty()) {
        std::string const rel = folders.front();
        folders.pop_front();
        DIR* const dir = opendir((root + "/" + rel).c_str());
        if (!dir) continue;
        while (dirent* const e = readdir(dir)) {
            std::string const name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string const path = rel.empty() ? name : rel + "/" + name;
            out.push_back(path);
            struct stat st;
            // lstat does not follow links, so a link to a directory is listed but never entered.
            if (lstat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                folders.push_back(path);
        }
        closedir(dir);
    }
    return out;
}

TEST_F(FolderReadAheadTest, AWideTreeIsSearchedInTheDirectoriesOwnOrder) {
    // More folders than are read ahead at once, on three levels.
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
            for (int c = 0; c < 5; ++c) {
                fs::path const leaf = t / std::string("a").append(std::to_string(a)) /
                                      std::string("b").append(std::to_string(b)) /
                                      std::string("c").append(std::to_string(c));
                fs::create_directories(leaf);
                // The size depends on all three numbers, for example 2 * 3 + 4 = 10 bytes, so a
                // status attached to the wrong file is likely to show.
                writeFile(leaf / "file.txt", std::string(static_cast<size_t>(a * b + c), 'z'));
            }
    // The target is relative to a1, so the link leads to the a.txt that SetUp wrote at the top.
    fs::create_symlink("../a.txt", t / "a1" / "up_link");
    QzPtr<QzFileSearch> search = qzCreateFileSearch(nullptr);
    search->setRelativePath(widen(t.string()).c_str());
    search->find(L"*", Qz_SEARCH_RECURSE | Qz_SEARCH_FOLDERS, nullptr, nullptr);
    std::string const prefix = narrow(search->getSearchPath());
    std::vector<std::string> ours;
    for (unsigned int i = 0; i < search->getCount(); ++i) {
        QzString name;
        std::string const path = narrow(search->getFileName(i, name).c_str());
        // Cutting off the search path leaves a relative path in the same form that breadthFirst
        // returns.
        ours.push_back(path.substr(prefix.size()));
        // Each result's status is the entry's own.
        QzStat stat;
        search->getItem(i, stat);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        // Sizes are compared for regular files only; folders and links are checked by name and
        // place.
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(stat.getSize(), static_cast<uint64_t>(st.st_size)) << path;
        }
    }
    std::vector<std::string> const expected = breadthFirst(t.string());
    // The loops make 6 + 36 + 180 folders and 180 files, 402 in all. With the eight entries from
    // SetUp and the link that is 411, so the bound catches a walk that stopped early.
    ASSERT_GT(expected.size(), 400u);
    EXPECT_EQ(ours, expected);
}
