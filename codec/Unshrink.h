#pragma once
// The decoder of ZIP method 1 ("shrink"): dynamic LZW with 9- to 13-bit
// codes packed least significant bit first, widened on command and with
// partial clearing of the dictionary. One call decodes one entry, pulled
// through a read callback and pushed through a write callback, with all
// state in a caller-owned work area of qzGetShrunkBufferSize() bytes.
//
// The data has no end code: it ends where the input ends, and bits after the
// last whole code are ignored.
#include <cstdint>

#include "codec/QzEngine.h"

constexpr int32_t Qz_UNSHRINK_OK = 0;
// An escape at the end of the input, a sub-code other than 1 (widen) and 2
// (partial clearing), or no free code left when an entry is due.
constexpr int32_t Qz_UNSHRINK_ERROR = -1;
constexpr int32_t Qz_UNSHRINK_BAD_ARGUMENT = -2;  // null work area or read callback

// An output limit of this value lets the data decide how much comes out.
constexpr uint64_t Qz_UNSHRINK_NO_LIMIT = ~uint64_t{0};

// The size of the work area, in bytes: 49481. Any alignment will do; the
// caller need not clear it.
uint32_t qzGetShrunkBufferSize();

// Decodes one entry. read is asked for 8192 bytes at a time and returns the
// bytes stored, 0 at the end (it is not asked again). write (null: the
// output is dropped) receives 239 bytes at a time and, before every return,
// whatever is pending, possibly 0 bytes. At most outputLimit bytes are
// written; decoding stops there with Qz_UNSHRINK_OK.
//
// A widening command at 13 bits leaves the width at 13. A string is at most
// 8192 bytes: a dictionary chain that loops in damaged data is cut there.
// Every table entry is set before it can be read, so damaged data decodes
// the same whatever the work area held.
int32_t qzunshrink(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context,
                   uint64_t outputLimit);
