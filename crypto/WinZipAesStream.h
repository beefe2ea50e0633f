#pragma once
// The WinZip AES (AE-1, AE-2) filter stream of one ZIP item: AES in the
// format's counter mode (64-bit little-endian block counter from 1) under
// a key from PBKDF2-HMAC-SHA1 (1000 iterations) of the password and salt,
// a 2-byte password verifier, and HMAC-SHA1 over the encrypted data cut
// to 10 bytes behind it. Item layout: salt (8, 12, 16 bytes for strength
// 1, 2, 3), verifier, encrypted data, code.
//
// Reading, no decrypted byte counts before the code is checked: the read
// that reaches the end of the data checks it, and a code that is missing,
// short or different (or data that end early) throws 1107 in place of the
// end of the data; the status stays 1107 as well. Writing, the code is
// written by the first flush, by close or at destruction.
#include <openssl/types.h>

#include <cstdint>
#include <memory>

#include "crypto/QzEncryptMethod.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/streams/FilteredStream.h"

constexpr uint32_t kWinZipAesCodeSize = 10;
constexpr uint32_t kWinZipAesIterations = 1000;
// The extra field of an item's AES and HMAC keys wrapped for certificate
// holders.
constexpr uint16_t kWinZipAesRecipientField = 0x0021;

class QzSession;
class QzCertificateStore;

// Writing field 0x0021: who receives the keys and what is reported.
struct WinZipAesRecipients {
    QzSession* session = nullptr;
    // The recipient certificates (RSA ones take part).
    QzCertificateStore* store = nullptr;
    // Receives every certificate that cannot take the keys, and those the
    // field has no room for; without it their failure passes out.
    QzCertificateStore* rejects = nullptr;
    // The most bytes the field's data may take in the item's extra field.
    unsigned int room = 0xFFFF;
    // Made: the field's data; empty when no recipient took the keys.
    QzBuffer field;
};

class WinZipAesStream final : public FilteredStream {
  public:
    static constexpr QzIidOf<WinZipAesStream> kIid{QzIid::WinZipAesStreamClass};

    // Reading (or writing once attached) over inner, which may be null.
    explicit WinZipAesStream(QzStream* inner);
    // A stream prepared for writing one item: a random salt for the
    // strength (1 to 3) from the provider's generator, the key and verifier
    // derived from password; attach it to the output to write (104 for
    // missing arguments or a strength outside 1 to 3, 500 when the
    // generator or the derivation fails).
    // With recipients, the keys are also wrapped into their field.
    static QzPtr<WinZipAesStream> createEncrypt(unsigned char const* password,
                                                unsigned int passwordLength, int strength,
                                                WinZipAesRecipients* recipients = nullptr);

    // Field 0x0021 of the AES header (salt and verifier) for the 2k bytes of
    // keys (AES key, HMAC key): version 1, strength, the header's CRC-32,
    // the count, then per recipient its length, key hash and both keys
    // wrapped (PKCS #1 v1.5). At most 255 recipients. False when none took
    // the keys; 104 for a strength, header or key size that do not fit.
    static bool recipientEncrypt(WinZipAesRecipients& recipients, int strength,
                                 QzBuffer const& aesHeader, unsigned char const* keys,
                                 unsigned int size);
    // The 2k bytes of keys from field data, unwrapped by the first private
    // key of store that an entry names. False when the field is not this
    // header's or no key of store opens it (every unwrap failure alike);
    // 1115 for entries that do not fit the field.
    static bool recipientDecrypt(QzSession* session, QzCertificateStore* store, int strength,
                                 QzBuffer const& aesHeader, unsigned char const* field,
                                 unsigned int size, SimpleSecureBuffer& keys);

    void* getInterface(unsigned int id) override;

    // k = 8 * ((strength & 3) + 1). With key holding at least 2k bytes (AES
    // key, HMAC key) nothing is derived; otherwise PBKDF2 fills key with 2k + 2
    // bytes from the password and the salt at the front of the AES header
    // (104 for missing arguments, strength outside 1 to 3, or a header
    // shorter than k / 2 + 2). The verifier is copied out when key has its
    // last 2 bytes. False when PBKDF2, the AES or the HMAC set-up fail.
    bool init(unsigned char const* password, unsigned int passwordLength, int strength,
              SimpleSecureBuffer& key, unsigned char* verifier, unsigned int verifierSize);
    // The counter-mode keystream over the bytes, in place, both directions.
    void cryptData(unsigned char* data, unsigned long size);
    void updateHMAC(unsigned char const* data, unsigned long size);
    // The full 20-byte HMAC-SHA1; false when the HMAC was never set up; 104
    // for size below 20.
    bool finalHMAC(unsigned char* out, unsigned int size);
    // Checks the stored code if that has not run; 0 or 1107.
    uint32_t verifyHMAC();
    uint32_t getAuthStatus() const noexcept { return authStatus; }

    // The salt followed by the verifier.
    QzBuffer& aesHeader() noexcept { return header; }
    // The number of encrypted data bytes of the item (reading).
    void setDataLength(uint64_t length) noexcept { dataLength = length; }
    // Attaches output and switches to writing; the AES header is written to
    // it (202 when short).
    void attach(QzStream* output);

    uint32_t read(void* buffer, uint32_t size) override;
    uint32_t write(void const* data, uint32_t size) override;
    void flush() override;
    void close() override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint32_t getSegment() override { return 0; }
    QzPtr<QzStream> clone() override { return {}; }
    Qz_STREAM_STATE getStat(QzStat* stat) override;

  private:
    ~WinZipAesStream() override;
    uint32_t checkAuthCode();
    void writeAuthCode();
    void refillKeystream();
    // out = in XOR keystream for size bytes (in and out may be equal).
    void applyKeystream(unsigned char const* in, unsigned char* out, size_t size);

    struct CipherFree {
        void operator()(EVP_CIPHER_CTX* ctx) const noexcept;
    };
    struct MacFree {
        void operator()(EVP_MAC_CTX* ctx) const noexcept;
    };

    // Keystream for this many blocks is made in one cipher call.
    static constexpr unsigned int kBatchBlocks = 256;

    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> aes;  // AES-ECB over counter blocks
    std::unique_ptr<EVP_MAC_CTX, MacFree> hmac;
    uint64_t counter = 0;  // the last block counter used
    unsigned int keystreamPos = kBatchBlocks * 16;
    unsigned char keystream[kBatchBlocks * 16] = {};
    QzBuffer header;
    QzBuffer work;
    uint64_t dataRead = 0;
    uint64_t dataLength = 0;
    uint32_t authStatus = 1107;
    bool authChecked = false;
    bool codeWritten = false;
    bool readMode = true;
    bool hmacReady = false;
};

// The bytes encryption adds to an item of method 2 or 3: bits / 16 + 12
// (28 for bits 0); 0 for any other method.
uint32_t qzGetOverheadAE(Qz_ENCRYPT_METHOD method, uint32_t bits) noexcept;
// The encrypted data length of an item of that compressed size and
// strength; false when the size cannot hold the AES header and the code.
bool qzWinZipAesDataLength(uint64_t compressedSize, int strength, uint64_t& length) noexcept;
// Attaches a prepared encrypting stream to output (writing its AES header)
// and returns it. 104 when aesStream is null or no WinZip AES stream.
QzPtr<QzStream> qzSetWinZipAesContainedStreamAndWriteHeader(QzStream* aesStream, QzStream* output);
