/*
 * Encrypts and decrypts WinZip AES data: a counter-mode keystream is XORed over the bytes and an
 * HMAC-SHA1 runs over the encrypted side. Both directions share the keystream position, the
 * counter and the HMAC context, which init sets up from a password or from keys already at hand.
 * For writing, createEncrypt prepares the header, attach sends it to the output, write encrypts,
 * and flush, close or the destructor appends the authentication code. For reading, the call that
 * reaches the end of the data also checks the code behind it.
 */
#include "crypto/WinZipAesStream.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "crypto/Pbkdf2.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzErrors.h"

namespace {
constexpr unsigned int kWorkSize = 16384;

// HMAC fetched once for the process, not for each entry's stream, and held
// for its life: once outside FIPS mode and once in it (the mode, once
// entered, stays), so a stream under FIPS gets the approved provider's.
EVP_MAC* fetchedHmac() {
    // Two statics are needed because each is initialised the first time control reaches it and
    // then stays: with a single one, a method fetched before FIPS mode was entered would still be
    // handed out afterwards.
    if (EVP_default_properties_is_fips_enabled(nullptr)) {
        static EVP_MAC* const approved = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
        return approved;
    }
    static EVP_MAC* const plain = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    return plain;
}
}  // namespace

void WinZipAesStream::CipherFree::operator()(EVP_CIPHER_CTX* ctx) const noexcept {
    EVP_CIPHER_CTX_free(ctx);  // wipes the key schedule
}
void WinZipAesStream::MacFree::operator()(EVP_MAC_CTX* ctx) const noexcept {
    EVP_MAC_CTX_free(ctx);
}

WinZipAesStream::WinZipAesStream(QzStream* innerStream) : FilteredStream(innerStream) {
    work.allocate(kWorkSize, false);
}

WinZipAesStream::~WinZipAesStream() {
    if (!readMode && !codeWritten && inner) {
        codeWritten = true;
        try {
            writeAuthCode();
        } catch (...) {
            // A destructor cannot report it; flush and close do.
        }
    }
    // Keystream XORed with the encrypted bytes gives the plaintext, so what is left of it is wiped
    // like a key.
    qzCleanseMemory(keystream, sizeof keystream);
    qzCleanseMemory(&counter, sizeof counter);
}

QzPtr<WinZipAesStream> WinZipAesStream::createEncrypt(unsigned char const* password,
                                                      unsigned int passwordLength, int strength,
                                                      WinZipAesRecipients* recipients) {
    if (!password || passwordLength == 0 || strength < 1 || strength > 3)
        throw QzException(QzErr::InvalidArgument);
    QzPtr<WinZipAesStream> stream(new WinZipAesStream(nullptr));
    // Strengths 1, 2 and 3 give salts of 8, 12 and 16 bytes. The header is the salt and the 2-byte
    // password verifier, which init fills in.
    unsigned int const salt = static_cast<unsigned int>(strength) * 4 + 4;
    stream->header.allocate(salt + 2, true);
    if (qzGetDefaultProvider()->getRandom(stream->header.getData(), salt) <= 0)
        throw QzException(QzCryptoErr::OpenSSL);
    SimpleSecureBuffer key;
    if (!stream->init(password, passwordLength, strength, key, stream->header.getData() + salt, 2))
        throw QzException(QzCryptoErr::OpenSSL);
    // Comes after init, since the recipient field carries a checksum over the finished header.
    // salt * 4 is the length of both keys together: 16 * 4 = 64 bytes for strength 3. If no field
    // results, the stream still works by password.
    if (recipients) {
        recipients->field.release();
        recipientEncrypt(*recipients, strength, stream->header, key.getData(), salt * 4);
    }
    return stream;
}

void* WinZipAesStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<FilteredStream, WinZipAesStream>(this, id);
}

bool WinZipAesStream::init(unsigned char const* password, unsigned int passwordLength, int strength,
                           SimpleSecureBuffer& key, unsigned char* verifier,
                           unsigned int verifierSize) {
    unsigned int const k = ((static_cast<unsigned int>(strength) & 3) + 1) * 8;
    // A key that already holds both halves skips the derivation, and then no password is needed.
    // Otherwise one PBKDF2 run yields the AES key, the HMAC key and the verifier in that order:
    // for strength 3, k is 32 and the output 32 + 32 + 2 = 66 bytes.
    if (key.getSize() < 2 * k) {
        if (!password || passwordLength == 0 || header.isEmpty() || !verifier || verifierSize < 2 ||
            strength < 1 || strength > 3 || header.getSize() < k / 2 + 2)
            throw QzException(QzErr::InvalidArgument);
        key.allocate(2 * k + 2, true);
        if (!qzPbkdf2(EVP_sha1(), password, passwordLength, header.getData(), k / 2,
                      kWinZipAesIterations, key.getData(), key.getSize()))
            return false;
    }
    // ECB serves only to encrypt counter blocks. OpenSSL's own CTR mode counts big-endian, while
    // this format counts little-endian, so the mode is built by hand; decrypting uses the same
    // encryption direction.
    EVP_CIPHER const* cipher = k == 16   ? EVP_aes_128_ecb()
                               : k == 24 ? EVP_aes_192_ecb()
                                         : EVP_aes_256_ecb();
    aes.reset(EVP_CIPHER_CTX_new());
    if (!aes || EVP_EncryptInit_ex(aes.get(), cipher, nullptr, key.getData(), nullptr) <= 0) {
        ERR_clear_error();
        aes.reset();
        return false;
    }
    EVP_CIPHER_CTX_set_padding(aes.get(), 0);
    counter = 0;
    // A position at the end marks the keystream as used up, so the first byte triggers a refill.
    keystreamPos = sizeof keystream;

    hmacReady = false;
    EVP_MAC* const mac = fetchedHmac();
    if (mac) hmac.reset(EVP_MAC_CTX_new(mac));
    // The parameter takes a non-const pointer, hence the array; the size of 0 lets OpenSSL measure
    // the string.
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (!hmac || EVP_MAC_init(hmac.get(), key.getData() + k, k, params) <= 0) {
        ERR_clear_error();
        return false;
    }
    // Keys brought in without the two extra bytes leave the verifier as it was.
    if (key.getSize() >= 2 * k + 2 && verifier && verifierSize >= 2) {
        verifier[0] = key.getData()[2 * k];
        verifier[1] = key.getData()[2 * k + 1];
    }
    hmacReady = true;
    return true;
}

void WinZipAesStream::refillKeystream() {
    // Counter blocks: bytes 0-7 the counter, little-endian; 8-15 zero.
    unsigned char blocks[sizeof keystream];
    std::memset(blocks, 0, sizeof blocks);
    for (unsigned int b = 0; b < kBatchBlocks; ++b) {
        // Incremented before use, so the first block of a stream carries 1, stored as 01 00 and
        // zeros; 256 is stored as 00 01. The count runs on from batch to batch, so that no
        // keystream block repeats.
        uint64_t const c = ++counter;
        for (int i = 0; i < 8; ++i)
            blocks[b * 16 + i] = static_cast<unsigned char>(c >> (8 * i));
    }
    int produced = 0;
    if (!aes || EVP_EncryptUpdate(aes.get(), keystream, &produced, blocks, sizeof blocks) <= 0 ||
        produced != static_cast<int>(sizeof keystream)) {
        ERR_clear_error();
        throw QzException(QzCryptoErr::OpenSSL);
    }
    keystreamPos = 0;
}

void WinZipAesStream::applyKeystream(unsigned char const* in, unsigned char* out, size_t size) {
    while (size > 0) {
        // The position outlives the call, so 5 bytes and then 11 give the same result as 16 at
        // once. in and out may be the same buffer, as each piece is loaded before it is stored.
        if (keystreamPos == sizeof keystream) refillKeystream();
        size_t const n = std::min<size_t>(size, sizeof keystream - keystreamPos);
        unsigned char const* ks = keystream + keystreamPos;
        size_t i = 0;
        // Eight bytes at a time; memcpy keeps the loads aligned-agnostic.
        for (; i + 8 <= n; i += 8) {
            uint64_t a, b;
            std::memcpy(&a, in + i, 8);
            std::memcpy(&b, ks + i, 8);
            a ^= b;
            std::memcpy(out + i, &a, 8);
        }
        for (; i < n; ++i)
            out[i] = in[i] ^ ks[i];
        keystreamPos += static_cast<unsigned int>(n);
        in += n;
        out += n;
        size -= n;
    }
}

void WinZipAesStream::cryptData(unsigned char* data, unsigned long size) {
    applyKeystream(data, data, size);
}

void WinZipAesStream::updateHMAC(unsigned char const* data, unsigned long size) {
    if (!hmacReady || size == 0) return;
    if (EVP_MAC_update(hmac.get(), data, size) <= 0) {
        ERR_clear_error();
        throw QzException(QzCryptoErr::OpenSSL);
    }
}

bool WinZipAesStream::finalHMAC(unsigned char* out, unsigned int size) {
    if (size < 20 || !out) throw QzException(QzErr::InvalidArgument);
    if (!hmacReady) return false;
    size_t length = 0;
    hmacReady = false;  // a finished context takes nothing more
    if (EVP_MAC_final(hmac.get(), out, &length, size) <= 0 || length != 20) {
        ERR_clear_error();
        return false;
    }
    return true;
}

uint32_t WinZipAesStream::checkAuthCode() {
    // Failure is the answer until the comparison succeeds, so each early exit reports it. inner
    // must stand directly behind the encrypted data, where read leaves it; only the first
    // kWinZipAesCodeSize of the 20 computed bytes are stored and compared.
    authStatus = QzCryptoErr::AuthCode;
    authChecked = true;
    unsigned char computed[20];
    if (!finalHMAC(computed, sizeof computed) || !inner) return authStatus;
    QzBuffer stored;
    stored.allocate(kWinZipAesCodeSize, true);
    if (qzStreamReadFull(inner.get(), stored.getData(), kWinZipAesCodeSize) == kWinZipAesCodeSize &&
        qzHashValueEquals(stored, computed, kWinZipAesCodeSize))
        authStatus = 0;
    return authStatus;
}

uint32_t WinZipAesStream::verifyHMAC() {
    // Call this after the data has been read: a check not yet made happens here, takes the code
    // from where inner stands and ends the HMAC.
    if (!authChecked) checkAuthCode();
    return authStatus;
}

uint32_t WinZipAesStream::read(void* buffer, uint32_t size) {
    if (!readMode) throw QzException(QzErr::ReadOnWriteOnly);
    QzStream* in = requireInner();
    if (size == 0 || !buffer) throw QzException(QzErr::InvalidArgument);
    auto* dst = static_cast<unsigned char*>(buffer);
    uint32_t delivered = 0;
    bool cut = false;
    while (delivered < size) {
        uint64_t chunk = std::min<uint64_t>(size - delivered, work.getSize());
        // Keeps the code behind the data from being decrypted. With 20000 bytes of data and a
        // request for 30000, the chunks are 16384 and 3616, then 0 ends the loop.
        if (dataRead + chunk > dataLength) chunk = dataLength - dataRead;
        if (chunk == 0) break;
        uint32_t const got = in->read(work.getData(), static_cast<uint32_t>(chunk));
        if (got == 0) {
            cut = true;
            break;
        }
        dataRead += got;
        updateHMAC(work.getData(), got);
        applyKeystream(work.getData(), dst + delivered, got);
        delivered += got;
    }
    if (cut) {
        // The data stopped before dataLength, so there is no code to compare; recording the result
        // keeps verifyHMAC from looking for one.
        authStatus = QzCryptoErr::AuthCode;
        authChecked = true;
        qzCleanseMemory(dst, delivered);
        throw QzException(QzCryptoErr::AuthCode);
    }
    // Also runs when dataLength is 0, on the first read. The wipe covers this call's bytes, so a
    // caller reading in pieces has the verdict only with the last one.
    if (dataRead == dataLength && !authChecked && checkAuthCode() != 0) {
        qzCleanseMemory(dst, delivered);
        throw QzException(QzCryptoErr::AuthCode);
    }
    return delivered;
}

uint32_t WinZipAesStream::write(void const* data, uint32_t size) {
    if (readMode) throw QzException(QzErr::WriteOnReadOnly);
    QzStream* out = requireInner();
    if (size == 0) return 0;
    if (!data) throw QzException(QzErr::InvalidArgument);
    auto const* src = static_cast<unsigned char const*>(data);
    uint32_t written = 0;
    while (written < size) {
        uint32_t const n = std::min(size - written, work.getSize());
        // Encrypting into work leaves the caller's data unchanged, and the HMAC then takes the
        // encrypted bytes, matching the order in read.
        applyKeystream(src + written, work.getData(), n);
        updateHMAC(work.getData(), n);
        if (out->write(work.getData(), n) != n) throw QzException(QzErr::ShortWrite);
        written += n;
    }
    return written;
}

void WinZipAesStream::writeAuthCode() {
    QzStream* out = requireInner();
    unsigned char code[20];
    if (finalHMAC(code, sizeof code) && out->write(code, kWinZipAesCodeSize) != kWinZipAesCodeSize)
        throw QzException(QzErr::ShortWrite);
    out->flush();
}

void WinZipAesStream::flush() {
    if (readMode || codeWritten) return;
    // Set first, so that close or the destructor does not write a second code after a failure. A
    // flush ends the stream: the HMAC is finished, and bytes written later would not be covered.
    codeWritten = true;
    writeAuthCode();
}

void WinZipAesStream::close() {
    flush();
    FilteredStream::close();
}

uint64_t WinZipAesStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    requireInner();
    if ((segment != 0 && segment != Qz_SEGMENT_CURRENT) || offset != 0 || origin != Qz_SEEK_CURRENT)
        throw QzException(QzErr::SeekNotPossible);
    return dataRead;
}

Qz_STREAM_STATE WinZipAesStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = FilteredStream::getStat(stat);
    return bits & ~static_cast<Qz_STREAM_STATE>(readMode ? 0x17C : 0x17A);
}

void WinZipAesStream::attach(QzStream* output) {
    inner = output;
    if (!output) return;
    readMode = false;
    // The header has to precede the encrypted bytes, so attach comes before the first write.
    if (!header.isEmpty() && output->write(header.getData(), header.getSize()) != header.getSize())
        throw QzException(QzErr::ShortWrite);
}

uint32_t qzGetOverheadAE(Qz_ENCRYPT_METHOD method, uint32_t bits) noexcept {
    if (method != Qz_ENCRYPT_AE1 && method != Qz_ENCRYPT_AE2) return 0;
    // Salt, verifier and code together: 128 / 16 + 12 = 20, 192 gives 24 and 256 gives 28. A bit
    // count of 0 is taken as 256.
    return bits == 0 ? 28 : bits / 16 + 12;
}

bool qzWinZipAesDataLength(uint64_t compressedSize, int strength, uint64_t& length) noexcept {
    if (strength < 1 || strength > 3) return false;
    uint64_t const overhead = static_cast<uint64_t>(strength) * 4 + 4 + 2 + kWinZipAesCodeSize;
    // Strength 3 has an overhead of 16 + 2 + 10 = 28, so 100 bytes hold 72 of data and exactly 28
    // hold none. Anything smaller is refused before the unsigned subtraction could wrap, and
    // length stays untouched.
    if (compressedSize < overhead) return false;
    length = compressedSize - overhead;
    return true;
}

QzPtr<QzStream> qzSetWinZipAesContainedStreamAndWriteHeader(QzStream* aesStream, QzStream* output) {
    auto* stream = qzQuery<WinZipAesStream>(aesStream);
    if (!stream) throw QzException(QzErr::InvalidArgument);
    stream->attach(output);
    return QzPtr<QzStream>(aesStream);
}
