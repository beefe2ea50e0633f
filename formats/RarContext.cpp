/*
 * Keeps the records of open unrar handles in one list behind a mutex and ties each record to the
 * life of its handle. A RarHandleScope adds the record, which gives it its key, and then hands
 * that key to unrar along with the callback, which looks the record up by it. On the way out the
 * record is removed before the handle is closed.
 */
#include "formats/RarContext.h"

#include <new>

#include "formats/RarExtractArchive.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

RarContextMap g_RarContextMap;

QzPtr<RarContext> RarContext::create(QzArchiveContext* context, RarExtractArchive* reader,
                                     QzArchiveItem* item) {
    QzPtr<RarContext> held = qzMake<RarContext>();
    held->context = context;
    held->reader = QzPtr<RarExtractArchive>(reader);
    held->currentItem = QzPtr<QzArchiveItem>(item);
    return held;
}

RarContext::~RarContext() = default;

RarContextMap::~RarContextMap() {
    std::lock_guard<std::mutex> const guard(lock);
    for (QzPtr<RarContext> const& context : contexts)
        if (context && context->reader) context->reader->cleanup();
    contexts.clear();
}

void RarContextMap::add(RarContext* context) {
    if (!context) throw QzException(QzErr::InvalidArgument);
    std::lock_guard<std::mutex> const guard(lock);
    for (;;) {
        RarParam candidate = nextKey;
        nextKey = candidate + 1;
        // The count wraps here: with nextKey at -2 the key tried is 0, and 1 comes next.
        if (nextKey == -1) {
            candidate = 0;
            nextKey = 1;
        }
        bool taken = false;
        for (QzPtr<RarContext> const& held : contexts) {
            if (!held) throw QzException(QzErr::MissingObject);
            if (held->key == candidate) taken = true;
        }
        // After a wrap, a handle open for long may still hold this number; the next one is tried.
        if (taken) continue;
        context->key = candidate;
        try {
            contexts.emplace_back(context);
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
        return;
    }
}

QzPtr<RarContext> RarContextMap::find(RarParam key) {
    std::lock_guard<std::mutex> const guard(lock);
    for (QzPtr<RarContext> const& held : contexts)
        if (held && held->key == key) return held;
    return {};
}

void RarContextMap::remove(RarParam key) {
    std::lock_guard<std::mutex> const guard(lock);
    for (auto it = contexts.begin(); it != contexts.end(); ++it) {
        if (!*it) throw QzException(QzErr::MissingObject);
        if ((*it)->key == key) {
            contexts.erase(it);
            return;
        }
    }
}

void RarContextMap::setNextKey(RarParam key) {
    std::lock_guard<std::mutex> const guard(lock);
    nextKey = key;
}

RarHandleScope::RarHandleScope(void* handle, RarContext* context) : unrar(handle), key(0) {
    try {
        g_RarContextMap.add(context);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handle has to be closed here.
        RARCloseArchive(unrar);
        throw;
    }
    key = context->key;
    RARSetCallback(unrar, &MyRarCallback, key);
}

RarHandleScope::~RarHandleScope() {
    try {
        g_RarContextMap.remove(key);
    } catch (QzException const&) {
    }
    RARCloseArchive(unrar);
}
