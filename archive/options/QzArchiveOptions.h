#pragma once
// The settings of a whole archive while it is opened, created or saved:
// the interface chain QzArchiveOptions (5) : QzArchiveOptionsCD (53) :
// QzArchiveOptions2 (70) : QzArchiveOptions3 (72), with the signers
// (QzSignatureList, 44) and the binary record (QzPersistMemory, 35) as
// parts. ArchiveOptions (archive/options/ArchiveOptions.h, class 105) is the one
// implementation.
#include <cstdint>

#include "archive/options/QzSignatureList.h"
#include "codec/QzCompressMethod.h"
#include "crypto/QzEncryptMethod.h"
#include "foundation/QzArchiveType.h"
#include "foundation/fs/FileWipe.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class QzStream;

// The date the written archive file receives.
enum Qz_ARCHIVE_DATE : uint32_t {
    Qz_ARCHIVE_DATE_CURRENT = 0,
    Qz_ARCHIVE_DATE_NEWEST = 1,  // of the newest item
    Qz_ARCHIVE_DATE_OLDEST = 2,  // of the oldest item
    Qz_ARCHIVE_DATE_ORIGINAL = 3,
};

// Disk preparation before a spanned write.
enum Qz_DISK_FMT : uint32_t {
    Qz_DISK_FMT_NONE = 0,
    Qz_DISK_FMT_FORMAT = 1,
    Qz_DISK_FMT_QUICK = 2,
    Qz_DISK_FMT_WIPE = 3,
};

// The hash algorithm of the central directory (the signers' algorithm ids
// of QzAlgId, and CRC-32).
enum Qz_HASH_ALG : uint16_t {
    Qz_HASH_NONE = 0,
    Qz_HASH_CRC32 = 1,
    Qz_HASH_MD5 = 0x8003,
    Qz_HASH_SHA1 = 0x8004,
    Qz_HASH_SHA256 = 0x800C,
    Qz_HASH_SHA384 = 0x800D,
    Qz_HASH_SHA512 = 0x800E,
};

// Interface 31: the self-extractor stub written in front of an archive.
class QzSfxEngine : public QzObject {
  public:
    // The stub's length in bytes.
    virtual uint64_t getSize() = 0;
    // Writes the stub at the output's current position.
    virtual void save(QzStream* output) = 0;

  protected:
    ~QzSfxEngine() = default;
};

// Interface 47: the options block written behind the stub. Its operations
// come with the self-extractor code; the archive options only hold it.
class QzSfxOptions : public QzObject {
  protected:
    ~QzSfxOptions() = default;
};

// Interface 5. Flag bits (getFlags) are read by the rest of the system:
// 0x1 (on by default) keep an existing self-extractor prefix when no engine
// is named; 0x2 the archive is not a regular file (sequential); 0x4 refuse
// to save an archive without items (1012); 0x8 do not carry the source's
// central-directory encryption and recipients over; 0x10 texts in UTF-8;
// 0x20 reopen a saved archive with share mode 0; 0x40 OpenPGP writer;
// 0x80 the ZIP writer adds archive flags 0x208; 0x100 OpenPGP reader.
class QzArchiveOptions : public QzObject, public QzSignatureList, public QzPersistMemory {
  public:
    static constexpr QzIidOf<QzArchiveOptions> kIid{QzIid::ArchiveOptions};

    virtual Qz_ARCHIVE_DATE getArchiveDate() const = 0;
    // Keeps the low 8 bits.
    virtual void setArchiveDate(Qz_ARCHIVE_DATE date) = 0;
    // Signing and hashing bits; the ZIP writer reads 0x4 and 0x8.
    virtual unsigned short getAuthMethod() const = 0;
    virtual void setAuthMethod(unsigned short method) = 0;
    // Which optional extra fields the ZIP writer stores (default 5).
    virtual unsigned short getExtraData() const = 0;
    virtual void setExtraData(unsigned short bits) = 0;
    virtual Qz_FILE_WIPE getFileWipe() const = 0;
    // Above 3 throws 104.
    virtual void setFileWipe(Qz_FILE_WIPE mode) = 0;
    virtual unsigned long long getItemLimit() const = 0;
    virtual void setItemLimit(unsigned long long limit) = 0;
    virtual unsigned long long getItemSizeLimit() const = 0;
    virtual void setItemSizeLimit(unsigned long long limit) = 0;
    // Empty when none is set.
    virtual QzPtr<QzSfxEngine> getSfxEngine() const = 0;
    virtual QzPtr<QzSfxOptions> getSfxOptions() const = 0;
    // Both at once; either may be null.
    virtual void setSfxEngine(QzSfxEngine* engine, QzSfxOptions* options) = 0;
    // 0 a single file, all ones spanning over removable volumes, any other
    // value the size of split segments.
    virtual unsigned long long getSegmentSize() const = 0;
    virtual void setSegmentSize(unsigned long long size) = 0;
    // Borrowed, valid until the next change.
    virtual wchar_t const* getTempPath() const = 0;
    // Stored when it names an existing folder, else the system's temporary
    // folder is. No process file system: 102.
    virtual void setTempPath(wchar_t const* path) = 0;
    virtual Qz_DISK_FMT getFormatOption() const = 0;
    // Above 3 stores 0.
    virtual void setFormatOption(Qz_DISK_FMT option) = 0;
    // The defaults, the same for every type. No process file system: 102.
    virtual void reset(Qz_ARCHIVE_TYPE type) = 0;
    virtual unsigned int getFlags() const = 0;
    virtual void setFlags(unsigned int flags) = 0;

  protected:
    ~QzArchiveOptions() = default;
};

// Interface 53: the central directory's compression, encryption and hash.
class QzArchiveOptionsCD : public QzArchiveOptions {
  public:
    static constexpr QzIidOf<QzArchiveOptionsCD> kIid{QzIid::ArchiveOptionsCD};

    // The method id; level and options to the pointers that are not null.
    virtual Qz_COMPRESS_METHOD getCompressMethodID(unsigned short* level,
                                                   unsigned short* options) const = 0;
    // Level and options normalised per method.
    virtual void setCompressMethodID(Qz_COMPRESS_METHOD method, unsigned short level,
                                     unsigned short options) = 0;
    // The method; key length and flags to the pointers that are not null.
    virtual Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int* keyBits,
                                               unsigned int* flags) const = 0;
    // 0 none, 1 traditional, or a strong-encryption algorithm id (DES,
    // 3DES, AES, IDEA, CAST5; RC2 and RC4 with a key length of 0, 40, 64 or
    // 128). The key length is the method's own but for RC2 and RC4. Flags 0
    // with a method store 0x101. Anything else throws 104, changing nothing.
    virtual void setEncryptMethod(Qz_ENCRYPT_METHOD method, unsigned int keyBits,
                                  unsigned int flags) = 0;
    virtual Qz_HASH_ALG getHashAlg() const = 0;
    // A value outside Qz_HASH_ALG throws 104.
    virtual void setHashAlg(Qz_HASH_ALG algorithm) = 0;

  protected:
    ~QzArchiveOptionsCD() = default;
};

// Interface 70: the time-stamping server.
class QzArchiveOptions2 : public QzArchiveOptionsCD {
  public:
    static constexpr QzIidOf<QzArchiveOptions2> kIid{QzIid::ArchiveOptions2};

    // Null while no address was set since the last reset.
    virtual wchar_t const* getTimestampURL() const = 0;
    // Null leaves an empty text.
    virtual void setTimestampURL(wchar_t const* url) = 0;

  protected:
    ~QzArchiveOptions2() = default;
};

// Interface 72: the workers of a multi-threaded save.
class QzArchiveOptions3 : public QzArchiveOptions2 {
  public:
    static constexpr QzIidOf<QzArchiveOptions3> kIid{QzIid::ArchiveOptions3};

    virtual unsigned int getThreadLimit() const = 0;
    // 0 stores 8, above 16 stores 16.
    virtual void setThreadLimit(unsigned int limit) = 0;
    virtual unsigned int getThreadBufferSize() const = 0;
    // 0 stores 32768, above 1 GiB stores 1 GiB.
    virtual void setThreadBufferSize(unsigned int size) = 0;

  protected:
    ~QzArchiveOptions3() = default;
};

// The folder for temporary files of an operation with options (may be
// null): their temporary folder, else the file system's, else ".".
QzString qzTempFolderOf(QzArchiveOptions const* options);

// New options with the defaults (the type is not used). No process file
// system: 102; no memory: 101.
QzPtr<QzArchiveOptions> qzCreateArchiveOptions(Qz_ARCHIVE_TYPE type);
