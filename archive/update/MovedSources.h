#pragma once
// MovedSources: the source files of one save's moved entries, as the save
// read them. An entry whose file is to be moved (deleted once the new
// archive is in place) has its file's identity recorded before it is
// written; the completion deletes only a file that is still that one.
//
// Invariant: an entry is in the record only while its move flag may still
// hold; an entry that loses the move leaves it. Workers of the
// multi-threaded save note and check at the same time: every operation
// runs under the record's own lock.
#include <sys/stat.h>

#include <cstdint>
#include <map>

#include "archive/update/DelayArchiveItem.h"
#include "foundation/object/QzObjBase.h"

class MovedSources {
  public:
    // The identity (device, inode) and kind of a file. The kind matters too:
    // a freed inode number may come back as the link that took the file's
    // place.
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint32_t kind = 0;
    };
    static Identity identityOf(struct stat const& status) noexcept;

    // For a pending entry read from a disk file that the save may move:
    // records the file's identity (once per save), or clears the move flag
    // when the path cannot be examined. Nothing in a copy.
    void note(DelayArchiveItem* item, bool copy);
    // After the entry was written: a source that is no longer the file
    // recorded loses the move.
    void check(DelayArchiveItem* item, bool copy);
    // Whether the recorded file of item is now.
    bool is(DelayArchiveItem* item, Identity const& now);
    // Forgets every entry: a new save begins, or the completion is done.
    void clear();

  private:
    std::map<DelayArchiveItem*, Identity> m_sources;
    QzAutoCriticalSection m_lock;
};
