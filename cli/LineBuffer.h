#pragma once
// Reads a text file, or standard input under the name "-", line by line
// through a block buffer of its own: the next non-empty line without its
// line end, optionally without trailing blanks.
#include <cstdint>
#include <cstdio>

class QzLineBuffer {
  public:
    // Bit of getLine's flags: remove trailing tabs, blanks, CR and LF.
    static constexpr uint32_t kTrim = 0x1;

    QzLineBuffer() = default;
    QzLineBuffer(QzLineBuffer const&) = delete;
    QzLineBuffer& operator=(QzLineBuffer const&) = delete;
    ~QzLineBuffer() { close(); }

    // "-" without a mode is standard input (never closed here); anything
    // else is opened with mode, "r" when null.
    bool open(char const* name, char const* mode);
    // The next non-empty line into buffer (size bytes, NUL included); false
    // at the end. A line longer than the buffer is returned in pieces of
    // size - 1 bytes; the buffer is never written past size.
    bool getLine(char* buffer, uint32_t size, uint32_t flags);
    void reset(bool rewindStream);
    // Reads the next block; the bytes read (0 at the end).
    uint32_t fillBuffer();
    void close();

  private:
    static constexpr uint32_t kBlock = 1024;
    static constexpr uint32_t kNameMax = 2048;
    void clearBuffer();

    FILE* stream = nullptr;
    char block[kBlock] = {};
    uint32_t readPosition = 0;
    uint32_t dataLength = 0;
    bool atEnd = false;
    bool standardInput = false;
    char name[kNameMax + 1] = {};
};
