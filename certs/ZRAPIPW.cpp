/*
 * Puts the question for a private key's passphrase to the session's key-password listener and
 * passes the answer on. The two free functions that fetch or store a key build a short-lived
 * record named after the certificate and go through ask; OpenSSL's PEM code reaches the same ask
 * through getPWFunc, with the record as its context pointer. A new passphrase must not be empty,
 * while the one for an existing key goes to the database just as it was answered.
 */
#include "certs/ZRAPIPW.h"

#include <cstring>

#include "certs/CertConstants.h"
#include "certs/UNIXDB.h"
#include "certs/X509CertOpenSSL.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzException.h"

// A session that does not answer as a Session leaves the member null, and ask then gives false.
ZRAPIPW::ZRAPIPW(QzSession* s, QzString const& text, uint32_t requestFlags)
    : session(qzQuery<Session>(s)), name(text), flags(requestFlags) {}

bool ZRAPIPW::hasListener() const {
    return session && session->getKeyPasswordListener();
}

bool ZRAPIPW::ask(uint32_t request, SimpleSecureBuffer& out) {
    out.release();
    QzPasswordListener* listener = session ? session->getKeyPasswordListener() : nullptr;
    if (!listener) return false;
    QzPtr<QzPasswordListener, QzPasswordListener> held(listener);
    QzStat status;
    status.setName(name.c_str(), QZ_COUNT_ALL);
    status.setUsageMask(0);
    SimpleSecureBuffer answer;
    if (held->onNeedPassword(nullptr, status, flags | request, 0, 0, answer, nullptr) != 0)
        return false;
    // One byte is added for the NUL, so an empty answer has size 1, not 0; getPWFunc and
    // qzGetNewKeyPassphrase both count on this.
    out.allocate(answer.getSize() + 1, true);
    if (answer.getSize()) std::memcpy(out.getData(), answer.getData(), answer.getSize());
    return true;
}

int ZRAPIPW::getPWFunc(char* buffer, int size, int writing, void* context) {
    if (size <= 0 || !buffer || !context) return 0;
    try {
        auto* record = static_cast<ZRAPIPW*>(context);
        SimpleSecureBuffer passphrase;
        if (!record->ask(writing ? QzKeyRequest::New : QzKeyRequest::Existing, passphrase))
            return 0;
        size_t const length = passphrase.getSize() - 1;  // without the NUL added
        // The last byte stays free for the NUL: with size 5, a six-byte answer gives n = 4.
        size_t const n = length < static_cast<size_t>(size - 1) ? length : size - 1;
        if (n) std::memcpy(buffer, passphrase.getData(), n);
        buffer[n] = '\0';
        // The length is taken up to the first NUL, so an answer with a NUL inside it ends there.
        return static_cast<int>(std::strlen(buffer));
    } catch (...) {
        // Nothing may unwind into OpenSSL.
        return 0;
    }
}

QzString qzKeyRequestName(X509CertOpenSSL* certificate) {
    QzString name;
    if (certificate) certificate->getText(name, QzCertProp::DisplayName);
    return name;
}

bool qzGetNewKeyPassphrase(QzSession* session, X509CertOpenSSL* certificate,
                           SimpleSecureBuffer& out) {
    ZRAPIPW record(session, qzKeyRequestName(certificate), QzKeyRequest::PrivateKey);
    if (!record.ask(QzKeyRequest::New, out)) return false;
    if (out.getSize() <= 1) {
        out.release();
        return false;
    }
    return true;
}

EVP_PKEY* qzGetPrivateKeyFromUNIXDB(QzSession* session, X509CertOpenSSL* certificate) {
    ZRAPIPW record(session, qzKeyRequestName(certificate), QzKeyRequest::PrivateKey);
    if (!record.hasListener()) throw QzException(QzCertErr::NoPassphrase);
    SimpleSecureBuffer passphrase;
    if (!record.ask(QzKeyRequest::Existing, passphrase)) throw QzException(QzCertErr::NoPassphrase);
    UNIXDB& database = UNIXDB::of(session);
    return database.getPrivateKey(certificate, reinterpret_cast<char const*>(passphrase.getData()));
}
