#pragma once
// The base of every certificate (an X.509 certificate, an OpenPGP key): the
// certificate interface with all its operations, the private crypto
// provider that hashes, signs and transports keys for it, and what every
// kind shares - copying a property into a caller's buffer, hexadecimal
// text of a property, hash creation and the hash-map id that stores index
// it by. The foundation knows the certificate only as a QzObject; callers
// ask for this part (218) before they use any operation.
#include <cstdint>

#include "crypto/CryptoKey.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzCertServices.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzString.h"

class CertificateID;
class QzSession;

class BaseCert : public QzCertificate, private CryptoProvider {
  public:
    static constexpr QzIidOf<BaseCert> kIid{QzIid::BaseCert};

    // One count for the certificate and its provider part.
    int32_t addRef() override = 0;
    int32_t release() override = 0;
    // 7 and 218 give the certificate, 15 its crypto provider.
    void* getInterface(unsigned int id) override;

    // The property into a caller's buffer: a null out stores the length; a
    // size below the length gives false and keeps *size. Never throws for
    // a short buffer.
    virtual bool getBlob(unsigned char* out, unsigned int* size, unsigned int property);
    // Replaces out by the property's bytes, or gives false with out as it was.
    virtual bool getBlob(QzBuffer& out, unsigned int property) = 0;
    virtual bool getDate(QzDate& out, unsigned int kind) = 0;
    // The hexadecimal text of getBlob, grouped by the property's modifiers.
    virtual bool getText(QzString& out, unsigned int property);
    // The chain status word (QzCertStatus); extra receives signer bits.
    virtual unsigned int check(unsigned int flags, unsigned int* extra) = 0;
    virtual QzCertificatePtr getIssuer() = 0;
    virtual bool isEqual(QzCertificate* other) = 0;
    virtual bool isEncryptionKey() = 0;
    virtual bool isSigningKey() = 0;
    virtual bool hasPrivateKey() = 0;
    virtual unsigned int sizeMax(unsigned int kind) = 0;
    virtual unsigned int save(void* buffer, unsigned int size, unsigned int kind) = 0;
    virtual unsigned int getFlags() = 0;
    // QzCertKind.
    virtual unsigned int getType() = 0;
    virtual unsigned int checkEx(unsigned int flags, QzDate* date, unsigned int* extra) = 0;

    virtual bool hasName(wchar_t const* name, unsigned int flags) = 0;
    virtual void getCertificateID(CertificateID& id) = 0;
    // A running hash of a CryptoAPI id from this certificate's provider.
    virtual QzHashPtr createHash(unsigned short algorithm);
    virtual bool signHash(QzSession* session, QzHash* hash, QzBuffer& signature,
                          unsigned int flags) = 0;
    virtual bool verifyHash(QzSession* session, QzHash* hash, unsigned char const* signature,
                            unsigned int size, unsigned int flags) = 0;
    virtual void exportKey(QzSession* session, CryptoKey* key, QzBuffer& blob,
                           unsigned int flags) = 0;
    virtual CryptoKeyPtr importKey(QzSession* session, unsigned char const* blob, unsigned int size,
                                   unsigned int flags) = 0;
    virtual void clearPrivateKey() = 0;
    // The first four bytes of the public-key hash, little-endian; 0 (and
    // tried again next time) when that hash cannot be had.
    virtual uint32_t getHashMapId();

    // Upper-case hexadecimal digit pairs; flag 4 a blank after each byte,
    // else 8 after every second, else 0x20 after every fourth; never a
    // trailing blank. No data or size 0: 104.
    static void encodeBase16(QzString& out, unsigned char const* data, unsigned int size,
                             unsigned int flags);

    // Every algorithm of the table, as every certificate that is made has.
    void enableAllAlgorithms() { initAlgs(nullptr, 0); }
    CryptoProvider* provider() noexcept { return this; }

  protected:
    BaseCert() = default;
    ~BaseCert() override = default;

  private:
    uint32_t hashMapId = 0;
};

using BaseCertPtr = QzPtr<BaseCert, BaseCert>;

// The certificate part of any object, or null.
inline BaseCert* qzBaseCert(QzCertificate* certificate) {
    return qzQuery<BaseCert>(certificate);
}

// n bytes of from, last first, into to; nothing for a null pointer or n 0.
void qzReverse(unsigned char* to, unsigned char const* from, unsigned int n) noexcept;
// Reversed in place; nothing for a null pointer or n below 2.
void qzInPlaceReverse(unsigned char* data, unsigned int n) noexcept;
