#pragma once
// A compression profile: chooses the compression method of each item from
// the item's file status. Only its record part stands so far; the name,
// default method and filter operations follow it in this interface.
#include "foundation/QzObjBase.h"

namespace QzIid {
constexpr unsigned int CompressProfile = 40;
}  // namespace QzIid

// Interface 40; its QzPersistMemory part answers 35. sizeMax is exactly the
// length that save writes.
class QzCompressProfile : public QzPersistMemory, public QzObject {
  protected:
    ~QzCompressProfile() = default;
};

// A new, empty profile (one reference); 101 without memory.
QzPtr<QzCompressProfile> qzCreateCompressProfile();
