#pragma once
// ExtractArchive (class 137): the common base of every archive reader. It
// implements QzExtractArchive over an ArchiveRootFolder that the concrete
// reader fills when it loads the archive's directory, and keeps what every
// reader needs: session, archive and item options, input stream, archive
// flags and the stream locks through which several archive contexts read one
// archive at once. On top of the reader's extractStream it supplies the
// generic copy of an item into a stream (extractToStream) and
// the one-pass walk over all items (extractArchive).
#include <cstdint>

#include "archive/extract/QzExtractArchive.h"
#include "archive/model/ArchiveRootFolder.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// A reader supplies getArchiveType, extractStream and loadDirectory, answers
// its own numbers in getInterface before handing the rest to this class, and
// replaces whatever else its format needs (the checks its extractStream
// carries with QzExtractFlag::Checked, at least qzLengthChecks; its own
// one-pass walk, a stream of its own).
//
// Every operation that needs the root folder throws 102 before initialize.
// Only lock, unlock and queryLockCount take the lock mutex; everything else
// is used by one thread at a time, or by several once each has taken lock
// kind 1 and reads through its own stream.
class ExtractArchive : public QzImplements<QzExtractArchive> {
  public:
    static constexpr QzIidOf<ExtractArchive> kIid{QzIid::ExtractArchiveClass};

    // 1, 6, 20, 137: this archive; 5: the archive options; 25: the item
    // options; 30: the session; 102, 106: the root folder; any other: the
    // stream's answer (a volume stream's interfaces), else null.
    void* getInterface(unsigned int id) override;

    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override;
    unsigned int itemCount(unsigned int kinds, bool recursive) override;
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override;
    QzArchiveItem* findItem(wchar_t const* path, unsigned int kinds) override;

    // The stored flags, with SfxStub computed from the root folder.
    unsigned int getArchiveFlags() override;
    // Stored unchanged (SfxStub is computed all the same).
    void setArchiveFlags(unsigned int value) override { flags = value; }
    QzArchiveOptions* getArchiveOptions() override { return archiveOptions.get(); }
    wchar_t const* getComment() override;
    // Sums over every item; nothing is cached. A solid archive whose items
    // record no compressed size reports its stream's size.
    uint64_t getCompressSize() override;
    QzItemOptions* getItemOptions() override { return itemOptions.get(); }
    unsigned int getSegmentCount() override;
    QzSession* getSession() override { return session.get(); }
    uint64_t getSize() override;
    // The stream's answer; without a stream the record's mask is cleared and
    // 0 returned.
    unsigned int getStat(QzStat* status) override;

    // The reader's extractStream, copied into target (with progress phase 5
    // when flags has QzExtractFlag::Progress and there is a context, and
    // with its checks when flags has QzExtractFlag::Verify). 0, with
    // target untouched, when the item has no data stream.
    uint64_t extractToStream(QzArchiveContext* context, QzArchiveItem* item, QzStream* target,
                             unsigned int extractFlags) override;
    // The items of the tree in its unsorted order, folders included.
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int extractFlags) override;
    // A window of the self-extractor size from the stream's start; moves the
    // stream.
    QzPtr<QzStream> getSfxStream() override;
    bool lock(QzArchiveContext* context, Qz_EXTRACT_LT kind) override;
    bool unlock(QzArchiveContext* context, Qz_EXTRACT_LT kind) override;
    unsigned int queryLockCount(Qz_EXTRACT_LT kind) override;

    // Closes the stream and drops it; nothing when there is none.
    virtual void closeStream();
    // The stream read (a volume set's for a split archive), or null.
    QzStream* archiveStream() const noexcept { return stream.get(); }
    // Keeps the session (null: 104), the options (or the defaults of the
    // archive type) and, with a stream, that stream and the given tree (then
    // required: 104); without a stream a new empty tree. Binds the tree to
    // this archive. Archive options asking for a sequential read set
    // Sequential.
    virtual void initialize(QzSession* session, QzArchiveOptions* archiveOptions,
                            QzItemOptions* itemOptions, QzStream* stream, ArchiveRootFolder* root);
    // Keeps the stream (null: 104); one that cannot seek sets Sequential.
    virtual bool initializeStream(QzStream* stream);
    // Reads the directory into the root folder; false for an archive that
    // cannot be read.
    virtual bool loadDirectory(QzArchiveContext* context) = 0;

  protected:
    ExtractArchive() = default;
    ~ExtractArchive() override;

    // Sets LinkTarget on the entries the first count link entries lead to.
    void establishLink(unsigned int count);

    // For derived readers.
    ArchiveRootFolder& rootFolder();

  private:
    unsigned int flags = 1;
    QzPtr<ArchiveRootFolder> root;
    QzPtr<QzSession> session;
    QzPtr<QzArchiveOptions> archiveOptions;
    QzPtr<QzItemOptions> itemOptions;
    QzPtr<QzStream> stream;
    QzAutoCriticalSection lockMutex;
    uint32_t useLocks = 0;
    uint32_t streamLocks = 0;
};

class ArchiveContext;

// A listing that ended on damage: reader is marked ListingDamaged (it is
// not rewritten from what it lists) and phase 10 ends with code and the
// place, "offset N" in the archive's (decoded) bytes, for the listener to
// report. The entries listed before the damage stay.
void qzListingDamaged(ArchiveContext* context, QzArchiveRootFolder& reader, unsigned int code,
                      uint64_t offset);
