/*
 * Refills the window when get drains it and empties it when put fills it; both directions share
 * one cursor.
 */
#include "codec/PpmdMyStream.h"

#include <algorithm>
#include <cstring>

int MyPPMDStream::get() {
    if (cur == end) {
        cur = 0;
        // The clamp keeps end within the window whatever count comes back.
        end = std::min(stream->read(window, kWindow), kWindow);
        if (end == 0) return -1;
    }
    ++passed;
    return window[cur++];
}

void MyPPMDStream::put(int c) {
    if (cur == kWindow) flush();
    ++passed;
    window[cur++] = static_cast<uint8_t>(c);
}

void MyPPMDStream::flush() {
    uint32_t const pending = cur;
    cur = 0;
    // A short write is the buffered stream's to report.
    if (pending != 0) stream->write(window, pending);
}

int MyPPMDStream::read(void* buffer, int size) {
    if (size <= 0) return 0;
    auto* const out = static_cast<uint8_t*>(buffer);
    uint32_t const want = static_cast<uint32_t>(size);
    uint32_t got = std::min(want, end - cur);
    std::memcpy(out, window + cur, got);
    cur += got;
    // The rest bypasses the window: with 10 bytes left and 100 wanted, one stream read is asked
    // for 90 and may fall short.
    if (got < want) got += std::min(stream->read(out + got, want - got), want - got);
    passed += got;
    return static_cast<int>(got);
}
