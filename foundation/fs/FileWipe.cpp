// Wiping: the passes over a stream, the wipe of one entry through a checked
// descriptor, the rename to a meaningless name, and the walk of a folder
// tree through descriptors.
#include "foundation/fs/FileWipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/QzArchiveContext.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileName.h"

namespace {

constexpr uint32_t kBufferSize = 32768;

// The byte of each pass; kRandomPass draws one value for the whole pass.
constexpr int kRandomPass = -1;
struct ModeRow {
    uint32_t passes;
    int bytes[7];
};
constexpr ModeRow kModes[] = {
    {0, {}},
    {1, {kRandomPass}},
    {7, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF6}},
    {3, {0x00, 0xFF, kRandomPass}},
};

ModeRow const& modeRow(Qz_FILE_WIPE mode) {
    return mode < std::size(kModes) ? kModes[mode] : kModes[Qz_FILE_WIPE_RANDOM];
}

// The system's entropy source. Should it fail, the time and a counter still
// give a fresh value: a pass needs no secret, and a name taken is retried.
uint32_t randomWord() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    static std::atomic<uint32_t> counter{0};
    return static_cast<uint32_t>(std::time(nullptr)) ^ ((counter.fetch_add(1) + 1) * 2654435761u);
}

// The notices of one wipe; silent without a context of this system.
class Progress {
  public:
    Progress(QzArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item)
        : notify(qzQuery<QzArchiveContextNotify>(context)), rootFolder(root), archiveItem(item) {}

    // An answer of 4 throws QzException 4.
    void begin(Qz_PROGRESS phase, wchar_t const* text, uint64_t total) const {
        if (notify && notify->notifyProgressBegin(rootFolder, archiveItem, phase, text, total) ==
                          QzErr::Aborted)
            throw QzException(QzErr::Aborted);
    }
    // With abortable, an answer of 4 throws QzException 4; else the answer
    // is not looked at.
    void step(Qz_PROGRESS phase, wchar_t const* text, uint64_t done, uint64_t total,
              bool abortable) const {
        if (!notify) return;
        unsigned int const answer =
            notify->notifyProgress(rootFolder, archiveItem, phase, text, done, total);
        if (abortable && answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
    }
    void end(Qz_PROGRESS phase, wchar_t const* text, unsigned int result) const {
        if (notify) notify->notifyProgressEnd(rootFolder, archiveItem, phase, text, result);
    }

  private:
    QzArchiveContextNotify* notify;  // borrowed
    QzArchiveRootFolder* rootFolder;
    QzArchiveItem* archiveItem;
};

// Bytes that did not reach the file: 306 unless the system's error has a
// code of its own (a full disk, a quota).
[[noreturn]] void throwWriteError(int error, wchar_t const* name) {
    unsigned int code = FileSystem::lookupError(static_cast<unsigned int>(error));
    if (code == 0 || code == QzErr::FileUnclassified) code = QzErr::FileWrite;
    throw QzFileException(code, name, static_cast<unsigned int>(error));
}

// Writes every pass of mode over stream, from its start to the end it had on
// entry. syncDescriptor, when not -1, is the file under the stream: each pass
// reaches the disk before the next one begins. The notices say shown, the
// name the user knows the file by; errors say name, where the file stands.
void overwrite(Progress const& progress, wchar_t const* shown, wchar_t const* name,
               QzStream& stream, Qz_FILE_WIPE mode, int syncDescriptor) {
    ModeRow const& row = modeRow(mode);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBufferSize]);
    if (!buffer) throw QzException(QzErr::OutOfMemory);

    uint64_t const size = stream.seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    uint64_t const total = size * row.passes;
    progress.begin(Qz_PROGRESS_WIPE, shown, total);

    int filled = 0x100;  // no byte value yet
    uint64_t earlier = 0;
    for (uint32_t pass = 0; pass < row.passes; ++pass) {
        int const value = row.bytes[pass] == kRandomPass ? static_cast<int>(randomWord() & 0xFFu)
                                                         : row.bytes[pass];
        if (value != filled) {
            std::memset(buffer.get(), value, kBufferSize);
            filled = value;
        }
        stream.seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        uint32_t reported = 0;  // thousandths, per pass
        for (uint64_t position = 0; position < size;) {
            uint32_t const want =
                static_cast<uint32_t>(std::min<uint64_t>(kBufferSize, size - position));
            uint32_t const put = stream.write(buffer.get(), want);
            // Bytes left as they were must not be reported as wiped.
            if (put == 0) throw QzException(QzErr::ShortWrite);
            position += std::min(put, want);
            // size > 0 here, so total > 0; the product needs more than 64
            // bits once total passes 2^54.
            uint64_t const done = earlier + position;
            auto const permille = static_cast<uint32_t>(
                1000 - static_cast<unsigned __int128>(total - done) * 1000 / total);
            if (permille != reported) {
                reported = permille;
                progress.step(Qz_PROGRESS_WIPE, shown, done, total, true);
            }
        }
        earlier += size;
        stream.flush();
        if (syncDescriptor >= 0 && fdatasync(syncDescriptor) != 0) throwWriteError(errno, name);
    }
    progress.end(Qz_PROGRESS_WIPE, shown, 0);
}

// Only such a file is overwritten: any other kind leads elsewhere (a link,
// a device, a FIFO), and a second name shares the bytes with a file that
// nobody asked to wipe.
bool isSoleRegularFile(struct stat const& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Overwrites the file open at file (taken over) and closes it, so that a
// failure to close is reported too. shown and name as for overwrite.
void overwriteDescriptor(Progress const& progress, QzFileDescriptor file, wchar_t const* shown,
                         wchar_t const* name, Qz_FILE_WIPE mode) {
    FILE* const f = fdopen(file.get(), "w");  // fdopen never truncates
    if (!f) qzfs::throwError(errno, name);
    int const fd = file.release();
    QzPtr<QzStream> stream;
    try {
        stream = FileStream::create(f, 0, name);
    } catch (...) {
        std::fclose(f);  // the stream did not take it
        throw;
    }
    overwrite(progress, shown, name, *stream, mode, fd);
    stream->close();
}

// Wipes, when mode asks for it and the entry may be overwritten, and unlinks
// the entry leaf of the folder open at folder; shown names it in notices,
// name (its path as it now stands) in errors. True when it was unlinked;
// false when it was gone already or could not be unlinked.
bool wipeEntry(Progress const& progress, int folder, char const* leaf, wchar_t const* shown,
               wchar_t const* name, Qz_FILE_WIPE mode) {
    struct stat examined;
    if (fstatat(folder, leaf, &examined, AT_SYMLINK_NOFOLLOW) != 0) {
        int const error = errno;
        if (error == ENOENT) return false;  // nothing left to wipe or delete
        qzfs::throwError(error, name);
    }
    if (mode != Qz_FILE_WIPE_NONE && isSoleRegularFile(examined)) {
        // Should another kind of entry have been put under the name since it
        // was examined: a link is not followed, a FIFO does not block the
        // open, a terminal does not become ours.
        int const fd =
            openat(folder, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) qzfs::throwError(errno, name);
        QzFileDescriptor file(fd);
        struct stat opened;
        if (fstat(fd, &opened) != 0) qzfs::throwError(errno, name);
        // Anything but the file examined is only unlinked.
        if (opened.st_dev == examined.st_dev && opened.st_ino == examined.st_ino &&
            isSoleRegularFile(opened))
            overwriteDescriptor(progress, std::move(file), shown, name, mode);
    }
    return unlinkat(folder, leaf, 0) == 0;
}

constexpr int kRenameAttempts = 100;

// Moves leaf to a new meaningless name in the same folder, never over an
// existing entry; newLeaf receives that name. False when no free name was
// found or the rename would cross file systems; other failures throw.
bool renameToTemp(int folder, char const* leaf, std::string& newLeaf, wchar_t const* shown) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr uint64_t kLetterCount = sizeof kLetters - 1;
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        std::string candidate = "Qz";
        uint64_t bits = randomWord() | (static_cast<uint64_t>(randomWord()) << 32);
        for (int i = 0; i < 6; ++i, bits /= kLetterCount)
            candidate += kLetters[bits % kLetterCount];

        if (renameat2(folder, leaf, folder, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            newLeaf = std::move(candidate);
            return true;
        }
        int error = errno;
        if (error == EINVAL) {
            // A file system without RENAME_NOREPLACE (NFS): a new link cannot
            // replace an existing entry either.
            if (linkat(folder, leaf, folder, candidate.c_str(), 0) == 0) {
                if (unlinkat(folder, leaf, 0) == 0) {
                    newLeaf = std::move(candidate);
                    return true;
                }
                error = errno;
                unlinkat(folder, candidate.c_str(), 0);
                qzfs::throwError(error, shown);
            }
            error = errno;
        }
        if (error == EEXIST) continue;
        if (error == EXDEV) return false;
        qzfs::throwError(error, shown);
    }
    return false;
}

// The absolute path of path: the folders on the way resolved as the caller
// named them, the last component kept as written, so that a link there is
// the entry itself. Trailing "/" are dropped; "." and ".." are resolved.
QzString entryPath(FileSystem& fs, wchar_t const* path) {
    std::wstring text(path);
    while (text.size() > 1 && text.back() == L'/')
        text.pop_back();
    wchar_t const* const leaf = qzFileNameFindName(text.c_str());
    std::wstring const name(leaf);
    QzString full;
    if (name.empty() || name == L"." || name == L"..") {
        fs.getFullPath(full, text.c_str());
        return full;
    }
    std::wstring const folder(text.c_str(), static_cast<size_t>(leaf - text.c_str()));
    fs.getFullPath(full, folder.empty() ? L"." : folder.c_str());
    if (!full.endsWith(L'/')) full.append(L"/");
    full.append(name.c_str());
    return full;
}

// The folder that holds the last component of an absolute, clean path,
// opened as named, and that component ("." for "/").
struct Place {
    QzFileDescriptor folder;
    std::string leaf;
    QzString folderText;  // ends in "/"
};

Place openPlace(QzString const& full) {
    std::string const path = qzfs::narrow(full);
    size_t const slash = path.rfind('/');
    if (slash == std::string::npos) throw QzException(QzErr::InvalidArgument);
    Place place;
    std::string const folder = slash == 0 ? std::string(1, '/') : path.substr(0, slash);
    place.leaf = slash + 1 == path.size() ? std::string(1, '.') : path.substr(slash + 1);
    int const fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) qzfs::throwError(errno, folder);
    place.folder = QzFileDescriptor(fd);
    int const wideSlash = QzString::lastIndexOf(full, L'/');
    place.folderText.append(full, static_cast<unsigned int>(wideSlash + 1));
    return place;
}

// top's text, "/" and relative.
QzString pathBelow(QzString const& top, std::string const& relative) {
    QzString out(top);
    if (!out.endsWith(L'/')) out.append(L"/");
    QzString const name = qzfs::wide(relative);
    out.append(name);
    return out;
}

// An entry below the top folder of a wipe.
struct TreeEntry {
    std::string relative;  // "/" between components
    bool folder;
};

// A new descriptor of the folder relative below the folder open at top ("":
// top itself), each component opened from its parent's descriptor and never
// through a link.
QzFileDescriptor openBelow(int top, std::string const& relative, QzString const& topText) {
    int const fd = openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) qzfs::throwError(errno, topText);
    QzFileDescriptor held(fd);
    for (size_t start = 0; start < relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string const part = relative.substr(start, end - start);
        int const next =
            openat(held.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int const error = errno;
            QzString const shown = pathBelow(topText, relative.substr(0, end));
            qzfs::throwError(error, shown);
        }
        held = QzFileDescriptor(next);
        start = end + 1;
    }
    return held;
}

struct DirCloser {
    void operator()(DIR* d) const noexcept { closedir(d); }
};

// Appends the entries of the folder open at folder (taken over), which lies
// at relative below the top, to entries. Each is described by its own status:
// a link is listed as a link, whatever it points to.
void listFolder(QzFileDescriptor folder, std::string const& relative,
                std::vector<TreeEntry>& entries, QzString const& topText) {
    int const fd = folder.get();
    DIR* const opened = fdopendir(fd);
    if (!opened) {
        int const error = errno;
        qzfs::throwError(error, pathBelow(topText, relative));
    }
    folder.release();
    std::unique_ptr<DIR, DirCloser> dir(opened);
    for (;;) {
        errno = 0;
        dirent const* const entry = readdir(dir.get());
        if (!entry) {
            // A folder read only in part would leave entries to the final
            // removal, which deletes them without overwriting them.
            int const error = errno;
            if (error != 0) qzfs::throwError(error, pathBelow(topText, relative));
            return;
        }
        char const* const name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        std::string const path = relative.empty() ? std::string(name) : relative + "/" + name;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            int const error = errno;
            if (error == ENOENT) continue;  // gone since the folder was read
            qzfs::throwError(error, pathBelow(topText, path));
        }
        entries.push_back(TreeEntry{path, S_ISDIR(st.st_mode)});
    }
}

// Every entry below the folder open at top, breadth-first: the entries of a
// folder come after the folder and after everything listed before them, so
// walking the list backwards meets every entry before the folder holding it.
std::vector<TreeEntry> listTree(int top, QzString const& topText) {
    std::vector<TreeEntry> entries;
    listFolder(openBelow(top, std::string(), topText), std::string(), entries, topText);
    // The list grows while it is read: each folder's entries join its end.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].folder) continue;
        std::string const relative = entries[i].relative;  // the list may move
        listFolder(openBelow(top, relative, topText), relative, entries, topText);
    }
    return entries;
}

// The folder of the entries being handled, kept open while consecutive
// entries share it (a folder's entries stand together in the list).
class ParentFolder {
  public:
    // The descriptor of the folder holding relative; leaf points at its last
    // component.
    int open(int top, std::string const& relative, char const*& leaf, QzString const& topText) {
        size_t const slash = relative.rfind('/');
        std::string const folder =
            slash == std::string::npos ? std::string() : relative.substr(0, slash);
        leaf = relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        if (!held || folder != current) {
            held = openBelow(top, folder, topText);
            current = folder;
        }
        return held.get();
    }

  private:
    QzFileDescriptor held;
    std::string current;
};

// rmdir of the entry leaf of the folder open at folder: false when it is not
// empty, other failures throw.
bool removeFolderAt(int folder, char const* leaf, wchar_t const* shown) {
    if (unlinkat(folder, leaf, AT_REMOVEDIR) == 0) return true;
    int const error = errno;
    if (error == ENOTEMPTY || error == EEXIST) return false;
    qzfs::throwError(error, shown);
}

// Removes what is left below the folder open at top (entries made while the
// tree was wiped), without overwriting it: the recursive delete that ends a
// folder's wipe, done through descriptors.
void removeRemaining(int top, QzString const& topText) {
    std::vector<TreeEntry> const left = listTree(top, topText);
    ParentFolder parent;
    for (size_t i = left.size(); i-- > 0;) {
        TreeEntry const& entry = left[i];
        char const* leaf = nullptr;
        int const folder = parent.open(top, entry.relative, leaf, topText);
        if (entry.folder) {
            removeFolderAt(folder, leaf, pathBelow(topText, entry.relative));
        } else if (unlinkat(folder, leaf, 0) != 0) {
            int const error = errno;
            if (error != ENOENT) qzfs::throwError(error, pathBelow(topText, entry.relative));
        }
    }
}

// Wipes every file below the folder full, removes its subfolders and then
// the folder itself. True when the folder is gone.
bool wipeFolder(Progress const& progress, QzString const& full, Qz_FILE_WIPE mode) {
    Place const place = openPlace(full);
    int const topFd = openat(place.folder.get(), place.leaf.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (topFd < 0) qzfs::throwError(errno, full);
    QzFileDescriptor const top(topFd);

    std::vector<TreeEntry> const entries = listTree(top.get(), full);
    uint64_t const n = entries.size();
    progress.begin(Qz_PROGRESS_WIPE_FOLDER, full, n);
    ParentFolder parent;
    for (uint64_t i = 1; i <= n; ++i) {
        TreeEntry const& entry = entries[n - i];
        QzString const shown = pathBelow(full, entry.relative);
        char const* leaf = nullptr;
        int const folder = parent.open(top.get(), entry.relative, leaf, full);
        // Files inside the tree keep their names.
        if (entry.folder) {
            removeFolderAt(folder, leaf, shown);
        } else {
            wipeEntry(progress, folder, leaf, shown, shown, mode);
        }
        progress.step(Qz_PROGRESS_WIPE_FOLDER, shown, i, n, false);
    }
    removeRemaining(top.get(), full);
    bool const removed = removeFolderAt(place.folder.get(), place.leaf.c_str(), full);
    progress.end(Qz_PROGRESS_WIPE_FOLDER, full, removed ? 0 : 5);
    return removed;
}

}  // namespace

bool qzFileWipe(QzArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                wchar_t const* path, Qz_FILE_WIPE mode) {
    // An empty path would name the current folder.
    if (!path || !*path) throw QzException(QzErr::InvalidArgument);
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    FileSystem& fs = *g_pFileSystem;
    Progress const progress(context, root, item);
    try {
        QzString const full = entryPath(fs, path);
        unsigned int attributes = 0;
        if (!fs.getFileAttributes(attributes, full)) return false;
        if (attributes & QZ_FS_ATTR_FOLDER) return wipeFolder(progress, full, mode);

        Place const place = openPlace(full);
        std::string temp;
        if (!renameToTemp(place.folder.get(), place.leaf.c_str(), temp, full)) return false;
        // The notices name the file the user asked to wipe; an error names
        // the temporary name, under which what is left of the file stays.
        QzString moved(place.folderText);
        QzString const tempText = qzfs::wide(temp);
        moved.append(tempText);
        return wipeEntry(progress, place.folder.get(), temp.c_str(), full, moved, mode);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

bool qzFileWipeStream(QzArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                      wchar_t const* name, QzStream* stream, Qz_FILE_WIPE mode) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    if (mode == Qz_FILE_WIPE_NONE) return true;
    overwrite(Progress(context, root, item), name, name, *stream, mode, -1);
    return true;
}
