// Loading a large directory stays near-linear: the names an insertion
// compares are counted (each comparison reads a stored entry's name), and
// must stay within a small multiple of n log n for 200,000 entries, in
// directory order and in the orders archives really come in. A quadratic
// insertion reads about n * n / 4 names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "archive/model/ArchiveFolder.h"
#include "tests/support/ArchiveDoubles.h"

namespace {

using testsupport::CountingItem;
using testsupport::TreeArchive;

// Builds path lists of one size in different orders, inserts them through the archive's root, and
// compares the name reads with a bound that grows as n log n. Each case goes from ScaleCase to
// makePaths() to the test body, where the inserted items share one counter. That counter is
// checked before the tree is walked and searched, so later name reads do not weigh on the result.
constexpr unsigned int kEntries = 200000;

// The order applies to the files within a folder; folder entries come in ascending order in each
// case.
enum class Order { Sorted, ShuffledInFolders, OneFolderShuffled, OneFolderReversed };

struct ScaleCase {
    char const* label;
    Order order;
    unsigned int folders;
};

// Starting at 100000 keeps the number six digits wide, so text order equals numeric order:
// "dir100009/" sorts before "dir100010/".
std::wstring folderName(unsigned int f) {
    return L"dir" + std::to_wstring(100000 + f) + L"/";
}
std::wstring fileName(unsigned int i) {
    return L"file" + std::to_wstring(1000000 + i) + L".dat";
}

// Paths in directory order: each folder's entry, then its files.
std::vector<std::wstring> makePaths(ScaleCase const& c) {
    std::vector<std::wstring> paths;
    paths.reserve(kEntries + c.folders);
    // The division must leave no remainder, or fewer than kEntries files are made and the counts
    // below fail: 200000 / 400 = 500.
    unsigned int const perFolder = kEntries / c.folders;
    // The fixed seed repeats the same shuffles on each run, while one generator across the folders
    // gives them different orders.
    std::mt19937 random(12345);
    for (unsigned int f = 0; f < c.folders; ++f) {
        // With one folder the prefix stays empty: the files go straight into the root and no
        // folder entry is listed.
        std::wstring const folder = c.folders == 1 ? L"" : folderName(f);
        if (!folder.empty()) paths.push_back(folder);
        std::vector<std::wstring> files;
        for (unsigned int i = 0; i < perFolder; ++i)
            files.push_back(folder + fileName(i));
        if (c.order == Order::ShuffledInFolders || c.order == Order::OneFolderShuffled)
            std::shuffle(files.begin(), files.end(), random);
        if (c.order == Order::OneFolderReversed) std::reverse(files.begin(), files.end());
        paths.insert(paths.end(), files.begin(), files.end());
    }
    return paths;
}

class ArchiveFolderScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ArchiveFolderScale, InsertionIsNearLinear) {
    ScaleCase const& c = GetParam();
    std::vector<std::wstring> const paths = makePaths(c);
    QzPtr<TreeArchive> archive = TreeArchive::create(1);
    uint64_t nameReads = 0;
    for (std::wstring const& path : paths) {
        QzPtr<CountingItem> item = CountingItem::create(path.c_str(), &nameReads);
        ASSERT_TRUE(archive->root().addItem(item.get(), 0))
            << std::string(path.begin(), path.end());
    }
    double const n = static_cast<double>(paths.size());
    // For 200,400 paths log2 is about 17.6, so the bound is about 28 million reads.
    double const bound = 8.0 * n * std::log2(n);
    EXPECT_LT(static_cast<double>(nameReads), bound)
        << nameReads << " name reads for " << paths.size() << " entries";

    // Everything is there, in order, and findable.
    EXPECT_EQ(archive->root().itemCount(0x80, true), kEntries);
    EXPECT_EQ(archive->root().itemCount(0x10, true), c.folders == 1 ? 0u : c.folders);
    QzPtr<QzIterator> walk = archive->root().itemIterator(0x80, true, Qz_ITEM_SORT_NONE, 0);
    std::wstring previous;
    QzArchiveFolder* previousFolder = nullptr;
    unsigned int seen = 0;
    while (QzArchiveItem* item = walk->next()) {
        std::wstring const name = item->getName();
        // Names start again at file1000000 in the next folder, so neighbours are compared only
        // within one parent.
        if (item->getParentFolder() == previousFolder) {
            EXPECT_LT(previous, name);
        }
        previous = name;
        previousFolder = item->getParentFolder();
        ++seen;
    }
    EXPECT_EQ(seen, kEntries);
    // The step gives about 200 lookups; 0x90 takes files and folders, since the list holds both.
    for (std::size_t i = 0; i < paths.size(); i += 997)
        EXPECT_NE(archive->root().findItem(paths[i].c_str(), 0x90), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    DirectoryOrders, ArchiveFolderScale,
    ::testing::Values(ScaleCase{"sorted", Order::Sorted, 400},
                      ScaleCase{"shuffledInFolders", Order::ShuffledInFolders, 400},
                      ScaleCase{"oneFolderShuffled", Order::OneFolderShuffled, 1},
                      ScaleCase{"oneFolderReversed", Order::OneFolderReversed, 1}),
    [](::testing::TestParamInfo<ScaleCase> const& info) { return std::string(info.param.label); });

}  // namespace
