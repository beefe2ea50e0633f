#pragma once
// The one base of the tests' progress listeners: answers its interface
// number and goes on at every notice. A double overrides only the notices
// it records or answers.
#include "foundation/QzArchiveContext.h"

namespace testsupport {

class ProgressListenerDouble : public QzImplements<QzProgressListener> {
  public:
    void* getInterface(unsigned int id) override {
        return id == QzIid::ProgressListener ? static_cast<QzProgressListener*>(this) : nullptr;
    }
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                                 unsigned long long) override {
        return 0;
    }
    unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                            unsigned long long, unsigned long long) override {
        return 0;
    }
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                               unsigned int) override {
        return 0;
    }
};

}  // namespace testsupport
