// Loading an archive's directory into the folder tree: entries put in by
// path through addItem, as a reader does, for growing counts. The fitted
// complexity and the time per entry show whether loading stays near-linear;
// the ratio line compares the time per entry at the largest count with that
// at the smallest (about 1 for linear loading, about the count ratio for
// quadratic).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/model/ArchiveRootFolder.h"
#include "archive/model/BaseArchiveItem.h"
#include "library/QzRegisterFormats.h"

namespace {

// The values travel as the benchmark's second argument and index kOrderNames, so the two lists
// must keep the same order.
enum Order { kSorted = 0, kShuffledInFolders = 1, kOneFolderShuffled = 2 };
char const* const kOrderNames[] = {"sorted", "shuffled in folders", "one folder shuffled"};

// The paths for one run. With count 12500 and 500 files to a folder, f runs from 0 to 24, giving
// dir100000/ to dir100024/, each holding file1000000 to file1000499. The fixed seed makes every
// call with the same arguments return the same list.
std::vector<std::wstring> makePaths(int count, int order) {
    std::vector<std::wstring> paths;
    int const perFolder = order == kOneFolderShuffled ? count : 500;
    std::mt19937 random(7);
    for (int f = 0; f * perFolder < count; ++f) {
        // Counting up from 100000 keeps the numbers equally long, so text order is also numeric
        // order; the file names do the same from 1000000. An empty prefix puts the files at the
        // top level.
        std::wstring const folder =
            order == kOneFolderShuffled ? L"" : L"dir" + std::to_wstring(100000 + f) + L"/";
        std::vector<std::wstring> files;
        for (int i = 0; i < perFolder && f * perFolder + i < count; ++i)
            files.push_back(folder + L"file" + std::to_wstring(1000000 + i));
        // Only the files of the current folder change places; the folders themselves still arrive
        // in ascending order.
        if (order != kSorted) std::shuffle(files.begin(), files.end(), random);
        paths.insert(paths.end(), files.begin(), files.end());
    }
    return paths;
}

// Filled by BM_LoadTree and read by main after the runs; the maps sort by key, so the smallest
// count comes first.
std::map<int, std::map<int, double>> g_nsPerEntry;  // order -> count -> ns

void BM_LoadTree(benchmark::State& state) {
    int const count = static_cast<int>(state.range(0));
    int const order = static_cast<int>(state.range(1));
    std::vector<std::wstring> const paths = makePaths(count, order);
    std::vector<QzPtr<BaseArchiveItem>> entries;
    double seconds = 0;
    for (auto _ : state) {
        // Each iteration gets new entries and an empty tree, made while the clock is stopped.
        state.PauseTiming();
        entries.clear();
        for (std::wstring const& path : paths) {
            entries.push_back(BaseArchiveItem::create());
            entries.back()->setName(path.c_str());
        }
        QzPtr<ArchiveRootFolder> root = ArchiveRootFolder::create();
        state.ResumeTiming();
        auto const start = std::chrono::steady_clock::now();
        for (auto& entry : entries)
            benchmark::DoNotOptimize(root->addItem(entry.get(), 0));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        // Releases the tree while timing is paused, so tearing it down is not charged to loading.
        root = nullptr;
        state.ResumeTiming();
    }
    state.SetComplexityN(count);
    state.SetItemsProcessed(state.iterations() * count);
    // The library may call the function again with more iterations; the last call's figure stays.
    // Two iterations of 12500 entries in 0.005 s give 200 ns.
    g_nsPerEntry[order][count] = seconds * 1e9 / (static_cast<double>(state.iterations()) * count);
}

void Args(benchmark::internal::Benchmark* b) {
    for (int order : {kSorted, kShuffledInFolders, kOneFolderShuffled})
        for (int count : {12500, 50000, 200000})
            b->Args({count, order});
}

BENCHMARK(BM_LoadTree)->Apply(Args)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qzRegisterFormats();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (auto const& [order, byCount] : g_nsPerEntry) {
        // A command-line filter can leave an order with a single count, which has nothing to be
        // compared with.
        if (byCount.size() < 2) continue;
        auto const& small = *byCount.begin();
        auto const& large = *byCount.rbegin();
        std::printf(
            "%-20s %7.0f ns/entry at %d, %7.0f ns/entry at %d: ratio %.2f (count ratio %d)\n",
            kOrderNames[order], small.second, small.first, large.second, large.first,
            large.second / small.second, large.first / small.first);
    }
    benchmark::Shutdown();
    return 0;
}
