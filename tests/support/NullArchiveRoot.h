#pragma once
// NullArchiveRoot: a root folder that answers every query with nothing, for
// tests that only pass an archive on (the foundation's progress, search and
// wipe tests). Foundation-level: it needs only the root folder's interface.
#include <cstdint>

#include "foundation/QzArchiveRootFolder.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"

namespace testsupport {

class NullArchiveRoot : public QzImplements<QzArchiveRootFolder> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
    QzPtr<QzIterator> itemIterator(unsigned int, bool, Qz_ITEM_SORT, unsigned int) override {
        return QzPtr<QzIterator>();
    }
    unsigned int itemCount(unsigned int, bool) override { return 0; }
    QzArchiveItem* getItem(unsigned int, unsigned int) override { return nullptr; }
    QzArchiveItem* findItem(wchar_t const*, unsigned int) override { return nullptr; }
    unsigned int getArchiveFlags() override { return 0; }
    void setArchiveFlags(unsigned int) override {}
    QzArchiveOptions* getArchiveOptions() override { return nullptr; }
    Qz_ARCHIVE_TYPE getArchiveType() override { return static_cast<Qz_ARCHIVE_TYPE>(0); }
    wchar_t const* getComment() override { return nullptr; }
    uint64_t getCompressSize() override { return 0; }
    QzItemOptions* getItemOptions() override { return nullptr; }
    unsigned int getSegmentCount() override { return 0; }
    QzSession* getSession() override { return nullptr; }
    uint64_t getSize() override { return 0; }
    unsigned int getStat(QzStat*) override { return 0; }

  protected:
    ~NullArchiveRoot() override = default;
};

}  // namespace testsupport
