#pragma once
// The VKT implode compressor (ZIP method 10): LZ77 over a 1, 2 or 4 KiB
// dictionary with fixed prefix codes, literals raw (binary mode) or coded
// for text (text mode). The data format is described in VKTImplodeFormat.h.
//
// Two interfaces over one coder, giving the same bytes for the same input
// however it is split:
//  - the block interface works in a caller-owned work area of
//    qzGetImplodeBufferSize() bytes (any alignment) and hands its output to
//    a write callback in runs of 2048 bytes, the rest from the flush;
//  - the stream interface works through a QzEngineStream record, taking
//    input from and giving output to ranges the caller lends, down to one
//    byte, each output byte as soon as it is complete.
// Nothing global, no exceptions; any number of compressors run at once.
#include <cstdint>

#include "codec/QzEngine.h"

// 36330.
unsigned int qzGetImplodeBufferSize();

// Sets the work area up for new data. 0; 1 when the dictionary size is not
// 1024, 2048 or 4096 (tested first); 2 when the text mode is not 0 or 1.
// Must come before anything else on a work area.
int qzimplode_reset(QzEngineWriteFn write, void* work, void* context, unsigned int textMode,
                    unsigned int dictionarySize);

// Adds size bytes of input; output goes to the write callback whenever 2048
// bytes of it are ready. Always 0. Does nothing after the flush.
int qzimplode_write(void* work, void const* data, unsigned int size);

// Compresses what is still held, writes the end code and passes the rest of
// the output, the last partial byte included (at least 1 byte), to the write
// callback in one call. Always 0. The work area then needs a reset. Without
// any data the output is the 4 bytes mode, bits, 01 FF.
int qzimplode_flush(void* work);

// One shot: reset, read the whole input through read (0 ends it), flush.
// The reset's result if that is not 0, else 0.
int qzimplode(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context,
              unsigned int textMode, unsigned int dictionarySize);

// Stream interface results.
constexpr int32_t Qz_IMPLODE_STREAM_OK = 0;          // did what it could
constexpr int32_t Qz_IMPLODE_STREAM_END = 1;         // complete and all delivered
constexpr int32_t Qz_IMPLODE_STREAM_BAD_MODE = 2;    // text mode not 0 or 1
constexpr int32_t Qz_IMPLODE_STREAM_ARGUMENT = -1;   // null record, next_in or next_out
constexpr int32_t Qz_IMPLODE_STREAM_NO_STATE = -2;   // not initialised or already ended
constexpr int32_t Qz_IMPLODE_STREAM_NO_MEMORY = -3;  // no callbacks, or an allocation failed

// The size of the work area that qzImplodeStreamInit allocates: 36326.
int32_t qzGetImplodeStreamBufferSize();

// Sets the record up (the caller has set zalloc, zfree and opaque); a
// dictionary size other than 1024, 2048 and 4096 is taken as 1024. Calling
// it again on a set-up record starts the data over. 0, -1 or -3.
int32_t qzImplodeStreamInit(QzEngineStream* stream, int32_t textMode, int32_t dictionarySize);

// Takes input and gives output as far as both ranges allow. flush 0: more
// input may come; any other value: finish. A call that finds no input
// waiting (next_in must still be a valid pointer) finishes the data
// whatever the flush value, so callers give all data with flush 0 and
// finish with a call without input. 1 once the data is complete and all of
// it delivered (the record is then only ended), 0 when more input or output
// room is needed, 2 for a bad text mode, -1 or -2.
int32_t qzImplodeStream(QzEngineStream* stream, int32_t flush);

// Releases the work area and the state; 0 (also for a null record or state).
int32_t qzImplodeStreamEnd(QzEngineStream* stream);
