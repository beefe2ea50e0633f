#pragma once
// OpenSSL's verdict on a certificate's chain, which chain building adds to
// its own findings: the verification with the session's ROOT certificates
// as the only trust anchors, the CA store's and the certificate's
// validation store's certificates as untrusted intermediates, CRLs where
// the stores hold them, basicConstraints, keyCertSign and path lengths
// honoured, at a given time or now. An issuer counts as a certification
// authority only with a basicConstraints cA of true and keyCertSign in its
// key usage, so that an end-entity certificate that signed another never
// makes a valid chain. The findings come back as a status word
// (QzCertStatus).
#include <cstdint>

#include "foundation/QzSession.h"
#include "foundation/object/QzDate.h"

class X509CertOpenSSL;

// No session, or one that is not the system's, or a certificate without
// content: 103.
uint32_t qzVerifyChain(QzSession* session, X509CertOpenSSL& certificate, QzDate const* at);
