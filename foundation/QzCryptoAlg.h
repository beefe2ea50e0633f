#pragma once
// Interface 12: one row of the algorithm table as a counted object, and the
// iterator over such rows (interface 13) that a crypto provider hands out.
#include <cstdint>

#include "foundation/object/QzIterator.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

// Algorithm ids follow the CryptoAPI ALG_ID layout.
namespace QzAlgId {
constexpr uint32_t ClassMask = 0xE000;
constexpr uint32_t TypeMask = 0x1E00;
constexpr uint32_t ClassCipher = 0x6000;
constexpr uint32_t ClassHash = 0x8000;
constexpr uint32_t HmacBit = 0x200;  // an HMAC reports its digest's id with this added

constexpr uint32_t MD5 = 0x8003;
constexpr uint32_t SHA1 = 0x8004;
constexpr uint32_t SHA256 = 0x800C;
constexpr uint32_t SHA384 = 0x800D;
constexpr uint32_t SHA512 = 0x800E;
constexpr uint32_t DES = 0x6601;
constexpr uint32_t RC2Old = 0x6602;
constexpr uint32_t TripleDES168 = 0x6603;
constexpr uint32_t TripleDES112 = 0x6609;
constexpr uint32_t AES128 = 0x660E;
constexpr uint32_t AES192 = 0x660F;
constexpr uint32_t AES256 = 0x6610;
constexpr uint32_t RC2 = 0x6702;
constexpr uint32_t IDEA = 0x6705;
constexpr uint32_t CAST5 = 0x6706;
constexpr uint32_t RC4 = 0x6801;
}  // namespace QzAlgId

// Row capability bits (QzCryptoAlg::flags).
namespace QzAlgFlag {
constexpr uint32_t Cipher = 0x001;
constexpr uint32_t DefaultSet = 0x002;     // offered for ZIP strong encryption
constexpr uint32_t OwnRandomData = 0x004;  // keeps the encrypted random data under itself
constexpr uint32_t IdOnly = 0x010;         // the id alone names the row
constexpr uint32_t Fips = 0x040;           // allowed in FIPS mode
constexpr uint32_t FipsSignature = 0x080;  // allowed in FIPS mode as a signature hash
constexpr uint32_t OpenPGP = 0x400;        // has a mode 1 (CFB) cipher
}  // namespace QzAlgFlag

class QzCryptoAlg : public QzObject {
  public:
    static constexpr QzIidOf<QzCryptoAlg> kIid{QzIid::CryptoAlg};

    virtual uint32_t id() const = 0;
    virtual QzString const& name() const = 0;
    // Key length in bits; for a hash the digest length.
    virtual uint32_t length() const = 0;
    // The OpenSSL cipher (EVP_CIPHER) or digest (EVP_MD) of mode 0; null when
    // this OpenSSL cannot serve the row.
    virtual void const* data() const = 0;
    virtual uint32_t flags() const = 0;
    // The ZIP version needed to extract, major * 10 + minor.
    virtual uint32_t version() const = 0;

  protected:
    ~QzCryptoAlg() = default;
};

using QzCryptoAlgPtr = QzPtr<QzCryptoAlg, QzCryptoAlg>;
using QzCryptoAlgIterator = QzObjectIterator<QzCryptoAlgPtr>;
using QzCryptoAlgIteratorPtr = QzPtr<QzCryptoAlgIterator, QzCryptoAlgIterator>;
