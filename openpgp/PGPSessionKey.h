#pragma once
// A key of an OpenPGP cipher: the session key of a message, the key a
// passphrase gives, the key that protects a secret key. It holds the
// cipher's row and the key octets in a secure buffer; its transforms run
// the cipher in OpenPGP's CFB mode with full-block feedback (RFC 4880
// section 13.9), each with a cipher state of its own, so one key serves
// any number of transforms. The session key lives in the archive context
// under "QzCryptoKey" while a message is read.
#include <cstdint>

#include "crypto/QzDataTransform.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "openpgp/PGPAlgorithms.h"

class PGPSessionKey final : public QzImplements<QzObject> {
    friend struct QzMaker;

  public:
    // size octets of key for cipher: another size than the cipher's key
    // length throws 506, a cipher refused in FIPS 140 mode 510, one this
    // system cannot run 509; no memory 101.
    static QzPtr<PGPSessionKey> create(PGPCipher const& cipher, unsigned char const* key,
                                       uint32_t size);
    // A new key of random octets from the private generator.
    static QzPtr<PGPSessionKey> random(PGPCipher const& cipher);
    // The session key block of a session-key packet (RFC 4880 section 5.1):
    // the cipher octet, the key and the two-octet sum of its octets. An
    // empty block or a wrong sum throws 506, a cipher octet outside the
    // table 509, a length other than the cipher's key length plus 3 506.
    static QzPtr<PGPSessionKey> fromBlock(unsigned char const* block, uint32_t size);

    void* getInterface(unsigned int) override { return nullptr; }

    PGPCipher const& cipher() const noexcept { return *row; }
    unsigned char const* keyData() const noexcept { return key.getData(); }
    uint32_t keySize() const noexcept { return key.getSize(); }
    // The block fromBlock reads, into a secure buffer.
    void makeBlock(SimpleSecureBuffer& block) const;

    // A transform from iv (blockSize octets; null: zeros) that takes and
    // gives any number of octets per call; 500 when the cipher fails.
    QzDataTransformPtr createTransform(bool encrypt, unsigned char const* iv) const;
    // size octets of in, transformed in one call from iv, into out.
    void apply(bool encrypt, unsigned char const* iv, unsigned char const* in, unsigned char* out,
               uint32_t size) const;

  private:
    PGPSessionKey(PGPCipher const& cipher, SimpleSecureBuffer&& octets) noexcept;
    ~PGPSessionKey() override = default;

    PGPCipher const* row;
    SimpleSecureBuffer key;
};
