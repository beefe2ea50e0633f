// Arbitrary bytes as certificate material: the import (PKCS#12, PKCS#7,
// PEM and DER certificates with keys, CRLs; no passphrase is given), every
// property of what it yields, and the same bytes as one DER certificate and
// as one DER CRL, and as the PKCS#7 certificate container of a memory
// store, saved back within its own size measure.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "certs/BaseCRL.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertStoreCollection.h"
#include "certs/CertStoreUpdate.h"
#include "certs/X509CRLOpenSSL.h"
#include "certs/X509CertOpenSSL.h"
#include "crypto/Session.h"
#include "foundation/object/QzException.h"
#include "fuzz/FuzzCertSession.h"
#include "library/QzRegisterFormats.h"

namespace {

// The certificate overload of readEverything asks for each of these kinds both as a blob and as
// text, whether or not the kind suits that form.
constexpr uint32_t kKinds[] = {0,       0x10000, 0x10001, 0x10011, 0x10080, 0x20000, 0x20001,
                               0x30000, 0x30040, 0x60000, 0x70000, 0x80000, 0x90000, 0xA0000,
                               0xB0000, 0xC0000, 0xD0000, 0xE0000, 0xF0000, 0x100000};

// The values read are dropped; what counts is that each getter returns or throws. A QzException
// from one getter ends the walk of this certificate, so the kinds after it go unread, and the
// caller catches it.
void readEverything(BaseCert* certificate) {
    for (uint32_t kind : kKinds) {
        QzBuffer blob;
        certificate->getBlob(blob, kind);
        QzString text;
        certificate->getText(text, kind);
    }
    QzDate date;
    certificate->getDate(date, QzCertProp::NotBefore);
    certificate->getDate(date, QzCertProp::NotAfter);
    (void)certificate->getFlags();
    (void)certificate->isSigningKey();
    (void)certificate->hasName(L"Test", 0x3 | 0x4);
    (void)certificate->getHashMapId();
}

// A null against skips the revocation lookup; the rest is read the same way.
void readEverything(BaseCRL* crl, QzCertificate* against) {
    QzString text;
    crl->getText(text, 0, 0);
    crl->getText(text, 0x20002, 0);
    QzDate date;
    crl->getDate(date, QzCertProp::CRLThisUpdate, 0);
    crl->getDate(date, QzCertProp::CRLNextUpdate, 0);
    unsigned int const count = crl->getCount();
    // The count comes from the input, so the cap bounds the time of one run: with 1000 entries,
    // only indexes 0 to 63 are read.
    for (unsigned int i = 0; i < count && i < 64; ++i) {
        (void)crl->getReason(i);
        QzBuffer serial;
        crl->getBlob(serial, QzCertProp::Serial, i);
        crl->getDate(date, QzCertProp::CRLRevocationDate, i);
    }
    if (against) (void)crl->isRevoked(against, nullptr, nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    Session* const session = fuzzCertSession();
    // Lossless, since sizes above 65536 have already returned.
    auto const size32 = static_cast<unsigned int>(size);
    try {
        QzCertificateStorePtr store = qzCreateCertificate(session, data, size32, nullptr, 0);
        // Keeps the first certificate alive past the loop, to be looked up in each CRL below; it
        // stays null when the store yields none.
        QzCertificatePtr first;
        if (store) {
            QzCertificateIteratorPtr all = store->getIterator(0);
            while (QzCertificatePtr next = all ? all->next() : QzCertificatePtr()) {
                if (!first) first = next;
                // Caught per certificate, so that one that throws does not keep the later ones
                // from being read.
                try {
                    readEverything(qzBaseCert(next.get()));
                } catch (QzException const&) {
                }
            }
            if (CertStoreUpdate* update = qzStoreUpdate(store.get())) {
                QzCRLIteratorPtr crls = update->getCRL(nullptr, 0);
                while (QzCRLPtr crl = crls ? crls->next() : QzCRLPtr()) {
                    try {
                        readEverything(qzBaseCRL(crl.get()), first.get());
                    } catch (QzException const&) {
                    }
                }
            }
        }
    } catch (QzException const&) {
    }
    // Each reading of the bytes has its own try block, so input refused in one form still reaches
    // the next.
    try {
        X509CertOpenSSLPtr certificate =
            X509CertOpenSSL::create(data, size32, 0, nullptr, 0, nullptr);
        readEverything(certificate.get());
    } catch (QzException const&) {
    }
    try {
        CertStoreCollectionPtr container = CertStoreCollection::create(session, 0);
        // A load that returns must have taken the whole input: 480 returned for 500 bytes traps.
        // The trap is no C++ exception, so the catch below cannot hide it.
        if (container->load(data, size32, 0) != size32) __builtin_trap();
        // The buffer is exactly sizeMax long, and save must report filling all of it. The bytes
        // themselves are not compared with the input.
        std::vector<unsigned char> back(container->sizeMax(0));
        if (container->save(back.data(), static_cast<unsigned int>(back.size()), 0) != back.size())
            __builtin_trap();
    } catch (QzException const&) {
    }
    try {
        X509CRLOpenSSLPtr crl = X509CRLOpenSSL::create(nullptr, false);
        crl->load(data, size32, 0);
        readEverything(crl.get(), nullptr);
        std::vector<unsigned char> back(crl->sizeMax(0));
        crl->save(back.data(), static_cast<unsigned int>(back.size()), 0);
    } catch (QzException const&) {
    }
    return 0;
}
