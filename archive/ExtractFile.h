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

#include "archive/QzArchiveFolder.h"
#include "archive/QzArchiveItem.h"
#include "archive/QzExtractArchive.h"
#include "archive/QzItemOptions.h"
#include "foundation/QzArchiveServices.h"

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
// A new driver from the registered maker; 102 when none is registered or it
// makes none.
std::unique_ptr<ExtractFileDriver> qzMakeExtractFile(QzArchiveContext* context,
                                                     QzExtractArchive* reader,
                                                     QzItemOptions* options);
std::unique_ptr<ExtractFileSetDriver> qzMakeExtractFileSet(QzArchiveContext* context,
                                                           QzExtractArchive* reader,
                                                           QzItemOptions* options);
