#pragma once
// Interface 69: the evidence records of a ZIP archive, read or being
// written. An archive holds at most one (behind its digital signature
// record), so the list has 0 or 1 elements; the element answers
// QzZipEvidenceRecord (interface 68).
#include "archive/model/QzArchiveIids.h"
#include "foundation/object/QzObjBase.h"

class QzZipEvidenceRecordList : public QzObject {
  public:
    static constexpr QzIidOf<QzZipEvidenceRecordList> kIid{QzIid::ZipEvidenceRecordList};

    virtual unsigned int getEvidenceRecordCount() const = 0;
    // Empty unless index is 0 and a record exists.
    virtual QzPtr<QzObject> getEvidenceRecord(unsigned int index) const = 0;

  protected:
    ~QzZipEvidenceRecordList() = default;
};
