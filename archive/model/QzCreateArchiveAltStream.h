#pragma once
// Interface 63 of a writer that stores alternate streams: copies one stored
// alternate stream of a source archive into the new archive, as a
// pseudo-item of a new entry, without recompression.
#include "archive/model/QzArchiveIids.h"
#include "foundation/object/QzObjBase.h"

class QzArchiveContext;
class QzArchiveItem;
class QzExtractArchive;
class QzItemOptions;

class QzCreateArchiveAltStream : public QzObject {
  public:
    static constexpr QzIidOf<QzCreateArchiveAltStream> kIid{QzIid::CreateArchiveAltStream};

    // The new pseudo-item (borrowed) or null.
    virtual QzArchiveItem* addExistingItemAltStream(QzArchiveContext* context,
                                                    QzExtractArchive* source,
                                                    QzArchiveItem* sourcePseudoItem,
                                                    QzArchiveItem* newEntry,
                                                    wchar_t const* streamName, unsigned int kind,
                                                    QzItemOptions* options, unsigned int flags) = 0;

  protected:
    ~QzCreateArchiveAltStream() = default;
};
