#pragma once
// The command line's answers to the volume streams of split and spanned
// archives: where the next segment is, which disk to insert, disk errors,
// and whether a disk of an earlier backup may be overwritten.
#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class SplitListener final : public QzImplements<QzSplitArchiveListener> {
  public:
    // spanForce: the SPAN option's FORCE, which overwrites disks of earlier
    // backups without asking.
    explicit SplitListener(bool spanForce) : force(spanForce) {}

    void* getInterface(unsigned int id) override;
    unsigned int onNeedDirectory(unsigned int segment, bool newDisk, wchar_t const* name,
                                 QzString& folder) override;
    unsigned int onDisplayError(unsigned short kind) override;
    unsigned int askOverwrite(wchar_t const* name, bool& overwriteAll) override;

    // Asks where segment's file (name) is; the end of input with no answer
    // names the volume as missing and answers QzSplitAnswer::Unanswered.
    unsigned int needDirectory(unsigned int segment, bool newDisk, wchar_t const* name,
                               QzString& folder);
    unsigned int needDisk(unsigned int segment, bool newDisk);

  private:
    ~SplitListener() override = default;
    bool force;
};
