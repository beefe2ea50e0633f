#pragma once
// The extraction drivers as the file-extracting wrapper (ExtractArchiveFile)
// uses them: a driver is made for one call, bound to a reader, the call's
// archive context and item options, and destroyed after it. ExtractFile
// extracts one entry (a folder entry with what lies below it); ExtractFileSet
// an item set, the whole archive or the entries matching a pattern (in one
// pass through extractArchive for a solid or sequential reader).
//
// The drivers register their makers with qzSetExtractFileDrivers; the wrapper
// reaches them only through the two interfaces below.
#include <memory>
#include <optional>
#include <vector>

#include "archive/extract/QzExtractArchive.h"
#include "archive/model/QzArchiveItem.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/fs/ConfinedRoot.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzString.h"

class QzArchiveItemSet;

class ExtractFileDriver {
  public:
    virtual ~ExtractFileDriver() = default;
    // Extracts item to the disk folder target, names taken relative to folder
    // (null: the root). A null item throws 104.
    virtual unsigned int extractItem(QzArchiveItem* item, wchar_t const* target,
                                     QzArchiveFolder* folder, QzItemFilter* filter,
                                     unsigned int flags) = 0;
};

class ExtractFileSetDriver {
  public:
    virtual ~ExtractFileSetDriver() = default;
    // The members of set (null: the whole archive), walked with itemFlags (0x90
    // always added), exclude and recursive (not 0: into folders); the number
    // extracted.
    virtual unsigned int extractItemSet(QzArchiveItemSet* set, wchar_t const* target,
                                        QzArchiveFolder* folder, QzItemFilter* filter,
                                        unsigned int flags, unsigned int itemFlags,
                                        unsigned int exclude, unsigned int recursive) = 0;
    // The entries of folder (flags 0x02: and of its subfolders) whose full
    // names match pattern; 0 when none does. A null pattern throws 104.
    virtual unsigned int extractPattern(wchar_t const* pattern, wchar_t const* target,
                                        QzArchiveFolder* folder, QzItemFilter* filter,
                                        unsigned int flags) = 0;
};

// Makers of the drivers: context may be null; reader is never null; null
// options mean the defaults of the reader's archive type.
using ExtractFileMaker = std::unique_ptr<ExtractFileDriver> (*)(QzArchiveContext* context,
                                                                QzExtractArchive* reader,
                                                                QzItemOptions* options);
using ExtractFileSetMaker = std::unique_ptr<ExtractFileSetDriver> (*)(QzArchiveContext* context,
                                                                      QzExtractArchive* reader,
                                                                      QzItemOptions* options);

// Registers the makers (null removes one), at start-up or in a test.
void qzSetExtractFileDrivers(ExtractFileMaker file, ExtractFileSetMaker fileSet) noexcept;
// Sets the drivers of this folder; called once at start-up
// (qzRegisterFormats).
void qzRegisterExtractFileDrivers();
// The makers registered now (null where none is), so that a test can put
// them back.
void qzGetExtractFileDrivers(ExtractFileMaker& file, ExtractFileSetMaker& fileSet) noexcept;
// A new driver from the registered maker; 102 when none is registered or it
// makes none.
std::unique_ptr<ExtractFileDriver> qzMakeExtractFile(QzArchiveContext* context,
                                                     QzExtractArchive* reader,
                                                     QzItemOptions* options);
std::unique_ptr<ExtractFileSetDriver> qzMakeExtractFileSet(QzArchiveContext* context,
                                                           QzExtractArchive* reader,
                                                           QzItemOptions* options);

class ArchiveContext;
class QzItemFilterListener2;

// Extraction flags of extractItem (the high 16 bits reach the reader's
// extractStream).
namespace QzExtractFileFlag {
constexpr unsigned int StoredPath = 0x0001;        // target = the entry's path, not its name
constexpr unsigned int Recurse = 0x0002;           // a folder's contents too
constexpr unsigned int NoFolderQuestion = 0x0004;  // never ask about a folder's target
constexpr unsigned int Test = 0x0010;              // read and verify only; nothing on disk
constexpr unsigned int NativeStreams = 0x0020;     // native alternate streams (none here)
constexpr unsigned int AllStreams = 0x0040;        // alternate streams as sibling files
}  // namespace QzExtractFileFlag

// Item option flags that only extraction reads, beside QzItemOptionFlags.
// Without them what they name is dropped with a warning.
namespace QzExtractOption {
// Set-user-id, set-group-id and sticky bits, and device nodes, restored
// (when the process may).
constexpr uint16_t RestorePrivileged = 0x0400;
// Symbolic links whose target is absolute or leads out of the target folder.
constexpr uint16_t UnconfinedLinks = 0x8000;
}  // namespace QzExtractOption

// Item results of extraction beside 0 (done) and the failure codes.
namespace QzExtractResult {
constexpr unsigned int VolumeLabel = 1;
constexpr unsigned int FreshenMissing = 12;  // freshen and no target
constexpr unsigned int Exists = 13;          // the target exists and is kept
constexpr unsigned int TargetNewer = 14;
constexpr unsigned int SameDate = 15;
constexpr unsigned int Filtered = 16;
constexpr unsigned int NoFreeName = 17;
constexpr unsigned int Unexpected = 109;
constexpr unsigned int FolderBlocked = 317;
// Refusals, each a warning; the extraction goes on with the next entry.
// A ".." component, or a name leading outside (its own code, so that it is
// not taken for a folder the process may not write).
constexpr unsigned int UnsafeName = 1136;
// A link to nothing extracted, or without a target.
constexpr unsigned int LinkRefused = QzErr::LinkNotMade;
// A symbolic link whose target is absolute or leads out of the target folder.
constexpr unsigned int LinkOutside = 1137;
constexpr unsigned int DeviceRefused = QzErr::DeviceNotMade;
constexpr unsigned int SocketRefused = QzErr::SocketNotMade;
// A device node or FIFO left out because no option asked for it.
constexpr unsigned int SpecialNotAsked = 1138;
// The entry was extracted, but privileged attributes (set-id or sticky
// bits, the owner) were dropped: a warning, and the entry counts as done.
constexpr unsigned int AttributesDropped = 1131;
// An encrypted entry that cannot be decrypted (no decryption for its
// method yet): neither extracted nor tested.
constexpr unsigned int NeedsDecryption = 1116;
}  // namespace QzExtractResult

// Answer of onReplaceItem that asks for a free name found automatically.
constexpr unsigned int QZ_REPLACE_AUTO_NAME = 17;

// The replacement question of extraction, asked of the context's filter
// listener when it also implements this interface (found by cross-cast).
// existing describes what is at name, item the entry; newName starts empty
// and may receive a name to write to instead. 0 replace (or use newName), 4
// abort, 17 a free name automatically, anything else keep the target.
class QzItemReplaceListener {
  public:
    virtual unsigned int onReplaceItem(QzArchiveRootFolder* root, wchar_t const* name,
                                       QzStat const& existing, QzStat const& item,
                                       unsigned int action, QzString& newName) = 0;

  protected:
    ~QzItemReplaceListener() = default;
};

// ExtractFile: writes archive entries to disk for one extraction call on
// one thread. Every entry is made through one ConfinedRoot opened on the
// target base of the outermost call, so that nothing lands outside it:
// entry names are cleaned (a leading "/" stripped with a warning, a ".."
// component refused), existing entries are inspected with lstat and a link
// at a target is replaced, never followed; a file whose target is taken is
// written under a temporary name beside it and renamed into place only when
// it is complete, a file whose target is free is made new under its own
// name, and either is removed on failure, so that a failure leaves the old
// file (or nothing) behind.
// Symbolic links from the archive are made after every file and folder of
// the run; a hard link only to a file this run wrote inside the target.
class ExtractFile : public ExtractFileDriver {
  public:
    // reader is required (104); null options take the defaults of the
    // reader's archive type (102 when none can be made).
    ExtractFile(QzArchiveContext* context, QzExtractArchive* reader, QzItemOptions* options);
    ~ExtractFile() override;
    ExtractFile(ExtractFile const&) = delete;
    ExtractFile& operator=(ExtractFile const&) = delete;

    // 1 for a file extracted, else 0; for a folder the number of folders
    // and files extracted below it.
    unsigned int extractItem(QzArchiveItem* item, wchar_t const* target, QzArchiveFolder* folder,
                             QzItemFilter* filter, unsigned int flags) override;

    // Called for every entry after its end report; 4 aborts.
    virtual unsigned int reportItem(QzArchiveItem* item, wchar_t const* target, unsigned int flags);

    unsigned int extractFolder(QzArchiveItem* item, QzString& target, QzStat& status,
                               QzArchiveFolder* folder, QzItemFilter* filter, unsigned int flags);
    bool extractFile(QzArchiveItem* item, QzString& target, QzStat& status, QzItemFilter* filter,
                     unsigned int flags);
    // The target of a symbolic link kept as the entry's data; empty when it
    // is not that or cannot be read whole. Data that fails the entry's checks
    // throws their failure.
    QzString linkTargetFromData(QzArchiveItem* item);
    unsigned int performFileExtract(QzArchiveItem* item, QzString& target, QzStat& status,
                                    QzItemFilter* filter, unsigned int flags);
    unsigned int performFolderExtract(QzArchiveItem* item, QzString& target, QzStat& status,
                                      QzItemFilter* filter, unsigned int flags);
    unsigned int extractFileAltStream(QzArchiveItem* item, wchar_t const* target,
                                      unsigned int flags);
    // Makes the deferred symbolic links, then applies the deferred folder
    // statuses, innermost folder first.
    unsigned int applyFolderStats();

    // The target checks: an item result (0 go ahead).
    unsigned int checkTargetFile(QzArchiveItem* item, QzString& target, QzStat& status);
    unsigned int checkTargetFolder(QzArchiveItem* item, QzString& target, QzStat& status,
                                   unsigned int flags);

  protected:
    // Folder statuses kept for later (bit 0x1) and applied when the
    // outermost extractItem returns (bit 0x2).
    static constexpr unsigned int KeepFolderStats = 0x1;
    static constexpr unsigned int ApplyAtEnd = 0x2;

    // The entry's path below the root for a target path; empty, after a
    // refusal report, when it leads outside or is no valid name.
    std::optional<QzString> relativeOf(wchar_t const* target) const;
    // The root, opened (and the target base made) at the first entry that
    // writes anything.
    ConfinedRoot& root();

    ArchiveContext* m_context = nullptr;
    QzPtr<QzItemFilterListener> m_filterListener;
    QzPtr<QzItemFilterListener2> m_filterListener2;
    QzItemReplaceListener* m_replaceListener = nullptr;  // a face of m_filterListener
    QzPtr<QzExtractArchive> m_archive;
    QzPtr<QzItemOptions> m_itemOptions;
    uint16_t m_statMask = 0;
    unsigned int m_folderStatMode = KeepFolderStats | ApplyAtEnd;

    struct FolderStat {
        QzString relative;
        QzStat status;
    };
    std::vector<FolderStat> m_folderStats;

    // A symbolic link waiting for the end of the run.
    struct PendingLink {
        QzArchiveItem* item;  // borrowed: the archive outlives the driver
        QzString target;      // the full target path, for reports
        QzString relative;
        QzString linkText;
        bool replace;
        QzStat status;
    };
    std::vector<PendingLink> m_pendingLinks;

    // The target base of the outermost call, as given ("" for the current
    // folder) and the root opened on it.
    QzString m_base;
    std::optional<ConfinedRoot> m_root;
    unsigned int m_depth = 0;

  protected:
    // extractItem without the run's start and end.
    unsigned int extractOne(QzArchiveItem* item, wchar_t const* target, QzArchiveFolder* folder,
                            QzItemFilter* filter, unsigned int flags);
    // The steps of extractOne, in their order: the links (followed, or
    // recorded for the hard links to an entry), the names, the status the
    // filter and the target see, the target path, and the record of where
    // a link target landed.
    struct LinkPlan;
    // False when a followed link leads to no entry (reported).
    bool followLink(QzArchiveItem* item, uint16_t options, LinkPlan& plan);
    void planRecordedLink(QzArchiveItem* item, uint16_t options, LinkPlan& plan);
    // Where entry was written in this target, from the plan's map; null when it was
    // not, or in another target folder.
    QzPtr<QzStringObject> recordedInside(LinkPlan const& plan, QzArchiveItem* entry);
    // False, after the refusal report, when the names are refused.
    bool entryNames(QzArchiveItem* item, QzArchiveFolder* folder, unsigned int flags,
                    QzString& fullName, QzString& ownName);
    void entryStatus(QzArchiveItem* item, LinkPlan const& plan, QzStat& status);
    static QzString targetPathOf(QzString const& fullName, QzString& ownName, wchar_t const* base,
                                 bool isFolder, unsigned int flags, uint16_t options);
    void recordLinkTarget(LinkPlan const& plan, QzString const& targetPath);
    struct Target {
        QzPtr<QzStream> stream;
        QzString temporary;   // relative; empty when writing into a special node
        int descriptor = -1;  // the file under stream while it is open; -1 for a node
        bool replace = false;
        bool direct = false;  // temporary is the target itself, which was free
    };
    // Opens a temporary file beside target, or the target itself where
    // nothing is there to keep (direct), or an existing special node under
    // option 0x0200. relative follows a new name from the listener.
    Target openTargetFile(QzString& target, QzStat& status, std::optional<QzString>& relative);
    // The steps of performFileExtract, one per kind of entry: the type the
    // entry is written as, a symbolic link (made at the end of the run), a
    // further name of a file already written, a special file, and a file's
    // data (into a target that takes the place of what is there only when
    // complete). Each answers the entry's result.
    struct FileWrite;
    static uint32_t entryFileType(QzArchiveItem* item, QzStat& status);
    unsigned int placeSymbolicLink(QzArchiveItem* item, QzString& target, QzStat& status,
                                   std::optional<QzString>& relative);
    // None when the entry is no further name of a file this run wrote.
    std::optional<unsigned int> placeHardLink(QzString& target, QzStat& status,
                                              std::optional<QzString>& relative, bool test);
    unsigned int placeSpecialFile(QzArchiveItem* item, QzString& target, QzStat& status,
                                  std::optional<QzString>& relative, bool test, uint32_t type);
    unsigned int writeFileData(QzArchiveItem* item, QzString& target, QzStat& status,
                               std::optional<QzString>& relative, unsigned int flags);
    unsigned int fillTarget(QzArchiveItem* item, QzStream* data, FileWrite& write, QzString& target,
                            QzStat& status, std::optional<QzString>& relative, bool test);
    // Closes write and removes its temporary file.
    void discardTarget(FileWrite& write);
    // Process modes 1 and 2 and rules 2 and 3 replace without a question.
    bool replacesWithoutQuestion() const;
    // Whether what is made at target replaces what is there: 0 go ahead
    // (replace set), or the item result that keeps the target.
    unsigned int decideTarget(QzString& target, QzStat const& status,
                              std::optional<QzString>& relative, bool& replace);
    unsigned int makeSpecial(QzArchiveItem* item, QzString& target, QzStat& status,
                             QzString const& relative, bool replace);
    // Owner, mode and times of status on relative, or (fd >= 0) on the file
    // open at fd, which names relative; the stream over it must be flushed.
    unsigned int applyStatus(QzString const& relative, QzStat const& status, bool isLink,
                             int fd = -1);
    unsigned int makeLinks();
    unsigned int askReplace(QzString& target, QzStat const& existing, QzStat const& item,
                            std::optional<QzString>& relative, bool& replace);
    void notifyResult(QzArchiveItem* item, Qz_PROGRESS phase, wchar_t const* text,
                      unsigned int result);
    bool existsAt(QzString const& relative, struct stat& st);
    void cleanName(QzArchiveItem* item, QzString& name, bool& refused);
    // Whether the entry is refused for the name its archive stores (a ".."
    // component, item flag NameClimbs), which the tree has cleaned already;
    // a stripped leading "/" is told as a warning with target. Test runs
    // refuse nothing: their entries' data is checked.
    bool refusesStoredName(QzArchiveItem* item, wchar_t const* target, unsigned int flags);
    // Reports the refusal of item (result 307) and calls reportItem; 4
    // from it aborts.
    void reportRefused(QzArchiveItem* item, wchar_t const* text, unsigned int flags);
    // A folder of the tree whose name is also a file or link of the same
    // folder (an archive holding "f" and "f/g") cannot be made where that
    // entry goes: each entry it holds is reported with result 317 (and 4
    // from reportItem aborts). False, and nothing reported, when the name is
    // the folder's alone.
    bool reportBlockedFolder(QzArchiveItem* item, QzString const& target, unsigned int flags);
    // Whether a folder on the entry's path is such a folder: an entry below
    // a link or file entry of the same path is never made through it.
    static bool belowBlockedFolder(QzArchiveItem* item);
    // Whether the entry is written with data (not a link or special file).
    static bool isPlainFile(QzArchiveItem* item, QzStat const& status);
};
