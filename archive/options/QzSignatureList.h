#pragma once
// The signers an object carries: a certificate and a hash algorithm per
// entry. Objects that carry signers (item options, archive options) answer
// interface 44 with this part.
#include "foundation/QzCertServices.h"

class QzSignatureList {
  public:
    static constexpr QzIidOf<QzSignatureList> kIid{QzIid::SignatureList};

    // Returns the number of entries afterwards.
    virtual unsigned int addSignature(QzCertificate* certificate, unsigned short hashAlgorithm,
                                      unsigned char const* data, unsigned int size) = 0;
    virtual unsigned int getSignatureCount() = 0;
    // The certificate of entry index (counted); its hash algorithm and the
    // entry's other word go to the pointers that are not null.
    virtual QzCertificatePtr getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                          unsigned short* other) = 0;
    virtual void removeSignature(unsigned int index) = 0;
    virtual void clearSignatureList() = 0;

  protected:
    ~QzSignatureList() = default;
};
