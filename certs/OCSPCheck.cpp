// The OCSP check of an X.509 certificate: the request to the responder its
// Authority Information Access names, and the answer's checks. An answer
// counts only when it echoes the request's nonce, verifies against the
// session's trust store with a signer that is the issuer itself or a
// responder the issuer delegated, and is fresh; a refusal, tryLater or
// anything unverifiable leaves the status Unknown, never Good.
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "certs/BaseCertOpenSSL.h"
#include "certs/HttpRequest.h"
#include "crypto/CryptoErrors.h"
#include "crypto/Session.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// How far the responder's clock may stand from ours, in seconds.
constexpr long kClockSkew = 300;
// The time-out of one exchange with a responder, in seconds.
constexpr unsigned int kOCSPTimeout = 150;
constexpr char kRequestType[] = "Content-Type: application/ocsp-request";
constexpr char kAnswerType[] = "application/ocsp-response";

struct RequestFree {
    void operator()(OCSP_REQUEST* request) const noexcept { OCSP_REQUEST_free(request); }
};
struct ResponseFree {
    void operator()(OCSP_RESPONSE* response) const noexcept { OCSP_RESPONSE_free(response); }
};
struct BasicFree {
    void operator()(OCSP_BASICRESP* basic) const noexcept { OCSP_BASICRESP_free(basic); }
};
struct UrlsFree {
    void operator()(STACK_OF(OPENSSL_STRING) * urls) const noexcept { X509_email_free(urls); }
};

// The first OCSP location of the certificate when its syntax is one
// OpenSSL takes; empty otherwise.
QzString responderOf(X509* certificate) {
    std::unique_ptr<STACK_OF(OPENSSL_STRING), UrlsFree> urls(X509_get1_ocsp(certificate));
    ERR_clear_error();
    if (!urls || sk_OPENSSL_STRING_num(urls.get()) <= 0) return QzString();
    char const* first = sk_OPENSSL_STRING_value(urls.get(), 0);
    char *host = nullptr, *port = nullptr, *path = nullptr;
    int secure = 0;
    bool const parsed = first && OCSP_parse_url(first, &host, &port, &path, &secure) == 1;
    OPENSSL_free(host);
    OPENSSL_free(port);
    OPENSSL_free(path);
    ERR_clear_error();
    if (!parsed) return QzString();
    return QzString(first, static_cast<unsigned int>(std::strlen(first)), QZ_CP_UTF8);
}

}  // namespace

int BaseCertOpenSSL::checkOCSP(QzSession* session, QzCertificate* issuer) {
    if (ocsp.certStatus != QzOCSPStatus::NotAsked) return ocsp.certStatus;
    X509* own = requireX509();
    QzString const url = responderOf(own);
    if (url.isEmpty()) {
        ocsp.certStatus = QzOCSPStatus::NoResponder;
        return ocsp.certStatus;
    }

    QzCertificatePtr found;
    BaseCertOpenSSL* signer = this;
    if (!(getFlags() & QzCertFlag::SelfSigned)) {
        if (!issuer) found = getIssuer();
        signer = qzQuery<BaseCertOpenSSL>(issuer ? issuer : found.get());
    }
    X509* signerX509 = signer ? signer->getX509() : nullptr;
    if (!signerX509) throw QzException(QzErr::WrongKind);

    std::unique_ptr<OCSP_REQUEST, RequestFree> request(OCSP_REQUEST_new());
    if (!request) throw QzException(QzErr::OutOfMemory);
    OCSP_CERTID* id = OCSP_cert_to_id(nullptr, own, signerX509);
    if (!id) {
        ERR_clear_error();
        throw QzException(QzErr::OutOfMemory);
    }
    if (!OCSP_request_add0_id(request.get(), id)) {
        OCSP_CERTID_free(id);
        ERR_clear_error();
        throw QzException(QzCryptoErr::OpenSSL);
    }
    // A fresh random nonce; the answer must carry it back.
    if (OCSP_request_add1_nonce(request.get(), nullptr, -1) != 1) {
        ERR_clear_error();
        throw QzException(QzCryptoErr::OpenSSL);
    }

    QzBuffer encoded;
    OCSP record = ocsp;
    bool const answered =
        createRequest(request.get(), encoded) &&
        submitRequest(session, url.c_str(), 0, kOCSPTimeout, encoded, record, id, request.get());
    if (!answered) record.certStatus = QzOCSPStatus::Unknown;
    ocsp = record;
    return ocsp.certStatus;
}

bool BaseCertOpenSSL::createRequest(OCSP_REQUEST* request, QzBuffer& out) {
    if (!request) throw QzException(QzErr::MissingObject);
    out.release();
    unsigned char* der = nullptr;
    int const length = i2d_OCSP_REQUEST(request, &der);
    if (length <= 0) {
        ERR_clear_error();
        return false;
    }
    out.assign(der, static_cast<unsigned int>(length));
    OPENSSL_free(der);
    return true;
}

bool BaseCertOpenSSL::submitRequest(QzSession* session, wchar_t const* url, uint32_t flags,
                                    uint32_t timeout, QzBuffer const& request, OCSP& record,
                                    OCSP_CERTID* id, OCSP_REQUEST* sent) {
    QzBuffer reply;
    if (!qzGetResponseHTTP(url, nullptr, nullptr, kRequestType, kAnswerType, request, reply, flags,
                           timeout, false))
        return false;
    return readResponse(session, record, id, sent, reply);
}

bool BaseCertOpenSSL::readResponse(QzSession* session, OCSP& record, OCSP_CERTID* id,
                                   OCSP_REQUEST* sent, QzBuffer const& reply) {
    if (reply.getSize() == 0) return false;
    unsigned char const* p = reply.getData();
    std::unique_ptr<OCSP_RESPONSE, ResponseFree> response(
        d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(reply.getSize())));
    ERR_clear_error();
    if (!response) return false;
    return parseResponse(session, record, id, sent, response.get());
}

bool BaseCertOpenSSL::parseResponse(QzSession* session, OCSP& record, OCSP_CERTID* id,
                                    OCSP_REQUEST* sent, OCSP_RESPONSE* response) {
    if (!response || !sent || !id) throw QzException(QzErr::MissingObject);
    record.responseStatus = OCSP_response_status(response);
    if (record.responseStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL) return false;
    // A successful answer of another type than the basic one tells nothing.
    std::unique_ptr<OCSP_BASICRESP, BasicFree> basic(OCSP_response_get1_basic(response));
    ERR_clear_error();
    if (!basic) return false;
    // The nonce sent must come back: an answer without it, or with another,
    // may be a replay.
    if (OCSP_check_nonce(sent, basic.get()) != 1) return false;

    Session* own = qzQuery<Session>(session);
    if (!own) return false;
    STACK_OF(X509)* intermediates = nullptr;
    X509_STORE* anchors = own->getStoreCA(intermediates);
    if (!anchors) return false;
    // The signer must chain to a ROOT certificate and be the issuer or a
    // delegate of it with OCSPSigning; trust settings of a root alone never
    // stand in for that.
    unsigned long const checks = OCSP_NOEXPLICIT;
    int verified = OCSP_basic_verify(basic.get(), intermediates, anchors, checks);
    if (verified < 0) verified = OCSP_basic_verify(basic.get(), nullptr, anchors, checks);
    ERR_clear_error();
    if (verified <= 0) return false;

    int status = -1, reason = -1;
    ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    if (OCSP_resp_find_status(basic.get(), id, &status, &reason, &revoked, &thisUpdate,
                              &nextUpdate) != 1) {
        ERR_clear_error();
        return false;
    }
    bool const fresh = OCSP_check_validity(thisUpdate, nextUpdate, kClockSkew, -1) == 1;
    ERR_clear_error();
    if (!fresh) return false;
    record.certStatus = status;
    record.reason = status == V_OCSP_CERTSTATUS_REVOKED ? reason : -1;
    return true;
}
