/*
 * Holds a key together with its cipher's table row and runs that cipher in CFB, through OpenSSL
 * where the row names an OpenSSL cipher and through libgcrypt otherwise. Keys that are drawn at
 * random or read from a block both pass through create, which checks length and FIPS mode. Each
 * transform starts a cipher state of its own from the key and an IV; apply uses one such state for
 * a single buffer. makeBlock and fromBlock are inverses and share the checksum.
 */
#include "openpgp/PGPSessionKey.h"

#include <gcrypt.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "crypto/InitOpenSSL.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPGcrypt.h"

namespace {

constexpr uint32_t kBlockExtra = 3;  // cipher octet and the two-octet sum
constexpr uint32_t kLongestBlock = 16;

// The CFB cipher of a row, fetched from "default" or, for the ciphers it
// does not serve (CAST5, Blowfish), from "legacy"; 509 when neither has it.
EVP_CIPHER* fetchCipher(char const* name) {
    InitOpenSSL::init();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher) {
        // The failed fetch leaves entries in the thread's OpenSSL error queue. The miss is dealt
        // with here, so they are removed before later code can take them for its own.
        ERR_clear_error();
        if (InitOpenSSL::loadLegacy()) cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    }
    if (!cipher) {
        ERR_clear_error();
        throw QzException(QzPGPErr::UnsupportedAlgorithm);
    }
    // The caller owns this reference and must release it with EVP_CIPHER_free.
    return cipher;
}

// One cipher state in OpenPGP CFB: OpenSSL's CFB with a feedback of the
// block size, or libgcrypt's CFB, which is the same mode.
class PGPCipherTransform final : public QzImplements<QzDataTransform> {
  public:
    PGPCipherTransform(PGPCipher const& cipher, unsigned char const* key, uint32_t keySize,
                       unsigned char const* iv, bool encrypt)
        : encrypting(encrypt) {
        unsigned char zeros[kLongestBlock] = {};
        // libgcrypt is told to read blockSize octets from here, so a row's block must not be
        // longer than kLongestBlock.
        unsigned char const* const start = iv ? iv : zeros;
        if (cipher.openssl) {
            EVP_CIPHER* const algorithm = fetchCipher(cipher.openssl);
            context.reset(EVP_CIPHER_CTX_new());
            bool const ok = context && EVP_CipherInit_ex2(context.get(), algorithm, key, start,
                                                          encrypt ? 1 : 0, nullptr) == 1;
            // An initialised context holds its own reference to the algorithm. Releasing ours
            // before the check covers success and failure alike, since fail throws.
            EVP_CIPHER_free(algorithm);
            if (!ok) fail();
            return;
        }
        qzInitGcrypt();
        gcry_cipher_hd_t opened = nullptr;
        if (gcry_cipher_open(&opened, cipher.gcrypt, GCRY_CIPHER_MODE_CFB, 0) != 0)
            throw QzException(QzPGPErr::UnsupportedAlgorithm);
        // Owned from here on: if setting the key or IV fails, the throw out of the constructor
        // still destroys this member and closes the handle.
        handle.reset(opened);
        if (gcry_cipher_setkey(opened, key, keySize) != 0 ||
            gcry_cipher_setiv(opened, start, cipher.blockSize) != 0)
            fail();
    }

    void* getInterface(unsigned int id) override {
        return id == QzIid::DataTransform ? static_cast<QzDataTransform*>(this) : nullptr;
    }
    unsigned int capabilities() override { return 0; }
    unsigned int inputBlockSize() override { return 1; }
    unsigned int outputBlockSize() override { return 1; }

    // CFB gives one octet out for each octet in and the state remembers its place within a block,
    // so data may be split anywhere: 5 octets and then 11 give the same as 16 at once. The calls
    // must follow the order of the data. The last argument is ignored because there is no padding
    // to finish.
    unsigned int transform(void const* in, unsigned int inSize, void* out, unsigned int outSize,
                           bool) override {
        if (inSize == 0) return 0;
        if (!in || !out) throw QzException(QzErr::MissingObject);
        // EVP_CipherUpdate takes its length as an int, hence the upper limit.
        if (outSize < inSize || inSize > INT_MAX) throw QzException(QzErr::InvalidArgument);
        auto const* const source = static_cast<unsigned char const*>(in);
        auto* const target = static_cast<unsigned char*>(out);
        if (context) {
            int produced = 0;
            if (EVP_CipherUpdate(context.get(), target, &produced, source,
                                 static_cast<int>(inSize)) != 1 ||
                static_cast<unsigned int>(produced) != inSize)
                fail();
            return inSize;
        }
        gcry_error_t const status =
            encrypting ? gcry_cipher_encrypt(handle.get(), target, outSize, source, inSize)
                       : gcry_cipher_decrypt(handle.get(), target, outSize, source, inSize);
        if (status != 0) fail();
        return inSize;
    }

  private:
    ~PGPCipherTransform() override = default;
    [[noreturn]] static void fail() {
        ERR_clear_error();
        throw QzException(QzCryptoErr::OpenSSL);
    }

    struct FreeContext {
        void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
    };
    struct CloseHandle {
        void operator()(gcry_cipher_hd_t h) const noexcept { gcry_cipher_close(h); }
    };
    // After construction exactly one of these two is set; transform chooses its library by testing
    // context.
    std::unique_ptr<EVP_CIPHER_CTX, FreeContext> context;
    std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CloseHandle> handle;
    // Needed by the libgcrypt path only; an OpenSSL context was given its direction when it was
    // initialised.
    bool encrypting;
};

// The sum modulo 65536. A key of 32 octets reaches 8,160 at most, so nothing is cut off there.
uint16_t checksum(unsigned char const* octets, uint32_t size) noexcept {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; ++i)
        sum += octets[i];
    return static_cast<uint16_t>(sum);
}

}  // namespace

PGPSessionKey::PGPSessionKey(PGPCipher const& cipher, SimpleSecureBuffer&& octets) noexcept
    : row(&cipher), key(std::move(octets)) {}

QzPtr<PGPSessionKey> PGPSessionKey::create(PGPCipher const& cipher, unsigned char const* octets,
                                           uint32_t size) {
    if (!octets || size != cipher.keyLength) throw QzException(QzCryptoErr::KeyUnwrap);
    if (!cipher.fips && qzIsFIPS()) throw QzException(QzCryptoErr::NotInFips);
    SimpleSecureBuffer held;
    held.assign(octets, size);
    return qzMake<PGPSessionKey>(cipher, std::move(held));
}

QzPtr<PGPSessionKey> PGPSessionKey::random(PGPCipher const& cipher) {
    SimpleSecureBuffer octets;
    octets.allocate(cipher.keyLength, true);
    qzGetDefaultProvider()->getPrivateRandom(octets.getData(), cipher.keyLength);
    return create(cipher, octets.getData(), cipher.keyLength);
}

QzPtr<PGPSessionKey> PGPSessionKey::fromBlock(unsigned char const* block, uint32_t size) {
    if (!block || size < kBlockExtra) throw QzException(QzCryptoErr::KeyUnwrap);
    uint32_t const keySize = size - kBlockExtra;
    // High octet first: 0x01 0x2C is 300.
    uint16_t const stored = static_cast<uint16_t>(block[size - 2] << 8 | block[size - 1]);
    // The sum covers the key but not the cipher octet before it. Testing it first means that a
    // badly decrypted block usually ends as KeyUnwrap and not as an unsupported cipher.
    if (checksum(block + 1, keySize) != stored) throw QzException(QzCryptoErr::KeyUnwrap);
    PGPCipher const& cipher = qzFindPGPCipher(block[0]);
    if (cipher.keyLength != keySize) throw QzException(QzCryptoErr::KeyUnwrap);
    return create(cipher, block + 1, keySize);
}

void PGPSessionKey::makeBlock(SimpleSecureBuffer& block) const {
    // For a 16-octet key the block has 19 octets: the cipher at 0, the key at 1 to 16, the sum at
    // 17 and 18.
    block.allocate(key.getSize() + kBlockExtra, true);
    unsigned char* const out = block.getData();
    out[0] = row->octet;
    std::memcpy(out + 1, key.getData(), key.getSize());
    uint16_t const sum = checksum(key.getData(), key.getSize());
    out[key.getSize() + 1] = static_cast<unsigned char>(sum >> 8);
    out[key.getSize() + 2] = static_cast<unsigned char>(sum);
}

QzDataTransformPtr PGPSessionKey::createTransform(bool encrypt, unsigned char const* iv) const {
    return qzMake<PGPCipherTransform>(*row, key.getData(), key.getSize(), iv, encrypt);
}

void PGPSessionKey::apply(bool encrypt, unsigned char const* iv, unsigned char const* in,
                          unsigned char* out, uint32_t size) const {
    // With nothing to do no cipher state is built, and null pointers are accepted.
    if (size == 0) return;
    QzDataTransformPtr const transform = createTransform(encrypt, iv);
    transform->transform(in, size, out, size, true);
}
