#pragma once
// The trusted policy signers: the certificates a policy file must be signed
// by, with the strength of the checks they get, read from the trusted-signer
// file "policy_cert.dat" (the layout of a registry export).
#include <cstdint>

#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"

// Trusted-signer flags.
namespace QzSignerCheck {
constexpr unsigned int Strict = 0x1;      // the strict check, key usage digital signature
constexpr unsigned int Revocation = 0x2;  // revocation checked, its findings count
}  // namespace QzSignerCheck

class QzPolicyCertData : public QzObject, public QzPersistMemory {
  public:
    virtual void reset() = 0;
    virtual unsigned int getFlags() const = 0;
    // flags = (flags without clear) with set.
    virtual void setFlags(unsigned int set, unsigned int clear) = 0;
    virtual void setFlags(unsigned int value) = 0;
    virtual unsigned int getStrictCheckFlags() const = 0;
    virtual void setStrictCheckFlags(unsigned int value) = 0;
    virtual unsigned int getCrlFlags() const = 0;
    virtual void setCrlFlags(unsigned int value) = 0;
    // The list's copy (same object or certificate id), or empty.
    virtual QzCertificatePtr isCertInList(QzCertificate* certificate) const = 0;
    // The personal store's copy when it holds the private key, or empty.
    virtual QzCertificatePtr hasPrivateKey(QzCertificate* certificate) = 0;
    virtual QzCertificateIteratorPtr getIterator(unsigned int flags) = 0;
    virtual bool addCert(QzCertificate* certificate) = 0;
    virtual bool delCert(QzCertificate* certificate) = 0;
    virtual void clearList() = 0;
    virtual QzCertificatePtr getDefault() = 0;
    virtual void setDefault(QzCertificate* certificate) = 0;
    // Writes nothing: 5.
    virtual unsigned int saveRegistry() = 0;
    // 0 read, 5 the file cannot be read, is writable by group or others,
    // or lacks the layout. Certificate bytes that are no PKCS#7: the
    // store's exception.
    virtual unsigned int loadRegistry(wchar_t const* path) = 0;

  protected:
    ~QzPolicyCertData() = default;
};

// Null session: 104.
QzPtr<QzPolicyCertData> qzCreatePolicyCertData(QzSession* session);

// The trusted-signer file's layout: the flags, the strict-check flags (only
// when their key is there) and the certificate bytes. False when the file
// cannot be read or lacks the layout.
bool qzLoadFlagsDataFromFile(wchar_t const* path, unsigned int& flags,
                             unsigned int& strictCheckFlags, QzBuffer& certificates);
// The same over a text in memory (ended by its first NUL or its end).
bool qzParseFlagsData(char const* text, size_t length, unsigned int& flags,
                      unsigned int& strictCheckFlags, QzBuffer& certificates);
