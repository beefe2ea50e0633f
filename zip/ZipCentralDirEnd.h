#pragma once
// The records that close a ZIP archive: the end of central directory record,
// the ZIP64 end of central directory record (version 1, and version 2 for a
// compressed or encrypted central directory) and the ZIP64 locator. Finding
// and reading them; the values they carry.
#include <cstdint>

#include "archive/update/QzDelayArchive.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

// Interface 54: the values of an archive's end records.
class QzZipCentralEnd : public QzObject {
  public:
    static constexpr QzIidOf<QzZipCentralEnd> kIid{QzIid::ZipCentralEnd};

    virtual uint16_t getVersionCreatedBy() const = 0;
    virtual uint16_t getVersionToExtract() const = 0;
    virtual uint32_t getSegment() const = 0;
    virtual uint64_t getSegmentItemCount() const = 0;
    virtual uint64_t getItemCount() const = 0;
    virtual uint64_t getDirectorySize() const = 0;
    virtual uint64_t getDirectoryOffset() const = 0;
    virtual uint32_t getDirectorySegment() const = 0;
    virtual wchar_t const* getComment() const = 0;

  protected:
    ~QzZipCentralEnd() = default;
};

// Not reference-counted: it lives inside its owner or on the stack, so
// addRef and release do nothing; 54 and 55 answer the object itself (55 is
// the archive layer's QzCentralDirMethod, the encryption of the
// directory).
class ZipCentralDirEnd final : public QzZipCentralEnd, public QzCentralDirMethod {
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

    int32_t addRef() override { return 0; }
    int32_t release() override { return 0; }
    void* getInterface(unsigned int id) override;

    uint16_t getVersionCreatedBy() const override { return versionMadeBy; }
    uint16_t getVersionToExtract() const override { return versionNeeded; }
    uint32_t getSegment() const override { return segment; }
    uint64_t getSegmentItemCount() const override { return segmentItemCount; }
    uint64_t getItemCount() const override { return itemCount; }
    uint64_t getDirectorySize() const override { return directorySize; }
    uint64_t getDirectoryOffset() const override { return directoryOffset; }
    uint32_t getDirectorySegment() const override { return directorySegment; }
    wchar_t const* getComment() const override { return comment; }
    uint64_t getCompressSize() const { return compressSize; }
    uint64_t getNormalSize() const { return normalSize; }
    uint16_t getCompressMethodID() const { return compressMethod; }
    // The central directory's encryption algorithm id (0: not encrypted);
    // its key length and flags go where the pointers are given.
    uint16_t getEncryptMethod(unsigned int* bitLength, unsigned int* flags) override;
    uint16_t getHashAlgID() const { return hashAlgorithm; }
    // A version 2 end record describes a compressed or encrypted directory.
    bool isDirectoryPlain() const { return compressMethod == 0 && encryptAlgorithm == 0; }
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
    // For a reader that walks the archive in order and has just consumed the
    // signature of the classic record (zip64 false) or of the ZIP64 record
    // (true): reads that record, the comment, and for ZIP64 the locator and
    // classic record behind it. 1103 for a short read or a ZIP64 record
    // longer than any writer makes (its fixed part and the longest hash).
    void readStream(QzStream* stream, bool zip64);

    // From memory. readZip32: with checkSignature data starts at the
    // signature (a mismatch throws 1103), else just after it; returns the
    // first comment byte. readZip64: data starts at the version made by.
    // readComment: size bytes as the comment, or an empty comment.
    unsigned char const* readZip32(unsigned char const* data, unsigned int size,
                                   bool checkSignature);
    unsigned char const* readZip64(unsigned char const* data, unsigned int size);
    unsigned char const* readComment(unsigned char const* data, unsigned int size);

    // Writing. The writer sets the values, then calls write. setComment
    // encodes the text in the code page at once; a comment of more than
    // 65535 bytes does not fit its length field and throws 104, leaving the
    // old one. The version 2 fields describe a compressed or encrypted
    // directory; hash id 1 (CRC-32) needs 4 bytes of hash data, and hash data
    // of more than 65535 bytes is refused (both 104).
    void setSegmentItemCount(unsigned long long count) { segmentItemCount = count; }
    void setItemCount(unsigned long long count) { itemCount = count; }
    void setDirectorySize(unsigned long long size) { directorySize = size; }
    void setDirectoryOffset(unsigned long long offset) { directoryOffset = offset; }
    void setDirectorySegment(unsigned int value) { directorySegment = value; }
    void setComment(wchar_t const* text);
    void setVersionToExtract(uint16_t version) { versionNeeded = version; }
    void setCompressInfo(uint16_t method, uint64_t compressedSize, uint64_t plainSize);
    void setEncryptInfo(uint16_t algorithm, uint16_t bitLength, uint16_t flags);
    void setHashData(uint16_t algorithm, void const* data, uint32_t size);
    // Version 2 is in force for a compressed or encrypted directory. The
    // ZIP64 records are written for version 2 and whenever a value reaches
    // its classic field's escape value (0xFFFF, 0xFFFFFFFF): a value equal
    // to it goes into ZIP64 too, so a reader never takes a real value for
    // the escape.
    bool needsVersion2() const noexcept { return compressMethod != 0 || encryptAlgorithm != 0; }
    bool needsZip64() const noexcept;
    // Bytes of the ZIP64 record and locator (0 without them), and of the
    // whole group with the classic record and comment.
    uint32_t zip64WriteSize() const noexcept;
    uint32_t writeSize() const noexcept { return kEndSize + commentLength + zip64WriteSize(); }
    // Writes the group at the stream's position in one write; with reserve
    // the group is first given room inside one segment (the next one when
    // the current one is too full). A refused reservation or a short write
    // throws 202; null stream 104. Sets the version made by to 65 and raises
    // the version needed for ZIP64 (45) and version 2 (62).
    void write(QzStream* stream, bool reserve);
    // Encode into out and return the pointer past what they wrote.
    // writeZip64 writes the ZIP64 record and the locator: length is their
    // combined size (zip64WriteSize), offset where the ZIP64 record stands.
    unsigned char* writeZip32(unsigned char* out) const;
    unsigned char* writeZip64(unsigned char* out, unsigned int length,
                              unsigned long long offset) const;
    // Every value of source (counts, sizes, offsets, segments, comment,
    // versions, version 2 fields, hash, record position): a reader given
    // the records just written needs no loading.
    void copyValues(ZipCentralDirEnd const& source);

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
