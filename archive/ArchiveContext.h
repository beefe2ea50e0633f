#pragma once
// The archive context: listeners, named objects, the archives' private
// streams and the archives opened by name for one operation, under one
// non-recursive mutex, and the progress bus that reports to the listeners.
#include <atomic>
#include <map>
#include <shared_mutex>
#include <vector>

#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveType.h"
#include "foundation/streams/QzStream.h"

class QzExtractArchiveFile;  // archive/extract/QzExtractArchiveFile.h

// What the context calls to open an archive file by name, the archive
// returned through its QzObject part. The opening code
// (archive/extract/QzArchiveOpen.h) registers its opener when the library is
// loaded; the slot stands here, below the readers, so that the context does
// not depend on them.
using QzArchiveFileOpener = QzPtr<QzObject> (*)(QzSession* session, QzArchiveContext* context,
                                                wchar_t const* name, Qz_ARCHIVE_TYPE type);
// Null removes the opener; the context then refuses to open (100).
void qzSetArchiveFileOpener(QzArchiveFileOpener opener) noexcept;
QzArchiveFileOpener qzGetArchiveFileOpener() noexcept;

class ArchiveContext final : public QzImplements<QzArchiveContext2, QzArchiveContextNotify> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ArchiveContext> kIid{QzIid::ArchiveContextClass};

    // Null throws 104, no memory 101.
    static QzPtr<ArchiveContext> create(QzSession* session);
    // The concrete context of any context (getInterface(101)); null for null
    // or for a foreign object.
    static ArchiveContext* from(QzArchiveContext* context);

    // 0: the notification part (the foundation's rule); 61, 101: the
    // context; 24, 27, 29, 45: the listener's own answer; 30, 156: the
    // session's answer; anything else null.
    void* getInterface(unsigned int id) override;

    QzSessionPtr getSession() override;
    void addProgressListener(QzProgressListener* listener) override;
    void removeProgressListener(QzProgressListener* listener) override;
    void removeProgressListeners() override;
    unsigned int getProgressListenerCount() override;
    QzPtr<QzProgressListener> getProgressListener(unsigned int index) override;
    QzPtr<QzItemFilterListener> getFilterListener() override;
    void setFilterListener(QzItemFilterListener* listener) override;
    QzPtr<QzPasswordListener> getPasswordListener() override;
    void setPasswordListener(QzPasswordListener* listener) override;
    QzPtr<QzSplitArchiveListener> getSplitListener() override;
    void setSplitListener(QzSplitArchiveListener* listener) override;
    QzPtr<QzObject> getObject(wchar_t const* name) override;
    QzPtr<QzObject> setObject(wchar_t const* name, QzObject* object) override;
    QzPtr<QzObject> getArchiveObject(QzArchiveRootFolder* root, wchar_t const* name) override;
    // Storing null for an archive without a map of its own does nothing.
    QzPtr<QzObject> setArchiveObject(QzArchiveRootFolder* root, wchar_t const* name,
                                     QzObject* object) override;
    QzPtr<QzArchiveLocator> getArchiveLocator() override;
    void setArchiveLocator(QzArchiveLocator* locator) override;
    // Not locked.
    unsigned int getFlags() override { return flags.load(std::memory_order_relaxed); }
    void setFlags(unsigned int value) override { flags.store(value, std::memory_order_relaxed); }

    // The progress bus. Each call reports to every listener in order under
    // the mutex and returns the last non-zero answer (0 when all answered 0
    // or there is none). A listener that throws ends the call: the
    // exception passes, the later listeners are not called. A begin, step
    // or end that every listener answers alone (QzProgressListenerQuiet),
    // or that no listener hears, takes no mutex: it holds only the shared
    // side of the list's lock.
    unsigned int notifyProgressBegin(QzArchiveRootFolder* root, QzArchiveItem* item,
                                     Qz_PROGRESS phase, wchar_t const* text,
                                     unsigned long long total) override;
    unsigned int notifyProgress(QzArchiveRootFolder* root, QzArchiveItem* item, Qz_PROGRESS phase,
                                wchar_t const* text, unsigned long long done,
                                unsigned long long total) override;
    unsigned int notifyProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item,
                                   Qz_PROGRESS phase, wchar_t const* text,
                                   unsigned int result) override;
    // A phase with only an outcome: each listener sees a begin with total 0,
    // then the end; both answers count, in that order.
    unsigned int notifyProgressResult(QzArchiveRootFolder* root, QzArchiveItem* item,
                                      Qz_PROGRESS phase, wchar_t const* text, unsigned int result);
    // Hands object to the listeners that answer 74.
    void notifySetObject(QzArchiveRootFolder* root, QzArchiveItem* item, Qz_PROGRESS phase,
                         unsigned int kind, QzObject* object);

    // The private stream a reader registers for an archive while it holds
    // the archive locked. set returns the stream registered before and
    // registers the new one unless it is null.
    QzPtr<QzStream> getArchiveStream(QzArchiveRootFolder* root);
    QzPtr<QzStream> setArchiveStream(QzArchiveRootFolder* root, QzStream* stream);

    // The named archive file opened for reading: the locator's archive when
    // it has one (not cached), else the one this context opened before under
    // exactly that name (whatever type is asked), else the file opened by
    // the registered opener and kept until the context ends. The open runs
    // without the mutex held: it reports its progress through this context.
    // No opener registered: 100. Errors of the open pass; nothing is cached
    // then. Empty when the open gave nothing or an archive that does not
    // answer Archive::kIid.
    template <class Archive = QzExtractArchiveFile>
    QzPtr<Archive> openArchiveFile(wchar_t const* name, Qz_ARCHIVE_TYPE type) {
        QzPtr<QzObject> const archive = openArchiveObject(name, type);
        return QzPtr<Archive>(qzQuery<Archive>(archive));
    }
    // The same, as the archive's QzObject part.
    QzPtr<QzObject> openArchiveObject(wchar_t const* name, Qz_ARCHIVE_TYPE type);

  private:
    explicit ArchiveContext(QzSession* session);
    ~ArchiveContext() override;

    struct TextLess {
        bool operator()(QzString const& a, QzString const& b) const;
    };
    using ObjectMap = std::map<QzString, QzPtr<QzObject>, TextLess>;

    // Under the mutex.
    static QzPtr<QzObject> findObject(ObjectMap const& map, wchar_t const* name);
    // Replaces or removes the entry of name; a removed node goes to removed,
    // to be released after the unlock. Nothing changes when it throws.
    static QzPtr<QzObject> exchangeObject(ObjectMap& map, wchar_t const* name, QzObject* object,
                                          ObjectMap::node_type& removed);
    template <class Call>
    unsigned int notifyAll(Call&& call);
    // The same for a report a listener may answer alone: true, with the
    // answer, when every listener did.
    bool answeredAlone(QzProgressListenerQuiet::Report report, Qz_PROGRESS phase,
                       unsigned int& answer);
    template <class Call>
    unsigned int notifyReport(QzProgressListenerQuiet::Report report, Qz_PROGRESS phase,
                              Call&& call);

    QzSessionPtr const session;
    QzAutoCriticalSection mutex;
    std::map<QzPtr<QzArchiveRootFolder>, QzPtr<QzStream>> archiveStreams;
    ObjectMap archiveCache;
    ObjectMap namedObjects;
    std::map<QzPtr<QzArchiveRootFolder>, ObjectMap> archiveObjects;
    std::vector<QzPtr<QzProgressListener>> progressListeners;
    // Each listener's quiet part, or null; beside progressListeners. Both
    // change under the mutex and the exclusive side of listenerList, and
    // are read under either.
    std::vector<QzProgressListenerQuiet*> quietParts;
    std::shared_mutex listenerList;
    QzPtr<QzItemFilterListener> filterListener;
    QzPtr<QzSplitArchiveListener> splitListener;
    QzPtr<QzPasswordListener> passwordListener;
    QzPtr<QzArchiveLocator> archiveLocator;
    std::atomic<unsigned int> flags{0};
};
