#pragma once
// A certificate named by its issuer's distinguished name (DER) and its
// serial number, as signature records and store searches name signers and
// recipients. Persisted in a long form (kind 0: two length words, then
// 32-bit lengths) and a short form (kind 1: 16-bit lengths), little-endian.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"

class CertificateID : public QzPersistMemory {
  public:
    static constexpr unsigned int kLong = 0;
    static constexpr unsigned int kShort = 1;

    CertificateID() = default;
    CertificateID(CertificateID const&) = default;
    CertificateID& operator=(CertificateID const&) = default;
    virtual ~CertificateID() = default;

    unsigned char const* getIssuer() const noexcept { return issuer.getData(); }
    uint32_t getIssuerSize() const noexcept { return issuer.getSize(); }
    unsigned char const* getSerial() const noexcept { return serial.getData(); }
    uint32_t getSerialSize() const noexcept { return serial.getSize(); }
    // Copies; no data or size 0 throws 104 and keeps the field.
    void setIssuer(unsigned char const* data, unsigned int size);
    void setSerial(unsigned char const* data, unsigned int size);

    // 16 + issuer + serial for the long form, 4 + issuer + serial otherwise.
    unsigned int sizeMax(unsigned int kind) const override;
    // Null data or size 0: 102. A short record: 104. Another kind reads
    // nothing and gives 0. A length of 0 keeps the field as it was.
    unsigned int load(void const* data, unsigned int size, unsigned int kind) override;
    // Null buffer or size 0: 102; a buffer below sizeMax, or a field longer
    // than the short form's 16-bit length can say: 104. Another kind writes
    // nothing. Returns sizeMax(kind).
    unsigned int save(void* buffer, unsigned int size, unsigned int kind) const override;

    // The given issuer and serial name this certificate. The serial may lack
    // the 0x00 sign byte that ours carries after a last byte of 0x80 or more;
    // never the other way round. Empty issuer or serial: false.
    bool isEqual(unsigned char const* otherIssuer, unsigned int issuerSize,
                 unsigned char const* otherSerial, unsigned int serialSize) const noexcept;

  private:
    QzBuffer issuer;
    QzBuffer serial;
};
