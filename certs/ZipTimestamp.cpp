// RFC 3161 time stamps: the request, the checks of the answer against it,
// the decoding of a token and its verification.
//
// A token counts only when its signer chains to a ROOT certificate of the
// session at the verification time, through OpenSSL's TS_RESP_verify_token
// (signature, ESS identifier of the signing certificate), besides the
// checks of version, imprint, validity, structure and extended key usage.
#include "certs/ZipTimestamp.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "certs/BaseCertOpenSSL.h"
#include "certs/CertConstants.h"
#include "certs/HttpRequest.h"
#include "certs/X509CertOpenSSL.h"
#include "crypto/CryptoErrors.h"
#include "crypto/Session.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Ties a hash id to OpenSSL's NID. Rows that are not requestable stay in the table so that
// existing tokens over them can still be decoded and verified.
struct HashRow {
    uint32_t id;
    int nid;
    bool requestable;  // MD5 and SHA-1 are not asked for any more
};
constexpr HashRow kHashes[] = {
    {QzTimestampHash::MD5, NID_md5, false},      {QzTimestampHash::SHA1, NID_sha1, false},
    {QzTimestampHash::SHA256, NID_sha256, true}, {QzTimestampHash::SHA384, NID_sha384, true},
    {QzTimestampHash::SHA512, NID_sha512, true},
};

// Null for an id outside the table, which callers treat as an invalid argument.
HashRow const* rowOf(uint32_t id) {
    for (HashRow const& row : kHashes)
        if (row.id == id) return &row;
    return nullptr;
}

constexpr char kQueryType[] = "Content-Type: application/timestamp-query";
// The nonce: 9 random bytes, of which the first 8 are sent; the ninth is
// a marker the stored form keeps.
constexpr unsigned int kNonceBytes = 9;
// Must stay below kNonceBytes, so that the marker in the last byte never reaches the request.
constexpr unsigned int kNonceSent = 8;
constexpr unsigned char kNonceMarker = 0x54;
// The DER content of id-kp-timeStamping.
constexpr unsigned char kTimeStamping[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08};
constexpr int kReadBlock = 4096;

// The free function is part of the type, so the owners below need no stored deleter; unique_ptr
// does not call it for null.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const noexcept { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

using TsReq = Owned<TS_REQ, TS_REQ_free>;
using TsResp = Owned<TS_RESP, TS_RESP_free>;
using TsMsgImprint = Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using TsVerifyCtx = Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using TsTstInfo = Owned<TS_TST_INFO, TS_TST_INFO_free>;
using Pkcs7 = Owned<PKCS7, PKCS7_free>;
using Algorithm = Owned<X509_ALGOR, X509_ALGOR_free>;
using Integer = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using Object = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using Bignum = Owned<BIGNUM, BN_free>;
using Bio = Owned<BIO, BIO_free_all>;
using Store = Owned<X509_STORE, X509_STORE_free>;

// OpenSSL's error queue belongs to the thread; entries left behind would be taken by a later
// caller for its own.
void clearErrors() noexcept {
    ERR_clear_error();
}

// An INTEGER's magnitude least significant byte first, with a 0x00 after
// a top byte whose high bit is set, so that it reads as a positive number.
void littleEndian(ASN1_INTEGER const* value, QzBuffer& out) {
    // Data 80 01 becomes 01 80, without padding only if the top byte were below 0x80; here it is
    // 0x80, so a 00 follows: 01 80 00. Data 01 80 becomes 80 01. A missing value leaves out empty.
    out.release();
    if (!value || value->length <= 0) return;
    unsigned char const* bytes = value->data;
    int length = value->length;
    // Leading zeros go, but one byte always stays, so zero becomes a single 00.
    while (length > 1 && bytes[0] == 0) {
        ++bytes;
        --length;
    }
    bool const pad = (bytes[0] & 0x80) != 0;
    out.allocate(static_cast<unsigned int>(length + (pad ? 1 : 0)), false);
    for (int i = 0; i < length; ++i)
        out.getData()[i] = bytes[length - 1 - i];
    if (pad) out.getData()[length] = 0;
}

// Whether the general name names the certificate: its subject as a
// directory name, or an entry of any of its subjectAltName extensions.
bool matchTSAName(GENERAL_NAME* name, X509* certificate) {
    if (name->type == GEN_DIRNAME &&
        X509_NAME_cmp(name->d.directoryName, X509_get_subject_name(certificate)) == 0)
        return true;
    // The search starts after the index given, so -1 begins at the first extension and the last
    // hit resumes behind it. An extension that does not decode is skipped, and the loop still
    // moves on.
    int at = -1;
    while ((at = X509_get_ext_by_NID(certificate, NID_subject_alt_name, at)) >= 0) {
        X509_EXTENSION* extension = X509_get_ext(certificate, at);
        auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(extension));
        if (!names) continue;
        bool found = false;
        for (int i = 0; !found && i < sk_GENERAL_NAME_num(names); ++i)
            found = GENERAL_NAME_cmp(sk_GENERAL_NAME_value(names, i), name) == 0;
        // The decoded names belong to this method and are freed before either way out.
        GENERAL_NAMES_free(names);
        if (found) return true;
    }
    return false;
}

// Exactly one extended key usage, id-kp-timeStamping.
bool onlyTimeStamping(X509* certificate) {
    // Without an index argument this gives null when the extension is absent, does not decode or
    // occurs more than once; all of these count as a wrong usage.
    auto* usages = static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
    clearErrors();
    if (!usages) return false;
    bool ok = false;
    if (sk_ASN1_OBJECT_num(usages) == 1) {
        ASN1_OBJECT const* purpose = sk_ASN1_OBJECT_value(usages, 0);
        // Compares the encoded bytes of the identifier; the length comes first so that memcmp
        // stays within both.
        ok = OBJ_length(purpose) == sizeof kTimeStamping &&
             std::memcmp(OBJ_get0_data(purpose), kTimeStamping, sizeof kTimeStamping) == 0;
    }
    EXTENDED_KEY_USAGE_free(usages);
    return ok;
}

// A store of the session's ROOT certificates alone, judged at when.
X509_STORE* anchorsAt(Session& session, QzDate when, STACK_OF(X509) * &intermediates) {
    // The certificates are copied into a new store so that the time set below does not touch the
    // session's own. Entries that are not certificates, such as CRLs, are left out. Without a
    // session store the result is empty and no signer can chain to it.
    X509_STORE* roots = session.getStoreCA(intermediates);
    Store store(X509_STORE_new());
    if (!store) throw QzException(QzErr::OutOfMemory);
    if (roots) {
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(roots);
        for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
            if (X509* root = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
                X509_STORE_add_cert(store.get(), root);
    }
    // Makes OpenSSL judge the chain at when instead of now, which lets an older token be checked
    // at the time it was renewed.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), when.getStdTime());
    // Ownership passes to the caller.
    return store.release();
}

}  // namespace

// Null for an id outside the table; the evidence record uses this as its test for a known hash.
EVP_MD const* qzTimestampDigest(uint32_t hashAlgId) {
    HashRow const* row = rowOf(hashAlgId);
    return row ? EVP_get_digestbynid(row->nid) : nullptr;
}

// The reverse of rowOf. 0 stands for unknown, which is also the answer for an identifier that
// OpenSSL has no NID for.
uint32_t qzTimestampHashOf(int nid) {
    for (HashRow const& row : kHashes)
        if (row.nid == nid) return row.id;
    return 0;
}

ZipTimestamp::ZipTimestamp(QzSession* owner) : session(owner) {}

void* ZipTimestamp::getInterface(unsigned int id) {
    return qzAnswer<QzZipTimestamp>(this, id);
}

ZipTimestampPtr ZipTimestamp::make(QzSession* session) {
    if (!qzQuery<Session>(session)) throw QzException(QzErr::InvalidArgument);
    return qzMake<ZipTimestamp>(session);
}

ZipTimestampPtr ZipTimestamp::create(QzSession* session, uint32_t hashAlgId, QzBuffer const& hash,
                                     wchar_t const* url, char const* policy, unsigned int flags,
                                     unsigned int timeout) {
    ZipTimestampPtr made = make(session);
    if (hash.getSize() == 0 || !url) throw QzException(QzErr::InvalidArgument);
    // fresh starts empty, which makes createRequest draw a new nonce.
    QzBuffer request, fresh;
    createRequest(qzQuery<Session>(session), hashAlgId, hash, policy, request, fresh);
    // Fills the object by decoding the token, so it must come before verify, which compares the
    // decoded fields.
    made->submitRequest(url, flags, timeout, request);
    // A token that fails this check is still returned, with the reason in its status; callers have
    // to look there. An answer that does not fit the request has already thrown.
    made->verify(hashAlgId, hash, QzDate::currentTime());
    return made;
}

ZipTimestampPtr ZipTimestamp::create(QzSession* session, unsigned char const* data,
                                     unsigned int size) {
    // Reads without verifying, so the status is NotVerified afterwards.
    ZipTimestampPtr made = make(session);
    made->decode(data, size);
    return made;
}

bool ZipTimestamp::getTSAName(unsigned int index, QzString& text) const {
    if (index >= tsaNames.size()) return false;
    text = tsaNames[index];
    return true;
}

// Resets what decode and verify fill in and keeps the session, so one object can decode again
// without remains of the token before.
void ZipTimestamp::init() {
    status = QzTimestampStatus::NotVerified;
    version = 0;
    hashAlgId = 0;
    time = QzDate();
    std::memset(policy, 0, sizeof policy);
    imprint.release();
    serialNumber.release();
    nonce.release();
    token.release();
    tsaNames.clear();
    signer = QzCertificatePtr();
}

void ZipTimestamp::createRequest(CryptoProvider* provider, uint32_t hashAlgId, QzBuffer const& hash,
                                 char const* policy, QzBuffer& request, QzBuffer& nonce) {
    HashRow const* row = rowOf(hashAlgId);
    if (!provider || hash.getSize() == 0 || !row) throw QzException(QzErr::InvalidArgument);
    // MD5 and SHA-1 are known but get an error of their own, apart from the one for an unknown id.
    if (!row->requestable) throw QzException(QzCryptoErr::UnknownAlgorithm);

    TsReq req(TS_REQ_new());
    TsMsgImprint imprint(TS_MSG_IMPRINT_new());
    Algorithm algorithm(X509_ALGOR_new());
    if (!req || !imprint || !algorithm) throw QzException(QzErr::OutOfMemory);
    // The chain stops at the first failure. The TS setters copy what they are given, so algorithm
    // and imprint are still freed by their owners here.
    if (!TS_REQ_set_version(req.get(), 1) ||
        !X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(row->nid), V_ASN1_NULL, nullptr) ||
        !TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) ||
        !TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(hash.getData()),
                                static_cast<int>(hash.getSize())) ||
        !TS_REQ_set_msg_imprint(req.get(), imprint.get()))
        throw QzException(QzErr::OutOfMemory);
    if (policy) {
        // A policy text that OpenSSL cannot turn into an identifier is left out, and the request
        // then asks for no particular policy.
        Object oid(OBJ_txt2obj(policy, 0));
        clearErrors();
        if (oid && !TS_REQ_set_policy_id(req.get(), oid.get()))
            throw QzException(QzErr::OutOfMemory);
    }
    // A nonce passed in by the caller is used as it is; an empty one is drawn here and handed back
    // through the parameter.
    if (nonce.getSize() == 0) {
        nonce.allocate(kNonceBytes, false);
        (void)provider->getRandom(nonce.getData(), kNonceBytes);  // throws when it fails
        nonce.getData()[kNonceBytes - 1] = kNonceMarker;
    }
    // Of a drawn nonce of 9 bytes 8 are sent; a caller's nonce of 3 bytes is sent whole.
    unsigned int const sent = std::min(nonce.getSize(), kNonceSent);
    Bignum number(BN_bin2bn(nonce.getData(), static_cast<int>(sent), nullptr));
    Integer value(number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr);
    // Asking for the certificate matters: decode looks for the signer only among the certificates
    // inside the token.
    if (!value || !TS_REQ_set_nonce(req.get(), value.get()) || !TS_REQ_set_cert_req(req.get(), 1))
        throw QzException(QzErr::OutOfMemory);

    unsigned char* der = nullptr;
    int const length = i2d_TS_REQ(req.get(), &der);
    if (length <= 0) {
        clearErrors();
        throw QzException(QzErr::OutOfMemory);
    }
    request.assign(der, static_cast<unsigned int>(length));
    OPENSSL_free(der);
}

void ZipTimestamp::submitRequest(wchar_t const* url, unsigned int flags, unsigned int timeout,
                                 QzBuffer const& request) {
    if (request.getSize() == 0 || !url) throw QzException(QzErr::InvalidArgument);
    QzBuffer reply;
    if (!qzGetResponseHTTP(url, nullptr, nullptr, kQueryType, nullptr, request, reply, flags,
                           timeout, false))
        throw QzException(QzCertErr::TimestampRefused);
    unsigned char const* p = reply.getData();
    TsResp response(d2i_TS_RESP(nullptr, &p, static_cast<long>(reply.getSize())));
    clearErrors();
    // A refusal carries only its status.
    if (!response || !TS_RESP_get_token(response.get()))
        throw QzException(QzCertErr::TimestampRefused);
    // Borrowed from response, which must live until the token has been encoded again below.
    PKCS7* tokenOf = TS_RESP_get_token(response.get());

    unsigned char const* q = request.getData();
    // The request is decoded again to supply the expected imprint, nonce and policy, so the answer
    // is compared with the bytes that were really sent.
    TsReq sent(d2i_TS_REQ(nullptr, &q, static_cast<long>(request.getSize())));
    TsVerifyCtx context(sent ? TS_REQ_to_TS_VERIFY_CTX(sent.get(), nullptr) : nullptr);
    clearErrors();
    if (!context) throw QzException(QzErr::OutOfMemory);
    if (!PKCS7_type_is_signed(tokenOf) && !PKCS7_type_is_signedAndEnveloped(tokenOf))
        throw QzException(QzCertErr::TimestampRefused);
    // The signature and the signer are judged by verify; here the answer
    // must be the request's: granted, version, policy, imprint, nonce.
    int checks = TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE;
    // Without a policy in the request there is nothing to compare, and the check would have no
    // expected value.
    if (TS_REQ_get_policy_id(sent.get())) checks |= TS_VFY_POLICY;
    // Replaces the flags that the conversion from the request set, so the signature is not checked
    // at this point.
    TS_VERIFY_CTX_set_flags(context.get(), checks);
    bool const matches = TS_RESP_verify_response(context.get(), response.get()) == 1;
    clearErrors();
    if (!matches) throw QzException(QzCertErr::TimestampRefused);

    unsigned char* der = nullptr;
    int const length = i2d_PKCS7(tokenOf, &der);
    if (length <= 0) {
        clearErrors();
        throw QzException(QzCertErr::TimestampRefused);
    }
    // A buffer separate from the token member, because decode releases that member before it
    // reads.
    QzBuffer encoded;
    encoded.assign(der, static_cast<unsigned int>(length));
    OPENSSL_free(der);
    decode(encoded.getData(), encoded.getSize());

    GENERAL_NAME* tsa = TS_TST_INFO_get_tsa(TS_RESP_get_tst_info(response.get()));
    BaseCertOpenSSL* own = qzQuery<BaseCertOpenSSL>(signer.get());
    // Comes after decode, which sets signer. Naming the TSA is optional in a token, so only a name
    // that is present and does not match the certificate is refused.
    if (tsa && own && own->getX509() && !matchTSAName(tsa, own->getX509()))
        throw QzException(QzCertErr::TimestampRefused);
}

// Empty data or bytes that are no PKCS7 leave the object blank without an exception; a PKCS7 that
// holds no time stamp throws.
void ZipTimestamp::decode(unsigned char const* data, unsigned int size) {
    // data must not point into this object's own token, which is released here.
    init();
    if (!data || size == 0) return;
    unsigned char const* p = data;
    Pkcs7 content(d2i_PKCS7(nullptr, &p, static_cast<long>(size)));
    clearErrors();
    if (!content) return;
    TsTstInfo info(PKCS7_type_is_signed(content.get()) ? PKCS7_to_TS_TST_INFO(content.get())
                                                       : nullptr);
    clearErrors();
    if (!info) throw QzException(QzCertErr::TimestampRefused);

    version = static_cast<uint32_t>(TS_TST_INFO_get_version(info.get()));
    // The text is cut to the size of the policy array and NUL-terminated; without a policy it
    // stays empty from init.
    if (ASN1_OBJECT* oid = TS_TST_INFO_get_policy_id(info.get()))
        OBJ_obj2txt(policy, sizeof policy, oid, 0);
    TS_MSG_IMPRINT* messageImprint = TS_TST_INFO_get_msg_imprint(info.get());
    X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(messageImprint);
    ASN1_OBJECT const* algorithmOid = nullptr;
    X509_ALGOR_get0(&algorithmOid, nullptr, nullptr, algorithm);
    hashAlgId = qzTimestampHashOf(OBJ_obj2nid(algorithmOid));
    if (!hashAlgId) throw QzException(QzErr::OutOfMemory);
    ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(messageImprint);
    if (!hashed || ASN1_STRING_length(hashed) <= 0) throw QzException(QzErr::InvalidArgument);
    imprint.assign(ASN1_STRING_get0_data(hashed),
                   static_cast<unsigned int>(ASN1_STRING_length(hashed)));
    littleEndian(TS_TST_INFO_get_serial(info.get()), serialNumber);
    time = QzDate::convertASN1ToQzDate(TS_TST_INFO_get_time(info.get()));
    // Stored least significant byte first, the reverse of the order in which the request sent it.
    // A token without a nonce leaves it empty.
    littleEndian(TS_TST_INFO_get_nonce(info.get()), nonce);

    if (GENERAL_NAME* tsa = TS_TST_INFO_get_tsa(info.get())) {
        STACK_OF(CONF_VALUE)* values = i2v_GENERAL_NAME(nullptr, tsa, nullptr);
        for (int i = 0; values && i < sk_CONF_VALUE_num(values); ++i) {
            CONF_VALUE* value = sk_CONF_VALUE_value(values, i);
            // An entry without a value has its text in the name.
            char const* text = value->value ? value->value : value->name;
            if (text)
                tsaNames.emplace_back(text, static_cast<unsigned int>(std::strlen(text)),
                                      QZ_CP_UTF8);
        }
        sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
    }

    // With no further certificates given, only those inside the token can match. The stack
    // returned is new but its certificates still belong to content, hence sk_X509_free, which
    // frees the stack alone.
    STACK_OF(X509)* signers = PKCS7_get0_signers(content.get(), nullptr, 0);
    clearErrors();
    int const count = signers ? sk_X509_num(signers) : 0;
    X509* only = count == 1 ? sk_X509_value(signers, 0) : nullptr;
    // create copies the certificate, so the signer outlives content. No signer, or more than one,
    // leaves made empty and is refused below.
    X509CertOpenSSLPtr made = only ? X509CertOpenSSL::create(only, nullptr) : X509CertOpenSSLPtr();
    sk_X509_free(signers);
    if (!made) throw QzException(QzCertErr::TimestampRefused);
    made->setSession(session.get());
    signer = QzCertificatePtr(static_cast<QzCertificate*>(made.get()));
    // Set last, so a token that is not empty means that the whole decode succeeded.
    token.assign(data, size);
}

bool ZipTimestamp::verify(uint32_t expectedAlgId, QzBuffer const& hash, QzDate when) {
    BaseCertOpenSSL* own = qzQuery<BaseCertOpenSSL>(signer.get());
    X509* certificate = own ? own->getX509() : nullptr;
    // An object that decode left blank ends here with an exception; the later failures give false
    // and a status.
    if (!certificate) throw QzException(QzErr::MissingObject);
    // Records the reason and gives false, so each return below leaves the status that explains it.
    auto fail = [this](uint16_t why) {
        status = why;
        return false;
    };
    if (version != 1) return fail(QzTimestampStatus::BadVersion);
    // The sizes are compared before the bytes, so memcmp reads no further than the shorter buffer
    // holds.
    if (hashAlgId != expectedAlgId || imprint.getSize() != hash.getSize() ||
        std::memcmp(imprint.getData(), hash.getData(), hash.getSize()) != 0)
        return fail(QzTimestampStatus::WrongImprint);
    QzDate start, end;
    // Both moments must lie within the signer's validity, limits included: the time the token
    // states and the time it is judged at. A token made in time but judged after the certificate's
    // end fails, which is why the evidence record passes the time of the renewal.
    if (!own->getDate(start, QzCertProp::NotBefore) || !own->getDate(end, QzCertProp::NotAfter) ||
        when < start || when > end || time < start || time > end)
        return fail(QzTimestampStatus::OutsideValidity);

    unsigned char const* p = token.getData();
    Pkcs7 content(d2i_PKCS7(nullptr, &p, static_cast<long>(token.getSize())));
    clearErrors();
    // The content must lie inside the token, and one SignerInfo is required, which the access to
    // index 0 further down relies on.
    if (!content || !PKCS7_type_is_signed(content.get()) || PKCS7_get_detached(content.get()) ||
        sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(content.get())) != 1)
        return fail(QzTimestampStatus::BadStructure);
    STACK_OF(X509)* signers = PKCS7_get0_signers(content.get(), nullptr, 0);
    clearErrors();
    int const count = signers ? sk_X509_num(signers) : 0;
    // The signer found now must be the certificate that decode kept, since the dates above and the
    // usage below are read from that one.
    bool const same = count == 1 && X509_cmp(sk_X509_value(signers, 0), certificate) == 0;
    sk_X509_free(signers);
    if (count == 0) return fail(QzTimestampStatus::BadSignature);
    if (count > 1) return fail(QzTimestampStatus::SeveralSigners);
    if (!same) return fail(QzTimestampStatus::BadStructure);
    if (!onlyTimeStamping(certificate)) return fail(QzTimestampStatus::WrongUsage);

    // The signature over the content, the signer's chain to a ROOT
    // certificate at when, and the ESS identifier of the signing
    // certificate.
    Session* owner = qzQuery<Session>(session.get());
    // Without the Session there are no ROOT certificates to chain to, so the signature counts as
    // not proven.
    if (!owner) return fail(QzTimestampStatus::BadSignature);
    STACK_OF(X509)* intermediates = nullptr;
    X509_STORE* anchors = anchorsAt(*owner, when, intermediates);
    TsVerifyCtx context(TS_VERIFY_CTX_new());
    if (!context) {
        // The context has not taken the store over yet, so it has to be freed by hand.
        X509_STORE_free(anchors);
        throw QzException(QzErr::OutOfMemory);
    }
    // From here the context owns the store and frees it.
    TS_VERIFY_CTX_set_store(context.get(), anchors);
    // The context frees the stack it is given along with its certificates, so it gets a copy with
    // references of its own and the session's stack stays intact.
    if (intermediates && sk_X509_num(intermediates) > 0)
        TS_VERIFY_CTX_set_certs(context.get(), X509_chain_up_ref(intermediates));
    // Version and imprint were compared above, so only the signature and the chain are left to
    // OpenSSL.
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_SIGNATURE);
    bool const trusted = TS_RESP_verify_token(context.get(), content.get()) == 1;
    clearErrors();
    if (!trusted) return fail(QzTimestampStatus::BadSignature);

    // The signature once more over the content read in blocks, as the
    // SignerInfo states it.
    Bio data(PKCS7_dataInit(content.get(), nullptr));
    if (!data) {
        clearErrors();
        return fail(QzTimestampStatus::BadSignature);
    }
    unsigned char block[kReadBlock];
    // The digest is computed as the content passes through the BIO, so all of it must be read,
    // though the bytes themselves are dropped; stopping early would make the next check fail.
    while (BIO_read(data.get(), block, sizeof block) > 0) {
    }
    PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(content.get()), 0);
    bool const signedOk = PKCS7_signatureVerify(data.get(), content.get(), info, certificate) == 1;
    clearErrors();
    if (!signedOk) return fail(QzTimestampStatus::BadSignature);
    // Reached only when no check above has failed; this is the one place that sets Verified.
    status = QzTimestampStatus::Verified;
    return true;
}
