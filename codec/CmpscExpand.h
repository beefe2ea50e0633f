#pragma once
// The expansion engine of CMPSC data (ZIP method 16): index symbols of 9 to
// 13 bits, packed most significant bit first, each standing for a byte
// (below 256) or for an entry of an expansion dictionary of 8-byte entries
// that expands to 1 to 260 bytes through a chain of entries.
//
// Dictionary entries, told apart by byte 0:
//   unpreceded (byte 0 below 8): byte 0 is the length L (0 to 7) of the whole
//     expansion, bytes 1 to 7 hold its bytes;
//   preceded (byte 0 from 8): bits 7-5 of byte 0 are the count P of
//     extension bytes, bits 4-0 with byte 1 the 13-bit index of the entry
//     that supplies the bytes before them, bytes 2 to 6 the P bytes, and
//     byte 7 the offset in the expansion at which they go.
// The expansion's length is set by the first entry of the chain whose P plus
// offset is not 0; the chain then fills it from the back.
//
// The caller owns the work buffer (at least qzGetCmpscExpandBufferSize bytes,
// any alignment), which holds the state, a 260-byte expansion buffer and the
// input area; the engine pulls compressed bytes into it through readFn. No
// allocation; any number of engines run at once, one dictionary may serve
// them all.
#include <cstdint>

#include "codec/QzEngine.h"

// The longest expansion of one symbol.
constexpr uint32_t Qz_CMPSC_MAX_EXPANSION = 260;

// 572: the least work-buffer size, which gives a 260-byte input area.
uint32_t qzGetCmpscExpandBufferSize();

// Starts an expansion in buffer and makes the first fill of its input area
// (bufferSize - 312 bytes): the engine handle (buffer), or null when buffer,
// readFn or dictionary is null, bufferSize is below 572 or symbolSize is
// outside 9 to 13. dictionarySize is the dictionary's length in bytes: no
// index at or beyond dictionarySize / 8 (nor beyond the 8192 entries a
// 13-bit index reaches) is ever looked at. The dictionary, readFn and
// context must stay valid while the engine is used.
void* qzCmpscExpandInit(QzEngineReadFn readFn, uint32_t bufferSize, void* buffer,
                        uint8_t symbolSize, uint8_t const* dictionary, uint32_t dictionarySize,
                        void* context);

// Expands into output, at most size bytes, continuing where the last call
// ended; produced receives the count stored. 0 on success; a call that
// produces nothing (with size above 0) means the data have ended. Symbols
// that expand to nothing are skipped. With size 0 the answer is 0 and
// produced is left alone. -1 when handle, output or produced is null, or for
// an invalid expansion (an index beyond the dictionary, a chain longer than
// 260 entries, an entry that writes outside the expansion, an expansion
// longer than 260 bytes); the bytes produced before it are counted.
int32_t qzCmpscExpandRead(void* handle, uint8_t* output, uint32_t size, uint32_t* produced);

// The expansion of symbol, written at out (room for 260 bytes): its length
// (0 to 260), or -1 when it is invalid as above. entryCount: the entries the
// dictionary holds. Bytes of the expansion that a damaged chain leaves
// unwritten are 0.
int16_t CMPSC_ExpandSymbol(uint16_t symbol, uint8_t const* dictionary, uint32_t entryCount,
                           uint8_t* out);
