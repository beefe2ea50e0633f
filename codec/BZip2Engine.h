#pragma once
// bzip2 through the engine block interface: callback-driven compression and
// expansion over libbzip2 in a caller-owned work area, for outside callers of
// the library (the system's own code uses the bzip2 stream classes).
//
// Results are libbzip2's codes (BZ_OK 0, BZ_RUN_OK 1, BZ_STREAM_END 4,
// negative on failure) unless a function says otherwise. The work area must
// be at least qzGetBzip2BufferSize() bytes, aligned as malloc aligns; a null
// work area, callback or allocation function is BZ_PARAM_ERROR (-2).
#include <cstdint>

#include "codec/QzEngine.h"

// The allocation functions libbzip2's memory comes from: size bytes, or null
// when there are none; and the release of such a block.
using QzBzip2AllocFn = void* (*)(unsigned int size, void* allocationContext);
using QzBzip2FreeFn = void (*)(void* pointer, void* allocationContext);

// The block functions' result for input that ends inside a bzip2 stream
// (an engine result that the stream classes map to 405).
constexpr int kQzBunzip2DataEnded = 7;
// Their result for corrupt or undecodable data (mapped to 404).
constexpr int kQzBunzip2Failed = 3;

// Both the size of the work area.
uint32_t qzGetBzip2BufferSize();
uint32_t qzGetBunzip2BufferSize();

// Readies the encoder: blockSize 1 to 9 (units of 100000 bytes; anything else
// -2). Every piece of output goes to write with context.
int qzBzip2_reset(QzEngineWriteFn write, void* work, void* context, int blockSize,
                  QzBzip2AllocFn alloc, QzBzip2FreeFn release, void* allocationContext);
// Compresses count bytes: BZ_RUN_OK when all went in, 0 for a count of 0, or
// the negative code of the call that failed.
int qzBzip2_write(void* work, void const* data, unsigned int count);
// Finishes the bzip2 stream, writes the rest and ends the encoder; the last
// call of a compression. 0, or the negative code of a failing step (the
// encoder is ended then too).
int qzBzip2_flush(void* work);
// Compresses everything read yields into write; 0 or a negative code.
int qzBzip2(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context, int blockSize,
            QzBzip2AllocFn alloc, QzBzip2FreeFn release, void* allocationContext);
// Expands one bzip2 stream; input read past its end is not given back. 0
// done; kQzBunzip2Failed for corrupt data; kQzBunzip2DataEnded when the input
// ends before the stream does (no input at all included); the negative code
// of a decoder that cannot start.
int qzBunzip2(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context,
              QzBzip2AllocFn alloc, QzBzip2FreeFn release, void* allocationContext);

// libbzip2's allocation callbacks over the work area's functions.
void* bzip2_alloc(void* work, int items, int size);
void bzip2_free(void* work, void* pointer);
// Hands the output produced so far to the write callback and frees the
// whole output buffer again.
void bzip2_flush(void* work);
// The decoding loop of qzBunzip2 over a started decoder: BZ_STREAM_END at
// the end of the stream, BZ_UNEXPECTED_EOF when the input ends first, or the
// decoder's negative code.
int bzip2_decompress(void* work);
