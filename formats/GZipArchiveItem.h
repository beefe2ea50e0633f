#pragma once
// The entry of a gzip file: one member, described by the member header in
// front of its deflate data and the CRC-32 and size in the 8-byte trailer.
// For now the header reader, which opening a tar inside gzip uses to step
// over the header before the deflate decoder takes the stream.
#include <cstdint>

#include "archive/BaseArchiveItem.h"
#include "archive/ReaderFactory.h"
#include "foundation/QzObjBase.h"
#include "foundation/QzStream.h"

// The gzip format's error codes are QzGZipError (archive/ReaderFactory.h),
// where the archive layer reads a compound type's gzip layer.

class GZipArchiveItem final : public BaseArchiveItem {
  public:
    // A new, empty entry; no memory throws 101.
    static QzPtr<GZipArchiveItem> create();

    // Reads the member header at the stream's position with its optional
    // extra field, name, comment and header CRC, and leaves the stream at
    // the start of the deflate data. The entry's name is the stored one, or
    // else the stream's file name without its last extension; with
    // takeStatus the attributes, and the date when the header has none, come
    // from the stream's file status. On a stream that can seek, the CRC-32
    // and the size are read from the last 8 bytes. flags is not used.
    // 0, BadHeader or BadMethod; a null stream throws 104, a failing read
    // passes through.
    unsigned int readHeader(QzStream* stream, unsigned int flags, bool takeStatus);

    unsigned int getCheckSum() override { return crc; }
    // The header's flag byte and the operating system that wrote it.
    uint8_t getHeaderFlags() const { return headerFlags; }
    uint8_t getOS() const { return os; }

  private:
    GZipArchiveItem() = default;
    ~GZipArchiveItem() override = default;

    uint32_t crc = 0;
    uint8_t headerFlags = 0;
    uint8_t os = 0;
};
