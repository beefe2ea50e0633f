#pragma once
// The context of one archive operation (interface 61, refined by
// QzArchiveContext2 with a flags word) and the listener interfaces it holds:
// progress (28, 74, 235), item filter (24, 60), passphrase (27), split archive
// (29) and the archive locator (45). ArchiveContext (archive/ArchiveContext.h)
// is the one implementation; library code reaches its notification side and
// its archive streams through getInterface(101).
//
// Listener answers: 0 go on, 4 abort the operation; any other answer is
// read only by the code that asked.
#include <cstdint>

#include "foundation/QzArchiveServices.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzObjBase.h"

class QzStat;
class QzString;

// Receives every report of the progress bus. root, item and text may each be
// null. Called with the context's lock held: a listener must not call a
// locking operation of the same context.
class QzProgressListener : public QzObject {
  public:
    static constexpr QzIidOf<QzProgressListener> kIid{QzIid::ProgressListener};

    virtual unsigned int onProgressBegin(QzArchiveRootFolder* root, QzArchiveItem* item,
                                         Qz_PROGRESS phase, wchar_t const* text,
                                         unsigned long long total) = 0;
    virtual unsigned int onProgress(QzArchiveRootFolder* root, QzArchiveItem* item,
                                    Qz_PROGRESS phase, wchar_t const* text, unsigned long long done,
                                    unsigned long long total) = 0;
    // result 0 is success, any other value the error or warning code.
    virtual unsigned int onProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item,
                                       Qz_PROGRESS phase, wchar_t const* text,
                                       unsigned int result) = 0;

  protected:
    ~QzProgressListener() = default;
};

// A progress listener that also takes objects handed out by a reporter (the
// OpenPGP reader's packets). The answer is not read.
class QzProgressListener2 : public QzProgressListener {
  public:
    static constexpr QzIidOf<QzProgressListener2> kIid{QzIid::ProgressListener2};

    virtual unsigned int onSetObject(QzArchiveRootFolder* root, QzArchiveItem* item,
                                     Qz_PROGRESS phase, unsigned int kind, QzObject* object) = 0;

  protected:
    ~QzProgressListener2() = default;
};

// A progress listener with reports it answers from no state of its own (the
// phases it draws nothing for): the context hands those to answerAlone in
// place of the report, without its lock and on several threads at once, so
// that the threads reporting them do not queue for the lock. A report that
// some listener does want goes to every listener under the lock as before.
class QzProgressListenerQuiet : public QzProgressListener {
  public:
    static constexpr QzIidOf<QzProgressListenerQuiet> kIid{QzIid::ProgressListenerQuiet};

    enum class Report : uint8_t { Begin, Step, End };
    // True, with the listener's answer, when the report of that kind in
    // phase would change nothing in the listener; false: it wants the
    // report itself. Safe on any thread, concurrently with every call.
    virtual bool answerAlone(Report report, Qz_PROGRESS phase, unsigned int& answer) noexcept = 0;

  protected:
    ~QzProgressListenerQuiet() = default;
};

// An item filter listener that may rewrite the candidate's name in place.
class QzItemFilterListener2 : public QzItemFilterListener {
  public:
    static constexpr QzIidOf<QzItemFilterListener2> kIid{QzIid::ItemFilterListener2};

    virtual unsigned int onFilterItem2(QzArchiveRootFolder* root, QzString& name, QzStat& stat,
                                       FILTER_ACTION action) = 0;

  protected:
    ~QzItemFilterListener2() = default;
};

// Finds an archive that is already open elsewhere (a delayed-update archive
// answers interface 21 with itself). Empty when it does not know the name.
class QzArchiveLocator : public QzObject {
  public:
    virtual QzPtr<QzObject> locateArchive(QzArchiveContext* context, wchar_t const* name,
                                          Qz_ARCHIVE_TYPE type) = 0;

  protected:
    ~QzArchiveLocator() = default;
};

// Interface 61. Every slot after the QzObject ones answers as a context with
// nothing set unless overridden (getters empty, setters ignored, an index
// refused with 104), so that a double overrides only what it uses;
// ArchiveContext overrides them all. The getters return new references.
class QzArchiveContext : public QzObject {
  public:
    virtual QzSessionPtr getSession();

    // Listeners are called in the order they were added; one added twice is
    // called twice. Null throws 104.
    virtual void addProgressListener(QzProgressListener* listener);
    // Removes the first entry of that listener; an absent one is ignored.
    virtual void removeProgressListener(QzProgressListener* listener);
    virtual void removeProgressListeners();
    virtual unsigned int getProgressListenerCount();
    // An index not below the count throws 104.
    virtual QzPtr<QzProgressListener> getProgressListener(unsigned int index);

    // The single listeners: null clears.
    virtual QzPtr<QzItemFilterListener> getFilterListener();
    virtual void setFilterListener(QzItemFilterListener* listener);
    virtual QzPtr<QzPasswordListener> getPasswordListener();
    virtual void setPasswordListener(QzPasswordListener* listener);
    virtual QzPtr<QzSplitArchiveListener> getSplitListener();
    virtual void setSplitListener(QzSplitArchiveListener* listener);

    // Named objects that one step of an operation leaves for a later one
    // ("qz_PwdCache", "qz_DecryptMethods", "qz_MyStore", "qz_CentralMethod",
    // "qz_EncryptMethods"). Names compare case-sensitively.
    virtual QzPtr<QzObject> getObject(wchar_t const* name);
    // Returns what was stored under the name before and stores object in its
    // place; null removes the name.
    virtual QzPtr<QzObject> setObject(wchar_t const* name, QzObject* object);
    // The same, in a map of the archive's own (keyed by the archive object).
    virtual QzPtr<QzObject> getArchiveObject(QzArchiveRootFolder* root, wchar_t const* name);
    virtual QzPtr<QzObject> setArchiveObject(QzArchiveRootFolder* root, wchar_t const* name,
                                             QzObject* object);

    virtual QzPtr<QzArchiveLocator> getArchiveLocator();
    virtual void setArchiveLocator(QzArchiveLocator* locator);

  protected:
    ~QzArchiveContext() = default;
};

// A flags word kept for the context's users; the context gives no bit a
// meaning. getInterface(61) answers this interface.
class QzArchiveContext2 : public QzArchiveContext {
  public:
    virtual unsigned int getFlags();
    virtual void setFlags(unsigned int flags);

  protected:
    ~QzArchiveContext2() = default;
};

// A new context for one operation. A null session, or one that is not the
// system's own (class 156), throws 104.
QzPtr<QzArchiveContext> qzCreateArchiveContext(QzSession* session);
