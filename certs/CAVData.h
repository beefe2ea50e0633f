#pragma once
// One entry of a signer list: the hash algorithm the signer signs with, the
// signer's certificate and the store the certificate answers as (may be
// empty). Copies share both.
#include <cstdint>

#include "foundation/QzCertServices.h"

struct CAVData {
    uint16_t hashAlgorithm = 0x800C;
    QzCertificatePtr certificate;
    QzCertificateStorePtr store;

    CAVData() = default;
    CAVData(uint16_t algorithm, QzCertificate* signer);
    CAVData(CAVData const&) = default;
    CAVData& operator=(CAVData const&) = default;
    // The store goes first, then the certificate.
    ~CAVData() {
        store = nullptr;
        certificate = nullptr;
    }
};

inline CAVData::CAVData(uint16_t algorithm, QzCertificate* signer)
    : hashAlgorithm(algorithm), certificate(signer), store(qzQuery<QzCertificateStore>(signer)) {}
