#pragma once
// MovedSources: the source files of one save's moved entries, as the save
// read them. An entry whose file is to be moved (deleted once the new
// archive is in place) has its file's identity, size and modification time
// recorded before it is read; the completion deletes only a file that is
// still that one, unchanged.
//
// Invariant: a moved entry's record was made before its data was read, so
// any change to the file while it was read, or after, shows against it.
// Workers of the multi-threaded save note at the same time: every
// operation runs under the record's own lock.
#include <sys/stat.h>

#include <cstdint>
#include <map>

#include "archive/update/DelayArchiveItem.h"
#include "foundation/object/QzObjBase.h"

class MovedSources {
  public:
    // The identity (device, inode) and kind of a file, with its size and
    // modification time. The kind matters too: a freed inode number may come
    // back as the link that took the file's place.
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint32_t kind = 0;
        uint64_t size = 0;
        int64_t modifiedSeconds = 0;
        int64_t modifiedNanoseconds = 0;
    };
    static Identity identityOf(struct stat const& status) noexcept;

    // What a moved source is now, against the record made before it was
    // read.
    enum class Verdict : uint8_t {
        Same,      // the file that was read, as it was read
        Changed,   // that file, grown, cut or rewritten since
        Replaced,  // another file or a link under its path
        Unknown,   // no record: the save never read it
    };

    // What a file found as is now is, against was, found before it was
    // read. A folder is judged by its identity alone.
    static Verdict compare(Identity const& was, Identity const& is) noexcept;

    // For a pending entry read from a disk file that the save may move:
    // records the file's identity (once per save), or clears the move flag
    // when the path cannot be examined. Nothing in a copy.
    void note(DelayArchiveItem* item, bool copy);
    // What the recorded file of item is now. A folder is judged by its
    // identity alone: deleting the files moved out of it changes its time.
    Verdict judge(DelayArchiveItem* item, struct stat const& now);
    // Forgets every entry: a new save begins, or the completion is done.
    void clear();

  private:
    std::map<DelayArchiveItem*, Identity> m_sources;
    QzAutoCriticalSection m_lock;
};
