#pragma once
// Format detection: the archive type of a file or stream from its name's
// extension and its content. Only reads; keeps nothing once it is gone.
#include <cstdint>

#include "foundation/QzArchiveType.h"
#include "foundation/QzBuffer.h"
#include "foundation/QzStream.h"

// The detail flags a ZIP result can carry.
namespace QzDetect {
constexpr uint32_t VersionMask = 0xFFFF;    // version needed to extract of the end record
constexpr uint32_t NewerVersion = 0x10000;  // that version is above 6.5
constexpr uint32_t OtherSegment = 0x20000;  // the end record is not on the first segment
constexpr uint32_t EncryptedDir = 0x40000;  // the central directory is encrypted
}  // namespace QzDetect

// The detection rows the formats above fill at start-up, since the archive
// layer cannot call them directly. A row left empty recognises nothing.
//
// The ZIP end records: true when the stream ends in them. With details the
// facts of the end record are filled in. Not finding them, a damaged record
// included, answers false.
struct QzZipEndFacts {
    uint32_t versionToExtract = 0;
    uint32_t segment = 0;
    uint32_t encryptMethod = 0;  // Qz_ENCRYPT_METHOD of the central directory
    unsigned int encryptBits = 0;
    unsigned int encryptFlags = 0;
};
using QzZipEndProbe = bool (*)(QzStream* stream, bool details, QzZipEndFacts& facts);
// A tar header: true when the 512-byte block's checksum holds.
using QzTarHeaderProbe = bool (*)(unsigned char const* block);
// Each returns the probe it replaces.
QzZipEndProbe qzSetZipEndProbe(QzZipEndProbe probe) noexcept;
QzTarHeaderProbe qzSetTarHeaderProbe(QzTarHeaderProbe probe) noexcept;

// Made for one detection and destroyed after it; not reference-counted.
class FileFormat {
  public:
    static constexpr uint32_t kHeaderSize = 0x800;

    FileFormat() = default;
    FileFormat(FileFormat const&) = delete;
    FileFormat& operator=(FileFormat const&) = delete;
    virtual ~FileFormat();

    // The type of the stream, or of the named file when there is no stream
    // (opened here for reading); Qz_ARCHIVE_UNKNOWN when nothing matches.
    // name may be null; length QZ_COUNT_ALL means up to its NUL. With
    // details a ZIP result also fills the detail fields below. Never throws.
    Qz_ARCHIVE_TYPE getFormat(bool details, wchar_t const* name, unsigned int length,
                              QzStream* stream);

    // The type of the name's extension (the text after its last dot, in any
    // case); unknown for none, for one not in the table and for "exe".
    static Qz_ARCHIVE_TYPE getFormatByExtension(wchar_t const* name, unsigned int length);
    // The table's type of an extension (leading dots skipped, any case);
    // Qz_ARCHIVE_EXE for "exe", unknown when it is not there.
    static Qz_ARCHIVE_TYPE getFormatByExtend(wchar_t const* extension);

    // The content tests, on the stream held by getFormat.
    Qz_ARCHIVE_TYPE checkZip(bool details);
    Qz_ARCHIVE_TYPE checkHeader(Qz_ARCHIVE_TYPE firstGuess);
    Qz_ARCHIVE_TYPE checkEncoding(Qz_ARCHIVE_TYPE firstGuess);
    Qz_ARCHIVE_TYPE checkPGP(Qz_ARCHIVE_TYPE type);
    // A cabinet at the start, or inside an executable from offset 0x5000;
    // its offset goes to offset when given.
    static Qz_ARCHIVE_TYPE checkCab(QzStream* stream, unsigned int* offset);

    // Fills the header buffer once per detection.
    void readHeader();
    // The first 2048 bytes of the stream into a fresh header buffer; 102
    // without a stream.
    static void loadHeaderBuffer(FileFormat& format);

    // Set only by a ZIP result with details; kept from an earlier call
    // until a later one overwrites them.
    uint32_t detailFlags = 0;
    uint32_t encryptMethod = 0;  // Qz_ENCRYPT_METHOD of the central directory
    uint32_t encryptBits = 0;
    uint32_t encryptFlags = 0;

  private:
    // The raw table type of the extension of name[0, length), EXE included.
    static Qz_ARCHIVE_TYPE extensionType(wchar_t const* name, unsigned int length);
    Qz_ARCHIVE_TYPE runTests(bool details, Qz_ARCHIVE_TYPE firstGuess);
    // An archive made only of zero blocks, as tar writes an empty one.
    bool isEmptyTar();
    Qz_ARCHIVE_TYPE gzipType() const;
    Qz_ARCHIVE_TYPE checkImage();

    QzBuffer header;
    uint32_t headerCount = 0;
    QzPtr<QzStream> stream;
};
