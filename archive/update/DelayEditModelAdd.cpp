// The edit model's additions and replacements: how an entry enters the
// tree (newItem, and the folders and links added through it) and how an
// existing entry is changed before the save (modify). Nothing here reads or writes a file:
// an entry only records where its data will come from and with which
// options.
#include <cwchar>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/FormatRegistry.h"
#include "archive/extract/ExtractFile.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/update/AddFileSupport.h"
#include "archive/update/DataLinkFile.h"
#include "archive/update/DelayEditModel.h"
#include "archive/update/QzArchiveAddFile.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// The name is empty: nothing to store the entry under.
constexpr unsigned int kNoName = 1010;
// An operation the object refuses.
constexpr unsigned int kRefused = 5;

// newItem's own flag: a folder that exists already is returned as it is.
constexpr unsigned int kReuseFolders = 0x2;
// A status of a name and attributes alone: a folder that gets no entry of
// its own (one the item filter refused but whose contents are added).
constexpr uint16_t kBareFolder = QzStatMask::Name | QzStatMask::Attributes;
// The option flags that make modifyItem convert an entry.
constexpr uint16_t kConvertingFlags =
    QzItemOptionFlags::ReencryptExisting | QzItemOptionFlags::RecompressExisting | 0x4000;
// Room that qzFileNameIncrementName may add to a name.
constexpr unsigned int kCounterRoom = 11;
// Free names tried before an entry is given up; the counter of a long name
// never runs out, a DOS tail may.
constexpr unsigned int kMaxFreeNames = 100000;
// Rounds of the replace dialogue before the entry is left out: a listener
// that keeps naming taken entries must not hold the add for ever.
constexpr unsigned int kMaxReplaceRounds = 1000;

bool isDeleted(QzArchiveItem* entry) {
    return (entry->getFlags() & QzItemFlag::StateDeleted) != 0;
}

ArchiveFolder* asArchiveFolder(QzObject* object) {
    return qzQuery<ArchiveFolder>(object);
}

ArchiveFolder* parentArchiveFolder(QzArchiveItem* entry) {
    return asArchiveFolder(entry->getParentFolder());
}

// Trailing "/" of a name the listener typed go; "" when nothing else is left.
void stripTrailingSlashes(QzString& name) {
    unsigned int length = name.length();
    while (length > 0 && name.c_str()[length - 1] == L'/')
        --length;
    name.truncate(length);
}

// The file a data link reads, or "" for another kind of link.
QzString linkedFile(QzDataLink* link) {
    auto* const file = link ? qzQuery<DataLinkFile>(link) : nullptr;
    return file ? file->getPath() : QzString();
}

// Whether an entry of this run's additions is met by name again by the same
// file, which is then taken once. Met by another input, one of the two
// would be lost: the add is refused (before anything is written).
bool sameInputAgain(QzArchiveItem* existing, QzStat const& stat, QzDataLink* link) {
    // An input of this run: an added entry, or one its file replaced.
    auto* const added = qzQuery<DelayArchiveItem>(existing);
    if (!added || stat.isFolder() || (existing->getFlags() & QzItemFlag::Folder)) return false;
    QzString const had = linkedFile(added->getDataLink());
    if ((existing->getFlags() & QzItemFlag::StateMask) != QzItemFlag::StateAdded && had.isEmpty())
        return false;
    QzString const has = linkedFile(link);
    FileFind::FileId first{};
    FileFind::FileId second{};
    if (!had.isEmpty() && !has.isEmpty() && qzaddfile::diskIdentity(had.c_str(), first) &&
        qzaddfile::diskIdentity(has.c_str(), second) && first == second)
        return true;
    QzString text(L"two inputs are stored as ");
    text.append(stat.getName().c_str());
    if (!had.isEmpty() && !has.isEmpty()) {
        text.append(L": ");
        text.append(had.c_str());
        text.append(L" and ");
        text.append(has.c_str());
    }
    throw QzException(QzDelayError::NameTaken, text.c_str());
}

}  // namespace

// ---- newItem ----------------------------------------------------------------

QzArchiveItem* DelayEditModel::newItem(ArchiveContext* context, QzStat& stat, QzDataLink* link,
                                       QzArchiveFolder* folder, QzItemOptions* options,
                                       unsigned int flags) {
    QzPtr<QzItemOptions> const held(options ? options : m_origin.defaults);
    if (!held) throw QzException(QzErr::WrongKind);

    uint16_t const optionFlags = held->getOptionFlags();
    if (optionFlags & QzItemOptionFlags::LowerCaseNames) {
        stat.getName().toLower();
    } else if (optionFlags & QzItemOptionFlags::UpperCaseNames) {
        stat.getName().toUpper();
    }

    QzPtr<QzItemFilterListener> const listener =
        context ? context->getFilterListener() : QzPtr<QzItemFilterListener>();
    Qz_PROCESS_MODE const mode = held->getProcessMode();
    unsigned int const overwrite = held->getOverwrite();
    if (mode != Qz_PROCESS_ALL) flags |= kReuseFolders;

    ArchiveFolder* current = asArchiveFolder(folder);
    if (!current) current = &m_root;
    wchar_t const* const name = stat.getName().c_str() ? stat.getName().c_str() : L"";
    QzArchiveItem* existing = current->findItem(name, QzItemKind::All);

    if ((flags & kReuseFolders) && existing && (existing->getFlags() & QzItemFlag::Folder) &&
        stat.isFolder())
        return existing;

    qzaddfile::maskAttributes(stat, *held.get());

    switch (mode) {
        case Qz_PROCESS_FRESHEN:
        case Qz_PROCESS_UPDATE: {
            if (!existing) {
                if (mode == Qz_PROCESS_FRESHEN) return nullptr;
                break;
            }
            // Dates compare as unsigned counts; an equal one is not newer.
            auto const had =
                static_cast<uint64_t>(existing->getDate(Qz_DATE_MODIFY).getStdTime64());
            auto const has = static_cast<uint64_t>(stat.getModifyDate().getStdTime64());
            if (had < has) return replaceItem(existing, stat, link, held.get());
            return nullptr;
        }
        case Qz_PROCESS_ALL: {
            if (!existing) break;
            if (isDeleted(existing)) return replaceItem(existing, stat, link, held.get());
            if ((flags & QzAddFileFlag::OneInputPerName) && sameInputAgain(existing, stat, link))
                return nullptr;
            switch (overwrite) {
                case Qz_OVERWRITE_NEVER:
                case Qz_OVERWRITE_KEEP:
                    return nullptr;
                case Qz_OVERWRITE_REPLACE:
                case Qz_OVERWRITE_ALL:
                    return replaceItem(existing, stat, link, held.get());
                case Qz_OVERWRITE_INCREMENT:
                    makeUniqueItemName(current, stat, held->getNameConvert());
                    break;
                default: {
                    auto* const replace = dynamic_cast<QzItemReplaceListener*>(listener.get());
                    if (!replace) return nullptr;
                    return replaceDialogue(*replace, existing, current, stat, link, held.get());
                }
            }
            break;
        }
        default:
            break;
    }
    return createItem(stat, link, *current, held.get());
}

QzArchiveItem* DelayEditModel::replaceItem(QzArchiveItem* existing, QzStat& stat, QzDataLink* link,
                                           QzItemOptions* options) {
    // Without its name the status leaves the entry where and as it is named.
    stat.setUsageMask(0, QzStatMask::Name);
    QzArchiveItem* result = nullptr;
    try {
        result = modify(existing, &stat, nullptr, link, options);
    } catch (...) {
        stat.setUsageMask(QzStatMask::Name, QzStatMask::Name);
        throw;
    }
    stat.setUsageMask(QzStatMask::Name, QzStatMask::Name);
    return result;
}

QzArchiveItem* DelayEditModel::replaceDialogue(QzItemReplaceListener& listener,
                                               QzArchiveItem* existing, ArchiveFolder* current,
                                               QzStat& stat, QzDataLink* link,
                                               QzItemOptions* options) {
    for (unsigned int round = 0; round < kMaxReplaceRounds; ++round) {
        QzStat existingStat;
        existingStat.setUsageMask(0xFFFF);
        existing->getStat(existingStat, 0, nullptr);
        QzString fullName;
        existing->getFullName(fullName, nullptr, true);
        QzString newName;
        unsigned int const answer =
            listener.onReplaceItem(m_face, fullName.c_str(), existingStat, stat,
                                   QzItemFilterListener::FILTER_ADD_FILE, newName);
        if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
        if (answer == QZ_REPLACE_AUTO_NAME) {
            makeUniqueItemName(current, stat, options->getNameConvert());
            return createItem(stat, link, *current, options);
        }
        if (answer != 0) return nullptr;
        if (newName.isEmpty()) return replaceItem(existing, stat, link, options);

        stripTrailingSlashes(newName);
        // A name of slashes alone names nothing: the entry is left out.
        if (newName.isEmpty()) return nullptr;
        stat.setName(newName.c_str(), QZ_COUNT_ALL);
        // The new name is a path from the root.
        current = &m_root;
        existing = m_root.findItem(newName.c_str(), QzItemKind::All);
        if (!existing) return createItem(stat, link, m_root, options);
    }
    return nullptr;
}

QzArchiveItem* DelayEditModel::createItem(QzStat& stat, QzDataLink* link, ArchiveFolder& target,
                                          QzItemOptions* options) {
    bool const folder = stat.isFolder();
    if (folder && (!(options->getOptionFlags() & QzItemOptionFlags::FolderEntries) ||
                   stat.getUsageMask() == kBareFolder))
        return createVirtualFolder(stat, target);

    QzPtr<DelayArchiveItem> const entry = DelayArchiveItem::create(stat);
    if (!entry) throw QzException(QzErr::MissingObject);
    if (link) entry->setDataLink(link);
    entry->setOptions(options);
    giveCentralEncryption(*entry.get());
    entry->setFlags(folder ? QzItemFlag::Folder : QzItemFlag::File, 0);

    // The tree takes the name as a path below the target, makes the folders
    // on the way and refuses a last component that is empty, "." or "..".
    QzArchiveItemUpdate* const placed = target.addItem(entry.get(), QzAddItem::NameAsIs);
    if (!placed) return nullptr;
    if (!folder) return placed;
    // A folder stands in the tree as its folder entry, found by name in the
    // folder that took it.
    ArchiveFolder* const holder = asArchiveFolder(placed->getParentFolder());
    if (!holder) throw QzException(QzErr::MissingObject);
    QzArchiveItem* const folderEntry = holder->findItemType(placed->getName(), QzItemKind::Folders);
    if (!folderEntry) throw QzException(QzErr::MissingObject);
    return folderEntry;
}

QzArchiveItem* DelayEditModel::createVirtualFolder(QzStat const& stat, ArchiveFolder& target) {
    // A folder without an entry of its own is a folder entry with no real
    // entry behind it, as the tree knows virtual folders: it is written as
    // nothing, merged with a real folder of its name, and dropped again
    // when it ends up empty. The path is walked as addItem walks it.
    wchar_t const* last = nullptr;
    unsigned int lastLength = 0;
    wchar_t const* const name = stat.getName().c_str() ? stat.getName().c_str() : L"";
    ArchiveFolder* const holder = target.parsePath(name, true, last, lastLength, false);
    if (!holder || !last || lastLength == 0) return nullptr;
    QzPtr<ArchiveFolderItem> const made = ArchiveFolderItem::create(last, lastLength);
    return holder->insertFolder(made.get(), 0);
}

void DelayEditModel::giveCentralEncryption(DelayArchiveItem& entry) {
    if (!m_origin.sourceDirectory) return;
    unsigned int keyBits = 0;
    unsigned int encryptFlags = 0;
    uint16_t const method = m_origin.sourceDirectory->getEncryptMethod(&keyBits, &encryptFlags);
    if (method != 0)
        entry.setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(method), keyBits, encryptFlags);
}

void DelayEditModel::makeUniqueItemName(QzArchiveFolder* folder, QzStat& stat,
                                        Qz_NAME_CONVERT convert) {
    if (!folder) throw QzException(QzErr::InvalidArgument);
    QzString name(stat.getName().c_str() ? stat.getName().c_str() : L"");
    if (name.endsWith(L'/')) name.truncate(name.length() - 1);
    unsigned int const capacity = name.length() + kCounterRoom + 1;
    std::vector<wchar_t> buffer(capacity, L'\0');
    std::wmemcpy(buffer.data(), name.c_str() ? name.c_str() : L"", name.length());
    // The name as it came counts as taken: the first candidate tested is
    // already incremented.
    for (unsigned int tries = 0; tries < kMaxFreeNames; ++tries) {
        qzFileNameIncrementName(buffer.data(), capacity, convert);
        if (!folder->findItem(buffer.data(), QzItemKind::All)) break;
    }
    stat.setName(buffer.data(), QZ_COUNT_ALL);
}

// ---- modifyItem -------------------------------------------------------------

QzArchiveItem* DelayEditModel::modify(QzArchiveItem* item, QzStat* stat, QzArchiveFolder* folder,
                                      QzDataLink* link, QzItemOptions* options) {
    if (!item) throw QzException(QzErr::InvalidArgument);

    // Holds the entry that stands for the item while it changes places.
    QzPtr<QzArchiveItem> standing(item);
    if (stat) {
        uint16_t const usage = stat->getUsageMask();
        unsigned int const itemFlags = item->getFlags();
        bool const attributes = (usage & QzStatMask::Attributes) != 0;
        if (attributes && stat->isFolder() && (itemFlags & QzItemFlag::File)) {
            standing = fileToFolder(item);
        } else if (attributes && !stat->isFolder() && (itemFlags & QzItemFlag::Folder)) {
            standing = folderToFile(item, *stat);
        } else if (usage & QzStatMask::Name) {
            if (stat->getName().isEmpty()) throw QzException(kNoName);
            ArchiveFolder* base = asArchiveFolder(folder);
            if (!base) base = &m_root;
            if (base->findItem(stat->getName().c_str(), QzItemKind::All) != item)
                standing = rename(item, folder, stat->getName().c_str());
            auto* const folderEntry = standing && (itemFlags & QzItemFlag::VirtualFolder)
                                          ? qzQuery<ArchiveFolderItem>(standing)
                                          : nullptr;
            if (folderEntry) {
                // A virtual folder given a status becomes a real one.
                QzStat real(*stat);
                real.setName(folderEntry->getName(), QZ_COUNT_ALL);
                QzPtr<DelayArchiveItem> const entry = DelayArchiveItem::create(real);
                folderEntry->convertToReal(entry.get());
            }
        }
        // The name is the place, dealt with above; the rest is the change.
        stat->setUsageMask(0, QzStatMask::Name);
    }
    if (!standing) return nullptr;

    uint16_t const optionFlags = options ? options->getOptionFlags() : 0;
    bool const changesMore =
        stat && (stat->getUsageMask() & static_cast<uint16_t>(~QzStatMask::Name)) != 0;
    bool const editsInPlace =
        (qzFormatFlags(qzInnerType(m_origin.type)) & QzFormatFlag::EditsInPlace) != 0;
    bool const toPending =
        link || (optionFlags & kConvertingFlags) || (!editsInPlace && changesMore);

    if (toPending) {
        QzPtr<DelayArchiveItem> converted;
        QzArchiveItem* const now = convert(standing.get(), converted);
        if (!converted) return now;
        standing = now;
        if (link) {
            converted->setDataLink(link);
        } else if (optionFlags &
                   (QzItemOptionFlags::ReencryptExisting | QzItemOptionFlags::RecompressExisting)) {
            QzPtr<QzDataLink> const again = localLink(converted.get());
            converted->setDataLink(again.get());
        }
        converted->setFlags(0, QzItemFlag::StateDeleted);
        if (stat) converted->setStat(*stat, 0);
        if (options) converted->setOptions(options);
        giveCentralEncryption(*converted.get());
        return now;
    }

    auto* const update = qzQuery<QzArchiveItemUpdate>(standing);
    if (!update) return standing.get();
    unsigned int const now = update->setFlags(0, QzItemFlag::StateDeleted);
    // An entry always keeps a state; one deleted as it was loaded is
    // unchanged again.
    if ((now & QzItemFlag::StateMask) == 0) update->setFlags(QzItemFlag::StateDefault, 0);
    if (stat) update->setStat(*stat, 0);
    if (options) update->setOptions(options);
    return standing.get();
}

QzArchiveItem* DelayEditModel::fileToFolder(QzArchiveItem* item) {
    ArchiveFolder* const parent = parentArchiveFolder(item);
    if (!parent) return item;
    QzString const name(item->getName() ? item->getName() : L"");
    QzPtr<ArchiveFolderItem> const entry = ArchiveFolderItem::create(name.c_str(), QZ_COUNT_ALL);
    QzPtr<QzArchiveItem> const old(item);
    parent->removeItem(item);
    ArchiveFolderItem* const placed = parent->insertFolder(entry.get(), 0);
    if (!placed) {
        // The place was the file's own a moment ago; give it back rather
        // than lose the entry.
        parent->insertItem(qzQuery<QzArchiveItemUpdate>(item), 0);
        throw QzException(QzErr::MissingObject);
    }
    return static_cast<QzArchiveItem*>(placed);
}

QzArchiveItem* DelayEditModel::folderToFile(QzArchiveItem* item, QzStat const& stat) {
    ArchiveFolder* const parent = parentArchiveFolder(item);
    if (!parent) return item;
    auto* const folderEntry = qzQuery<QzArchiveFolderItem>(item);
    if (!folderEntry) return item;
    // What a folder holds would have nowhere to go: a folder that is not
    // empty stays a folder.
    if (folderEntry->itemCount(QzItemKind::All, false) != 0)
        throw QzException(kRefused, item->getName());

    QzStat fileStat(stat);
    fileStat.setName(item->getName(), QZ_COUNT_ALL);
    QzPtr<DelayArchiveItem> const entry = DelayArchiveItem::create(fileStat);
    entry->setFlags(QzItemFlag::File, 0);
    QzPtr<QzArchiveItem> const old(item);
    parent->removeFolder(folderEntry);
    if (!parent->insertItem(entry.get(), 0)) throw QzException(QzErr::MissingObject);
    return static_cast<QzArchiveItem*>(entry.get());
}
