#pragma once
// The item options of a pending entry of the delayed-update archive. The
// few settings that differ from entry to entry live in the object itself;
// everything else is read from a full item options set (the extended
// options) that many entries share. The shared set is copied the first time
// one of its settings is to change for this one entry (copy on write).
//
// The object is a member of its entry and not counted on its own: addRef
// and release count on the entry given as owner, so that a counted
// reference to the options keeps the entry alive. Without an owner they
// count nothing and answer 0.
#include <cstdint>

#include "archive/options/QzItemOptions.h"
#include "codec/QzCompressMethod.h"

class DelayItemOptions final : public QzItemOptions {
  public:
    // Deflate, option flags 3, no encryption, no extended options: the same
    // values as reset(0), with save actions 0. owner is not counted: it is
    // the object that holds this one as a member.
    explicit DelayItemOptions(QzObject* owner = nullptr) noexcept;
    DelayItemOptions(DelayItemOptions const&) = delete;
    DelayItemOptions& operator=(DelayItemOptions const&) = delete;
    ~DelayItemOptions();

    // The copy-on-write step: makes the extended options this entry's own
    // copy (a fresh ZIP default set when there are none). Nothing happens
    // once they are its own.
    void modifyOptions();
    // Borrowed; null when there are none.
    QzItemOptions* getExtendedOptions() const noexcept { return extended.get(); }
    // Shares the given set (null: none) until the next copy on write. The
    // object itself is refused with 104: every forwarded call would come
    // back to it.
    void setExtendedOptions(QzItemOptions* options);

    int32_t addRef() override;
    int32_t release() override;
    // 25 the object, 44 its signer list, 35 its record part; no reference
    // is added.
    void* getInterface(unsigned int id) override;

    // Own fields.
    uint8_t getAuthMethod() const override;
    // Keeps the low 2 bits.
    void setAuthMethod(unsigned short method) override;
    QzCompressMethod const& getCompressMethod() const override { return compression; }
    Qz_COMPRESS_METHOD getCompressMethodID(unsigned short* level,
                                           unsigned short* options) const override;
    void setCompressMethod(Qz_COMPRESS_METHOD method, unsigned short level,
                           unsigned short options) override;
    void setCompressMethod(QzCompressMethod const& method) override;
    Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int* keyLength, unsigned int* flags) const override;
    // A method or key length outside the table throws 104 with nothing
    // changed. Flags 0 with a method store 1.
    void setEncryptMethod(Qz_ENCRYPT_METHOD method, unsigned int keyLength,
                          unsigned int flags) override;
    uint16_t getOptionFlags() const override { return optionFlags; }
    void setOptionFlags(unsigned short flags) override { optionFlags = flags; }
    uint8_t getSaveActions() const override;
    // Keeps the low 3 bits.
    void setSaveActions(unsigned short actions) override;

    // Fixed answers; the setters store nothing.
    QzPtr<QzCompressProfile> getCompressProfile() const override { return {}; }
    void setCompressProfile(QzCompressProfile*) override {}
    Qz_NAME_CONVERT getNameConvert() const override;
    void setNameConvert(Qz_NAME_CONVERT) override {}
    Qz_OVERWRITE getOverwrite() const override { return Qz_OVERWRITE_ALL; }
    void setOverwrite(Qz_OVERWRITE) override {}
    Qz_PROCESS_MODE getProcessMode() const override { return Qz_PROCESS_ALL; }
    void setProcessMode(Qz_PROCESS_MODE) override {}
    uint8_t getTimeMask() const override { return 7; }
    void setTimeMask(unsigned short) override {}
    Qz_PATH_STORE getPathStorage() const override;
    void setPathStorage(Qz_PATH_STORE) override {}
    wchar_t const* getRelativePath() const override { return nullptr; }
    void setRelativePath(wchar_t const*) override {}

    // Read from the extended options; without them content type 2, EOL
    // mode 0, no recipients, attribute mask all ones, attribute add 0, no
    // signers.
    Qz_CONTENT_TYPE getContentType() const override;
    Qz_EOL getEOLMode() const override;
    QzCertificateStorePtr getRecipientList() const override;
    uint32_t getAttributeMask() const override;
    uint32_t getAttributeAdd() const override;
    unsigned int getSignatureCount() override;
    QzCertificatePtr getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                  unsigned short* other) override;

    // Copy on write, then the extended options' own operation.
    void setContentType(Qz_CONTENT_TYPE type) override;
    void setEOLMode(Qz_EOL mode) override;
    void setRecipientList(QzCertificateStore* store) override;
    // A null certificate throws 104 before anything else.
    void addRecipient(QzCertificate* certificate, unsigned int flags) override;
    // Sets auth method bit 0x2 before the extended options take the signer,
    // so a refused signer still leaves it set.
    unsigned int addSignature(QzCertificate* certificate, unsigned short hashAlgorithm,
                              unsigned char const* data, unsigned int size) override;
    // Signer changes are this entry's own too: copy on write first. Without
    // extended options nothing happens.
    void removeSignature(unsigned int index) override;
    void clearSignatureList() override;

    // On the extended options as they stand, shared or not (every entry
    // sharing them sees the change); without them nothing happens.
    void setAttributeMask(unsigned int mask) override;
    void setAttributeAdd(unsigned int bits) override;

    // Own fields to the type's defaults (save actions kept), extended
    // options released.
    void reset(Qz_ARCHIVE_TYPE type) override;

    // The options of a pending entry have no record: 5, always.
    unsigned int sizeMax(unsigned int flags) const override;
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;

  private:
    // The extended options after copy on write; 102 when none could be made.
    QzItemOptions& ownOptions();

    // Bit 0 copy on write, bits 1 to 3 save actions, bits 4 and 5 the auth
    // method.
    uint8_t bits;
    uint16_t encryptMethod = 0;
    uint16_t encryptKeyLength = 0;
    uint16_t encryptFlags = 0;
    uint16_t optionFlags = 3;
    QzCompressMethod compression;
    QzPtr<QzItemOptions> extended;
    QzObject* owner;  // not counted: this object is part of it
};
