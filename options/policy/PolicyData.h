#pragma once
// The administrator policy: lock words, the contingency keys and the checks
// for them, and one embedded option set (the command line's or the windowed
// program's) holding the administrator's values, which apply forces into
// the running program's option data. It is written and read as the element
// "policy" and travels as a signed ZIP archive (the policy file).
#include <cstdint>

#include "foundation/QzSession.h"
#include "foundation/object/QzString.h"
#include "options/gui/GUIOptionData.h"
#include "options/policy/PolicyLocks.h"
#include "options/policy/QzPolicyData.h"
#include "options/store/CLIOptionData.h"

class QzPolicyCertData;

class PolicyData final : public QzImplements<QzPolicyData3, QzPersistMemory> {
  public:
    // Null session: 104.
    static QzPtr<PolicyData> create(QzSession* session, Qz_OPTION_TYPE type);

    // 2022, 2029, 2030 and 2117 the record, 35 its memory form; any other
    // number is asked of the embedded option data.
    void* getInterface(unsigned int id) override;

    unsigned int getLockFlags() override { return locks.lock[0]; }
    void setLockFlags(unsigned int value, unsigned int mask) override {
        locks.lock[0] = (locks.lock[0] & ~mask) | value;
    }
    void setLockFlags(unsigned int value) override { locks.lock[0] = value; }
    unsigned int getContingencyKeyFlags() override { return keyFlags; }
    void setContingencyKeyFlags(unsigned int value, unsigned int mask) override {
        keyFlags = (keyFlags & ~mask) | value;
    }
    void setContingencyKeyFlags(unsigned int value) override { keyFlags = value; }
    QzPtr<QzCertificateStore> getContingencyKeyStore() override { return keyStore; }
    void setContingencyKeyStore(QzCertificateStore* store) override;
    void addContingencyKey(QzCertificate* certificate) override;
    unsigned int load(wchar_t const* path, unsigned int flags, wchar_t const* signerFile) override;
    unsigned int save(wchar_t const* path, QzCertificate* signer, unsigned int flags) override;
    unsigned int apply(QzObject* target, unsigned int flags) override;
    wchar_t const* getComment() override { return comment.c_str(); }
    void setComment(wchar_t const* text) override;
    bool getStat(QzStat* stat) override;
    unsigned int getSignatureCount() override { return signer ? 1u : 0u; }
    QzPtr<QzCertificate> getSignature(unsigned int index) override;

    unsigned int getLockGroupFlags(unsigned int group) override { return locks.group(group); }
    void setLockGroupFlags(unsigned int group, unsigned int value, unsigned int mask) override;
    void setLockGroupFlags(unsigned int group, unsigned int value) override;

    unsigned int getStrictCheckFlags() override { return strictFlags; }
    void setStrictCheckFlags(unsigned int value) override { strictFlags = value; }
    unsigned int getLockStatus(unsigned int id) override { return locks.status(id); }
    unsigned int setLockStatus(unsigned int id, unsigned int status, unsigned int mask) override {
        locks.setStatus(id, status, mask);
        return 0;
    }

    // Mode 0 (top four bits of flags): the policy document's text; modes
    // 0x10000000 and 0x20000000: an option document without the policy.
    unsigned int sizeMax(unsigned int flags) const override;
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;
    // Reads nothing: policies come from XML or the policy file.
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;

    unsigned int getCrlFlags() const noexcept { return crlFlags; }
    void setCrlFlags(unsigned int value) noexcept { crlFlags = value; }
    void reset();
    // The element "policy" below parent. Null: 104. False without one.
    bool loadXML(QzXMLElement* parent, unsigned int flags);
    // The embedded option data writes with QzOptionSave::NoSecrets.
    void saveXML(QzXMLElement* parent, unsigned int flags) const;
    // The text parsed into the record's own policy document, which then
    // loads (and which later saves write into); false when it is no XML or
    // holds no "policy" element.
    bool loadText(char const* text, unsigned int flags);

    // The policy file (every failure an exception) and its checks.
    unsigned int saveFile(wchar_t const* path, QzCertificate* signer, unsigned int flags);
    unsigned int loadFile(wchar_t const* path, unsigned int flags, wchar_t const* signerFile);
    unsigned int checkPolicyCert(QzPolicyCertData* signers, QzCertificate* certificate);
    unsigned int checkContingencyKeys(QzCertificateStore* keys);

    PolicyLockWords locks;
    QzXMLElement* getDocument() const noexcept { return document.get(); }
    QzCommonOptionData* optionData() const noexcept;

  private:
    PolicyData(QzSession* session, Qz_OPTION_TYPE type);
    ~PolicyData() override = default;
    QzPtr<QzCertificateStore> newMemoryStore() const;
    void applyWindowedGroup(QzCommonOptionData& source, QzCommonOptionData& target,
                            unsigned int flags) const;

    uint32_t keyFlags = 1;
    uint32_t strictFlags = 0xff;
    uint32_t crlFlags = 2;
    QzPtr<QzCertificateStore> keyStore;
    QzString comment;
    QzPtr<QzCertificateStore> signerStore;
    QzPtr<QzCertificate> signer;
    QzStat fileStatus;
    QzPtr<CLIOptionData> cliData;
    QzPtr<GUIOptionData> guiData;
    QzPtr<QzSession> session;
    QzPtr<QzXMLElement> document;
    Qz_OPTION_TYPE optionType;
};

QzPtr<PolicyData> qzCreatePolicyData(QzSession* session, Qz_OPTION_TYPE type);

// Makes the encryption settings of data usable with certificate recipients
// (the OpenPGP ones with openpgp). Null data: nothing.
void qzRequirePersonal(QzCommonOptionData* data, bool openpgp);
