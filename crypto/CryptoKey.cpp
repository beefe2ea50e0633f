/*
 * Holds a symmetric key and prepares the OpenSSL context its transforms run in. setKeyData and
 * derive take the algorithm from the provider, store the raw bytes and call cipherInit, which sets
 * cipher and key length but puts no key into the context. Which cipher that is depends on the
 * algorithm's row and on mode. wrap and unwrap use a temporary context of their own, and unwrap
 * ends in setKeyData, so the key changes only after the wrapped bytes were accepted.
 */
#include "crypto/CryptoKey.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "crypto/CryptoAlgorithm.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoHash.h"
#include "foundation/object/QzErrors.h"

namespace {

bool isAes(uint32_t id) {
    return id >= QzAlgId::AES128 && id <= QzAlgId::AES256;
}

// The EVP key-wrap cipher for a key-encryption key of that many bytes.
EVP_CIPHER const* wrapCipher(unsigned int kekBytes) {
    // The size is in bytes, so a 256-bit key-encryption key arrives as 32. Any other size gives
    // null, which runKeyWrap reports as false.
    switch (kekBytes) {
        case 16:
            return EVP_aes_128_wrap();
        case 24:
            return EVP_aes_192_wrap();
        case 32:
            return EVP_aes_256_wrap();
        default:
            return nullptr;
    }
}

// RFC 3394 through EVP: out receives inSize + 8 (wrap) or inSize - 8
// (unwrap) bytes; false on any failure, including a wrong initial value.
bool runKeyWrap(bool encrypt, unsigned char const* kek, unsigned int kekBytes,
                unsigned char const* iv, unsigned char const* in, unsigned int inSize,
                unsigned char* out, unsigned int outSize) {
    EVP_CIPHER const* cipher = wrapCipher(kekBytes);
    if (!cipher) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    // This flag is OpenSSL's opt-in for wrap-mode ciphers and has to be in place before the cipher
    // is initialised.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    int len = 0, fin = 0;
    // The chain stops at the first failing step, and the written total must match exactly:
    // wrapping a 16-byte key has to give 24 bytes.
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, kek, iv, encrypt ? 1 : 0) > 0 &&
              EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(inSize)) > 0 &&
              EVP_CipherFinal_ex(ctx, out + len, &fin) > 0 &&
              static_cast<unsigned int>(len + fin) == outSize;
    EVP_CIPHER_CTX_free(ctx);  // wipes the key schedule
    if (!ok) ERR_clear_error();
    return ok;
}

}  // namespace

// A type of 0x82 is an owned EVP_PKEY and is freed, while 0x02 is only forgotten. Both fields are
// cleared either way, so a second call, such as the destructor's after derive, does nothing.
void CryptoKey::GenericKey::destroy() noexcept {
    if ((type & 0x80) && (type & 0x7F) == 2 && handle)
        EVP_PKEY_free(static_cast<EVP_PKEY*>(handle));
    handle = nullptr;
    type = 0;
}

void CryptoKey::ContextFree::operator()(EVP_CIPHER_CTX* ctx) const noexcept {
    EVP_CIPHER_CTX_free(ctx);  // clears the key schedule it holds
}

CryptoKey::CryptoKey(CryptoProvider* owner, QzCryptoAlg* alg)
    : provider(owner), cipherContext(EVP_CIPHER_CTX_new()), algorithm(alg) {
    // The context exists for the whole life of the key, so the other methods use it without a null
    // test. It has no cipher until cipherInit runs.
    if (!cipherContext) throw QzException(QzErr::OutOfMemory);
}

CryptoKey::~CryptoKey() {
    genericKey.destroy();
}

void* CryptoKey::getInterface(unsigned int id) {
    return qzAnswer<CryptoKey>(this, id);
}

// Null for a missing algorithm, a row of another class or a hash. Callers differ in what they make
// of it: cipherInit and setIV return quietly, while getIV and the size getters throw 103.
EVP_CIPHER const* CryptoKey::cipher() const noexcept {
    auto* row = dynamic_cast<CryptoAlgorithm*>(algorithm.get());
    if (!row || row->isHash()) return nullptr;
    return row->cipher(mode);
}

void CryptoKey::cipherInit() {
    if (!algorithm) throw QzException(QzErr::MissingObject);
    uint32_t const id = algorithm->id();
    uint32_t const bits = algorithm->length();
    EVP_CIPHER const* c = cipher();
    if (!c) return;
    EVP_CIPHER_CTX* ctx = cipherContext.get();
    EVP_CIPHER_CTX_reset(ctx);
    // Key and IV stay null and the direction is -1 (unchanged), because the key length must be
    // settled before any key bytes go in.
    if (EVP_CipherInit_ex(ctx, c, nullptr, nullptr, nullptr, -1) <= 0) {
        ERR_clear_error();
        throw QzException(QzCryptoErr::OpenSSL);
    }
    // DES and triple DES have a fixed key length in OpenSSL, so it is not set for them. For the
    // others the table's bits become bytes: 128 bits give 16.
    if (id != QzAlgId::DES && id != QzAlgId::TripleDES168 && id != QzAlgId::TripleDES112 &&
        EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(bits / 8)) <= 0) {
        ERR_clear_error();
        throw QzException(QzCryptoErr::OpenSSL);
    }
    // A key of the older RC2 id always runs with 40 effective key bits.
    if (id == QzAlgId::RC2Old &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, 40, nullptr) <= 0) {
        ERR_clear_error();
        throw QzException(QzCryptoErr::OpenSSL);
    }
}

void CryptoKey::replaceKeyData(unsigned char const* data, unsigned int size) {
    // The old bytes go first, so data must not point into keyData. Null data leaves the key
    // without bytes, and getKeyData then returns null.
    keyData.release();  // wiped: the buffer is secure
    if (data) keyData.assign(data, size);
}

void CryptoKey::setKeyData(bool, unsigned int algId, unsigned char const* data, unsigned int size,
                           unsigned int bits, int newMode) {
    if (!provider) throw QzException(QzErr::WrongKind);
    // The cast turns a negative mode into a large number, so one comparison refuses both -1 and 2.
    // These tests come before the first assignment, so a refused argument leaves the key as it
    // was.
    if (static_cast<unsigned int>(newMode) > 1) throw QzException(QzErr::InvalidArgument);
    if (data && size == 0) throw QzException(QzErr::InvalidArgument);
    algorithm = provider->createAlgorithm(algId, bits);
    mode = newMode;
    replaceKeyData(data, size);
    keyDataSet = true;
    cipherInit();
}

void CryptoKey::derive(unsigned int algId, QzHash* hash, unsigned int bits) {
    if (!provider) throw QzException(QzErr::WrongKind);
    algorithm = provider->createAlgorithm(algId, bits);
    auto* providerHash = qzQuery<CryptoHash>(hash);
    if (!qzIsAlgData(algorithm.get())) return;
    cipherInit();
    if (!cipher()) throw QzException(QzErr::WrongKind);  // a digest is never a cipher
    // The number of bytes to derive is read from the context, which is why cipherInit runs before
    // there is any key.
    int const length = EVP_CIPHER_CTX_get_key_length(cipherContext.get());
    if (length <= 0) throw QzException(QzCryptoErr::OpenSSL);
    SimpleSecureBuffer work;
    work.allocate(static_cast<unsigned int>(length), true);
    // AES-128 forces the expansion because its 16 bytes would fit into a 20-byte SHA-1 value and
    // would otherwise be copied straight from it.
    if (providerHash)
        deriveKeyFromHash(work.getData(), providerHash, work.getSize(), algId == QzAlgId::AES128);
    else
        provider->getPrivateRandom(work.getData(), work.getSize());
    replaceKeyData(work.getData(), work.getSize());
    genericKey.destroy();
}

void deriveKeyFromHash(unsigned char* out, QzHash* hash, unsigned int n, bool forceExpand) {
    SimpleSecureBuffer h;
    hash->getHashValue(h);
    // The short way copies the first n bytes of the value and works with any QzHash; only the
    // expansion below needs a CryptoHash, to make new hashes of the same algorithm.
    if (!forceExpand && n <= h.getSize()) {
        std::memcpy(out, h.getData(), n);
        return;
    }
    auto* source = qzQuery<CryptoHash>(*hash);
    if (!source) throw QzException(QzErr::MissingObject);
    unsigned char pads[2][64];
    for (unsigned int i = 0; i < 64; ++i) {
        // The value counts as zero-filled to 64 bytes. With SHA-1, bytes 0 to 19 are mixed with
        // the constants and bytes 20 to 63 are the constants alone.
        unsigned char const b = i < h.getSize() ? h.getData()[i] : 0;
        pads[0][i] = b ^ 0x36;
        pads[1][i] = b ^ 0x5C;
    }
    SimpleSecureBuffer x[2];
    for (int k = 0; k < 2; ++k) {
        QzPtr<CryptoHash, CryptoHash> fresh =
            CryptoHash::create(source->getProvider(), source->getAlgorithm());
        if (!fresh) throw QzException(QzErr::MissingObject);
        fresh->calculate(pads[k], 64);
        fresh->getHashValue(x[k]);
    }
    // One XOR with a known constant turns a pad back into the hash value, so the pads are wiped as
    // soon as both hashes are taken.
    qzCleanseMemory(pads, sizeof pads);
    // X1, X2, X1, X2 ... until n bytes are filled.
    unsigned int filled = 0;
    // With two 20-byte hashes, a 32-byte key takes all of X1 and 12 bytes of X2; a forced 16-byte
    // key takes only the start of X1.
    for (int k = 0; filled < n; k ^= 1) {
        unsigned int const take = std::min(n - filled, x[k].getSize());
        // A hash without a digest handle leaves x[k] empty, and without this test the loop would
        // never end.
        if (take == 0) throw QzException(QzErr::MissingObject);
        std::memcpy(out + filled, x[k].getData(), take);
        filled += take;
    }
}

unsigned int CryptoKey::getBlockSize() const {
    EVP_CIPHER const* c = cipher();
    if (!c) throw QzException(QzErr::WrongKind);
    return static_cast<unsigned int>(EVP_CIPHER_get_block_size(c));
}

unsigned int CryptoKey::getIVSize() const {
    EVP_CIPHER const* c = cipher();
    if (!c) throw QzException(QzErr::WrongKind);
    return static_cast<unsigned int>(EVP_CIPHER_get_iv_length(c));
}

void CryptoKey::setIV(void const* data, unsigned int size) {
    if (!data || size == 0) throw QzException(QzErr::InvalidArgument);
    if (!algorithm) throw QzException(QzErr::WrongKind);
    EVP_CIPHER const* c = cipher();
    if (!c) return;
    int const length = EVP_CIPHER_get_iv_length(c);
    if (length <= 0) return;
    unsigned char block[EVP_MAX_IV_LENGTH] = {};
    // The stored IV always has the cipher's length. For a 16-byte IV, 8 given bytes are followed
    // by 8 zeros, and of 20 given bytes the last 4 are dropped.
    std::memcpy(block, data, std::min(size, static_cast<unsigned int>(length)));
    iv.assign(block, static_cast<unsigned int>(length));
}

void CryptoKey::getIV(QzBuffer& out) const {
    if (!algorithm) throw QzException(QzErr::WrongKind);
    EVP_CIPHER const* c = cipher();
    if (!c) throw QzException(QzErr::WrongKind);
    int const length = EVP_CIPHER_get_iv_length(c);
    // A cipher without IV, or a key whose IV was never set, gives an empty buffer and no error.
    if (length <= 0 || iv.isEmpty()) {
        out.release();
        return;
    }
    // A stored IV shorter than this cipher's is zero-filled, never over-read.
    unsigned char block[EVP_MAX_IV_LENGTH] = {};
    std::memcpy(block, iv.getData(), std::min(iv.getSize(), static_cast<unsigned int>(length)));
    out.assign(block, static_cast<unsigned int>(length));
}

void CryptoKey::wrap(QzBuffer& out, unsigned char const* wrapIv, unsigned int ivSize,
                     CryptoKey* kek) {
    if (!algorithm || !isAes(algorithm->id()) || !kek || !kek->algorithm ||
        !isAes(kek->algorithm->id()))
        throw QzException(QzCryptoErr::OpenSSL);
    if (!kek->cipher()) throw QzException(QzErr::WrongKind);
    // The wrap uses 8 bytes of the IV, yet the caller must state the full IV length of kek's
    // cipher, which is 16 for AES.
    if (ivSize != kek->getIVSize()) throw QzException(QzErr::InvalidArgument);
    unsigned int const bytes = algorithm->length() / 8;
    unsigned int const kekBytes = kek->algorithm->length() / 8;
    // The stored bytes must match the length the algorithm claims, since runKeyWrap reads that
    // many from both buffers.
    if (keyData.getSize() != bytes || kek->keyData.getSize() != kekBytes)
        throw QzException(QzCryptoErr::OpenSSL);
    out.allocate(bytes + 8, true);
    if (!runKeyWrap(true, kek->keyData.getData(), kekBytes, wrapIv, keyData.getData(), bytes,
                    out.getData(), bytes + 8)) {
        out.zeroMemory();
        out.release();
        throw QzException(QzCryptoErr::KeyWrap);
    }
}

void CryptoKey::unwrap(QzBuffer const& wrapped, unsigned char const* wrapIv, unsigned int ivSize,
                       QzCryptoAlg* alg, CryptoKey* kek) {
    if (!alg || !isAes(alg->id()) || !kek || !kek->algorithm || !isAes(kek->algorithm->id()))
        throw QzException(QzCryptoErr::OpenSSL);
    if (!kek->cipher()) throw QzException(QzErr::WrongKind);
    if (ivSize != kek->getIVSize()) throw QzException(QzErr::InvalidArgument);
    unsigned int const kekBytes = kek->algorithm->length() / 8;
    if (kek->keyData.getSize() != kekBytes) throw QzException(QzCryptoErr::OpenSSL);
    unsigned int const bytes = alg->length() / 8;
    // The wrapped form is 8 bytes longer than the key: an AES-256 key of 32 bytes arrives as 40.
    if (wrapped.getSize() != bytes + 8) throw QzException(QzCryptoErr::KeyUnwrap);
    SimpleSecureBuffer work;
    work.allocate(bytes + 8, true);  // EVP may write a block's worth before checking
    if (!runKeyWrap(false, kek->keyData.getData(), kekBytes, wrapIv, wrapped.getData(),
                    wrapped.getSize(), work.getData(), bytes))
        throw QzException(QzCryptoErr::KeyUnwrap);
    setKeyData(false, alg->id(), work.getData(), bytes, alg->length(), 0);
}

QzCryptoAlgPtr CryptoKey::switchAlgorithm(QzCryptoAlg* to) {
    if (!to) throw QzException(QzErr::InvalidArgument);
    if (!algorithm || !provider) throw QzException(QzErr::WrongKind);
    uint32_t const from = algorithm->id();
    bool const allowed = (from == QzAlgId::RC2Old && to->id() == QzAlgId::RC2) ||
                         (from == QzAlgId::RC2 && to->id() == QzAlgId::RC2Old);
    // Lengths up to 40 bits are refused; at exactly 40 both ids would ask for the same 40
    // effective bits.
    if (!allowed || to->length() != algorithm->length() || to->length() <= 40)
        throw QzException(QzErr::InvalidArgument);
    int const effective = to->id() == QzAlgId::RC2Old ? 40 : static_cast<int>(to->length());
    // Only the effective key bits in the context change. The key bytes stay, so the caller can
    // switch back with the returned algorithm, as CryptoMethod::adjustKey does when its second try
    // fails.
    if (EVP_CIPHER_CTX_ctrl(cipherContext.get(), EVP_CTRL_SET_RC2_KEY_BITS, effective, nullptr) <=
        0) {
        ERR_clear_error();
        throw QzException(QzCryptoErr::OpenSSL);
    }
    QzCryptoAlgPtr previous = algorithm;
    algorithm = QzCryptoAlgPtr(to);
    return previous;
}
