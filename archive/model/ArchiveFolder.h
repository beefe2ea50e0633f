#pragma once
// ArchiveFolder (class 102): one folder of the archive tree. It holds the
// entries that are not folders and the folder entries (ArchiveFolderItem),
// each kind sorted by name under the folder's name order, one counted
// reference each. An entry points back to the folder's owner without a count.
//
// Invariants kept by every operation:
// - no name in a folder is empty, "." or "..", or holds a "/";
// - no folder entry shares its name with another entry (file or link) of the
//   same folder, unless it was put in with BothKinds (an archive may hold a
//   file "f" and entries below "f/", and each stays an entry of its own);
// - an entry names a folder as its parent only while that folder holds it.
//
// Not counted of its own: it lives as long as the object that embeds it
// (a root folder or a folder entry). Not locked: callers serialise.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "archive/model/ArchiveNameList.h"
#include "archive/model/QzArchiveItem.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class ArchiveFolder;
class ArchiveFolderItem;
class QzArchiveFolderItem;

// Flags of addItem, insertItem and insertFolder.
namespace QzAddItem {
constexpr unsigned int Append = 0x1;    // no duplicate test (the order is kept all the same)
constexpr unsigned int Rename = 0x2;    // a taken name gets a "(n)" counter; no name: "no_name"
constexpr unsigned int Replace = 0x4;   // an entry of the same name is replaced
constexpr unsigned int NameAsIs = 0x8;  // the name is not normalised
constexpr unsigned int RefuseNameless = 0x10;  // a nameless entry of size 0 is refused
// A name may be a file (or link) and a folder of the same folder at once,
// and a path is walked without passing through links: what an archive holds
// is kept under the names it stores, however they collide.
constexpr unsigned int BothKinds = 0x20;
}  // namespace QzAddItem

// Options byte of a folder.
namespace QzFolderOption {
constexpr uint8_t CaseSensitive = 0x1;
constexpr uint8_t FollowLinks = 0x2;  // folder lookups may pass through link entries
}  // namespace QzFolderOption

// Loading a directory adds many entries to few folders. While an object of
// this class lives, the additions on this thread keep the folder each folder
// part of a path led to, by that part, and take it again for the next path
// of the same part from the same folder instead of looking up each folder
// along it. The tree must lose no folder while it lives (a load only adds).
class ArchiveFolderWalkMemo {
  public:
    ArchiveFolderWalkMemo() noexcept;
    ~ArchiveFolderWalkMemo();
    ArchiveFolderWalkMemo(ArchiveFolderWalkMemo const&) = delete;
    ArchiveFolderWalkMemo& operator=(ArchiveFolderWalkMemo const&) = delete;

  private:
    friend class ArchiveFolder;
    struct Walked {
        ArchiveFolder* folder = nullptr;   // where the folder part led
        QzPtr<ArchiveFolderItem> holding;  // that folder's entry
    };
    struct PartHash {
        using is_transparent = void;
        size_t operator()(std::wstring_view part) const noexcept {
            return std::hash<std::wstring_view>{}(part);
        }
    };
    // What the parts kept were walked with; another start clears them.
    ArchiveFolder const* from = nullptr;
    unsigned int kinds = 0;
    unsigned int insertFlags = 0;
    // By folder part, its last "/" included.
    std::unordered_map<std::wstring, Walked, PartHash, std::equal_to<>> walked;
    ArchiveFolderWalkMemo* outer;
};

class ArchiveFolder : public QzArchiveFolder {
  public:
    static constexpr QzIidOf<ArchiveFolder> kIid{QzIid::ArchiveFolderClass};

    ArchiveFolder() noexcept = default;
    ArchiveFolder(ArchiveFolder const&) = delete;
    ArchiveFolder& operator=(ArchiveFolder const&) = delete;
    // Removes every entry (as removeAll).
    ~ArchiveFolder();

    // Not counted: both do nothing and answer 0.
    int32_t addRef() override { return 0; }
    int32_t release() override { return 0; }
    // 1 and 102 answer this folder.
    void* getInterface(unsigned int id) override;

    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override;
    unsigned int itemCount(unsigned int kinds, bool recursive) override;
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override;
    QzArchiveItem* findItem(wchar_t const* path, unsigned int kinds) override;

    // The door through which readers and writers put entries into the tree,
    // usually on the root with the entry's path as its name: the folders on
    // the path are found or made (virtual), the entry gets its last path
    // component as its name, a folder entry is wrapped in an
    // ArchiveFolderItem. Returns the entry (for a folder its real entry) or
    // null when refused. QzAddItem flags. A null entry throws 104; with
    // NameAsIs a nameless one 102, as does a path with no folder to go to.
    // When the tree gives the entry its own name, the name the entry had
    // moves to formerName (when given; never null then); otherwise
    // formerName is left as it was and the entry keeps its name.
    QzArchiveItemUpdate* addItem(QzArchiveItemUpdate* entry, unsigned int flags,
                                 QzString* formerName = nullptr);
    // Whether a path names the folder it is resolved from: "." components
    // and separators only, at least one character ("./", as bsdtar stores
    // the folder it archives). addItem refuses a folder entry of such a
    // name, which has no place of its own.
    static bool namesItsFolder(wchar_t const* name) noexcept;
    // The path from the root at which addItem places a stored name: "." and
    // empty components dropped, ".." taking back a folder or, above the
    // root, dropped, no leading or trailing "/".
    static void placedPath(QzString& out, wchar_t const* name);
    // Puts an entry (already named by one component) into this folder. Null
    // when refused; a refused entry keeps the parent it had.
    QzArchiveItemUpdate* insertItem(QzArchiveItemUpdate* entry, unsigned int flags);
    // Puts a folder entry in; a virtual one of the same name is converted in
    // place (keeping its children) and returned instead.
    ArchiveFolderItem* insertFolder(ArchiveFolderItem* folderEntry, unsigned int flags);
    // By identity; nothing happens when absent. Null throws 104.
    void removeItem(QzArchiveItem* entry);
    void removeFolder(QzArchiveFolderItem* folderEntry);
    void removeAll();
    // Virtual folder entries that hold nothing go, bottom-up.
    void removeEmptyFolders();
    // Room for count entries of the kinds (0x80, 0x10) before a bulk load. A
    // count above 0x3fffffff throws 104. The count is a hint from outside
    // data: at most a bounded amount is reserved at once.
    void reserveSize(unsigned int count, unsigned int kinds);
    bool hasChildFolder() const noexcept { return !folders.empty(); }
    // An entry below has a state other than the default or a changed name.
    bool isDirty();

    // Normalises path into out and answers the folder it is to be resolved
    // from (the root for a leading "/", a parent for each leading ".." that
    // climbed). normFlags receives qzFileNameTrimName's report. A null path,
    // or out's own text, throws 104.
    ArchiveFolder* trimPath(QzString& out, wchar_t const* path, unsigned int* normFlags);
    // Walks the folder part of a normalised path, making virtual folder
    // entries when create is set. last and lastLength give the final
    // component; the result is the folder that holds (or is to hold) it, or
    // null when a folder is missing (create false) or the path runs through
    // something that is not a folder entry.
    ArchiveFolder* parsePath(wchar_t const* path, bool create, wchar_t const*& last,
                             unsigned int& lastLength, bool noLinks);
    // trimPath, then the walk above from its start folder; the final
    // component into last.
    ArchiveFolder* parsePath(QzString& last, wchar_t const* path, bool create,
                             unsigned int* normFlags, bool noLinks);
    // An entry of this folder by name (one component). Borrowed or null.
    QzArchiveItem* findItemType(wchar_t const* name, unsigned int kinds);
    // An entry of the same name as entry (null throws 104).
    QzArchiveItem* findItemType(QzArchiveItem* entry, unsigned int kinds);

    // Binding, for the root folder and the folder entries.
    QzArchiveFolder* getOwner() const noexcept { return owner; }
    void setOwner(QzArchiveFolder* folder) noexcept { owner = folder; }
    QzObject* getRoot() const noexcept { return root; }
    void setRoot(QzObject* archive) noexcept { root = archive; }
    uint8_t getOptions() const noexcept { return options; }
    void setOptions(uint8_t value) noexcept { options = value; }

  private:
    // The folder a trimmed path is resolved from, by its trim report.
    ArchiveFolder* startOfTrimmed(unsigned int report);
    bool caseSensitive() const noexcept { return (options & QzFolderOption::CaseSensitive) != 0; }
    // The walk of parsePath; refused is set when a folder it had to make
    // could not be put in (a file of that name is in the way). insertFlags
    // go to the insertion of the folders it makes.
    ArchiveFolder* walkPath(wchar_t const* path, bool create, wchar_t const*& last,
                            unsigned int& lastLength, bool noLinks, bool* refused,
                            unsigned int insertFlags = 0);
    // The walk itself, of kinds of entries; the folder entry it ends in goes
    // to held when given.
    ArchiveFolder* walkPathInFull(wchar_t const* path, bool create, wchar_t const*& last,
                                  unsigned int& lastLength, unsigned int kinds, bool* refused,
                                  unsigned int insertFlags, QzPtr<ArchiveFolderItem>* held);
    // Gives a folder entry this folder's root, options and owner.
    void adopt(ArchiveFolderItem* folderEntry);
    static void detach(ArchiveFolderItem* folderEntry);

    ArchiveNameList<QzArchiveItemUpdate> items;
    ArchiveNameList<ArchiveFolderItem> folders;
    QzArchiveFolder* owner = nullptr;  // the parent that entries of this folder get
    QzObject* root = nullptr;          // the archive at the top; asked for 102
    uint8_t options = QzFolderOption::CaseSensitive;
};
