// The multi-threaded save: this thread (the producer) adds every folder and
// copies every unchanged entry; new and modified entries go through the
// save queue to a pool of workers, which write them at the same time
// through the multi-threaded writer.
//
// Any worker that meets an abort, a failed modified entry or an exception
// stops them all (the queue is aborted, the writer given up) and records
// its code; once every worker is joined, that code fails the save.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/update/CreateArchive.h"
#include "archive/update/DelayArchive.h"
#include "archive/update/EventQueue.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr unsigned int kMove = 0x20000;
constexpr unsigned int kThreadStartFailed = 5;
constexpr unsigned int kMinThreads = 1;
constexpr unsigned int kMaxThreads = 16;
// Names are final archive names, filed in their folder by lookup; a file and
// a folder of one name are both written, and so are two entries that the
// source stores under one name.
constexpr unsigned int kWorkerInsert =
    QzAddItem::Append | QzAddItem::NameAsIs | QzAddItem::BothKinds;

// What every worker reads; lives until the workers are joined.
struct SaveThreadArgs {
    ArchiveContext* context;
    DelayArchive* archive;
    CreateArchive* writer;
    DelayArchive::DelayItemMap* map;
    bool copy;
};

void* saveThread(void* raw) {
    qzBlockAsyncSignals();
    if (auto* args = static_cast<SaveThreadArgs*>(raw))
        args->archive->saveTreeThread(args->context, args->writer, args->map, args->copy);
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

// The workers take the largest entries first, so that no large entry
// starts last and leaves the other workers idle while it runs. Only the
// order of compression changes: each entry's bytes are its own, and the
// directory keeps the tree's order. Equal sizes keep the tree's order.
void queueLargestFirst(CQzEventQueue<QzArchiveItem*, true>& queue, std::vector<Pending>& pending) {
    std::stable_sort(pending.begin(), pending.end(),
                     [](Pending const& a, Pending const& b) { return a.size > b.size; });
    std::vector<QzArchiveItem*> order;
    order.reserve(pending.size());
    for (Pending const& next : pending)
        order.push_back(next.entry);
    queue.putAll(order);
}

}  // namespace

void DelayArchive::failWorkers(ArchiveContext* context, CreateArchive* writer, DelayItemMap* map,
                               unsigned int code) {
    {
        QzCriticalSection hold(map->m_lock);
        if (map->failure == 0) map->failure = code != 0 ? code : QzErr::Unexpected;
    }
    m_saveQueue.abort();
    try {
        writer->abort(context);
    } catch (...) {
        // The recorded code fails the save whatever the writer says.
    }
}

void DelayArchive::saveTreeThread(ArchiveContext* context, CreateArchive* writer, DelayItemMap* map,
                                  bool copy) {
    QzArchiveRootFolder* const root = this;
    for (;;) {
        QzArchiveItem* const next = m_saveQueue.take();
        if (!next) return;
        try {
            DelayArchiveItem* const item = pendingOf(next);
            // Only pending entries are queued; anything else would be lost.
            if (!item) throw QzException(QzErr::WrongKind);
            QzStat st;
            st.setUsageMask(0xFFFF);
            next->getStat(st, QZ_ITEM_STAT_FULL_NAME, nullptr);
            noteMovedSource(item, copy);
            QzArchiveItem* written = nullptr;
            unsigned int fallback = 0;
            unsigned int const result =
                saveDelayItem(context, writer, item, nullptr, &st, &written, &fallback);
            if (result == QzErr::Aborted) {
                failWorkers(context, writer, map, QzErr::Aborted);
                return;
            }
            if (!copy) {
                if (result != 0 || fallback != 0)
                    item->setFlags(0, kMove);
                else
                    checkMovedSource(item, copy);
            }
            if (result == 0) {
                QzCriticalSection hold(map->m_lock);
                map->m_items.emplace(item, DelayItemMap::Written{written, fallback});
            } else if ((item->getFlags() & QzItemFlag::StateMask) == QzItemFlag::StateOther) {
                // A modified entry left out would drop what the archive held.
                failWorkers(context, writer, map, result);
                return;
            }
            uint32_t const count = std::atomic_ref<uint32_t>(m_saveCount).fetch_add(1) + 1;
            if (context->notifyProgress(root, next, Qz_PROGRESS_SAVE, nullptr, count,
                                        m_saveTotal) == QzErr::Aborted) {
                failWorkers(context, writer, map, QzErr::Aborted);
                return;
            }
        } catch (QzException const& e) {
            failWorkers(context, writer, map, e.code);
            return;
        } catch (...) {
            failWorkers(context, writer, map, QzErr::Unexpected);
            return;
        }
    }
}

void DelayArchive::saveTreeMT(ArchiveContext* context, CreateArchive* writer, DelayItemMap* map,
                              bool copy, unsigned int threads) {
    if (!context || !writer || !map) throw QzException(QzErr::InvalidArgument);
    threads = std::clamp(threads, kMinThreads, kMaxThreads);
    std::vector<pthread_t> handles;
    try {
        handles.reserve(threads);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }

    m_saveQueue.reset();
    SaveThreadArgs args{context, this, writer, map, copy};
    bool startFailed = false;
    for (unsigned int i = 0; i < threads; ++i) {
        pthread_t handle;
        if (pthread_create(&handle, nullptr, &saveThread, &args) != 0) {
            m_saveQueue.abort();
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
        m_saveQueue.close();
        joinAll();
        throw QzException(kThreadStartFailed);
    }

    writer->setTreeFlags(kWorkerInsert);
    unsigned int producerCode = 0;
    bool producerFailed = false;
    try {
        QzPtr<QzIterator> folders = m_root.itemIterator(
            QzItemKind::Folders, true, Qz_ITEM_SORT_NONE, QzItemFlag::StateDeleted);
        if (!folders) throw QzException(QzErr::MissingObject);
        while (QzArchiveItem* next = folders->next()) {
            QzStat st;
            st.setUsageMask(0xFFFF);
            next->getStat(st, QZ_ITEM_STAT_FULL_NAME, nullptr);
            unsigned int const flags = next->getFlags();
            if (flags & QzItemFlag::VirtualFolder) st.setUsageMask(QzStatMask::Name);
            auto* const wrapper = qzQuery<ArchiveFolderItem>(next);
            QzArchiveItem* const real = wrapper ? wrapper->getRealItem() : nullptr;
            if (!(flags & QzItemFlag::VirtualFolder) &&
                (flags & QzItemFlag::StateMask) == QzItemFlag::StateDefault && real) {
                // An old folder entry is copied as it is stored, bytes and
                // all, as the single-threaded save copies it.
                writer->addExistingItem(context, m_source.get(), real, nullptr, &st, nullptr);
                continue;
            }
            noteMovedSource(pendingOf(next), copy);
            writer->addFolder(context, st, nullptr, nullptr);
        }
        QzPtr<QzIterator> entries = m_root.itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE,
                                                        QzItemFlag::StateDeleted);
        if (!entries) throw QzException(QzErr::MissingObject);
        std::vector<Pending> pending;
        while (QzArchiveItem* next = entries->next()) {
            auto* entry = qzQuery<QzArchiveItem>(next);
            if (!entry) continue;
            unsigned int const state = entry->getFlags() & QzItemFlag::StateMask;
            if (state == QzItemFlag::StateDefault) {
                QzStat st;
                st.setUsageMask(0xFFFF);
                entry->getStat(st, QZ_ITEM_STAT_FULL_NAME, nullptr);
                writer->addExistingItem(context, m_source.get(), entry, nullptr, &st, nullptr);
            } else if (state == QzItemFlag::StateAdded || state == QzItemFlag::StateOther) {
                pending.push_back({entry->getSize(), entry});
            }
        }
        queueLargestFirst(m_saveQueue, pending);
    } catch (QzException const& e) {
        producerFailed = true;
        producerCode = e.code != 0 ? e.code : QzErr::Unexpected;
    } catch (std::bad_alloc const&) {
        producerFailed = true;
        producerCode = QzErr::OutOfMemory;
    } catch (...) {
        producerFailed = true;
        producerCode = QzErr::Unexpected;
    }
    if (producerFailed)
        m_saveQueue.abort();
    else
        m_saveQueue.close();
    joinAll();

    // A worker's code first: a producer failure after a worker gave the
    // writer up is only its consequence.
    unsigned int workerCode;
    {
        QzCriticalSection hold(map->m_lock);
        workerCode = map->failure;
    }
    if (workerCode != 0) throw QzException(workerCode);
    if (producerFailed) throw QzException(producerCode);
}
