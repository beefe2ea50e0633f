#pragma once
// The archive object model in one include: the entry, folder, root-folder
// and link interfaces, and declarations of the interfaces that the reader,
// writer, option and data-link headers define (their numbers are in
// QzArchiveIids.h).
#include "archive/model/QzArchiveFolderItem.h"
#include "archive/model/QzArchiveIids.h"
#include "archive/model/QzArchiveItem.h"
#include "archive/model/QzSHLink.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/QzArchiveRootFolder.h"

class QzArchiveContext;
class QzArchiveOptions;
class QzCreateArchive;
class QzCreateArchiveFile;
class QzDataLink;
class QzExtractArchive;
class QzExtractArchiveFile;
class QzItemOptions;
