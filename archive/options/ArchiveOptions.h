#pragma once
// The archive options object: the settings of QzArchiveOptions3, the
// signers and the archive options record.
#include <optional>

#include "archive/options/QzArchiveOptions.h"
#include "archive/options/SignatureList.h"

class ArchiveOptions final : public QzImplements<QzArchiveOptions3> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ArchiveOptions> kIid{QzIid::ArchiveOptionsClass};

    // Fresh defaults (reset). No process file system: 102; no memory: 101.
    static QzPtr<ArchiveOptions> create(Qz_ARCHIVE_TYPE type);
    // A copy of any implementation, read through its interfaces: the plain
    // fields as they come, the central-directory encryption through
    // setEncryptMethod (104 for a pair it refuses), the thread settings
    // brought into range; the self-extractor and the signers' certificates
    // are shared. The comment is not copied. A null source: 104.
    static QzPtr<ArchiveOptions> create(QzArchiveOptions* source);

    // 5, 53, 70, 72, 105: the object; 44 its signers; 35 its record.
    void* getInterface(unsigned int id) override;

    Qz_ARCHIVE_DATE getArchiveDate() const override {
        return static_cast<Qz_ARCHIVE_DATE>(archiveDate);
    }
    void setArchiveDate(Qz_ARCHIVE_DATE date) override { archiveDate = static_cast<uint8_t>(date); }
    unsigned short getAuthMethod() const override { return authMethod; }
    void setAuthMethod(unsigned short method) override {
        authMethod = static_cast<uint8_t>(method);
    }
    unsigned short getExtraData() const override { return extraData; }
    void setExtraData(unsigned short bits) override { extraData = static_cast<uint8_t>(bits); }
    Qz_FILE_WIPE getFileWipe() const override { return static_cast<Qz_FILE_WIPE>(fileWipe); }
    void setFileWipe(Qz_FILE_WIPE mode) override;
    unsigned long long getItemLimit() const override { return itemLimit; }
    void setItemLimit(unsigned long long limit) override { itemLimit = limit; }
    unsigned long long getItemSizeLimit() const override { return itemSizeLimit; }
    void setItemSizeLimit(unsigned long long limit) override { itemSizeLimit = limit; }
    QzPtr<QzSfxEngine> getSfxEngine() const override { return sfxEngine; }
    QzPtr<QzSfxOptions> getSfxOptions() const override { return sfxOptions; }
    void setSfxEngine(QzSfxEngine* engine, QzSfxOptions* options) override;
    unsigned long long getSegmentSize() const override { return segmentSize; }
    void setSegmentSize(unsigned long long size) override { segmentSize = size; }
    wchar_t const* getTempPath() const override { return tempPath.c_str(); }
    void setTempPath(wchar_t const* path) override;
    Qz_DISK_FMT getFormatOption() const override { return static_cast<Qz_DISK_FMT>(formatOption); }
    void setFormatOption(Qz_DISK_FMT option) override;
    void reset(Qz_ARCHIVE_TYPE type) override;
    unsigned int getFlags() const override { return flags; }
    void setFlags(unsigned int value) override { flags = value; }

    Qz_COMPRESS_METHOD getCompressMethodID(unsigned short* level,
                                           unsigned short* options) const override;
    void setCompressMethodID(Qz_COMPRESS_METHOD method, unsigned short level,
                             unsigned short options) override;
    Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int* keyBits, unsigned int* flags) const override;
    void setEncryptMethod(Qz_ENCRYPT_METHOD method, unsigned int keyBits,
                          unsigned int flags) override;
    Qz_HASH_ALG getHashAlg() const override { return static_cast<Qz_HASH_ALG>(hashAlg); }
    void setHashAlg(Qz_HASH_ALG algorithm) override;

    wchar_t const* getTimestampURL() const override { return timestampURL.c_str(); }
    void setTimestampURL(wchar_t const* url) override;

    unsigned int getThreadLimit() const override { return threadLimit; }
    void setThreadLimit(unsigned int limit) override;
    unsigned int getThreadBufferSize() const override { return threadBufferSize; }
    void setThreadBufferSize(unsigned int size) override;

    unsigned int addSignature(QzCertificate* certificate, unsigned short hashAlgorithm,
                              unsigned char const* data, unsigned int size) override;
    unsigned int getSignatureCount() override;
    QzCertificatePtr getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                  unsigned short* other) override;
    void removeSignature(unsigned int index) override;
    void clearSignatureList() override;

    // The archive options record, version 4 (see ArchiveOptions.cpp). The
    // flags argument has no effect; the signers are not part of it.
    unsigned int sizeMax(unsigned int flags) const override;
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;

    // The comment that the archive-file factories hand to the outer writer
    // of a nested archive. Not reset, not copied, not in the record.
    QzString const& getComment() const noexcept { return comment; }
    void setComment(wchar_t const* text) { comment = text; }
    // The compression that the same factories give the wrapped item (the
    // inner archive as the outer writer's one item); none leaves it to the
    // outer writer. Not reset, not copied, not in the record.
    std::optional<QzCompressMethod> const& getWrappedCompression() const noexcept {
        return wrappedCompression;
    }
    void setWrappedCompression(std::optional<QzCompressMethod> method) noexcept {
        wrappedCompression = method;
    }

  private:
    ArchiveOptions() = default;
    ~ArchiveOptions() override = default;

    uint32_t flags = 1;
    QzString tempPath;
    uint8_t archiveDate = 0;
    uint8_t authMethod = 0;
    uint8_t extraData = 5;
    uint8_t fileWipe = 0;
    uint8_t formatOption = 0;
    uint64_t itemLimit = 0xFFFFFFFFu;
    uint64_t itemSizeLimit = ~uint64_t{0};
    uint64_t segmentSize = ~uint64_t{0};
    QzPtr<QzSfxEngine> sfxEngine;
    QzPtr<QzSfxOptions> sfxOptions;
    SignatureList signers;
    QzCompressMethod centralCompression{Qz_COMPRESS_STORE};
    uint16_t encryptMethod = 0;
    uint16_t keyBits = 0;
    uint16_t encryptFlags = 0;
    uint16_t hashAlg = Qz_HASH_CRC32;
    QzString timestampURL;
    uint32_t threadLimit = 8;
    uint32_t threadBufferSize = 0x40000;
    QzString comment;
    std::optional<QzCompressMethod> wrappedCompression;
};
