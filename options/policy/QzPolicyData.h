#pragma once
// The three interfaces of an administrator policy, each refining the one
// before (2022, 2029, 2030): lock words, contingency keys, the signed policy
// file, applying the policy to an option set, and lock status by option id.
#include <cstdint>

#include "foundation/QzCertServices.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"

// Lock status of one setting, the bits the option data's typed access adds
// to its status word.
namespace QzLockStatus {
constexpr unsigned int Locked = 0x4;
constexpr unsigned int Partial = 0x8;
}  // namespace QzLockStatus

class QzPolicyData : public QzObject {
  public:
    virtual unsigned int getLockFlags() = 0;
    // word = (word without mask) with value.
    virtual void setLockFlags(unsigned int value, unsigned int mask) = 0;
    virtual void setLockFlags(unsigned int value) = 0;
    virtual unsigned int getContingencyKeyFlags() = 0;
    virtual void setContingencyKeyFlags(unsigned int value, unsigned int mask) = 0;
    virtual void setContingencyKeyFlags(unsigned int value) = 0;
    virtual QzPtr<QzCertificateStore> getContingencyKeyStore() = 0;
    virtual void setContingencyKeyStore(QzCertificateStore* store) = 0;
    virtual void addContingencyKey(QzCertificate* certificate) = 0;
    // The signed policy file: a result code (0 proven; see QzPolicyResult).
    virtual unsigned int load(wchar_t const* path, unsigned int flags,
                              wchar_t const* signerFile) = 0;
    virtual unsigned int save(wchar_t const* path, QzCertificate* signer, unsigned int flags) = 0;
    // 0 applied, 5 no option data on either side. Null target: 104.
    virtual unsigned int apply(QzObject* target, unsigned int flags) = 0;
    virtual wchar_t const* getComment() = 0;
    virtual void setComment(wchar_t const* text) = 0;
    virtual bool getStat(QzStat* stat) = 0;
    virtual unsigned int getSignatureCount() = 0;
    virtual QzPtr<QzCertificate> getSignature(unsigned int index) = 0;

  protected:
    ~QzPolicyData() = default;
};

class QzPolicyData2 : public QzPolicyData {
  public:
    // Groups 0 and 1; 0 (and nothing changed) for any other.
    virtual unsigned int getLockGroupFlags(unsigned int group) = 0;
    virtual void setLockGroupFlags(unsigned int group, unsigned int value, unsigned int mask) = 0;
    virtual void setLockGroupFlags(unsigned int group, unsigned int value) = 0;

  protected:
    ~QzPolicyData2() = default;
};

class QzPolicyData3 : public QzPolicyData2 {
  public:
    virtual unsigned int getStrictCheckFlags() = 0;
    virtual void setStrictCheckFlags(unsigned int value) = 0;
    // 0, 4, 8 or 12 (QzLockStatus) for an option-data id.
    virtual unsigned int getLockStatus(unsigned int id) = 0;
    // Mask bits cleared first, then status bits set; always 0.
    virtual unsigned int setLockStatus(unsigned int id, unsigned int status, unsigned int mask) = 0;

  protected:
    ~QzPolicyData3() = default;
};

// The results of loading a policy file.
namespace QzPolicyResult {
constexpr unsigned int Proven = 0;
constexpr unsigned int NoStore = 101;
constexpr unsigned int Failure = 109;
constexpr unsigned int NoFile = 10000;
constexpr unsigned int NotArchive = 10001;
constexpr unsigned int NotSigned = 10002;
constexpr unsigned int BadPolicy = 10003;
constexpr unsigned int BadKeys = 10004;
constexpr unsigned int BadSignerFile = 10005;
constexpr unsigned int UntrustedSigner = 10010;
constexpr unsigned int SignerCheck = 10011;
constexpr unsigned int SignerExpired = 10012;
constexpr unsigned int SignerRevoked = 10013;
constexpr unsigned int KeyCheck = 10020;
constexpr unsigned int KeyExpired = 10021;
constexpr unsigned int KeyRevoked = 10022;
// Contingency-key failures: 10020 to 10029.
constexpr bool isKeyFailure(unsigned int code) {
    return code >= 10020 && code <= 10029;
}
}  // namespace QzPolicyResult
