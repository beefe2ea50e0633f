#pragma once
// The collections of archive entries: QzItemCollection (anything that holds
// entries: folders, the root, item sets, an entry's alternate streams) and
// QzArchiveFolder, a folder of the archive tree. Interface-only: the
// foundation sees these through the root folder.
#include <cstdint>

#include "foundation/object/QzIterator.h"
#include "foundation/object/QzObjBase.h"

class QzArchiveItem;

// The kinds argument of the collection operations. Its kind bits are the
// entry flags of the same value.
namespace QzItemKind {
constexpr unsigned int Folders = 0x10;
constexpr unsigned int Files = 0x80;  // every entry that is not a folder
constexpr unsigned int All = 0x90;
constexpr unsigned int AltStreams = 0x80000;  // a final name may address an alternate stream
constexpr unsigned int NoLinks = 0x8000000;   // no link is followed on the way to the last name
}  // namespace QzItemKind

// Sort keys of itemIterator: a key in the low bits and modifier bits. 0 is
// the collection's own order; keys and combinations without a comparator
// keep that order too (DESCENDING still reverses it).
enum Qz_ITEM_SORT : uint32_t {
    Qz_ITEM_SORT_NONE = 0,
    Qz_ITEM_SORT_NAME = 1,
    Qz_ITEM_SORT_EXTENSION = 2,
    Qz_ITEM_SORT_FILE_SIZE = 3,
    Qz_ITEM_SORT_MODIFY_DATE = 4,
    Qz_ITEM_SORT_COMPRESS_SIZE = 5,
    Qz_ITEM_SORT_COMPRESS_RATIO = 6,
    Qz_ITEM_SORT_COMPRESS_METHOD = 7,
    Qz_ITEM_SORT_CHECKSUM = 8,
    Qz_ITEM_SORT_COMMENT = 9,
    Qz_ITEM_SORT_POSITION = 10,
    Qz_ITEM_SORT_FULL_PATH = 0x1000,  // modifier: the full path instead of the name
    Qz_ITEM_SORT_LOCALE = 0x2000,     // modifier: the locale's collation
    Qz_ITEM_SORT_ICASE = 0x4000,      // modifier: ignore case
    Qz_ITEM_SORT_DESCENDING = 0x8000,
};

// Interface 64.
class QzItemCollection : public QzObject {
  public:
    static constexpr QzIidOf<QzItemCollection> kIid{QzIid::ItemCollection};

    // An iterator over the entries of the given kinds (QzItemKind bits; the
    // other bits of kinds are flags of which an entry must have one when any
    // are given); entries with a flag of exclude are passed over. Subfolders
    // come before the other entries at each level, a folder before what it
    // holds. Empty when kinds is 0. The iterator holds no references: the
    // collection must outlive the walk and stay unchanged meanwhile.
    virtual QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                           unsigned int exclude) = 0;
    virtual unsigned int itemCount(unsigned int kinds, bool recursive) = 0;
    // Subfolders first (with kind 0x10), then the other entries (with 0x80);
    // null past the end. Borrowed.
    virtual QzArchiveItem* getItem(unsigned int index, unsigned int kinds) = 0;
    // By path relative to this collection ("/" the only separator; "." and
    // ".." resolved; a leading "/" starts at the archive's root). Borrowed;
    // null when absent. A null path throws QzException 104.
    virtual QzArchiveItem* findItem(wchar_t const* path, unsigned int kinds) = 0;

  protected:
    ~QzItemCollection() = default;
};

// Interface 1: a folder of the archive tree. No slots of its own.
class QzArchiveFolder : public QzItemCollection {
  public:
    static constexpr QzIidOf<QzArchiveFolder> kIid{QzIid::ArchiveFolder};

  protected:
    ~QzArchiveFolder() = default;
};
