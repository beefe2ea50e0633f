#include "codec/BZip2Engine.h"

#include <bzlib.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kBufferSize = 8192;
constexpr int kWorkFactor = 30;

// The caller's work area: the whole state of one compression or expansion.
struct Bzip2Work {
    bz_stream record;  // allocates through bzip2_alloc and bzip2_free, opaque = this
    char* input;
    char* output;
    uint32_t inputCapacity;
    uint32_t outputCapacity;
    QzEngineReadFn read;
    QzEngineWriteFn write;
    void* context;
    QzBzip2AllocFn alloc;
    QzBzip2FreeFn release;
    void* allocationContext;
    char inputBuffer[kBufferSize];
    char outputBuffer[kBufferSize];
};

Bzip2Work* workOf(void* work) {
    return std::launder(static_cast<Bzip2Work*>(work));
}

bool usable(void* work) {
    return work && reinterpret_cast<uintptr_t>(work) % alignof(Bzip2Work) == 0;
}

// Starts the work area's life; false (nothing touched) for arguments that
// cannot work.
Bzip2Work* setUp(void* work, QzEngineReadFn read, QzEngineWriteFn write, void* context,
                 QzBzip2AllocFn alloc, QzBzip2FreeFn release, void* allocationContext) {
    if (!usable(work) || !write || !alloc || !release) return nullptr;
    Bzip2Work* const w = new (work) Bzip2Work;
    std::memset(&w->record, 0, sizeof w->record);
    w->record.bzalloc = bzip2_alloc;
    w->record.bzfree = bzip2_free;
    w->record.opaque = w;
    w->input = w->inputBuffer;
    w->output = w->outputBuffer;
    w->inputCapacity = kBufferSize;
    w->outputCapacity = kBufferSize;
    w->read = read;
    w->write = write;
    w->context = context;
    w->alloc = alloc;
    w->release = release;
    w->allocationContext = allocationContext;
    w->record.next_out = w->output;
    w->record.avail_out = w->outputCapacity;
    return w;
}

// A full output buffer goes to the write callback whole.
void flushIfFull(Bzip2Work* w) {
    if (w->record.avail_out == 0) bzip2_flush(w);
}

// Compresses count bytes with the action run; on entry the output buffer
// holds nothing, on exit everything produced has been handed on.
int compressPiece(Bzip2Work* w, char const* data, unsigned int count) {
    // libbzip2's input pointer is not const, but the encoder only reads it.
    w->record.next_in = const_cast<char*>(data);
    w->record.avail_in = count;
    int result = BZ_RUN_OK;
    // Each call either takes input or fills the output (else it answers
    // BZ_PARAM_ERROR), so the loop ends.
    while (w->record.avail_in != 0) {
        flushIfFull(w);
        result = BZ2_bzCompress(&w->record, BZ_RUN);
        if (result < 0) break;
    }
    w->record.next_in = nullptr;
    w->record.avail_in = 0;
    bzip2_flush(w);
    return result;
}

// One read of at most the input capacity; a callback that claims more than
// it was given room for is held to the room.
unsigned int readInput(Bzip2Work* w) {
    unsigned int got = w->read(w->input, w->inputCapacity, w->context);
    if (got > w->inputCapacity) got = w->inputCapacity;
    w->record.next_in = w->input;
    w->record.avail_in = got;
    return got;
}

}  // namespace

uint32_t qzGetBzip2BufferSize() {
    return sizeof(Bzip2Work);
}

uint32_t qzGetBunzip2BufferSize() {
    return sizeof(Bzip2Work);
}

void* bzip2_alloc(void* work, int items, int size) {
    if (!work || items <= 0 || size <= 0) return nullptr;
    uint64_t const bytes = static_cast<uint64_t>(items) * static_cast<uint64_t>(size);
    if (bytes > UINT32_MAX) return nullptr;
    Bzip2Work* const w = workOf(work);
    return w->alloc(static_cast<unsigned int>(bytes), w->allocationContext);
}

void bzip2_free(void* work, void* pointer) {
    if (!work || !pointer) return;
    Bzip2Work* const w = workOf(work);
    w->release(pointer, w->allocationContext);
}

void bzip2_flush(void* work) {
    Bzip2Work* const w = workOf(work);
    uint32_t const produced = w->outputCapacity - w->record.avail_out;
    if (produced != 0) w->write(w->output, produced, w->context);
    w->record.next_out = w->output;
    w->record.avail_out = w->outputCapacity;
}

int qzBzip2_reset(QzEngineWriteFn write, void* work, void* context, int blockSize,
                  QzBzip2AllocFn alloc, QzBzip2FreeFn release, void* allocationContext) {
    Bzip2Work* const w = setUp(work, nullptr, write, context, alloc, release, allocationContext);
    if (!w) return BZ_PARAM_ERROR;
    return BZ2_bzCompressInit(&w->record, blockSize, 0, kWorkFactor);
}

int qzBzip2_write(void* work, void const* data, unsigned int count) {
    if (!usable(work)) return BZ_PARAM_ERROR;
    if (count == 0) return BZ_OK;
    if (!data) return BZ_PARAM_ERROR;
    return compressPiece(workOf(work), static_cast<char const*>(data), count);
}

int qzBzip2_flush(void* work) {
    if (!usable(work)) return BZ_PARAM_ERROR;
    Bzip2Work* const w = workOf(work);
    bzip2_flush(w);
    // With the action finish each call fills the output or completes the
    // stream; one that does neither answers BZ_SEQUENCE_ERROR.
    for (;;) {
        flushIfFull(w);
        int const result = BZ2_bzCompress(&w->record, BZ_FINISH);
        if (result < 0) {
            BZ2_bzCompressEnd(&w->record);
            return result;
        }
        if (result == BZ_STREAM_END) {
            bzip2_flush(w);
            return BZ2_bzCompressEnd(&w->record);
        }
    }
}

int qzBzip2(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context, int blockSize,
            QzBzip2AllocFn alloc, QzBzip2FreeFn release, void* allocationContext) {
    if (!read) return BZ_PARAM_ERROR;
    Bzip2Work* const w = setUp(work, read, write, context, alloc, release, allocationContext);
    if (!w) return BZ_PARAM_ERROR;
    int const started = BZ2_bzCompressInit(&w->record, blockSize, 0, kWorkFactor);
    if (started != BZ_OK) {
        BZ2_bzCompressEnd(&w->record);
        return started;
    }
    while (unsigned int const got = readInput(w)) {
        int const result = compressPiece(w, w->input, got);
        if (result < 0) {
            BZ2_bzCompressEnd(&w->record);
            return result;
        }
    }
    return qzBzip2_flush(w);
}

int bzip2_decompress(void* work) {
    Bzip2Work* const w = workOf(work);
    w->record.next_out = w->output;
    w->record.avail_out = w->outputCapacity;
    w->record.avail_in = 0;
    // Each call with input and output room takes input, fills the output or
    // ends the stream.
    for (;;) {
        if (w->record.avail_in == 0 && readInput(w) == 0) {
            // The input ended inside the stream: what came is handed on, and
            // the cut is reported.
            bzip2_flush(w);
            return BZ_UNEXPECTED_EOF;
        }
        int const result = BZ2_bzDecompress(&w->record);
        if (result < 0) {
            bzip2_flush(w);
            return result;
        }
        flushIfFull(w);
        if (result == BZ_STREAM_END) {
            bzip2_flush(w);
            return BZ_STREAM_END;
        }
    }
}

int qzBunzip2(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context,
              QzBzip2AllocFn alloc, QzBzip2FreeFn release, void* allocationContext) {
    if (!read) return BZ_PARAM_ERROR;
    Bzip2Work* const w = setUp(work, read, write, context, alloc, release, allocationContext);
    if (!w) return BZ_PARAM_ERROR;
    int const started = BZ2_bzDecompressInit(&w->record, 0, 0);
    if (started != BZ_OK) return started;
    int const result = bzip2_decompress(w);
    BZ2_bzDecompressEnd(&w->record);
    if (result == BZ_STREAM_END) return 0;
    if (result == BZ_UNEXPECTED_EOF) return kQzBunzip2DataEnded;
    return kQzBunzip2Failed;
}
