#pragma once
// The trust decision over a certificate's chain: OpenSSL's verification
// with the session's ROOT certificates as the only trust anchors, the CA
// store's and the certificate's validation store's certificates as
// untrusted intermediates, CRLs where the stores hold them, at a given time
// or now. An issuer counts as a certification authority only with a
// basicConstraints cA of true and keyCertSign in its key usage, so that an
// end-entity certificate that signed another never makes a valid chain.
// The findings come back as a status word (QzCertStatus).
#include <cstdint>

#include "foundation/QzCertServices.h"
#include "foundation/QzDate.h"
#include "foundation/QzSession.h"

class X509CertOpenSSL;

struct QzChainResult {
    uint32_t status = 0;
    uint32_t selfSigned = 0;  // the certificate's signer bits against itself
    QzCertificatePtr issuer;  // the next certificate of the chain, when one was found
};

// No session, or one that is not the system's: 103.
QzChainResult qzCheckChain(QzSession* session, X509CertOpenSSL& certificate, QzDate const* at);
