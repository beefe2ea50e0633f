/*
 * Hands out the lines of a stream from a block that fillBuffer loads and getLine walks with
 * readPosition, up to dataLength. open has to come first, since it drops the previous stream and
 * clears this state. atEnd stops further reads until the state is cleared, and close leaves
 * standard input open.
 */
#include "cli/LineBuffer.h"

#include <cerrno>
#include <cstring>

namespace {

bool isTrailingBlank(char c) {
    return c == '\t' || c == ' ' || c == '\r' || c == '\n';
}

void trimEnd(char* text, uint32_t& length) {
    while (length > 0 && isTrailingBlank(text[length - 1]))
        --length;
    text[length] = 0;
}

}  // namespace

void QzLineBuffer::clearBuffer() {
    std::memset(block, 0, sizeof block);
    readPosition = 0;
    dataLength = 0;
    atEnd = false;
}

bool QzLineBuffer::open(char const* fileName, char const* mode) {
    // Closing first lets one object be opened again: the previous stream is not lost and reading
    // starts with an empty block.
    close();
    std::strncpy(name, fileName ? fileName : "", kNameMax);
    name[kNameMax] = 0;
    if (std::strcmp(name, "-") == 0 && !mode) {
        stream = stdin;
        // An end or error seen by an earlier reader is not this one's.
        std::clearerr(stream);
        standardInput = true;
        return true;
    }
    stream = std::fopen(name, mode ? mode : "r");
    standardInput = false;
    return stream != nullptr;
}

uint32_t QzLineBuffer::fillBuffer() {
    if (atEnd || !stream) return 0;
    // Cleared first because ferror alone cannot tell a read that would block from a real failure.
    errno = 0;
    // One byte of the block is kept back for the zero after the data, so at most 1023 of its 1024
    // bytes are read.
    size_t const n = std::fread(block, 1, kBlock - 1, stream);
    if (std::feof(stream)) {
        atEnd = true;
    } else if (std::ferror(stream)) {
        // A non-blocking input without data is not the end.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            atEnd = true;
        else
            std::clearerr(stream);
    }
    block[n] = 0;
    return static_cast<uint32_t>(n);
}

bool QzLineBuffer::getLine(char* buffer, uint32_t size, uint32_t flags) {
    if (!buffer || size == 0) return false;
    bool const trim = (flags & kTrim) != 0;
    uint32_t length = 0;
    buffer[0] = 0;
    for (;;) {
        if (readPosition >= dataLength) {
            uint32_t const n = atEnd ? 0 : fillBuffer();
            readPosition = 0;
            dataLength = n;
            if (n == 0) {
                // A last line without LF.
                if (trim) trimEnd(buffer, length);
                buffer[length] = 0;
                if (atEnd && length > 0) return true;
                return false;
            }
        }
        char const c = block[readPosition++];
        if (c != '\n') {
            buffer[length++] = c;
            buffer[length] = 0;
            // No room for more: hand back what the buffer holds.
            if (length + 1 >= size) return true;
            continue;
        }
        if (trim) {
            trimEnd(buffer, length);
        } else if (length > 0 && buffer[length - 1] == '\r') {
            buffer[--length] = 0;
        }
        // An empty line, or one that trimming has emptied, leaves length 0, and the loop goes on
        // to the next line.
        if (length > 0) return true;
    }
}

void QzLineBuffer::reset(bool rewindStream) {
    if (rewindStream && stream) std::rewind(stream);
    clearBuffer();
}

void QzLineBuffer::close() {
    clearBuffer();
    if (stream && !standardInput) std::fclose(stream);
    stream = nullptr;
    standardInput = false;
    std::memset(name, 0, sizeof name);
}
