#pragma once
// The byte-level work of the ARJ reader: finding the first header in a
// stream, reading and checking headers, and decoding one item's data (its
// parts in every volume) into a target with the CRC-32 of each part
// checked. An ArjExtract belongs to the one call that made it.
//
// Header layout (little-endian): the id 0x60 0xEA, a 16-bit basic header
// size (0 ends the archive, at most 2600), the basic header, its CRC-32,
// then extended headers, each a 16-bit size (0 ends the list), its bytes
// and their CRC-32. The basic header: first header size (where the name
// starts), versions, host OS, flags, method, file type, a reserved byte,
// date and time, compressed and original size, the data's CRC-32, the name
// position, the access mode, host data, then from the first header size on
// the name and the comment, each ended by NUL.
#include <cstdint>
#include <string>

#include "archive/model/QzArchiveItem.h"
#include "foundation/streams/QzStream.h"

namespace QzArjError {
constexpr uint32_t Garbled = 11;      // the data of an encrypted item was asked for
constexpr uint32_t BadHeader = 1251;  // no archive header, a header cut short or damaged
constexpr uint32_t NoDecoder = 1277;  // data in a method without decoder, as LHA reports it
}  // namespace QzArjError

// The header flags and values the reader acts on.
namespace QzArjHeader {
constexpr uint8_t Garbled = 0x01;
constexpr uint8_t AnsiName = 0x02;      // the name is in the locale's code set
constexpr uint8_t Continues = 0x04;     // local header: the file goes on in the next volume;
                                        // main header: a further volume follows
constexpr uint8_t StartsBefore = 0x08;  // local header: a part of a file begun in an
                                        // earlier volume
constexpr uint8_t HostUnix = 2;
constexpr uint8_t TextFile = 1;    // file type: 7-bit text
constexpr uint8_t MainFile = 2;    // file type of the main header
constexpr uint8_t FolderFile = 3;  // file type: a folder
}  // namespace QzArjHeader

// What a header read found.
enum class ArjHeaderRead {
    Header,   // a valid header, its fields in place
    End,      // the end marker (size 0)
    Damaged,  // no id, a size above 2600 or too small for the fields, a bad CRC
};

// The UNIX special file block of an extended header "U" that ARJ writes for
// FIFOs, hard links, symbolic links and devices.
struct ArjUnixSpecial {
    bool present = false;
    uint8_t type = 0;  // 0 FIFO, 1 hard link, 2 symbolic link, 3 block, 4 character device
    std::string data;  // a link's target; a device's 8-byte number
};

class ArjExtract {
  public:
    static constexpr uint32_t kMaxHeader = 2600;
    static constexpr uint32_t kFixedFields = 30;  // basic header bytes before the extra data
    static constexpr int64_t kSearchLimit = 500000;

    // The offset of the first valid header from the stream's position on,
    // within the first 500000 bytes of the stream (a self-extractor's stub
    // may stand before it); -1 when there is none. Short reads while a
    // candidate's header is read: 1251. Null: 104.
    int64_t findHeader(QzStream* stream);
    // Reads the header at the stream's position and leaves the stream after
    // its extended headers. A read that stops inside the header: 1251. Null:
    // 104.
    ArjHeaderRead readHeader(QzStream* stream);

    // Decodes item (positioned at its first local header) from source into
    // target (null: decoded and checked only), part by part: 0, or 1002 when
    // a part's CRC-32 differs (the parts before stay written). A header that
    // cannot be read again, or a continuation whose volume is damaged: 1251;
    // data that end before their size: 405; damaged compressed data: 404; a
    // method without decoder for data: 1277. Null item or source: 104.
    uint32_t extract(QzArchiveItem* item, QzStream* source, QzStream* target);

    // The fields of the last header read.
    uint8_t hostOS = 0;
    uint8_t flags = 0;
    uint8_t method = 0;
    uint8_t fileType = 0;
    uint32_t dateTime = 0;
    uint32_t compressedSize = 0;
    uint32_t originalSize = 0;
    uint32_t fileCrc = 0;
    uint16_t accessMode = 0;
    std::string fileName;  // at most 511 bytes
    std::string comment;   // at most 2047 bytes
    ArjUnixSpecial special;

  private:
    uint8_t getByte(QzStream* stream);
    uint16_t getWord(QzStream* stream);
    uint32_t getLong(QzStream* stream);
    // The basic header after the id; false for the end marker, and sets
    // damaged for a header that cannot be one.
    ArjHeaderRead readBody(QzStream* stream);
    ArjHeaderRead readExtendedHeaders(QzStream* stream);
    // The data of the current header into target, its CRC-32 returned.
    uint32_t decodePart(QzStream* source, QzStream* target);

    unsigned char header[kMaxHeader];
    uint16_t headerSize = 0;
};
