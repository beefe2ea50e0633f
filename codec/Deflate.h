#pragma once
// The deflate (ZIP method 8, RFC 1951) and Deflate64 (method 9) compressor.
//
// Two interfaces over one engine, giving the same bytes for the same input,
// level and type however the input is split:
//  - the block interface works in a caller-owned work area of
//    qzGetDeflateBufferSize() bytes (of any alignment) and hands its output
//    to a write callback;
//  - the stream interface works through a QzEngineStream record, taking input
//    from and giving output to ranges the caller lends, any size down to one
//    byte.
// Levels 1 to 9; type 1 is deflate, type 0 Deflate64 (64 KiB window, length
// code 285 with 16 extra bits, distance codes 30 and 31). The engine allocates
// nothing after the start, keeps no global state and never throws; any number
// of work areas or records may run at once on different threads.
#include <cstdint>

#include "codec/QzEngine.h"

// Size of the block interface's work area, the same for every level and type.
unsigned int qzGetDeflateBufferSize();

// Lays out the work area for a new compression. 0 on success; 1 when work or
// write is null, the level is outside 1..9 or the type is not 0 or 1 (the
// area is then left as it was).
int qzdeflate_reset(QzEngineWriteFn write, void* work, void* context, unsigned int level,
                    unsigned int type);
// The same for a work area that an earlier reset or restart laid out and no
// one changed since: cheaper when the last stream was short. The output is
// the same as after qzdeflate_reset.
int qzdeflate_restart(QzEngineWriteFn write, void* work, void* context, unsigned int level,
                      unsigned int type);

// Takes count bytes. Nothing is compressed until the work area's window buffer
// is full, so the output never depends on how the input was split. Output goes
// to the write callback whenever the output buffer fills. 0 on success; 1 after
// qzdeflate_flush (the area must be reset first) or for null data with a
// non-zero count.
int qzdeflate_write(void* work, void const* data, unsigned int count);

// Compresses everything pending, writes the final block and hands all output,
// the last partial byte included, to the write callback. 0 on success, 1 when
// the area was already flushed. Without any data written the output is the
// empty deflate data, the bytes 03 00.
int qzdeflate_flush(void* work);

// Primes a freshly reset area with the data that precedes what is to come,
// as a preset dictionary: later matches may reach into it, none of it is
// output. Only its last bytes within the window count (32768 for deflate,
// 65534 for Deflate64). 0 on success; 1 for null data with a non-zero count
// or once anything was written or primed.
int qzdeflate_prime(void* work, void const* data, unsigned int count);

// As qzdeflate_flush, but the last block is not the final one: it is followed
// by an empty stored block, so that the output ends on a byte boundary and
// other deflate data may be joined behind it as one stream. Without data
// since the last block only the empty stored block is written (00 00 00 FF FF).
int qzdeflate_flush_sync(void* work);

// One-shot: reset, then pull input with read until it returns 0, compressing
// as qzdeflate_write and finishing as qzdeflate_flush. A short read is not
// taken as the end. 0 on success, 1 for the arguments qzdeflate_reset refuses.
int qzdeflate(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context,
              unsigned int level, unsigned int type);

// 1 when the data looks like text, 0 for binary. Weighs 2048 bytes (from
// offset 10240 once length reaches 12288, else from the start; all of shorter
// data); binary once the weight exceeds 255. An empty sample is text.
int qzget_data_type(void const* data, unsigned int length);

// Hands the finished bytes of the output buffer to the write callback now and
// keeps the partial last byte. The compressed data stays the same.
void FlushOut(void* work);

// Stream interface. The record is cleared by the caller and given allocation
// and release functions. 0 on success, -1 for a null record or a level or type
// out of range, -3 without allocation or release function or when an
// allocation fails (the record may then hold a partial state that
// qzDeflateStreamEnd releases).
int qzDeflateStreamInit(QzEngineStream* stream, unsigned int level, unsigned char type);

// Takes input and gives output as far as the ranges allow. flush 2 means no
// more input follows: the data is finished once all input given (also input
// given with the finishing call) is compressed. 1 when the compressed data is
// complete and all of it given, 0 when more input or more output room is
// needed, -1 for a null record or next-input pointer (or output room without an
// output pointer), -2 without state.
int qzDeflateStream(QzEngineStream* stream, int flush);

// Releases the state; -1 for a null record, else 0 (also with no state).
int qzDeflateStreamEnd(QzEngineStream* stream);
