#pragma once
// Format detection: the archive type of a file or stream from its name's
// extension and its content, asked of the registered formats' bids
// (QzFormatDescriptor.h). Only reads; keeps nothing once it is gone. For
// one detection the object is also the probe the claims read from.
#include <cstdint>

#include "foundation/QzArchiveType.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

// The detail flags a ZIP result can carry.
namespace QzDetect {
constexpr uint32_t VersionMask = 0xFFFF;    // version needed to extract of the end record
constexpr uint32_t NewerVersion = 0x10000;  // that version is above 6.5
constexpr uint32_t OtherSegment = 0x20000;  // the end record is not on the first segment
constexpr uint32_t EncryptedDir = 0x40000;  // the central directory is encrypted
}  // namespace QzDetect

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
    // case); unknown for none, for one no format has and for a type the
    // name only suggests (an executable).
    static Qz_ARCHIVE_TYPE getFormatByExtension(wchar_t const* name, unsigned int length);
    // The type of an extension (leading dots skipped, any case), a type the
    // name only suggests included; unknown when no format has it.
    static Qz_ARCHIVE_TYPE getFormatByExtend(wchar_t const* extension);

    // ---- the probe, for the claims of one detection ----
    QzStream* stream() const { return input.get(); }
    // The first kHeaderSize bytes of the stream (fewer when it is shorter),
    // read once per detection; returns how many there are. Without a stream
    // it throws 102.
    uint32_t readHeader();
    unsigned char const* headerBytes() const { return header.getData(); }
    uint32_t headerCount() const { return count; }
    // The first bytes are signature[0, length), and at least needed bytes
    // were read.
    bool headerStartsWith(char const* signature, uint32_t length, uint32_t needed);
    // The type of the name's extension, a type the name only suggests
    // included; unknown without a name.
    Qz_ARCHIVE_TYPE nameGuess() const { return guess; }
    bool named() const { return !lowerName.isEmpty(); }
    // The name ends in suffix (lower case), in any case.
    bool nameEndsWith(wchar_t const* suffix) const { return lowerName.endsWith(suffix); }
    bool wantsDetails() const { return details; }

    // Set only by a ZIP result with details; kept from an earlier call
    // until a later one overwrites them.
    uint32_t detailFlags = 0;
    uint32_t encryptMethod = 0;  // Qz_ENCRYPT_METHOD of the central directory
    uint32_t encryptBits = 0;
    uint32_t encryptFlags = 0;

  private:
    // The type of the extension of name[0, length), name-only types included.
    static Qz_ARCHIVE_TYPE extensionType(wchar_t const* name, unsigned int length);
    Qz_ARCHIVE_TYPE runBids();

    QzBuffer header;
    uint32_t count = 0;
    QzPtr<QzStream> input;
    QzString lowerName;
    Qz_ARCHIVE_TYPE guess = Qz_ARCHIVE_UNKNOWN;
    bool details = false;
};
