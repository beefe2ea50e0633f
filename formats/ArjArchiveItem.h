#pragma once
// One file of an ARJ archive: its local header read into the entry, with
// the sizes of all its parts when it runs over several volumes, the CRC-32
// of its last part, and its place: the first local header's offset and
// volume.
#include <cstdint>

#include "formats/ArjExtract.h"
#include "formats/LinkArchiveItem.h"

class ArjArchiveItem final : public LinkArchiveItem {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ArjArchiveItem> kIid{QzIid::ArjArchiveItemClass};

    // Method 0. No memory throws 101.
    static QzPtr<ArjArchiveItem> create();

    // 180 this entry; the rest as the base.
    void* getInterface(unsigned int id) override;
    unsigned int getCheckSum() override { return checksum; }
    // 0 stored, 255 any other method.
    Qz_COMPRESS_METHOD getCompressMethodID() override;
    // "ARJ " and the method's digit.
    wchar_t const* getCompressMethodName(QzString& out, unsigned int flags) override;
    unsigned int getUsageMask() override { return 0x1F006B; }

    // Reads the local header at the stream's position with arj and moves
    // the stream over the data to the next header. The entry's place is
    // where the header starts. Null: 104. What the read found; the entry is
    // filled only for a header.
    //
    // Names: every host but UNIX separates folders with "\", read as "/" as
    // the ZIP reader does; a ".." or a leading "/" is marked for the one
    // extraction path to refuse or trim. UNIX hosts: the mode's ARJ file
    // kind (regular, folder, special) becomes the UNIX one, and a special
    // file's block gives a FIFO, hard link, symbolic link or device.
    ArjHeaderRead readHeader(QzStream* stream, ArjExtract& arj);

    uint8_t getMethod() const noexcept { return method; }
    uint8_t getHeaderFlags() const noexcept { return headerFlags; }
    void setCheckSum(uint32_t value) noexcept { checksum = value; }
    // A part of the file lies in a volume that was not read: its data is
    // not whole, and is never handed out.
    bool isCut() const noexcept { return cut; }
    void setCut() noexcept { cut = true; }

  private:
    ArjArchiveItem() = default;
    ~ArjArchiveItem() override = default;

    void setUnixAttributes(ArjExtract const& arj);

    uint8_t method = 0;
    uint8_t headerFlags = 0;
    uint32_t checksum = 0;
    bool cut = false;
};
