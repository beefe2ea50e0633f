#pragma once
// DataLinkEx (interface 217): a data link that places its entry through the
// writer base itself, with the state bits the delayed-update archive gives
// the new entry. The file and stream links are DataLinkEx; the save calls
// processLinkEx where a link answers 217, else processLink.
#include "archive/datalink/QzDataLink.h"

class CreateArchive;

class DataLinkEx : public QzDataLink {
  public:
    static constexpr QzIidOf<DataLinkEx> kIid{QzIid::DataLinkEx};

    // As processLink; flags (the new entry's state in the low three bits)
    // reach the writer unchanged. A null writer throws 104.
    virtual unsigned int processLinkEx(QzArchiveContext* context, CreateArchive* writer,
                                       QzStat& status, QzArchiveFolder* folder,
                                       QzItemOptions* options, unsigned int flags,
                                       QzArchiveItem** item) = 0;

  protected:
    ~DataLinkEx() = default;
};
