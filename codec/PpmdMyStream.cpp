#include "codec/PpmdMyStream.h"

int MyPPMDStream::get() {
    uint8_t byte = 0;
    if (stream->read(&byte, 1) == 0) return -1;
    ++passed;
    return byte;
}

void MyPPMDStream::put(int c) {
    ++passed;
    auto const byte = static_cast<uint8_t>(c);
    stream->write(&byte, 1);
}

int MyPPMDStream::read(void* buffer, int size) {
    if (size <= 0) return 0;
    uint32_t got = stream->read(buffer, static_cast<uint32_t>(size));
    if (got > static_cast<uint32_t>(size)) got = static_cast<uint32_t>(size);
    passed += got;
    return static_cast<int>(got);
}
