// Arbitrary bytes as the answer of an OCSP responder to one request with a
// nonce: decoding, the status and nonce checks, the signer's verification
// against an empty trust store, the entry of the asked certificate.
#include <openssl/ocsp.h>

#include <cstdint>
#include <cstdlib>

#include "certs/BaseCertOpenSSL.h"
#include "crypto/Session.h"
#include "foundation/object/QzException.h"
#include "fuzz/FuzzCertSession.h"

namespace {

struct Question {
    OCSP_REQUEST* request = nullptr;
    OCSP_CERTID* id = nullptr;
};

Question const& question() {
    static Question const made = [] {
        Question q;
        X509_NAME* issuer = X509_NAME_new();
        X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC,
                                   reinterpret_cast<unsigned char const*>("Fuzz CA"), -1, -1, 0);
        ASN1_BIT_STRING* key = ASN1_BIT_STRING_new();
        ASN1_BIT_STRING_set(key, reinterpret_cast<unsigned char*>(const_cast<char*>("key")), 3);
        ASN1_INTEGER* serial = ASN1_INTEGER_new();
        ASN1_INTEGER_set(serial, 4242);
        q.id = OCSP_cert_id_new(EVP_sha1(), issuer, key, serial);
        q.request = OCSP_REQUEST_new();
        OCSP_request_add0_id(q.request, OCSP_CERTID_dup(q.id));
        OCSP_request_add1_nonce(q.request, nullptr, -1);
        X509_NAME_free(issuer);
        ASN1_BIT_STRING_free(key);
        ASN1_INTEGER_free(serial);
        return q;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    Session* const session = fuzzCertSession();
    QzBuffer reply;
    reply.assign(data, static_cast<unsigned int>(size));
    BaseCertOpenSSL::OCSP record;
    try {
        (void)BaseCertOpenSSL::readResponse(session, record, question().id, question().request,
                                            reply);
    } catch (QzException const&) {
    }
    return 0;
}
