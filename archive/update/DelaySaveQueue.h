#pragma once
// DelaySaveQueue: the work queue of the multi-threaded save, which hands its
// workers the pending entries in the order they were put (largest first).
//
// The writer splits a large entry into blocks over helper threads, which it
// takes when the entry starts from a budget that every split entry in flight
// shares; one that starts while the budget is spent runs on its worker alone,
// and a large entry on one thread is what ends the save last. So an entry is
// put with the helpers it will want, and starts only once they are free:
// until then the workers take the entries after it that want none, and wait
// when only such entries are left. The first entry that wants helpers always
// starts while no other holds any, so a waiting worker always has one to
// wait for.
//
// Every operation runs under the queue's mutex.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "archive/model/QzArchiveItem.h"

class DelaySaveQueue {
  public:
    struct Entry {
        QzArchiveItem* item = nullptr;
        // The writer's helper threads it will take; 0: it runs on its
        // worker alone.
        unsigned int helpers = 0;
        // Its place in the order of taking, from 0 (set by take).
        uint64_t ticket = 0;
    };

    // Before the workers start: not aborted, not closed, empty, with budget
    // helpers free.
    void reset(unsigned int budget);
    // The entries in their order of taking; helpers above the budget count
    // as the whole budget.
    void putAll(std::vector<Entry> const& entries);
    // The next entry whose helpers are free, in the order put; an empty
    // entry when the queue is aborted, or closed with nothing left. Waits
    // while nothing can start.
    Entry take();
    // A taken entry is done: its helpers are free again.
    void done(Entry const& entry) noexcept;
    // Takers get nothing from now on.
    void abort() noexcept;
    // Nothing more will be put: takers drain what is queued, then get
    // nothing.
    void close() noexcept;

  private:
    struct Queued {
        Entry entry;
        uint64_t order;  // its place among all entries put
    };

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Queued> split;  // entries that want helpers
    std::deque<Queued> whole;  // the others
    uint64_t nextOrder = 0;
    uint64_t nextTicket = 0;
    unsigned int budget = 0;
    unsigned int inUse = 0;
    bool aborted = false;
    bool closed = false;
};
