/*
 * Checks a certificate's chain with OpenSSL and returns all that is wrong with it as one word of
 * status bits, 0 when nothing was found. qzVerifyChain gathers the session's CA certificates and
 * the certificates and CRLs of the validation store, then runs X509_verify_cert with collect as
 * its callback. collect never stops the run: it turns each error into bits through bitsOf and adds
 * them to a Findings held on the caller's stack. Once the chain is built, its neighbouring pairs
 * are checked again for CA status and nested validity, which add to the same word.
 */
#include "certs/ChainCheck.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

#include "certs/BaseCRL.h"
#include "certs/CertConstants.h"
#include "certs/CertStoreUpdate.h"
#include "certs/X509CertOpenSSL.h"
#include "crypto/Session.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

struct CtxFree {
    void operator()(X509_STORE_CTX* ctx) const noexcept { X509_STORE_CTX_free(ctx); }
};
// Frees the stack alone, not its certificates: pushing takes no reference, so sk_X509_pop_free
// here would release references owned elsewhere.
struct StackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_free(stack); }
};
struct CrlStackFree {
    void operator()(STACK_OF(X509_CRL) * stack) const noexcept { sk_X509_CRL_free(stack); }
};

// What an error of the verification adds to the status word. Errors of
// getting or reading a CRL count only while the session asks for CRL
// checking; then the revocation is unknown.
struct ErrorBits {
    int error;
    uint32_t bits;
};
constexpr ErrorBits kErrorBits[] = {
    {X509_V_ERR_CERT_NOT_YET_VALID, QzCertStatus::NotTimeValid},
    {X509_V_ERR_CERT_HAS_EXPIRED, QzCertStatus::NotTimeValid},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, QzCertStatus::NotTimeValid},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, QzCertStatus::NotTimeValid},
    {X509_V_ERR_CERT_REVOKED, QzCertStatus::Revoked},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, QzCertStatus::BadSignature},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, QzCertStatus::BadSignature},
    {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, QzCertStatus::BadSignature},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, QzCertStatus::UntrustedRoot},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, QzCertStatus::UntrustedRoot},
    {X509_V_ERR_CERT_UNTRUSTED, QzCertStatus::UntrustedRoot},
    {X509_V_ERR_CERT_REJECTED, QzCertStatus::UntrustedRoot},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, QzCertStatus::NoIssuer},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, QzCertStatus::NoIssuer},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, QzCertStatus::NoIssuer},
    {X509_V_ERR_INVALID_CA, QzCertStatus::InvalidBasicConstraints},
    {X509_V_ERR_INVALID_NON_CA, QzCertStatus::InvalidBasicConstraints},
    {X509_V_ERR_PATH_LENGTH_EXCEEDED, QzCertStatus::InvalidBasicConstraints},
    {X509_V_ERR_KEYUSAGE_NO_CERTSIGN, QzCertStatus::InvalidBasicConstraints},
    {X509_V_ERR_INVALID_EXTENSION, QzCertStatus::InvalidExtension},
    {X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION, QzCertStatus::InvalidExtension},
    {X509_V_ERR_INVALID_POLICY_EXTENSION, QzCertStatus::InvalidPolicy},
    {X509_V_ERR_NO_EXPLICIT_POLICY, QzCertStatus::InvalidPolicy},
    {X509_V_ERR_PERMITTED_VIOLATION, QzCertStatus::InvalidNameConstraints},
    {X509_V_ERR_EXCLUDED_VIOLATION, QzCertStatus::InvalidNameConstraints},
    {X509_V_ERR_SUBTREE_MINMAX, QzCertStatus::InvalidNameConstraints},
    {X509_V_ERR_UNSUPPORTED_NAME_SYNTAX, QzCertStatus::InvalidNameConstraints},
    {X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE, QzCertStatus::InvalidNameConstraints},
    {X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX, QzCertStatus::InvalidNameConstraints},
};
// X509_V_ERR_CERT_REVOKED is deliberately absent: it sits in kErrorBits, so a revocation found
// counts whether or not the session asks for CRL checking.
constexpr int kCrlErrors[] = {
    X509_V_ERR_UNABLE_TO_GET_CRL,
    X509_V_ERR_CRL_NOT_YET_VALID,
    X509_V_ERR_CRL_HAS_EXPIRED,
    X509_V_ERR_CRL_SIGNATURE_FAILURE,
    X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE,
    X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER,
    X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD,
    X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD,
    X509_V_ERR_KEYUSAGE_NO_CRL_SIGN,
    X509_V_ERR_DIFFERENT_CRL_SCOPE,
    X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION,
    X509_V_ERR_CRL_PATH_VALIDATION_ERROR,
};

// Reached by collect through the context's app data, so it must outlive the verification.
struct Findings {
    uint32_t status = 0;
    bool crlWanted = false;
    // The depths at which a CRL failed its own checks (signature, dates).
    uint64_t crlTroubleAt = 0;
};

bool isCrlError(int error) {
    for (int crl : kCrlErrors)
        if (crl == error) return true;
    return false;
}

// CRL errors are sorted out first, because without crlWanted they must give 0 and not fall through
// to the BadSignature default.
uint32_t bitsOf(int error, bool crlWanted) {
    if (isCrlError(error)) return crlWanted ? QzCertStatus::RevocationUnknown : 0;
    for (ErrorBits const& row : kErrorBits)
        if (row.error == error) return row.bits;
    // Anything else OpenSSL refuses is taken as a signature that fails.
    return QzCertStatus::BadSignature;
}

// Records each finding and lets the verification go on, so that the word
// holds all of them.
int collect(int ok, X509_STORE_CTX* ctx) {
    // OpenSSL also calls back with ok set when a certificate passes; there is nothing to record
    // then.
    if (ok) return 1;
    auto* findings = static_cast<Findings*>(X509_STORE_CTX_get_app_data(ctx));
    if (!findings) return 1;
    int const error = X509_STORE_CTX_get_error(ctx);
    int const depth = X509_STORE_CTX_get_error_depth(ctx);
    // One bit per chain depth, the leaf being depth 0. A depth outside 0 to 63 gets an empty mask,
    // since shifting a 64-bit value by 64 or more is undefined.
    uint64_t const at = depth >= 0 && depth < 64 ? uint64_t(1) << depth : 0;
    // OpenSSL checks a CRL before it reads the certificate's entry in it:
    // a CRL that failed its own checks (a signature that does not verify,
    // a nextUpdate that has passed) decides nothing, also not "revoked".
    if (isCrlError(error)) findings->crlTroubleAt |= at;
    // An expired CRL at depth 1 sets mask 2, so a later "revoked" at depth 1 becomes
    // RevocationUnknown, even without crlWanted. "Revoked" at depth 0 has mask 1, does not match,
    // and still counts as Revoked.
    if (error == X509_V_ERR_CERT_REVOKED && (findings->crlTroubleAt & at)) {
        findings->status |= QzCertStatus::RevocationUnknown;
        return 1;
    }
    findings->status |= bitsOf(error, findings->crlWanted);
    return 1;
}

// Validity of subject outside that of its issuer.
bool notNested(X509* subject, X509* issuer) {
    // ASN1_TIME_diff gives second time minus first, with day and second never of opposite sign. An
    // issuer valid from 10 March and a subject from 8 March give day = -2, so the subject starts
    // earlier. Equal times count as nested, and a time that cannot be read adds no finding.
    int day = 0, second = 0;
    bool startsEarlier = ASN1_TIME_diff(&day, &second, X509_get0_notBefore(issuer),
                                        X509_get0_notBefore(subject)) == 1 &&
                         (day < 0 || second < 0);
    bool endsLater = ASN1_TIME_diff(&day, &second, X509_get0_notAfter(issuer),
                                    X509_get0_notAfter(subject)) == 1 &&
                     (day > 0 || second > 0);
    ERR_clear_error();
    return startsEarlier || endsLater;
}

// The X.509 certificates and CRLs of the validation store, each object kept
// alive for the check.
void addValidationStore(QzCertificateStore* store, X509CertOpenSSL& certificate,
                        STACK_OF(X509) * untrusted, STACK_OF(X509_CRL) * crls,
                        std::vector<QzCertificatePtr>& held, std::vector<QzCRLPtr>& heldCrls) {
    if (!store) return;
    if (QzCertificateIteratorPtr all = store->getIterator(0)) {
        while (QzCertificatePtr next = all->next()) {
            X509CertOpenSSL* other = qzX509Cert(next.get());
            // Skips what has no X509 behind it and the certificate under check, which is handed to
            // the context as the leaf.
            if (!other || other == &certificate || !other->getX509()) continue;
            // The stack only borrows the X509 pointer; this reference keeps it valid until the
            // caller's vector goes away.
            held.push_back(next);
            if (!sk_X509_push(untrusted, other->getX509())) throw QzException(QzErr::OutOfMemory);
        }
    }
    CertStoreUpdate* update = qzStoreUpdate(store);
    // A store without the update interface gives an empty list, and the loop below then ends at
    // once.
    QzCRLIteratorPtr list = update ? update->getCRL(nullptr, 0) : QzCRLIteratorPtr();
    while (QzCRLPtr crl = list ? list->next() : QzCRLPtr()) {
        auto* handle = static_cast<X509_CRL*>(crl->getInterface(QzIid::OpenSSLCRL));
        if (!handle) continue;
        heldCrls.push_back(crl);
        if (!sk_X509_CRL_push(crls, handle)) throw QzException(QzErr::OutOfMemory);
    }
}

}  // namespace

// Throws WrongKind when the session is not a Session or the certificate has no X509, and
// OutOfMemory when the OpenSSL objects cannot be set up. Faults of the chain itself are returned
// as bits, not thrown.
uint32_t qzVerifyChain(QzSession* session, X509CertOpenSSL& certificate, QzDate const* at) {
    Session* own = qzQuery<Session>(session);
    if (!own) throw QzException(QzErr::WrongKind);
    X509* leaf = certificate.getX509();
    if (!leaf) throw QzException(QzErr::WrongKind);

    STACK_OF(X509)* caCertificates = nullptr;
    X509_STORE* anchors = BaseCertOpenSSL::getCA(session, caCertificates);

    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    std::unique_ptr<STACK_OF(X509_CRL), CrlStackFree> crls(sk_X509_CRL_new_null());
    std::unique_ptr<X509_STORE_CTX, CtxFree> ctx(X509_STORE_CTX_new());
    if (!untrusted || !crls || !ctx) throw QzException(QzErr::OutOfMemory);
    // These only help to build the path: being in the untrusted stack gives a certificate no
    // trust, which comes from anchors.
    for (int i = 0; caCertificates && i < sk_X509_num(caCertificates); ++i)
        if (!sk_X509_push(untrusted.get(), sk_X509_value(caCertificates, i)))
            throw QzException(QzErr::OutOfMemory);
    std::vector<QzCertificatePtr> held;
    std::vector<QzCRLPtr> heldCrls;
    QzCertificateStorePtr validation = certificate.getValidationStore();
    addValidationStore(validation.get(), certificate, untrusted.get(), crls.get(), held, heldCrls);

    // Must come before the settings below, because initialising the context resets its app data,
    // callback and parameters.
    if (X509_STORE_CTX_init(ctx.get(), anchors, leaf, untrusted.get()) != 1)
        throw QzException(QzErr::OutOfMemory);
    Findings findings;
    findings.crlWanted = (own->getFlags() & QzCertSessionFlag::StaticCRL) != 0;
    X509_STORE_CTX_set_app_data(ctx.get(), &findings);
    X509_STORE_CTX_set_verify_cb(ctx.get(), &collect);
    // set0 passes no ownership: crls still frees the stack, which has to live until the
    // verification is done.
    if (sk_X509_CRL_num(crls.get()) > 0) X509_STORE_CTX_set0_crls(ctx.get(), crls.get());
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // A null or unset date means now.
    QzDate const when = at && at->isSet() ? *at : QzDate::currentTime();
    X509_VERIFY_PARAM_set_time(param, when.getStdTime());
    // A revocation the stores know of always counts.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);

    (void)X509_verify_cert(ctx.get());
    // The verdict is in findings, so the return value is not needed; clearing the queue keeps this
    // run's errors from showing up in later OpenSSL calls on the thread.
    ERR_clear_error();
    // Borrowed from the context and ordered from the leaf upwards. A chain of three gives the
    // pairs (0,1) and (1,2); a chain of one or none gives no pair.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    int const length = chain ? sk_X509_num(chain) : 0;
    for (int i = 0; i + 1 < length; ++i) {
        X509* subject = sk_X509_value(chain, i);
        X509* issuer = sk_X509_value(chain, i + 1);
        if (!BaseCertOpenSSL::isAuthority(issuer))
            findings.status |= QzCertStatus::InvalidBasicConstraints;
        if (notNested(subject, issuer)) findings.status |= QzCertStatus::NotTimeNested;
    }
    return findings.status;
}
