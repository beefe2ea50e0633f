#pragma once
// ArchiveRootFolder (class 106): the top folder of an archive's tree, with
// the archive-wide values a reader or writer keeps in it (comment, segment
// count, self-extractor size). Counted. A reader or writer makes it with
// create and binds it to itself with assign: from then on the archive object
// is the parent of the top-level entries and the root of every path.
#include <cstdint>

#include "archive/model/ArchiveFolder.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class ArchiveRootFolder final : public QzImplements<ArchiveFolder> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ArchiveRootFolder> kIid{QzIid::ArchiveRootFolderClass};

    // A new root, not yet bound: names compare case-sensitively and paths
    // resolve from the root itself.
    static QzPtr<ArchiveRootFolder> create();

    // 1, 102 and 106 answer this root.
    void* getInterface(unsigned int id) override;

    // Binds the root to the archive (null throws 104): the archive becomes
    // the owner and root, names compare as the archive's flag 0x1 says, link
    // following is off, and empty virtual folders are dropped.
    void assign(QzArchiveRootFolder* archive);
    // Removes the empty virtual folders below folder, bottom-up (null throws
    // 104).
    static void trimVirtualFolders(ArchiveFolder* folder);

    QzString& getComment() noexcept { return comment; }
    QzString const& getComment() const noexcept { return comment; }
    void setComment(wchar_t const* text) { comment = text; }
    unsigned int getSegmentCount() const noexcept { return segmentCount; }
    void setSegmentCount(unsigned int count) noexcept { segmentCount = count; }
    unsigned int getSfxSize() const noexcept { return sfxSize; }
    void setSfxSize(unsigned int size) noexcept { sfxSize = size; }

  private:
    ArchiveRootFolder() = default;
    ~ArchiveRootFolder() override = default;

    QzString comment;
    uint32_t segmentCount = 1;
    uint32_t sfxSize = 0;
};
