#pragma once
// Interface 15: the crypto provider - algorithm rows, their iteration and
// random bytes.
#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzObjBase.h"

class QzCryptoProvider : public QzObject {
  public:
    static constexpr QzIidOf<QzCryptoProvider> kIid{QzIid::CryptoProvider};

    // kind: low 16 bits select class and type of the id, high 16 bits a flag
    // mask (0 means the default cipher set).
    virtual QzCryptoAlgIteratorPtr algorithmIterator(unsigned int kind) = 0;
    // The first enabled row of that id and key length (the length is ignored
    // for a row whose id alone names it). 509 when none, 510 when FIPS mode
    // forbids it.
    virtual QzCryptoAlgPtr createAlgorithm(unsigned int id, unsigned int bits) = 0;
    // Fills the buffer from OpenSSL's generator; non-zero on success. A null
    // buffer or size 0 throws 104, a generator failure 500.
    virtual int getRandom(void* buffer, unsigned int size) = 0;

  protected:
    ~QzCryptoProvider() = default;
};
