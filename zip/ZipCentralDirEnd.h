#pragma once
// The records that close a ZIP archive: the end of central directory record,
// the ZIP64 end of central directory record (version 1, and version 2 for a
// compressed or encrypted central directory) and the ZIP64 locator. Finding
// and reading them; the values they carry.
#include <cstdint>

#include "foundation/QzBuffer.h"
#include "foundation/QzStream.h"
#include "foundation/QzString.h"

// Not reference-counted: it lives inside its owner or on the stack.
class ZipCentralDirEnd {
  public:
    static constexpr uint32_t kEndSignature = 0x06054b50;
    static constexpr uint32_t kZip64EndSignature = 0x06064b50;
    static constexpr uint32_t kLocatorSignature = 0x07064b50;
    static constexpr uint32_t kEndSize = 22;  // without the comment
    static constexpr uint32_t kLocatorSize = 20;
    static constexpr uint32_t kZip64FixedSize = 56;  // version 1, signature included

    // codePage: the encoding of the comment's bytes (0 or 1 the locale's,
    // 65001 UTF-8).
    explicit ZipCentralDirEnd(unsigned int codePage);
    ZipCentralDirEnd(ZipCentralDirEnd const&) = delete;
    ZipCentralDirEnd& operator=(ZipCentralDirEnd const&) = delete;
    ~ZipCentralDirEnd() = default;

    uint16_t getVersionCreatedBy() const { return versionMadeBy; }
    uint16_t getVersionToExtract() const { return versionNeeded; }
    uint32_t getSegment() const { return segment; }
    uint64_t getSegmentItemCount() const { return segmentItemCount; }
    uint64_t getItemCount() const { return itemCount; }
    uint64_t getDirectorySize() const { return directorySize; }
    uint64_t getDirectoryOffset() const { return directoryOffset; }
    uint32_t getDirectorySegment() const { return directorySegment; }
    wchar_t const* getComment() const { return comment; }
    uint64_t getCompressSize() const { return compressSize; }
    uint64_t getNormalSize() const { return normalSize; }
    uint16_t getCompressMethodID() const { return compressMethod; }
    // The central directory's encryption algorithm id (0: not encrypted);
    // its key length and flags go where the pointers are given.
    uint16_t getEncryptMethod(unsigned int* bitLength, unsigned int* flags) const;
    uint16_t getHashAlgID() const { return hashAlgorithm; }
    QzBuffer const& getHashData() const { return hashData; }
    // Where the first end record begins: the ZIP64 record when one was read.
    uint64_t getRecordPosition() const { return recordPosition; }
    uint32_t getRecordSegment() const { return recordSegment; }

    // Locates the end of central directory record in the last min(size,
    // 65557) bytes. Of the signatures found, from the end backwards, the
    // first whose comment ends exactly at the end of the stream is taken,
    // else the first whose comment fits, else the last one with room for a
    // record behind it; the first two
    // also need a central directory that ends before the record where that
    // can be told (one segment, no ZIP64 markers). Stores the record's
    // position and the bytes from it to the end. False when there is none or
    // the stream is too small or unreadable. A null stream throws 104.
    bool find(QzStream* stream, unsigned long long* position, unsigned int* length);
    // find; when found and load is true, the records are loaded too (and
    // throw when damaged). Whether a record was found.
    bool read(QzStream* stream, bool load);
    // The stream stands at the classic record, length bytes from there to
    // its end. Reads it and, through the locator, the ZIP64 record; 1103 for
    // a short read or a ZIP64 part that does not fit where it is said to be.
    void load(QzStream* stream, unsigned int length);

    // From memory. readZip32: with checkSignature data starts at the
    // signature (a mismatch throws 1103), else just after it; returns the
    // first comment byte. readZip64: data starts at the version made by.
    // readComment: size bytes as the comment, or an empty comment.
    unsigned char const* readZip32(unsigned char const* data, unsigned int size,
                                   bool checkSignature);
    unsigned char const* readZip64(unsigned char const* data, unsigned int size);
    unsigned char const* readComment(unsigned char const* data, unsigned int size);

  private:
    unsigned int codePage;
    uint32_t segment = 0;
    uint64_t segmentItemCount = 0;
    uint64_t itemCount = 0;
    uint64_t directorySize = 0;
    uint64_t directoryOffset = 0;
    uint32_t directorySegment = 0;
    QzString comment;
    QzBuffer rawComment;
    uint32_t commentLength = 0;
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t compressMethod = 0;
    uint64_t compressSize = 0;
    uint64_t normalSize = 0;
    uint16_t encryptAlgorithm = 0;
    uint16_t encryptBits = 0;
    uint16_t encryptFlags = 0;
    uint16_t hashAlgorithm = 1;
    QzBuffer hashData;
    uint64_t recordPosition = 0;
    uint32_t recordSegment = 0;
};
