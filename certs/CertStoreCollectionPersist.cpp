// The in-memory store as a certificate container: a PKCS#7 SignedData
// without signers whose certificate set holds the X.509 certificates and
// whose CRL set holds the CRLs; its inner data carries OpenPGP keys as a
// key ring, read through the key-ring stores registered from above and
// written as each key saves itself.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "certs/CertConstants.h"
#include "certs/CertStoreCollection.h"
#include "certs/X509CRLOpenSSL.h"
#include "certs/X509CertOpenSSL.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"

namespace {

// With these deleters the OpenSSL objects are freed on each way out, exceptions included.
struct Pkcs7Free {
    void operator()(PKCS7* p7) const noexcept { PKCS7_free(p7); }
};
struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using Pkcs7 = std::unique_ptr<PKCS7, Pkcs7Free>;

// Inner data of up to this length is no OpenPGP payload.
constexpr int kLongestNonPayload = 75;

// Tries DER, then PEM on the same bytes; null means that neither fitted. The BIO reads the
// caller's memory in place.
Pkcs7 parse(void const* data, unsigned int size) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(data, static_cast<int>(size)));
    if (!bio) throw QzException(QzErr::OutOfMemory);
    Pkcs7 p7(d2i_PKCS7_bio(bio.get(), nullptr));
    if (!p7) {
        // The DER attempt may have consumed bytes, and PEM has to be read from the first one.
        BIO_reset(bio.get());
        p7.reset(PEM_read_bio_PKCS7(bio.get(), nullptr, nullptr, nullptr));
    }
    // A failed DER attempt leaves entries in OpenSSL's error queue even when PEM then succeeds; a
    // later call could mistake them for its own failure.
    ERR_clear_error();
    return p7;
}

// The inner data of a DER SignedData, when there is any.
ASN1_OCTET_STRING* innerData(PKCS7* p7) {
    // Each level is tested because the container may be of another type or lack its content. The
    // result points into p7 and lives no longer than it.
    if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign || !p7->d.sign->contents) return nullptr;
    PKCS7* inner = p7->d.sign->contents;
    return PKCS7_type_is_data(inner) ? inner->d.data : nullptr;
}

// A payload beyond this would not fit the octet string's length.
constexpr size_t kLargestPayload = 0x7FFFFFFF;

// The saved forms of the keys of list, each distinct form once.
std::string payloadOf(BaseCertList const& list, unsigned int flags) {
    std::string payload;
    std::vector<std::string> written;
    for (auto const& [id, group] : list.groups()) {
        for (size_t i = 0; group && i < group->size(); ++i) {
            BaseCert* key = qzBaseCert((*group)[i].get());
            unsigned int const size = key ? key->sizeMax(flags) : 0;
            if (size == 0) continue;
            // The form is made as large as sizeMax says and then cut to what save reports: 1000
            // bytes offered and 940 written leave 940.
            std::string form(size, '\0');
            unsigned int const made = key->save(form.data(), size, flags);
            form.resize(made);
            if (form.empty()) continue;
            // Whole forms are compared. If three user IDs of one key each save to the same 900
            // bytes, the payload grows by 900 and not by 2700.
            bool seen = false;
            for (std::string const& other : written)
                seen = seen || other == form;
            if (seen) continue;
            // Tested before appending, because save passes the length to OpenSSL as an int.
            if (payload.size() + form.size() > kLargestPayload)
                throw QzException(QzCertErr::StoreUnwritable, L"the OpenPGP keys are too large");
            payload += form;
            // Moves form away, so it has to be appended to the payload first.
            written.push_back(std::move(form));
        }
    }
    return payload;
}

}  // namespace

unsigned int CertStoreCollection::sizeMaxPayload(unsigned int flags) const {
    // Builds the whole payload just to measure it, so the length is exact but costs as much as
    // saving.
    return static_cast<unsigned int>(payloadOf(lists[1], flags).size());
}

unsigned int CertStoreCollection::savePayload(void* buffer, unsigned int size,
                                              unsigned int flags) const {
    std::string const payload = payloadOf(lists[1], flags);
    // Comes before the buffer check, so without keys a null buffer is no error.
    if (payload.empty()) return 0;
    if (!buffer) throw QzException(QzErr::MissingObject);
    if (size < payload.size()) throw QzException(QzErr::InvalidArgument);
    std::memcpy(buffer, payload.data(), payload.size());
    return static_cast<unsigned int>(payload.size());
}

unsigned int CertStoreCollection::sizeMax(unsigned int flags) const {
    // Runs the measuring pass of save, with its lock and its exceptions, so a store with links
    // throws here too.
    return save(nullptr, 0, flags);
}

unsigned int CertStoreCollection::save(void* buffer, unsigned int size, unsigned int flags) const {
    // Buffer and size must be given together or left out together; a null buffer with size 100 is
    // refused, as is a buffer with size 0.
    if ((buffer == nullptr) != (size == 0)) throw QzException(QzErr::InvalidArgument);
    QzCriticalSection hold(lock);
    // Only the own lists are written below, so certificates of linked stores would be missing from
    // the result.
    if (!linked.empty())
        throw QzException(QzCertErr::StoreUnwritable, L"a store that links others cannot be saved");
    // The type has to be set first, since PKCS7_content_new puts the empty data content into the
    // signed structure that it creates.
    Pkcs7 p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 ||
        PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) {
        ERR_clear_error();
        throw QzException(QzCertErr::StoreUnwritable);
    }
    std::string const payload = payloadOf(lists[1], flags);
    if (!payload.empty()) {
        ASN1_OCTET_STRING* octets = innerData(p7.get());
        // Allocated with OpenSSL's allocator because the octet string will later free the bytes
        // with it; memory of the std::string could not be handed over.
        auto* bytes = static_cast<unsigned char*>(OPENSSL_malloc(payload.size()));
        if (!bytes) throw QzException(QzErr::OutOfMemory);
        std::memcpy(bytes, payload.data(), payload.size());
        if (!octets) {
            OPENSSL_free(bytes);
            throw QzException(QzCertErr::StoreUnwritable);
        }
        // The octet string takes the bytes over.
        ASN1_STRING_set0(octets, bytes, static_cast<int>(payload.size()));
    }
    for (auto const& [id, group] : lists[0].groups()) {
        for (size_t i = 0; group && i < group->size(); ++i) {
            auto* x509 = qzQuery<BaseCertOpenSSL>((*group)[i].get());
            X509* certificate = x509 ? x509->getX509() : nullptr;
            // The container takes its own reference, so freeing p7 leaves the store's certificate
            // intact. An entry without an X509 handle is left out without an error.
            if (certificate && PKCS7_add_certificate(p7.get(), certificate) != 1) {
                ERR_clear_error();
                throw QzException(QzCertErr::StoreUnwritable);
            }
        }
    }
    for (QzCRLPtr const& crl : crls) {
        // A CRL that offers no OpenSSL handle is likewise left out.
        auto* handle = static_cast<X509_CRL*>(crl->getInterface(QzIid::OpenSSLCRL));
        if (handle && PKCS7_add_crl(p7.get(), handle) != 1) {
            ERR_clear_error();
            throw QzException(QzCertErr::StoreUnwritable);
        }
    }
    // With a null output i2d_PKCS7 only computes the length.
    int const total = i2d_PKCS7(p7.get(), nullptr);
    if (total <= 0) {
        ERR_clear_error();
        throw QzException(QzCertErr::StoreUnwritable);
    }
    if (!buffer) return static_cast<unsigned int>(total);
    if (size < static_cast<unsigned int>(total)) throw QzException(QzErr::InvalidArgument);
    // Encoded into a separate buffer first, so that the caller's memory is written only after the
    // encoding succeeded. i2d_PKCS7 moves p forward, which is why the copy starts from getData
    // again.
    QzBuffer encoded;
    encoded.allocate(static_cast<unsigned int>(total), false);
    unsigned char* p = encoded.getData();
    if (i2d_PKCS7(p7.get(), &p) != total) {
        ERR_clear_error();
        throw QzException(QzCertErr::StoreUnwritable);
    }
    std::memcpy(buffer, encoded.getData(), static_cast<size_t>(total));
    return static_cast<unsigned int>(total);
}

unsigned int CertStoreCollection::load(void const* data, unsigned int size, unsigned int) {
    if (!data || size == 0) throw QzException(QzErr::InvalidArgument);
    // Parsed before anything is emptied: bytes that are no container leave
    // the store as it was.
    Pkcs7 p7 = parse(data, size);
    if (!p7) throw QzException(QzCertErr::StoreUnreadable);
    // Also sets the type to 0, so the certificates added below meet no private key condition,
    // whatever kind the store had.
    close();
    STACK_OF(X509)* certificates = nullptr;
    // Hides the member of the same name: inside load, lists is OpenSSL's CRL stack. Both stacks
    // belong to p7.
    STACK_OF(X509_CRL)* lists = nullptr;
    if (PKCS7_type_is_signed(p7.get()) && p7->d.sign) {
        certificates = p7->d.sign->cert;
        lists = p7->d.sign->crl;
    } else if (PKCS7_type_is_signedAndEnveloped(p7.get()) && p7->d.signed_and_enveloped) {
        certificates = p7->d.signed_and_enveloped->cert;
        lists = p7->d.signed_and_enveloped->crl;
    }
    // For a container of another type both stacks are still null, and these two calls do nothing.
    addCertificates(certificates);
    addCRLs(lists);

    // d2i_PKCS7 moves the pointer it is given, so it gets a separate variable. PEM input gives
    // null here, and then no payload is read.
    auto const* bytes = static_cast<unsigned char const*>(data);
    Pkcs7 der(d2i_PKCS7(nullptr, &bytes, static_cast<long>(size)));
    ERR_clear_error();
    ASN1_OCTET_STRING* payload = innerData(der.get());
    // A payload of 75 bytes is passed over, one of 76 is read.
    if (payload && ASN1_STRING_length(payload) > kLongestNonPayload)
        loadPayload(ASN1_STRING_get0_data(payload),
                    static_cast<unsigned int>(ASN1_STRING_length(payload)));
    return size;
}

// data is only borrowed: load passes octets owned by its der object, which outlives the call.
void CertStoreCollection::loadPayload(unsigned char const* data, unsigned int size) {
    QzSessionPtr const session = getSession();
    if (!session || !data) throw QzException(QzErr::MissingObject);
    QzCertServices const services = qzGetCertServices();
    // The key-ring factory is a hook that may be unset, so it is tested before the call.
    if (!services.createKeyRingCollection)
        throw QzException(QzCertErr::StoreUnreadable, L"OpenPGP key rings are not offered");
    // The key-ring reader reads the container's octets in place.
    QzPtr<QzStream> const ring = qzCreateMemoryStream(const_cast<unsigned char*>(data), size);
    if (!ring) throw QzException(QzErr::MissingObject);
    QzCertificateStorePtr const keys =
        services.createKeyRingCollection(session.get(), ring.get(), 0);
    QzCertificateIteratorPtr each = keys ? keys->getIterator(QzIterFlag::Disabled) : nullptr;
    // No store or no iterator means there is nothing to add, which is no error.
    if (!each) return;
    // The keys go through the normal add, which sorts them into the OpenPGP list by their kind.
    while (QzCertificatePtr key = each->next())
        add(key.get(), QzAddMode::ReplaceOlder, nullptr);
}

void CertStoreCollection::addCRLs(STACK_OF(X509_CRL) * list) {
    if (!list) return;
    for (int i = 0; i < sk_X509_CRL_num(list); ++i) {
        // Works on a copy of the CRL, so the new object stays usable after load has freed the
        // container.
        X509CRLOpenSSLPtr made = X509CRLOpenSSL::create(sk_X509_CRL_value(list, i), true);
        addCRL(static_cast<QzCRL*>(made.get()), nullptr);
    }
}
