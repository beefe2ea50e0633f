#pragma once
// ConfinedRoot: every entry that an archive asks to make on disk is made
// through this, inside one root folder, and nothing it does can reach outside
// that folder.
//
// Paths are relative to the root, "/" between components. Each component is
// opened from its parent's descriptor with openat and O_NOFOLLOW: a symbolic
// link in the way of a folder is an error, never followed, and an entry that
// is made replaces an existing link instead of writing through it. A path
// with an empty component (a leading "/", "//", a trailing "/"), a "." or
// ".." component, or a NUL within its length is refused with QzFileException
// 104 before anything is touched; callers clean names first and warn.
//
// System failures throw QzFileException with the code of
// FileSystem::lookupError, the relative path and the system error number; a
// symbolic link in the way of a folder gives 316 (ELOOP), a missing folder on
// the way 303, an existing non-folder where a folder is asked for 301.
// Privileges the caller did not ask for or the process lacks are not errors:
// they come back as an Outcome for the caller to warn about.
//
// The object holds the root's descriptor and the descriptors of the last
// chain of folders it reached (the folder being filled and those above it,
// each opened the confined way when it was first reached), so that a run
// over many entries of one folder, or down a deep chain, opens and makes
// each folder once instead of once per entry. A folder this object renames
// or removes leaves the chain. Its operations may run on several threads
// at once.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzDate.h"

// The folders a ConfinedRoot reached last (ConfinedRoot.cpp).
struct ConfinedChain;

class ConfinedRoot {
  public:
    // How an entry is made when its name is taken.
    enum class Create : uint32_t {
        New,       // 301 when an entry of that name exists
        Always,    // an existing entry other than a folder is removed first
        IfAbsent,  // an existing entry is left alone; the call reports it
    };

    // What became of a request that needs a privilege.
    enum class Outcome : uint32_t {
        Done,          // made or applied as asked
        Exists,        // Create::IfAbsent found the name taken; nothing made
        NotRequested,  // device node or set-id bits without the caller's flag:
                       // the node is not made, the bits are dropped
        NotPermitted,  // the process may not (no root / CAP_MKNOD, not the
                       // owner): the node is not made, the bits are dropped
    };

    // Flags of makeNode (AllowDevices) and setMode (AllowSetId).
    static constexpr uint32_t AllowDevices = 0x1;    // character and block devices
    static constexpr uint32_t AllowSetId = 0x2;      // set-user-id and set-group-id bits
    static constexpr uint32_t AllowAnyTarget = 0x4;  // makeSymlink: a target that leaves the root

    // Opens the root folder itself; links on the way to it are followed (the
    // user named it). Throws QzFileException for a root that cannot be opened
    // as a folder.
    explicit ConfinedRoot(wchar_t const* rootPath);
    // Takes over a descriptor of the root folder.
    explicit ConfinedRoot(QzFileDescriptor root);
    ConfinedRoot(ConfinedRoot&&) noexcept;
    ConfinedRoot& operator=(ConfinedRoot&&) noexcept;
    ~ConfinedRoot();

    int rootDescriptor() const noexcept { return root.get(); }

    // A regular file for reading. Anything else (a link, a folder, a device,
    // a FIFO) is refused: 316 for a link, 324 for a folder, 307 otherwise.
    QzFileDescriptor openRead(wchar_t const* path, uint32_t length = QZ_COUNT_ALL) const;

    // A new regular file for writing, made with mode less the file-creation
    // mask and never with set-id bits (setMode adds them when allowed). The
    // folders on the way must exist. Create::IfAbsent with the name taken
    // returns an empty descriptor; an existing folder is never replaced (324).
    QzFileDescriptor createFile(wchar_t const* path, Create how, mode_t mode = 0666,
                                uint32_t length = QZ_COUNT_ALL) const;

    // Makes every missing folder of path with mode (less the creation mask);
    // existing folders are kept as they are. True when the last one was made
    // by this call.
    bool makeFolders(wchar_t const* path, mode_t mode = 0777, uint32_t length = QZ_COUNT_ALL) const;

    // A symbolic link at path holding target. The target must lead to a
    // place inside the root wherever the link lies: relative, with ".." only
    // at its start and no more of them than the link's folder is deep (so
    // that no later link can bend it outwards). Any other target is refused
    // with 312 and nothing is made, unless flags has AllowAnyTarget (the
    // caller's user asked for such links). The link is never followed here.
    Outcome makeSymlink(wchar_t const* path, wchar_t const* target, Create how,
                        uint32_t length = QZ_COUNT_ALL, uint32_t flags = 0) const;
    // Whether makeSymlink takes target for a link at path without
    // AllowAnyTarget. A path that is no valid name is false.
    static bool isConfinedLinkTarget(wchar_t const* path, wchar_t const* target) noexcept;

    // A further name at path for the regular file at source (also relative to
    // the root, reached the same confined way). A source that is a link, a
    // folder or anything but a regular file is refused with 312.
    Outcome makeHardLink(wchar_t const* path, wchar_t const* source, Create how) const;

    // A FIFO, or (with AllowDevices, and when the process may) a character or
    // block device node, of mode's type, with mode's permission bits less the
    // creation mask. Set-id bits are never made here (setMode adds them when
    // allowed). Any other type is refused with 104.
    Outcome makeNode(wchar_t const* path, mode_t mode, uint32_t major, uint32_t minor, Create how,
                     uint32_t flags, uint32_t length = QZ_COUNT_ALL) const;

    // Permission bits (07777) of the entry itself; a symbolic link has none
    // here and is left alone. Set-id bits only with AllowSetId and when they
    // hold (the owner or the super-user); otherwise the rest is applied and
    // the outcome says why the bits were dropped. Set the owner first:
    // changing it clears the set-id bits.
    Outcome setMode(wchar_t const* path, mode_t mode, uint32_t flags,
                    uint32_t length = QZ_COUNT_ALL) const;
    // Owner of the entry itself (a link is changed, not its target); -1
    // leaves an id unchanged.
    void setOwner(wchar_t const* path, uint32_t uid, uint32_t gid,
                  uint32_t length = QZ_COUNT_ALL) const;
    // Access and modification times of the entry itself, in whole seconds.
    void setTimes(wchar_t const* path, QzDate access, QzDate modify,
                  uint32_t length = QZ_COUNT_ALL) const;

    // The status of the entry itself (lstat), reached the confined way.
    // False when it, or a folder on the way, does not exist; a link or a
    // non-folder on the way throws as the other operations do.
    bool lookup(wchar_t const* path, struct stat& status, uint32_t length = QZ_COUNT_ALL) const;
    // Removes the entry at path unless it is a folder (324); a missing one
    // is no error.
    void remove(wchar_t const* path, uint32_t length = QZ_COUNT_ALL) const;
    // Removes the folder at path when it is empty; false when it holds
    // anything or is no folder.
    bool removeEmptyFolder(wchar_t const* path, uint32_t length = QZ_COUNT_ALL) const;
    // A new, empty regular file beside path (in the same folder, which must
    // exist) under a fresh hidden name, which goes to made (relative to the
    // root); mode as createFile. For writing an entry completely before it
    // takes the place of path (rename).
    QzFileDescriptor createTemp(wchar_t const* path, QzString& made, mode_t mode = 0600) const;
    // Renames from to to, both relative to the root. With replace an
    // existing entry at to other than a folder is replaced (a link there is
    // replaced, not followed); without it a taken name gives 301.
    void rename(wchar_t const* from, wchar_t const* to, bool replace) const;
    // An existing FIFO or device node at path, opened for writing; a link,
    // a regular file, a folder or a socket is refused (316, 307, 324, 319).
    // Opening a FIFO waits for its reader.
    QzFileDescriptor openSpecialWrite(wchar_t const* path) const;

    // The same through a descriptor this helper opened (createFile).
    static Outcome setMode(int fd, mode_t mode, uint32_t flags, wchar_t const* shown = nullptr);
    static void setOwner(int fd, uint32_t uid, uint32_t gid, wchar_t const* shown = nullptr);
    static void setTimes(int fd, QzDate access, QzDate modify, wchar_t const* shown = nullptr);

  private:
    QzFileDescriptor root;
    std::unique_ptr<ConfinedChain> chain;  // never null but after a move
};
