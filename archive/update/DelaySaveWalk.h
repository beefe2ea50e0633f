#pragma once
// DelaySaveWalk: writes the item tree of a delayed-update archive into a
// new archive on one thread, in the tree's order, sorted, or in the order
// the source stores its entries, and writes one pending entry for the
// multi-threaded save's workers.
//
// The archive hands the walk a DelaySaveScope for one save: the tree, the
// source, the writer, and the progress and moved-source records that outlive
// the walk (the save's end notice and its completion read them). The walk
// changes nothing of the tree but the pending entries' move flags and what
// they learn back from the written entries.
#include <cstdint>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzExtractArchive.h"
#include "archive/model/ArchiveFolder.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/update/CreateArchive.h"
#include "archive/update/DelayArchiveItem.h"
#include "archive/update/MovedSources.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveType.h"

// The progress of one save (phase 14): elements done of the total. The
// total is the tree's elements and one step for the end of the save.
struct SaveProgress {
    uint32_t count = 0;
    uint32_t total = 0;
};

// What a save runner works on; borrowed from the archive for one save.
struct DelaySaveScope {
    ArchiveContext* context;
    CreateArchive* writer;
    QzArchiveRootFolder* face;  // the archive as listeners see it
    ArchiveFolder& root;        // the tree written
    QzExtractArchive* source;   // the opened archive, or null
    Qz_ARCHIVE_TYPE type;       // the archive's own type
    bool copy;                  // a copy: nothing moves, nothing is learned back
    SaveProgress& progress;
    MovedSources& moved;
};

class DelaySaveWalk {
  public:
    explicit DelaySaveWalk(DelaySaveScope const& scope) : m_scope(scope) {}

    // The subtree below folder (null: the root) into target of the writer
    // (null: its root), subfolders before entries at each level. Null
    // context or writer: 104.
    void tree(QzArchiveFolder* folder, QzArchiveFolder* target);
    // The whole tree as one sequence in the order of sort, by full paths.
    void sorted(Qz_ITEM_SORT sort);
    // The whole tree as one sequence by full paths: what the source holds
    // in the order it stores it (a changed entry in its old entry's place),
    // then what it does not hold in the order of the tree walk.
    void stored();

    // Writes one new or modified entry through its data link (stat null: its
    // own record); 0, 4 (aborted) or the failing code. *written receives
    // the writer's entry. When the link failed and the old entry was written
    // instead, *fallback (when given) receives the link's code and the
    // result is 0: the entry keeps its old data, which makes it a failure
    // for moving. The scope's context may be null.
    unsigned int writeItem(DelayArchiveItem* item, QzArchiveFolder* target, QzStat* stat,
                           QzArchiveItem** written, unsigned int* fallback = nullptr);
    // Carries back what the written entry turned out to be (nothing when
    // written is null); a failed entry (failed) never gains the move flag.
    void learn(DelayArchiveItem* item, QzArchiveItem* written, bool failed = false);

  private:
    // Writes elements, in their order, by full paths.
    void sequence(std::vector<QzArchiveItem*> const& elements);
    // One pending entry of a walk: written, failures counted against its
    // move flag, learned back. 4 throws 4. A modified entry that cannot be
    // written throws its code: it would drop out of the archive. The
    // element's result.
    unsigned int writePending(DelayArchiveItem* item, QzArchiveFolder* target, QzStat* stat);
    // One folder of the tree walk, with its progress: true when it was
    // written (subTarget: the writer's folder for what it holds), false when
    // it is skipped with everything below it. A failure that would drop
    // what the old archive holds throws.
    bool writeFolder(ArchiveFolderItem* entry, QzArchiveFolder* target,
                     QzArchiveFolder*& subTarget);
    // One file of the tree walk, with its progress; a failure of a new
    // entry leaves it out, of an old one throws.
    void writeFile(QzArchiveItem* entry, QzArchiveFolder* target);
    // Whether a failure to copy entry ends the save: the format asks for it
    // when an entry of its own is copied into an archive of it.
    bool copiesWhole(QzArchiveItem* entry) const;
    // The walk's step of the save progress; an abort throws 4.
    void step(QzArchiveItem* element);
    // Clears the move flag of every pending entry below folder.
    void clearMoves(QzArchiveFolder* folder);
    // Whether folder holds (at any depth) an entry that is unchanged or
    // modified, which a skipped folder would drop.
    bool holdsOldEntries(QzArchiveFolder* folder);

    DelaySaveScope m_scope;
};
