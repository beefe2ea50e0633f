#pragma once
// The passphrases of private keys: always from the key-password listener
// registered with the session. A ZRAPIPW record names what is asked for
// and lends itself to OpenSSL's PEM readers as their password callback.
// Every buffer that held passphrase bytes is wiped before it is freed.
#include <openssl/types.h>

#include <cstdint>

#include "crypto/Session.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"

class X509CertOpenSSL;

class ZRAPIPW {
  public:
    // flags: the request without the bits 1 (existing) and 2 (new).
    ZRAPIPW(QzSession* session, QzString const& name, uint32_t flags);
    ZRAPIPW(ZRAPIPW const&) = delete;
    ZRAPIPW& operator=(ZRAPIPW const&) = delete;
    ~ZRAPIPW() = default;

    // OpenSSL's pem_password_cb over a ZRAPIPW: the answer cut to size - 1
    // bytes and NUL-terminated; 0 when there is none. Never throws.
    static int getPWFunc(char* buffer, int size, int writing, void* context);

    // The listener's answer to request | flags, NUL-terminated, in out.
    // False when there is no session or listener, or the listener declines
    // (its exceptions pass).
    bool ask(uint32_t request, SimpleSecureBuffer& out);
    bool hasListener() const;
    void addFlags(uint32_t more) noexcept { flags |= more; }

  private:
    QzPtr<Session, Session> session;
    QzString name;
    uint32_t flags;
};

// The text a certificate's key is asked for by: its display name.
QzString qzKeyRequestName(X509CertOpenSSL* certificate);

// A new passphrase for storing a certificate's key (request 0x202): false
// when there is no listener, it declines, or it answers with nothing - a
// key is never stored under an empty passphrase.
bool qzGetNewKeyPassphrase(QzSession* session, X509CertOpenSSL* certificate,
                           SimpleSecureBuffer& out);

// The database key of a certificate, decrypted with the passphrase the
// listener gives (request 0x201); the caller frees it. Null for a wrong
// passphrase or no key row. No session or listener, or a declined
// request: 6.
EVP_PKEY* qzGetPrivateKeyFromUNIXDB(QzSession* session, X509CertOpenSSL* certificate);
