#pragma once
// SourceFile: a file of the file system opened for reading the way it was
// found. Every reader of a file to be archived opens it here: without
// following a symbolic link unless links are followed, without waiting on a
// FIFO or device unless such files are read as data, and then compared with
// the status recorded when the file was found, so that a file swapped for a
// link, a FIFO or another device in between is refused (103) rather than
// read.
#include <cstdint>

#include "foundation/fs/FileStream.h"
#include "foundation/fstypes/QzStat.h"

struct SourceFile {
    // File types: bits 12 to 15 of the Unix mode in the upper half of the
    // attributes.
    static constexpr uint32_t kTypeLink = 0xA000;
    static constexpr uint32_t kTypeRegular = 0x8000;
    static constexpr uint32_t kTypeBlock = 0x6000;
    static constexpr uint32_t kTypeSocket = 0xC000;
    static constexpr uint32_t kTypeFifo = 0x1000;
    static constexpr uint32_t kTypeChar = 0x2000;

    static uint32_t typeOf(uint32_t attributes) { return (attributes >> 16) & 0xF000u; }
    static bool isSpecialType(uint32_t type);
    // Whether a file found as type has data to read with these item option
    // bits: a link stored as a link and a special file not read as data
    // have none.
    static bool hasData(uint32_t type, uint16_t optionBits);

    // Opens path, found with the status found, as the item option bits say
    // (follow links, read special files). share is the file system's sharing
    // mode. A file without data (hasData) is refused like a swapped one.
    static SourceFile open(wchar_t const* path, QzStat const& found, uint16_t optionBits,
                           unsigned int share);

    QzPtr<QzStream> stream;  // null: not opened, or not the file that was found
    FileStream* file = nullptr;
    QzExtraStat::Info identity;  // of what was opened
    // With a null stream: the file system's code when nothing could be
    // opened (opened false), 103 when what was opened is not what was found.
    unsigned int error = 0;
    bool opened = false;
};
