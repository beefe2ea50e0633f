// The multi-threaded save: the producer on this thread, the workers on a
// pool of their own.
//
// Any worker that meets an abort, a failed modified entry or an exception
// stops them all (the queue is aborted, the writer given up) and records
// its code; once every worker is joined, that code fails the save.
#include "archive/update/DelaySaveMT.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "archive/model/ArchiveFolderItem.h"
#include "codec/DeflateBlocks.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzThreadSignals.h"

namespace {

constexpr unsigned int kMove = 0x20000;
constexpr unsigned int kThreadStartFailed = 5;
// More workers than the writer's compressors gain nothing; one at least,
// or no pending entry would be written.
constexpr unsigned int kMinThreads = 1;
constexpr unsigned int kMaxThreads = 16;
// Names are final archive names, filed in their folder by lookup; a file and
// a folder of one name are both written, and so are two entries that the
// source stores under one name.
constexpr unsigned int kWorkerInsert =
    QzAddItem::Append | QzAddItem::NameAsIs | QzAddItem::BothKinds;

// What every worker reads; lives until the workers are joined.
struct WorkerArgs {
    DelaySaveMT* save;
    DelaySaveMT::ItemMap* map;
};

void* workerThread(void* raw) {
    qzBlockAsyncSignals();
    if (auto* args = static_cast<WorkerArgs*>(raw)) args->save->work(args->map);
    return nullptr;
}

DelayArchiveItem* pendingOf(QzArchiveItem* element) {
    return qzQuery<DelayArchiveItem>(element);
}

// An entry for the workers with the size its scan found.
struct Pending {
    uint64_t size;
    QzArchiveItem* entry;
};

// The helper threads the writer takes for a pending entry under a thread
// limit of threads, by the writer's own rule. A guess from the entry's own
// method only orders the work; the writer decides.
unsigned int helpersOf(Pending const& pending, unsigned int threads) {
    DelayArchiveItem* const item = pendingOf(pending.entry);
    if (!item) return 0;
    QzCompressMethod const& method = item->getDelayOptions().getCompressMethod();
    QzCodecSetup setup;
    setup.id = method.getMethodID();
    setup.options = method.getOptions();
    setup.size = pending.size;
    return qzDeflateBlocksWanted(setup, threads);
}

// The workers take the largest entries first, so that no large entry
// starts last and leaves the other workers idle while it runs. An entry
// larger than a worker's share of all the data would still end the save
// alone if it started while the writer's helpers are all taken (by the
// entry before it): it waits for them. Any other entry starts at once with
// whatever helpers are left. Only the order of compression changes: each
// entry's bytes are its own, and the directory keeps the tree's order.
// Equal sizes keep the tree's order.
void queueLargestFirst(DelaySaveQueue& queue, std::vector<Pending>& pending, unsigned int threads) {
    std::stable_sort(pending.begin(), pending.end(),
                     [](Pending const& a, Pending const& b) { return a.size > b.size; });
    uint64_t total = 0;
    for (Pending const& next : pending)
        total += next.size;
    uint64_t const share = total / std::clamp(threads, kMinThreads, kMaxThreads);
    std::vector<DelaySaveQueue::Entry> order;
    order.reserve(pending.size());
    for (Pending const& next : pending)
        order.push_back({next.entry, next.size > share ? helpersOf(next, threads) : 0});
    queue.putAll(order);
}

// Gives a taken entry's helpers back to the queue however its write ends.
class TakenEntry {
  public:
    TakenEntry(DelaySaveQueue& queue, DelaySaveQueue::Entry entry) : queue(queue), entry(entry) {}
    TakenEntry(TakenEntry const&) = delete;
    TakenEntry& operator=(TakenEntry const&) = delete;
    ~TakenEntry() { queue.done(entry); }

  private:
    DelaySaveQueue& queue;
    DelaySaveQueue::Entry const entry;
};

// The record of an element with its full name; a virtual folder's is the
// name alone, as it has no entry of its own.
QzStat fullRecord(QzArchiveItem* element) {
    QzStat st;
    st.setUsageMask(0xFFFF);
    element->getStat(st, QZ_ITEM_STAT_FULL_NAME, nullptr);
    return st;
}

}  // namespace

void DelaySaveMT::fail(ItemMap* map, unsigned int code, std::exception_ptr raised) {
    {
        QzCriticalSection hold(map->m_lock);
        if (map->failure == 0) {
            map->failure = code != 0 ? code : QzErr::Unexpected;
            map->raised = std::move(raised);
        }
    }
    m_queue.abort();
    try {
        m_scope.writer->abort(m_scope.context);
    } catch (...) {
        // The recorded code fails the save whatever the writer says.
    }
}

void DelaySaveMT::work(ItemMap* map) {
    ArchiveContext* const context = m_scope.context;
    bool const copy = m_scope.copy;
    for (;;) {
        DelaySaveQueue::Entry const taken = m_queue.take();
        QzArchiveItem* const next = taken.item;
        if (!next) return;
        TakenEntry const held(m_queue, taken);
        LinkTurns::Scope const turn(m_linkTurns, taken.ticket);
        try {
            DelayArchiveItem* const item = pendingOf(next);
            // Only pending entries are queued; anything else would be lost.
            if (!item) throw QzException(QzErr::WrongKind);
            QzStat st = fullRecord(next);
            m_scope.moved.note(item, copy);
            QzArchiveItem* written = nullptr;
            unsigned int fallback = 0;
            unsigned int const result = m_walk.writeItem(item, nullptr, &st, &written, &fallback);
            if (result == QzErr::Aborted) {
                fail(map, QzErr::Aborted);
                return;
            }
            // A changed source is kept by the completion, as with one thread.
            if (!copy && (result != 0 || fallback != 0)) item->setFlags(0, kMove);
            if (result == 0) {
                QzCriticalSection hold(map->m_lock);
                map->m_items.emplace(item, ItemMap::Written{written, fallback});
            } else if ((item->getFlags() & QzItemFlag::StateMask) == QzItemFlag::StateOther) {
                // A modified entry left out would drop what the archive held.
                fail(map, result);
                return;
            }
            uint32_t const count =
                std::atomic_ref<uint32_t>(m_scope.progress.count).fetch_add(1) + 1;
            if (context->notifyProgress(m_scope.face, next, Qz_PROGRESS_SAVE, nullptr, count,
                                        m_scope.progress.total) == QzErr::Aborted) {
                fail(map, QzErr::Aborted);
                return;
            }
        } catch (QzException const& e) {
            fail(map, e.code, e.code != 0 ? std::current_exception() : std::exception_ptr());
            return;
        } catch (...) {
            fail(map, QzErr::Unexpected);
            return;
        }
    }
}

void DelaySaveMT::throwFailure(ItemMap* map) {
    QzCriticalSection hold(map->m_lock);
    if (map->failure == 0) return;
    if (map->raised) std::rethrow_exception(map->raised);
    throw QzException(map->failure);
}

unsigned int DelaySaveMT::produce(unsigned int threads) {
    ArchiveContext* const context = m_scope.context;
    CreateArchive* const writer = m_scope.writer;
    try {
        QzPtr<QzIterator> folders = m_scope.root.itemIterator(
            QzItemKind::Folders, true, Qz_ITEM_SORT_NONE, QzItemFlag::StateDeleted);
        if (!folders) throw QzException(QzErr::MissingObject);
        while (QzArchiveItem* next = folders->next()) {
            QzStat st = fullRecord(next);
            unsigned int const flags = next->getFlags();
            if (flags & QzItemFlag::VirtualFolder) st.setUsageMask(QzStatMask::Name);
            auto* const wrapper = qzQuery<ArchiveFolderItem>(next);
            QzArchiveItem* const real = wrapper ? wrapper->getRealItem() : nullptr;
            if (!(flags & QzItemFlag::VirtualFolder) &&
                (flags & QzItemFlag::StateMask) == QzItemFlag::StateDefault && real) {
                // An old folder entry is copied as it is stored, bytes and
                // all, as the single-threaded save copies it.
                writer->addExistingItem(context, m_scope.source, real, nullptr, &st, nullptr);
                continue;
            }
            m_scope.moved.note(pendingOf(next), m_scope.copy);
            writer->addFolder(context, st, nullptr, nullptr);
        }
        QzPtr<QzIterator> entries = m_scope.root.itemIterator(
            QzItemKind::Files, true, Qz_ITEM_SORT_NONE, QzItemFlag::StateDeleted);
        if (!entries) throw QzException(QzErr::MissingObject);
        std::vector<Pending> pending;
        while (QzArchiveItem* next = entries->next()) {
            auto* entry = qzQuery<QzArchiveItem>(next);
            if (!entry) continue;
            unsigned int const state = entry->getFlags() & QzItemFlag::StateMask;
            if (state == QzItemFlag::StateDefault) {
                QzStat st = fullRecord(entry);
                writer->addExistingItem(context, m_scope.source, entry, nullptr, &st, nullptr);
            } else if (state == QzItemFlag::StateAdded || state == QzItemFlag::StateOther) {
                pending.push_back({entry->getSize(), entry});
            }
        }
        queueLargestFirst(m_queue, pending, threads);
    } catch (QzException const& e) {
        return e.code != 0 ? e.code : QzErr::Unexpected;
    } catch (std::bad_alloc const&) {
        return QzErr::OutOfMemory;
    } catch (...) {
        return QzErr::Unexpected;
    }
    return 0;
}

void DelaySaveMT::run(ItemMap* map, unsigned int threads) {
    if (!m_scope.context || !m_scope.writer || !map) throw QzException(QzErr::InvalidArgument);
    unsigned int const limit = threads;
    threads = std::clamp(threads, kMinThreads, kMaxThreads);
    if (threads == 1) {
        runHere(map);
        return;
    }
    std::vector<pthread_t> handles;
    try {
        handles.reserve(threads);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }

    m_queue.reset(limit - 1);
    WorkerArgs args{this, map};
    bool startFailed = false;
    for (unsigned int i = 0; i < threads; ++i) {
        pthread_t handle;
        if (pthread_create(&handle, nullptr, &workerThread, &args) != 0) {
            m_queue.abort();
            startFailed = true;
            continue;
        }
        handles.push_back(handle);
    }
    auto joinAll = [&handles] {
        for (pthread_t handle : handles)
            pthread_join(handle, nullptr);
        handles.clear();
    };
    if (startFailed) {
        m_queue.close();
        joinAll();
        throw QzException(kThreadStartFailed);
    }

    m_scope.writer->setTreeFlags(kWorkerInsert);
    unsigned int const producerCode = produce(limit);
    if (producerCode != 0)
        m_queue.abort();
    else
        m_queue.close();
    joinAll();

    // A worker's failure first: a producer failure after a worker gave the
    // writer up is only its consequence.
    throwFailure(map);
    if (producerCode != 0) throw QzException(producerCode);
}

void DelaySaveMT::runHere(ItemMap* map) {
    // One worker after the producer is what one thread of the pool does:
    // the pending entries are queued only once the scan is over.
    m_queue.reset(0);
    m_scope.writer->setTreeFlags(kWorkerInsert);
    unsigned int const producerCode = produce(1);
    if (producerCode != 0) throw QzException(producerCode);
    m_queue.close();
    work(map);
    throwFailure(map);
}

void DelaySaveMT::learnAll(ItemMap const& map) {
    for (auto const& [item, written] : map.m_items)
        m_walk.learn(item, written.item, written.fallback != 0);
}
