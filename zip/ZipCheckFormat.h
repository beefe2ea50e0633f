#pragma once
// CheckFormat: the check every new disk of a spanned ZIP set passes before a
// segment file is written to it (free space, a disk of this run or of
// another set, write protection, the wipe the disk format option asks for).
#include <cstdint>

#include "archive/options/QzArchiveOptions.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class CheckFormat {
  public:
    // Results of doCheck.
    static constexpr unsigned int Accepted = 0;
    static constexpr unsigned int OtherDisk = 3;
    // Free bytes a disk must have beyond, with format option 0.
    static constexpr uint64_t kLowSpace = 65535;
    // The probe file made and removed by the write test.
    static constexpr wchar_t kProbeName[] = L"albiuxwb.u1q";

    // archive is not counted (the set's writer); formatOption as the archive
    // options give it (0 without options).
    CheckFormat(QzArchiveContext* context, QzSplitArchiveListener* listener,
                QzArchiveRootFolder* archive, Qz_DISK_FMT formatOption);

    // Whether the disk that holds path may take the segment file path:
    // Accepted, or OtherDisk when another disk must be inserted (the
    // listener was told why). previousDate is the modification date of the
    // file on the disk just filled (not set for the first disk). A path not
    // on a removable drive is accepted unchecked. askOverwrite answering 4
    // throws 4.
    unsigned int doCheck(wchar_t const* path, bool& overwriteAll, QzDate const& previousDate);

    // The volume label of path's disk; false instead of the file system's
    // exception.
    static bool getVolumeName(QzString& label, wchar_t const* path);
    // Formatting is not done on this platform: false.
    static bool doFormat(wchar_t const* drive, bool quick);

  private:
    QzPtr<QzArchiveContext> context;
    QzPtr<QzSplitArchiveListener> listener;
    QzArchiveRootFolder* archive;
    Qz_DISK_FMT formatOption;
};
