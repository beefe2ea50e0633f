// The stub library: where its file is looked for (only regular files
// count), libraries without engines, lookups that find nothing, the options
// blocks it hands out, and the passphrases its listener offers.
#include <gtest/gtest.h>

#include <string>

#include "foundation/fs/FileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/SfxEngineDouble.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipSfxLibrary.h"

namespace {

using testsupport::codeOf;
using testsupport::ScopedCwd;
using testsupport::ScopedEnv;
using testsupport::writeFile;

// The std::wstring copies the characters before the temporary from qzfs::wide is destroyed at the
// end of the statement; returning the bare pointer would leave it dangling.
std::wstring wideOf(std::string const& text) {
    return qzfs::wide(text).c_str();
}

// Gives each test its own folder and a session to create libraries with; a null session is
// refused, as the end of the second test checks.
class ZipSfxLibraryTest : public testing::Test {
  protected:
    void SetUp() override { session = testsupport::programSession(); }
    std::string path(char const* name) const { return temp.path(name); }

    testsupport::TempFolder temp;
    QzPtr<QzSession> session;
};

// The order checked is the variable's file, then the home folder, then the current folder. A
// candidate that is missing or not a regular file passes the search on to the next.
TEST_F(ZipSfxLibraryTest, TheFileIsLookedForInTurnAndMustBeARegularFile) {
    std::filesystem::create_directories(path("home"));
    std::filesystem::create_directories(path("cwd"));
    std::filesystem::create_directories(path("empty"));
    writeFile(path("named.dat"), "x");
    writeFile(path("home/qzsfxs.dat"), "x");
    writeFile(path("cwd/qzsfxs.dat"), "x");
    // A folder bearing the stub library's own name, so a check for mere existence would wrongly
    // accept it.
    std::filesystem::create_directories(path("cwd/home-folder/qzsfxs.dat"));
    struct Row {
        char const* what;
        std::string variable;  // empty: unset
        std::string home;      // empty: none
        char const* cwd;
        bool found;
        std::string name;
    };
    // For example, the second row names missing.dat, which does not exist, so home/qzsfxs.dat is
    // taken although cwd holds one too. The third row shows that a trailing slash on the home
    // folder is not doubled in the result.
    Row const rows[] = {
        {"the variable's file", path("named.dat"), path("home"), "cwd", true, path("named.dat")},
        {"a missing file named: the home folder's", path("missing.dat"), path("home"), "cwd", true,
         path("home") + "/qzsfxs.dat"},
        {"a home folder ending in a slash", "", path("home") + "/", "cwd", true,
         path("home") + "/qzsfxs.dat"},
        {"a folder named: the current folder's", path("home"), path("empty"), "cwd", true,
         "qzsfxs.dat"},
        {"a device named", "/dev/null", "", "cwd", true, "qzsfxs.dat"},
        {"a folder of the name in the home folder", "", path("cwd/home-folder"), "empty", false,
         "qzsfxs.dat"},
        {"nowhere", "", path("empty"), "empty", false, "qzsfxs.dat"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        // Both scoped objects live inside the loop, so each row runs under its own variable and
        // current folder.
        ScopedEnv variable(ZipSfxLibrary::kFileVariable,
                           row.variable.empty() ? nullptr : row.variable.c_str());
        ScopedCwd cwd(path(row.cwd));
        QzString name;
        QzString const home = qzfs::wide(row.home);
        // The home folder is passed in, which keeps the rows independent of the home folder of
        // whoever runs the tests; null stands for having none.
        EXPECT_EQ(ZipSfxLibrary::findFileName(name, row.home.empty() ? nullptr : home.c_str()),
                  row.found);
        // The name is compared for failed searches too: it is then the bare file name, the last
        // candidate tried.
        EXPECT_EQ(std::wstring(name), wideOf(row.name));
    }
}

// Three degrees of emptiness: an archive with unsuitable items, an archive with no items, and no
// archive at all. Lookups answer null in each; exceptions are kept for bad arguments.
TEST_F(ZipSfxLibraryTest, LibrariesWithoutEnginesAndLookupsThatFindNothing) {
    // Two plain file items and no encrypted one; an archive of no items.
    writeFile(path("plain.dat"), ziptest::build({{"LNX2X_X86_A", "a"}, {"65537", "b"}}).bytes);
    writeFile(path("empty.dat"), ziptest::build({}).bytes);

    QzPtr<QzZipSfxLibrary> plain =
        qzCreateZipSfxLibrary(session.get(), wideOf(path("plain.dat")).c_str(), 0);
    // This library does hand out an iterator, which then ends at its first step. The archive of no
    // items below gives a null iterator instead, so callers must check both.
    QzPtr<QzZipSfxEngineIterator> engines = plain->getIterator();
    ASSERT_TRUE(engines);
    EXPECT_FALSE(engines->next());
    // The first two names are real items of the archive and still yield no engine; the third is
    // not in it.
    EXPECT_FALSE(plain->getEngine(L"LNX2X_X86_A"));
    EXPECT_FALSE(plain->getEngine(L"65537"));
    EXPECT_FALSE(plain->getEngine(L"LNX2X_X86_NONE"));
    // A null name is a caller's error and throws, unlike a name that is not found.
    EXPECT_EQ(codeOf([&] { plain->getEngine(nullptr); }), QzErr::InvalidArgument);

    QzPtr<QzZipSfxLibrary> empty =
        qzCreateZipSfxLibrary(session.get(), wideOf(path("empty.dat")).c_str(), 0);
    EXPECT_FALSE(empty->getIterator());
    EXPECT_FALSE(empty->getEngineByID(1));

    // No file anywhere: empty answers, nothing thrown.
    ScopedEnv variable(ZipSfxLibrary::kFileVariable, path("missing.dat"));
    std::filesystem::create_directories(path("nothing"));
    // With the variable naming a missing file and the current folder empty, the user's real home
    // folder is the one place left where a library could be found.
    ScopedCwd cwd(path("nothing"));
    QzPtr<QzZipSfxLibrary> none = qzCreateZipSfxLibrary(session.get(), nullptr, 0);
    QzString home;
    // The test cannot redirect the home folder here, so a real stub library in it would make the
    // checks below fail; the rest of the test is skipped then.
    if (g_pFileSystem->getUserDirectory(home, 0)) {
        home.append(L"/qzsfxs.dat");
        if (std::filesystem::exists(qzfs::narrow(home.c_str())))
            GTEST_SKIP() << "the home folder holds a stub library";
    }
    EXPECT_FALSE(none->getIterator());
    EXPECT_FALSE(none->getEngine(L"LNX2X_X86_A"));
    EXPECT_FALSE(none->getEngineByID(0x800001));

    EXPECT_EQ(codeOf([&] { qzCreateZipSfxLibrary(nullptr, nullptr, 0); }), QzErr::InvalidArgument);
}

TEST_F(ZipSfxLibraryTest, OptionsBlocksForEnginesThatTakeThem) {
    QzPtr<QzZipSfxLibrary> library = qzCreateZipSfxLibrary(session.get(), nullptr, 0);
    QzPtr<QzZipSfxOptions> fresh = library->getOptions(nullptr);
    ASSERT_TRUE(fresh);
    // A fresh block holds no texts: 16 bytes up to and including the flags plus a 4-byte end
    // marker make 20.
    EXPECT_EQ(fresh->getFlags(), 0x200);
    EXPECT_EQ(fresh->getSize(), 20u);
    // The first block is still held by fresh, so a different address proves that a new object is
    // made for each call.
    EXPECT_NE(library->getOptions(nullptr).get(), fresh.get());
    // The two engines' flags are complements within the low 16 bits: bit 0x1 alone in one, every
    // other bit in the other. The answers below therefore hang on that one bit.
    QzPtr<testsupport::SfxEngineDouble> with(new testsupport::SfxEngineDouble(0x1));
    QzPtr<testsupport::SfxEngineDouble> without(new testsupport::SfxEngineDouble(0xFFFE));
    EXPECT_TRUE(library->getOptions(with.get()));
    EXPECT_FALSE(library->getOptions(without.get()));
    // An interface query gives the same object for the ids it knows and null for the others, such
    // as the engine's id.
    EXPECT_EQ(library->getInterface(QzIid::ZipSfxLibrary),
              static_cast<QzZipSfxLibrary*>(library.get()));
    EXPECT_NE(library->getInterface(QzIid::ZipSfxLibraryClass), nullptr);
    EXPECT_EQ(library->getInterface(QzIid::ZipSfxEngine), nullptr);
}

// Two passphrases, then no more; the first is the setting's when it is set.
TEST_F(ZipSfxLibraryTest, TheListenerOffersTheSettingAndTheDefaults) {
    // One listener serves all rows although the setting changes between them, so it has to read
    // the setting at each call and not once at creation.
    QzPtr<ZipSfxPasswordListener> listener = ZipSfxPasswordListener::create();
    EXPECT_NE(listener->getInterface(QzIid::PasswordListener), nullptr);
    EXPECT_EQ(listener->getInterface(QzIid::ZipSfxLibrary), nullptr);
    struct Row {
        char const* setting;  // null: unset
        unsigned int attempt;
        unsigned int answer;
        std::string passphrase;
    };
    // Attempts count from 0. Attempt 0 gives the setting or its default, attempt 1 a fixed
    // passphrase whatever the setting, and from attempt 2 on the answer is 3 with nothing in the
    // buffer; the row with attempt 5 shows that later attempts do not start over.
    Row const rows[] = {
        {nullptr, 0, 0, "velborc-sfx-stub-library-default"},
        {nullptr, 1, 0, "sfxstub"},
        {nullptr, 2, 3, ""},
        {"site secret", 0, 0, "site secret"},
        {"site secret", 1, 0, "sfxstub"},
        {"site secret", 5, 3, ""},
        {"", 0, 0, "velborc-sfx-stub-library-default"},
    };
    QzStat stat;
    for (Row const& row : rows) {
        // The null check is needed because a std::string must not be built from a null pointer.
        SCOPED_TRACE(std::string(row.setting ? row.setting : "unset") + " " +
                     std::to_string(row.attempt));
        ScopedEnv setting(ZipSfxLibrary::kPassphraseVariable, row.setting);
        // A new buffer for each row, so a refused attempt is seen to leave it empty and not filled
        // from the row before.
        QzBuffer passphrase;
        EXPECT_EQ(
            listener->onNeedPassword(nullptr, stat, 1, 0x10001, row.attempt, passphrase, nullptr),
            row.answer);
        // Built from pointer and size, since the buffer's length, not a terminating NUL, marks the
        // end of the passphrase.
        std::string const got(reinterpret_cast<char const*>(passphrase.getData()),
                              passphrase.getSize());
        EXPECT_EQ(got, row.passphrase);
    }
}

}  // namespace
