/*
 * Passes each ticket through a thread-local record, while a shared counter moves over the passed
 * tickets without gaps and early ones wait in a set.
 */
#include "archive/update/LinkTurns.h"

namespace {

struct Held {
    LinkTurns* turns = nullptr;
    uint64_t ticket = 0;
    bool passed = false;
};

thread_local Held t_held;

}  // namespace

LinkTurns::Scope::Scope(LinkTurns& turns, uint64_t ticket) noexcept {
    t_held = Held{&turns, ticket, false};
}

LinkTurns::Scope::~Scope() {
    passTurn();
    t_held = Held{};
}

void LinkTurns::waitForTurn() {
    if (t_held.turns && !t_held.passed) t_held.turns->wait(t_held.ticket);
}

void LinkTurns::passTurn() noexcept {
    if (!t_held.turns || t_held.passed) return;
    // Marked first, so the scope's end cannot pass the ticket again: a repeat would insert a
    // ticket below nextTurn, which would stay at the front of the set and stop the loop in pass.
    t_held.passed = true;
    t_held.turns->pass(t_held.ticket);
}

void LinkTurns::wait(uint64_t ticket) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return nextTurn >= ticket; });
}

void LinkTurns::pass(uint64_t ticket) noexcept {
    {
        std::lock_guard<std::mutex> const hold(lock);
        if (ticket != nextTurn) {
            passedAhead.insert(ticket);
            return;
        }
        ++nextTurn;
        // With nextTurn at 3 and {4, 5} passed ahead, pass(3) steps to 4, then 5, and ends at 6.
        while (!passedAhead.empty() && *passedAhead.begin() == nextTurn) {
            passedAhead.erase(passedAhead.begin());
            ++nextTurn;
        }
    }
    changed.notify_all();
}
