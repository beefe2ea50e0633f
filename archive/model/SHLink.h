#pragma once
// SHLink: the base through which link-carrying entry classes answer QzSHLink
// (51), with the class functions that find a link's target inside its
// archive and tell whether one entry lies below another.
#include "archive/model/QzArchiveItem.h"
#include "archive/model/QzSHLink.h"

class SHLink : public QzSHLink {
  public:
    // The entry a link leads to, following chains of links; the entry itself
    // when it is no link. Symbolic targets resolve from the link's folder,
    // hard ones from the archive's root; a target that is missing, above the
    // root, or more than 31 links away is null. Null for a null entry.
    static QzArchiveItem* findLinkedItem(QzArchiveItem* entry);
    // True when folderEntry is a folder that holds entry, directly or
    // further up. A null entry is false, a null folder entry true.
    static bool isParent(QzArchiveItem* folderEntry, QzArchiveItem* entry);
    // getLinkedItem of the entry classes: with flags 0 a target below the
    // link itself is refused.
    static QzArchiveItem* linkedItemOf(QzArchiveItem* link, unsigned int flags);

  protected:
    ~SHLink() = default;
};
