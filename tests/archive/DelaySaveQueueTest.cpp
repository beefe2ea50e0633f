// The multi-threaded save's work queue: entries in the order put, except
// that one wanting helpers waits until they are free while the entries
// after it that want none go first; nothing waits for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "archive/update/DelaySaveQueue.h"

namespace {

using Entry = DelaySaveQueue::Entry;

// Stand-ins for entries: only their addresses are compared.
QzArchiveItem* itemAt(int i) {
    static char cells[16];
    return reinterpret_cast<QzArchiveItem*>(&cells[i]);
}

// Names the queued entries by their index in the test's list.
int indexOf(Entry const& entry) {
    for (int i = 0; i < 16; ++i)
        if (entry.item == itemAt(i)) return i;
    return -1;
}

std::vector<Entry> entries(std::vector<unsigned int> const& helpers) {
    std::vector<Entry> out;
    for (size_t i = 0; i < helpers.size(); ++i)
        out.push_back({itemAt(static_cast<int>(i)), helpers[i]});
    return out;
}

// A take that blocks is seen still pending after a while; one that returns
// is then taken with get().
bool blocks(std::future<Entry>& pending) {
    return pending.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

struct OrderCase {
    std::string name;
    unsigned int budget;
    std::vector<unsigned int> helpers;  // of the entries, in the order put
    // The takes, each with the entries done just before it (by index).
    std::vector<std::vector<int>> doneBefore;
    std::vector<int> taken;  // the entry each take gives (-1: none)
};

// clang-format off
std::vector<OrderCase> const kOrders = {
    {"NothingWantsHelpers", 4, {0, 0, 0}, {{}, {}, {}, {}}, {0, 1, 2, -1}},
    {"WithoutBudgetAllRunAlone", 0, {3, 3, 0}, {{}, {}, {}, {}}, {0, 1, 2, -1}},
    // The second large entry waits while the small ones after it go.
    {"LargeWaitsSmallGo", 4, {4, 4, 0, 0}, {{}, {}, {}, {0}, {}}, {0, 2, 3, 1, -1}},
    // Two fit in the budget together; the third waits for either.
    {"TwoFitTogether", 6, {3, 3, 3, 0}, {{}, {}, {}, {1}, {}}, {0, 1, 3, 2, -1}},
    // More than the budget counts as the whole budget: it still starts.
    {"AboveTheBudgetStarts", 2, {9, 1}, {{}, {0}, {}}, {0, 1, -1}},
    // A small entry put before a large one that can start keeps its place.
    {"OrderKeptWhileFree", 8, {0, 4, 0}, {{}, {}, {}, {}}, {0, 1, 2, -1}},
};
// clang-format on

void PrintTo(OrderCase const& c, std::ostream* out) {
    *out << c.name;
}

class DelaySaveQueueOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(DelaySaveQueueOrder, TakesInOrderOnceHelpersAreFree) {
    OrderCase const& c = GetParam();
    DelaySaveQueue queue;
    queue.reset(c.budget);
    std::vector<Entry> const all = entries(c.helpers);
    queue.putAll(all);
    queue.close();
    std::vector<Entry> taken;
    for (size_t i = 0; i < c.taken.size(); ++i) {
        for (int done : c.doneBefore[i])
            for (Entry const& t : taken)
                if (indexOf(t) == done) queue.done(t);
        Entry const next = queue.take();
        EXPECT_EQ(indexOf(next), c.taken[i]) << "take " << i;
        taken.push_back(next);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DelaySaveQueueOrder, testing::ValuesIn(kOrders),
                         [](auto const& info) { return info.param.name; });

TEST(DelaySaveQueue, AWaitingTakerGetsTheLargeEntryWhenHelpersComeBack) {
    DelaySaveQueue queue;
    queue.reset(4);
    queue.putAll(entries({4, 4}));
    queue.close();
    Entry const first = queue.take();
    EXPECT_EQ(indexOf(first), 0);
    std::future<Entry> second = std::async(std::launch::async, [&] { return queue.take(); });
    EXPECT_TRUE(blocks(second));
    queue.done(first);
    EXPECT_EQ(indexOf(second.get()), 1);
}

TEST(DelaySaveQueue, AnAbortWakesEveryWaitingTaker) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "open");
        DelaySaveQueue queue;
        queue.reset(2);
        // Open and empty, or closed with a large entry waiting for helpers.
        if (close) {
            queue.putAll(entries({2, 2}));
            queue.close();
            EXPECT_EQ(indexOf(queue.take()), 0);
        }
        std::future<Entry> a = std::async(std::launch::async, [&] { return queue.take(); });
        std::future<Entry> b = std::async(std::launch::async, [&] { return queue.take(); });
        EXPECT_TRUE(blocks(a));
        queue.abort();
        EXPECT_EQ(a.get().item, nullptr);
        EXPECT_EQ(b.get().item, nullptr);
        EXPECT_EQ(queue.take().item, nullptr);
    }
}

TEST(DelaySaveQueue, AnOpenQueueWaitsForEntriesAndAResetStartsAfresh) {
    DelaySaveQueue queue;
    queue.reset(1);
    std::future<Entry> waiting = std::async(std::launch::async, [&] { return queue.take(); });
    EXPECT_TRUE(blocks(waiting));
    queue.putAll(entries({0}));
    EXPECT_EQ(indexOf(waiting.get()), 0);
    queue.abort();
    // reset: neither aborted nor closed, nothing left of before.
    queue.putAll(entries({0, 0}));
    queue.reset(1);
    queue.putAll(entries({0}));
    queue.close();
    EXPECT_EQ(indexOf(queue.take()), 0);
    EXPECT_EQ(queue.take().item, nullptr);
}

}  // namespace
