/*
 * Runs a key's cipher over data handed in piece by piece. transform checks its arguments, loads
 * key and IV at the first call, passes the input through OpenSSL's update step and, on the final
 * call, lets OpenSSL add or check the padding. The cipher state lives in the key's context; this
 * object keeps flags for what has happened so far.
 */
#include "crypto/CryptoCrypt.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>

#include "crypto/CryptoErrors.h"
#include "foundation/object/QzErrors.h"

CryptoCrypt::CryptoCrypt(CryptoKey* k, bool enc) : key(k), encrypting(enc) {}

void* CryptoCrypt::getInterface(unsigned int id) {
    return qzAnswer<QzDataTransform>(this, id);
}

void CryptoCrypt::init(void const* iv, unsigned int ivSize, void const* extra,
                       unsigned int extraSize) {
    if (!key) throw QzException(QzErr::WrongKind);
    // Call this before the first transform: that one loads the IV, and later calls do not read it
    // from the key again.
    if (iv) key->setIV(iv, ivSize);
    if (extra) key->setSalt(extra, extraSize);
}

unsigned int CryptoCrypt::blockSize() const {
    if (!key) throw QzException(QzErr::WrongKind);
    return key.get()->getBlockSize();
}

unsigned int CryptoCrypt::transform(void const* in, unsigned int inSize, void* out,
                                    unsigned int outSize, bool final) {
    if (!key) throw QzException(QzErr::WrongKind);
    // A final call without input still needs two non-null buffers.
    if (!in || !out) throw QzException(QzErr::MissingObject);
    // OpenSSL takes the length as an int, hence the upper limit.
    if (outSize < inSize || inSize > INT_MAX) throw QzException(QzErr::InvalidArgument);
    QzCryptoAlgPtr alg(key.get()->getAlgorithm());
    if (!qzIsAlgData(alg.get()) || !key.get()->cipher()) throw QzException(QzErr::InvalidArgument);
    if (in == out) throw QzException(QzErr::InvalidArgument);
    EVP_CIPHER_CTX* ctx = key.get()->context();
    // With a block of 16, 100 bytes of input need room for 115.
    int const block = EVP_CIPHER_CTX_get_block_size(ctx);
    // The update part may write up to inSize + block - 1 bytes; never let
    // OpenSSL write past outSize.
    if (block > 1 && static_cast<uint64_t>(outSize) < static_cast<uint64_t>(inSize) + block - 1)
        throw QzException(QzErr::InvalidArgument);
    if (!initialised) {
        QzBuffer iv;
        key.get()->getIV(iv);
        unsigned char const* keyBytes = key.get()->getKeyData();
        // Null tells OpenSSL that no IV is supplied.
        unsigned char const* ivBytes = iv.isEmpty() ? nullptr : iv.getData();
        int const ok = encrypting ? EVP_EncryptInit_ex(ctx, nullptr, nullptr, keyBytes, ivBytes)
                                  : EVP_DecryptInit_ex(ctx, nullptr, nullptr, keyBytes, ivBytes);
        if (ok <= 0) {
            ERR_clear_error();
            throw QzException(QzCryptoErr::OpenSSL);
        }
        // Set after success, so a failed load is tried again at the next call.
        initialised = true;
    }
    auto* dst = static_cast<unsigned char*>(out);
    int produced = 0;
    int const ok =
        encrypting ? EVP_EncryptUpdate(ctx, dst, &produced, static_cast<unsigned char const*>(in),
                                       static_cast<int>(inSize))
                   : EVP_DecryptUpdate(ctx, dst, &produced, static_cast<unsigned char const*>(in),
                                       static_cast<int>(inSize));
    if (ok <= 0) {
        ERR_clear_error();
        throw QzException(encrypting ? QzCryptoErr::OpenSSL : QzCryptoErr::BadFinalBlock);
    }
    // This holds across calls: data in an earlier call followed by an empty final one still gets
    // its padding checked.
    if (inSize) given = true;
    if (!final || block <= 1) return static_cast<unsigned int>(produced);
    if (!encrypting && !given) return 0;
    // Finishing may write one more block after the update's output. Encrypting 16 bytes with a
    // block of 16 in a single final call needs 32, although the earlier check passes at 31.
    if (static_cast<uint64_t>(outSize) < static_cast<uint64_t>(produced) + block)
        throw QzException(QzCryptoErr::OpenSSL);
    int tail = 0;
    int const fin = encrypting ? EVP_EncryptFinal_ex(ctx, dst + produced, &tail)
                               : EVP_DecryptFinal_ex(ctx, dst + produced, &tail);
    if (fin <= 0) {
        ERR_clear_error();
        throw QzException(encrypting ? QzCryptoErr::OpenSSL : QzCryptoErr::BadFinalBlock);
    }
    return static_cast<unsigned int>(produced + tail);
}
