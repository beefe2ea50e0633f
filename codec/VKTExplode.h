#pragma once
// The VKT exploder: VKT implode data (ZIP method 10, VKTImplodeFormat.h)
// back to bytes, through two interfaces over one decoder.
//
// Block interface: one whole stream per call in a caller-owned work area of
// qzGetExplodeBufferSize() bytes (any alignment), input pulled through a
// read callback, output pushed through a write callback.
//
// Stream interface: the caller's QzEngineStream record with input and
// output ranges, one qzExplodeStream call after another. Input is taken a
// byte at a time as the decoder needs it, so after the end code next_in
// points at the first byte behind the data. Output never goes beyond the
// room the caller gives.
//
// Damaged data: the codes are complete, so any bits decode to something;
// what is detected is data that ends before its end code and a distance
// reaching back before the first byte produced.
#include <cstdint>

#include "codec/QzEngine.h"

// Block interface results.
constexpr int Qz_EXPLODE_OK = 0;              // the end code was read; all output written
constexpr int Qz_EXPLODE_BAD_DICTIONARY = 1;  // header byte 1 not 4, 5 or 6
constexpr int Qz_EXPLODE_BAD_MODE = 2;        // header byte 0 not 0 or 1
constexpr int Qz_EXPLODE_TOO_SHORT = 3;       // the first read delivered fewer than 5 bytes
constexpr int Qz_EXPLODE_TRUNCATED = 4;       // the input ended before the end code
constexpr int Qz_EXPLODE_BAD_DISTANCE = 5;    // a distance before the first byte produced

// 12596.
unsigned int qzGetExplodeBufferSize();

// Expands one stream. read is always asked for 2048 bytes (0 ends the
// input); write receives 4096 bytes at a time and, at the end (results 0, 4
// and 5), the rest, even when that is 0 bytes; nothing is written for
// results 1 to 3. The 4-byte stream of empty data gives 3 by the rule of
// the first read.
int qzexplode(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context);

// Stream interface results.
constexpr int32_t Qz_EXPLODE_STREAM_OK = 0;          // did what it could; give input or room
constexpr int32_t Qz_EXPLODE_STREAM_END = 1;         // the end of the data, all delivered
constexpr int32_t Qz_EXPLODE_STREAM_ARGUMENT = -1;   // null record, next_in or next_out
constexpr int32_t Qz_EXPLODE_STREAM_NO_STATE = -2;   // not initialised, ended, or failed before
constexpr int32_t Qz_EXPLODE_STREAM_NO_MEMORY = -3;  // no callbacks, or an allocation failed
constexpr int32_t Qz_EXPLODE_STREAM_BAD_DICTIONARY = -27;  // header byte 1 not 4, 5 or 6
constexpr int32_t Qz_EXPLODE_STREAM_BAD_MODE = -28;        // header byte 0 not 0 or 1
constexpr int32_t Qz_EXPLODE_STREAM_TRUNCATED =
    -29;  // flush 2 and the data ended before its end code
constexpr int32_t Qz_EXPLODE_STREAM_BAD_DISTANCE = -30;  // a distance before the first byte

// Flush argument of qzExplodeStream: no more input will come. Any other
// value means more may come.
constexpr int32_t Qz_EXPLODE_FINISH = 2;

// The size of the work area that qzExplodeStreamInit allocates: 12604.
int32_t qzGetExplodeStreamBufferSize();

// Sets the record up (the caller has set zalloc, zfree and opaque); 0 at
// once when it already is. 0, -1 or -3.
int32_t qzExplodeStreamInit(QzEngineStream* stream);

// Decodes as far as input and output room allow. With flush 2 and no input
// left: no byte at all is the empty data (1); data cut anywhere else, the
// header included, is -29. After the end every call returns 1, after an
// error every call returns -2.
int32_t qzExplodeStream(QzEngineStream* stream, int32_t flush);

// Releases the work area and the state; 0 (also for a null record or state).
int32_t qzExplodeStreamEnd(QzEngineStream* stream);
