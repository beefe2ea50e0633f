// The multi-threaded save: workers write new entries while this thread adds
// folders and copies unchanged ones; a critical error or an abort in one
// worker stops them all and fails the save.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "archive/options/ArchiveOptions.h"
#include "tests/archive/DelayArchiveSaveSupport.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ProgressListenerDouble.h"
#include "tests/support/TestEnvironment.h"

namespace {

using savetest::Bench;
using savetest::Stored;
using testsupport::codeOf;

constexpr unsigned int kMultiThreaded = 0x100;
constexpr int kNewFiles = 24;

std::vector<Stored> const kOld = {{"a/", ""}, {"a/x.txt", "old x"}, {"top.txt", "old top"}};

std::string nameOf(int i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'n');
    name += ".txt";
    return name;
}

std::vector<Stored> sorted(std::vector<Stored> entries) {
    std::sort(entries.begin(), entries.end(),
              [](Stored const& a, Stored const& b) { return a.path < b.path; });
    return entries;
}

class DelayArchiveSaveMTTest : public ::testing::TestWithParam<unsigned int> {
  protected:
    // The old archive with kNewFiles new entries (half of them in a/),
    // written with the parameter's thread count.
    QzPtr<DelayArchive> prepare(bool move = false) {
        QzPtr<DelayArchive> archive = bench.open(kOld);
        auto* folderA = static_cast<QzArchiveFolder*>(
            qzQuery<QzArchiveFolderItem>(archive->findItem(L"a", QzItemKind::Folders)));
        for (int i = 0; i < kNewFiles; ++i)
            bench.addFile(*archive.get(), nameOf(i), testsupport::pattern(1000 + i * 37, i),
                          savetest::wide(nameOf(i)), move, i % 2 ? folderA : nullptr);
        archive->setArchiveFlags(archive->getArchiveFlags() | kMultiThreaded);
        options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        options->setThreadLimit(GetParam());
        return archive;
    }
    std::vector<Stored> expected() const {
        std::vector<Stored> all = kOld;
        for (int i = 0; i < kNewFiles; ++i)
            all.push_back(
                {(i % 2 ? "a/" : "") + nameOf(i), testsupport::pattern(1000 + i * 37, i)});
        return sorted(all);
    }
    void save(DelayArchive& archive, ArchiveContext* context) {
        archive.save(context, nullptr, nullptr, options.get(), nullptr, Qz_ITEM_SORT_NONE);
    }

    Bench bench;
    QzPtr<ArchiveOptions> options;
};

TEST_P(DelayArchiveSaveMTTest, WritesTheSameTreeAsOneThread) {
    QzPtr<DelayArchive> archive = prepare(true);
    QzPtr<testsupport::RecordingListener> listener = testsupport::RecordingListener::create();
    save(*archive.get(), bench.context(listener.get()).get());
    EXPECT_EQ(sorted(bench.stored()), expected());
    // The old folder entry and the unchanged files are copied by this
    // thread, the rest by the workers.
    EXPECT_EQ(savetest::counters().existing, 3u);
    EXPECT_EQ(savetest::counters().added, static_cast<unsigned int>(kNewFiles));
    // Every written entry was learned back and moved.
    for (int i = 0; i < kNewFiles; ++i)
        EXPECT_FALSE(std::filesystem::exists(bench.folder.path(nameOf(i)))) << nameOf(i);
    // The workers' count ends below the total; the save's own end closes it.
    unsigned int counted = 0;
    for (auto const& n : listener->notices)
        if (n.phase == Qz_PROGRESS_SAVE && n.kind == 'p') ++counted;
    EXPECT_EQ(counted, static_cast<unsigned int>(kNewFiles) + 1);
}

TEST_P(DelayArchiveSaveMTTest, ACriticalErrorInOneWorkerFailsTheSave) {
    QzPtr<DelayArchive> archive = prepare(true);
    std::string const oldBytes = savetest::readFile(bench.archivePath());
    savetest::hooks().failAdd[L"n7.txt"] = 310;  // no space left
    EXPECT_EQ(codeOf([&] { save(*archive.get(), bench.context().get()); }), 310u);
    EXPECT_EQ(savetest::readFile(bench.archivePath()), oldBytes);
    EXPECT_GE(savetest::counters().aborts, 1u);
    // Nothing moved; no temporary left.
    for (int i = 0; i < kNewFiles; ++i)
        EXPECT_TRUE(std::filesystem::exists(bench.folder.path(nameOf(i)))) << nameOf(i);
    EXPECT_EQ(bench.folder.entries().size(), static_cast<size_t>(kNewFiles) + 1);
}

TEST_P(DelayArchiveSaveMTTest, AnExceptionOfAnyCodeInAWorkerFailsTheSave) {
    QzPtr<DelayArchive> archive = prepare();
    std::string const oldBytes = savetest::readFile(bench.archivePath());
    // Not a code the links return: the writer's item write throws it past
    // them only because it is not a QzException.
    savetest::hooks().onAdd = [](std::wstring const& name) {
        if (name == L"a/n5.txt") throw std::runtime_error("worker fault");
    };
    EXPECT_EQ(codeOf([&] { save(*archive.get(), bench.context().get()); }), 109u);
    EXPECT_EQ(savetest::readFile(bench.archivePath()), oldBytes);
}

TEST_P(DelayArchiveSaveMTTest, ANonCriticalFailureSkipsOnlyThatNewEntry) {
    QzPtr<DelayArchive> archive = prepare(true);
    savetest::hooks().failAdd[L"n4.txt"] = 300;
    save(*archive.get(), bench.context().get());
    std::vector<Stored> want = expected();
    want.erase(
        std::find_if(want.begin(), want.end(), [](Stored const& s) { return s.path == "n4.txt"; }));
    EXPECT_EQ(sorted(bench.stored()), want);
    EXPECT_TRUE(std::filesystem::exists(bench.folder.path("n4.txt")));  // not moved
    EXPECT_FALSE(std::filesystem::exists(bench.folder.path("n3.txt")));
}

// Answers 4 to the first progress report of a written entry.
class AbortOnFirstEntry final : public testsupport::ProgressListenerDouble {
  public:
    unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                            wchar_t const*, unsigned long long, unsigned long long) override {
        return phase == Qz_PROGRESS_SAVE && item ? 4 : 0;
    }
};

TEST_P(DelayArchiveSaveMTTest, AnAbortFromAWorkerStopsTheSave) {
    QzPtr<DelayArchive> archive = prepare();
    std::string const oldBytes = savetest::readFile(bench.archivePath());
    QzPtr<AbortOnFirstEntry> listener(new AbortOnFirstEntry);
    QzPtr<ArchiveContext> context = bench.context();
    context->addProgressListener(listener.get());
    EXPECT_EQ(codeOf([&] { save(*archive.get(), context.get()); }), 4u);
    EXPECT_EQ(savetest::readFile(bench.archivePath()), oldBytes);
    EXPECT_LT(savetest::counters().added, static_cast<unsigned int>(kNewFiles));
}

TEST_P(DelayArchiveSaveMTTest, TheLargestNewEntriesStartFirst) {
    // New entry i holds 1000 + 37 i bytes: the last added is the largest.
    QzPtr<DelayArchive> archive = prepare();
    std::mutex lock;
    std::vector<std::wstring> started;
    savetest::hooks().onAdd = [&](std::wstring const& name) {
        std::lock_guard<std::mutex> hold(lock);
        started.push_back(name);
    };
    save(*archive.get(), bench.context().get());
    std::vector<std::wstring> largestFirst;
    for (int i = kNewFiles - 1; i >= 0; --i)
        largestFirst.push_back(savetest::wide((i % 2 ? "a/" : "") + nameOf(i)));
    ASSERT_EQ(started.size(), largestFirst.size());
    if (GetParam() == 1) {
        EXPECT_EQ(started, largestFirst);
    } else {
        // Before any worker reports its first entry, each has taken at most
        // one: the first report is of one of the largest.
        auto const firstTaken = largestFirst.begin() + GetParam();
        EXPECT_NE(std::find(largestFirst.begin(), firstTaken, started.front()), firstTaken)
            << std::string(started.front().begin(), started.front().end());
    }
    // The archive is the same whatever the order of the work.
    EXPECT_EQ(sorted(bench.stored()), expected());
}

INSTANTIATE_TEST_SUITE_P(Threads, DelayArchiveSaveMTTest, ::testing::Values(1u, 2u, 4u, 8u));

// Two entries large enough for the writer to split them over its helpers,
// and small ones, written by four workers (three helpers). The first
// large entry takes all three; the second starts during it only when it
// is no larger than a worker's share of all the data, else it waits for
// them and the small entries go first.
struct LargeCase {
    char const* name;
    size_t first;   // bytes of the largest entry
    size_t second;  // bytes of the next one
    bool startsDuringFirst;
};

// clang-format off
LargeCase const kLargeCases[] = {
    {"AboveItsShareWaits", 6u << 20, 5u << 20, false},
    {"WithinItsShareStarts", 20u << 20, 4u << 20, true},
};
// clang-format on

void PrintTo(LargeCase const& c, std::ostream* out) {
    *out << c.name;
}

class DelayArchiveSaveMTLarge : public ::testing::TestWithParam<LargeCase> {};

TEST_P(DelayArchiveSaveMTLarge, TheNextLargeEntryWaitsForHelpersOnlyAboveItsShare) {
    LargeCase const& c = GetParam();
    Bench bench;
    QzPtr<DelayArchive> archive = bench.open(kOld);
    std::vector<Stored> want = kOld;
    auto add = [&](std::string const& name, std::string const& data) {
        bench.addFile(*archive.get(), name, data, savetest::wide(name), false);
        want.push_back({name, data});
    };
    add("first.bin", testsupport::pattern(c.first, 1));
    add("second.bin", testsupport::pattern(c.second, 2));
    for (int i = 0; i < 6; ++i)
        add(nameOf(i), testsupport::pattern(500 + i, i));
    archive->setArchiveFlags(archive->getArchiveFlags() | kMultiThreaded);
    QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    options->setThreadLimit(4);

    std::mutex lock;
    std::condition_variable changed;
    bool secondStarted = false;
    bool duringFirst = false;
    savetest::hooks().onAdd = [&](std::wstring const& name) {
        std::unique_lock<std::mutex> hold(lock);
        if (name == L"second.bin") {
            secondStarted = true;
            changed.notify_all();
        } else if (name == L"first.bin") {
            // Long enough for an idle worker to take the second; when it
            // may, it is waited for as long as it takes.
            auto const wait =
                c.startsDuringFirst ? std::chrono::seconds(20) : std::chrono::seconds(1) / 5;
            duringFirst = changed.wait_for(hold, wait, [&] { return secondStarted; });
        }
    };
    archive->save(bench.context().get(), nullptr, nullptr, options.get(), nullptr,
                  Qz_ITEM_SORT_NONE);
    EXPECT_EQ(duringFirst, c.startsDuringFirst);
    EXPECT_EQ(sorted(bench.stored()), sorted(want));
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayArchiveSaveMTLarge, ::testing::ValuesIn(kLargeCases),
                         [](auto const& info) { return std::string(info.param.name); });

// Thread counts outside 1..16 are clamped: 0 still writes everything.
TEST(DelayArchiveSaveMTClamp, NoThreadsAskedStillWritesEveryEntry) {
    Bench bench;
    QzPtr<DelayArchive> archive = bench.open(kOld);
    bench.addFile(*archive.get(), "n.txt", "n", L"n.txt", false);
    QzPtr<ArchiveContext> context = bench.context();
    for (unsigned int threads : {0u, 1000u}) {
        QzPtr<CreateArchive> writer = savetest::Writer::make(Qz_ARCHIVE_ZIP);
        QzPtr<QzStream> out = qzCreateMemoryStream(nullptr, 1 << 16);
        writer->initialize(bench.session.get(), nullptr, out.get(), nullptr, 1);
        DelayArchive::DelayItemMap map;
        archive->saveTreeMT(context.get(), writer.get(), &map, true, threads);
        EXPECT_EQ(map.m_items.size(), 1u) << threads;
    }
}

}  // namespace
