#pragma once
// Turning a path pattern with wildcards into the files and folders it names.
// FileFind scans one folder; FileSearch, the implementation of QzFileSearch
// (42), expands a whole pattern by a breadth-first walk and keeps the results
// for the caller to read by index.
#include <dirent.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/fs/FolderReadAhead.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

// Bits of the flags of QzFileSearch::find; other bits are ignored.
constexpr unsigned int Qz_SEARCH_RECURSE = 0x01;         // every subfolder, files at every depth
constexpr unsigned int Qz_SEARCH_CASE_SENSITIVE = 0x02;  // filter flag 1 on the working filter
constexpr unsigned int Qz_SEARCH_FOLDERS = 0x04;         // queued folders are candidates too
// An absolute pattern: the part from its first wildcard component on is a
// literal folder to list.
constexpr unsigned int Qz_SEARCH_LITERAL_FOLDER = 0x08;
// A symbolic link counts as what it points to (a link to a folder is walked);
// without it, as the link itself.
constexpr unsigned int Qz_SEARCH_FOLLOW_LINKS = 0x10;
// An absolute pattern without any wildcard keeps Qz_SEARCH_RECURSE.
constexpr unsigned int Qz_SEARCH_KEEP_RECURSION = 0x80;

// Scans one folder: the folder part of a path, entries matching its last
// component, in the directory's own order. Kept by value; one thread each.
class FileFind {
  public:
    // What an entry's status describes, to tell folders apart.
    struct FileId {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(FileId const&) const = default;
    };

    FileFind() = default;
    FileFind(FileFind const&) = delete;
    FileFind& operator=(FileFind const&) = delete;
    virtual ~FileFind();

    // Closes any earlier scan, opens the folder part of path ("./" for a
    // single component) and moves to the first entry whose name matches the
    // last component ("*" matches every name, "." and ".." included). False
    // when the folder cannot be opened (the scanner is then closed) or no
    // entry matches. A null or empty path throws QzException 104; a read that
    // fails for lack of memory closes the scanner and throws 101.
    bool find(wchar_t const* path);
    // For the next find only: the folder as read ahead. find lists from it
    // instead of the directory when it is of find's folder, and otherwise
    // drops it.
    void useListing(std::unique_ptr<FolderListing> listing) noexcept {
        pendingListing = std::move(listing);
    }
    // The folder find(path) opens, narrow and ending in "/", as a read-ahead
    // is asked for it; empty when the path cannot be converted.
    static std::string folderOf(wchar_t const* path);
    // The next matching entry; false at the end and when no folder is open.
    bool next();
    // The current entry is "." or ".."; false when no folder is open.
    bool isDots() const;
    // Fills stat for the current entry from stat(2): the name (converted as
    // asked) and usage bit 1 on success; on failure the name alone and a
    // usage mask of 0. A name beginning with "." adds the DOS hidden bit.
    // With link: the entry's own status when it is a symbolic link (its
    // whole target as link name, the entry's name), else link's mask is 0;
    // when the target cannot be read, link is left as passed.
    void getStat(QzStat& stat, Qz_NAME_CONVERT convert, QzStat* link);
    // The current entry's name: convert 0 as is, 1 its DOS 8.3 form, 2 its
    // OS/2 form. Left alone when no folder is open.
    void getName(QzString& name, Qz_NAME_CONVERT convert);
    void close();

    // The system error number of the failed open or read that ended the
    // last find or next; 0 when the folder was opened and read to its end.
    int getError() const noexcept { return error; }
    // The device and inode of what the last getStat described (the followed
    // status); false when that status could not be read.
    bool getFileId(FileId& id) const noexcept;
    // Whether the current entry's name, and the link target the last getStat
    // read, have wide forms that name them (qzfs::wideExact): false when "?"
    // stands for bytes the locale cannot convert, so that a path made of the
    // name, or a link made to the target, would lead elsewhere.
    bool isConverted() const noexcept { return nameExact && targetExact; }

  private:
    struct DirCloser {
        void operator()(DIR* d) const noexcept;
    };
    // Reads up to the next entry matching pattern.
    bool readMatching();
    // The next entry into entryName, from the listing or the directory;
    // false at the end (error set as the directory's end gave it).
    bool nextListed();
    bool readNext();
    std::string entryPath() const;
    bool isOpen() const noexcept { return dir || listing; }

    QzBuffer folder;  // narrow, NUL-terminated, ends in "/"
    QzString pattern;
    std::unique_ptr<DIR, DirCloser> dir;
    // Listing from a read-ahead in place of dir, and the entry reached.
    std::unique_ptr<FolderListing> listing;
    std::unique_ptr<FolderListing> pendingListing;
    size_t listed = 0;
    // readdir hands out a record of its own that the next read may reuse, so
    // no entry buffer is kept; the name is copied instead, and stays readable
    // after the end of the folder.
    std::string entryName;
    bool hasEntry = false;  // an entry was read since the folder was opened
    bool current = false;   // the last find or next delivered an entry
    int error = 0;
    FileId lastId;
    bool lastIdValid = false;
    bool nameExact = true;
    bool targetExact = true;
};

class QzFileSearch : public QzObject {
  public:
    static constexpr QzIidOf<QzFileSearch> kIid{QzIid::FileSearch};

    virtual Qz_NAME_CONVERT getNameConvert() = 0;
    virtual void setNameConvert(Qz_NAME_CONVERT convert) = 0;
    virtual Qz_PATH_STORE getPathStorage() = 0;
    virtual void setPathStorage(Qz_PATH_STORE storage) = 0;
    // Null while unset.
    virtual wchar_t const* getRelativePath() = 0;
    // Null empties it; otherwise the absolute form of path, ending in "/".
    virtual void setRelativePath(wchar_t const* path) = 0;
    // Discards the last results, searches and returns the number of results.
    // filter and listener may be null; the caller's filter is not changed.
    virtual unsigned int find(wchar_t const* pattern, unsigned int flags, QzItemFilter* filter,
                              QzItemFilterListener* listener) = 0;
    // The folder the last search started in, absolute, ending in "/"; null
    // before the first search.
    virtual wchar_t const* getSearchPath() const = 0;
    virtual unsigned int getCount() const = 0;
    // An index at or beyond getCount throws QzException 104.
    virtual void getItem(unsigned int index, QzStat& stat) const = 0;
    // The result's path on disk, whatever name is stored.
    virtual QzString& getFileName(unsigned int index, QzString& name) const = 0;
    // The attributes as read from disk, before the listener saw the record.
    virtual unsigned int getFileAttributes(unsigned int index) const = 0;

  protected:
    ~QzFileSearch() = default;
};

class FileSearch final : public QzImplements<QzFileSearch> {
    friend struct QzMaker;

  public:
    // root may be null; a reference to it is held. Throws QzException 101
    // when the object cannot be allocated.
    static QzPtr<FileSearch> create(QzArchiveContext* context, QzArchiveRootFolder* root);

    void* getInterface(unsigned int id) override;
    Qz_NAME_CONVERT getNameConvert() override { return nameConvert; }
    void setNameConvert(Qz_NAME_CONVERT convert) override { nameConvert = convert; }
    Qz_PATH_STORE getPathStorage() override { return pathStorage; }
    void setPathStorage(Qz_PATH_STORE storage) override { pathStorage = storage; }
    wchar_t const* getRelativePath() override { return relativePath.c_str(); }
    void setRelativePath(wchar_t const* path) override;
    unsigned int find(wchar_t const* pattern, unsigned int flags, QzItemFilter* filter,
                      QzItemFilterListener* listener) override;
    wchar_t const* getSearchPath() const override { return searchPath.c_str(); }
    unsigned int getCount() const override { return static_cast<unsigned int>(items.size()); }
    void getItem(unsigned int index, QzStat& stat) const override;
    QzString& getFileName(unsigned int index, QzString& name) const override;
    unsigned int getFileAttributes(unsigned int index) const override;

    // Entries the last search met but could not take, kept apart from the
    // results in the order met: their names, or the targets of links taken
    // as links, cannot be converted from the locale's code set
    // (FileFind::isConverted), so a result would name something else (107);
    // links that the filter's file types alone leave out (326); or folders
    // that could not be opened or read to their end (the system's error, the
    // path ending in "/"). A folder among them was not entered, or not
    // wholly.
    unsigned int getFailureCount() const noexcept {
        return static_cast<unsigned int>(failures.size());
    }
    // The path of failure index, as far as it can be shown, into path; returns
    // its code. An index at or beyond the count throws 104.
    unsigned int getFailure(unsigned int index, QzString& path) const;

    // The walk below the start folder path (absolute, ending in "/") with the
    // working filter; see FileSearchWalk.cpp. A null filter throws 104.
    void performSearch(wchar_t const* path, unsigned int flags, QzItemFilter* filter,
                       QzItemFilterListener* listener);

  private:
    class Walk;  // one run of performSearch, in FileSearchWalk.cpp
    struct SearchItem {
        QzStat stat;            // the name already the one to store
        QzString relativeName;  // below the search folder, never converted
        uint32_t attributes;    // as read, before the listener saw the record
    };
    struct Failure {
        QzString path;
        unsigned int code;
    };

    FileSearch(QzArchiveContext* context, QzArchiveRootFolder* root);
    ~FileSearch() override;

    void clear();
    SearchItem const& itemAt(unsigned int index) const;
    // Sends a folder's begin or end notice; true when the answer ends the
    // search quietly (3). An answer of 4 throws QzException 4.
    bool notifyBegin(wchar_t const* folderPath);
    bool notifyEnd(wchar_t const* folderPath, unsigned int result);

    QzPtr<QzArchiveRootFolder> rootFolder;
    QzArchiveContextNotify* context = nullptr;  // borrowed
    Qz_NAME_CONVERT nameConvert = Qz_NAME_CONVERT_NONE;
    Qz_PATH_STORE pathStorage = Qz_PATH_STORE_SPECIFY;
    QzString relativePath;
    uint32_t relativePathLength = 0;
    QzPtr<QzItemFilter> pathFilter;
    QzPtr<QzItemFilter> excludeFilter;
    std::vector<QzString> folderComponents;
    bool searchHiddenFolders = true;
    // The pattern names its entries without a wildcard (qzNamedEntryStatus).
    bool namedLiterally = false;
    QzString searchPath;
    uint32_t searchPathLength = 0;
    std::vector<std::unique_ptr<SearchItem>> items;
    std::vector<Failure> failures;
};

QzPtr<QzFileSearch> qzCreateFileSearch(QzArchiveContext* context);

// Whether filter, which refused stat, refused it only for its file type: a
// symbolic link taken as itself, which the same status as a regular file
// would pass (no pattern, size or date left it out).
bool qzLinkLeftOutByType(QzItemFilter& filter, QzStat const& stat);

// The status a filter judges for an entry named by itself (no wildcard):
// the hidden attribute of its dot name is dropped, because it only keeps dot
// files out of what wildcards and folder walks find, never out of what was
// asked for by name.
QzStat qzNamedEntryStatus(QzStat const& stat);
