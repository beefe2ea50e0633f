/*
 * Puts files, folder trees and pattern matches from disk into an archive by driving a wrapped
 * writer that does the storing. addFile takes one path through status, filter, stored name and
 * filter listener, then hands over to newFile or newFolder; addFilePattern lets a search do that
 * selection and passes its matches to newFile. Below a folder, addFolderContents walks the tree
 * and comes back to newFile and addFolderEntry for what it finds. Those two run the writer inside
 * guarded, where a null result means the entry was skipped and an exception ends the whole
 * operation. Options must be resolved before these inner methods run, because they dereference
 * them unchecked.
 */
#include "archive/update/CreateArchiveFile.h"

#include <new>
#include <string>

#include "archive/extract/ExtractArchiveFile.h"
#include "archive/model/AltStream.h"
#include "archive/model/QzArchiveIids.h"
#include "archive/update/AddFileSupport.h"
#include "archive/update/QzArchiveAddFile.h"
#include "foundation/fs/FileSearch.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// addFile without a path: the name of the item to add is unusable.
constexpr unsigned int kNoPath = 1010;
// What the progress listeners are told when something that is no QzException
// ends a file.
// The timestamp of a signed archive could not be had.
constexpr unsigned int kTimestampFailed = 1120;
// The state every entry added here gets (addItemEx's flags).
constexpr unsigned int kPlainAddition = 2;

// The global pointer has to be set before the first addFile. It is read anew on each call and
// turned into an exception when null, so addFile can work with a plain reference.
FileSystem& fileSystem() {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    return *g_pFileSystem;
}

// Gives null both for no context and for one that is not an ArchiveContext. The helpers below take
// null as nobody to notify, so the adding goes on without progress notices.
ArchiveContext* concreteContext(QzArchiveContext* context) {
    if (!context) return nullptr;
    return qzQuery<ArchiveContext>(context);
}

// A folder entry seen as the folder its children go into.
QzArchiveFolder* asFolder(QzArchiveFolderItem* entry) {
    // Both users call this outside guarded, so an entry that does not answer as a folder is not
    // treated as one skipped file: the exception leaves this class's own code uncaught.
    auto* const folder = qzQuery<QzArchiveFolder>(static_cast<QzArchiveItem*>(entry));
    if (!folder) throw QzException(QzErr::WrongKind);
    return folder;
}

}  // namespace

// Separates codes that end the whole operation from those that cost a single file. OutOfSpace
// gives true, so guarded aborts the writer; WrongKind falls to the default and the next file gets
// its turn. Adding a code here therefore turns a skipped file into an abandoned archive.
bool qzIsCriticalCreateError(unsigned int code) noexcept {
    switch (code) {
        case QzErr::Aborted:
        case QzErr::ShortWrite:
        case QzErr::OutOfSpace:
        case QzErr::QuotaExceeded:
        case QzErr::FileTooLarge:
        case QzErr::WaitTimeout:
        case kTimestampFailed:
            return true;
        default:
            return false;
    }
}

// ---- the wrapper and its forwarded operations -------------------------------

QzPtr<CreateArchiveFile> CreateArchiveFile::create(CreateArchive* writer) {
    if (!writer) throw QzException(QzErr::InvalidArgument);
    return qzMake<CreateArchiveFile>(writer);
}

// The reference is borrowed: it stays good only while this wrapper holds its counted reference to
// the writer.
CreateArchive& CreateArchiveFile::requireWriter() const {
    if (!writer) throw QzException(QzErr::MissingObject);
    return *writer.get();
}

// A pointer got here for an id the wrapper does not answer belongs to the writer, so calls on it
// go past the filters and the per-file guard of this class. Unlike the forwarded operations, a
// missing writer gives null here and does not throw.
void* CreateArchiveFile::getInterface(unsigned int id) {
    if (void* own = qzAnswer<QzCreateArchiveFile, CreateArchiveFile>(this, id)) return own;
    return writer ? writer->getInterface(id) : nullptr;
}

QzPtr<QzIterator> CreateArchiveFile::itemIterator(unsigned int kinds, bool recursive,
                                                  Qz_ITEM_SORT sort, unsigned int exclude) {
    return requireWriter().itemIterator(kinds, recursive, sort, exclude);
}

unsigned int CreateArchiveFile::itemCount(unsigned int kinds, bool recursive) {
    return requireWriter().itemCount(kinds, recursive);
}

QzArchiveItem* CreateArchiveFile::getItem(unsigned int index, unsigned int kinds) {
    return requireWriter().getItem(index, kinds);
}

QzArchiveItem* CreateArchiveFile::findItem(wchar_t const* name, unsigned int kinds) {
    return requireWriter().findItem(name, kinds);
}

unsigned int CreateArchiveFile::getArchiveFlags() {
    return requireWriter().getArchiveFlags();
}

void CreateArchiveFile::setArchiveFlags(unsigned int flags) {
    requireWriter().setArchiveFlags(flags);
}

QzArchiveOptions* CreateArchiveFile::getArchiveOptions() {
    return requireWriter().getArchiveOptions();
}

Qz_ARCHIVE_TYPE CreateArchiveFile::getArchiveType() {
    return requireWriter().getArchiveType();
}

wchar_t const* CreateArchiveFile::getComment() {
    return requireWriter().getComment();
}

uint64_t CreateArchiveFile::getCompressSize() {
    return requireWriter().getCompressSize();
}

QzItemOptions* CreateArchiveFile::getItemOptions() {
    return requireWriter().getItemOptions();
}

unsigned int CreateArchiveFile::getSegmentCount() {
    return requireWriter().getSegmentCount();
}

QzSession* CreateArchiveFile::getSession() {
    return requireWriter().getSession();
}

uint64_t CreateArchiveFile::getSize() {
    return requireWriter().getSize();
}

unsigned int CreateArchiveFile::getStat(QzStat* status) {
    return requireWriter().getStat(status);
}

void CreateArchiveFile::setComment(wchar_t const* text) {
    requireWriter().setComment(text);
}

// This and the other forwarded add operations run outside guarded. An exception from the writer
// reaches the caller as it is, with no end notice and no abort from this class.
QzArchiveItem* CreateArchiveFile::addItemBegin(QzArchiveContext* context, QzStat& status,
                                               QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                               QzItemOptions* options) {
    return requireWriter().addItemBegin(context, status, folder, out, options);
}

void CreateArchiveFile::addItemEnd(QzArchiveContext* context, bool completed) {
    requireWriter().addItemEnd(context, completed);
}

QzArchiveItem* CreateArchiveFile::addItem(QzArchiveContext* context, QzStat& status,
                                          QzArchiveFolder* folder, QzStream* source,
                                          QzItemOptions* options) {
    return requireWriter().addItem(context, status, folder, source, options);
}

QzArchiveFolderItem* CreateArchiveFile::addFolder(QzArchiveContext* context, QzStat& status,
                                                  QzArchiveFolder* folder, QzItemOptions* options) {
    return requireWriter().addFolder(context, status, folder, options);
}

QzArchiveItem* CreateArchiveFile::addExistingItem(QzArchiveContext* context,
                                                  QzExtractArchive* source, QzArchiveItem* item,
                                                  QzArchiveFolder* folder, QzStat* status,
                                                  QzItemOptions* options) {
    return requireWriter().addExistingItem(context, source, item, folder, status, options);
}

unsigned int CreateArchiveFile::abort(QzArchiveContext* context) {
    return requireWriter().abort(context);
}

QzPtr<QzExtractArchive> CreateArchiveFile::save(QzArchiveContext* context) {
    return requireWriter().save(context);
}

QzPtr<QzExtractArchiveFile> CreateArchiveFile::saveFile(QzArchiveContext* context,
                                                        unsigned int flags) {
    // Tested before the save, so a refused call leaves the writer as it was.
    if (flags != 0) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzExtractArchive> reader = requireWriter().save(context);
    // No reader means there is nothing to wrap, and the empty result is passed on instead of an
    // exception.
    if (!reader) return {};
    // The pointer returned by create lives until the end of this statement, long enough for the
    // result to take its own reference to the same object.
    return QzPtr<QzExtractArchiveFile>(ExtractArchiveFile::create(reader.get()).get());
}

// The two sources are not merged: options given by the caller replace the writer's as a whole. The
// result is never null, which the add methods rely on, and it is borrowed, not counted.
QzItemOptions* CreateArchiveFile::resolveOptions(QzItemOptions* options) {
    if (!options) options = getItemOptions();
    if (!options) throw QzException(QzErr::WrongKind);
    return options;
}

// ---- one file or folder, isolated -------------------------------------------

namespace {

// Runs the adding of one file or folder. A failure is told to the progress
// listeners by the end notice of phase 8 with its code. A critical one gives
// up the writer and leaves as a plain QzException (a file exception's system
// error number stays behind); any other QzException makes the result null,
// so the caller goes on with the next file. Anything else gives up the writer
// and passes on as it is.
template <class Result, class Call>
Result* guarded(ArchiveContext* context, CreateArchive* writer, wchar_t const* path, Call&& call) {
    try {
        return call();
    } catch (QzException const& failure) {
        // The code decides everything that follows. With WrongKind the listeners get the end
        // notice and the caller gets null; with OutOfSpace the notice is followed by the abort and
        // then the throw. An Aborted raised by notifyBegin takes the second path too.
        unsigned int const code = failure.code;
        if (context) context->notifyProgressEnd(writer, nullptr, Qz_PROGRESS_ADD_FILE, path, code);
        if (!qzIsCriticalCreateError(code)) return nullptr;
        // Code and text are copied before the abort, so what is thrown afterwards does not depend
        // on anything the abort does.
        QzException const plain(code, failure.getText());
        if (writer) writer->abort(context);
        throw plain;
    } catch (...) {
        // Listeners can only be given a code, so they get Unexpected. The caller still gets the
        // original exception through the bare throw; a std::bad_alloc, for one, stays a
        // std::bad_alloc.
        if (context)
            context->notifyProgressEnd(writer, nullptr, Qz_PROGRESS_ADD_FILE, path,
                                       QzErr::Unexpected);
        if (writer) writer->abort(context);
        throw;
    }
}

// Has to be called inside guarded's body: the Aborted thrown here is what makes guarded send the
// end notice and abort the writer.
void notifyBegin(ArchiveContext* context, CreateArchive* writer, wchar_t const* path,
                 uint64_t total) {
    if (!context) return;
    // Aborted is the one answer that matters; other values are ignored and the file is added.
    if (context->notifyProgressBegin(writer, nullptr, Qz_PROGRESS_ADD_FILE, path, total) ==
        QzErr::Aborted)
        throw QzException(QzErr::Aborted);
}

// Reports success with code 0 and so comes last in a guarded body. When the adding fails, this
// call is not reached and guarded sends the end notice with the error code instead.
void notifyEnd(ArchiveContext* context, CreateArchive* writer, wchar_t const* path) {
    if (context) context->notifyProgressEnd(writer, nullptr, Qz_PROGRESS_ADD_FILE, path, 0);
}

}  // namespace

QzArchiveItem* CreateArchiveFile::newFile(ArchiveContext* context, wchar_t const* path,
                                          QzStat& status, QzArchiveFolder* folder,
                                          QzItemOptions* options, unsigned int flags) {
    // Works on the caller's status before the guard starts, so the writer sees the masked
    // attributes.
    qzaddfile::maskAttributes(status, *options);
    QzArchiveItem* const entry = guarded<QzArchiveItem>(context, writer.get(), path, [&] {
        notifyBegin(context, writer.get(), path, status.getSize());
        CreateArchive& target = requireWriter();
        QzArchiveItem* made = nullptr;
        // Of the callers here, only addFilePattern brings folders to this branch: addFile sends
        // them to newFolder, and the tree walk to addFolderEntry.
        if (status.isFolder()) {
            made = target.addFolder(context, status, folder, options);
        } else {
            // The writer base opens the file the way it was found (a link
            // not followed, a FIFO not waited on) and checks that it is
            // still what this status records.
            unsigned int const code = target.performAddFile(context, status, folder, path, options,
                                                            kPlainAddition, 0, &made);
            // performAddFile reports failure by its return value. Throwing it brings the code to
            // guarded, which sorts it like any other: a returned OutOfSpace gives up the writer, a
            // WrongKind only skips this file.
            if (code != 0) throw QzException(code, path);
        }
        notifyEnd(context, writer.get(), path);
        return made;
    });
    // The streams belong to the entry just made, so a skipped file has none to add. This step
    // comes after the file's end notice and outside guarded.
    if (entry && (flags & QzAddFileFlag::AltStreams))
        qzAltStreamAddFile(context, writer.get(), entry, path, options, nullptr, nullptr);
    return entry;
}

// Does not mask the attributes, so both callers do that first. The begin notice carries a total of
// 0, as a folder entry brings no data of its own. On a null result the callers must not go below
// the folder, since its children would have no parent entry.
QzArchiveFolderItem* CreateArchiveFile::addFolderEntry(ArchiveContext* context, wchar_t const* path,
                                                       QzStat& status, QzArchiveFolder* folder,
                                                       QzItemOptions* options) {
    return guarded<QzArchiveFolderItem>(context, writer.get(), path, [&] {
        notifyBegin(context, writer.get(), path, 0);
        QzArchiveFolderItem* const made =
            requireWriter().addFolder(context, status, folder, options);
        notifyEnd(context, writer.get(), path);
        return made;
    });
}

QzArchiveItem* CreateArchiveFile::newFolder(ArchiveContext* context, wchar_t const* path,
                                            QzStat& status, QzArchiveFolder* folder,
                                            QzItemOptions* options, QzItemFilter* filter,
                                            Qz_NAME_CONVERT convert, unsigned int flags) {
    if (!status.isFolder()) throw QzException(QzErr::InvalidArgument);
    qzaddfile::maskAttributes(status, *options);
    QzArchiveFolderItem* const entry = addFolderEntry(context, path, status, folder, options);
    // A skipped folder ends here too, whatever the flags say: without its entry the contents are
    // not visited.
    if (!entry || !(flags & QzAddFileFlag::Recurse)) return entry;
    Qz_PATH_STORE const store = options->getPathStorage();
    // With path storage none the children go beside the entry, not into it. Adding folder a with
    // b.txt inside then puts both a and b.txt into the folder given by the caller; with other
    // settings b.txt goes into a.
    QzArchiveFolder* const top = store == Qz_PATH_STORE_NONE ? folder : asFolder(entry);
    // The result is not looked at: the caller gets the folder's own entry even when children were
    // filtered out or skipped.
    addFolderContents(context, path, top, options, filter, convert,
                      flags & ~QzAddFileFlag::PathStorage);
    return entry;
}

QzArchiveItem* CreateArchiveFile::addFolderContents(ArchiveContext* context, wchar_t const* path,
                                                    QzArchiveFolder* top, QzItemOptions* options,
                                                    QzItemFilter* filter, Qz_NAME_CONVERT convert,
                                                    unsigned int childFlags) {
    // The tree below is added in the order found. Each result goes into the
    // entry made for its parent folder; one whose parent was filtered out or
    // could not be added is left out with it.
    Qz_PATH_STORE const store = options->getPathStorage();
    bool const follow = (options->getOptionFlags() & QzItemOptionFlags::FollowLinks) != 0;
    QzArchiveItem* first = nullptr;
    // The search sends no notices itself; an entry it cannot take is a file
    // that cannot be added.
    qzaddfile::walkFolder(nullptr, context, &requireWriter(), path, follow, convert, top,
                          [&](qzaddfile::FoundEntry& found) {
                              QzStat& child = found.status;
                              QzString childPath;
                              // found.relative counts from the starting folder, so it is joined to
                              // path to get a name that can be opened and shown in notices. For
                              // path docs and relative name a.txt that is a.txt inside docs.
                              qzFileNameMakePath(childPath, path, found.relative.c_str());
                              // The filter sees the child before its attributes are masked.
                              // Returning false for a folder also keeps the walk out of it, so a
                              // filter that rejects folders drops what they hold.
                              if (filter && !filter->isMatch(child)) {
                                  qzaddfile::reportLinkLeftOut(context, &requireWriter(), childPath,
                                                               *filter, child, nullptr);
                                  return false;
                              }
                              if (!child.isFolder()) {
                                  // A null from newFile is a skipped file: first stays as it was
                                  // and the walk goes on with the next entry.
                                  QzArchiveItem* const file = newFile(
                                      context, childPath, child, found.parent, options, childFlags);
                                  if (!first) first = file;
                                  return false;
                              }
                              qzaddfile::maskAttributes(child, *options);
                              QzArchiveFolderItem* const made =
                                  addFolderEntry(context, childPath, child, found.parent, options);
                              // The folder was skipped, so its contents are passed over as well;
                              // they would have nowhere to go.
                              if (!made) return false;
                              if (!first) first = made;
                              // Sets where the children of this folder will go. Take top T and a
                              // file a/b/c.txt: with path storage none, a, b and c.txt all land
                              // directly in T; otherwise c.txt lands in the entry of b, and b in
                              // that of a.
                              found.contents = store == Qz_PATH_STORE_NONE ? top : asFolder(made);
                              return true;
                          });
    return first;
}

// ---- the add operations -----------------------------------------------------

QzArchiveItem* CreateArchiveFile::addFile(QzArchiveContext* context, wchar_t const* path,
                                          QzArchiveFolder* folder, wchar_t const* name,
                                          QzItemOptions* options, QzItemFilter* filter,
                                          unsigned int flags) {
    // A missing path throws, while a path that leads to no addition further down gives null.
    // Callers have to tell the two apart.
    if (!path) throw QzException(kNoPath);
    options = resolveOptions(options);
    ArchiveContext* const notify = concreteContext(context);
    // From here on the unescaped path is used for disk access and notices; the one passed in is
    // not used again.
    QzString const source = qzaddfile::unescapePath(path);
    FileSystem& files = fileSystem();

    // A symbolic link is its own status unless links are followed; a link
    // whose target is missing cannot be followed and is stored as a link
    // all the same.
    bool const follow = (options->getOptionFlags() & QzItemOptionFlags::FollowLinks) != 0;
    QzStat status;
    unsigned int failure = 0;
    if (!qzaddfile::readStatus(files, source, follow, status, failure)) {
        // A path that is missing is no failure here.
        if (failure) qzaddfile::reportFailure(notify, writer.get(), source, failure);
        return nullptr;
    }
    QzString full;
    files.getFullPathNoResolveLinks(full, source);
    // A separate copy for the filter. The stored name is written into status further down, so the
    // filter judges the entry by its name on disk, not by its name in the archive.
    QzStat const named = qzNamedEntryStatus(status);
    if (filter && !filter->isMatch(named)) {
        qzaddfile::reportLinkLeftOut(notify, writer.get(), source, *filter, named, full);
        return nullptr;
    }
    Qz_NAME_CONVERT const convert = options->getNameConvert();
    // The path stands for what is in the folder, so the folder gets no entry and its children go
    // straight into the target folder. This returns ahead of the full path test, the naming and
    // the filter listener, so none of them is applied to the starting folder. The result is the
    // first entry made below it.
    if (status.isFolder() && (flags & QzAddFileFlag::Recurse) && qzaddfile::namesContents(source))
        return addFolderContents(notify, source, folder, options, filter, convert,
                                 flags & ~QzAddFileFlag::PathStorage);
    // A second test, on the full path this time; a mismatch is skipped without a notice.
    if (filter && !filter->isNameMatch(full)) return nullptr;

    // The name can be a null string, and storedName is given an empty one in that case.
    wchar_t const* const bare = status.getName().c_str() ? status.getName().c_str() : L"";
    QzString stored;
    // A name from the caller is taken as it stands; storedName, and with it the path storage of
    // the options, plays no part.
    if (name) {
        stored = name;
    } else {
        stored = qzaddfile::storedName(
            bare, full, (getArchiveFlags() & QzWriterFlag::BareNames) != 0, flags, *options);
    }
    // After this the status carries the archive name, and only source still leads to the file on
    // disk. It must come before the listener call, which is shown the name to be stored.
    status.setName(stored.c_str(), QZ_COUNT_ALL);

    if (context) {
        // Asked of the original context, not of notify, so a context that is no ArchiveContext can
        // still veto files.
        QzPtr<QzItemFilterListener> listener = context->getFilterListener();
        if (listener) {
            unsigned int const answer =
                listener->onFilterItem(this, full, status, QzItemFilterListener::FILTER_ADD_FILE);
            if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
            // 0 lets the entry through, Aborted has already thrown, and other answers skip the
            // entry without a notice.
            if (answer != 0) return nullptr;
        }
    }

    if (status.isFolder())
        return newFolder(notify, source, status, folder, options, filter, convert, flags);
    return newFile(notify, source, status, folder, options, flags);
}

unsigned int CreateArchiveFile::addFilePattern(QzArchiveContext* context, wchar_t const* pattern,
                                               QzArchiveFolder* folder, QzItemOptions* options,
                                               QzItemFilter* filter, unsigned int flags) {
    ArchiveContext* const notify = concreteContext(context);
    // Counted for the whole call, so the options outlive the search and the listeners it calls.
    QzPtr<QzItemOptions> const held(resolveOptions(options));

    unsigned int searchFlags = 0;
    if (getArchiveFlags() & QzWriterFlag::CaseSensitive) searchFlags |= Qz_SEARCH_CASE_SENSITIVE;
    // Folders are asked for only together with recursion.
    if (flags & QzAddFileFlag::Recurse) searchFlags |= Qz_SEARCH_RECURSE | Qz_SEARCH_FOLDERS;
    // These option bits are handed over untranslated, so the option flags and the search flags
    // have to agree on their positions.
    searchFlags |= held->getOptionFlags() & (QzItemOptionFlags::FollowLinks | 0x20u);

    QzPtr<QzItemFilterListener> const listener =
        context ? context->getFilterListener() : QzPtr<QzItemFilterListener>();
    // The search reports nothing itself; the filter listener is shown the
    // writer as the archive.
    QzPtr<FileSearch> search = FileSearch::create(nullptr, &requireWriter());
    if (!search) throw QzException(QzErr::MissingObject);
    search->setNameConvert(held->getNameConvert());
    // Without this flag the options' path storage and relative path are not given to the search.
    if (flags & QzAddFileFlag::PathStorage) {
        Qz_PATH_STORE const store = held->getPathStorage();
        search->setPathStorage(store);
        search->setRelativePath(held->getRelativePath());
        // Bare names only: no folder entries.
        if (store == Qz_PATH_STORE_NONE) searchFlags &= ~Qz_SEARCH_FOLDERS;
    }

    // Filter and listener are applied inside the search, which is why the loop below tests
    // nothing. The list of matches is complete before the first file is added.
    unsigned int const count = search->find(pattern, searchFlags, filter, listener.get());
    qzaddfile::reportSearchFailures(notify, &requireWriter(), *search);
    unsigned int added = 0;
    // Skipped files are left out of the count: five matches with one that cannot be opened give 4.
    // A critical failure leaves by exception, and the count is lost.
    for (unsigned int i = 0; i < count; ++i) {
        QzStat status;
        search->getItem(i, status);
        QzString source;
        // Two names are needed per match: status describes the entry to store, source is where to
        // read it.
        search->getFileName(i, source);
        // A folder found here is added as an entry of its own; what it holds
        // are matches of their own.
        if (newFile(notify, source, status, folder, held.get(), flags)) ++added;
    }
    return added;
}
