#pragma once
// CreateArchive (class 118): the base of every archive writer. It holds what
// all writers share (session, output stream, archive and default item
// options, writer flags, the tree of the entries written so far, the status
// record of the new archive file and the map of hard links already stored),
// answers the folder and root-folder queries from that tree, and offers the
// derived writers the adding of disk files, the reopening or removal of the
// finished output and the line-end translation of entry data. The format's
// own work (the type, the add operations, abort and save) is the derived
// writer's.
//
// Calling order: construct; initialize once; setStat when the new archive has
// a status record; any number of adds; save or abort; release. One thread at
// a time, except that performAddFile may run on several threads at once (the
// multi-threaded save): the link map is guarded by the writer's mutex.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

#include "archive/model/ArchiveRootFolder.h"
#include "archive/model/LinkMap.h"
#include "archive/options/ItemOptions.h"
#include "archive/update/QzCreateArchive.h"
#include "foundation/QzSession.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

class ArchiveOptions;

class CreateArchive : public QzImplements<QzCreateArchive> {
  public:
    static constexpr QzIidOf<CreateArchive> kIid{QzIid::CreateArchiveClass};

    // 1, 6, 10 and 118 the writer; 5 the archive options; 25 the default
    // item options; 30 the session; 102 and 106 the root folder; any other
    // number the output stream's answer (null without output). A derived
    // writer answers its own class number and passes the rest here.
    void* getInterface(unsigned int id) override;

    // The root folder's; 102 before initialize.
    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override;
    unsigned int itemCount(unsigned int kinds, bool recursive) override;
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override;
    QzArchiveItem* findItem(wchar_t const* name, unsigned int kinds) override;

    unsigned int getArchiveFlags() override { return writerFlags; }
    // Bit 0x40 always; bit 0x01 (and the tree's case sensitivity) only while
    // the tree is empty; every other bit is ignored. 102 before initialize.
    void setArchiveFlags(unsigned int flags) override;
    QzArchiveOptions* getArchiveOptions() override;
    wchar_t const* getComment() override;
    // The entries' compressed sizes; a solid writer whose entries report
    // none answers the size of its output.
    uint64_t getCompressSize() override;
    QzItemOptions* getItemOptions() override;
    unsigned int getSegmentCount() override;
    QzSession* getSession() override { return session.get(); }
    // The sum of the sizes of every entry at every depth.
    uint64_t getSize() override;
    // The output stream's; without one, 0 and status's mask cleared.
    unsigned int getStat(QzStat* status) override;
    void setComment(wchar_t const* text) override;

    // Takes session and stream (null: 104, nothing changed), stores flags as
    // the whole writer-flag word, holds options (which must be an
    // ArchiveOptions, else 104) or the type's defaults, makes the default
    // item options and the root folder, and adds the sequential flag for an
    // output that cannot seek or archive options with flag 0x02. context is
    // not used. Derived writers that extend it call it first.
    virtual void initialize(QzSession* session, QzArchiveContext* context, QzStream* stream,
                            QzArchiveOptions* options, unsigned int flags);
    // The low three bits of flags are the new entry's state.
    virtual QzArchiveItem* addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                          QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                          QzItemOptions* options, unsigned int flags) = 0;
    // path names the source file for the writer's information (may be null).
    virtual QzArchiveItem* addItemEx(QzArchiveContext* context, QzStat& status,
                                     QzArchiveFolder* folder, wchar_t const* path, QzStream* source,
                                     QzItemOptions* options, unsigned int flags) = 0;

    // The status record applied to the finished archive file (every field,
    // usage mask included).
    void setStat(QzStat const& status);
    QzStat const& getOwnStat() const noexcept { return ownStat; }

    // Flushes and closes the output and reopens it for reading: a file by
    // its path (after applying status, or the own status record, when its
    // mask is not 0), a volume set through the registered factory. Empty for
    // any other output, a file made from a descriptor, or with writer flag
    // 0x40. A failure to set the status or reopen throws QzFileException.
    QzPtr<QzStream> makeExtractStream(QzArchiveContext* context, QzStat const* status);
    // Removes what was written: a file output is closed, let go and deleted
    // (5 when the file system refuses), a volume set deletes its files; any
    // other output is left alone. 0 otherwise.
    unsigned int deleteArchive();
    // The line-end style storing applies with options (null: the defaults):
    // 0 for binary content, else the options' style.
    Qz_EOL getTranslateMode(QzItemOptions* options);
    // stream, wrapped in a line-end translation when the options ask for
    // one (detecting text from the data for content type 2); otherwise
    // stream itself.
    QzPtr<QzStream> getTranslateStream(QzArchiveContext* context, QzStream* stream,
                                       QzItemOptions* options);

    // Adds the disk file at path as an entry through addItemEx: a symbolic
    // link as a link unless the options follow links, a device, FIFO or
    // socket as data only when the options ask for it, a further name of a
    // hard-linked file (options flag 0x0020) as a link to the first entry.
    // The file is opened without following links (unless they are followed)
    // and without waiting, and must still be what status recorded: a file
    // that changed its kind, owner or device since is skipped with the code
    // 103. *item receives the new entry or null; the result is 0 or the code
    // of opening the file. linkFlags is not used.
    unsigned int performAddFile(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                                wchar_t const* path, QzItemOptions* options, unsigned int flags,
                                unsigned int linkFlags, QzArchiveItem** item);

    // The flags the derived writers pass to the root folder's addItem when
    // they enter a new entry; the delayed-update archive sets them.
    unsigned int getTreeFlags() const noexcept { return treeFlags; }
    void setTreeFlags(unsigned int flags) noexcept { treeFlags = flags; }
    // Set on the outer writer of a nested pair: it then reports no progress
    // of its own.
    bool isQuiet() const noexcept { return quiet; }
    void setQuiet(bool value) noexcept { quiet = value; }

  protected:
    // Writer flags 1, no root, session, output or options; a new, empty link
    // map (no memory: 101).
    CreateArchive();
    // Releases what it holds; writes, closes and deletes nothing.
    ~CreateArchive() override;

    // For a derived writer's constructor: initialize replaces the word.
    void setWriterFlags(unsigned int flags) noexcept { writerFlags = flags; }
    // The tree; 102 before initialize.
    ArchiveRootFolder& rootFolder();
    ArchiveRootFolder* getRoot() const noexcept { return root.get(); }
    QzStream* getOutput() const noexcept { return output.get(); }
    // The stream whose answers getInterface passes on: the output. A writer
    // whose output another thread may let go of while it is queried (the
    // multi-threaded writer's abort) answers one that stays.
    virtual QzStream* queriedOutput() const noexcept { return output.get(); }
    ArchiveOptions* getOptions() const noexcept { return archiveOptions.get(); }
    ItemOptions* getDefaultItemOptions() const noexcept { return itemOptions.get(); }
    LinkMapMap* getLinkMap() const noexcept { return linkMap.get(); }

  private:
    // The hard-link steps of performAddFile, under linkLock.
    QzPtr<QzStringObject> findLinkName(uint64_t device, uint64_t inode);
    void recordLinkName(uint64_t device, uint64_t inode, QzArchiveItem* entry);
    // The first name of a hard-linked file: its entry's name once one is
    // stored, after waiting while another thread stores one. Empty when no
    // name is stored: the caller claims the file and stores its data, and
    // must end the claim (releaseLinkClaim) whatever comes of it. Decided in
    // this thread's turn (LinkTurns), so that the order of the names, not
    // of the threads, chooses the one with the data.
    QzPtr<QzStringObject> firstLinkName(uint64_t device, uint64_t inode);
    void releaseLinkClaim(uint64_t device, uint64_t inode);

    uint32_t writerFlags = QzWriterFlag::CaseSensitive;
    uint32_t treeFlags = 0;
    // Declared in the reverse of the order in which they are released.
    QzStat ownStat;
    QzPtr<ArchiveRootFolder> root;
    QzPtr<QzSession> session;
    QzPtr<QzStream> output;
    QzPtr<ArchiveOptions> archiveOptions;
    QzPtr<ItemOptions> itemOptions;
    bool quiet = false;
    QzPtr<LinkMapMap> linkMap;
    // Guards linkMap and its node maps: performAddFile runs on several
    // threads in the multi-threaded save.
    QzAutoCriticalSection linkLock;
    // The files (device, inode) whose first name is being stored; a further
    // name waits until it is known whether that one was. Taken before
    // linkLock, never after it.
    std::mutex claimLock;
    std::condition_variable claimEnded;
    std::set<std::pair<uint64_t, uint64_t>> claimed;
};
