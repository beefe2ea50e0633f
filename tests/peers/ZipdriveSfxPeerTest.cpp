// zipdrive sfx against real stubs: a stub library made here whose engines
// are Info-ZIP's unzipsfx and a small test stub, scrambled, described in
// their items' comments and encrypted with `zip -P`. The self-extractor made
// with unzipsfx runs, tests and extracts as unzip does, and unzip and 7z
// test it; the test stub's options block reads back; the library is found
// and its passphrase taken from the settings; damaged or wrongly scrambled
// stubs are refused and leave the output as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/QzSession.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/streams/MemoryStream.h"
#include "tests/peers/ZipdrivePeer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/SfxStubScramble.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "zip/QzZipSfx.h"
#include "zip/ZipSfxOptions.h"

namespace {

using namespace zipdrivepeer;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::scrambledStub;
using testsupport::writeFile;

constexpr char kUnzipsfx[] = "/usr/bin/unzipsfx";
// The first default of the library passphrase (the setting QzSFXSPASS
// replaces it) and the second one.
constexpr char kLibraryPassphrase[] = "velborc-sfx-stub-library-default";
constexpr char kSecondPassphrase[] = "sfxstub";
// Engine records: description, number (hex), version, flags, platform.
// unzipsfx takes an options block it passes over; the test stub takes
// every option (0x1 | 0x40 | 0x80 | 0x100 | 0x200 | 0x10000).
constexpr char kUnzipsfxRecord[] = "Info-ZIP unzipsfx|1|6|1|x86-64|";
constexpr char kTestStubRecord[] = "Test stub|2|1|66497|x86-64|";
constexpr char kUnzipsfxEngine[] = "LNX2X_X86_UNZIPSFX";
constexpr char kTestStubEngine[] = "LNX2X_X86_TESTSTUB";
// unzipsfx's number with the platform code 0x80 above it.
constexpr char kUnzipsfxNumber[] = "8388609";

std::string stamped(std::string stub) {
    return stub.replace(8, 4, "PK00");
}

class ZipdriveSfxPeer : public testing::Test {
  protected:
    void SetUp() override {
        for (char const* peer : {"zip", "unzip"})
            if (!onPath(peer)) GTEST_SKIP() << peer << " is not installed";
        if (!std::filesystem::exists(kUnzipsfx)) GTEST_SKIP() << kUnzipsfx << " is not installed";
        work = temp.path("work");
        std::filesystem::create_directories(work + "/tree/t/sub");
        writeFile(work + "/tree/t/a.txt", "alpha\n");
        writeFile(work + "/tree/t/sub/b.txt", std::string(5000, 'b'));
        std::string noise;
        for (uint32_t i = 0, x = 7; i < 40000; ++i) {
            x = x * 1103515245u + 12345u;
            noise.push_back(static_cast<char>(x >> 24));
        }
        writeFile(work + "/tree/t/sub/noise.bin", noise);
        ASSERT_EQ(run("cd tree && zip -q -r -X ../archive.zip t"), 0) << lastError;

        unzipsfx = readFile(kUnzipsfx);
        testStub = readFile(SFX_TEST_STUB_PATH);
        ASSERT_GT(unzipsfx.size(), 65535u);
        ASSERT_FALSE(testStub.empty());
        makeLibrary("lib.dat", kLibraryPassphrase,
                    {{kUnzipsfxEngine, scrambledStub(unzipsfx), kUnzipsfxRecord},
                     {kTestStubEngine, scrambledStub(testStub), kTestStubRecord}});
    }

    struct Stub {
        std::string name;
        std::string stored;  // the scrambled stub
        std::string record;
    };

    // A library of the stubs, each item encrypted with the passphrase by
    // zip -P (stored with -0 when asked) and described by its comment.
    void makeLibrary(std::string const& name, std::string const& passphrase,
                     std::vector<Stub> const& stubs, bool stored = false) {
        std::string const folder = work + "/stubs-" + name;
        std::filesystem::create_directories(folder);
        for (Stub const& stub : stubs) {
            writeFile(folder + "/" + stub.name, stub.stored);
            writeFile(folder + "/comment", stub.record + "\n");
            ASSERT_EQ(run("cd 'stubs-" + name + "' && zip -q -X " + (stored ? "-0 " : "") +
                          "-c -P '" + passphrase + "' ../" + name + " " + stub.name + " < comment"),
                      0)
                << lastError;
        }
    }

    // A library whose every entry the passphrases in refused fail at the
    // check byte of traditional encryption. A wrong passphrase passes that
    // one byte for one header in 256 and then fails as damaged data, so
    // the library is made again until unzip refuses each of them as
    // incorrect (its status 82), and a row's outcome does not depend on
    // the random headers.
    void makeLibraryRefusing(std::string const& name, std::string const& passphrase,
                             std::vector<Stub> const& stubs,
                             std::vector<std::string> const& refused) {
        for (int round = 0; round < 64; ++round) {
            std::filesystem::remove(work + "/" + name);
            makeLibrary(name, passphrase, stubs);
            bool all = true;
            for (std::string const& wrong : refused)
                all = all && run("unzip -tqq -P '" + wrong + "' " + name) == 82;
            if (all) return;
        }
        FAIL() << "every " << name << " made lets a wrong passphrase through its check";
    }

    int run(std::string const& command, std::string* out = nullptr) {
        return runIn(work, command, out, &lastError);
    }
    int zipdrive(std::string const& args, std::string* out = nullptr) {
        return run(zipdrivePath() + " " + args, out);
    }

    testsupport::TempFolder temp;
    std::string work;
    std::string unzipsfx;
    std::string testStub;
    std::string lastError;
};

TEST_F(ZipdriveSfxPeer, TheUnzipsfxSelfExtractorRunsTestsAndExtractsAsUnzipDoes) {
    ASSERT_EQ(zipdrive(std::string("sfx lib.dat ") + kUnzipsfxEngine + " archive.zip out.sfx"), 0)
        << lastError;
    std::string const sfx = readFile(work + "/out.sfx");
    ASSERT_GT(sfx.size(), unzipsfx.size());
    // The stub as it was before scrambling, with the marker in its header.
    EXPECT_TRUE(sfx.substr(0, unzipsfx.size()) == stamped(unzipsfx));
    struct stat st {};
    ASSERT_EQ(::stat((work + "/out.sfx").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);

    // Debian's unzipsfx has no -l: its test run names every entry, and
    // unzip's listing of the self-extractor holds the lines of the
    // archive's (the order of entries within a folder is the writer's).
    std::string names, listed, unzipListed;
    ASSERT_EQ(run("./out.sfx -t", &listed), 0) << lastError;
    ASSERT_EQ(run("unzip -Z1 archive.zip", &names), 0) << lastError;
    for (std::string const& name : testsupport::linesOf(names))
        EXPECT_NE(listed.find("testing: " + name + " "), std::string::npos) << listed;
    EXPECT_NE(listed.find("No errors detected"), std::string::npos) << listed;
    ASSERT_EQ(run("unzip -l out.sfx", &listed), 0) << lastError;
    ASSERT_EQ(run("unzip -l archive.zip", &unzipListed), 0) << lastError;
    auto sortedLines = [](std::string const& text) {
        std::vector<std::string> lines = testsupport::linesOf(text.substr(text.find('\n')));
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(sortedLines(listed), sortedLines(unzipListed));

    ASSERT_EQ(run("./out.sfx -d bysfx"), 0) << lastError;
    ASSERT_EQ(run("unzip -q -d byunzip archive.zip"), 0) << lastError;
    expectSameTree(snapshot(work + "/byunzip"), snapshot(work + "/bysfx"),
                   {.modes = true, .times = Times::Exact, .links = Links::Kept});
    EXPECT_EQ(snapshot(work + "/bysfx").size(), 5u);

    // The central directory's offsets count the stub: nothing to adjust.
    std::string tested;
    EXPECT_EQ(run("unzip -t out.sfx", &tested), 0) << tested << lastError;
    EXPECT_EQ(tested.find("warning"), std::string::npos) << tested;
    if (onPath("7z")) {
        EXPECT_EQ(run("7z t out.sfx", &tested), 0) << tested << lastError;
    }
    std::string ours, theirs;
    ASSERT_EQ(zipdrive("list out.sfx", &ours), 0) << lastError;
    ASSERT_EQ(zipdrive("list archive.zip", &theirs), 0) << lastError;
    EXPECT_EQ(parseListing(ours), parseListing(theirs));
}

TEST_F(ZipdriveSfxPeer, TheTestStubRunsAndItsOptionsBlockReadsBack) {
    ASSERT_EQ(zipdrive(std::string("sfx -T 'Install m\xc3\xa9' -D /opt/x -R ./setup -U console "
                                   "-F 0x241 lib.dat ") +
                       kTestStubEngine + " archive.zip t.sfx"),
              0)
        << lastError;
    std::string const sfx = readFile(work + "/t.sfx");
    std::string ran;
    ASSERT_EQ(run("./t.sfx", &ran), 0) << lastError;
    EXPECT_EQ(ran, "test stub: marker PK00, " + std::to_string(sfx.size()) + " bytes\n");

    // The block starts at the first multiple of 12 behind the stub.
    size_t const at = (testStub.size() + 11) / 12 * 12;
    ASSERT_GT(sfx.size(), at + 20);
    EXPECT_EQ(sfx.substr(testStub.size(), at - testStub.size()),
              std::string(at - testStub.size(), '\0'));
    EXPECT_EQ(sfx.substr(at, 4), "PK\x09\x0a");
    std::string bytes = sfx;
    QzPtr<QzStream> in = MemoryStream::create(reinterpret_cast<unsigned char*>(bytes.data()),
                                              static_cast<uint32_t>(bytes.size()));
    QzPtr<ZipSfxOptions> block = ZipSfxOptions::create();
    ASSERT_TRUE(block->load(in.get()));
    EXPECT_EQ(std::wstring(block->getTitle()), L"Install m\u00e9");
    EXPECT_EQ(std::wstring(block->getDestination()), L"/opt/x");
    EXPECT_EQ(std::wstring(block->getRunAfter()), L"./setup");
    EXPECT_EQ(std::wstring(block->getUIType()), L"console");
    // The engine takes no option flag 0x1: it was cleared.
    EXPECT_EQ(block->getFlags(), 0x240);
    // The archive data follows the block.
    EXPECT_EQ(sfx.substr(at + block->getSize(), 4), "PK\x03\x04");

    std::string tested;
    EXPECT_EQ(run("unzip -t t.sfx", &tested), 0) << tested << lastError;
    if (onPath("7z")) {
        EXPECT_EQ(run("7z t t.sfx", &tested), 0) << tested << lastError;
    }
}

TEST_F(ZipdriveSfxPeer, EnginesAreFoundByNumberAndTheLibraryThroughTheSearch) {
    ASSERT_EQ(zipdrive(std::string("sfx lib.dat ") + kUnzipsfxEngine + " archive.zip named.sfx"), 0)
        << lastError;
    std::string const named = readFile(work + "/named.sfx");
    ASSERT_EQ(zipdrive(std::string("sfx lib.dat ") + kUnzipsfxNumber + " archive.zip n.sfx"), 0)
        << lastError;
    EXPECT_TRUE(readFile(work + "/n.sfx") == named);

    std::filesystem::create_directories(work + "/cwd");
    std::filesystem::copy_file(work + "/lib.dat", work + "/cwd/qzsfxs.dat");
    struct Row {
        char const* what;
        std::string environment;
        std::string folder;
        bool found;
    };
    Row const rows[] = {
        {"named by QzSFXSDATA", "QzSFXSDATA='" + work + "/lib.dat'", "stubs-lib.dat", true},
        {"a folder named: the current folder's", "QzSFXSDATA='" + work + "'", "cwd", true},
        {"a missing file named: the current folder's", "QzSFXSDATA=/nonexistent", "cwd", true},
        {"nowhere", "QzSFXSDATA=/nonexistent", "tree", false},
        {"not a regular file", "QzSFXSDATA=/dev/null", "tree", false},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(work + "/found.sfx");
        int const status =
            run("cd " + row.folder + " && " + row.environment + " " + zipdrivePath() + " sfx '' " +
                kUnzipsfxEngine + " ../archive.zip ../found.sfx");
        if (row.found) {
            EXPECT_EQ(status, 0) << lastError;
            EXPECT_TRUE(readFile(work + "/found.sfx") == named);
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_NE(lastError.find("(E302) error 302: no engine"), std::string::npos)
                << lastError;
        }
    }
    EXPECT_EQ(zipdrive("sfx lib.dat LNX2X_X86_NONE archive.zip none.sfx"), 1);
    EXPECT_FALSE(std::filesystem::exists(work + "/none.sfx"));
}

TEST_F(ZipdriveSfxPeer, TheLibraryPassphraseIsASetting) {
    std::vector<Stub> const stubs = {{kUnzipsfxEngine, scrambledStub(unzipsfx), kUnzipsfxRecord}};
    makeLibraryRefusing("site.dat", "a site own secret 42", stubs,
                        {kLibraryPassphrase, kSecondPassphrase});
    makeLibraryRefusing("second.dat", kSecondPassphrase, stubs, {kLibraryPassphrase});
    makeLibraryRefusing("first.dat", kLibraryPassphrase, stubs, {"wrong", kSecondPassphrase});
    struct Row {
        char const* what;
        std::string environment;
        char const* library;
        int status;
        char const* error;
    };
    Row const rows[] = {
        {"the first default", "", "lib.dat", 0, nullptr},
        {"the second default", "", "second.dat", 0, nullptr},
        {"the setting", "QzSFXSPASS='a site own secret 42' ", "site.dat", 0, nullptr},
        {"neither default fits", "", "site.dat", 1, "(E6)"},
        {"a wrong setting", "QzSFXSPASS=wrong ", "first.dat", 1, "(E6)"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(work + "/p.sfx");
        int const status = run(row.environment + zipdrivePath() + " sfx " + row.library + " " +
                               kUnzipsfxEngine + " archive.zip p.sfx");
        EXPECT_EQ(status, row.status) << lastError;
        if (row.error) {
            EXPECT_NE(lastError.find(row.error), std::string::npos) << lastError;
            EXPECT_FALSE(std::filesystem::exists(work + "/p.sfx"));
        } else {
            EXPECT_EQ(run("unzip -tq p.sfx"), 0) << lastError;
        }
    }
}

// The library read through its interface: engines in order of name with
// their records, separate engine objects per listing, lookups by number.
TEST_F(ZipdriveSfxPeer, TheLibraryListsItsEngines) {
    QzSessionPtr session = qzCreateSession(nullptr);
    QzPtr<QzZipSfxLibrary> library =
        qzCreateZipSfxLibrary(session.get(), qzfs::wide(work + "/lib.dat").c_str(), 0);
    QzPtr<QzZipSfxEngineIterator> first = library->getIterator();
    QzPtr<QzZipSfxEngineIterator> second = library->getIterator();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    QzPtr<QzZipSfxEngine> stub = first->next();
    QzPtr<QzZipSfxEngine> unzip = first->next();
    ASSERT_TRUE(stub);
    ASSERT_TRUE(unzip);
    EXPECT_FALSE(first->next());
    EXPECT_EQ(std::wstring(stub->getName()), L"LNX2X_X86_TESTSTUB");
    EXPECT_EQ(std::wstring(stub->getDescription()), L"Test stub");
    EXPECT_EQ(stub->getID(), 0x800002u);
    EXPECT_EQ(stub->getFlags(), 66497u);
    EXPECT_EQ(stub->getSize(), testStub.size());
    EXPECT_EQ(std::wstring(unzip->getName()), L"LNX2X_X86_UNZIPSFX");
    EXPECT_EQ(std::wstring(unzip->getPlatform()), L"x86-64");
    EXPECT_EQ(unzip->getVersion(), 6u);
    // Engines answer as their items too.
    EXPECT_NE(unzip->getInterface(QzIid::ArchiveItem), nullptr);
    QzPtr<QzZipSfxEngine> again = second->next();
    EXPECT_NE(again.get(), stub.get());

    QzPtr<QzZipSfxEngine> byNumber = library->getEngine(L"8388609 and more");
    ASSERT_TRUE(byNumber);
    EXPECT_EQ(std::wstring(byNumber->getName()), L"LNX2X_X86_UNZIPSFX");
    // The kept iterator serves every lookup by number.
    EXPECT_EQ(library->getEngineByID(0x800002).get(), library->getEngineByID(0x800002).get());
    EXPECT_FALSE(library->getEngineByID(0x800003));
    EXPECT_FALSE(library->getEngine(L"LNX2X_X86_TESTSTU"));
}

// A refused stub leaves an existing output as it was and nothing beside it.
TEST_F(ZipdriveSfxPeer, DamagedOrWronglyScrambledStubsAreRefused) {
    makeLibrary("damaged.dat", kLibraryPassphrase,
                {{kUnzipsfxEngine, scrambledStub(unzipsfx), kUnzipsfxRecord}}, true);
    std::string library = readFile(work + "/damaged.dat");
    // Inside the stored stub, past the local header and the 12-byte
    // encryption header.
    size_t const data =
        30 + static_cast<unsigned char>(library[26]) + static_cast<unsigned char>(library[28]) + 12;
    library[data + 5000] = static_cast<char>(library[data + 5000] ^ 0x20);
    writeFile(work + "/damaged.dat", library);
    makeLibrary("shifted.dat", kLibraryPassphrase,
                {{kUnzipsfxEngine, scrambledStub(unzipsfx, 1), kUnzipsfxRecord}});
    makeLibrary("plain.dat", kLibraryPassphrase, {{kUnzipsfxEngine, unzipsfx, kUnzipsfxRecord}});

    struct Row {
        char const* library;
        char const* error;
    };
    Row const rows[] = {
        {"damaged.dat", "(E1002)"},
        {"shifted.dat", "(E103)"},
        {"plain.dat", "(E103)"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.library);
        writeFile(work + "/old.sfx", "old");
        EXPECT_EQ(zipdrive(std::string("sfx ") + row.library + " " + kUnzipsfxEngine +
                           " archive.zip old.sfx"),
                  1);
        EXPECT_NE(lastError.find(row.error), std::string::npos) << lastError;
        EXPECT_EQ(readFile(work + "/old.sfx"), "old");
        for (auto const& e : std::filesystem::directory_iterator(work))
            EXPECT_EQ(e.path().filename().string().rfind(".zipdrive-", 0), std::string::npos)
                << e.path();
    }
}

}  // namespace
