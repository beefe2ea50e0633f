#pragma once
// Interface 51: an entry that can be a symbolic or hard link to another
// entry of the same archive.
#include "archive/model/QzArchiveIids.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class QzArchiveItem;

// What getLinkInfo answers, and where the target text is resolved from.
enum Qz_LINK_KIND : unsigned int {
    Qz_LINK_NONE = 0,
    Qz_LINK_SYMBOLIC = 1,  // from the folder that holds the link entry
    Qz_LINK_HARD = 2,      // from the archive's root
};

class QzSHLink : public QzObject {
  public:
    static constexpr QzIidOf<QzSHLink> kIid{QzIid::SHLink};

    // Non-zero when the entry is a link.
    virtual unsigned int isLink() = 0;
    // The link's target text into target; the link kind.
    virtual unsigned int getLinkInfo(QzString& target) = 0;
    // The entry the link leads to, borrowed, or null.
    virtual QzArchiveItem* getLinkedItem(unsigned int flags) = 0;

  protected:
    ~QzSHLink() = default;
};
