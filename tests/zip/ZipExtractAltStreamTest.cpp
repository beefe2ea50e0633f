// Extraction of the alternate streams of ZIP entries: under the all-streams
// flag each stream becomes a file beside its main file, named by the main
// file's target and the stream's marker, with the stream's bytes; nothing
// is written for them otherwise. Stream names that cannot be part of a file
// name are refused and reported while the rest is extracted, and nothing
// lands outside the target.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractFile.h"
#include "archive/extract/ExtractFileSet.h"
#include "archive/model/ArchiveFolder.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ByteStream.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/support/TestText.h"
#include "tests/zip/ZipEntryDataTest.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipExtractArchive.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ByteStream;
using testsupport::RecordingListener;
using Tree = std::map<std::string, std::string>;

constexpr unsigned int kStoredPath = QzExtractFileFlag::StoredPath;
constexpr unsigned int kRecurse = QzExtractFileFlag::Recurse;
constexpr unsigned int kTest = QzExtractFileFlag::Test;
constexpr unsigned int kNative = QzExtractFileFlag::NativeStreams;
constexpr unsigned int kAll = QzExtractFileFlag::AllStreams;

ZipArchiveItem* zipOf(QzArchiveItem* item) {
    return qzQuery<ZipArchiveItem>(item);
}

// Every file below root with its bytes, and every folder as "name/".
Tree treeOf(std::string const& root) {
    Tree out;
    if (!fs::exists(root)) return out;
    for (auto const& e : fs::recursive_directory_iterator(root)) {
        std::string const rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            out[rel + "/"] = "";
        } else {
            out[rel] = testsupport::readFile(e.path());
        }
    }
    return out;
}

std::string const kLong(3000, 's');

class ZipExtractAltStreamTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        ASSERT_TRUE(session);
        context = ArchiveContext::create(session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
        options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
        archive = std::make_unique<entrydata::Archive>(
            session.get(), context.get(), entrydata::Mode::Direct, folder.path("streams.zip"));
        target = folder.path("out");
    }

    QzArchiveItem* addFile(wchar_t const* name, std::string const& data) {
        return archive->add(name, data, entrydata::Feed::Seekable, nullptr);
    }
    void addStream(QzArchiveItem* main, wchar_t const* name, unsigned int kind,
                   std::string const& data) {
        QzPtr<ByteStream> source = ByteStream::create(data);
        ASSERT_TRUE(archive->writer->addItemAltStream(context.get(), main, name, kind, source.get(),
                                                      nullptr, 0));
    }
    // Saves what was added and opens it; false when it cannot be read.
    bool saveAndOpen() {
        archive->writer->save(context.get());
        opened = ziptest::open(session.get(), archive->written(), context.get());
        return opened.result == 0;
    }
    // f.txt with two named streams and a resource fork, dir/g.txt with one
    // stream, plain.txt with none.
    bool writeStreams() {
        QzArchiveItem* f = addFile(L"f.txt", "main f");
        addStream(f, L"one", 1, "first stream");
        addStream(f, L"a@b", 1, kLong);
        addStream(f, L"rsrc", 3, "fork");
        QzArchiveItem* g = addFile(L"dir/g.txt", "main g");
        addStream(g, L"zone", 1, "zone data");
        addFile(L"plain.txt", "plain");
        return saveAndOpen();
    }
    QzArchiveItem* entry(wchar_t const* name) {
        return opened.reader->findItem(name, QzItemKind::All);
    }
    unsigned int extract(QzArchiveItem* item, unsigned int flags) {
        ExtractFile driver(context.get(), opened.reader.get(), options.get());
        return driver.extractItem(item, testsupport::widen(target).c_str(), nullptr, nullptr,
                                  flags);
    }
    // The end reports of single files: text and result.
    std::vector<std::pair<std::wstring, uint64_t>> fileResults() const {
        std::vector<std::pair<std::wstring, uint64_t>> out;
        for (auto const& n : listener->notices)
            if (n.kind == 'e' && (n.phase & 0xFFFF) == Qz_PROGRESS_EXTRACT_FILE)
                out.emplace_back(n.text, n.value);
        return out;
    }
    std::wstring at(std::string const& rel) const { return testsupport::widen(target + "/" + rel); }

    testsupport::TempFolder folder{"qzxalt-"};
    std::string target;
    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
    QzPtr<RecordingListener> listener;
    QzPtr<QzItemOptions> options;
    std::unique_ptr<entrydata::Archive> archive;
    ziptest::Opened opened;
};

TEST_F(ZipExtractAltStreamTest, StreamsBecomeFilesBesideTheirMainFileUnderTheAllStreamsFlag) {
    ASSERT_TRUE(writeStreams());
    Tree const fWithStreams = {{"f.txt", "main f"},
                               {"f.txt@@NTFS@STREAM@one", "first stream"},
                               {"f.txt@@NTFS@STREAM@a@b", kLong},
                               {"f.txt@@MAC@RESOURCE-FORK@rsrc", "fork"}};
    struct Case {
        char const* what;
        wchar_t const* entry;
        unsigned int flags;
        Tree want;
        unsigned int reports;  // files reported done: the main file and each stream
    };
    Case const cases[] = {
        {"stored path, all streams", L"f.txt", kStoredPath | kAll, fWithStreams, 4},
        {"a main file in a folder",
         L"dir/g.txt",
         kStoredPath | kAll,
         {{"dir/", ""}, {"dir/g.txt", "main g"}, {"dir/g.txt@@NTFS@STREAM@zone", "zone data"}},
         2},
        {"names only: the streams follow their file into the base",
         L"dir/g.txt",
         kAll,
         {{"g.txt", "main g"}, {"g.txt@@NTFS@STREAM@zone", "zone data"}},
         2},
        {"native streams, which this system has not",
         L"f.txt",
         kStoredPath | kNative,
         {{"f.txt", "main f"}},
         1},
        {"native and all streams", L"f.txt", kStoredPath | kNative | kAll, fWithStreams, 4},
        {"no stream flag", L"f.txt", kStoredPath, {{"f.txt", "main f"}}, 1},
        {"a file without streams", L"plain.txt", kStoredPath | kAll, {{"plain.txt", "plain"}}, 1},
        {"a test run writes nothing but checks every stream",
         L"f.txt",
         kStoredPath | kAll | kTest,
         {},
         4},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        listener->notices.clear();
        EXPECT_EQ(extract(entry(c.entry), c.flags), 1u);
        EXPECT_EQ(treeOf(target), c.want);
        auto const results = fileResults();
        EXPECT_EQ(results.size(), c.reports);
        for (auto const& [text, result] : results)
            EXPECT_EQ(result, 0u) << testsupport::narrow(text);
        // The main file's status is applied after its streams are written.
        for (auto const& [name, data] : c.want) {
            if (name == "f.txt" || name.ends_with("g.txt")) {
                EXPECT_EQ(testsupport::lstatOf(target + "/" + name).st_mode & 07777, 0644u) << name;
            }
        }
        // Nothing beside the target and the archive.
        std::vector<std::string> top = folder.entries();
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (c.want.empty() ? std::vector<std::string>{"streams.zip"}
                                       : std::vector<std::string>{"out", "streams.zip"}));
    }
}

// The whole archive through the set driver: its walk holds the main files,
// and each one brings its streams.
TEST_F(ZipExtractAltStreamTest, TheWholeArchiveBringsEveryStream) {
    ASSERT_TRUE(writeStreams());
    ExtractFileSet driver(context.get(), opened.reader.get(), options.get());
    driver.extractItemSet(nullptr, testsupport::widen(target).c_str(), nullptr, nullptr,
                          kStoredPath | kRecurse | kAll, QzItemKind::All, 0, 1);
    EXPECT_EQ(treeOf(target), (Tree{{"dir/", ""},
                                    {"dir/g.txt", "main g"},
                                    {"dir/g.txt@@NTFS@STREAM@zone", "zone data"},
                                    {"f.txt", "main f"},
                                    {"f.txt@@NTFS@STREAM@one", "first stream"},
                                    {"f.txt@@NTFS@STREAM@a@b", kLong},
                                    {"f.txt@@MAC@RESOURCE-FORK@rsrc", "fork"},
                                    {"plain.txt", "plain"}}));
}

// Neither the writer nor the reader lets such names into a chain; a chain
// is made here as a laxer reader would make it, so that extraction shows it
// does not depend on them.
TEST_F(ZipExtractAltStreamTest, BadStreamNamesAreRefusedAndReportedAndTheRestIsExtracted) {
    std::vector<std::wstring> const bad = {L"../evil", L"a/b", L"..", L"x..y", L"/abs"};
    QzArchiveItem* written = addFile(L"f", "main");
    addStream(written, L"good", 1, "good data");
    for (size_t i = 0; i < bad.size(); ++i)
        addFile((L"bad" + std::to_wstring(i)).c_str(), "evil");
    ASSERT_TRUE(saveAndOpen());
    ZipArchiveItem* main = zipOf(entry(L"f"));
    ASSERT_TRUE(main);
    for (size_t i = 0; i < bad.size(); ++i) {
        QzPtr<ZipArchiveItem> const stream(zipOf(entry((L"bad" + std::to_wstring(i)).c_str())));
        ASSERT_TRUE(stream);
        auto* const parent = qzQuery<ArchiveFolder>(stream->getParentFolder());
        ASSERT_TRUE(parent);
        parent->removeItem(stream.get());
        stream->setName(bad[i].c_str());
        ASSERT_TRUE(main->addAltStream(stream.get(), 1));
    }
    ASSERT_TRUE(main->getFlags() & QzItemFlag::HasAltStreams);

    EXPECT_EQ(extract(main, kStoredPath | kAll), 1u);
    EXPECT_EQ(treeOf(target), (Tree{{"f", "main"}, {"f@@NTFS@STREAM@good", "good data"}}));
    std::vector<std::string> top = folder.entries();
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"out", "streams.zip"}));
    auto const results = fileResults();
    for (std::wstring const& name : bad) {
        std::wstring const shown = L"f@@NTFS@STREAM@" + name;
        int refused = 0;
        for (auto const& [text, result] : results)
            if (text == shown && result == QzExtractResult::UnsafeName) ++refused;
        EXPECT_EQ(refused, 1) << testsupport::narrow(shown);
    }
    // The main file and the good stream are done; nothing else is.
    int done = 0;
    for (auto const& [text, result] : results)
        if (result == 0) ++done;
    EXPECT_EQ(done, 2);

    // A test run writes no file for them and checks their data instead.
    fs::remove_all(target);
    listener->notices.clear();
    EXPECT_EQ(extract(main, kStoredPath | kAll | kTest), 1u);
    EXPECT_FALSE(fs::exists(target));
    auto const tested = fileResults();
    EXPECT_EQ(tested.size(), 2 + bad.size());
    for (auto const& [text, result] : tested)
        EXPECT_EQ(result, 0u) << testsupport::narrow(text);
}

// A link planted where a stream's file belongs is replaced, never written
// through, and the file it points to outside is left as it was.
TEST_F(ZipExtractAltStreamTest, ALinkAtAStreamsTargetIsReplacedNotFollowed) {
    ASSERT_TRUE(writeStreams());
    options->setOverwrite(Qz_OVERWRITE_ALL);
    std::string const outside = folder.path("outside");
    testsupport::writeFile(outside, "keep me");
    fs::create_directories(target);
    fs::create_symlink(outside, target + "/f.txt@@NTFS@STREAM@one");
    EXPECT_EQ(extract(entry(L"f.txt"), kStoredPath | kAll), 1u);
    EXPECT_EQ(testsupport::readFile(outside), "keep me");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target + "/f.txt@@NTFS@STREAM@one")));
    EXPECT_EQ(testsupport::readFile(target + "/f.txt@@NTFS@STREAM@one"), "first stream");
}

// A stream whose data fails its check is reported as that stream's, as a
// file's is, and not kept; its main file and the other streams are
// extracted.
TEST_F(ZipExtractAltStreamTest, AStreamThatFailsItsCheckIsReportedAndSparesTheRest) {
    // Random bytes are stored as they are, so they can be found and spoilt.
    std::string const data = entrydata::randomData(4000);
    QzArchiveItem* f = addFile(L"f.txt", "main f");
    addStream(f, L"bad", 1, data);
    addStream(f, L"good", 1, "good data");
    archive->writer->save(context.get());
    std::string bytes = archive->written();
    size_t const stored = bytes.find(data);
    ASSERT_NE(stored, std::string::npos);
    bytes[stored + 2000] = static_cast<char>(bytes[stored + 2000] ^ 0x55);
    opened = ziptest::open(session.get(), bytes, context.get());
    ASSERT_EQ(opened.result, 0u);

    EXPECT_EQ(extract(entry(L"f.txt"), kStoredPath | kAll), 1u);
    Tree const tree = treeOf(target);
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree.at("f.txt"), "main f");
    EXPECT_EQ(tree.at("f.txt@@NTFS@STREAM@good"), "good data");
    EXPECT_EQ(tree.count("f.txt@@NTFS@STREAM@bad"), 0u);
    // The checksum result reported within each file's extraction.
    std::map<std::wstring, uint64_t> checked;
    std::wstring current;
    for (auto const& n : listener->notices) {
        if (n.kind == 'b' && n.phase == Qz_PROGRESS_EXTRACT_FILE) current = n.text;
        if (n.kind == 'e' && n.phase == Qz_PROGRESS_CHECKSUM) checked[current] = n.value;
    }
    EXPECT_EQ(checked,
              (std::map<std::wstring, uint64_t>{{at("f.txt"), 0},
                                                {at("f.txt@@NTFS@STREAM@bad"), QzErr::CheckValue},
                                                {at("f.txt@@NTFS@STREAM@good"), 0}}));
}

}  // namespace
