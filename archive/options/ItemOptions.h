#pragma once
// The item options object (class 145).
#include <cstdint>

#include "archive/options/QzItemOptions.h"
#include "archive/options/SignatureList.h"
#include "foundation/object/QzString.h"

class ItemOptions final : public QzImplements<QzItemOptions> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ItemOptions> kIid{QzIid::ItemOptionsClass};

    // Reset for the type.
    static QzPtr<ItemOptions> create(Qz_ARCHIVE_TYPE type);
    // A copy of any implementation, through its interface; the source's
    // values pass the setters' checks (104). A null source throws 104.
    static QzPtr<ItemOptions> create(QzItemOptions* source);

    void* getInterface(unsigned int id) override;

    uint8_t getAuthMethod() const override { return authMethod; }
    void setAuthMethod(unsigned short method) override {
        authMethod = static_cast<uint8_t>(method);
    }
    uint32_t getAttributeMask() const override { return attributeMask; }
    void setAttributeMask(unsigned int mask) override { attributeMask = mask; }
    QzCompressMethod const& getCompressMethod() const override { return compressMethod; }
    Qz_COMPRESS_METHOD getCompressMethodID(unsigned short* level,
                                           unsigned short* options) const override;
    void setCompressMethod(Qz_COMPRESS_METHOD method, unsigned short level,
                           unsigned short options) override;
    void setCompressMethod(QzCompressMethod const& method) override;
    QzPtr<QzCompressProfile> getCompressProfile() const override { return compressProfile; }
    void setCompressProfile(QzCompressProfile* profile) override { compressProfile = profile; }
    Qz_CONTENT_TYPE getContentType() const override;
    void setContentType(Qz_CONTENT_TYPE type) override;
    Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int* keyLength, unsigned int* flags) const override;
    void setEncryptMethod(Qz_ENCRYPT_METHOD method, unsigned int keyLength,
                          unsigned int flags) override;
    Qz_EOL getEOLMode() const override;
    void setEOLMode(Qz_EOL mode) override;
    Qz_NAME_CONVERT getNameConvert() const override;
    void setNameConvert(Qz_NAME_CONVERT convert) override;
    uint16_t getOptionFlags() const override { return optionFlags; }
    void setOptionFlags(unsigned short flags) override { optionFlags = flags; }
    Qz_OVERWRITE getOverwrite() const override;
    void setOverwrite(Qz_OVERWRITE overwrite) override;
    Qz_PROCESS_MODE getProcessMode() const override;
    void setProcessMode(Qz_PROCESS_MODE mode) override;
    uint8_t getSaveActions() const override { return saveActions; }
    void setSaveActions(unsigned short actions) override {
        saveActions = static_cast<uint8_t>(actions);
    }
    uint8_t getTimeMask() const override { return timeMask; }
    void setTimeMask(unsigned short mask) override { timeMask = static_cast<uint8_t>(mask); }
    Qz_PATH_STORE getPathStorage() const override;
    void setPathStorage(Qz_PATH_STORE store) override;
    wchar_t const* getRelativePath() const override;
    void setRelativePath(wchar_t const* path) override;
    QzCertificateStorePtr getRecipientList() const override { return recipients; }
    void setRecipientList(QzCertificateStore* store) override { recipients = store; }
    void addRecipient(QzCertificate* certificate, unsigned int flags) override;
    void reset(Qz_ARCHIVE_TYPE type) override;
    uint32_t getAttributeAdd() const override { return attributeAdd; }
    void setAttributeAdd(unsigned int bits) override { attributeAdd = bits; }

    unsigned int addSignature(QzCertificate* certificate, unsigned short hashAlgorithm,
                              unsigned char const* data, unsigned int size) override;
    unsigned int getSignatureCount() override;
    QzCertificatePtr getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                  unsigned short* other) override;
    void removeSignature(unsigned int index) override;
    void clearSignatureList() override;

    // The record, little-endian: version 2 (a byte), auth method, attribute
    // mask, attribute add, content type, encrypt method, key length and
    // flags, option flags, EOL mode, name convert, overwrite, process mode,
    // save actions, time mask, path storage, the compress method's record,
    // the profile's record behind its 32-bit length, and the relative path
    // as a 16-bit byte length and UTF-16LE. Version 1 lacks attribute add.
    // Neither recipients nor signers are part of it.
    unsigned int sizeMax(unsigned int flags) const override;
    // Releases profile, recipients and signers, then reads the record. An
    // unknown version, a record shorter than its fields, a length beyond
    // the bytes that remain or a value a setter refuses throws 104.
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;
    // Throws 104 for a buffer shorter than sizeMax and for a relative path
    // too long for its 16-bit length.
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;

  private:
    ItemOptions() = default;
    ~ItemOptions() override = default;

    uint8_t authMethod = 0;
    uint32_t attributeMask = 0xFFFFFFFF;
    uint32_t attributeAdd = 0;
    uint8_t contentType = 2;
    uint16_t encryptMethod = 0;
    uint16_t encryptKeyLength = 0;
    uint16_t encryptFlags = 0;
    uint16_t optionFlags = 3;
    uint8_t eolMode = 0;
    uint8_t nameConvert = 0;
    uint8_t overwrite = 4;
    uint8_t processMode = 0;
    uint8_t saveActions = 0;
    uint8_t pathStorage = 1;
    uint8_t timeMask = 7;
    QzCompressMethod compressMethod;
    QzPtr<QzCompressProfile> compressProfile;
    QzString relativePath;
    QzCertificateStorePtr recipients;
    SignatureList signatures;
};
