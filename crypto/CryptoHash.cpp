/*
 * Runs one OpenSSL digest as a restartable hash. create starts it through init, calculate feeds
 * the context, and the first getHashValue or setHashValue finishes it into the value array, where
 * a nonzero valueLength marks the digest as done. reset goes back through init only if something
 * was fed or finished. With an algorithm that has no digest handle, feeding or setting only marks
 * the hash dirty and no context is made.
 */
#include "crypto/CryptoHash.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "foundation/object/QzErrors.h"

namespace {
constexpr uint32_t kErrOpenSSL = 500;
constexpr uint32_t kErrDigestStart = 501;
static_assert(EVP_MAX_MD_SIZE <= 64, "the value holds the longest digest");
}  // namespace

void CryptoHash::ContextFree::operator()(EVP_MD_CTX* ctx) const noexcept {
    EVP_MD_CTX_free(ctx);
}

CryptoHash::CryptoHash(CryptoProvider* owner, QzCryptoAlg* alg) : provider(owner), algorithm(alg) {}

CryptoHash::~CryptoHash() {
    discardValue();
}

QzPtr<CryptoHash, CryptoHash> CryptoHash::create(CryptoProvider* provider, QzCryptoAlg* algorithm) {
    QzPtr<CryptoHash, CryptoHash> hash =
        qzMake<CryptoHash>(provider, algorithm);  // a throwing init releases it
    hash->init();
    return hash;
}

void* CryptoHash::getInterface(unsigned int id) {
    return qzAnswer<QzHash, CryptoHash>(this, id);
}

EVP_MD const* CryptoHash::digest() const {
    return static_cast<EVP_MD const*>(algorithm.get()->data());
}

void CryptoHash::discardValue() noexcept {
    OPENSSL_cleanse(value, sizeof value);
    valueLength = 0;
}

void CryptoHash::init() {
    // The class test has to come before digest(), which casts the row's data to EVP_MD without
    // checking its kind.
    if (!provider || !algorithm ||
        (algorithm.get()->id() & QzAlgId::ClassMask) != QzAlgId::ClassHash)
        throw QzException(QzErr::WrongKind);
    if (!digest()) {
        dirty = false;
        return;
    }
    if (started) {
        // Reset wipes the digest state; no half-fed state is carried over.
        EVP_MD_CTX_reset(context.get());
        // Cleared before the new start, so that if OpenSSL refuses below, later calls end in 103
        // instead of feeding a context that is not set up.
        started = false;
    }
    discardValue();
    if (!context) {
        context.reset(EVP_MD_CTX_new());
        if (!context) throw QzException(QzErr::OutOfMemory);
    }
    if (EVP_DigestInit_ex(context.get(), digest(), nullptr) != 1) {
        ERR_clear_error();
        throw QzException(kErrDigestStart);
    }
    started = true;
    dirty = false;
}

uint16_t CryptoHash::getAlgorithmID() {
    return algorithm ? static_cast<uint16_t>(algorithm.get()->id()) : 0;
}

void CryptoHash::calculate(void const* data, unsigned int size) {
    if (size == 0) return;
    if (!data) throw QzException(QzErr::MissingObject);
    if (!algorithm || !digest()) {
        dirty = true;
        return;
    }
    if (!started) throw QzException(QzErr::WrongKind);
    // A finished context takes no more input; the value stays until restart.
    if (valueLength == 0 && EVP_DigestUpdate(context.get(), data, size) != 1) {
        ERR_clear_error();
        throw QzException(kErrOpenSSL);
    }
    dirty = true;
}

void CryptoHash::finish() {
    // EVP_DigestFinal_ex may run only once per start, so a finished value is kept and returned
    // again.
    if (valueLength != 0) return;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), value, &length) != 1 || length == 0) {
        ERR_clear_error();
        throw QzException(kErrOpenSSL);
    }
    valueLength = length;
}

void CryptoHash::getHashValue(QzBuffer& out) {
    if (!algorithm || !digest()) return;
    if (!started) throw QzException(QzErr::WrongKind);
    finish();
    out.assign(value, valueLength);
}

void CryptoHash::setHashValue(void const* data, unsigned int size) {
    if (!data) throw QzException(QzErr::MissingObject);
    if (!algorithm || !digest()) {
        dirty = true;
        return;
    }
    if (!started) throw QzException(QzErr::WrongKind);
    // Finishing first gives the size to compare with: a SHA-1 hash sets valueLength to 20, so only
    // a 20-byte replacement is accepted.
    finish();
    if (size != valueLength) throw QzException(QzErr::InvalidArgument);
    std::memcpy(value, data, size);
    dirty = true;
}

void CryptoHash::reset() {
    if (dirty || valueLength != 0) init();
}
