#pragma once
// The exploder of ZIP method 6 ("imploding" with transmitted Shannon-Fano
// trees): one call expands one entry's data, pulled through a read callback
// and pushed through a write callback, with all state in a caller-owned work
// area of qzGetExplBufferSize() bytes and no allocation.
//
// Two bits of the entry's general-purpose flags select the variant: bit
// value 2 an 8 KiB dictionary (else 4 KiB), bit value 4 a literal tree with
// a minimum match of 3 (else raw literal bytes and a minimum match of 2).
// The data has no end code: it ends where the input ends, so the caller
// feeds exactly the entry's compressed bytes and gives the entry's size as
// the output limit.
#include <cstdint>

#include "codec/QzEngine.h"

// qzexpl results.
constexpr int32_t Qz_EXPL_OK = 0;             // the input or the output limit was reached
constexpr int32_t Qz_EXPL_BAD_TREE = 5;       // a tree description is invalid or cut short
constexpr int32_t Qz_EXPL_BAD_ARGUMENT = -1;  // null work area or read callback

// General-purpose flag bits the exploder looks at.
constexpr uint16_t Qz_EXPL_FLAG_8K = 0x2;
constexpr uint16_t Qz_EXPL_FLAG_LITERAL_TREE = 0x4;

// An output limit of this value lets the data decide how much comes out.
constexpr uint64_t Qz_EXPL_NO_LIMIT = ~uint64_t{0};

// The size of the work area, in bytes: 30362. Any alignment will do.
uint32_t qzGetExplBufferSize();

// Expands one entry. read is asked for 8192 bytes at a time and returns the
// bytes stored, 0 at the end of the input (it is not asked again). write
// (null: the output is dropped) receives 12288 bytes at a time with the
// 4 KiB dictionary, 8192 with the 8 KiB one, and once at the end the rest,
// possibly 0 bytes. At most outputLimit bytes are written; decoding stops
// there.
//
// Qz_EXPL_BAD_TREE when a tree description's count byte is not below the
// tree's symbol count, a run goes past the symbols left, the description
// covers fewer symbols than the tree has, the bit counts do not form a
// prefix code, or the input ends inside the descriptions; nothing is written
// then. Otherwise Qz_EXPL_OK: items are decoded until one needs bits past
// the end of the input or a code that the tree leaves unassigned; that item
// is dropped and all output before it is written.
int32_t qzexpl(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context,
               uint16_t flags, uint64_t outputLimit);

// The code construction of the transmitted trees, for other callers.

// description: a count byte c, then the c + 1 bytes it announces, each
// giving (high nibble + 1) consecutive symbols the bit count (low nibble +
// 1). Fills lengths[0..symbols). 1 when c is not below symbols, a run goes
// past the symbols left or the bytes cover fewer than symbols (the bytes
// after the last symbol is filled are ignored); else 0. symbols: 1 to 256.
int expand_bit_tab(unsigned char* lengths, unsigned char const* description,
                   unsigned short symbols);

// Stable counting sort of the bit counts (1 to 16) into scratch (symbols
// bytes, at most 256), smallest first.
void sort_the_bits(unsigned char const* lengths, void* scratch, unsigned short symbols);

// codes[s] = the code of symbol s, bit-reversed for least-significant-bit
// first output: the sorted bit counts take codes from the end of the sorted
// list (longest codes smallest), equal counts in symbol order. scratch (800
// bytes) receives the sorted counts and the 16-bit codes in sorted order.
void gen_table(unsigned short* codes, unsigned char const* lengths, void* scratch,
               unsigned short symbols);
