#pragma once
// The inflater: raw Deflate (ZIP method 8) and Deflate64 (ZIP method 9) data
// back to bytes, through two interfaces over one decoder.
//
// Block interface: a caller-owned work area of qzGetInflateBufferSize() bytes,
// input pulled through a read callback, output either pushed through a write
// callback for the whole stream (qzinflate) or pulled into the caller's buffer
// call by call (qzinflate_reset, then qzinflate_read until it returns 0).
//
// Stream interface: the caller's QzEngineStream record with input and output
// ranges, one qzInflateStream call after another, in the manner of zlib.
//
// The engine allocates nothing in the block interface and keeps no global
// state; any number of work areas or records can run at once on any threads.
#include <cstdint>

#include "codec/QzEngine.h"

// Mode and type arguments: nonzero is Deflate, zero is Deflate64.
constexpr int32_t Qz_INFLATE_DEFLATE64 = 0;
constexpr int32_t Qz_INFLATE_DEFLATE = 1;

// Error codes of the block interface (qzinflate's result, qzinflate_error).
// 5: a code set neither complete nor of at most one code, a code-length run
//    past the end, a stored block whose NLEN is not the complement of LEN,
//    or a distance that reaches back before the first byte of the item.
constexpr int32_t Qz_INFLATE_BAD_DATA = 5;
// 6: a block of type 3.
constexpr int32_t Qz_INFLATE_BAD_BLOCK_TYPE = 6;
// 7: a literal/length code that maps to no symbol, or a distance code the
//    mode does not have (30 and 31 in Deflate).
constexpr int32_t Qz_INFLATE_BAD_CODE = 7;
// 8: the delivery of the window found nothing due; does not occur in valid use.
constexpr int32_t Qz_INFLATE_BAD_DELIVERY = 8;
// 9: the input ended inside a step (a block header, a code, its extra bits,
//    a stored block) before the final block's end: data cut short, unless
//    the caller's framing makes the end of the input the end of the data.
//    The output before that step is delivered as for any error.
constexpr int32_t Qz_INFLATE_INPUT_ENDED = 9;

// The size of the block interface's work area, in bytes.
uint32_t qzGetInflateBufferSize();

// The read callback is always asked for 65,520 bytes and may deliver any
// number from 1 up; 0 ends the input and it is not asked again. Input is
// taken only as the decoder needs it, so the read-ahead at the end is just
// the rest of the last delivery.

// Starts a stream in work (qzGetInflateBufferSize() bytes, any alignment).
// Clears the error, the window's history and every paused step; the tables
// and window bytes are left as they are but can no longer be reached.
// 0, or -1 for a null work area or read callback.
int32_t qzinflate_reset(QzEngineReadFn read, void* work, void* context, int32_t mode);

// Decodes into buffer, at most size bytes; returns the bytes placed. A
// buffer of at least 64 KiB is decoded into directly, and its bytes past the
// count may then have been written too. 0 at the
// end of the stream, after an error, for a null buffer or a size of 0. Check
// qzinflate_error after every call: the count of the call that met an error
// is not meaningful. A first read of 0 bytes is an empty stream: 0, no error.
uint32_t qzinflate_read(void* work, void* buffer, uint32_t size);

// The error recorded in work (0 = none; it stays until the next reset), or -1
// for a null work area.
int32_t qzinflate_error(void const* work);

// After the end of the stream: the number of input bytes fetched through the
// read callback but not part of the stream; they are the last bytes of the
// last chunk fetched. When place is given it receives their address inside
// the work area (null when there are none). 0 before the end, after an error
// and for a null work area.
uint32_t qzinflate_unused(void* work, void** place);

// Inflates a whole stream in one call: sets work up as qzinflate_reset does,
// and hands the output to write (null: the output is checked and dropped) in
// runs of up to 65,536 bytes, the last run possibly of 0 bytes. An empty input
// returns 0 without calling write. 0, an error code above, or -1 for a null
// work area or read callback.
int32_t qzinflate(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context,
                  int32_t mode);

// Stream interface results.
constexpr int32_t Qz_INFLATE_STREAM_OK = 0;           // did what it could; give input or room
constexpr int32_t Qz_INFLATE_STREAM_END = 1;          // the stream has ended and all is delivered
constexpr int32_t Qz_INFLATE_STREAM_ARGUMENT = -1;    // null record, next_in or next_out
constexpr int32_t Qz_INFLATE_STREAM_NO_STATE = -2;    // never initialised or already ended
constexpr int32_t Qz_INFLATE_STREAM_NO_ALLOC = -3;    // init without allocation callbacks
constexpr int32_t Qz_INFLATE_STREAM_NO_MEMORY = -10;  // an allocation in init failed
constexpr int32_t Qz_INFLATE_STREAM_BAD_STATE = -20;  // the state holds an unknown step
constexpr int32_t Qz_INFLATE_STREAM_BAD_DATA = -29;   // error 5
constexpr int32_t Qz_INFLATE_STREAM_BAD_BLOCK_TYPE = -30;  // error 6
constexpr int32_t Qz_INFLATE_STREAM_BAD_CODE = -31;        // error 7 or 9

// Flush argument of qzInflateStream: no more input will come. Any other value
// means more may come.
constexpr int32_t Qz_INFLATE_FINISH = 2;

// The two blocks qzInflateStreamInit obtains through the record's allocation
// callback (a count of 1 and these sizes): the state and the decoder's
// tables and window.
uint32_t qzGetInflateStreamStateSize();
uint32_t qzGetInflateStreamDecoderSize();

// Sets the record up for a stream; type's low byte: nonzero Deflate, zero
// Deflate64. The caller sets zalloc, zfree and opaque first. Clears msg,
// total_in and total_out. 0, or a negative result above.
int32_t qzInflateStreamInit(QzEngineStream* strm, int32_t type);

// Consumes input from next_in/avail_in and writes output to
// next_out/avail_out as far as both allow. Input is taken only as the decoder
// needs it, so after the end next_in points at the first byte behind the
// stream and avail_in counts the bytes not used. A range of at least 32 KiB
// (64 KiB in Deflate64) is decoded into directly, and its bytes past next_out
// may then have been written too. Once the stream has ended
// every later call returns 1; once it has failed every later call returns the
// same error.
int32_t qzInflateStream(QzEngineStream* strm, int32_t flush);

// Releases the state through zfree; 0, or -1 when the record, its state or
// zfree is null.
int32_t qzInflateStreamEnd(QzEngineStream* strm);
