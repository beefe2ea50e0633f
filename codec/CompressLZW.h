#pragma once
// The decoder of Unix compress (.Z) data: LZW with 9- to 16-bit codes packed
// least significant bit first in groups of as many bytes as the code width,
// with an optional block mode in which code 256 clears the table.
#include <cstdint>

#include "codec/QzEngine.h"

// Decodes the whole input in one call: the 3 header bytes, then every code
// until the input ends (the format has no end code). readFn is asked for the
// header and then for one group (the width in bytes) at a time; a short
// delivery is the end of the input within that group. writeFn receives full
// blocks of 32768 bytes, each handed over when the next byte is due, and at
// the end the rest of the last block (never 0 bytes).
//
// defaultMaxBits stands for the width before the header is read (0: 16); the
// header's value replaces it.
//
// 0 when the input was decoded to its end (also right after the header);
// -1 for no memory, a header shorter than 3 bytes or with other magic bytes,
// a width above 16 bits, a code beyond the next entry to be made (after the
// bytes before it were handed over), or a string that does not fit the decode stack
// (only looping tables, which damaged data can build, make one).
int32_t zextract(QzEngineReadFn readFn, QzEngineWriteFn writeFn, void* context,
                 int32_t defaultMaxBits);
