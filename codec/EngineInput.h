#pragma once
// What the block engines that read byte by byte share: their record placed
// cleared in the caller's work area, and the input side, the read
// callback's deliveries into a buffer of the record taken one byte at a time.
#include <algorithm>
#include <cstdint>
#include <new>

#include "codec/QzEngine.h"

// A cleared T at the first address of work aligned for it; the work area
// must have alignof(T) - 1 bytes to spare.
template <class T>
T& engineRecordIn(void* work) {
    auto address = reinterpret_cast<uintptr_t>(work);
    address = (address + alignof(T) - 1) & ~uintptr_t{alignof(T) - 1};
    return *new (reinterpret_cast<void*>(address)) T{};
}

// Asks read for Size bytes at a time; once it has returned 0 it is not
// asked again. A delivery larger than asked for is cut to Size.
template <uint32_t Size>
struct EngineInput {
    QzEngineReadFn read;
    void* context;
    uint32_t pos;  // next unread byte of buffer
    uint32_t end;  // end of the last delivery
    bool ended;
    uint8_t buffer[Size];

    // The next byte, or -1 at the end of the input.
    int next() {
        if (pos == end) {
            if (ended) return -1;
            uint32_t const got = read(buffer, Size, context);
            if (got == 0) {
                ended = true;
                return -1;
            }
            pos = 0;
            end = std::min(got, Size);
        }
        return buffer[pos++];
    }
};
