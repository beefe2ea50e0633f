#pragma once
// The orders in which listings and sorted walks present entries: one "less"
// per sort key (qzArchiveItemLessFor picks it). Each is
// a strict weak order, so any general sort may use it; entries that compare
// equal come in no defined order.
//
// Text keys come in three forms: plain (code-point order), ICase
// (upper-cased characters, then code-point order) and Locale (the locale's
// collation). Value keys break ties by name in the locale's collation.
#include <cstdint>

#include "archive/model/QzArchiveItem.h"

// A "less" of two entries; the comparator of a sort key.
using QzArchiveItemLess = bool (*)(QzArchiveItem* a, QzArchiveItem* b);
// The comparator for a sort key without its DESCENDING bit; null for a key
// that sorts nothing (the sorting iterator keeps the walk order then).
QzArchiveItemLess qzArchiveItemLessFor(uint32_t key) noexcept;

bool qzArchiveItemLessName(QzArchiveItem* a, QzArchiveItem* b);
bool qzArchiveItemLessNameICase(QzArchiveItem* a, QzArchiveItem* b);
bool qzArchiveItemLessNameLocale(QzArchiveItem* a, QzArchiveItem* b);

// Full paths from the root, compared component by component: a folder comes
// right before what it holds, and entries of one folder sort by name.
bool qzArchiveItemLessFullName(QzArchiveItem* a, QzArchiveItem* b);
bool qzArchiveItemLessFullNameICase(QzArchiveItem* a, QzArchiveItem* b);
bool qzArchiveItemLessFullNameLocale(QzArchiveItem* a, QzArchiveItem* b);

// The text after the last "." of the name; names without one come first,
// equal extensions sort by name.
bool qzArchiveItemLessExtension(QzArchiveItem* a, QzArchiveItem* b);
bool qzArchiveItemLessExtensionICase(QzArchiveItem* a, QzArchiveItem* b);
bool qzArchiveItemLessExtensionLocale(QzArchiveItem* a, QzArchiveItem* b);

// A missing comment comes first; equal comments sort by name.
bool qzArchiveItemLessComment(QzArchiveItem* a, QzArchiveItem* b);
bool qzArchiveItemLessCommentICase(QzArchiveItem* a, QzArchiveItem* b);
bool qzArchiveItemLessCommentLocale(QzArchiveItem* a, QzArchiveItem* b);

bool qzArchiveItemLessFileSize(QzArchiveItem* a, QzArchiveItem* b);
bool qzArchiveItemLessCompressSize(QzArchiveItem* a, QzArchiveItem* b);
// The modification date as an unsigned count: dates before 1970 sort after
// every later one, the unset date before all of them.
bool qzArchiveItemLessModifyDate(QzArchiveItem* a, QzArchiveItem* b);
// The ratio in hundredths of a hundredth of a percent: closer ratios tie.
bool qzArchiveItemLessCompressRatio(QzArchiveItem* a, QzArchiveItem* b);
bool qzArchiveItemLessCompressMethodID(QzArchiveItem* a, QzArchiveItem* b);
bool qzArchiveItemLessCheckSum(QzArchiveItem* a, QzArchiveItem* b);
// Segment, then offset within it, of the entry's first stream.
bool qzArchiveItemLessPosition(QzArchiveItem* a, QzArchiveItem* b);
