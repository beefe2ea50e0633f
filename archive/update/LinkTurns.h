#pragma once
// LinkTurns: the order in which the workers of the multi-threaded save
// decide which name of a hard-linked file stores its data. Each entry the
// save queue hands out carries a ticket in the order of taking; a worker
// decides for its entry only once every entry taken before it has decided
// (or ended), so the first name of a file in that order stores the data and
// the others become links to it, as in a save on one thread.
//
// A thread's ticket is its own (thread-local): the writer's adding of a disk
// file asks for the turn of the entry its thread is writing, and a thread
// without a ticket (any save on one thread) never waits.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

class LinkTurns {
  public:
    // The ticket of the entry this thread writes while the scope lives; the
    // ticket's turn is passed when the scope ends, if not before.
    class Scope {
      public:
        Scope(LinkTurns& turns, uint64_t ticket) noexcept;
        ~Scope();
        Scope(Scope const&) = delete;
        Scope& operator=(Scope const&) = delete;
    };

    // Waits until every ticket before this thread's has passed; at once
    // without a ticket.
    static void waitForTurn();
    // This thread's ticket has decided: the tickets after it may go on.
    // Once per ticket; nothing without a ticket.
    static void passTurn() noexcept;

  private:
    void wait(uint64_t ticket);
    void pass(uint64_t ticket) noexcept;

    std::mutex lock;
    std::condition_variable changed;
    uint64_t nextTurn = 0;           // every ticket below it has passed
    std::set<uint64_t> passedAhead;  // tickets above nextTurn that passed
};
