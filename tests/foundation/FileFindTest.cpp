// FileFind: scanning one folder, matching its entries, and the status of the
// current entry, on a small tree made by each test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/fs/FileSearch.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzString.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace fs = std::filesystem;

namespace {

using testsupport::narrow;
using testsupport::TempFolder;
using testsupport::widen;
using testsupport::writeFile;

// Unix mode bits of an attribute word.
uint32_t fileType(uint32_t attributes) {
    // The upper 16 bits of the word hold the Unix mode. For 0x81A40000 the shift gives 0x81A4,
    // which is octal 100644, and the mask leaves S_IFREG.
    return (attributes >> 16) & S_IFMT;
}

// Builds a new tree for every test, so tests may add entries to sub, as the long link and the bad
// names do, without changing what others count.
class FileFindTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root / "sub");
        // The lengths matter: tests expect a size of 5 for this file and 6 for the next.
        writeFile(root / "sub" / "a.txt", "alpha");
        writeFile(root / "sub" / "b.txt", "bravo!");
        writeFile(root / "sub" / "c.log", "c");
        writeFile(root / "sub" / ".hidden.txt", "h");
        // Were brackets read as a character set, the pattern [a].txt would match a.txt and not
        // this file.
        writeFile(root / "sub" / "[a].txt", "brackets are plain characters");
        writeFile(root / "sub" / "longfilename.txt", "long");
        fs::create_directory(root / "sub" / "folder");
        // Link targets are stored as given and resolved from the folder that holds the link, so
        // a.txt means sub/a.txt.
        fs::create_symlink("a.txt", root / "sub" / "link");
        fs::create_symlink("b.txt", root / "sub" / ".hiddenlink");
        fs::create_symlink("folder", root / "sub" / "folderlink");
        fs::create_symlink("nowhere", root / "sub" / "dangling");
    }

    std::wstring path(std::string const& relative) const {
        return widen((root / relative).string());
    }

    // Every name the scanner delivers for path.
    static std::multiset<std::string> scan(FileFind& finder, std::wstring const& path) {
        // A multiset, so that an entry delivered twice shows up as a difference.
        std::multiset<std::string> names;
        // find already stands on the first match, so the name is taken before next is called.
        // Starting with next would lose that entry.
        for (bool more = finder.find(path.c_str()); more; more = finder.next()) {
            QzString name;
            finder.getName(name, Qz_NAME_CONVERT_NONE);
            names.insert(narrow(name.c_str()));
        }
        return names;
    }

    // Positions the scanner on one entry of sub/ (its name as the pattern).
    void positionOn(FileFind& finder, std::string const& name) {
        // A failed ASSERT leaves only this helper and the calling test goes on, which is why the
        // message carries the name. The scanner stops at the first match, so a name with wildcards
        // must fit just one entry.
        ASSERT_TRUE(finder.find(path("sub/" + name).c_str())) << name;
    }

    // Has to stay above root, which is initialised from it: members are set up in the order of
    // their declaration.
    TempFolder folder{"velborc-filefind-"};
    fs::path const root = folder.root;
};

TEST_F(FileFindTest, MatchesTheLastComponentAgainstEveryEntryOfTheFolder) {
    struct Case {
        char const* pattern;
        std::multiset<std::string> names;
    };
    // A star also matches a leading dot, so *.txt finds .hidden.txt, and .* finds the folder's own
    // two dot entries. The question mark stands for one character here: ?.txt leaves out [a].txt.
    Case const cases[] = {
        {"*.txt", {"a.txt", "b.txt", ".hidden.txt", "[a].txt", "longfilename.txt"}},
        {"?.txt", {"a.txt", "b.txt"}},
        {".*", {".", "..", ".hidden.txt", ".hiddenlink"}},
        {"[a].txt", {"[a].txt"}},
        {"*link", {"link", ".hiddenlink", "folderlink"}},
        {"c.log", {"c.log"}},
        {"nothing*", {}},
    };
    for (Case const& c : cases) {
        FileFind finder;
        EXPECT_EQ(scan(finder, path(std::string("sub/") + c.pattern)), c.names) << c.pattern;
        // A pattern without a match is no error. find returns false for it just as for a folder
        // that cannot be opened, and only getError tells the two apart.
        EXPECT_EQ(finder.getError(), 0) << c.pattern;
    }
}

TEST_F(FileFindTest, StarDeliversDotsWhichIsDotsRecognises) {
    FileFind finder;
    std::set<std::string> dots;
    size_t entries = 0;
    for (bool more = finder.find(path("sub/*").c_str()); more; more = finder.next()) {
        QzString name;
        finder.getName(name, Qz_NAME_CONVERT_NONE);
        ++entries;
        if (finder.isDots()) dots.insert(narrow(name.c_str()));
    }
    EXPECT_EQ(dots, (std::set<std::string>{".", ".."}));
    EXPECT_EQ(entries, 13u);  // the eleven entries SetUp made, "." and ".."
    // Asking again after the end must neither restart the scan nor deliver a stale entry.
    EXPECT_FALSE(finder.next()) << "the end of the folder stays the end";
}

TEST_F(FileFindTest, SingleComponentScansTheCurrentFolder) {
    // The current folder belongs to the whole process, so it is saved here and put back before the
    // results are compared.
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir((root / "sub").c_str()), 0);
    FileFind finder;
    auto const names = scan(finder, L"*.log");
    // A second scanner, run at once while sub is still the current folder. Its pattern has no
    // slash either and matches both the folder and the link to it.
    auto const folderNames = [&] {
        FileFind inFolder;
        return scan(inFolder, L"folder*");
    }();
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(names, (std::multiset<std::string>{"c.log"}));
    EXPECT_EQ(folderNames, (std::multiset<std::string>{"folder", "folderlink"}));
}

TEST_F(FileFindTest, FolderThatCannotBeOpenedLeavesTheScannerClosed) {
    struct Case {
        std::string path;
        int error;
    };
    // The folder part is opened through links, so a dangling link gives ENOENT like a missing
    // folder, while a regular file in its place gives ENOTDIR.
    Case const cases[] = {
        {"missing/*", ENOENT},
        {"sub/a.txt/*", ENOTDIR},
        {"sub/dangling/*", ENOENT},
    };
    for (Case const& c : cases) {
        FileFind finder;
        EXPECT_FALSE(finder.find(path(c.path).c_str())) << c.path;
        EXPECT_EQ(finder.getError(), c.error) << c.path;
        EXPECT_FALSE(finder.next()) << c.path;
        EXPECT_FALSE(finder.isDots()) << c.path;

        // Preset to a known text, since getName without a current entry must leave its argument
        // alone. getStat reports the same situation through an empty usage mask.
        QzString name(L"untouched");
        finder.getName(name, Qz_NAME_CONVERT_NONE);
        EXPECT_STREQ(name.c_str(), L"untouched") << c.path;
        QzStat stat;
        finder.getStat(stat, Qz_NAME_CONVERT_NONE, nullptr);
        EXPECT_EQ(stat.getUsageMask(), 0) << c.path;
    }
}

TEST_F(FileFindTest, NullOrEmptyPathIsAnInvalidArgument) {
    FileFind finder;
    // The cast gives both list elements the same type, which the loop needs to deduce its list.
    for (wchar_t const* bad : {static_cast<wchar_t const*>(nullptr), L""}) {
        try {
            finder.find(bad);
            // Reached only when find returns normally. An exception of another type passes the
            // handler and fails the test as well.
            ADD_FAILURE() << "no exception";
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, QzErr::InvalidArgument);
        }
    }
}

TEST_F(FileFindTest, ReusedScannerStartsEachFolderAfresh) {
    FileFind finder;
    // Leaves the scanner open on a match, so the next find has to drop this folder and its pattern
    // by itself, without a close in between.
    ASSERT_TRUE(finder.find(path("sub/a.txt").c_str()));
    EXPECT_EQ(scan(finder, path("sub/folder/*")), (std::multiset<std::string>{".", ".."}));
    // A closed scanner has no entry, so next and isDots both answer false, and a later find opens
    // it again.
    finder.close();
    EXPECT_FALSE(finder.next());
    EXPECT_FALSE(finder.isDots());
    EXPECT_EQ(scan(finder, path("sub/c.*")), (std::multiset<std::string>{"c.log"}));
}

TEST_F(FileFindTest, StatusOfARegularFile) {
    FileFind finder;
    positionOn(finder, "b.txt");
    QzStat stat;
    QzStat link;
    finder.getStat(stat, Qz_NAME_CONVERT_NONE, &link);
    // The mask tells which fields of the record are valid, so it is checked before the fields
    // themselves.
    EXPECT_TRUE(stat.getUsageMask() & QzStatMask::Name);
    EXPECT_TRUE(stat.getUsageMask() & QzStatMask::Size);
    EXPECT_STREQ(stat.getName().c_str(), L"b.txt");
    EXPECT_EQ(stat.getSize(), 6u);
    EXPECT_EQ(fileType(stat.getAttributes()), static_cast<uint32_t>(S_IFREG));
    EXPECT_FALSE(stat.getAttributes() & QZ_FS_ATTR_HIDDEN);
    EXPECT_EQ(link.getUsageMask(), 0) << "not a link: the link record is emptied";

    // The same scanner and record are used again, so what the regular file left in them must be
    // replaced.
    positionOn(finder, "folder");
    finder.getStat(stat, Qz_NAME_CONVERT_NONE, nullptr);
    EXPECT_TRUE(stat.isFolder());
}

TEST_F(FileFindTest, NameBeginningWithDotIsHidden) {
    FileFind finder;
    positionOn(finder, ".hidden.txt");
    QzStat stat;
    finder.getStat(stat, Qz_NAME_CONVERT_NONE, nullptr);
    EXPECT_TRUE(stat.getAttributes() & QZ_FS_ATTR_HIDDEN);
    EXPECT_EQ(fileType(stat.getAttributes()), static_cast<uint32_t>(S_IFREG));

    positionOn(finder, ".hiddenlink");
    QzStat link;
    finder.getStat(stat, Qz_NAME_CONVERT_NONE, &link);
    EXPECT_TRUE(stat.getAttributes() & QZ_FS_ATTR_HIDDEN);
    // The attribute follows the entry's own name. The target b.txt has no leading dot, yet the
    // records for the target and for the link are both marked hidden.
    EXPECT_TRUE(link.getAttributes() & QZ_FS_ATTR_HIDDEN);
    EXPECT_EQ(fileType(link.getAttributes()), static_cast<uint32_t>(S_IFLNK));
}

TEST_F(FileFindTest, LinkToAFileDescribesTheTargetAndTheLinkApart) {
    FileFind finder;
    positionOn(finder, "link");
    QzStat stat;
    QzStat link;
    // With a second record given, the first describes the file the link leads to and the second
    // the link itself.
    finder.getStat(stat, Qz_NAME_CONVERT_NONE, &link);
    EXPECT_EQ(fileType(stat.getAttributes()), static_cast<uint32_t>(S_IFREG));
    EXPECT_EQ(stat.getSize(), 5u) << "the size of a.txt";
    // Size and type come from a.txt, but the name remains that of the entry in the folder, in both
    // records.
    EXPECT_STREQ(stat.getName().c_str(), L"link");

    EXPECT_EQ(fileType(link.getAttributes()), static_cast<uint32_t>(S_IFLNK));
    EXPECT_TRUE(link.getUsageMask() & QzStatMask::LinkName);
    EXPECT_STREQ(link.getLinkName().c_str(), L"a.txt");
    EXPECT_STREQ(link.getName().c_str(), L"link");
}

TEST_F(FileFindTest, DanglingLinkKeepsItsNameButNoValidField) {
    FileFind finder;
    positionOn(finder, "dangling");
    QzStat stat;
    QzStat link;
    finder.getStat(stat, Qz_NAME_CONVERT_NONE, &link);
    // There is no target to take a status from, so no field is marked valid, although the name is
    // filled in. Code that reads this record has to check the mask first.
    EXPECT_EQ(stat.getUsageMask(), 0);
    EXPECT_STREQ(stat.getName().c_str(), L"dangling");
    FileFind::FileId id;
    // A file id needs the status of the target too, so there is none here.
    EXPECT_FALSE(finder.getFileId(id));

    EXPECT_EQ(fileType(link.getAttributes()), static_cast<uint32_t>(S_IFLNK));
    EXPECT_STREQ(link.getLinkName().c_str(), L"nowhere");
    EXPECT_STREQ(link.getName().c_str(), L"dangling");
}

TEST_F(FileFindTest, LinkTargetIsReadWholeHoweverLong) {
    // Far beyond any fixed first buffer, in components a file system allows.
    std::string target;
    // Each round adds 200 letters and a slash. Fourteen rounds give 2814 characters, so a
    // fifteenth follows and makes 3015, and with the ending the target is 3018 long. It need not
    // exist for the link to be made.
    for (char c = 'a'; target.size() < 3000; ++c)
        target += std::string(200, c) + "/";
    target += "end";
    fs::create_symlink(target, root / "sub" / "longlink");

    FileFind finder;
    positionOn(finder, "longlink");
    QzStat stat;
    QzStat link;
    finder.getStat(stat, Qz_NAME_CONVERT_NONE, &link);
    EXPECT_EQ(narrow(link.getLinkName().c_str()), target);
    // Compares the length as well, since c_str alone would hide anything after an embedded
    // terminator.
    EXPECT_EQ(link.getLinkName().length(), target.size());
}

// Bytes the locale cannot convert (0xFF is no character in UTF-8 nor in
// ASCII) keep their own cells in the wide name, which so names the file.
TEST_F(FileFindTest, TellsWhetherTheNameAndTheLinkTargetConverted) {
    writeFile(root / "sub" / "bad\xffname", "b");
    writeFile(root / "sub" / "real?mark", "q");
    fs::create_symlink("t\xffx", root / "sub" / "badtarget");
    struct Case {
        char const* pattern;
        char const* name;  // as getName gives it
        bool withLink;     // getStat reads the link's target
        bool converted;
    };
    // The file with a real question mark in its name must count as converted: the character alone
    // is no sign of a failed conversion. The rows for badtarget differ only in whether the link's
    // target is read, and neither may report a failure.
    Case const cases[] = {
        {"a.txt", "a.txt", true, true},
        {"real?mark", "real?mark", true, true},
        {"bad*name", "bad\xffname", true, true},
        {"bad*name", "bad\xffname", false, true},
        {"link", "link", true, true},
        {"badtarget", "badtarget", true, true},
        {"badtarget", "badtarget", false, true},
    };
    for (Case const& c : cases) {
        FileFind finder;
        positionOn(finder, c.pattern);
        QzStat stat;
        QzStat link;
        link.setUsageMask(0);
        // Passing null leaves the link's target unread, so only the entry's own name can then
        // affect isConverted.
        finder.getStat(stat, Qz_NAME_CONVERT_NONE, c.withLink ? &link : nullptr);
        EXPECT_EQ(narrow(stat.getName().c_str()), c.name) << c.pattern;
        // Asked after getStat, because reading the target belongs to what is judged.
        EXPECT_EQ(finder.isConverted(), c.converted) << c.pattern << " " << c.withLink;
    }
    // The entry itself is examined through its own bytes.
    {
        FileFind finder;
        positionOn(finder, "bad*name");
        QzStat stat;
        finder.getStat(stat, Qz_NAME_CONVERT_NONE, nullptr);
        // The file holds one byte. Had the name been changed on its way back to the file system,
        // no file would be found and this size would not come out.
        EXPECT_EQ(stat.getSize(), 1u) << "the status of bad\\xffname, not of a missing bad?name";
    }
    // Over a whole folder each entry is judged by its own name alone until
    // its target is read.
    FileFind finder;
    size_t bad = 0;
    for (bool more = finder.find(path("sub/*").c_str()); more; more = finder.next()) {
        QzString name;
        finder.getName(name, Qz_NAME_CONVERT_NONE);
        // Adds 1 when the name comes back byte for byte.
        bad += narrow(name.c_str()) == "bad\xffname";
        EXPECT_TRUE(finder.isConverted()) << narrow(name.c_str());
    }
    // Makes sure that the loop really met the odd name. Without this the checks inside it could
    // pass on ordinary names alone.
    EXPECT_EQ(bad, 1u);
}

TEST_F(FileFindTest, NamesInTheirShortForms) {
    struct Case {
        Qz_NAME_CONVERT convert;
        wchar_t const* name;
    };
    // The DOS form keeps six characters and adds ~1, the OS2 form cuts the name after eight. Both
    // are in capitals and keep the three letters of the extension.
    Case const cases[] = {
        {Qz_NAME_CONVERT_NONE, L"longfilename.txt"},
        {Qz_NAME_CONVERT_DOS, L"LONGFI~1.TXT"},
        {Qz_NAME_CONVERT_OS2, L"LONGFILE.TXT"},
    };
    FileFind finder;
    // One position serves all three forms: the conversion is chosen with each call and does not
    // move the scanner or change its entry.
    positionOn(finder, "longfilename.txt");
    for (Case const& c : cases) {
        QzString name;
        finder.getName(name, c.convert);
        EXPECT_STREQ(name.c_str(), c.name);
        QzStat stat;
        finder.getStat(stat, c.convert, nullptr);
        EXPECT_STREQ(stat.getName().c_str(), c.name);
    }
}

// The id is that of the target, because the status is taken through links. A folder and a link to
// it therefore compare equal, while another entry of the same folder does not.
TEST_F(FileFindTest, FileIdTellsTheSameFolderReachedByALink) {
    FileFind finder;
    QzStat stat;
    FileFind::FileId folder, viaLink, file;
    positionOn(finder, "folder");
    finder.getStat(stat, Qz_NAME_CONVERT_NONE, nullptr);
    ASSERT_TRUE(finder.getFileId(folder));
    // Moves the same scanner to the link. The id taken before is held in its own variable and
    // stays valid for the comparison below.
    positionOn(finder, "folderlink");
    finder.getStat(stat, Qz_NAME_CONVERT_NONE, nullptr);
    ASSERT_TRUE(finder.getFileId(viaLink));
    positionOn(finder, "a.txt");
    finder.getStat(stat, Qz_NAME_CONVERT_NONE, nullptr);
    ASSERT_TRUE(finder.getFileId(file));
    EXPECT_EQ(folder, viaLink);
    EXPECT_FALSE(folder == file);
}

}  // namespace
