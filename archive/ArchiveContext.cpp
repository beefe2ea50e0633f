#include "archive/ArchiveContext.h"

#include <mutex>
#include <new>
#include <utility>

#include "foundation/QzArchiveRootFolder.h"
#include "foundation/object/QzErrors.h"

namespace {

std::atomic<QzArchiveFileOpener> g_archiveFileOpener{nullptr};

template <class T>
void* answerOf(QzPtr<T> const& listener, unsigned int id) {
    return listener ? listener->getInterface(id) : nullptr;
}

}  // namespace

void qzSetArchiveFileOpener(QzArchiveFileOpener opener) noexcept {
    g_archiveFileOpener.store(opener);
}

QzArchiveFileOpener qzGetArchiveFileOpener() noexcept {
    return g_archiveFileOpener.load();
}

QzPtr<QzArchiveContext> qzCreateArchiveContext(QzSession* session) {
    if (!session || !session->getInterface(QzIid::SessionClass))
        throw QzException(QzErr::InvalidArgument);
    return QzPtr<QzArchiveContext>(ArchiveContext::create(session).get());
}

bool ArchiveContext::TextLess::operator()(QzString const& a, QzString const& b) const {
    return QzString::compare(a.c_str(), b.c_str()) < 0;
}

ArchiveContext::ArchiveContext(QzSession* sessionObject) : session(sessionObject) {}

ArchiveContext::~ArchiveContext() {
    // Listeners first, then the objects and streams, the session last.
    archiveLocator = nullptr;
    passwordListener = nullptr;
    splitListener = nullptr;
    filterListener = nullptr;
    for (auto& listener : progressListeners)
        listener = nullptr;
    progressListeners.clear();
    archiveObjects.clear();
    namedObjects.clear();
    archiveCache.clear();
    archiveStreams.clear();
}

QzPtr<ArchiveContext> ArchiveContext::create(QzSession* session) {
    if (!session) throw QzException(QzErr::InvalidArgument);
    return qzMake<ArchiveContext>(session);
}

ArchiveContext* ArchiveContext::from(QzArchiveContext* context) {
    return qzQuery<ArchiveContext>(context);
}

void* ArchiveContext::getInterface(unsigned int id) {
    if (void* own =
            qzAnswer<QzArchiveContextNotify, QzPart<QzArchiveContext2, QzIid::ArchiveContext>,
                     ArchiveContext>(this, id))
        return own;
    switch (id) {
        case QzIid::Session:
        case QzIid::SessionClass:
            return answerOf(session, id);
        default:
            break;
    }
    QzCriticalSection lock(mutex);
    switch (id) {
        case QzIid::ItemFilterListener:
            return answerOf(filterListener, id);
        case QzIid::PasswordListener:
            return answerOf(passwordListener, id);
        case QzIid::SplitArchiveListener:
            return answerOf(splitListener, id);
        case QzIid::ArchiveLocator:
            return answerOf(archiveLocator, id);
        default:
            return nullptr;
    }
}

QzSessionPtr ArchiveContext::getSession() {
    return session;
}

void ArchiveContext::addProgressListener(QzProgressListener* listener) {
    if (!listener) throw QzException(QzErr::InvalidArgument);
    QzProgressListenerQuiet* const quiet = qzQuery<QzProgressListenerQuiet>(listener);
    QzCriticalSection lock(mutex);
    std::unique_lock<std::shared_mutex> const list(listenerList);
    try {
        quietParts.reserve(progressListeners.size() + 1);
        progressListeners.emplace_back(listener);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    quietParts.push_back(quiet);  // room reserved: cannot throw
}

void ArchiveContext::removeProgressListener(QzProgressListener* listener) {
    QzPtr<QzProgressListener> removed;  // released after the unlock
    QzCriticalSection lock(mutex);
    std::unique_lock<std::shared_mutex> const list(listenerList);
    for (size_t i = 0; i < progressListeners.size(); ++i) {
        if (progressListeners[i].get() == listener) {
            removed = std::move(progressListeners[i]);
            progressListeners.erase(progressListeners.begin() + static_cast<ptrdiff_t>(i));
            quietParts.erase(quietParts.begin() + static_cast<ptrdiff_t>(i));
            break;
        }
    }
}

void ArchiveContext::removeProgressListeners() {
    std::vector<QzPtr<QzProgressListener>> removed;
    QzCriticalSection lock(mutex);
    std::unique_lock<std::shared_mutex> const list(listenerList);
    removed.swap(progressListeners);
    quietParts.clear();
}

unsigned int ArchiveContext::getProgressListenerCount() {
    QzCriticalSection lock(mutex);
    return static_cast<unsigned int>(progressListeners.size());
}

QzPtr<QzProgressListener> ArchiveContext::getProgressListener(unsigned int index) {
    QzCriticalSection lock(mutex);
    if (index >= progressListeners.size()) throw QzException(QzErr::InvalidArgument);
    return progressListeners[index];
}

namespace {

// Takes the new reference before the old one goes; the old one is handed
// back to be released outside the lock.
template <class T>
QzPtr<T> exchangeListener(QzAutoCriticalSection& mutex, QzPtr<T>& slot, T* value) {
    QzPtr<T> next(value);
    QzCriticalSection lock(mutex);
    std::swap(slot, next);
    return next;
}

template <class T>
QzPtr<T> readListener(QzAutoCriticalSection& mutex, QzPtr<T> const& slot) {
    QzCriticalSection lock(mutex);
    return slot;
}

}  // namespace

QzPtr<QzItemFilterListener> ArchiveContext::getFilterListener() {
    return readListener(mutex, filterListener);
}

void ArchiveContext::setFilterListener(QzItemFilterListener* listener) {
    exchangeListener(mutex, filterListener, listener);
}

QzPtr<QzPasswordListener> ArchiveContext::getPasswordListener() {
    return readListener(mutex, passwordListener);
}

void ArchiveContext::setPasswordListener(QzPasswordListener* listener) {
    exchangeListener(mutex, passwordListener, listener);
}

QzPtr<QzSplitArchiveListener> ArchiveContext::getSplitListener() {
    return readListener(mutex, splitListener);
}

void ArchiveContext::setSplitListener(QzSplitArchiveListener* listener) {
    exchangeListener(mutex, splitListener, listener);
}

QzPtr<QzArchiveLocator> ArchiveContext::getArchiveLocator() {
    return readListener(mutex, archiveLocator);
}

void ArchiveContext::setArchiveLocator(QzArchiveLocator* locator) {
    exchangeListener(mutex, archiveLocator, locator);
}

QzPtr<QzObject> ArchiveContext::findObject(ObjectMap const& map, wchar_t const* name) {
    auto const it = map.find(QzString(name));
    return it == map.end() ? QzPtr<QzObject>() : it->second;
}

QzPtr<QzObject> ArchiveContext::exchangeObject(ObjectMap& map, wchar_t const* name,
                                               QzObject* object, ObjectMap::node_type& removed) {
    QzString key(name);
    auto const it = map.find(key);
    QzPtr<QzObject> previous;
    if (it != map.end()) {
        previous = it->second;
        if (object)
            it->second = object;
        else
            removed = map.extract(it);
        return previous;
    }
    if (object) {
        try {
            map.emplace(std::move(key), QzPtr<QzObject>(object));
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
    }
    return previous;
}

QzPtr<QzObject> ArchiveContext::getObject(wchar_t const* name) {
    QzCriticalSection lock(mutex);
    return findObject(namedObjects, name);
}

QzPtr<QzObject> ArchiveContext::setObject(wchar_t const* name, QzObject* object) {
    ObjectMap::node_type removed;  // released after the unlock
    QzCriticalSection lock(mutex);
    return exchangeObject(namedObjects, name, object, removed);
}

QzPtr<QzObject> ArchiveContext::getArchiveObject(QzArchiveRootFolder* root, wchar_t const* name) {
    QzCriticalSection lock(mutex);
    auto const it = archiveObjects.find(QzPtr<QzArchiveRootFolder>(root));
    return it == archiveObjects.end() ? QzPtr<QzObject>() : findObject(it->second, name);
}

QzPtr<QzObject> ArchiveContext::setArchiveObject(QzArchiveRootFolder* root, wchar_t const* name,
                                                 QzObject* object) {
    ObjectMap::node_type removed;
    QzPtr<QzArchiveRootFolder> key(root);
    QzCriticalSection lock(mutex);
    auto it = archiveObjects.find(key);
    if (it == archiveObjects.end()) {
        if (!object) return QzPtr<QzObject>();
        try {
            it = archiveObjects.emplace(std::move(key), ObjectMap()).first;
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
    }
    return exchangeObject(it->second, name, object, removed);
}

template <class Call>
unsigned int ArchiveContext::notifyAll(Call&& call) {
    QzCriticalSection lock(mutex);
    unsigned int answer = 0;
    for (auto const& listener : progressListeners) {
        unsigned int const each = call(*listener.get());
        if (each != 0) answer = each;
    }
    return answer;
}

bool ArchiveContext::answeredAlone(QzProgressListenerQuiet::Report report, Qz_PROGRESS phase,
                                   unsigned int& answer) {
    std::shared_lock<std::shared_mutex> const list(listenerList);
    unsigned int last = 0;
    for (QzProgressListenerQuiet* const quiet : quietParts) {
        unsigned int each = 0;
        if (!quiet || !quiet->answerAlone(report, phase, each)) return false;
        if (each != 0) last = each;
    }
    answer = last;
    return true;
}

template <class Call>
unsigned int ArchiveContext::notifyReport(QzProgressListenerQuiet::Report report, Qz_PROGRESS phase,
                                          Call&& call) {
    // The workers of a multi-threaded save report every entry's phases:
    // those no listener acts on do not queue them for the mutex.
    unsigned int answer = 0;
    if (answeredAlone(report, phase, answer)) return answer;
    return notifyAll(std::forward<Call>(call));
}

unsigned int ArchiveContext::notifyProgressBegin(QzArchiveRootFolder* root, QzArchiveItem* item,
                                                 Qz_PROGRESS phase, wchar_t const* text,
                                                 unsigned long long total) {
    return notifyReport(QzProgressListenerQuiet::Report::Begin, phase,
                        [&](QzProgressListener& listener) {
                            return listener.onProgressBegin(root, item, phase, text, total);
                        });
}

unsigned int ArchiveContext::notifyProgress(QzArchiveRootFolder* root, QzArchiveItem* item,
                                            Qz_PROGRESS phase, wchar_t const* text,
                                            unsigned long long done, unsigned long long total) {
    return notifyReport(QzProgressListenerQuiet::Report::Step, phase,
                        [&](QzProgressListener& listener) {
                            return listener.onProgress(root, item, phase, text, done, total);
                        });
}

unsigned int ArchiveContext::notifyProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item,
                                               Qz_PROGRESS phase, wchar_t const* text,
                                               unsigned int result) {
    return notifyReport(QzProgressListenerQuiet::Report::End, phase,
                        [&](QzProgressListener& listener) {
                            return listener.onProgressEnd(root, item, phase, text, result);
                        });
}

unsigned int ArchiveContext::notifyProgressResult(QzArchiveRootFolder* root, QzArchiveItem* item,
                                                  Qz_PROGRESS phase, wchar_t const* text,
                                                  unsigned int result) {
    return notifyAll([&](QzProgressListener& listener) {
        unsigned int const begin = listener.onProgressBegin(root, item, phase, text, 0);
        unsigned int const end = listener.onProgressEnd(root, item, phase, text, result);
        return end != 0 ? end : begin;
    });
}

void ArchiveContext::notifySetObject(QzArchiveRootFolder* root, QzArchiveItem* item,
                                     Qz_PROGRESS phase, unsigned int kind, QzObject* object) {
    notifyAll([&](QzProgressListener& listener) {
        auto* const second = qzQuery<QzProgressListener2>(listener);
        if (second) second->onSetObject(root, item, phase, kind, object);
        return 0u;
    });
}

QzPtr<QzStream> ArchiveContext::getArchiveStream(QzArchiveRootFolder* root) {
    QzCriticalSection lock(mutex);
    auto const it = archiveStreams.find(QzPtr<QzArchiveRootFolder>(root));
    return it == archiveStreams.end() ? QzPtr<QzStream>() : it->second;
}

QzPtr<QzStream> ArchiveContext::setArchiveStream(QzArchiveRootFolder* root, QzStream* stream) {
    decltype(archiveStreams)::node_type removed;  // released after the unlock
    QzPtr<QzArchiveRootFolder> key(root);
    QzPtr<QzStream> previous;
    QzCriticalSection lock(mutex);
    auto const it = archiveStreams.find(key);
    if (it != archiveStreams.end()) {
        previous = it->second;
        if (stream)
            it->second = stream;
        else
            removed = archiveStreams.extract(it);
        return previous;
    }
    if (stream) {
        try {
            archiveStreams.emplace(std::move(key), QzPtr<QzStream>(stream));
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
    }
    return previous;
}

QzPtr<QzObject> ArchiveContext::openArchiveObject(wchar_t const* name, Qz_ARCHIVE_TYPE type) {
    // Neither the locator nor the open runs under the mutex: both are handed
    // this context, and the open reports its directory load through it.
    if (QzPtr<QzArchiveLocator> const locator = getArchiveLocator()) {
        QzPtr<QzObject> located = locator->locateArchive(this, name, type);
        if (qz_qi(located, QzIid::ExtractArchiveFile)) return located;
    }
    QzString key(name);
    {
        QzCriticalSection lock(mutex);
        auto const it = archiveCache.find(key);
        if (it != archiveCache.end()) return it->second;
    }
    QzArchiveFileOpener const opener = qzGetArchiveFileOpener();
    if (!opener) throw QzException(QzErr::NotSupported);
    QzPtr<QzObject> opened = opener(session.get(), this, name, type);
    if (!opened) return opened;
    QzCriticalSection lock(mutex);
    try {
        // A second open of the same name that finished first wins; this one
        // is dropped, so one name keeps one archive.
        return archiveCache.try_emplace(std::move(key), opened).first->second;
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}
