#pragma once
// What the readers and writers of this folder share: the concrete archive
// context, the input a reader reads from, the name of a one-item file's
// entry, and passing over bytes of a stream.
#include <cstdint>
#include <functional>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractArchive.h"
#include "archive/extract/QzExtractArchive.h"
#include "archive/model/QzArchiveItem.h"
#include "codec/QzCompressMethod.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzSession.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/streams/QzStream.h"

namespace qzformat {

constexpr uint64_t kAll = ~uint64_t{0};

// The context's concrete ArchiveContext, or null: progress is reported only
// through one.
ArchiveContext* concreteContext(QzArchiveContext* context);

// The stream the context keeps for root, else the reader's own (may be
// empty).
QzPtr<QzStream> readerInput(QzArchiveContext* context, QzArchiveRootFolder* root, QzStream* own);

// One extension of a one-item file and what replaces it: the stem alone
// (replacement null) or the stem with the replacement appended.
struct ExtensionRule {
    wchar_t const* extension;
    wchar_t const* replacement;
};

// The entry name of a one-item file from the file's status: its last path
// component with a known extension replaced by its rule, any other
// extension (or none) with ".out" appended, "data" when there is no name.
QzString singleItemName(QzStat const& status, ExtensionRule const* rules, unsigned int count);

// Gives item what the status of its one-item file's stream tells: the name
// as singleItemName makes it, attributes, date and comment, and the file's
// length as the compressed size (the item's own size stays unknown). A null
// argument throws 104.
void setSingleItemData(QzStream* stream, QzArchiveItemUpdate* item, ExtensionRule const* rules,
                       unsigned int count);

// Replaces a status record's name by its last path component: a one-item
// file keeps no folders.
void bareName(QzStat& status);

// The decoded data of an outer layer of a compound type (tar in gzip) over
// input, at the start of the layer's compressed data, checked at its end
// (LayerCheckStream.h): with trailer against the gzip trailer that follows
// the data, else by the decoder's own check.
QzPtr<QzStream> layerDecoder(QzSession* session, QzStream* input, Qz_COMPRESS_METHOD method,
                             bool trailer);

// Reads and drops count bytes (kAll: to the end); the bytes passed over.
uint64_t skipData(QzStream* stream, uint64_t count);

// Begin and end of progress phases through the concrete context, when
// there is one; an answer 4 throws 4.
void progressBegin(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                   Qz_PROGRESS phase, uint64_t total);
void progressEnd(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                 Qz_PROGRESS phase, unsigned int result);
// Thrown by the load of loadWithProgress: the listing ended on damage at
// offset; loadWithProgress ends phase 10 through qzListingDamaged and the
// entries listed stay.
class DamagedListing final : public QzException {
  public:
    DamagedListing(unsigned int code, uint64_t where) noexcept : QzException(code), offset(where) {}
    uint64_t offset;
};
// Where the input ends, when a header read from place failed by reaching
// that end (the archive is cut short): place, or the end when place lies
// beyond it; else -1. Moves the stream to the end of its current segment.
int64_t cutAt(QzStream* stream, uint64_t place);
// The result of an item's data check (0 or the failure's code) in phase 18,
// when there is a context; the answer changes nothing.
void reportCheck(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                 unsigned int result);

// A progress stream of phase 5 over input for item, counted in compressed
// bytes; empty (nothing to report) without a concrete context or a
// compressed size.
QzPtr<ProgressStream> extractProgress(QzArchiveContext* context, QzArchiveRootFolder* root,
                                      QzStream* input, QzArchiveItem* item);

// The one item of a one-item file through the callback's three steps:
// extract copies its data into the target the callback set in step 1 (a
// QzException there becomes the result of step 2). An answer 4 throws 4.
// 1 when the item was extracted, else 0.
unsigned int extractSingleItem(QzArchiveContext* context, QzExtractCallback callback, void* data,
                               QzArchiveItem* item,
                               std::function<void(QzStream* target)> const& extract);

// The input of extractStream: readerInput's stream. Without an item, flags
// 1 give it as it stands (the caller hands it out) and any other flags throw
// 104; with an item and no input: 102.
QzPtr<QzStream> itemInput(QzArchiveContext* context, QzArchiveRootFolder* root, QzStream* own,
                          QzArchiveItem* item, unsigned int flags);

// Phase 10 around a directory load: begun with total, ended with the code
// that load returns and the item it leaves in endItem, or with the code of
// an exception that leaves load (109 for one that is no QzException), which
// then passes on. load's code; for a DamagedListing, which does not pass
// on, its code.
unsigned int loadWithProgress(ArchiveContext* context, QzArchiveRootFolder* root, uint64_t total,
                              std::function<unsigned int(QzArchiveItem*& endItem)> const& load);

// extractStream of a one-item file: the item's data from the start of the
// input (a sequential input as it stands), stored (flags 1), or through the
// decoder made over the input, counted in phase 5. A decoder that answers
// QzTrailingGarbage and passed garbage over has it told at the data's end
// as a check result of phase 18.
QzPtr<QzStream> oneItemStream(QzArchiveContext* context, ExtractArchive& reader,
                              QzArchiveItem* item, unsigned int flags,
                              std::function<QzPtr<QzStream>(QzStream* below)> const& decoder);

// The one item the directory load put in the reader's tree; null for a
// sequential reader, whose walk reads the item as it goes. The walk hands
// this item, not a copy, since callers know the archive's items by identity.
QzArchiveItem* loadedItem(ExtractArchive& reader);

// extractArchive of a one-item file: the item filled from the input by
// fill, taken through the callback's steps with its data decoded and
// verified; a sequential input is read to its end afterwards, also when the
// item is skipped.
unsigned int oneItemExtractArchive(QzArchiveContext* context, ExtractArchive& reader,
                                   QzExtractCallback callback, void* data,
                                   QzArchiveItemUpdate* item,
                                   std::function<void(QzStream* input)> const& fill);

}  // namespace qzformat
