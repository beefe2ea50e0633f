#pragma once
// The entry of a gzip file: one member, described by the member header in
// front of its deflate data and the CRC-32 and size in the 8-byte trailer.
// The one place where member headers and trailers are read and written: the
// gzip reader and writer use it, and so does opening or saving a tar inside
// gzip, which steps over the header before the deflate engine takes over.
#include <cstdint>

#include "archive/model/BaseArchiveItem.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// The codes of a member header.
namespace QzGZipError {
constexpr uint32_t BadHeader = 1301;      // short, or not the gzip magic bytes
constexpr uint32_t BadMethod = 1302;      // compression method other than deflate
constexpr uint32_t BadHeaderCrc = 1303;   // the header's own CRC (FHCRC) fails
constexpr uint32_t ReservedFlags = 1304;  // a flag bit of 0xE0, which no reader may skip
// Bytes other than zeros after the last member: the data is whole, the
// file is not what a writer makes.
constexpr uint32_t TrailingGarbage = 1305;
}  // namespace QzGZipError

// The header's flag bits (FLG).
namespace QzGZipFlag {
constexpr uint8_t Text = 0x01;
constexpr uint8_t HeaderCrc = 0x02;
constexpr uint8_t Extra = 0x04;
constexpr uint8_t Name = 0x08;
constexpr uint8_t Comment = 0x10;
constexpr uint8_t Encrypted = 0x20;
}  // namespace QzGZipFlag

class GZipArchiveItem final : public BaseArchiveItem {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<GZipArchiveItem> kIid{QzIid::GZipArchiveItemClass};

    static constexpr uint32_t kTrailerSize = 8;

    // A new entry: flag byte FNAME, OS 0, usage mask 0x1E006B, compressed
    // data. No memory throws 101.
    static QzPtr<GZipArchiveItem> create();
    static QzPtr<GZipArchiveItem> create(GZipArchiveItem const& other);

    // Reads the member header at the stream's position with its optional
    // extra field, name, comment and header CRC, and leaves the stream at
    // the first byte of the deflate data. A stored name is reduced to its
    // last path component (a member never names a folder to write into);
    // without one the name comes from the stream's file name ("x.gz" gives
    // "x", "x.tgz" "x.tar", anything else gets ".out", no name "data").
    // With useStatus the stream's status gives attributes, the date when
    // MTIME has none, the compressed size and, on a stream that can seek,
    // the last 8 bytes the CRC-32 and the size when they are plausible.
    // codePage converts the name (0: the locale's code set). 0, BadHeader or
    // BadMethod; a null stream throws 104, a failing read passes through.
    unsigned int readHeader(QzStream* stream, unsigned int codePage, bool useStatus);
    // After a member's trailer, the header of the member that follows:
    // true with the stream at its deflate data. False at the end of the
    // data, or before bytes that begin no member; those are read to the end
    // and garbage is set when any of them is not zero (zeros are padding a
    // tape or a block device leaves). A member begun and cut short in its
    // header throws 405, one whose header is otherwise wrong 404. The
    // stream must step back over the two bytes it looks at. Null: 104.
    bool readNextHeader(QzStream* stream, bool* garbage = nullptr);
    // The trailer at the stream's position against the data's CRC-32 and
    // size: 0 when both agree, else 1002 (also for a trailer cut short).
    static unsigned int checkTrailer(QzStream* stream, uint32_t crc, uint64_t size);
    // The member header for this entry at the stream's position, in one
    // write; the position after it becomes the data offset. Null: 104.
    void writeHeader(QzStream* stream, unsigned int codePage);
    // The trailer (CRC-32, size modulo 2^32) after the data; the compressed
    // size becomes the stream position less the data offset. The count the
    // stream's write gives. Null: 104.
    uint32_t writeTrailer(QzStream* stream);

    void* getInterface(unsigned int id) override;
    unsigned int getCheckSum() override { return crc; }
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_DEFLATE; }
    wchar_t const* getCompressMethodName(QzString& out, unsigned int flags) override;
    // The base's flags with Text and Encrypted of the flag byte folded in.
    unsigned int getFlags() override;
    unsigned int getUsageMask() override { return usageMask; }
    unsigned int setFlags(unsigned int set, unsigned int clear) override;
    // FTEXT for text content. Null: 104.
    void setOptions(QzItemOptions* options) override;

    void setCheckSum(uint32_t value) { crc = value; }
    void addUsage(uint32_t bits) { usageMask |= bits; }
    void dropUsage(uint32_t bits) { usageMask &= ~bits; }
    // The header's flag byte and the operating system that wrote it.
    uint8_t getHeaderFlags() const { return headerFlags; }
    uint8_t getOS() const { return os; }
    QzBuffer const& getExtraField() const { return extra; }
    void setExtraField(unsigned char const* data, uint32_t size);

  private:
    GZipArchiveItem();
    GZipArchiveItem(GZipArchiveItem const& other);
    ~GZipArchiveItem() override = default;

    // The trailer at the stream's end, taken when plausible for the
    // compressed size; the stream is put back at the data either way.
    void readTrailer(QzStream* stream, uint64_t streamSize);

    uint32_t crc = 0;
    uint8_t headerFlags = QzGZipFlag::Name;
    uint8_t os = 0;
    uint8_t extraFlags = 0;
    QzBuffer extra;
    uint32_t usageMask = 0x1E006B;
};
