#pragma once
// The entry base of the ARJ and LHA readers: an entry that may be a
// symbolic link (its target text), a hard link (the archive entry it names)
// or a device, which the one extraction path then treats as it treats tar's:
// links made last and only inside the target, devices only when asked for.
#include <cstdint>

#include "archive/model/BaseArchiveItem.h"
#include "archive/model/SHLink.h"

class LinkArchiveItem : public BaseArchiveItem, public SHLink {
  public:
    int32_t addRef() override { return BaseArchiveItem::addRef(); }
    int32_t release() override { return BaseArchiveItem::release(); }
    // 51 the link view; the rest as the base.
    void* getInterface(unsigned int id) override;

    // 0 without a link target, 1 for an entry whose mode is a symbolic
    // link, else 2.
    unsigned int isLink() override;
    unsigned int getLinkInfo(QzString& target) override;
    QzArchiveItem* getLinkedItem(unsigned int flags) override;
    // The base's record, with a symbolic link's target as its link name and
    // a device's numbers when they are asked for.
    void getStat(QzStat& record, unsigned short statFlags, QzArchiveFolder* relativeTo) override;

  protected:
    LinkArchiveItem() = default;
    ~LinkArchiveItem() override = default;

    // The target of a symbolic link (set the mode first) or the path of the
    // entry a hard link names; marks the entry as a link.
    void setLinkTarget(QzString target);
    // The entry has no Unix mode of its own (an MS-DOS host's): its mode is
    // the system's default under the file-creation mask.
    void setModeDerived(bool value) noexcept { modeDerived = value; }
    void setDeviceNumbers(uint32_t major, uint32_t minor) {
        deviceMajor = major;
        deviceMinor = minor;
    }

  private:
    QzString linkTarget;
    uint32_t deviceMajor = 0;
    uint32_t deviceMinor = 0;
    bool modeDerived = false;
};
