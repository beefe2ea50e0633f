#pragma once
// The key transport of certificate recipients. The certificate classes
// stand above this layer: they register these operations at start-up, and
// the strong-encryption method and the WinZip AES recipient field reach
// certificates only through them. Without them a recipient cannot be
// served (100).
#include "crypto/CryptoKey.h"
#include "foundation/QzCertServices.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"

class QzSession;

struct QzRecipientKeys {
    // The certificate's key hash: SHA-1 of the DER of its
    // SubjectPublicKeyInfo. False for an object that is no certificate of
    // this system, which recipients pass over.
    bool (*keyHash)(QzCertificate* certificate, QzBuffer& hash);
    // key encrypted with the certificate's public key as a key blob; flag
    // 0x40 asks for OAEP, else PKCS #1 v1.5. Failures throw QzException.
    void (*exportKey)(QzCertificate* certificate, QzSession* session, CryptoKey* key,
                      QzBuffer& blob, unsigned int flags);
    // The key of a blob, decrypted with the certificate's private key.
    // Failures throw QzException.
    CryptoKeyPtr (*importKey)(QzCertificate* certificate, QzSession* session,
                              unsigned char const* blob, unsigned int size, unsigned int flags);
    // The text a user knows the certificate by, for reports.
    void (*displayText)(QzCertificate* certificate, QzString& text);
};

// Installs the operations (null removes them) and returns the previous.
QzRecipientKeys const* qzRegisterRecipientKeys(QzRecipientKeys const* keys) noexcept;
// The installed operations; 100 when there are none.
QzRecipientKeys const& qzRequireRecipientKeys();

// Export flags of the key blobs.
namespace QzKeyBlobFlag {
constexpr unsigned int Oaep = 0x40;
constexpr unsigned int Export = 0x10000;
}  // namespace QzKeyBlobFlag

// The filter bits of a store's iterator that a reader's recipients use:
// RSA certificates with a private key, also disabled ones.
namespace QzRecipientFilter {
constexpr unsigned int Decrypt = 0x150;
}  // namespace QzRecipientFilter

// The key-hash length that recipient entries carry (SHA-1).
constexpr unsigned int kRecipientHashSize = 20;
// The add mode of a reject store: keep every certificate handed to it.
constexpr unsigned int kRejectAddMode = 2;
