/*
 * Entries are kept in two first-in, first-out lists, one for those that want helpers and one for
 * the rest, and a shared order number lets take merge them. take charges an entry's helpers to
 * inUse and done returns them, so a taken entry must be given back once. Changes that can release
 * a waiting taker end in notify_all.
 */
#include "archive/update/DelaySaveQueue.h"

#include <algorithm>

void DelaySaveQueue::reset(unsigned int helpers) {
    std::lock_guard<std::mutex> hold(lock);
    split.clear();
    whole.clear();
    nextOrder = 0;
    nextTicket = 0;
    budget = helpers;
    inUse = 0;
    aborted = false;
    closed = false;
}

void DelaySaveQueue::putAll(std::vector<Entry> const& entries) {
    if (entries.empty()) return;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (Entry next : entries) {
            // With a budget of 4, an entry wanting 6 is cut to 4 and can start once inUse is 0;
            // uncut, it would wait forever.
            next.helpers = std::min(next.helpers, budget);
            (next.helpers ? split : whole).push_back({next, nextOrder++});
        }
    }
    changed.notify_all();
}

DelaySaveQueue::Entry DelaySaveQueue::take() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        if (aborted) return {};
        // inUse never exceeds budget, so the unsigned subtraction cannot wrap.
        bool const splitFree = !split.empty() && split.front().entry.helpers <= budget - inUse;
        // Of the two heads that may start, the one put first.
        if (splitFree && (whole.empty() || split.front().order < whole.front().order)) {
            Entry next = split.front().entry;
            split.pop_front();
            inUse += next.helpers;
            next.ticket = nextTicket++;
            return next;
        }
        if (!whole.empty()) {
            Entry next = whole.front().entry;
            whole.pop_front();
            next.ticket = nextTicket++;
            return next;
        }
        // Closed but with split entries left, the taker waits for done to free helpers.
        if (split.empty() && closed) return {};
        changed.wait(hold);
    }
}

void DelaySaveQueue::done(Entry const& entry) noexcept {
    if (entry.helpers == 0) return;
    {
        std::lock_guard<std::mutex> hold(lock);
        inUse -= std::min(entry.helpers, inUse);
    }
    changed.notify_all();
}

void DelaySaveQueue::abort() noexcept {
    {
        std::lock_guard<std::mutex> hold(lock);
        aborted = true;
    }
    changed.notify_all();
}

void DelaySaveQueue::close() noexcept {
    {
        std::lock_guard<std::mutex> hold(lock);
        closed = true;
    }
    changed.notify_all();
}
