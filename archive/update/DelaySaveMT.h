#pragma once
// DelaySaveMT: the multi-threaded save of a delayed-update archive. This
// thread (the producer) adds every folder and copies every unchanged entry;
// new and modified entries go through the save queue to a pool of workers,
// which write them at the same time through the multi-threaded writer, each
// by the one-thread walk's writeItem.
//
// Invariant: the workers share the queue, the written-entry map and the
// scope's progress and moved-source records, and nothing else that changes;
// the map has its own lock, the count is advanced atomically.
#include <exception>
#include <map>

#include "archive/update/DelaySaveQueue.h"
#include "archive/update/DelaySaveWalk.h"
#include "archive/update/LinkTurns.h"

class DelaySaveMT {
  public:
    // What the workers of one save wrote: each pending entry with the entry
    // the writer made for it (null when none) and, when the old entry was
    // written in place of its new data, the code of that first failure.
    // failure is the first code that stopped a worker, and raised the
    // exception that carried it, where one did: it names the file that
    // failed (a full folder for temporary files, not the archive's).
    struct ItemMap {
        struct Written {
            QzArchiveItem* item = nullptr;
            unsigned int fallback = 0;
        };
        QzAutoCriticalSection m_lock;
        std::map<DelayArchiveItem*, Written> m_items;
        unsigned int failure = 0;
        std::exception_ptr raised;
    };

    explicit DelaySaveMT(DelaySaveScope const& scope) : m_scope(scope), m_walk(scope) {}

    // The walk, by threads workers (clamped to 1..16), into map; threads is
    // also the writer's thread limit, from which it gives large entries
    // their helpers. A worker's failure, abort or exception stops all of
    // them and fails the save with its code once they are joined. One
    // worker runs on this thread, after the producer, in the same order.
    // Null context, writer or map: 104.
    void run(ItemMap* map, unsigned int threads);
    // After run: what each written entry turned out to be, learned back.
    void learnAll(ItemMap const& map);
    // One worker's loop over the save queue.
    void work(ItemMap* map);

  private:
    // The producer's part: folders and unchanged entries written, pending
    // ones queued, each with the helpers the writer gives it under a limit
    // of threads. Its failure's code, 0 when none.
    unsigned int produce(unsigned int threads);
    // run's one worker, on this thread.
    void runHere(ItemMap* map);
    // Records code (the first one counts) with the exception that carried
    // it, if any, stops the queue and gives the writer up.
    void fail(ItemMap* map, unsigned int code, std::exception_ptr raised = {});
    // Throws the recorded failure: the exception that carried it, else its
    // code. Nothing when there is none.
    static void throwFailure(ItemMap* map);

    DelaySaveScope m_scope;
    DelaySaveWalk m_walk;
    DelaySaveQueue m_queue;
    // The workers' turns at deciding which name of a hard-linked file
    // stores its data, in the order the queue hands the entries out.
    LinkTurns m_linkTurns;
};
