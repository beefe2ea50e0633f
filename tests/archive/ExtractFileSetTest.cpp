// ExtractFileSet: the whole archive, a pattern, and the one-pass walk of a
// solid archive, each with the same confinement as single entries.
#include "archive/extract/ExtractFileSet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RecordingListener;
using testsupport::TempFolder;
using testsupport::TestExtractArchive;

// Sorts because directory iteration order is unspecified. Folders are listed as entries of their
// own, and a missing root throws, so a run that made nothing fails here.
std::vector<std::string> listTree(std::string const& root) {
    std::vector<std::string> out;
    for (auto const& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

class ExtractFileSetTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = qzCreateArchiveContext(session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
        options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
        // One file at the root and two inside a folder, with two extensions, so a pattern can
        // match at both depths and still leave something out.
        archive = TestExtractArchive::create(
            {{L"a.txt", "a"}, {L"d/", ""}, {L"d/b.txt", "b"}, {L"d/c.bin", "c"}});
        archive->open(session.get());
        // The parameter: a solid archive, read in one pass.
        if (GetParam()) archive->setArchiveFlags(archive->getArchiveFlags() | 0x4);
        // Not created here: the folder exists only once an extraction has made it.
        target = folder.root + "/out";
    }
    // Returns 0 when nothing is thrown, which fails the caller's comparison; an exception of
    // another type escapes and fails the test.
    unsigned int codeOfNullPattern() {
        ExtractFileSet driver(context.get(), archive.get(), options.get());
        try {
            driver.extractPattern(nullptr, wideTarget().c_str(), nullptr, nullptr, 0);
        } catch (QzException const& e) {
            return e.code;
        }
        return 0;
    }
    std::wstring wideTarget() const { return std::wstring(target.begin(), target.end()); }

    // Members are destroyed in reverse order, so the archive goes before the context and session,
    // and the folder goes last.
    TempFolder folder{"qzxset-"};
    std::string target;
    QzSessionPtr session;
    QzPtr<QzArchiveContext> context;
    QzPtr<RecordingListener> listener;
    QzPtr<QzItemOptions> options;
    QzPtr<TestExtractArchive> archive;
};

TEST_P(ExtractFileSetTest, WholeArchive) {
    ExtractFileSet driver(context.get(), archive.get(), options.get());
    unsigned int const count = driver.extractItemSet(nullptr, wideTarget().c_str(), nullptr,
                                                     nullptr, 0x3, QzItemKind::All, 0, 1);
    // A lower bound: the three files must count, while the test leaves open whether folder d does.
    EXPECT_GE(count, 3u);
    EXPECT_EQ(listTree(target), (std::vector<std::string>{"a.txt", "d", "d/b.txt", "d/c.bin"}));
    EXPECT_EQ(testsupport::readFile(target + "/d/b.txt"), "b");
    bool begun = false;
    bool ended = false;
    // The end notice must also carry 0; an end with another value leaves ended false.
    for (auto const& n : listener->notices) {
        if (n.phase == Qz_PROGRESS_EXTRACT_ARCHIVE && n.kind == 'b') begun = true;
        if (n.phase == Qz_PROGRESS_EXTRACT_ARCHIVE && n.kind == 'e' && n.value == 0) ended = true;
    }
    EXPECT_TRUE(begun && ended);
}

TEST_P(ExtractFileSetTest, PatternSelectsMatchingEntries) {
    ExtractFileSet driver(context.get(), archive.get(), options.get());
    unsigned int const count =
        driver.extractPattern(L"*.txt", wideTarget().c_str(), nullptr, nullptr, 0x3);
    EXPECT_EQ(count, 2u);
    // Folder d matches no pattern but appears as the parent of d/b.txt, and the count of 2 leaves
    // it out.
    EXPECT_EQ(listTree(target), (std::vector<std::string>{"a.txt", "d", "d/b.txt"}));
    ExtractFileSet none(context.get(), archive.get(), options.get());
    // The first extraction already filled this shared listener, so only growth from here on
    // counts.
    std::size_t const before = listener->notices.size();
    EXPECT_EQ(none.extractPattern(L"*.none", wideTarget().c_str(), nullptr, nullptr, 0x3), 0u);
    EXPECT_EQ(listener->notices.size(), before) << "nothing reported for an empty selection";
    EXPECT_EQ(codeOfNullPattern(), QzErr::InvalidArgument);
}

TEST_P(ExtractFileSetTest, FlatExtractionStaysInTheTarget) {
    ExtractFileSet driver(context.get(), archive.get(), options.get());
    driver.extractItemSet(nullptr, wideTarget().c_str(), nullptr, nullptr, 0x2, QzItemKind::All, 0,
                          1);
    EXPECT_EQ(listTree(target), (std::vector<std::string>{"a.txt", "b.txt", "c.bin"}));
}

// The suffix gives names such as Roads/ExtractFileSetTest.WholeArchive/Solid; suffixes must be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(Roads, ExtractFileSetTest, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Solid" : "Normal"; });

}  // namespace
