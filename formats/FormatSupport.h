#pragma once
// What the readers and writers of this folder share: the concrete archive
// context, the input a reader reads from, the name of a one-item file's
// entry, and passing over bytes of a stream.
#include <cstdint>
#include <functional>

#include "archive/ArchiveContext.h"
#include "foundation/QzArchiveRootFolder.h"
#include "archive/QzExtractArchive.h"
#include "codec/QzCompressMethod.h"
#include "foundation/ProgressStream.h"
#include "foundation/QzSession.h"
#include "foundation/QzStat.h"
#include "foundation/QzStream.h"
#include "foundation/QzString.h"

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

// Replaces a status record's name by its last path component: a one-item
// file keeps no folders.
void bareName(QzStat& status);

// The decoder of an outer layer of a compound type (tar in gzip) over
// input, at the start of the layer's compressed data.
QzPtr<QzStream> layerDecoder(QzSession* session, QzStream* input, Qz_COMPRESS_METHOD method);

// Reads and drops count bytes (kAll: to the end); the bytes passed over.
uint64_t skipData(QzStream* stream, uint64_t count);

// Begin and end of progress phases through the concrete context, when
// there is one; an answer 4 throws 4.
void progressBegin(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                   Qz_PROGRESS phase, uint64_t total);
void progressEnd(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                 Qz_PROGRESS phase, unsigned int result);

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

}  // namespace qzformat
