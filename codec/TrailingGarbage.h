#pragma once
// Interface number 236: the decoded data of a whole compressed file (a .bz2,
// the layer of a .tgz or .tbz), which ends, as gzip and bzip2 end such a
// file, at bytes after its last member or stream that begin no other one.
// Zeros there are padding; anything else is garbage the data is whole
// without, which the reader tells as a warning.
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzObjBase.h"

class QzTrailingGarbage {
  public:
    static constexpr QzIidOf<QzTrailingGarbage> kIid{QzIid::TrailingGarbage};

    // Whether bytes other than zeros followed the data; known once the data
    // has been read to its end.
    virtual bool trailingGarbage() const noexcept = 0;

  protected:
    ~QzTrailingGarbage() = default;
};
