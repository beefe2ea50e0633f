#pragma once
// Interface 20: an archive reader. Every format's reader implements it (the
// ExtractArchive base holds what they share); callers extract through it
// alone. The tree, the archive-wide values and the status come from
// QzArchiveRootFolder; this interface adds the item data and the stream
// locks.
#include <cstdint>

#include "archive/model/QzArchiveIids.h"
#include "archive/model/QzArchiveItem.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// Archive flags of a reader (getArchiveFlags), beside
// QZ_ARCHIVE_CASE_SENSITIVE (0x1). An archive with Solid or Sequential is
// extracted in one pass through extractArchive, not item by item.
namespace QzArchiveFlag {
constexpr unsigned int CaseSensitive = QZ_ARCHIVE_CASE_SENSITIVE;
constexpr unsigned int Solid = 0x4;       // item data only in archive order
constexpr unsigned int Sequential = 0x8;  // the input cannot seek, or was asked not to
constexpr unsigned int SfxStub = 0x10;    // a self-extractor stub stands in front
// The data's checks come only after all of it (an OpenPGP message's): a
// file extracted is written beside its target and put in place once they
// have passed.
constexpr unsigned int ChecksAfterData = 0x1000;
// The listing ended on damage: what follows it is lost, so the archive is
// read as far as it goes but never rewritten from this listing.
constexpr unsigned int ListingDamaged = 0x4000;
}  // namespace QzArchiveFlag

// Extraction flags of extractStream, extractToStream and extractArchive. They
// reach the reader's extractStream unchanged; the bits not named here belong
// to the format readers.
namespace QzExtractFlag {
constexpr unsigned int Stored = 0x1;  // the stored data, not decoded
// Both bits: extractToStream and extractArchive copy the data with its
// checks (they ask extractStream with Checked). Line ends are no flag: the
// caller's output converts them (archive/extract/ExtractOutput.h).
constexpr unsigned int Verify = 0xC;
constexpr unsigned int Progress = 0x1000;  // extractToStream reports phase 5
// extractStream: the stream carries the item's checks (a CheckedItemStream):
// copying it, or reading it to its end, runs them with the format's codes
// and results, so one call gives the data and its verification. Above the
// reader's own bits, which stay below 0x10000.
constexpr unsigned int Checked = 0x10000;
}  // namespace QzExtractFlag

// The lock kinds of lock, unlock and queryLockCount.
enum Qz_EXTRACT_LT : uint32_t {
    Qz_EXTRACT_LT_USE = 0,     // a plain count of users
    Qz_EXTRACT_LT_STREAM = 1,  // a stream position of the caller's own
    Qz_EXTRACT_LT_EXCLUSIVE = 2,
};

// The phases of the extractArchive callback.
namespace QzExtractPhase {
constexpr unsigned int Begin = 0;    // decide about the item
constexpr unsigned int Extract = 1;  // put the target stream into target
constexpr unsigned int End = 2;      // value: 0, the phase-1 answer, or an error code
}  // namespace QzExtractPhase

// Answers of the callback: 0 go on; Stop ends the walk; Abort aborts it
// (QzException 4); any other value skips the item (phase 0) or says why it
// was not extracted (phase 1, handed on as the value of phase 2).
namespace QzExtractAnswer {
constexpr unsigned int Continue = 0;
constexpr unsigned int Stop = 3;
constexpr unsigned int Abort = QzErr::Aborted;
}  // namespace QzExtractAnswer

// The callback of extractArchive: context and data as the caller passed
// them; target is the stream the item's data goes to (set by the callback in
// phase 1, empty to take none); value is 0 except in phase 2.
using QzExtractCallback = unsigned int (*)(QzArchiveContext* context, QzArchiveItem* item,
                                           unsigned int phase, QzPtr<QzStream>& target,
                                           unsigned int value, void* data);

class QzExtractArchive : public QzArchiveRootFolder {
  public:
    static constexpr QzIidOf<QzExtractArchive> kIid{QzIid::ExtractArchive};

    // A stream that reads the item's data (its decoding chain wrapped in an
    // ExtractArchiveItemStream); empty when the item has none. flags:
    // QzExtractFlag and the reader's own bits. With QzExtractFlag::Checked
    // the stream runs the item's checks at its end; a reader whose format
    // checks items without data (ZIP folders' signatures) then gives a
    // stream for those too.
    virtual QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                          unsigned int flags) = 0;
    // Copies the item's data into target; the bytes written. Null item 104.
    virtual uint64_t extractToStream(QzArchiveContext* context, QzArchiveItem* item,
                                     QzStream* target, unsigned int flags) = 0;
    // One pass over every item in archive order, asking callback in the
    // phases above; the number of items extracted. Null callback 104.
    virtual unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback,
                                        void* data, unsigned int flags) = 0;
    // The self-extractor stub in front of the archive, empty when there is
    // none. Moves the archive stream.
    virtual QzPtr<QzStream> getSfxStream() = 0;
    // context must be an ArchiveContext (104 otherwise). Locks are counts,
    // not owners.
    virtual bool lock(QzArchiveContext* context, Qz_EXTRACT_LT kind) = 0;
    virtual bool unlock(QzArchiveContext* context, Qz_EXTRACT_LT kind) = 0;
    virtual unsigned int queryLockCount(Qz_EXTRACT_LT kind) = 0;

  protected:
    ~QzExtractArchive() = default;
};
