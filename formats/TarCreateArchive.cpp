/*
 * Builds a tar archive entry by entry while keeping a tree of its items in step with the bytes
 * written. A new entry goes through addItemBeginEx, which places it with insertItem and hands out
 * a stream, and then addItemEnd, which settles the size, pads to 512 bytes and counts the entry.
 * Entries taken from another tar go through copyStoredEntry, which either copies their blocks
 * whole or writes a new header and joins the same ending. One entry is open at a time: current
 * holds it, and entryStart, dataPosition and outputPosition mark where it begins, where its data
 * begins and where output has got to. A failed entry is taken back or, on a critical error, the
 * archive is deleted. save closes the archive and returns a reader over the same tree.
 */
#include "formats/TarCreateArchive.h"

#include <sys/stat.h>

#include <cwchar>
#include <new>

#include "archive/model/ArchiveFolder.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/QzArchiveAddFile.h"
#include "formats/FormatSupport.h"
#include "formats/TarArchiveItem.h"
#include "formats/TarExtractArchive.h"
#include "foundation/fs/TempBufferStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/SubStream.h"

namespace {

constexpr uint32_t kRefused = 1005;
constexpr uint32_t kNoItem = 1012;
constexpr uint32_t kFilesAndFolders = 0x90;
constexpr uint16_t kFolderEntries = 0x1;
constexpr uint16_t kNameOnlyMask = QzStatMask::Name | QzStatMask::Attributes;
constexpr uint32_t kBufferInMemory = 0x100000;
constexpr unsigned int kDecoded = 4;
// Source of every zero byte written here: block padding, filler for short data and the end marker.
// No single write from it may exceed 512 bytes.
constexpr unsigned char kZeroBlock[512] = {};
// How far a chain of hard links is followed to the member with the data.
constexpr unsigned int kLinkHops = 32;
// A hard link names a member by its path, not through other links.
constexpr unsigned int kTargetKinds = QzItemKind::Files | QzItemKind::NoLinks;

ArchiveFolder* folderFace(QzArchiveFolder* folder) {
    return qzQuery<ArchiveFolder>(folder);
}

// Both the writer flags and the stream itself must allow seeking. The answer decides whether a
// header can be rewritten later and whether a failed entry can be cut off again.
bool canReposition(QzStream* output, unsigned int writerFlags) {
    return !(writerFlags & QzWriterFlag::Sequential) && (output->getStat(nullptr) & Qz_STREAM_SEEK);
}

}  // namespace

// Plain tar is turned into pax here, so tarType, and with it getArchiveType, reports the pax type
// for it.
TarCreateArchive::TarCreateArchive(Qz_ARCHIVE_TYPE type)
    : tarType(type == Qz_ARCHIVE_TAR ? Qz_ARCHIVE_TAR_PAX : type) {}

TarCreateArchive::~TarCreateArchive() = default;

QzPtr<TarCreateArchive> TarCreateArchive::create(Qz_ARCHIVE_TYPE type) {
    return qzMake<TarCreateArchive>(type);
}

void* TarCreateArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<CreateArchive, TarCreateArchive>(this, id);
}

// Callers must have no entry open. On return a set current means an entry was placed for writing;
// a null current means only a folder of the tree was made, and the callers test for exactly that.
QzArchiveItem* TarCreateArchive::insertItem(TarArchiveItem* source, QzStat* status,
                                            QzArchiveFolder* folder, QzItemOptions* options,
                                            unsigned int flags, bool writeHeader) {
    if (!source && !status) throw QzException(QzErr::InvalidArgument);
    if (!options) options = getItemOptions();
    ArchiveFolder* target = folderFace(folder);
    if (!target) target = &rootFolder();
    bool isFolder = false;
    bool nameOnly = false;
    if (status) {
        isFolder = status->isFolder();
        // The usage mask must equal these two bits exactly. A folder status that carries anything
        // more, such as a time, does not count as name only.
        nameOnly = status->getUsageMask() == kNameOnlyMask;
    } else {
        isFolder = source->getFlags() & QzItemFlag::Folder;
        nameOnly = source->getFlags() & QzItemFlag::VirtualFolder;
    }
    // A folder gets an entry of its own only if the options ask for folder entries and it has more
    // than a name. Otherwise it exists in the tree alone and no output position changes.
    if (isFolder && (!(options->getOptionFlags() & kFolderEntries) || nameOnly)) {
        QzString leaf;
        wchar_t const* const name = status ? status->getName().c_str() : source->getName();
        ArchiveFolder* const parent = target->parsePath(leaf, name, true, nullptr, false);
        if (!parent) throw QzException(QzErr::MissingObject);
        QzPtr<ArchiveFolderItem> const made =
            ArchiveFolderItem::create(leaf.c_str(), leaf.length());
        return parent->insertFolder(made.get(), getTreeFlags());
    }
    // A copied entry gets an item of its own, so the changes made to current later do not reach
    // the source archive's item.
    current = source ? TarArchiveItem::create(*source) : TarArchiveItem::create();
    current->setFlags(flags & QZ_ADD_STATE_MASK, QzItemFlag::StateMask);
    if (status) current->setStat(*status, 0);
    // The ustar size field holds 11 octal digits, so its largest value is 8^11 - 1, which is 2^33
    // - 1. A size of 8589934591 passes and 8589934592 is refused, before the tree or the output is
    // touched.
    if (current->getSize() >= (uint64_t{1} << 33) && tarType == Qz_ARCHIVE_TAR_USTAR) {
        current = nullptr;
        throw QzException(QzTarError::TooLarge);
    }
    QzArchiveItemUpdate* const placed = target->addItem(current.get(), getTreeFlags());
    if (!placed) {
        // Cleared before the throw because the handler in addItemBeginEx tests current: it must
        // not try to remove an item that never entered the tree.
        current = nullptr;
        throw QzException(kRefused);
    }
    // Taken before any header byte is written: discardCurrent cuts back to this point and
    // addItemEnd returns to it to rewrite the header.
    entryStart = outputPosition;
    bool const copiedTar = source != nullptr;
    bool const sequential = !canReposition(getOutput(), getArchiveFlags());
    headerDeferred = false;
    // A size of 0 is taken as not known yet, and a translation may change the length, so on a
    // forward-only output neither can have its header written now. Copied entries and folders are
    // exempt, as their size is settled.
    if (sequential && !isFolder && !copiedTar &&
        (current->getSize() == 0 || getTranslateMode(options) != 0)) {
        headerDeferred = true;
        return placed;
    }
    if (writeHeader) writeEntryHeader();
    return placed;
}

// Expects the output to stand at entryStart and the item's size, name and link to be final for
// now. The length is kept in headerBytes because a later rewrite must match it. With entryStart
// 2048 and a 512-byte header, the data begins at 2560.
void TarCreateArchive::writeEntryHeader() {
    headerBytes = current->writeHeader(getOutput(), tarType, entriesWritten);
    outputPosition = entryStart + headerBytes;
    dataPosition = outputPosition;
    current->setStreamPosition(dataPosition, 0, 0);
}

// Works from outputPosition, so that must already be the true end of the data. At 2660 the rest is
// 100, so 412 zeros are written and the position becomes 3072; at a multiple of 512 nothing is
// written.
void TarCreateArchive::pad() {
    uint32_t const rest = static_cast<uint32_t>(outputPosition % 512);
    if (rest == 0) return;
    if (getOutput()->write(kZeroBlock, 512 - rest) != 512 - rest)
        throw QzException(QzErr::ShortWrite);
    outputPosition += 512 - rest;
}

void TarCreateArchive::discardCurrent() {
    if (handedOut) handedOut = nullptr;
    if (progress) progress = nullptr;
    dataBuffer = nullptr;
    if (!current) return;
    // A deferred header means nothing of this entry has reached the output, so there is nothing to
    // cut. On a forward-only output the bytes already sent stay where they are.
    if (!headerDeferred && canReposition(getOutput(), getArchiveFlags())) {
        getOutput()->setSize(entryStart);
        // Cutting the size does not by itself promise a new write position, so the stream is also
        // moved to where the next entry will start.
        getOutput()->seek(static_cast<int64_t>(entryStart), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        outputPosition = entryStart;
    }
    headerDeferred = false;
    // The item must leave the tree while current still points to it.
    rootFolder().removeItem(current.get());
    current = nullptr;
}

// The failure is reported first, while current still names the item. A critical code then deletes
// the whole archive, so the entry need not be taken back; any other code removes just this entry
// and leaves the archive open for more. Callers rethrow afterwards.
void TarCreateArchive::failEntry(QzArchiveContext* context, unsigned int code, bool critical) {
    qzformat::progressEnd(qzformat::concreteContext(context), this, current.get(),
                          Qz_PROGRESS_ADD_ITEM, code);
    if (critical) {
        current = nullptr;
        abort(context);
    } else {
        discardCurrent();
    }
}

QzArchiveItem* TarCreateArchive::addItemBegin(QzArchiveContext* context, QzStat& status,
                                              QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                              QzItemOptions* options) {
    return addItemBeginEx(context, status, folder, out, options, QzItemFlag::StateAdded);
}

QzArchiveItem* TarCreateArchive::addItem(QzArchiveContext* context, QzStat& status,
                                         QzArchiveFolder* folder, QzStream* source,
                                         QzItemOptions* options) {
    return addItemEx(context, status, folder, nullptr, source, options, QzItemFlag::StateAdded);
}

// Opens an entry and, for a file, sets out to the stream its data is written to; addItemEnd must
// follow. For folders out is left untouched.
QzArchiveItem* TarCreateArchive::addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                                QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                                QzItemOptions* options, unsigned int flags) {
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    if (!options) options = getItemOptions();
    // An entry still open is finished as complete, since current and the positions can describe
    // just one.
    if (current) addItemEnd(context, true);
    ArchiveContext* const concrete = qzformat::concreteContext(context);
    QzArchiveItem* placed = nullptr;
    try {
        placed = insertItem(nullptr, &status, folder, options, flags);
        if (!placed) return nullptr;
        if (!current) {
            // A folder of the tree only: nothing written.
            return placed;
        }
        qzformat::progressBegin(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM,
                                current->getSize());
        // A real folder entry stays current without a stream, so addItemEnd is still needed to
        // count it.
        if (current->getFlags() & QzItemFlag::Folder) return placed;
        progress = ProgressStream::create(context, this);
        if (!progress) throw QzException(QzErr::MissingObject);
        // Size unknown on a forward-only output: the data passes through any translation into a
        // temporary buffer, and the header waits for addItemEnd. The progress total is 0 because
        // no size can be announced.
        if (headerDeferred) {
            dataBuffer =
                TempBufferStream::create(qzTempFolderOf(getOptions()).c_str(), kBufferInMemory);
            QzPtr<QzStream> const translated =
                getTranslateStream(context, dataBuffer.get(), options);
            progress->reset(translated.get(), current.get(), Qz_PROGRESS_STORE, 0, nullptr);
            handedOut = QzPtr<QzStream>(progress.get());
        } else if (!canReposition(getOutput(), getArchiveFlags())) {
            // The header has already gone out with this size, so the stream is built with it as
            // its extent. No translation is needed here: insertItem defers entries that have one.
            progress->reset(getOutput(), current.get(), Qz_PROGRESS_STORE, current->getSize(),
                            nullptr);
            handedOut = SubStream::create(progress.get(), current->getSize());
        } else {
            // The size is only provisional here, as addItemEnd measures what arrived and can go
            // back to the header.
            QzPtr<QzStream> const translated = getTranslateStream(context, getOutput(), options);
            progress->reset(translated.get(), current.get(), Qz_PROGRESS_STORE, current->getSize(),
                            nullptr);
            handedOut = QzPtr<QzStream>(progress.get());
        }
        out = handedOut;
        return placed;
    } catch (QzException const& e) {
        // insertItem clears current when it refuses an entry, so those errors pass through without
        // a second clean-up.
        if (current) failEntry(context, e.code, qzIsCriticalCreateError(e.code));
        throw;
    } catch (...) {
        // An exception of any other type has no code to judge by, so it is treated as critical and
        // the archive is deleted.
        if (current) failEntry(context, 109, true);
        throw;
    }
}

// Finishes or drops the open entry. With none open it merely resets the positions, which lets
// addItemEx and addFolder call it even when just a tree folder was made.
void TarCreateArchive::addItemEnd(QzArchiveContext* context, bool completed) {
    uint64_t handedBytes = copiedBytes;
    copiedBytes = 0;
    // The count is read before the stream is closed and released. Without a handed-out stream, the
    // bytes noted by copyStoredEntry stand in for it.
    if (handedOut) handedBytes = handedOut->tell();
    if (handedOut) {
        QzPtr<QzStream> const stream = handedOut;
        handedOut = nullptr;
        stream->close();
    }
    if (progress) {
        // Closed before any size is measured below, so that the buffer or output is read after the
        // layers above it have finished.
        progress->close();
        progress = nullptr;
    }
    if (!current) {
        entryStart = dataPosition = 0;
        return;
    }
    ArchiveContext* const concrete = qzformat::concreteContext(context);
    // Keeps the item alive for the final progress report after current has been cleared.
    QzPtr<TarArchiveItem> const entry = current;
    if (!completed) {
        discardCurrent();
        qzformat::progressEnd(concrete, this, entry.get(), Qz_PROGRESS_ADD_ITEM, 3);
        entryStart = dataPosition = 0;
        return;
    }
    try {
        QzStream* const output = getOutput();
        // The deferred case: the collected length goes into the item first, then the header, then
        // the data. With entryStart 1024, a 512-byte header and 300 bytes collected, data starts
        // at 1536 and ends at 1836, and pad moves the end to 2048.
        if (dataBuffer) {
            uint64_t const size = dataBuffer->tell();
            current->setSize(size);
            current->setCompressSize(size);
            writeEntryHeader();
            dataBuffer->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
            uint64_t written = 0;
            dataBuffer->copyTo(output, size, nullptr, &written);
            if (written != size) throw QzException(QzErr::ShortWrite);
            dataBuffer = nullptr;
            outputPosition = dataPosition + size;
            headerDeferred = false;
        } else if (current->getFlags() & QzItemFlag::Folder) {
            outputPosition = dataPosition;
        } else if (!canReposition(output, getArchiveFlags())) {
            uint64_t const announced = current->getSize();
            uint64_t const have = handedBytes;
            // A short entry is padded to the size its header declares, so
            // that the entries behind it stay where readers look for them.
            if (have < announced) {
                // If 1300 bytes were announced and 100 came, 1200 are missing and are written as
                // 512, 512 and 176. The shortfall is reported as a progress result, not thrown,
                // and the entry still counts.
                uint64_t missing = announced - have;
                while (missing) {
                    uint32_t const step = missing < 512 ? static_cast<uint32_t>(missing) : 512;
                    if (output->write(kZeroBlock, step) != step)
                        throw QzException(QzErr::ShortWrite);
                    missing -= step;
                }
                if (concrete)
                    concrete->notifyProgressResult(this, current.get(), Qz_PROGRESS_ADD_ITEM,
                                                   nullptr, QzTarError::ShortData);
            }
            outputPosition = dataPosition + announced;
        } else {
            // The output itself tells where the data ended, and the difference from dataPosition
            // is the true size, longer or shorter than announced.
            outputPosition = output->tell();
            uint64_t const actual = outputPosition - dataPosition;
            if (actual != current->getSize()) {
                current->setSize(actual);
                current->setCompressSize(actual);
                // The new header must fit the room of the old one: the data
                // follows it directly.
                if (current->headerSize(tarType) != headerBytes)
                    throw QzException(QzTarError::TooLarge);
                output->seek(static_cast<int64_t>(entryStart), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
                // entriesWritten has not been raised yet, so the rewritten header gets the same
                // number as the first. The seek after it returns to the end of the data, where
                // padding and the next entry belong.
                current->writeHeader(output, tarType, entriesWritten);
                output->seek(static_cast<int64_t>(outputPosition), Qz_SEEK_BEGIN,
                             Qz_SEGMENT_CURRENT);
            }
        }
        // Every branch above has set outputPosition to the end of the data, which pad relies on.
        // The entry is counted only once its padding is out.
        pad();
        ++entriesWritten;
    } catch (QzException const& e) {
        failEntry(context, e.code, qzIsCriticalCreateError(e.code));
        entryStart = dataPosition = 0;
        throw;
    }
    qzformat::progressEnd(concrete, this, entry.get(), Qz_PROGRESS_ADD_ITEM, 0);
    current = nullptr;
    entryStart = dataPosition = 0;
}

// The path argument is not used; the name comes from status. Without a source the entry is opened
// and closed with no data.
QzArchiveItem* TarCreateArchive::addItemEx(QzArchiveContext* context, QzStat& status,
                                           QzArchiveFolder* folder, wchar_t const*,
                                           QzStream* source, QzItemOptions* options,
                                           unsigned int flags) {
    QzPtr<QzStream> stream;
    QzArchiveItem* const item = addItemBeginEx(context, status, folder, stream, options, flags);
    if (!item) return nullptr;
    if (source && stream) {
        try {
            // With the header already sent on a forward-only output, just the announced bytes are
            // taken; otherwise all the source gives. A file announced with 1000 bytes that has
            // grown to 1200 yields 1000 in the first case and 1200 with a corrected header on a
            // seekable output.
            bool const exact = !canReposition(getOutput(), getArchiveFlags()) && !headerDeferred;
            source->copyTo(stream.get(), exact ? current->getSize() : qzformat::kAll, nullptr,
                           nullptr);
        } catch (...) {
            // Drops the half-written entry before the error goes on to the caller.
            addItemEnd(context, false);
            throw;
        }
    }
    addItemEnd(context, true);
    return item;
}

QzArchiveFolderItem* TarCreateArchive::addFolder(QzArchiveContext* context, QzStat& status,
                                                 QzArchiveFolder* folder, QzItemOptions* options) {
    // This changes the caller's own status object.
    if (!status.isFolder()) status.setFolder(true);
    QzPtr<QzStream> ignored;
    QzArchiveItem* const item = addItemBegin(context, status, folder, ignored, options);
    // Must be read before addItemEnd clears current: it tells a written folder entry from a folder
    // that is in the tree alone.
    bool const real = current != nullptr;
    QzString name(item && item->getName() ? item->getName() : L"");
    ArchiveFolder* parent = item ? folderFace(item->getParentFolder()) : nullptr;
    addItemEnd(context, true);
    if (!item) return nullptr;
    if (real) {
        // A written entry is a plain item, so the folder of the same name beside it is looked up
        // and returned. A tree-only folder is already the item in hand.
        if (!parent) parent = &rootFolder();
        QzArchiveItem* const wrapper = parent->findItemType(name.c_str(), QzItemKind::Folders);
        return qzQuery<QzArchiveFolderItem>(wrapper);
    }
    return qzQuery<QzArchiveFolderItem>(*item);
}

QzArchiveItem* TarCreateArchive::addExistingItem(QzArchiveContext* context,
                                                 QzExtractArchive* source, QzArchiveItem* item,
                                                 QzArchiveFolder* folder, QzStat* status,
                                                 QzItemOptions* options) {
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    if (!source || !item) throw QzException(QzErr::InvalidArgument);
    if (!options) options = getItemOptions();
    if (current) addItemEnd(context, true);
    auto* const tar = qzQuery<TarArchiveItem>(item);
    auto* const tarSource = qzQuery<TarExtractArchive>(source);
    // A sparse member too is copied as it is stored (only a new name needs
    // its data, which it cannot give).
    if (tar && tarSource) {
        QzArchiveItem* const placed =
            copyStoredEntry(context, tarSource, tar, folder, status, options);
        if (!placed || !(tar->getFlags() & QzItemFlag::Folder)) return placed;
        // A folder entry answers with the tree folder that wraps it, under
        // which the caller places what the folder holds.
        ArchiveFolder* parent = folderFace(placed->getParentFolder());
        if (!parent) parent = &rootFolder();
        QzArchiveItem* const wrapper = parent->findItemType(placed->getName(), QzItemKind::Folders);
        return wrapper ? wrapper : placed;
    }
    QzPtr<QzStream> const data = source->extractStream(context, item, kDecoded);
    if (status) return addItemEx(context, *status, folder, nullptr, data.get(), options, 1);
    QzStat record;
    // All usage bits are set to ask the item for every property it can supply.
    record.setUsageMask(0xffff);
    item->getStat(record, 0, nullptr);
    return addItemEx(context, record, folder, nullptr, data.get(), options, 1);
}

// Where a hard link of the source leads in this archive. A link whose
// target was copied under the name it is stored with is copied as it is;
// one whose target stands here under another name (the data moved into a
// link before it) is written naming that; one whose target is not here
// (deleted, changed, or still to come) carries the target's data itself,
// and the links after it name it.
TarCreateArchive::LinkPlan TarCreateArchive::planLink(TarExtractArchive* source,
                                                      TarArchiveItem* link) {
    LinkPlan plan;
    if (link->isLink() != Qz_LINK_HARD) return plan;
    TarArchiveItem* member = link;
    // The limit also ends a ring of links that name each other; after 32 hops the link is left as
    // stored.
    for (unsigned int hop = 0; hop < kLinkHops; ++hop) {
        auto* const target =
            qzQuery<TarArchiveItem>(source->findItem(member->getLinkName().c_str(), kTargetKinds));
        // A link the source already leaves without a target stays as it is.
        if (!target || target == member) return plan;
        if (auto const found = carried.find(target); found != carried.end()) {
            // A stored link stays valid only if its direct target is here under its stored name.
            // Take c linking to b and b to a, with b dropped and a copied: a is found on the
            // second hop, so c must be rewritten to name a.
            if (found->second.storedName && member == link) return plan;
            plan.asStored = false;
            plan.name = found->second.name;
            return plan;
        }
        if (target->isLink() != Qz_LINK_HARD) {
            // Only a file's data can be carried; a link to anything else
            // stays as it is.
            if (((target->getAttributes() >> 16) & S_IFMT) != S_IFREG) return plan;
            plan.asStored = false;
            // With b and c both linking to a dropped file a, b gets here and becomes a file with
            // a's data. copyStoredEntry then records a under b's name, so c finds it above and
            // links to b.
            plan.carries = target;
            return plan;
        }
        member = target;
    }
    return plan;
}

// An entry of a tar read is copied as its stored blocks, header records
// and all, so that what an update leaves untouched stays byte for byte;
// only an entry given a new name or record, or a hard link whose target
// is not copied as it is stored, gets a header of its own.
QzArchiveItem* TarCreateArchive::copyStoredEntry(QzArchiveContext* context,
                                                 TarExtractArchive* source, TarArchiveItem* tar,
                                                 QzArchiveFolder* folder, QzStat* status,
                                                 QzItemOptions* options) {
    QzString stored;
    tar->getFullName(stored, nullptr, true);
    bool const sameName = !status || std::wcscmp(status->getName().c_str(), stored.c_str()) == 0;
    LinkPlan const link = planLink(source, tar);
    bool const unchanged = sameName && link.asStored;
    TarArchiveItem* const dataOf = link.carries ? link.carries : tar;
    // Opened before insertItem, so an error in opening leaves the tree and the output as they
    // were.
    QzPtr<QzStream> const data = unchanged ? source->storedBlocks(context, tar)
                                           : source->extractStream(context, dataOf, kDecoded);
    ArchiveContext* const concrete = qzformat::concreteContext(context);
    // No header is written yet: stored blocks bring theirs, and a new one must wait until the link
    // and size below are set.
    QzArchiveItem* const placed = insertItem(tar, sameName ? nullptr : status, folder, options,
                                             QzItemFlag::StateDefault, false);
    if (!placed || !current) return placed;
    try {
        if (!unchanged) {
            if (link.carries) {
                // The link turns into a plain file, so its link name and flag go and it takes the
                // size of the member whose data follows. All this must precede writeEntryHeader.
                current->setLinkName(nullptr);
                current->setFlags(0, QzItemFlag::Link);
                current->setSize(dataOf->getSize());
                current->setCompressSize(dataOf->getSize());
            } else if (tar->isLink() == Qz_LINK_HARD) {
                current->setLinkName(link.asStored ? tar->getLinkName().c_str()
                                                   : link.name.c_str());
            }
            writeEntryHeader();
        }
        qzformat::progressBegin(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM,
                                current->getSize());
        // Stored blocks count header, data and padding together; a rewritten entry counts its data
        // alone.
        uint64_t const bytes = unchanged ? tar->storedBlockBytes() : current->getSize();
        if (data) {
            QzPtr<ProgressStream> const copy = ProgressStream::create(context, this);
            if (!copy) throw QzException(QzErr::MissingObject);
            copy->reset(getOutput(), current.get(), Qz_PROGRESS_COPY_ITEM, bytes, nullptr);
            uint64_t written = 0;
            data->copyTo(copy.get(), bytes, nullptr, &written);
            copy->close();
            if (written != bytes) throw QzException(QzTarError::ShortData);
        }
        QzString now;
        placed->getFullName(now, nullptr, true);
        // The carried target is recorded under this entry's name but not as its stored name, so
        // later links to it are rewritten. The entry itself is recorded too, since links may name
        // it in turn.
        if (link.carries) carried.insert_or_assign(link.carries, Carried{.name = now});
        carried.insert_or_assign(tar, Carried{.name = now, .storedName = sameName});
        if (unchanged) {
            // The copy holds the header and the padding: the entry ends
            // where the copy ends, its data where the old one began.
            dataPosition = entryStart + (tar->getStreamOffset(0) - tar->getHeaderOffset());
            current->setStreamPosition(dataPosition, 0, 0);
            outputPosition = entryStart + bytes;
            ++entriesWritten;
            qzformat::progressEnd(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM, 0);
            // The entry is finished here without addItemEnd, which would measure and pad data that
            // is already padded.
            current = nullptr;
            entryStart = dataPosition = 0;
            return placed;
        }
        // No stream was handed out, so without this count addItemEnd would take the data as
        // missing on a forward-only output and write the whole size again as zeros.
        copiedBytes = bytes;
    } catch (QzException const& e) {
        failEntry(context, e.code, qzIsCriticalCreateError(e.code));
        throw;
    }
    // Outside the try block because addItemEnd reports its own failures; inside, failEntry would
    // run twice for one error.
    addItemEnd(context, true);
    return placed;
}

unsigned int TarCreateArchive::abort(QzArchiveContext*) {
    // The streams are released before the archive they write to is deleted.
    handedOut = nullptr;
    progress = nullptr;
    dataBuffer = nullptr;
    return deleteArchive();
}

QzPtr<QzExtractArchive> TarCreateArchive::save(QzArchiveContext* context) {
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    ArchiveOptions* const options = getOptions();
    // When this option is set, an archive without files or folders is deleted and reported as an
    // error. An entry still open is already in the tree and so counts as content.
    if (options && (options->getFlags() & 4) &&
        rootFolder().itemCount(kFilesAndFolders, false) == 0) {
        abort(context);
        throw QzException(kNoItem);
    }
    if (current) addItemEnd(context, true);
    bool const sequential = !canReposition(getOutput(), getArchiveFlags());
    if (sequential) setWriterFlags(getArchiveFlags() | QzWriterFlag::NoReopen);
    // Two zero blocks mark the end of a tar. They must come after the last entry has been closed
    // and padded.
    for (int i = 0; i < 2; ++i)
        if (getOutput()->write(kZeroBlock, 512) != 512) throw QzException(QzErr::ShortWrite);
    outputPosition += 1024;
    QzPtr<QzStream> const reading = makeExtractStream(context, nullptr);
    // The archive has been written in full by now; an empty result means only that no stream for
    // reading it back could be made.
    if (!reading) return {};
    QzPtr<QzIterator> const all = itemIterator(kFilesAndFolders, true, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* const item = all ? all->next() : nullptr)
        if (auto* const update = qzQuery<QzArchiveItemUpdate>(*item))
            update->setFlags(QzItemFlag::StateDefault, QzItemFlag::StateMask);
    QzPtr<TarExtractArchive> const reader = TarExtractArchive::create();
    // The reader is given this writer's own tree as its root, along with the stream just opened.
    reader->initialize(getSession(), getArchiveOptions(), getDefaultItemOptions(), reading.get(),
                       getRoot());
    return QzPtr<QzExtractArchive>(reader.get());
}
