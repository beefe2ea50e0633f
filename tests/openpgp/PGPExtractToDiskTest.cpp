// A message's item extracted to disk through the extract driver: written
// beside its target and put in place only after the message's checks have
// passed; a message that fails them leaves neither the target nor the file
// beside it, also over an existing file, which stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/extract/QzExtractArchiveFile.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/object/QzException.h"
#include "tests/openpgp/PGPMessages.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned int kReadOnce = 0x2;  // archive option: read the archive as a stream

// Notes, at every progress report of the data, whether the target is there.
class TargetWatch final : public testsupport::ProgressListenerDouble {
  public:
    static QzPtr<TargetWatch> create(std::string path) {
        QzPtr<TargetWatch> watch(new TargetWatch);
        watch->target = std::move(path);
        return watch;
    }
    unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase, wchar_t const*,
                            unsigned long long, unsigned long long) override {
        if (phase == Qz_PROGRESS_EXTRACT) {
            ++reports;
            std::error_code error;
            if (fs::exists(target, error) && testsupport::readFile(target) != before) ++seenEarly;
        }
        return 0;
    }
    std::string target;
    std::string before;  // what stood at the target before the run
    int reports = 0;
    int seenEarly = 0;

  private:
    TargetWatch() = default;
    ~TargetWatch() override = default;
};

class PGPExtractToDiskTest : public testing::Test {
  protected:
    // Extracts message.pgp (holding bytes) into out/: the number of items
    // extracted, or the code of the exception that ended the run, negated.
    int64_t extract(std::string const& bytes, TargetWatch* watch = nullptr) {
        testsupport::writeFile(folder.path("message.pgp"), bytes);
        QzSessionPtr const session = testsupport::programSession();
        QzPtr<ArchiveContext> const context = pgptest::newContext();
        if (watch) context->addProgressListener(watch);
        QzPtr<QzItemOptions> const options = qzCreateItemOptions(Qz_ARCHIVE_PGP);
        options->setOverwrite(Qz_OVERWRITE_ALL);
        try {
            QzString const path(fs::path(folder.path("message.pgp")).wstring().c_str());
            // Read once, as the command line extracts a message: nothing is
            // checked before the data is written.
            QzPtr<QzArchiveOptions> const once = qzCreateArchiveOptions(Qz_ARCHIVE_PGP);
            once->setFlags(once->getFlags() | kReadOnce);
            QzPtr<QzExtractArchiveFile> const archive = qzOpenArchiveFile(
                session.get(), context.get(), path.c_str(), Qz_ARCHIVE_PGP, once.get());
            QzString const target(fs::path(folder.path("out")).wstring().c_str());
            return archive->extractFileSet(context.get(), nullptr, target.c_str(), nullptr,
                                           options.get(), nullptr, 0, 0x90, 0, 1);
        } catch (QzException const& e) {
            return -static_cast<int64_t>(e.code);
        }
    }
    std::vector<std::string> leftInOut() const {
        std::vector<std::string> names;
        std::error_code error;
        for (auto const& e : fs::directory_iterator(folder.path("out"), error))
            names.push_back(e.path().filename().string());
        return names;
    }

    testsupport::TempFolder folder;
};

TEST_F(PGPExtractToDiskTest, TheTargetAppearsOnlyOnceTheMessageHasBeenRead) {
    testsupport::Bytes const random = testsupport::patternBytes(3u << 20, 21);
    std::string const data(random.begin(), random.end());
    QzPtr<TargetWatch> const watch = TargetWatch::create(folder.path("out/data.bin"));
    ASSERT_EQ(extract(pgptest::writeMessage(data, {.armour = true}), watch.get()), 1);
    EXPECT_GT(watch->reports, 0);
    EXPECT_EQ(watch->seenEarly, 0);
    EXPECT_TRUE(testsupport::readFile(folder.path("out/data.bin")) == data);
    EXPECT_EQ(leftInOut(), std::vector<std::string>{"data.bin"});
}

TEST_F(PGPExtractToDiskTest, AMessageThatFailsItsChecksLeavesNothingAndTheOldFileAlone) {
    testsupport::Bytes const random = testsupport::patternBytes(1u << 20, 22);
    std::string const message =
        pgptest::writeMessage(std::string(random.begin(), random.end()), {.armour = true});
    std::string damaged = message;
    size_t const checksum = damaged.size() - 26 - 4;  // a character of the checksum line
    damaged[checksum] = damaged[checksum] == 'A' ? 'B' : 'A';
    std::string const cut = message.substr(0, message.size() / 2);
    for (std::string const& bad : {damaged, cut}) {
        fs::remove_all(folder.path("out"));
        EXPECT_NE(extract(bad), 1);
        EXPECT_TRUE(leftInOut().empty());
        // Over a file that is there already: it stays as it was.
        fs::create_directories(folder.path("out"));
        testsupport::writeFile(folder.path("out/data.bin"), "the old file");
        QzPtr<TargetWatch> const watch = TargetWatch::create(folder.path("out/data.bin"));
        watch->before = "the old file";
        EXPECT_NE(extract(bad, watch.get()), 1);
        EXPECT_EQ(watch->seenEarly, 0);
        EXPECT_EQ(testsupport::readFile(folder.path("out/data.bin")), "the old file");
        EXPECT_EQ(leftInOut(), std::vector<std::string>{"data.bin"});
    }
}

}  // namespace
