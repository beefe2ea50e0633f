// PGPKeyMaterial: the key packet taken apart, its secret part unlocked, and
// the public-key operations over OpenSSL (RSA, DSA) and libgcrypt
// (ElGamal).
#include "openpgp/PGPKeyMaterial.h"

#include <gcrypt.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "crypto/InitOpenSSL.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPAlgorithms.h"
#include "openpgp/PGPBodyReader.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPGcrypt.h"
#include "openpgp/PGPS2K.h"
#include "openpgp/PGPSessionKey.h"

namespace {

// Any tag other than these two makes parsePublic treat the whole body as public, so no secret part
// is looked for.
constexpr uint8_t kSecretKeyTag = 5;
constexpr uint8_t kSecretSubkeyTag = 7;
// The octet of an old-style public key packet header with a two-octet length. It is hashed in
// front of the version 4 key body to make the fingerprint, whatever header the packet really came
// with.
constexpr uint8_t kFingerprintTag = 0x99;
// The first octet of the secret part says how it is protected. 254 means encrypted and ending in a
// SHA-1, 255 means encrypted and ending in a 16-bit sum, and 0 means in the clear, also with the
// sum.
constexpr uint8_t kUsageSha1 = 254;
constexpr uint8_t kUsageChecksum = 255;
constexpr unsigned char kGnuS2K = 101;  // GnuPG's extension: no secret in the packet
constexpr uint32_t kSha1Length = 20;
constexpr uint32_t kChecksumLength = 2;

// The integers of each algorithm the system uses, and what it can do.
struct KeyRow {
    // The two counts tell parsePublic and takeSecret how many integers to read, so a wrong one
    // shifts everything after it. The integers keep packet order: n, e for RSA, p, q, g, y for DSA
    // and p, g, y for Elgamal; the secret ones are d, p, q, u for RSA and a single x for the
    // others.
    uint8_t algorithm;
    uint8_t publicCount;
    uint8_t secretCount;
    wchar_t const* name;
    bool sign;
    bool encrypt;
};
// An algorithm without a row here leaves a key unparsed, and an unparsed key can neither sign,
// verify, encrypt nor decrypt. The last two columns are what canSign and canEncrypt answer.
constexpr KeyRow kKeys[] = {
    {QzPGPKeyAlg::RSA, 2, 4, L"RSA", true, true},
    {QzPGPKeyAlg::RSAEncrypt, 2, 4, L"RSA", false, true},
    {QzPGPKeyAlg::RSASign, 2, 4, L"RSA", true, false},
    {QzPGPKeyAlg::Elgamal, 3, 1, L"Elgamal", false, true},
    {QzPGPKeyAlg::DSA, 4, 1, L"DSA", true, false},
    // Read so that a ring holding one loads; never used.
    {QzPGPKeyAlg::ElgamalSignEncrypt, 3, 1, L"Elgamal", false, false},
};

// Null means the algorithm has no row; callers must test for it before they read a count or a
// name.
KeyRow const* findKey(uint8_t algorithm) noexcept {
    for (KeyRow const& row : kKeys)
        if (row.algorithm == algorithm) return &row;
    return nullptr;
}

bool isRsa(uint8_t algorithm) noexcept {
    return algorithm == QzPGPKeyAlg::RSA || algorithm == QzPGPKeyAlg::RSAEncrypt ||
           algorithm == QzPGPKeyAlg::RSASign;
}

// The sign-and-encrypt variant is left out on purpose of its row: decrypt asks this and so refuses
// such a key, although its integers are laid out the same way.
bool isElgamal(uint8_t algorithm) noexcept {
    return algorithm == QzPGPKeyAlg::Elgamal;
}

struct DigestName {
    uint16_t id;
    char const* name;
};
// These are the names EVP_MD_fetch is given. An RSA signature carries its hash's identifier inside
// the padding, so the name must match the hash that made the digest.
constexpr DigestName kDigests[] = {
    {QzAlgId::MD5, "MD5"},         {QzAlgId::SHA1, "SHA1"},       {QzAlgId::SHA256, "SHA2-256"},
    {QzAlgId::SHA384, "SHA2-384"}, {QzAlgId::SHA512, "SHA2-512"},
};

char const* digestName(uint16_t id) {
    for (DigestName const& row : kDigests)
        if (row.id == id) return row.name;
    throw QzException(QzPGPErr::UnsupportedAlgorithm);
}

// The bits of a magnitude, most significant octet first.
uint32_t bitLength(unsigned char const* value, uint32_t length) noexcept {
    // Leading zero octets carry no bits. For 00 01 FF the first is dropped, two octets give 16,
    // and the top octet 01 needs seven shifts to bring its bit up, which leaves 9.
    while (length && *value == 0) {
        ++value;
        --length;
    }
    // An empty or all-zero value must leave here: the loop below ends only when it meets a set
    // bit.
    if (!length) return 0;
    uint32_t bits = length * 8;
    for (unsigned char top = *value; !(top & 0x80); top = static_cast<unsigned char>(top << 1))
        --bits;
    return bits;
}

[[noreturn]] void openSSLFailed(uint32_t code) {
    // OpenSSL's error queue belongs to the thread and outlives the call. It is emptied before the
    // throw so that a later failure is not read as this one.
    ERR_clear_error();
    throw QzException(code);
}

struct FreeBN {
    // Clears the number's memory as it frees it, for public and secret values alike, so no caller
    // has to pick a deleter.
    void operator()(BIGNUM* n) const noexcept { BN_clear_free(n); }
};
using BN = std::unique_ptr<BIGNUM, FreeBN>;
struct FreeCtx {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, FreeCtx>;

// The result is owned by the caller. A secret value is made with BN_secure_new and marked for
// constant-time arithmetic; the flag is set after the octets are loaded, before any calculation
// uses the number.
BN toBN(unsigned char const* data, uint32_t size, bool secret) {
    BN value(secret ? BN_secure_new() : BN_new());
    if (!value || !BN_bin2bn(data, static_cast<int>(size), value.get()))
        openSSLFailed(QzErr::OutOfMemory);
    if (secret) BN_set_flags(value.get(), BN_FLG_CONSTTIME);
    return value;
}

// An OpenSSL key of type from the named integers.
EVP_PKEY* makeKey(char const* type, std::vector<std::pair<char const*, BIGNUM*>> const& params,
                  bool withPrivate) {
    InitOpenSSL::init();
    std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> build(OSSL_PARAM_BLD_new(),
                                                                     OSSL_PARAM_BLD_free);
    if (!build) openSSLFailed(QzErr::OutOfMemory);
    // The builder keeps pointers to these numbers and reads them when the parameter list is made
    // below. The caller's BIGNUMs must therefore live until this function returns.
    for (auto const& [name, value] : params)
        if (OSSL_PARAM_BLD_push_BN(build.get(), name, value) != 1)
            openSSLFailed(QzCryptoErr::OpenSSL);
    std::unique_ptr<OSSL_PARAM, void (*)(OSSL_PARAM*)> list(OSSL_PARAM_BLD_to_param(build.get()),
                                                            OSSL_PARAM_free);
    PKeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    // The selection must agree with params: EVP_PKEY_KEYPAIR when a private value was pushed,
    // EVP_PKEY_PUBLIC_KEY when not. The key returned belongs to the caller, who frees it with
    // EVP_PKEY_free.
    if (!list || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          list.get()) != 1)
        openSSLFailed(QzCryptoErr::OpenSSL);
    return key;
}

// libgcrypt numbers, secret ones made in its secure memory.
struct FreeMpi {
    void operator()(gcry_mpi_t m) const noexcept { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, FreeMpi>;
struct FreeSexp {
    void operator()(gcry_sexp_t s) const noexcept { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, FreeSexp>;

Mpi toMpi(unsigned char const* data, uint32_t size, bool secret) {
    gcry_mpi_t value = nullptr;
    if (!secret) {
        if (gcry_mpi_scan(&value, GCRYMPI_FMT_USG, data, size, nullptr) != 0)
            throw QzException(QzErr::InvalidArgument);
        return Mpi(value);
    }
    // Scanned from secure memory, the number is made in secure memory.
    void* const held = gcry_malloc_secure(size ? size : 1);
    if (!held) throw QzException(QzErr::OutOfMemory);
    if (size) std::memcpy(held, data, size);
    gcry_error_t const status = gcry_mpi_scan(&value, GCRYMPI_FMT_USG, held, size, nullptr);
    // Freed before the status is looked at, so the copy of the secret goes away on the failing
    // path as well.
    gcry_free(held);
    if (status != 0) throw QzException(QzErr::InvalidArgument);
    return Mpi(value);
}

void appendMpi(QzBuffer& out, gcry_mpi_t value) {
    size_t length = 0;
    // With no buffer the first call just measures. The second writes into a buffer of that length,
    // and is skipped when the value has no octets at all.
    if (gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, value) != 0)
        throw QzException(QzCryptoErr::KeyWrap);
    QzBuffer octets;
    octets.allocate(static_cast<uint32_t>(length ? length : 1), true);
    if (length && gcry_mpi_print(GCRYMPI_FMT_USG, octets.getData(), length, &length, value) != 0)
        throw QzException(QzCryptoErr::KeyWrap);
    qzAppendPGPMpi(out, octets.getData(), static_cast<uint32_t>(length));
}

Mpi sexpMpi(gcry_sexp_t list, char const* token) {
    // The token finds the sublist that starts with that name, such as (a N), and element 1 of it
    // is the number N. The number is a new one, so it stays valid after the sublist is released.
    Sexp const part(gcry_sexp_find_token(list, token, 0));
    gcry_mpi_t const value = part ? gcry_sexp_nth_mpi(part.get(), 1, GCRYMPI_FMT_USG) : nullptr;
    if (!value) throw QzException(QzCryptoErr::KeyWrap);
    return Mpi(value);
}

// The next integer of in as modulus octets, zeros in front: OpenSSL takes
// RSA values at the modulus's full length, OpenPGP drops leading zeros.
// One longer than the modulus throws 104.
QzBuffer modulusSized(PGPBodyReader& in, uint32_t modulus) {
    uint32_t length = 0;
    unsigned char const* value = in.mpi(length);
    // Zeros are stripped before the length is compared, so an integer written with spare zeros in
    // front is not refused for being long.
    while (length && *value == 0) {
        ++value;
        --length;
    }
    if (length > modulus) throw QzException(QzErr::InvalidArgument);
    QzBuffer padded;
    padded.allocate(modulus, true);
    // The value is set against the right-hand end. With a modulus of 256 octets and a value of
    // 254, it starts at octet 2 and the two before it stay zero.
    if (length) std::memcpy(padded.getData() + modulus - length, value, length);
    return padded;
}

}  // namespace

PGPKeyMaterial::~PGPKeyMaterial() {
    // lock drops the secret integers and the private handle under the mutex; the public handle
    // holds no secret and lasts until here. EVP_PKEY_free accepts null, so a key that was never
    // used needs no test.
    lock();
    EVP_PKEY_free(publicHandle);
}

QzPtr<PGPKeyMaterial> PGPKeyMaterial::parse(uint8_t tag, unsigned char const* data, uint32_t size) {
    if (!data || size == 0) throw QzException(QzErr::InvalidArgument);
    QzPtr<PGPKeyMaterial> key = qzMake<PGPKeyMaterial>();
    // Everything parsed later is kept as an offset into body, not as a pointer, so body must not
    // change for as long as the key lives.
    key->body.assign(data, size);
    key->parsePublic(tag);
    return key;
}

void PGPKeyMaterial::parsePublic(uint8_t tag) {
    PGPBodyReader in(body.getData(), body.getSize());
    keyVersion = in.byte();
    bool const secretPacket = tag == kSecretKeyTag || tag == kSecretSubkeyTag;
    // For a public packet the whole body is public and this stands. For a secret packet it is
    // moved back below, once the public integers have been walked.
    publicEnd = body.getSize();
    // A version not known here ends the parse with neither key ID nor integers set. The key is
    // still returned, not refused with an exception.
    if (keyVersion != 2 && keyVersion != 3 && keyVersion != 4) return;
    creation = in.u32();
    // Versions 2 and 3 carry a validity period in days between the creation time and the
    // algorithm; version 4 has no such field, and reading one would shift all that follows.
    if (keyVersion != 4) days = in.u16();
    keyAlgorithm = in.byte();
    KeyRow const* const row = findKey(keyAlgorithm);
    // Versions 2 and 3 are taken with RSA alone, since their key ID is cut from an RSA modulus.
    if (row && (keyVersion == 4 || isRsa(keyAlgorithm))) {
        for (uint8_t i = 0; i < row->publicCount; ++i) {
            uint32_t length = 0;
            unsigned char const* const value = in.mpi(length);
            integers.push_back({static_cast<uint32_t>(value - body.getData()), length});
        }
        parsed = true;
    } else if (keyVersion == 4 &&
               (keyAlgorithm == QzPGPKeyAlg::ECDH || keyAlgorithm == QzPGPKeyAlg::ECDSA ||
                keyAlgorithm == QzPGPKeyAlg::EdDSA)) {
        // Curve keys are not used, but their public part is walked so that
        // their key IDs, and the secret keys behind them, are right.
        in.take(in.byte());
        uint32_t length = 0;
        in.mpi(length);
        // ECDH has one more length-prefixed field after the point, the key derivation parameters.
        // Left unread, it would put the end of the public part, and so the key ID, wrong.
        if (keyAlgorithm == QzPGPKeyAlg::ECDH) in.take(in.byte());
    } else if (secretPacket) {
        // Where the public part of an unknown algorithm ends is unknown:
        // the key is kept, without a secret part.
        return;
    }
    // The reader now stands just past the public part. Cutting here gives a secret packet the same
    // fingerprint, and so the same key ID, as the public packet of the same key.
    if (secretPacket) publicEnd = static_cast<uint32_t>(in.position() - body.getData());

    if (keyVersion == 4) {
        // The hash begins with the tag octet and the public length, high octet first. A 2048-bit
        // RSA key with a three-octet e has 6 + 258 + 5 = 269 octets, so the head is 99 01 0D.
        unsigned char const head[3] = {kFingerprintTag, static_cast<unsigned char>(publicEnd >> 8),
                                       static_cast<unsigned char>(publicEnd)};
        QzHashPtr const sha1 = qzGetDefaultProvider()->createHash(QzAlgId::SHA1);
        sha1->calculate(head, sizeof head);
        sha1->calculate(body.getData(), publicEnd);
        QzBuffer fingerprint;
        sha1->getHashValue(fingerprint);
        // The key ID is the tail of the SHA-1 fingerprint, so the copy starts kKeyIdSize octets
        // before the end of its 20.
        std::memcpy(id, fingerprint.getData() + kSha1Length - kKeyIdSize, kKeyIdSize);
    } else if (parsed) {
        // Version 3: the low 64 bits of the modulus.
        Span const& n = integers[0];
        // With a shorter modulus the copy would start in front of the integer and take in octets
        // that are not part of it.
        if (n.length < kKeyIdSize) throw QzException(QzErr::InvalidArgument);
        std::memcpy(id, body.getData() + n.offset + n.length - kKeyIdSize, kKeyIdSize);
    }
    // Curve keys leave here with their ID set but without a secret part, because parsed stays
    // unset for them.
    if (!secretPacket || !parsed) return;

    // This points at the usage octet, not past it: unlock starts a new reader here and reads the
    // usage, cipher and specifier again. Nothing but the offset and the protection is kept from
    // this walk.
    secretOffset = publicEnd;
    protection = in.byte();
    if (protection == kUsageSha1 || protection == kUsageChecksum) {
        qzFindPGPCipher(in.byte());
        unsigned char const* const spec = in.position();
        // Tested before the specifier is measured, because this type is an extension of GnuPG and
        // stands for a secret kept elsewhere, so there is nothing behind it to unlock.
        if (in.remaining() >= 1 && spec[0] == kGnuS2K) {
            stub = true;
            return;
        }
        in.take(qzS2KLength(spec, in.remaining()));
    } else if (protection != 0) {
        // The older form that names a cipher with an MD5 key: not offered.
        stub = true;
    }
}

wchar_t const* PGPKeyMaterial::algorithmName() const noexcept {
    // A key whose integers were not read is called Unknown, even a curve key; nameOf, which goes
    // by the algorithm number alone, does give curve keys their names.
    KeyRow const* const row = parsed ? findKey(keyAlgorithm) : nullptr;
    return row ? row->name : L"Unknown";
}

bool PGPKeyMaterial::checksSignaturesOf(uint8_t algorithm) noexcept {
    // Goes by the algorithm number, with no key at hand: true for RSA, sign-only RSA and DSA.
    KeyRow const* const row = findKey(algorithm);
    return row && row->sign;
}

wchar_t const* PGPKeyMaterial::nameOf(uint8_t algorithm) noexcept {
    // The curve algorithms have no row in the table, so their names must be given before the
    // lookup.
    switch (algorithm) {
        case QzPGPKeyAlg::ECDH:
            return L"ECDH";
        case QzPGPKeyAlg::ECDSA:
            return L"ECDSA";
        case QzPGPKeyAlg::EdDSA:
            return L"EdDSA";
        default:
            break;
    }
    KeyRow const* const row = findKey(algorithm);
    return row ? row->name : L"Unknown";
}

bool PGPKeyMaterial::canSign() const noexcept {
    // This tells what the algorithm allows, not whether the secret part is there or unlocked: sign
    // can still throw for a key that answers true.
    KeyRow const* const row = parsed ? findKey(keyAlgorithm) : nullptr;
    return row && row->sign;
}

bool PGPKeyMaterial::canEncrypt() const noexcept {
    KeyRow const* const row = parsed ? findKey(keyAlgorithm) : nullptr;
    return row && row->encrypt;
}

uint32_t PGPKeyMaterial::qbits() const noexcept {
    if (!parsed || keyAlgorithm != QzPGPKeyAlg::DSA) return 0;
    // Integer 1 of a DSA key is q, whose size sets how large a digest the key can make full use
    // of. Other keys answer 0.
    return bitLength(body.getData() + integers[1].offset, integers[1].length);
}

uint32_t PGPKeyMaterial::bits() const noexcept {
    if (!parsed) return 0;
    // Integer 0 is the modulus n for RSA and the prime p for DSA and Elgamal, so its true bit
    // length is the key's size, without counting leading zeros.
    return bitLength(body.getData() + integers[0].offset, integers[0].length);
}

bool PGPKeyMaterial::isUnlocked() {
    std::lock_guard<std::mutex> hold(mutex);
    // A successful unlock leaves at least one entry, so an empty vector means locked. The answer
    // can be out of date once the mutex is let go, and sign and decrypt check again under their
    // own hold.
    return !secrets.empty();
}

void PGPKeyMaterial::lock() {
    std::lock_guard<std::mutex> hold(mutex);
    // The private handle is built from these integers and has to go with them: privateKey returns
    // an existing handle without looking at secrets, so a handle left behind would keep a locked
    // key usable.
    secrets.clear();
    EVP_PKEY_free(privateHandle);
    privateHandle = nullptr;
}

// Called by unlock with the mutex held. The data is the secret integers followed by a check of 20
// or 2 octets. False means that they do not fit together, which is how a wrong passphrase shows,
// and secrets is then left untouched.
bool PGPKeyMaterial::takeSecret(unsigned char const* data, uint32_t size, bool sha1Check) {
    KeyRow const* const row = findKey(keyAlgorithm);
    uint32_t const check = sha1Check ? kSha1Length : kChecksumLength;
    if (!row || size < check) return false;
    uint32_t const mpiSize = size - check;
    std::vector<SimpleSecureBuffer> values;
    try {
        PGPBodyReader in(data, mpiSize);
        for (uint8_t i = 0; i < row->secretCount; ++i) {
            uint32_t length = 0;
            unsigned char const* const value = in.mpi(length);
            // The slot is added even for an integer of no octets, because privateKey and decrypt
            // find the secrets by position.
            values.emplace_back();
            if (length) values.back().assign(value, length);
        }
        // The integers must fill the space up to the check exactly; octets left over mean that the
        // lengths read were not real ones.
        if (in.remaining() != 0) return false;
    } catch (QzException const&) {
        // A wrong passphrase gives integers that do not fit.
        return false;
    }
    // The integers having parsed is not proof enough, as a wrong key can give lengths that happen
    // to fit, so the check over their octets decides.
    if (sha1Check) {
        QzHashPtr const sha1 = qzGetDefaultProvider()->createHash(QzAlgId::SHA1);
        sha1->calculate(data, mpiSize);
        QzBuffer digest;
        sha1->getHashValue(digest);
        if (!qzHashValueEquals(digest, data + mpiSize, kSha1Length)) return false;
    } else {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < mpiSize; ++i)
            sum += data[i];
        // Just the low 16 bits of the sum count. For 258 octets of FF the sum is 65790, or 100FE
        // in hex, and the stored check is 00 FE.
        if ((sum & 0xFFFF) != (static_cast<uint32_t>(data[mpiSize]) << 8 | data[mpiSize + 1]))
            return false;
    }
    // Reached after both tests, so secrets changes from empty to complete in one step and never
    // holds part of a key.
    secrets = std::move(values);
    return true;
}

bool PGPKeyMaterial::unlock(char const* passphrase) {
    std::lock_guard<std::mutex> hold(mutex);
    // A key already unlocked answers true without looking at the passphrase, so true does not show
    // that this passphrase is the right one.
    if (!secrets.empty()) return true;
    // Having no secret to unlock is an exception, while a missing or wrong passphrase is a plain
    // false that lets the caller ask again.
    if (!hasSecret()) throw QzException(QzErr::WrongKind);
    PGPBodyReader in(body.getData() + secretOffset, body.getSize() - secretOffset);
    uint8_t const usage = in.byte();
    // Unprotected integers need no passphrase, so this comes before the null test and a null one
    // is fine here. Their check is the 16-bit sum.
    if (usage == 0) return takeSecret(in.position(), in.remaining(), false);
    if (!passphrase) return false;
    PGPCipher const& cipher = qzFindPGPCipher(in.byte());
    unsigned char const* const spec = in.position();
    uint32_t const specLength = qzS2KLength(spec, in.remaining());
    // After the specifier comes an IV of one cipher block, then the encrypted integers with their
    // check up to the end of the body.
    in.take(specLength);
    unsigned char const* const iv = in.take(cipher.blockSize);
    SimpleSecureBuffer key;
    key.allocate(cipher.keyLength, true);
    qzDecodeS2K(spec, specLength, passphrase, key.getData(), cipher.keyLength);
    QzPtr<PGPSessionKey> const protector =
        PGPSessionKey::create(cipher, key.getData(), cipher.keyLength);
    uint32_t const size = in.remaining();
    if (size == 0) return false;
    SimpleSecureBuffer plain;
    plain.allocate(size, false);
    // Decrypts into plain and leaves body as it was, so the key can be locked and unlocked again
    // from the same octets.
    protector->apply(false, iv, in.position(), plain.getData(), size);
    return takeSecret(plain.getData(), size, usage == kUsageSha1);
}

EVP_PKEY* PGPKeyMaterial::makeDsa(BIGNUM* x) {
    // Reads the public integers from body as BIGNUMs. They are held to the end of this function,
    // which covers the time makeKey needs them.
    auto const integer = [this](unsigned int i) {
        return toBN(body.getData() + integers[i].offset, integers[i].length, false);
    };
    BN const p = integer(0), q = integer(1), g = integer(2), y = integer(3);
    std::vector<std::pair<char const*, BIGNUM*>> params = {{OSSL_PKEY_PARAM_FFC_P, p.get()},
                                                           {OSSL_PKEY_PARAM_FFC_Q, q.get()},
                                                           {OSSL_PKEY_PARAM_FFC_G, g.get()},
                                                           {OSSL_PKEY_PARAM_PUB_KEY, y.get()}};
    // Without x the result is a public key for verify; with x the same four public values go in
    // beside it and make a key pair. x stays owned by the caller.
    if (x) params.emplace_back(OSSL_PKEY_PARAM_PRIV_KEY, x);
    return makeKey("DSA", params, x != nullptr);
}

EVP_PKEY* PGPKeyMaterial::publicKey() {
    // Built at first use and then kept until the destructor. verify and encrypt call this with the
    // mutex held, which keeps two threads from both building it. The pointer is lent, so callers
    // must not free it.
    if (publicHandle) return publicHandle;
    if (!parsed) throw QzException(QzErr::WrongKind);
    auto const integer = [this](unsigned int i) {
        return toBN(body.getData() + integers[i].offset, integers[i].length, false);
    };
    if (isRsa(keyAlgorithm)) {
        BN const n = integer(0), e = integer(1);
        publicHandle = makeKey(
            "RSA", {{OSSL_PKEY_PARAM_RSA_N, n.get()}, {OSSL_PKEY_PARAM_RSA_E, e.get()}}, false);
    } else if (keyAlgorithm == QzPGPKeyAlg::DSA) {
        publicHandle = makeDsa(nullptr);
    } else {
        // Elgamal ends here, as its work is done by libgcrypt from the integers themselves;
        // encrypt asks for this handle in its RSA branch alone.
        throw QzException(QzErr::InvalidArgument);
    }
    return publicHandle;
}

// Caller holds the mutex.
EVP_PKEY* PGPKeyMaterial::privateKey() {
    // The handle lives until lock is called and must not be used once the mutex is released, since
    // another thread may lock the key then.
    if (privateHandle) return privateHandle;
    if (secrets.empty()) throw QzException(QzErr::WrongKind);
    auto const integer = [this](unsigned int i) {
        return toBN(body.getData() + integers[i].offset, integers[i].length, false);
    };
    auto const secret = [this](unsigned int i) {
        return toBN(secrets[i].getData(), secrets[i].getSize(), true);
    };
    if (isRsa(keyAlgorithm)) {
        // OpenPGP keeps p < q and u = p^-1 mod q; OpenSSL's coefficient is
        // the second factor's inverse modulo the first, so the factors go
        // in swapped and u is that coefficient.
        BN const n = integer(0), e = integer(1), d = secret(0), p = secret(2), q = secret(1),
                 u = secret(3);
        // The packet has no CRT exponents, so they are worked out: d mod (p-1) and d mod (q-1),
        // with p and q already swapped. For stored factors 5 and 11, p is 11 and q is 5; with d =
        // 27 the exponents are 27 mod 10 = 7 and 27 mod 4 = 3, and u is 9, since 5 * 9 = 45 = 1
        // mod 11.
        BN const dp(BN_secure_new()), dq(BN_secure_new()), pm1(BN_secure_new()),
            qm1(BN_secure_new());
        std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> bn(BN_CTX_secure_new(), BN_CTX_free);
        if (!dp || !dq || !pm1 || !qm1 || !bn || !BN_copy(pm1.get(), p.get()) ||
            !BN_sub_word(pm1.get(), 1) || !BN_copy(qm1.get(), q.get()) ||
            !BN_sub_word(qm1.get(), 1) || !BN_mod(dp.get(), d.get(), pm1.get(), bn.get()) ||
            !BN_mod(dq.get(), d.get(), qm1.get(), bn.get()))
            openSSLFailed(QzCryptoErr::OpenSSL);
        privateHandle = makeKey("RSA",
                                {{OSSL_PKEY_PARAM_RSA_N, n.get()},
                                 {OSSL_PKEY_PARAM_RSA_E, e.get()},
                                 {OSSL_PKEY_PARAM_RSA_D, d.get()},
                                 {OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()},
                                 {OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()},
                                 {OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()},
                                 {OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()},
                                 {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, u.get()}},
                                true);
    } else if (keyAlgorithm == QzPGPKeyAlg::DSA) {
        BN const x = secret(0);
        privateHandle = makeDsa(x.get());
    } else {
        throw QzException(QzErr::InvalidArgument);
    }
    return privateHandle;
}

bool PGPKeyMaterial::verify(uint16_t hashId, QzBuffer const& digest, unsigned char const* sig,
                            uint32_t size) {
    // A key that cannot sign, a missing signature and an empty digest all count as not verified,
    // with no exception.
    if (!parsed || !canSign() || !sig || digest.getSize() == 0) return false;
    std::lock_guard<std::mutex> hold(mutex);
    try {
        EVP_PKEY* const key = publicKey();
        PKeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
        if (!context || EVP_PKEY_verify_init(context.get()) != 1)
            openSSLFailed(QzCryptoErr::OpenSSL);
        PGPBodyReader in(sig, size);
        int result = 0;
        if (isRsa(keyAlgorithm)) {
            uint32_t const modulus = static_cast<uint32_t>(EVP_PKEY_get_size(key));
            QzBuffer const padded = modulusSized(in, modulus);
            // Setting the hash makes OpenSSL expect its identifier inside the padding, so a
            // signature made over another hash fails even if the digest octets are the same. An
            // unsupported hash throws here and comes out as false.
            EVP_MD* const md = EVP_MD_fetch(nullptr, digestName(hashId), nullptr);
            if (!md || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
                EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1) {
                EVP_MD_free(md);
                openSSLFailed(QzCryptoErr::OpenSSL);
            }
            EVP_MD_free(md);
            result = EVP_PKEY_verify(context.get(), padded.getData(), modulus, digest.getData(),
                                     digest.getSize());
        } else {
            // OpenPGP stores r and s as two integers, while OpenSSL verifies the DER form, so the
            // pair is put together and encoded first.
            uint32_t rLength = 0, sLength = 0;
            unsigned char const* const r = in.mpi(rLength);
            unsigned char const* const s = in.mpi(sLength);
            std::unique_ptr<DSA_SIG, void (*)(DSA_SIG*)> pair(DSA_SIG_new(), DSA_SIG_free);
            BN rn = toBN(r, rLength, false), sn = toBN(s, sLength, false);
            if (!pair || DSA_SIG_set0(pair.get(), rn.get(), sn.get()) != 1)
                openSSLFailed(QzCryptoErr::OpenSSL);
            // DSA_SIG_set0 took both numbers over when it succeeded. They are released here so
            // that they are not freed twice; had it failed, rn and sn would still own them.
            rn.release();
            sn.release();
            unsigned char* der = nullptr;
            int const derLength = i2d_DSA_SIG(pair.get(), &der);
            if (derLength <= 0) openSSLFailed(QzCryptoErr::OpenSSL);
            result = EVP_PKEY_verify(context.get(), der, static_cast<size_t>(derLength),
                                     digest.getData(), digest.getSize());
            OPENSSL_free(der);
        }
        ERR_clear_error();
        // OpenSSL answers 1 for a match, 0 for a mismatch and a negative number for an error, so
        // the comparison must be with 1 and not just for non-zero.
        return result == 1;
    } catch (QzException const&) {
        // Integers that do not parse make no valid signature.
        ERR_clear_error();
        return false;
    }
}

// Unlike verify, this reports failure by throwing. The digest must already be calculated with the
// hash that hashId names, and the key must be unlocked, or privateKey throws.
void PGPKeyMaterial::sign(uint16_t hashId, QzBuffer const& digest, QzBuffer& out) {
    if (!parsed || !canSign()) throw QzException(QzErr::InvalidArgument);
    std::lock_guard<std::mutex> hold(mutex);
    EVP_PKEY* const key = privateKey();
    PKeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context || EVP_PKEY_sign_init(context.get()) != 1) openSSLFailed(QzCryptoErr::OpenSSL);
    if (isRsa(keyAlgorithm)) {
        EVP_MD* const md = EVP_MD_fetch(nullptr, digestName(hashId), nullptr);
        bool const ok = md && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_CTX_set_signature_md(context.get(), md) == 1;
        EVP_MD_free(md);
        if (!ok) openSSLFailed(QzCryptoErr::OpenSSL);
    }
    size_t length = 0;
    // The first call gives the room needed. For DSA that is an upper bound, as the DER length
    // varies with r and s, and the second call sets length to what was written; from there on
    // length counts, not the buffer's size.
    if (EVP_PKEY_sign(context.get(), nullptr, &length, digest.getData(), digest.getSize()) != 1)
        openSSLFailed(QzCryptoErr::OpenSSL);
    QzBuffer signature;
    signature.allocate(static_cast<uint32_t>(length), true);
    if (EVP_PKEY_sign(context.get(), signature.getData(), &length, digest.getData(),
                      digest.getSize()) != 1)
        openSSLFailed(QzCryptoErr::OpenSSL);
    // Emptied once OpenSSL has signed, so a locked key or a failed signature leaves the caller's
    // buffer as it was.
    out.release();
    if (isRsa(keyAlgorithm)) {
        qzAppendPGPMpi(out, signature.getData(), static_cast<uint32_t>(length));
        return;
    }
    // d2i_DSA_SIG moves the pointer it is given, so it gets a copy and not the buffer's own.
    unsigned char const* der = signature.getData();
    std::unique_ptr<DSA_SIG, void (*)(DSA_SIG*)> pair(
        d2i_DSA_SIG(nullptr, &der, static_cast<long>(length)), DSA_SIG_free);
    if (!pair) openSSLFailed(QzCryptoErr::OpenSSL);
    BIGNUM const* r = nullptr;
    BIGNUM const* s = nullptr;
    // r and s still belong to pair, which must outlive the loop that writes them out, r first.
    DSA_SIG_get0(pair.get(), &r, &s);
    for (BIGNUM const* value : {r, s}) {
        QzBuffer octets;
        int const n = BN_num_bytes(value);
        octets.allocate(n > 0 ? static_cast<uint32_t>(n) : 1, true);
        BN_bn2bin(value, octets.getData());
        qzAppendPGPMpi(out, octets.getData(), static_cast<uint32_t>(n));
    }
}

void PGPKeyMaterial::encrypt(QzBuffer const& block, QzBuffer& out) {
    if (!parsed || !canEncrypt()) throw QzException(QzCryptoErr::KeyWrap);
    if (block.getSize() == 0) throw QzException(QzErr::InvalidArgument);
    std::lock_guard<std::mutex> hold(mutex);
    // Emptied before the work starts, so after an exception the earlier content is gone and what
    // is in out must not be used.
    out.release();
    if (isRsa(keyAlgorithm)) {
        EVP_PKEY* const key = publicKey();
        PKeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
        size_t length = 0;
        // The call without an output buffer measures. The block must leave room for the padding,
        // at least 11 octets: 245 is the most that a 256-octet modulus takes.
        if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_encrypt(context.get(), nullptr, &length, block.getData(), block.getSize()) !=
                1)
            openSSLFailed(QzCryptoErr::KeyWrap);
        QzBuffer result;
        result.allocate(static_cast<uint32_t>(length), true);
        if (EVP_PKEY_encrypt(context.get(), result.getData(), &length, block.getData(),
                             block.getSize()) != 1 ||
            length != static_cast<size_t>(EVP_PKEY_get_size(key)))
            openSSLFailed(QzCryptoErr::KeyWrap);
        qzAppendPGPMpi(out, result.getData(), static_cast<uint32_t>(length));
        return;
    }
    qzInitGcrypt();
    auto const integer = [this](unsigned int i) {
        return toMpi(body.getData() + integers[i].offset, integers[i].length, false);
    };
    Mpi const p = integer(0), g = integer(1), y = integer(2);
    // Each libgcrypt call below writes its result here, so it must be handed to a Sexp before the
    // next call overwrites the pointer.
    gcry_sexp_t made = nullptr;
    if (gcry_sexp_build(&made, nullptr, "(public-key(elg(p%m)(g%m)(y%m)))", p.get(), g.get(),
                        y.get()) != 0)
        throw QzException(QzCryptoErr::KeyWrap);
    Sexp const key(made);
    // libgcrypt pads the block as PKCS #1 v1.5 (block type 2) to the
    // length of p and draws k itself.
    if (gcry_sexp_build(&made, nullptr, "(data(flags pkcs1)(value%b))",
                        static_cast<int>(block.getSize()), block.getData()) != 0)
        throw QzException(QzCryptoErr::KeyWrap);
    Sexp const data(made);
    if (gcry_pk_encrypt(&made, data.get(), key.get()) != 0) throw QzException(QzCryptoErr::KeyWrap);
    Sexp const result(made);
    // The two halves of an Elgamal result are written a first and then b, the order in which
    // decrypt reads them back.
    appendMpi(out, sexpMpi(result.get(), "a").get());
    appendMpi(out, sexpMpi(result.get(), "b").get());
}

void PGPKeyMaterial::decrypt(unsigned char const* mpis, uint32_t size, SimpleSecureBuffer& block) {
    if (!parsed || !mpis) throw QzException(QzErr::InvalidArgument);
    std::lock_guard<std::mutex> hold(mutex);
    // Checked here for both algorithms, because the Elgamal branch takes x straight from secrets
    // and does not pass through privateKey.
    if (secrets.empty()) throw QzException(QzErr::WrongKind);
    PGPBodyReader in(mpis, size);
    if (isRsa(keyAlgorithm)) {
        EVP_PKEY* const key = privateKey();
        uint32_t const modulus = static_cast<uint32_t>(EVP_PKEY_get_size(key));
        // The integer may have lost leading zeros when it was written, and OpenSSL wants exactly
        // the modulus length.
        QzBuffer const padded = modulusSized(in, modulus);
        PKeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
        size_t produced = 0;
        if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_decrypt(context.get(), nullptr, &produced, padded.getData(), modulus) != 1)
            openSSLFailed(QzCryptoErr::KeyUnwrap);
        SimpleSecureBuffer plain;
        plain.allocate(static_cast<uint32_t>(produced ? produced : 1), true);
        // produced goes in as the room there is and comes back as the length of the block without
        // its padding, which is usually far shorter than the modulus. That length is what block
        // receives.
        if (EVP_PKEY_decrypt(context.get(), plain.getData(), &produced, padded.getData(),
                             modulus) != 1 ||
            produced == 0)
            openSSLFailed(QzCryptoErr::KeyUnwrap);
        block.assign(plain.getData(), static_cast<uint32_t>(produced));
        return;
    }
    if (!isElgamal(keyAlgorithm)) throw QzException(QzCryptoErr::KeyUnwrap);
    qzInitGcrypt();
    uint32_t aLength = 0, bLength = 0;
    unsigned char const* const a = in.mpi(aLength);
    unsigned char const* const b = in.mpi(bLength);
    // Both values are remainders modulo p, so one with more octets than p cannot belong to this
    // key and is refused before libgcrypt sees it.
    if (aLength > integers[0].length || bLength > integers[0].length)
        throw QzException(QzErr::InvalidArgument);
    auto const integer = [this](unsigned int i) {
        return toMpi(body.getData() + integers[i].offset, integers[i].length, false);
    };
    Mpi const p = integer(0), g = integer(1), y = integer(2);
    Mpi const x = toMpi(secrets[0].getData(), secrets[0].getSize(), true);
    Mpi const am = toMpi(a, aLength, false), bm = toMpi(b, bLength, false);
    gcry_sexp_t made = nullptr;
    if (gcry_sexp_build(&made, nullptr, "(private-key(elg(p%m)(g%m)(y%m)(x%m)))", p.get(), g.get(),
                        y.get(), x.get()) != 0)
        throw QzException(QzCryptoErr::KeyUnwrap);
    Sexp const key(made);
    // The pkcs1 flag has libgcrypt take the padding off, as encrypt had it put on, so both
    // branches give the caller the bare block.
    if (gcry_sexp_build(&made, nullptr, "(enc-val(flags pkcs1)(elg(a%m)(b%m)))", am.get(),
                        bm.get()) != 0)
        throw QzException(QzCryptoErr::KeyUnwrap);
    Sexp const encrypted(made);
    if (gcry_pk_decrypt(&made, encrypted.get(), key.get()) != 0)
        throw QzException(QzCryptoErr::KeyUnwrap);
    Sexp const plain(made);
    Sexp const value(gcry_sexp_find_token(plain.get(), "value", 0));
    size_t length = 0;
    // The pointer leads into value and is not a copy, so value has to stay alive until block has
    // taken the octets.
    char const* const octets = value ? gcry_sexp_nth_data(value.get(), 1, &length) : nullptr;
    if (!octets || length == 0) throw QzException(QzCryptoErr::KeyUnwrap);
    block.assign(octets, static_cast<uint32_t>(length));
}
