#pragma once
// An entry with its alternate streams kept as a block of bytes outside the
// archive model, and made again from one. The block: a 32-bit little-endian
// count n, then the central header of the entry and those of its n
// alternate streams in chain order, each in the full ZIP64 form (32-byte
// ZIP64 field, saturated size and position fields), named by its full name
// (a stream's marker name) in UTF-8 where general-purpose bit 11 says so and
// in the locale's code set otherwise.
//
// Both answer the code of the QzException that stopped them, 0 on success,
// and throw nothing else of their own. Exported under plain names.
#include <cstdint>

#include "archive/model/QzArchiveItem.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"

extern "C" {

// The block of entry into block. An entry of another format is saved as a
// ZIP entry made from its status and stream position, without streams.
// Null entry: 102; a header that does not fit the block as sized: 101.
uint32_t qzSaveZipArchiveItemCD(QzArchiveItem* entry, QzBuffer& block);

// A new ZipArchiveItem with its chain from block into result (whose former
// object is released); result is left as it was on failure. A block of
// fewer than 4 bytes, two streams of one name, or a stream name holding
// "/", ".." or NUL: 104; a short or damaged header: the header reader's
// code. A header after the first whose name carries no marker, or marks an
// access list, is skipped.
uint32_t qzCreateZipArchiveItem(QzBuffer const& block, QzPtr<QzArchiveItem>& result);
}
