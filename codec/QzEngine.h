#pragma once
// What the compression engines share: the callbacks of the block interface and
// the record of the stream interface. Engines are plain functions over
// caller-owned state; no exception crosses them.
#include <cstdint>

// Fills buffer with up to size bytes of input; 0 means the input has ended.
using QzEngineReadFn = unsigned int (*)(void* buffer, unsigned int size, void* context);
// Takes size bytes of output; a failure is kept by the caller as its pending error.
using QzEngineWriteFn = void (*)(void const* buffer, unsigned int size, void* context);

using QzEngineAllocFn = void* (*)(void* opaque, unsigned int items, unsigned int size);
using QzEngineFreeFn = void (*)(void* opaque, void* address);

// The caller's record of the engine stream interface. The caller clears it
// before each engine start and sets the allocation callbacks.
struct QzEngineStream {
    unsigned char const* next_in;
    uint32_t avail_in;
    uint64_t total_in;
    unsigned char* next_out;
    uint32_t avail_out;
    uint64_t total_out;
    char const* msg;  // never set by these engines
    void* state;      // the engine's private state
    QzEngineAllocFn zalloc;
    QzEngineFreeFn zfree;
    void* opaque;
    uint32_t reserved;
};

// The allocation callbacks the stream classes give every engine: calloc and free.
void* _QzTessel_zalloc(void* opaque, unsigned int items, unsigned int size);
void _QzTessel_zfree(void* opaque, void* address);
