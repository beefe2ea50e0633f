#pragma once
// DelayEditModel: the edit model of the delayed-update archive. It owns the
// item tree (the opened archive's entries and the pending ones) and makes
// every edit of it: adding entries, deleting and undeleting (item flags),
// renaming and moving, replacing (changing an entry's status, kind, data or
// options), and finding; the tree keeps each folder in name order by the
// archive's case rule.
//
// Invariants: every entry the tree holds is either the opened archive's own
// item (unchanged, or changed in place where the format edits records) or a
// DelayArchiveItem (added, or converted from the opened archive's item, with
// a data link to it); a folder stands in the tree as its folder entry, with
// the real entry (or none, for a virtual folder) behind it. Every edit leaves
// an entry where and as it was when it fails.
//
// The model knows of its archive only the DelayEditOrigin it is attached to
// and the faces it reports through; whether the archive may be edited at
// all is the archive's check, made before it calls the model.
#include <cstdint>

#include "archive/ArchiveContext.h"
#include "archive/datalink/QzDataLink.h"
#include "archive/extract/QzExtractArchive.h"
#include "archive/model/ArchiveFolder.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/DelayArchiveItem.h"
#include "archive/update/QzDelayArchive.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveType.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/fstypes/QzStat.h"

class QzItemReplaceListener;

// Codes of the delayed-update archive's refusals.
namespace QzDelayError {
constexpr uint32_t NameTaken = 1005;    // another entry of the target folder has the name
constexpr uint32_t NotEditable = 1008;  // a delay flag the change needs is missing
constexpr uint32_t NoName = 1010;       // no name, or one the tree cannot hold
constexpr uint32_t ItemLimit = 1011;
}  // namespace QzDelayError

// What the model reads of the archive it serves, as the archive's load left
// it. None of the pointers is counted: the archive holds them while the
// model is attached.
struct DelayEditOrigin {
    QzExtractArchive* source = nullptr;  // the opened archive; null for a new one
    // The source's directory encryption, which new entries take; or null.
    QzCentralDirMethod* sourceDirectory = nullptr;
    Qz_ARCHIVE_TYPE type = Qz_ARCHIVE_UNKNOWN;
    QzItemOptions* defaults = nullptr;  // the item options of an add that names none
};

class DelayEditModel {
  public:
    // owner: the archive as the tree's owner and root; face: the archive as
    // listeners see it.
    DelayEditModel(QzArchiveFolder* owner, QzArchiveRootFolder* face);
    DelayEditModel(DelayEditModel const&) = delete;
    DelayEditModel& operator=(DelayEditModel const&) = delete;

    void attach(DelayEditOrigin const& origin) noexcept { m_origin = origin; }
    ArchiveFolder& root() noexcept { return m_root; }
    // The ordering: names compare case-sensitively or not.
    void setCaseSensitive(bool sensitive);

    // ---- the tree as loaded (DelayEditModel.cpp) ----------------------------
    // Mirrors one folder of a source tree, recursively, into target. Null
    // folders throw 104; an iterator that cannot be made 102.
    void copyTree(QzArchiveFolder* source, ArchiveFolder* target);
    // Turns an entry of the tree into a DelayArchiveItem in place, put into
    // converted; the entry that now stands in the tree (for a folder, its
    // folder entry). An entry that is one already is returned as it is. Null
    // (converted empty) when the entry has no ArchiveFolder as its parent; a
    // null item throws 104.
    QzArchiveItem* convert(QzArchiveItem* item, QzPtr<DelayArchiveItem>& converted);

    // ---- edits without new data (DelayEditModel.cpp) -------------------------
    // Sets and clears the modifiable item flags (deleted among them) of item
    // and, recursively, of everything below it; the number of entries
    // changed. A null item throws 104.
    unsigned int markFlags(QzArchiveItem* item, unsigned int set, unsigned int clear,
                           bool recursive);
    // Refuses a name with an empty, "." or ".." component (1010), a name
    // taken by another entry (1005), an entry its parent does not hold and a
    // folder moved into itself (104); on any failure the entry stays where
    // and as it was.
    QzArchiveItem* rename(QzArchiveItem* item, QzArchiveFolder* folder, wchar_t const* name);
    // The link through which the entry's data is read for this archive.
    QzPtr<QzDataLink> localLink(QzArchiveItem* item);

    // ---- additions and replacements (DelayEditModelAdd.cpp) -----------------
    // The one way in for every added file, folder and link: decides by the
    // process mode, the overwrite rule and the filter listener's replace
    // dialogue what happens to an entry of the same name, then puts a new
    // DelayArchiveItem into the tree (for a folder, the folder entry is
    // returned). Null when nothing was added. stat is changed in place
    // (name case, attributes, a free or a new name). Flag 0x2 returns an
    // existing folder as it is; a process mode other than "all" sets it.
    QzArchiveItem* newItem(ArchiveContext* context, QzStat& stat, QzDataLink* link,
                           QzArchiveFolder* folder, QzItemOptions* options, unsigned int flags);
    // A change of an entry: its place (name and folder), its kind, its
    // status, its data link and its options. The entry that stands for item
    // afterwards, or null.
    QzArchiveItem* modify(QzArchiveItem* item, QzStat* stat, QzArchiveFolder* folder,
                          QzDataLink* link, QzItemOptions* options);

  private:
    // Gives stat the first incremented name that no entry of folder has.
    void makeUniqueItemName(QzArchiveFolder* folder, QzStat& stat, Qz_NAME_CONVERT convert);
    // modify of existing with stat less its name: it keeps name and place.
    QzArchiveItem* replaceItem(QzArchiveItem* existing, QzStat& stat, QzDataLink* link,
                               QzItemOptions* options);
    QzArchiveItem* replaceDialogue(QzItemReplaceListener& listener, QzArchiveItem* existing,
                                   ArchiveFolder* current, QzStat& stat, QzDataLink* link,
                                   QzItemOptions* options);
    QzArchiveItem* createItem(QzStat& stat, QzDataLink* link, ArchiveFolder& target,
                              QzItemOptions* options);
    // A folder entry with no real entry (the tree's virtual folder).
    QzArchiveItem* createVirtualFolder(QzStat const& stat, ArchiveFolder& target);
    // The encryption of an encrypted central directory of the source.
    void giveCentralEncryption(DelayArchiveItem& entry);
    // modify's changes of kind; both keep the entry's name. A folder that
    // is not empty is never made a file (5).
    QzArchiveItem* fileToFolder(QzArchiveItem* item);
    QzArchiveItem* folderToFile(QzArchiveItem* item, QzStat const& stat);

    ArchiveFolder m_root;
    QzArchiveRootFolder* m_face;
    DelayEditOrigin m_origin;
};
