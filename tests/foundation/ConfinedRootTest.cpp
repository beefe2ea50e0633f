// ConfinedRoot: every case here would write outside the root if the helper
// followed a link or took a name as given, and each checks that it does not.
#include "foundation/fs/ConfinedRoot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/fs/FileSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace {

using Create = ConfinedRoot::Create;
using Outcome = ConfinedRoot::Outcome;

using testsupport::As;
using testsupport::exists;
using testsupport::fileErrorOf;
using testsupport::inChild;
using testsupport::lstatOf;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::widen;
using testsupport::writeFile;

// Reads from the descriptor's current offset until read returns zero or less. An error ends the
// loop just like end of file, so it shows up as a short string when the caller compares the
// content.
std::string readAll(int fd) {
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    return out;
}

// One write call has to take the whole string; a short write counts as a failure. ASSERT_EQ
// returns from this helper alone, so the calling test goes on after a failed write.
void writeAll(QzFileDescriptor const& fd, std::string const& data) {
    ASSERT_EQ(write(fd.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

// A temporary folder holding the root and, beside it, an outside folder with
// a file that nothing may change.
class ConfinedRootTest : public ::testing::Test {
  protected:
    // The order matters: the mode is set before the snapshot is taken, so the snapshot records
    // 0640 whatever the creation mask was. The root is opened last because its folder has to exist
    // by then.
    void SetUp() override {
        std::filesystem::create_directories(base + "/root");
        std::filesystem::create_directories(base + "/outside");
        writeFile(secret(), "keep");
        chmod(secret().c_str(), 0640);
        secretBefore = lstatOf(secret());
        root = std::make_unique<ConfinedRoot>(widen(base + "/root").c_str());
    }

    // Runs after a test that stopped at a failed ASSERT too, so the tests below can plant links to
    // the secret and leave the proof that it was not touched to these checks.
    void TearDown() override {
        // Nothing outside the root changed, whatever the test did.
        EXPECT_EQ(readFile(secret()), "keep");
        struct stat const now = lstatOf(secret());
        EXPECT_EQ(now.st_mode, secretBefore.st_mode);
        EXPECT_EQ(now.st_uid, secretBefore.st_uid);
        // Whole seconds are enough here: the tests that set times use dates long past, such as
        // 1000000000, so a time set through a link would differ from the fresh one in the
        // snapshot.
        EXPECT_EQ(now.st_mtime, secretBefore.st_mtime);
        // The iterator leaves out "." and "..", so a count of 1 means that the secret is the sole
        // entry.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(base + "/outside"),
                                std::filesystem::directory_iterator()),
                  1)
            << "nothing was made outside";
        root.reset();
    }

    // Joins text without any check, so tests can plant and inspect entries with ordinary system
    // calls, independently of the helper under test. in("") gives the root folder itself.
    std::string in(std::string const& rel) const { return base + "/root/" + rel; }
    std::string secret() const { return base + "/outside/secret"; }

    TempFolder folder{"qzcr-", testsupport::Reach::AnyUser};
    // Refers into folder, so it must stay declared after it: members are initialised in the order
    // of declaration.
    std::string const& base = folder.root;
    struct stat secretBefore {};
    // A pointer, because the folder is made in SetUp, after the fixture is constructed, and
    // because a test may swap in a fresh root.
    std::unique_ptr<ConfinedRoot> root;
};

// ---- names ----------------------------------------------------------------

// Each operation refuses each bad name with 104 before touching anything.
TEST_F(ConfinedRootTest, BadNamesAreRefusedByEveryOperation) {
    // With x present, names such as "./x" and "x/" would lead to something real if they were
    // tidied up rather than refused, so a refusal comes from the name and not from a missing file.
    writeFile(in("x"), "x");
    struct Name {
        wchar_t const* text;
        uint32_t length;
    };
    // The last two entries depend on their length. L"x\0../../y" with 9 counts the characters past
    // the embedded null; read up to the null it would be the valid name "x". L"x" with 0 is an
    // empty name although its text is not empty.
    Name const names[] = {
        {L"", QZ_COUNT_ALL},          {L"/etc/x", QZ_COUNT_ALL}, {L"../x", QZ_COUNT_ALL},
        {L"a/../../x", QZ_COUNT_ALL}, {L"a//x", QZ_COUNT_ALL},   {L"./x", QZ_COUNT_ALL},
        {L"a/.", QZ_COUNT_ALL},       {L"x/", QZ_COUNT_ALL},     {L"..", QZ_COUNT_ALL},
        {L"/", QZ_COUNT_ALL},         {L"x\0../../y", 9},        {L"x", 0},
    };
    int index = 0;
    for (Name const& n : names) {
        // Built anew for each name because the lambdas capture n by reference. Many use
        // Create::Always, so a bad name that got through would replace something instead of
        // stopping at a taken name.
        std::function<void()> const ops[] = {
            [&] { root->openRead(n.text, n.length); },
            [&] { root->createFile(n.text, Create::Always, 0666, n.length); },
            [&] { root->makeFolders(n.text, 0777, n.length); },
            [&] { root->makeSymlink(n.text, L"x", Create::Always, n.length); },
            [&] { root->makeNode(n.text, S_IFIFO | 0600, 0, 0, Create::Always, 0, n.length); },
            [&] { root->setMode(n.text, 0600, 0, n.length); },
            [&] { root->setOwner(n.text, 0, 0, n.length); },
            [&] { root->setTimes(n.text, QzDate(1ull), QzDate(1ull), n.length); },
        };
        int op = 0;
        for (auto const& call : ops) {
            EXPECT_EQ(fileErrorOf(call).code, QzErr::InvalidArgument)
                << "name " << index << ", operation " << op;
            ++op;
        }
        // makeHardLink is called without a length here, so the two counted names are left out:
        // read up to the terminator, both are the valid name "x". The others are tried as the new
        // name and then as the source.
        if (n.length == QZ_COUNT_ALL) {
            EXPECT_EQ(fileErrorOf([&] { root->makeHardLink(n.text, L"x", Create::Always); }).code,
                      QzErr::InvalidArgument);
            EXPECT_EQ(fileErrorOf([&] { root->makeHardLink(L"h", n.text, Create::Always); }).code,
                      QzErr::InvalidArgument);
        }
        ++index;
    }
    EXPECT_EQ(readFile(in("x")), "x");
    // "../x" and "a/../../x", taken from the root, would both land on this path beside it.
    EXPECT_FALSE(exists(base + "/x"));
    EXPECT_FALSE(exists(base + "/y"));
    EXPECT_FALSE(exists(in("h")));
}

TEST_F(ConfinedRootTest, RootMustBeAnOpenableFolder) {
    // fileErrorOf hands back the exception that the call threw, so the code and the system error
    // can be checked afterwards.
    QzFileException const missing =
        fileErrorOf([&] { ConfinedRoot r(widen(base + "/none").c_str()); });
    EXPECT_EQ(missing.code, QzErr::FileNotFound);
    QzFileException const file = fileErrorOf([&] { ConfinedRoot r(widen(secret()).c_str()); });
    EXPECT_EQ(file.getSystemError(), static_cast<unsigned int>(ENOTDIR));
    // A root reached through a link is the folder the user named.
    symlink((base + "/root").c_str(), (base + "/root-link").c_str());
    // The path given to the constructor may pass through a link, unlike the names below the root.
    // The new file turning up under the real folder shows that both paths lead to the same place.
    ConfinedRoot viaLink(widen(base + "/root-link").c_str());
    QzFileDescriptor fd = viaLink.createFile(L"made", Create::New);
    EXPECT_TRUE(exists(in("made")));
}

// ---- links inside the root pointing outside -------------------------------

TEST_F(ConfinedRootTest, LinkToAnOutsideFileIsNeverWrittenThrough) {
    symlink(secret().c_str(), in("link").c_str());
    // The three dispositions treat a taken name differently: New throws FileExists, IfAbsent
    // returns a descriptor that is not open, and Always replaces the entry. A link counts as taken
    // whatever it points to.
    EXPECT_EQ(fileErrorOf([&] { root->createFile(L"link", Create::New); }).code, QzErr::FileExists);
    QzFileDescriptor absent = root->createFile(L"link", Create::IfAbsent);
    EXPECT_FALSE(absent.isOpen()) << "the name is taken: nothing made";
    EXPECT_TRUE(S_ISLNK(lstatOf(in("link")).st_mode));

    // Create always replaces the link itself.
    QzFileDescriptor fd = root->createFile(L"link", Create::Always);
    ASSERT_TRUE(fd.isOpen());
    writeAll(fd, "new data");
    fd.close();
    // Both halves are needed: the name is now a regular file with the new data, while TearDown
    // confirms that the secret behind the former link still reads "keep".
    EXPECT_TRUE(S_ISREG(lstatOf(in("link")).st_mode));
    EXPECT_EQ(readFile(in("link")), "new data");
}

TEST_F(ConfinedRootTest, LinkToAnOutsideFileIsNeitherReadNorChanged) {
    symlink(secret().c_str(), in("link").c_str());
    QzFileException const e = fileErrorOf([&] { root->openRead(L"link"); });
    EXPECT_EQ(e.code, QzErr::TooManyLinks);
    // The error carries the name as the caller gave it, relative to the root, not a full path.
    EXPECT_EQ(std::wstring(e.getFileName()), L"link");
    // Reports Done even for a link. What matters is that the secret keeps its mode 0640, which
    // TearDown compares; a followed link would leave it at 0777.
    EXPECT_EQ(root->setMode(L"link", 0777, ConfinedRoot::AllowSetId), Outcome::Done);
    root->setTimes(L"link", QzDate(1000000000ull), QzDate(1000000000ull));
    EXPECT_EQ(lstatOf(in("link")).st_mtime, 1000000000) << "the link's own time";
    // Giving an entry to another user needs privilege, so this part runs for the super-user alone.
    if (geteuid() == 0) {
        root->setOwner(L"link", 4321, 4321);
        EXPECT_EQ(lstatOf(in("link")).st_uid, 4321u) << "the link itself";
    }
}

TEST_F(ConfinedRootTest, LinkToAnOutsideFolderIsNoFolderOnTheWay) {
    symlink((base + "/outside").c_str(), in("dir").c_str());
    std::filesystem::create_directories(in("real"));
    symlink((base + "/outside").c_str(), in("real/dir").c_str());
    // Tries the link as the first folder of the name and again below a real folder, so a check of
    // the first component alone would not pass.
    for (std::wstring const prefix : {L"dir/", L"real/dir/"}) {
        struct Case {
            char const* what;
            std::function<void()> call;
        };
        std::wstring const file = prefix + L"new";
        std::wstring const deep = prefix + L"sub/deeper";
        // This file exists behind the link, so the operations that need an existing entry cannot
        // fail merely because nothing was found.
        std::wstring const existing = prefix + L"secret";
        Case const cases[] = {
            {"createFile", [&] { root->createFile(file.c_str(), Create::Always); }},
            {"makeFolders", [&] { root->makeFolders(deep.c_str()); }},
            {"makeSymlink", [&] { root->makeSymlink(file.c_str(), L"x", Create::Always); }},
            {"makeNode",
             [&] { root->makeNode(file.c_str(), S_IFIFO | 0600, 0, 0, Create::Always, 0); }},
            {"makeHardLink target",
             [&] { root->makeHardLink(file.c_str(), L"real", Create::New); }},
            {"makeHardLink source",
             [&] { root->makeHardLink(L"h", existing.c_str(), Create::New); }},
            {"openRead", [&] { root->openRead(existing.c_str()); }},
            {"setMode", [&] { root->setMode(existing.c_str(), 0777, 0); }},
            {"setOwner", [&] { root->setOwner(existing.c_str(), 4321, 4321); }},
            {"setTimes", [&] { root->setTimes(existing.c_str(), QzDate(1ull), QzDate(1ull)); }},
        };
        // The same error is expected whatever the operation. For "makeHardLink target" the source
        // is a folder, which by itself gives LinkNotMade, so the link on the way to the new name
        // has to be noticed before the source is judged.
        for (Case const& c : cases) {
            QzFileException const e = fileErrorOf(c.call);
            EXPECT_EQ(e.code, QzErr::TooManyLinks) << c.what;
            EXPECT_EQ(e.getSystemError(), static_cast<unsigned int>(ELOOP)) << c.what;
        }
    }
    EXPECT_FALSE(exists(in("h")));
}

TEST_F(ConfinedRootTest, HardLinkSourceIsARegularFileInsideTheRoot) {
    symlink(secret().c_str(), in("to-secret").c_str());
    QzFileException const e =
        fileErrorOf([&] { root->makeHardLink(L"h", L"to-secret", Create::Always); });
    EXPECT_EQ(e.code, QzErr::LinkNotMade);
    // The error names the source, not the new name "h", since the source is what was refused.
    EXPECT_EQ(std::wstring(e.getFileName()), L"to-secret");
    EXPECT_FALSE(exists(in("h")));
    // A hard link made through the symbolic link would have raised this count to 2.
    EXPECT_EQ(lstatOf(secret()).st_nlink, 1u);

    std::filesystem::create_directories(in("folder"));
    EXPECT_EQ(fileErrorOf([&] { root->makeHardLink(L"h", L"folder", Create::New); }).code,
              QzErr::LinkNotMade);
    EXPECT_EQ(fileErrorOf([&] { root->makeHardLink(L"h", L"missing", Create::New); }).code,
              QzErr::FileNotFound);

    writeFile(in("a"), "data");
    std::filesystem::create_directories(in("sub"));
    EXPECT_EQ(root->makeHardLink(L"sub/b", L"a", Create::New), Outcome::Done);
    // Equal inode numbers show a second name for the same file rather than a copy.
    EXPECT_EQ(lstatOf(in("sub/b")).st_ino, lstatOf(in("a")).st_ino);
    // A code of 0 means that nothing was thrown. New accepts a taken name if it already belongs to
    // the source file; a name that belongs to a different file, as "c" does below, gives
    // FileExists.
    EXPECT_EQ(fileErrorOf([&] { root->makeHardLink(L"sub/b", L"a", Create::New); }).code, 0u)
        << "already a name of that file";
    writeFile(in("c"), "other");
    EXPECT_EQ(fileErrorOf([&] { root->makeHardLink(L"c", L"a", Create::New); }).code,
              QzErr::FileExists);
    EXPECT_EQ(root->makeHardLink(L"c", L"a", Create::IfAbsent), Outcome::Exists);
    EXPECT_EQ(readFile(in("c")), "other");
    EXPECT_EQ(root->makeHardLink(L"c", L"a", Create::Always), Outcome::Done);
    EXPECT_EQ(readFile(in("c")), "data");
}

// Clearing the target name before linking would delete the only name of the data here, so the case
// of source and target being the same file has to be handled without removing it first.
TEST_F(ConfinedRootTest, HardLinkToItselfKeepsTheFile) {
    writeFile(in("a"), "data");
    EXPECT_EQ(root->makeHardLink(L"a", L"a", Create::Always), Outcome::Done);
    EXPECT_EQ(readFile(in("a")), "data");
}

// ---- files ----------------------------------------------------------------

TEST_F(ConfinedRootTest, CreateAlwaysNeverWritesThroughAnotherName) {
    // A further name of the outside file, inside the root.
    ASSERT_EQ(link(secret().c_str(), in("alias").c_str()), 0);
    // Opening the existing file and truncating it would empty the secret, since both names share
    // one inode. The name has to be given to a new file instead.
    QzFileDescriptor fd = root->createFile(L"alias", Create::Always);
    writeAll(fd, "replaced");
    fd.close();
    EXPECT_EQ(readFile(in("alias")), "replaced");
    // The link above raised the count to 2; it falls back to 1 once "alias" no longer refers to
    // the secret's inode.
    EXPECT_EQ(lstatOf(secret()).st_nlink, 1u) << "the alias is a file of its own now";
}

TEST_F(ConfinedRootTest, CreateFileDispositions) {
    writeFile(in("old"), "old data");
    // Held open across the replacement, so the old inode stays readable after its last name is
    // gone and can be told apart from the new file.
    QzFileDescriptor oldFile(open(in("old").c_str(), O_RDONLY));
    EXPECT_EQ(fileErrorOf([&] { root->createFile(L"old", Create::New); }).code, QzErr::FileExists);
    EXPECT_FALSE(root->createFile(L"old", Create::IfAbsent).isOpen());
    EXPECT_EQ(readFile(in("old")), "old data");
    QzFileDescriptor fd = root->createFile(L"old", Create::Always);
    struct stat gone {};
    fstat(oldFile.get(), &gone);
    EXPECT_EQ(gone.st_nlink, 0u) << "a new file, not the old one emptied";
    EXPECT_EQ(readAll(oldFile.get()), "old data");
    EXPECT_EQ(readFile(in("old")), "");
    fd.close();

    // The folder is not empty, so a loss of its content would show. Create::Always replaces files
    // and links but refuses a folder.
    std::filesystem::create_directories(in("folder/inside"));
    EXPECT_EQ(fileErrorOf([&] { root->createFile(L"folder", Create::Always); }).code,
              QzErr::IsFolder);
    EXPECT_TRUE(exists(in("folder/inside")));
    // Missing parents are not made on the way. The code is PathNotFound, which sets a missing
    // folder apart from a missing last name, reported as FileNotFound elsewhere.
    EXPECT_EQ(fileErrorOf([&] { root->createFile(L"none/x", Create::New); }).code,
              QzErr::PathNotFound);
    writeFile(in("plain"), "x");
    EXPECT_EQ(fileErrorOf([&] { root->createFile(L"plain/x", Create::New); }).getSystemError(),
              static_cast<unsigned int>(ENOTDIR));
}

TEST_F(ConfinedRootTest, NewFilesTakeTheCreationMaskAndNoSetIdBits) {
    // The expected modes are worked out from the mask in force, so the test does not depend on the
    // user's setting. With a mask of 027, for example, 0666 becomes 0640 and 0755 becomes 0750.
    mode_t const mask = FileSystem::creationMask();
    QzFileDescriptor plain = root->createFile(L"plain", Create::New);
    EXPECT_EQ(lstatOf(in("plain")).st_mode & 07777, 0666 & ~mask);
    // The set-id bits in 06755 are dropped without an error; the remaining 0755 goes through the
    // mask as usual.
    QzFileDescriptor setId = root->createFile(L"setid", Create::New, 06755);
    EXPECT_EQ(lstatOf(in("setid")).st_mode & 07777, 0755 & ~mask);
}

TEST_F(ConfinedRootTest, OpenReadTakesRegularFilesOnly) {
    std::filesystem::create_directories(in("sub"));
    writeFile(in("sub/file"), "content");
    QzFileDescriptor fd = root->openRead(L"sub/file");
    EXPECT_EQ(readAll(fd.get()), "content");
    // Opening a FIFO for reading waits for a writer unless O_NONBLOCK is given. The flag must not
    // remain on the descriptor that the caller receives, whatever the open itself used.
    EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "an ordinary blocking descriptor";

    mkfifo(in("fifo").c_str(), 0600);
    struct Case {
        wchar_t const* name;
        uint32_t code;
    };
    Case const cases[] = {
        {L"sub", QzErr::IsFolder},
        {L"fifo", QzErr::AccessDenied},  // refused without waiting for a writer
        {L"missing", QzErr::FileNotFound},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(fileErrorOf([&] { root->openRead(c.name); }).code, c.code) << c.name;
    }
    // Making a device node needs privilege, so this check is left out when mknod fails.
    if (mknod(in("dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        EXPECT_EQ(fileErrorOf([&] { root->openRead(L"dev"); }).code, QzErr::AccessDenied);
    }
}

// ---- folders --------------------------------------------------------------

TEST_F(ConfinedRootTest, MakeFoldersKeepsWhatExistsAndRefusesWhatIsInTheWay) {
    mode_t const mask = FileSystem::creationMask();
    // The result is true if at least one folder was made and false if the whole path was already
    // there.
    EXPECT_TRUE(root->makeFolders(L"a/b/c", 0750));
    // The requested mode goes to the folders made on the way as well as to the last one.
    for (char const* level : {"a", "a/b", "a/b/c"}) {
        EXPECT_TRUE(S_ISDIR(lstatOf(in(level)).st_mode)) << level;
        EXPECT_EQ(lstatOf(in(level)).st_mode & 0777, 0750 & ~mask) << level;
    }
    // 0700 differs from the mode the folders were made with, so a later call that set the mode
    // again would be noticed.
    chmod(in("a").c_str(), 0700);
    EXPECT_FALSE(root->makeFolders(L"a/b/c")) << "nothing new";
    EXPECT_TRUE(root->makeFolders(L"a/b/d"));
    EXPECT_EQ(lstatOf(in("a")).st_mode & 0777, 0700u) << "existing folders are kept as they are";

    writeFile(in("file"), "x");
    QzFileException const e = fileErrorOf([&] { root->makeFolders(L"file/sub"); });
    EXPECT_EQ(e.code, QzErr::FileExists);
    EXPECT_EQ(readFile(in("file")), "x");
    // A link to a folder inside the root is still no folder.
    symlink("a", in("alias").c_str());
    // The link is refused both as a folder on the way and, in the next check, as the last name,
    // although its target is a real folder inside the root.
    EXPECT_EQ(fileErrorOf([&] { root->makeFolders(L"alias/new"); }).code, QzErr::TooManyLinks);
    EXPECT_EQ(fileErrorOf([&] { root->makeFolders(L"alias"); }).code, QzErr::TooManyLinks);
    EXPECT_FALSE(exists(in("a/new")));
}

// ---- symbolic links -------------------------------------------------------

TEST_F(ConfinedRootTest, SymlinkTargetsMustStayInsideTheRoot) {
    // The folders exist beforehand, so a refusal in the table is due to the target and not to a
    // missing parent of the link.
    std::filesystem::create_directories(in("d/e"));
    struct Case {
        wchar_t const* link;
        wchar_t const* target;
        bool made;
    };
    // A target is judged from the folder that holds the link. d/e/l10 starts two levels down, so
    // "../../x/y" climbs to the root and stays inside; d/l8 starts one level down, so "../../x"
    // climbs one too many. Empty parts and "." do not count as levels, which is why "..//./../x"
    // from d/e is still two steps up.
    Case const cases[] = {
        {L"l1", L"x", true},
        {L"l2", L"./x/y", true},
        {L"l3", L"../x", false},
        {L"l4", L"/etc/passwd", false},
        {L"l5", L"a/../../x", false},
        {L"l6", L"", false},
        {L"d/l7", L"../x", true},
        {L"d/l8", L"../../x", false},
        {L"d/l9", L"e/../x", false},  // ".." after a name: e may become a link
        {L"d/e/l10", L"../../x/y", true},
        {L"d/e/l11", L"..//./../x", true},
        {L"d/e/l12", L"../../..", false},
        {L"l13", L"..", false},
    };
    for (Case const& c : cases) {
        std::wstring const w = c.link;
        // Copying character by character narrows the text correctly because the names in the table
        // are plain ASCII.
        std::string const name(w.begin(), w.end());
        if (c.made) {
            EXPECT_EQ(root->makeSymlink(c.link, c.target, Create::New), Outcome::Done) << name;
            std::wstring const t = c.target;
            // The target is stored exactly as given, extra slashes and dots included. It need not
            // exist: nothing makes x or x/y.
            EXPECT_EQ(std::filesystem::read_symlink(in(name)).string(),
                      std::string(t.begin(), t.end()));
        } else {
            QzFileException const e =
                fileErrorOf([&] { root->makeSymlink(c.link, c.target, Create::New); });
            EXPECT_EQ(e.code, QzErr::LinkNotMade) << name;
            EXPECT_FALSE(exists(in(name))) << name;
        }
    }
}

TEST_F(ConfinedRootTest, SymlinkDispositions) {
    writeFile(in("taken"), "x");
    EXPECT_EQ(fileErrorOf([&] { root->makeSymlink(L"taken", L"y", Create::New); }).code,
              QzErr::FileExists);
    EXPECT_EQ(root->makeSymlink(L"taken", L"y", Create::IfAbsent), Outcome::Exists);
    EXPECT_TRUE(S_ISREG(lstatOf(in("taken")).st_mode));
    // The same call that just returned Exists now replaces the regular file, so the disposition
    // alone decides.
    EXPECT_EQ(root->makeSymlink(L"taken", L"y", Create::Always), Outcome::Done);
    EXPECT_EQ(std::filesystem::read_symlink(in("taken")).string(), "y");
    // Over a link that points outside: the link is replaced, not followed.
    symlink(secret().c_str(), in("out").c_str());
    EXPECT_EQ(root->makeSymlink(L"out", L"taken", Create::Always), Outcome::Done);
    EXPECT_EQ(std::filesystem::read_symlink(in("out")).string(), "taken");
}

// ---- FIFOs and device nodes -----------------------------------------------

TEST_F(ConfinedRootTest, FifoIsMadeAndOtherTypesAreRefused) {
    EXPECT_EQ(root->makeNode(L"fifo", S_IFIFO | 06640, 0, 0, Create::New, 0), Outcome::Done);
    struct stat const st = lstatOf(in("fifo"));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The set-id bits of 06640 are dropped and the mask applies to the rest: with a mask of 022,
    // 0640 stays 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640 & ~FileSystem::creationMask()) << "no set-id bits";
    EXPECT_EQ(root->makeNode(L"fifo", S_IFIFO | 0600, 0, 0, Create::IfAbsent, 0), Outcome::Exists);
    // These are refused as invalid arguments rather than with an outcome, and the check after the
    // loop makes sure that no entry was left behind.
    for (mode_t type : {S_IFREG, S_IFDIR, S_IFLNK, S_IFSOCK}) {
        EXPECT_EQ(
            fileErrorOf([&] { root->makeNode(L"n", type | 0600, 0, 0, Create::New, 0); }).code,
            QzErr::InvalidArgument)
            << std::oct << type;
    }
    EXPECT_FALSE(exists(in("n")));
    // Over a link pointing outside: replaced, not followed.
    symlink(secret().c_str(), in("out").c_str());
    EXPECT_EQ(root->makeNode(L"out", S_IFIFO | 0600, 0, 0, Create::Always, 0), Outcome::Done);
    EXPECT_TRUE(S_ISFIFO(lstatOf(in("out")).st_mode));
}

TEST_F(ConfinedRootTest, DeviceNodesOnlyWhenAskedAndAllowed) {
    // Without AllowDevices a device is passed over with an outcome instead of an exception, so a
    // caller can carry on with its other entries.
    EXPECT_EQ(root->makeNode(L"null", S_IFCHR | 0666, 1, 3, Create::New, 0), Outcome::NotRequested);
    EXPECT_FALSE(exists(in("null")));
    Outcome const made =
        root->makeNode(L"null", S_IFCHR | 0666, 1, 3, Create::New, ConfinedRoot::AllowDevices);
    if (geteuid() != 0) {
        EXPECT_EQ(made, Outcome::NotPermitted);
    } else if (made == Outcome::NotPermitted) {
        GTEST_SKIP() << "root here lacks CAP_MKNOD";
    } else {
        ASSERT_EQ(made, Outcome::Done);
        struct stat const st = lstatOf(in("null"));
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
        EXPECT_EQ(
            root->makeNode(L"blk", S_IFBLK | 0600, 7, 0, Create::New, ConfinedRoot::AllowDevices),
            Outcome::Done);
        EXPECT_TRUE(S_ISBLK(lstatOf(in("blk")).st_mode));
    }

    // An ordinary user may not, and is told so rather than failed.
    std::filesystem::create_directories(in("open"));
    // An ordinary user needs search permission on the folders along the way and write permission
    // on the last one. Without these the child would fail before it reached the device check.
    chmod(base.c_str(), 0755);
    chmod(in("").c_str(), 0755);
    chmod(in("open").c_str(), 0777);
    // The child reports through its exit status: 0 for the expected outcome, 1 for anything else.
    // 90 means that the change to an ordinary user failed, and then nothing is checked.
    int const status = inChild(As::OrdinaryUser, [&] {
        ConfinedRoot mine(widen(in("open")).c_str());
        Outcome const o =
            mine.makeNode(L"dev", S_IFCHR | 0600, 1, 3, Create::New, ConfinedRoot::AllowDevices);
        return o == Outcome::NotPermitted && !exists(in("open/dev")) ? 0 : 1;
    });
    if (status != 90) {
        EXPECT_EQ(status, 0);
    }
}

// ---- mode, owner, times ---------------------------------------------------

TEST_F(ConfinedRootTest, SetIdBitsOnlyWhenAskedAndTheyHold) {
    writeFile(in("tool"), "x");
    // NotRequested tells the caller that the set-id bits were left out, yet the call is not void:
    // 06755 without the flag still sets 0755.
    EXPECT_EQ(root->setMode(L"tool", 06755, 0), Outcome::NotRequested);
    EXPECT_EQ(lstatOf(in("tool")).st_mode & 07777, 0755u) << "the rest applies";
    EXPECT_EQ(root->setMode(L"tool", 04750, ConfinedRoot::AllowSetId), Outcome::Done);
    EXPECT_EQ(lstatOf(in("tool")).st_mode & 07777, 04750u);
    // Done, not NotRequested, because no set-id bit was asked for. The set-user-id bit from the
    // previous call is cleared, since the new mode replaces the old one as a whole.
    EXPECT_EQ(root->setMode(L"tool", 0640, 0), Outcome::Done);
    EXPECT_EQ(lstatOf(in("tool")).st_mode & 07777, 0640u);

    QzFileDescriptor fd = root->createFile(L"byfd", Create::New);
    // The form that takes a descriptor is static and needs no root, but follows the same rules as
    // the form that takes a name.
    EXPECT_EQ(ConfinedRoot::setMode(fd.get(), 02711, 0), Outcome::NotRequested);
    EXPECT_EQ(lstatOf(in("byfd")).st_mode & 07777, 0711u);
    EXPECT_EQ(ConfinedRoot::setMode(fd.get(), 02711, ConfinedRoot::AllowSetId), Outcome::Done);
    EXPECT_EQ(lstatOf(in("byfd")).st_mode & 07777, 02711u);

    // An ordinary user asking for a group it is not in: the kernel drops the
    // bit quietly, and the outcome says so. New files take the group of a
    // set-group-id folder, here the super-user's.
    if (geteuid() != 0) return;
    std::filesystem::create_directories(in("open"));
    chmod(base.c_str(), 0755);
    chmod(in("").c_str(), 0755);
    ASSERT_EQ(chown(in("open").c_str(), 0, 0), 0);
    // The set-group-id bit makes new entries inherit group 0, and 0777 lets the ordinary user
    // create them there. Together they give the child a file that it owns with a group it does not
    // belong to.
    chmod(in("open").c_str(), 02777);
    int const status = inChild(As::OrdinaryUser, [&] {
        ConfinedRoot mine(widen(in("open")).c_str());
        QzFileDescriptor own = mine.createFile(L"f", Create::New);
        struct stat st;
        // Checks the premise first: if the file did not get group 0, the kernel would have no
        // reason to drop the bit and the rest would prove nothing.
        if (fstat(own.get(), &st) != 0 || st.st_gid != 0) return 2;
        // chmod succeeds here although the bit is lost, so its return value cannot tell. The
        // NotPermitted outcome depends on the resulting mode.
        Outcome const byPath = mine.setMode(L"f", 02755, ConfinedRoot::AllowSetId);
        Outcome const byFd = ConfinedRoot::setMode(own.get(), 02755, ConfinedRoot::AllowSetId);
        // Read again after both calls: 02755 must have ended up as 0755, with the ordinary bits
        // applied.
        fstat(own.get(), &st);
        bool const dropped = (st.st_mode & 07777) == 0755;
        return byPath == Outcome::NotPermitted && byFd == Outcome::NotPermitted && dropped ? 0 : 1;
    });
    if (status == 90) GTEST_SKIP() << "could not change to an ordinary user";
    EXPECT_EQ(status, 0) << "2: the folder's group was not inherited";
}

TEST_F(ConfinedRootTest, OwnerAndTimesOfTheEntryItself) {
    QzFileDescriptor fd = root->createFile(L"f", Create::New);
    // Different values for the two times, so swapped arguments would show. The first is the access
    // time, the second the modification time.
    root->setTimes(L"f", QzDate(1000000000ull), QzDate(1100000000ull));
    EXPECT_EQ(lstatOf(in("f")).st_atime, 1000000000);
    EXPECT_EQ(lstatOf(in("f")).st_mtime, 1100000000);
    ConfinedRoot::setTimes(fd.get(), QzDate(1200000000ull), QzDate(1300000000ull));
    EXPECT_EQ(lstatOf(in("f")).st_mtime, 1300000000);
    if (geteuid() != 0) {
        // A user cannot give a file to the super-user, and the failed change is reported as
        // AccessDenied. The remaining checks need privilege.
        EXPECT_EQ(fileErrorOf([&] { root->setOwner(L"f", 0, 0); }).code, QzErr::AccessDenied);
        return;
    }
    // As with chown, an id of -1 leaves that side alone: here the group stays, and in the
    // descriptor call below the owner does.
    root->setOwner(L"f", 4321, static_cast<uint32_t>(-1));
    EXPECT_EQ(lstatOf(in("f")).st_uid, 4321u);
    EXPECT_EQ(lstatOf(in("f")).st_gid, getegid());
    ConfinedRoot::setOwner(fd.get(), static_cast<uint32_t>(-1), 4322);
    EXPECT_EQ(lstatOf(in("f")).st_gid, 4322u);
    EXPECT_EQ(fileErrorOf([&] { root->setTimes(L"missing", QzDate(1ull), QzDate(1ull)); }).code,
              QzErr::FileNotFound);
}

// ---- inspecting, replacing and special targets --------------------------------

// lookup sees the entry itself, never through a link; a link on the way is
// refused rather than followed.
TEST_F(ConfinedRootTest, LookupIsLstatInsideTheRoot) {
    symlink((base + "/outside/secret").c_str(), in("link").c_str());
    symlink((base + "/outside").c_str(), in("dirlink").c_str());
    struct stat st;
    ASSERT_TRUE(root->lookup(L"link", st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A missing entry is an ordinary answer, not an error, and so is a missing folder on the way.
    // Exceptions are left for links on the way and for bad names.
    EXPECT_FALSE(root->lookup(L"missing", st));
    EXPECT_FALSE(root->lookup(L"missing/deeper", st));
    EXPECT_EQ(fileErrorOf([&] { root->lookup(L"dirlink/secret", st); }).code, QzErr::TooManyLinks);
    // The file exists, so this would succeed if the name were resolved; it is refused for the ".."
    // alone.
    EXPECT_EQ(fileErrorOf([&] { root->lookup(L"../outside/secret", st); }).code,
              QzErr::InvalidArgument);
}

// A file written under a temporary name and renamed over a link replaces
// the link; without replace a taken name is kept.
TEST_F(ConfinedRootTest, TemporaryFileRenamedIntoPlace) {
    symlink((base + "/outside/secret").c_str(), in("f").c_str());
    QzString temporary;
    {
        // The inner scope closes the descriptor before the rename. createTemp also fills in the
        // chosen name, relative to the root, which the later calls need.
        QzFileDescriptor fd = root->createTemp(L"f", temporary);
        writeAll(fd, "new");
    }
    EXPECT_NE(std::wstring(temporary.c_str()), L"f");
    EXPECT_TRUE(exists(in(std::string(temporary.c_str(), temporary.c_str() + temporary.length()))));
    // The link at "f" counts as a taken name. The failed rename leaves the temporary file in
    // place, so the next call can use it again.
    EXPECT_EQ(fileErrorOf([&] { root->rename(temporary.c_str(), L"f", false); }).code,
              QzErr::FileExists);
    root->rename(temporary.c_str(), L"f", true);
    EXPECT_TRUE(S_ISREG(lstatOf(in("f")).st_mode));
    EXPECT_EQ(readFile(in("f")), "new");

    std::filesystem::create_directories(in("sub"));
    QzString inSub;
    // The returned descriptor is dropped at once, but the file stays under its temporary name
    // until it is removed below.
    root->createTemp(L"sub/g", inSub);
    // rfind with position 0 tests for a prefix. The temporary file sits in the same folder as the
    // final name, so the later rename stays within one folder.
    EXPECT_EQ(std::wstring(inSub.c_str()).rfind(L"sub/", 0), 0u);
    root->remove(inSub.c_str());
    // Removing a name that does not exist is no error, so cleaning up needs no check beforehand.
    root->remove(L"sub/never-made");
    EXPECT_EQ(fileErrorOf([&] { root->remove(L"sub"); }).code, QzErr::IsFolder);
    EXPECT_TRUE(std::filesystem::is_empty(in("sub")));
}

// Only a FIFO or device node is opened for writing in place.
TEST_F(ConfinedRootTest, OpenSpecialWriteTakesNodesOnly) {
    writeFile(in("plain"), "x");
    // The target is a device that would qualify by itself, so the refusal is due to the link.
    symlink("/dev/null", in("nulllink").c_str());
    std::filesystem::create_directories(in("dir"));
    EXPECT_EQ(fileErrorOf([&] { root->openSpecialWrite(L"plain"); }).code, QzErr::AccessDenied);
    EXPECT_EQ(fileErrorOf([&] { root->openSpecialWrite(L"nulllink"); }).code, QzErr::TooManyLinks);
    EXPECT_EQ(fileErrorOf([&] { root->openSpecialWrite(L"dir"); }).code, QzErr::IsFolder);
    ASSERT_EQ(mkfifo(in("fifo").c_str(), 0600), 0);
    // The reader comes first: with O_NONBLOCK this open returns at once, and the writer then finds
    // a reader at the other end. A writer without one would wait or fail.
    int const reader = open(in("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        // The scope closes the writing end, so readAll gets the bytes and then end of file.
        QzFileDescriptor fd = root->openSpecialWrite(L"fifo");
        writeAll(fd, "through");
    }
    EXPECT_EQ(readAll(reader), "through");
    close(reader);
}

// Links whose target leaves the root: refused unless asked for.
TEST_F(ConfinedRootTest, UnconfinedLinkTargetsOnlyWhenAsked) {
    EXPECT_FALSE(ConfinedRoot::isConfinedLinkTarget(L"a", L"/etc"));
    // "a/b" sits one level below the root, so "../.." climbs one step too far while "../c" lands
    // on "c" inside it.
    EXPECT_FALSE(ConfinedRoot::isConfinedLinkTarget(L"a/b", L"../.."));
    EXPECT_TRUE(ConfinedRoot::isConfinedLinkTarget(L"a/b", L"../c"));
    // The target is harmless here, but the link's own name leaves the root, and that is enough for
    // a refusal.
    EXPECT_FALSE(ConfinedRoot::isConfinedLinkTarget(L"../a", L"c"));
    EXPECT_EQ(fileErrorOf([&] { root->makeSymlink(L"l", L"/etc", Create::New); }).code,
              QzErr::LinkNotMade);
    EXPECT_EQ(
        root->makeSymlink(L"l", L"/etc", Create::New, QZ_COUNT_ALL, ConfinedRoot::AllowAnyTarget),
        Outcome::Done);
    EXPECT_TRUE(S_ISLNK(lstatOf(in("l")).st_mode));
}

// ---- the chain of folders it keeps open -----------------------------------

size_t openDescriptors() {
    size_t n = 0;
    for (auto const& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// The folders the helper keeps open between calls are the ones it reached
// the confined way; what is later put at their names is never followed, a
// folder it renames leaves the chain, and a deep chain holds few descriptors.
TEST_F(ConfinedRootTest, KeptFoldersStayConfined) {
    // The cases run in order, with a fresh root for each. An ASSERT inside a lambda ends that case
    // alone, and the loop carries on with the next.
    struct Case {
        char const* what;
        std::function<void()> run;
    } const cases[] = {
        {"a link put in place of a kept folder is not followed",
         [&] {
             root->makeFolders(L"a/b");
             writeAll(root->createFile(L"a/b/one", Create::New), "1");
             // Someone else moves the folder away (inside the root) and plants
             // a link to the outside at its name.
             ASSERT_EQ(::rename(in("a").c_str(), in("moved").c_str()), 0);
             ASSERT_EQ(::symlink((base + "/outside").c_str(), in("a").c_str()), 0);
             // Two results are accepted: the file lands in the moved folder through a descriptor
             // kept open, or the helper walks the names again and refuses the link. What must not
             // happen is a "b" made in the outside folder.
             try {
                 writeAll(root->createFile(L"a/b/two", Create::New), "2");
             } catch (QzFileException const& e) {
                 EXPECT_EQ(e.code, QzErr::TooManyLinks);
             }
             EXPECT_FALSE(exists(base + "/outside/b"));
         }},
        {"a folder renamed by the helper leaves the chain",
         [&] {
             root->makeFolders(L"a/b");
             root->rename(L"a", L"z", false);
             // True shows that a and b were made again. If the renamed folder still stood for "a",
             // nothing would be new and the file below would end up in z/b.
             EXPECT_TRUE(root->makeFolders(L"a/b"));
             writeAll(root->createFile(L"a/b/f", Create::New), "f");
             EXPECT_TRUE(exists(in("a/b/f")));
             EXPECT_FALSE(exists(in("z/b/f")));
         }},
        {"a chain 2,000 deep holds few descriptors and reaches every level",
         [&] {
             std::wstring path = L"d";
             // Starting from "d", 1,999 additions give 2,000 levels.
             for (int i = 1; i < 2000; ++i)
                 path += L"/d";
             size_t const before = openDescriptors();
             EXPECT_TRUE(root->makeFolders(path.c_str()));
             // One descriptor per level would add about 2,000, so the limit of 200 shows that most
             // levels are closed again while the walk goes on.
             EXPECT_LT(openDescriptors(), before + 200);
             writeAll(root->createFile((path + L"/bottom").c_str(), Create::New), "b");
             // A level in the middle, whose descriptor was given up.
             std::wstring const middle = path.substr(0, 2 * 1000 - 1);
             writeAll(root->createFile((middle + L"/middle").c_str(), Create::New), "m");
             struct stat st;
             EXPECT_TRUE(root->lookup((middle + L"/middle").c_str(), st));
             EXPECT_TRUE(root->lookup((path + L"/bottom").c_str(), st));
             // False, because the middle folder is found again rather than made a second time.
             EXPECT_FALSE(root->makeFolders(middle.c_str()));
         }},
        {"a sibling folder after a deep one is made from the shared part",
         [&] {
             root->makeFolders(L"p/q/r/s");
             // p/q is shared with the path before, so t must be made beside r and not below s.
             // Going back to p/q/r afterwards finds the existing folder and returns false.
             EXPECT_TRUE(root->makeFolders(L"p/q/t"));
             EXPECT_FALSE(root->makeFolders(L"p/q/r"));
             EXPECT_TRUE(exists(in("p/q/t")));
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(base + "/root");
        std::filesystem::create_directories(base + "/root");
        // The previous object may still hold folders that were just deleted, so a new one has to
        // be opened on the new folder.
        root = std::make_unique<ConfinedRoot>(widen(base + "/root").c_str());
        c.run();
    }
}

}  // namespace
