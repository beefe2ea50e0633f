#pragma once
// CreateArchiveFile (class 119): a format writer handed out as an archive
// file. It adds files, folder trees and wildcard patterns from disk through
// the writer, applying the item options (attribute masks, name conversion,
// path storage, links), the caller's item filter and the context's filter
// listener, and it isolates each file: one that cannot be added is reported
// (progress phase 8, its error code as result) and skipped, unless the code
// is critical, which gives up the writer. Every writer operation is
// forwarded unchanged.
//
// Holds one counted reference to its writer, set at creation and never
// replaced; keeps no state between calls. One thread at a time; no lock.
#include "archive/ArchiveContext.h"
#include "archive/update/CreateArchive.h"
#include "archive/update/QzCreateArchiveFile.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"

class CreateArchiveFile final : public QzImplements<QzCreateArchiveFile> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<CreateArchiveFile> kIid{QzIid::CreateArchiveFileClass};

    // A null writer throws 104, no memory 101.
    static QzPtr<CreateArchiveFile> create(CreateArchive* writer);

    // 11 and 119: the wrapper; every other number the writer's answer (so
    // 10, 6 and 118 give the writer, not the wrapper).
    void* getInterface(unsigned int id) override;

    // Forwarded to the writer (102 without one).
    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override;
    unsigned int itemCount(unsigned int kinds, bool recursive) override;
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override;
    QzArchiveItem* findItem(wchar_t const* name, unsigned int kinds) override;
    unsigned int getArchiveFlags() override;
    void setArchiveFlags(unsigned int flags) override;
    QzArchiveOptions* getArchiveOptions() override;
    Qz_ARCHIVE_TYPE getArchiveType() override;
    wchar_t const* getComment() override;
    uint64_t getCompressSize() override;
    QzItemOptions* getItemOptions() override;
    unsigned int getSegmentCount() override;
    QzSession* getSession() override;
    uint64_t getSize() override;
    unsigned int getStat(QzStat* status) override;
    void setComment(wchar_t const* text) override;
    QzArchiveItem* addItemBegin(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                                QzPtr<QzStream>& out, QzItemOptions* options) override;
    void addItemEnd(QzArchiveContext* context, bool completed) override;
    QzArchiveItem* addItem(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                           QzStream* source, QzItemOptions* options) override;
    QzArchiveFolderItem* addFolder(QzArchiveContext* context, QzStat& status,
                                   QzArchiveFolder* folder, QzItemOptions* options) override;
    QzArchiveItem* addExistingItem(QzArchiveContext* context, QzExtractArchive* source,
                                   QzArchiveItem* item, QzArchiveFolder* folder, QzStat* status,
                                   QzItemOptions* options) override;
    unsigned int abort(QzArchiveContext* context) override;
    // A reader over the written archive, or empty when it cannot be reopened.
    QzPtr<QzExtractArchive> save(QzArchiveContext* context) override;

    // The writer's save, its reader wrapped as an ExtractArchiveFile.
    QzPtr<QzExtractArchiveFile> saveFile(QzArchiveContext* context, unsigned int flags) override;

    QzArchiveItem* addFile(QzArchiveContext* context, wchar_t const* path, QzArchiveFolder* folder,
                           wchar_t const* name, QzItemOptions* options, QzItemFilter* filter,
                           unsigned int flags) override;
    unsigned int addFilePattern(QzArchiveContext* context, wchar_t const* pattern,
                                QzArchiveFolder* folder, QzItemOptions* options,
                                QzItemFilter* filter, unsigned int flags) override;

  private:
    explicit CreateArchiveFile(CreateArchive* wrapped) : writer(wrapped) {}
    ~CreateArchiveFile() override = default;

    CreateArchive& requireWriter() const;
    // The options given, else the writer's; 103 when neither has any.
    QzItemOptions* resolveOptions(QzItemOptions* options);

    // One file (or a folder found by a pattern, without its contents)
    // through the writer's performAddFile, under the per-file guard.
    QzArchiveItem* newFile(ArchiveContext* context, wchar_t const* path, QzStat& status,
                           QzArchiveFolder* folder, QzItemOptions* options, unsigned int flags);
    // A folder entry and, with Recurse, everything below it.
    QzArchiveItem* newFolder(ArchiveContext* context, wchar_t const* path, QzStat& status,
                             QzArchiveFolder* folder, QzItemOptions* options, QzItemFilter* filter,
                             Qz_NAME_CONVERT convert, unsigned int flags);
    // Everything below the folder at path, into top (flat with path storage
    // none); the first entry made, or null when none was.
    QzArchiveItem* addFolderContents(ArchiveContext* context, wchar_t const* path,
                                     QzArchiveFolder* top, QzItemOptions* options,
                                     QzItemFilter* filter, Qz_NAME_CONVERT convert,
                                     unsigned int childFlags);
    // The folder entry alone, under the per-file guard.
    QzArchiveFolderItem* addFolderEntry(ArchiveContext* context, wchar_t const* path,
                                        QzStat& status, QzArchiveFolder* folder,
                                        QzItemOptions* options);

    QzPtr<CreateArchive> writer;
};
