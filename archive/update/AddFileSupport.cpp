/*
 * Turns paths on disk into what an archive entry is made of: a status, a stored name and a place
 * in the folder tree. walkFolder runs one recursive search and passes its results to the caller's
 * visitor, remembering for each accepted folder where its contents go. Files that cannot be taken
 * are passed to the progress listeners through reportFailure instead of ending the work. Nothing
 * is kept between calls.
 */
#include "archive/update/AddFileSupport.h"

#include <sys/stat.h>

#include <string_view>

#include <map>
#include <string>

#include "archive/ArchiveContext.h"
#include "archive/update/QzArchiveAddFile.h"
#include "foundation/fs/FileSearch.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace qzaddfile {

namespace {

// The folder part of a full path: everything before its last component.
QzString folderPart(QzString const& full) {
    // A wstring must not be built from a null pointer, hence the empty text.
    std::wstring const text(full.c_str() ? full.c_str() : L"");
    size_t const slash = text.rfind(L'/');
    if (slash == std::wstring::npos) return QzString();
    // The slash is kept: "/a/b.txt" gives "/a/".
    return QzString(text.substr(0, slash + 1).c_str());
}

}  // namespace

// path must not be null. The character behind a backslash is copied without being examined, so a
// doubled backslash yields one and does not start another escape.
QzString unescapePath(wchar_t const* path) {
    std::wstring out;
    for (wchar_t const* p = path; *p; ++p) {
        if (*p == L'\\') {
            // Without this test the step below would land on the terminator and the loop would run
            // past the end.
            if (!p[1]) break;
            ++p;
        }
        out += *p;
    }
    return QzString(out.c_str());
}

QzString converted(wchar_t const* text, Qz_NAME_CONVERT convert) {
    QzString out(text ? text : L"");
    qzFileNameConvertPath(out, convert);
    return out;
}

void maskAttributes(QzStat& status, QzItemOptions& options) {
    // The added bits are applied last, so they are set even where the mask clears them: 0x27 with
    // mask 0x0F and add 0x40 gives 0x47.
    status.setAttributes((status.getAttributes() & options.getAttributeMask()) |
                         options.getAttributeAdd());
}

bool namesContents(wchar_t const* path) {
    std::wstring_view name(path ? path : L"");
    // Stops at one character, so "/" stays, ends up as an empty last component and yields false;
    // "tree/./" is reduced to "tree/." and yields true.
    while (name.size() > 1 && name.back() == L'/')
        name.remove_suffix(1);
    size_t const slash = name.rfind(L'/');
    if (slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
    return name == L"." || name == L"..";
}

QzString storedName(wchar_t const* bare, QzString& full, bool bareNames, unsigned int flags,
                    QzItemOptions& options) {
    if (!bare) bare = L"";
    Qz_NAME_CONVERT const convert = options.getNameConvert();
    Qz_PATH_STORE const store = options.getPathStorage();
    bool const paths = (flags & QzAddFileFlag::PathStorage) != 0;
    // full is not converted on this way out.
    if (bareNames || (paths && (store == Qz_PATH_STORE_NONE || store == Qz_PATH_STORE_SPECIFY)))
        return converted(bare, convert);
    QzString stored;
    if (paths) {
        if (store == Qz_PATH_STORE_ROOT) {
            full = converted(full, convert);
            stored = full;
        } else if (convert == Qz_NAME_CONVERT_NONE) {
            qzFileNameTrimPath(stored, store, options.getRelativePath(), full);
        } else {
            // The base is converted like full, so that the trimming compares two paths in the same
            // form.
            QzString const relative = converted(options.getRelativePath(), convert);
            full = converted(full, convert);
            qzFileNameTrimPath(stored, store, relative, full);
        }
        return stored;
    }
    // Without a conversion, or without a folder in front, the name's place in the path makes no
    // difference, so the bare name is enough and full stays as it is.
    if (convert == Qz_NAME_CONVERT_NONE || QzString::compare(bare, full) == 0)
        return converted(bare, convert);
    // The name is what conversion makes of the last component in its place
    // in the full path.
    QzString const convertedFolder = converted(folderPart(full), convert);
    // Overwrites full, so the folder part has to be taken from it beforehand.
    full = converted(full, convert);
    std::wstring const whole(full.c_str() ? full.c_str() : L"");
    size_t start = convertedFolder.length();
    // Conversion may leave the folder without its closing separator, which must not become part of
    // the name: "/a/b/" and "/a/b" both give 5.
    if (start > 0 && !convertedFolder.endsWith(L'/') && !convertedFolder.endsWith(L'\\')) ++start;
    // A converted path with nothing behind the folder gives an empty name.
    return start < whole.size() ? QzString(whole.substr(start).c_str()) : QzString();
}

bool readStatus(FileSystem& files, wchar_t const* path, bool follow, QzStat& status,
                unsigned int& failure) {
    failure = 0;
    status.setUsageMask(0xFFFF);
    QzStat link;
    // Cleared so that a non-zero mask after the call shows that path is a symbolic link.
    link.setUsageMask(0);
    bool targetExact = true;
    bool const found = files.getFileStat(status, path, &link, targetExact);
    // A link is replaced by its target's status only when follow is set and the target was found;
    // otherwise the link's own record is used.
    if (link.getUsageMask() != 0 && (!follow || !found)) {
        // Stored with "?" in its target, the link would point elsewhere.
        if (!targetExact) {
            failure = QzErr::Conversion;
            return false;
        }
        status = link;
        return true;
    }
    // False here leaves failure at 0, which tells a path that cannot be examined from a link with
    // an inexact target.
    return found;
}

bool diskIdentity(wchar_t const* path, FileFind::FileId& id) {
    struct stat st;
    // stat follows links, so a link and its target give the same identity. The device is needed
    // too, since inode numbers are unique only within one file system. On failure id is left
    // untouched.
    if (::stat(qzfs::narrow(path).c_str(), &st) != 0) return false;
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

void reportFailure(ArchiveContext* context, QzArchiveRootFolder* root, wchar_t const* path,
                   unsigned int code) {
    // The null test stands here so that the other reporting functions can pass context on
    // unchecked.
    if (context) context->notifyProgressResult(root, nullptr, Qz_PROGRESS_ADD_FILE, path, code);
}

void reportLinkLeftOut(ArchiveContext* context, QzArchiveRootFolder* root, wchar_t const* path,
                       QzItemFilter& filter, QzStat const& status, wchar_t const* full) {
    if (!qzLinkLeftOutByType(filter, status)) return;
    // A link the name patterns would have excluded anyway was never asked for, so it is no
    // failure.
    if (full && !filter.isNameMatch(full)) return;
    reportFailure(context, root, path, QzErr::LinkNotSelected);
}

void reportSearchFailures(ArchiveContext* context, QzArchiveRootFolder* root,
                          FileSearch const& search) {
    for (unsigned int i = 0; i < search.getFailureCount(); ++i) {
        QzString path;
        unsigned int const code = search.getFailure(i, path);
        reportFailure(context, root, path.c_str(), code);
    }
}

void walkFolder(QzArchiveContext* context, ArchiveContext* reporter, QzArchiveRootFolder* root,
                wchar_t const* path, bool follow, Qz_NAME_CONVERT convert, QzArchiveFolder* top,
                std::function<bool(FoundEntry&)> const& visit) {
    QzPtr<FileSearch> const search = FileSearch::create(context, root);
    if (!search) throw QzException(QzErr::MissingObject);
    search->setNameConvert(convert);
    search->setPathStorage(Qz_PATH_STORE_NONE);
    // The folder is the base of a pattern that names everything in it: its
    // own name is never read as a pattern.
    search->setRelativePath(path);
    // Folders must be among the results: one that never reaches visit gets no entry in parents,
    // and what it holds would be skipped.
    unsigned int const flags =
        Qz_SEARCH_RECURSE | Qz_SEARCH_FOLDERS | (follow ? Qz_SEARCH_FOLLOW_LINKS : 0u);
    unsigned int const count = search->find(L"*", flags, nullptr, nullptr);

    std::wstring const base(search->getSearchPath() ? search->getSearchPath() : L"");
    // Maps a folder's path below the base to where its contents go; the empty key is the walked
    // folder itself. The keys are unconverted, so two folders whose converted names coincide stay
    // apart.
    std::map<std::wstring, QzArchiveFolder*> parents{{std::wstring(), top}};
    for (unsigned int i = 0; i < count; ++i) {
        FoundEntry found{i, QzStat(), QzString(), std::wstring(), nullptr, nullptr};
        search->getFileName(i, found.diskPath);
        std::wstring const disk(found.diskPath.c_str() ? found.diskPath.c_str() : L"");
        if (disk.compare(0, base.size(), base) != 0) continue;
        // With base "/d/", the file "/d/sub/f" becomes "sub/f", and its parent is looked up as
        // "sub".
        found.relative = disk.substr(base.size());
        size_t const slash = found.relative.rfind(L'/');
        auto const parent = parents.find(
            slash == std::wstring::npos ? std::wstring() : found.relative.substr(0, slash));
        // The folder was declined, or lay in a declined one. A folder skipped here is not recorded
        // either, so the whole subtree drops out; this relies on folders coming before their
        // contents.
        if (parent == parents.end()) continue;
        found.parent = parent->second;
        search->getItem(i, found.status);
        // Read before the call, because visit gets the entry by reference and may change its
        // status.
        bool const isFolder = found.status.isFolder();
        // contents is read after visit has returned, as visit fills it in; a null value is
        // recorded as well and still counts as accepted.
        if (visit(found) && isFolder) parents[found.relative] = found.contents;
    }
    // Reached only when the walk completes; an exception from visit skips these reports.
    reportSearchFailures(reporter, root, *search);
}

}  // namespace qzaddfile
