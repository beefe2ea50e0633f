#pragma once
// DelayArchive (class 132): the editable view of one archive. It is opened
// over an archive that a format reader has loaded, or over nothing for a new
// archive, and holds the archive's whole folder and item tree in memory.
// Edits only change that tree; a save writes a complete new archive through
// a format writer and then reloads the object from it.
//
// Loading does not copy entries: the tree holds the reader's own item
// objects (the same object sits in the reader's folder and here). An entry
// becomes a DelayArchiveItem only when it is added, or when it is changed
// and convertItem replaces it; it then keeps a data link to the reader's
// entry so that its data can still be copied or recompressed at save time.
//
// The object coordinates; the work is done by the units it hands a narrow
// view to: the edit model that owns the tree (DelayEditModel), the
// one-thread walks of a save (DelaySaveWalk), the multi-threaded save
// (DelaySaveMT) and the record of moved sources (MovedSources).
//
// Used by one thread at a time, except for the multi-threaded save, whose
// workers share its queue; the lock counters have a mutex of their own.
#include <cstdint>

#include "archive/extract/QzExtractArchive.h"
#include "archive/model/ArchiveFolder.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/DelayArchiveItem.h"
#include "archive/update/DelayEditModel.h"
#include "archive/update/DelaySaveMT.h"
#include "archive/update/DelaySaveWalk.h"
#include "archive/update/MovedSources.h"
#include "archive/update/QzDelayArchive.h"
#include "foundation/QzSession.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class ArchiveContext;
class CreateArchive;
class QzCreateArchive;

class DelayArchive final : public QzImplements<QzDelayArchive> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<DelayArchive> kIid{QzIid::DelayArchiveClass};

    // Makes the object and loads it from source (null: a new archive of
    // type), then applies options (null: the defaults of the type, also in
    // place of the source's own). 101 without memory; what load throws
    // passes on, nothing made.
    static QzPtr<DelayArchive> create(QzSession* session, Qz_ARCHIVE_TYPE type,
                                      QzExtractArchive* source, QzArchiveOptions* options);

    // 1, 6, 18, 20, 21, 132: the archive; 30: the session; 102: the root
    // folder; any other number (and 30 without a session): the source's
    // answer, null without a source.
    void* getInterface(unsigned int id) override;

    // The tree and the archive-wide values.
    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override;
    unsigned int itemCount(unsigned int kinds, bool recursive) override;
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override;
    QzArchiveItem* findItem(wchar_t const* path, unsigned int kinds) override;
    unsigned int getArchiveFlags() override { return m_archiveFlags; }
    void setArchiveFlags(unsigned int flags) override { m_archiveFlags = flags; }
    QzArchiveOptions* getArchiveOptions() override { return m_archiveOptions.get(); }
    Qz_ARCHIVE_TYPE getArchiveType() override { return m_archiveType; }
    // The own comment when it is not empty, else the source's.
    wchar_t const* getComment() override;
    // Sums over every entry of the tree, deleted ones included.
    uint64_t getCompressSize() override;
    QzItemOptions* getItemOptions() override { return m_itemOptions.get(); }
    // The source's; 1 without a source.
    unsigned int getSegmentCount() override;
    QzSession* getSession() override { return m_session.get(); }
    uint64_t getSize() override;
    // The source's; without a source the record's mask is cleared and 0
    // returned.
    unsigned int getStat(QzStat* status) override;
    // The source's; empty without a source.
    QzPtr<QzStream> getSfxStream() override;

    // The data of entries (DelayArchiveRead.cpp). A pending entry (class
    // 133) reads through its data link, any other goes to the source (102
    // without one). Null items 104; extractStream also without a context
    // for a pending entry, except flags 1 alone with a source.
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    uint64_t extractToStream(QzArchiveContext* context, QzArchiveItem* item, QzStream* target,
                             unsigned int flags) override;
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int flags) override;
    // Kinds 0 and 1 go to the source, counted here without one; kind 2 is
    // the archive's exclusive flag, and while it is set no lock of any kind
    // is granted. lock and unlock need an ArchiveContext (104).
    bool lock(QzArchiveContext* context, Qz_EXTRACT_LT kind) override;
    bool unlock(QzArchiveContext* context, Qz_EXTRACT_LT kind) override;
    unsigned int queryLockCount(Qz_EXTRACT_LT kind) override;
    // Through ExtractFile and ExtractFileSet over this archive.
    unsigned int extractFile(QzArchiveContext* context, QzArchiveItem* item, wchar_t const* target,
                             QzArchiveFolder* folder, QzItemOptions* options, QzItemFilter* filter,
                             unsigned int flags) override;
    unsigned int extractFilePattern(QzArchiveContext* context, wchar_t const* pattern,
                                    wchar_t const* target, QzArchiveFolder* folder,
                                    QzItemOptions* options, QzItemFilter* filter,
                                    unsigned int flags) override;
    unsigned int extractFileSet(QzArchiveContext* context, QzArchiveItemSet* set,
                                wchar_t const* target, QzArchiveFolder* folder,
                                QzItemOptions* options, QzItemFilter* filter, unsigned int flags,
                                unsigned int itemFlags, unsigned int exclude,
                                unsigned int recursive) override;

    // With recompute false: the flags as the load (or the last
    // recomputation) left them. With true: the modified bit from the tree,
    // and update in place dropped where the live entries no longer suit
    // the type.
    unsigned int getDelayFlags(bool recompute) override;

    // The edits and additions (DelayArchiveEdit.cpp, DelayArchiveAdd.cpp),
    // made by the edit model once the archive's checks pass. setComment,
    // modifyItemFlags, modifyItem and the additions need the editable flag
    // (1008). renameItem refuses a name with an empty, "." or ".."
    // component (1010), a name taken by another entry (1005), an entry its
    // parent does not hold and a folder moved into itself (104); on any
    // failure the entry stays where and as it was. The saves
    // (DelayArchiveSave.cpp) hand the tree to the save runners.
    void setComment(wchar_t const* text) override;
    QzArchiveFolderItem* addFolder(QzArchiveContext* context, QzStat& stat, QzArchiveFolder* folder,
                                   QzItemOptions* options) override;
    QzArchiveItem* addLink(QzArchiveContext* context, QzStat& stat, QzDataLink* link,
                           QzArchiveFolder* folder, QzItemOptions* options,
                           unsigned int flags) override;
    QzPtr<QzDataLink> createLocalLink(QzArchiveItem* item) override;
    QzPtr<QzDataLink> createRemoteLink(QzArchiveItem* item) override;
    QzArchiveItem* modifyItem(QzArchiveContext* context, QzArchiveItem* item, QzStat* stat,
                              QzArchiveFolder* folder, QzDataLink* link,
                              QzItemOptions* options) override;
    unsigned int modifyItemFlags(QzArchiveContext* context, QzArchiveItem* item, unsigned int set,
                                 unsigned int clear, bool recursive) override;
    QzArchiveItem* renameItem(QzArchiveContext* context, QzArchiveItem* item,
                              QzArchiveFolder* folder, wchar_t const* name) override;
    void save(QzArchiveContext* context, wchar_t const* path, QzStat const* stat,
              QzArchiveOptions* archiveOptions, QzItemOptions* itemOptions,
              Qz_ITEM_SORT sort) override;
    QzPtr<QzDelayArchive> saveCopy(QzArchiveContext* context, wchar_t const* path,
                                   QzStat const* stat, Qz_ARCHIVE_TYPE type,
                                   QzArchiveOptions* archiveOptions, QzItemOptions* itemOptions,
                                   Qz_ITEM_SORT sort) override;
    QzPtr<QzDelayArchive> saveCopyStream(QzArchiveContext* context, QzStream* stream,
                                         Qz_ARCHIVE_TYPE type, QzArchiveOptions* archiveOptions,
                                         QzItemOptions* itemOptions, Qz_ITEM_SORT sort) override;
    QzArchiveItem* addFile(QzArchiveContext* context, wchar_t const* path, QzArchiveFolder* folder,
                           wchar_t const* name, QzItemOptions* options, QzItemFilter* filter,
                           unsigned int flags) override;
    unsigned int addFilePattern(QzArchiveContext* context, wchar_t const* pattern,
                                QzArchiveFolder* folder, QzItemOptions* options,
                                QzItemFilter* filter, unsigned int flags) override;

    // Rebuilds the whole object from source, or empties it for a new
    // archive (source null). The caller holds its own reference to source.
    // 102 when the source has a path and there is no process-wide file
    // system; the source's exceptions pass on.
    void load(QzExtractArchive* source);
    // Mirrors one folder of a source tree, recursively, into target. Null
    // folders throw 104; an iterator that cannot be made 102.
    void copyTree(QzArchiveFolder* source, ArchiveFolder* target);
    // Turns an entry of the tree into a DelayArchiveItem in place, put into
    // converted; the entry that now stands in the tree (for a folder, its
    // folder entry). An entry that is one already is returned as it is. Null
    // (converted empty) when the entry has no ArchiveFolder as its parent; a
    // null item throws 104.
    QzArchiveItem* convertItem(QzArchiveItem* item, QzPtr<DelayArchiveItem>& converted);
    // Shares options (null: fresh defaults of the type) as the archive's.
    void setOptions(QzArchiveOptions* options);
    // The archive options of one save: a private copy of options, or the
    // archive's own without them; a multi-threaded archive (flag 0x100) has
    // the thread limit capped at the number of processors.
    QzPtr<QzArchiveOptions> validateOptions(QzArchiveOptions* options);
    // The attributes and dates a newly written archive file receives: from
    // stat when given (the self-extractor's execute bits added), else mode
    // 0666 under the umask; dates by the options' archive date. Null options
    // throw 104.
    QzStat getTargetArchiveStat(QzStat const* stat, QzArchiveOptions* options);
    // Empties the tree and drops the source and the comment.
    void clear();

    // Processors this process may run on: online ones within its CPU
    // affinity, never below 1.
    static unsigned int processorCount() noexcept;

    // ---- saving ---------------------------------------------------------
    using DelayItemMap = DelaySaveMT::ItemMap;
    // The multi-threaded walk into writer (see DelaySaveMT::run); what the
    // workers wrote goes to map and is not learned back.
    void saveTreeMT(ArchiveContext* context, CreateArchive* writer, DelayItemMap* map, bool copy,
                    unsigned int threads);
    // After a real save: deletes (or wipes) the sources of moved entries.
    void saveComplete(ArchiveContext* context, QzArchiveOptions* options);
    void saveCompleteDeleteSource(ArchiveContext* context, QzArchiveFolder* folder,
                                  QzArchiveOptions* options);
    // Deletes (or wipes) one moved element's source at path when it is the
    // file the save read, unchanged: 0 when it went, else why it stays.
    unsigned int deleteSource(ArchiveContext* context, QzArchiveItem* element, QzString const& path,
                              unsigned int flags, Qz_FILE_WIPE wipe);
    // Hands the tree to writer (a CreateArchive, else 104) by the walk the
    // writer and sort call for.
    void saveArchive(ArchiveContext* context, QzCreateArchive* writer, QzArchiveOptions* options,
                     Qz_ITEM_SORT sort, bool copy);
    // The save progress (phase 14); each throws 104 without a context.
    void saveBegin(ArchiveContext* context, wchar_t const* text, QzArchiveOptions* options);
    void saveEnd(ArchiveContext* context, QzArchiveOptions* options, unsigned int result);
    // The frame of saveCopy and saveCopyStream: the context (one of its own
    // when none is given), the options, the save progress begun with text
    // and ended, and on a failure its end notice and the writer given up
    // before the failure goes on; itemOptions (may be null) give a wrapped
    // tree its compression. write(context, type, options, writer) makes the
    // writer of the type written, keeps it in writer, writes the tree
    // through it and returns what it wrote.
    template <class Write>
    QzPtr<QzDelayArchive> saveCopyFramed(QzArchiveContext* context, wchar_t const* text,
                                         Qz_ARCHIVE_TYPE type, QzArchiveOptions* archiveOptions,
                                         QzItemOptions* itemOptions, Write const& write);

    // For the save and the edits.
    ArchiveFolder& rootFolder() noexcept { return m_model.root(); }
    QzExtractArchive* getSource() const noexcept { return m_source.get(); }
    wchar_t const* getArchivePath() const noexcept { return m_archivePath.c_str(); }
    wchar_t const* getArchiveFullPath() const noexcept { return m_archiveFullPath.c_str(); }
    bool isCentralEncrypted() const noexcept { return m_centralEncrypted; }

  private:
    DelayArchive(QzSession* session, Qz_ARCHIVE_TYPE type, QzExtractArchive* source);
    ~DelayArchive() override;

    // The tree's name order follows archive flag 0x1.
    void applyCaseRule();

    // The options of one save: the self-extractor kept, the central
    // directory's method carried from the source or asked for again.
    void prepareSaveOptions(ArchiveContext* context, QzArchiveOptions* options);

    // For the reading side: this archive as a reader, and the source (102
    // without one).
    QzExtractArchive* asReader() noexcept;
    QzExtractArchive& requireSource();
    // ---- Files from disk (DelayArchiveAdd.cpp), through the edit model.
    // The entry of a folder found on disk at path and, with add flag 0x1,
    // everything below it.
    QzArchiveFolderItem* newFolder(ArchiveContext* context, wchar_t const* path, QzStat& stat,
                                   QzArchiveFolder* folder, QzItemOptions* options,
                                   QzItemFilter* filter, unsigned int flags);
    // Everything below the folder at path, into top (flat with path storage
    // none); the first entry made, or null when none was.
    QzArchiveItem* addFolderContents(ArchiveContext* context, wchar_t const* path,
                                     QzArchiveFolder* top, QzItemOptions* options,
                                     QzItemFilter* filter, unsigned int flags);
    // Clears the context's central-directory method, then, unless the
    // option flags keep the source's out, sets the method that opened the
    // source's encrypted directory there; whether it did.
    bool carryCentralMethod(ArchiveContext* context, unsigned int optionFlags);
    // The edits' check: the editable flag (1008).
    void requireEditable() const;
    // Attaches the edit model to what the last load (or clear) left.
    void attachModel() noexcept;
    // The scope the save runners work in for one save.
    DelaySaveScope saveScope(ArchiveContext* context, CreateArchive* writer, bool copy);

    QzPtr<QzArchiveOptions> m_archiveOptions;
    QzPtr<QzItemOptions> m_itemOptions;
    DelayEditModel m_model;
    QzPtr<QzExtractArchive> m_source;
    // Valid while m_source is held; not counted.
    QzCentralDirMethod* m_sourceCentralEnd = nullptr;
    QzString m_archivePath;
    QzString m_archiveFullPath;
    uint32_t m_archiveFlags = 1;
    Qz_ARCHIVE_TYPE m_archiveType;
    uint32_t m_delayFlags = 0;
    uint32_t m_currentDelayFlags = 0;
    QzString m_comment;
    QzPtr<QzSession> m_session;
    SaveProgress m_saveProgress;
    bool m_centralEncrypted = false;
    uint64_t m_completeTotal = 0;
    uint64_t m_completeDone = 0;
    uint32_t m_lockCount0 = 0;
    uint32_t m_lockCount1 = 0;
    uint32_t m_exclusiveLock = 0;
    QzAutoCriticalSection m_lockCs;
    // Moved sources of the save in progress; workers add to it.
    MovedSources m_movedSources;
};
