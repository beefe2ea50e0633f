/*
 * Computes an HMAC through OpenSSL's EVP_MAC with the digest of an algorithm table row. create
 * makes the object and init keys it; calculate feeds data, and the first read or replacement of
 * the value runs finish, which ends the input. valueLength separates the two phases: 0 while input
 * is taken, afterwards the length of the finished value. started is true while a keyed context can
 * be used, and reset goes back to the input phase with the same key.
 */
#include "crypto/CryptoHMAC.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <new>

#include "foundation/object/QzErrors.h"

namespace {
constexpr uint32_t kErrOpenSSL = 500;
}  // namespace

void CryptoHMAC::MacFree::operator()(EVP_MAC* m) const noexcept {
    EVP_MAC_free(m);
}
void CryptoHMAC::ContextFree::operator()(EVP_MAC_CTX* ctx) const noexcept {
    EVP_MAC_CTX_free(ctx);  // OpenSSL wipes the key and pad states it frees
}

CryptoHMAC::CryptoHMAC(CryptoAlgorithm* alg) : algorithm(alg) {}

CryptoHMAC::~CryptoHMAC() {
    freeContext();
    discardValue();
}

QzPtr<CryptoHMAC, CryptoHMAC> CryptoHMAC::create(QzCryptoAlg* algorithm, void const* key,
                                                 unsigned int keyLength) {
    // The cast also yields null for a null pointer, so both that and a foreign implementation end
    // in 104.
    auto* row = dynamic_cast<CryptoAlgorithm*>(algorithm);
    if (!row) throw QzException(QzErr::InvalidArgument);
    QzPtr<CryptoHMAC, CryptoHMAC> hmac = qzMake<CryptoHMAC>(row);  // a throwing init releases it
    hmac->init(key, keyLength);
    return hmac;
}

void* CryptoHMAC::getInterface(unsigned int id) {
    return qzAnswer<QzHash>(this, id);
}

void CryptoHMAC::discardValue() noexcept {
    // OPENSSL_cleanse is not optimised away as a plain memset before destruction could be.
    OPENSSL_cleanse(value, sizeof value);
    valueLength = 0;
}

void CryptoHMAC::freeContext() noexcept {
    context.reset();
    started = false;
}

void CryptoHMAC::init(void const* key, unsigned int keyLength) {
    if (!algorithm || !algorithm.get()->isHash() || !algorithm.get()->digest())
        throw QzException(QzErr::WrongKind);
    // The old context and value go before the key is checked, so after a failed init calculate
    // throws 103.
    freeContext();
    dirty = false;
    discardValue();
    if (!key) throw QzException(QzErr::MissingObject);
    // The key must be at least as long as the digest: 32 bytes for a 256-bit one. Longer keys are
    // accepted.
    if (keyLength < algorithm.get()->length() / 8) throw QzException(QzErr::InvalidArgument);

    if (!mac) {
        mac.reset(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
        if (!mac) {
            ERR_clear_error();
            throw QzException(kErrOpenSSL);
        }
    }
    context.reset(EVP_MAC_CTX_new(mac.get()));
    if (!context) throw QzException(QzErr::OutOfMemory);

    char digestName[64] = {};
    // The parameter constructor wants a writable string, hence the copy. The zeroed last byte
    // terminates it, and the length 0 below makes OpenSSL measure it.
    std::strncpy(digestName, EVP_MD_get0_name(algorithm.get()->digest()), sizeof digestName - 1);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(context.get(), static_cast<unsigned char const*>(key), keyLength, params) !=
        1) {
        freeContext();
        ERR_clear_error();
        throw QzException(kErrOpenSSL);
    }
    started = true;
}

uint16_t CryptoHMAC::getAlgorithmID() {
    return algorithm ? static_cast<uint16_t>(algorithm.get()->id() + QzAlgId::HmacBit) : 0;
}

void CryptoHMAC::calculate(void const* data, unsigned int size) {
    if (size == 0) return;
    if (!data) throw QzException(QzErr::MissingObject);
    if (!started) throw QzException(QzErr::WrongKind);
    // A finished context takes no more input; the value stays until reset.
    if (valueLength == 0 &&
        EVP_MAC_update(context.get(), static_cast<unsigned char const*>(data), size) != 1) {
        ERR_clear_error();
        throw QzException(kErrOpenSSL);
    }
    dirty = true;
}

void CryptoHMAC::finish() {
    // This test comes before the one for started, so a finished value stays readable after close
    // has freed the context.
    if (valueLength != 0) return;
    if (!started) throw QzException(QzErr::WrongKind);
    size_t length = 0;
    if (EVP_MAC_final(context.get(), value, &length, sizeof value) != 1 || length == 0) {
        ERR_clear_error();
        throw QzException(kErrOpenSSL);
    }
    valueLength = static_cast<uint32_t>(length);
    dirty = false;
}

void CryptoHMAC::getHashValue(QzBuffer& out) {
    finish();
    out.assign(value, valueLength);
}

void CryptoHMAC::setHashValue(void const* data, unsigned int size) {
    if (!data) throw QzException(QzErr::MissingObject);
    // Finishing first establishes the length that the new value must match; it also ends the input
    // until reset.
    finish();
    if (size != valueLength) throw QzException(QzErr::InvalidArgument);
    std::memcpy(value, data, size);
}

void CryptoHMAC::reset() {
    if (!started) throw QzException(QzErr::WrongKind);
    dirty = false;
    discardValue();
    // No key and no parameters: the context starts again with its key.
    if (EVP_MAC_init(context.get(), nullptr, 0, nullptr) != 1) {
        ERR_clear_error();
        // A failed restart is not thrown here; the next calculate throws 103 until init succeeds.
        started = false;
    }
}

void CryptoHMAC::close(bool releaseContext) {
    // Data already fed becomes a value before the context goes. If nothing was fed, no value is
    // made, and reading one after the release throws 103.
    if (dirty && started) finish();
    if (started && releaseContext) freeContext();
}
