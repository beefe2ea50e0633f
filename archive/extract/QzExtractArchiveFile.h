#pragma once
// Interface 21: a reader whose entries can be extracted to disk. Archives
// opened by name are handed out as this (ExtractArchiveFile), and the
// delayed-update archive's interface derives from it.
#include "archive/extract/QzExtractArchive.h"
#include "archive/model/QzArchiveItem.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/QzArchiveServices.h"

class QzArchiveItemSet;

// Common arguments of the three operations:
// - context: the archive context of the operation, or null;
// - target: the disk folder the entries are written under;
// - folder: the archive folder entry names are taken relative to (null: the
//   root); for extractFilePattern also the folder whose entries are matched;
// - options: the item options of the extraction (null: the defaults of the
//   archive type);
// - filter: an item filter, or null;
// - flags: extraction flags, passed on unchanged (for extractFilePattern,
//   0x02 also matches the entries of subfolders).
// The results are those of the extraction drivers (ExtractFile.h).
class QzExtractArchiveFile : public QzExtractArchive {
  public:
    static constexpr QzIidOf<QzExtractArchiveFile> kIid{QzIid::ExtractArchiveFile};

    // The entry, a folder entry with what lies below it. Null item 104.
    virtual unsigned int extractFile(QzArchiveContext* context, QzArchiveItem* item,
                                     wchar_t const* target, QzArchiveFolder* folder,
                                     QzItemOptions* options, QzItemFilter* filter,
                                     unsigned int flags) = 0;
    // The entries whose full names match pattern (Unix wildcards); 0 when
    // none does. Null pattern 104.
    virtual unsigned int extractFilePattern(QzArchiveContext* context, wchar_t const* pattern,
                                            wchar_t const* target, QzArchiveFolder* folder,
                                            QzItemOptions* options, QzItemFilter* filter,
                                            unsigned int flags) = 0;
    // The members of set (null: the whole archive), walked with itemFlags
    // (0x90 always added), exclude and recursive (not 0: into folders) as
    // itemIterator takes them.
    virtual unsigned int extractFileSet(QzArchiveContext* context, QzArchiveItemSet* set,
                                        wchar_t const* target, QzArchiveFolder* folder,
                                        QzItemOptions* options, QzItemFilter* filter,
                                        unsigned int flags, unsigned int itemFlags,
                                        unsigned int exclude, unsigned int recursive) = 0;

  protected:
    ~QzExtractArchiveFile() = default;
};
