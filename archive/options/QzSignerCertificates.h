#pragma once
// What a signer list needs of certificates and their stores. The
// certificate classes stand above this layer: they register these
// operations at start-up. Without them a signer list still holds, adds and
// removes signers (a signer then equals only itself), but cannot be saved
// (102) or loaded (102).
#include "foundation/QzCertServices.h"
#include "foundation/object/QzBuffer.h"

class QzSession;

// The properties a saved signer list names a certificate by.
namespace QzSignerProperty {
constexpr unsigned int IssuerName = 0x20000;  // DER of the issuer's name
constexpr unsigned int SerialNumber = 0x30000;
}  // namespace QzSignerProperty

struct QzSignerCertificates {
    // A property of the certificate into out; false when it has none.
    bool (*getBlob)(QzCertificate* certificate, QzBuffer& out, unsigned int property);
    // Whether two certificate objects hold the same certificate.
    bool (*isEqual)(QzCertificate* certificate, QzCertificate* other);
    // The user's own-certificate store; empty when it cannot be opened.
    QzCertificateStorePtr (*openOwnStore)(QzSession* session);
    // The store's certificate with that issuer name and serial number;
    // empty when it holds none.
    QzCertificatePtr (*findByID)(QzCertificateStore* store, unsigned char const* issuer,
                                 unsigned int issuerSize, unsigned char const* serial,
                                 unsigned int serialSize);
};

// Installs the operations (null removes them) and returns the previous.
QzSignerCertificates const* qzRegisterSignerCertificates(
    QzSignerCertificates const* operations) noexcept;
// The installed operations, or null.
QzSignerCertificates const* qzSignerCertificates() noexcept;
