#pragma once
// An ordered list of signer entries, held by value inside the objects that
// carry signers and reached through their QzSignatureList part. Saved, it
// names each signer by its certificate's issuer and serial number; loaded,
// it finds them again in the user's own-certificate store.
#include <cstdint>
#include <vector>

#include "archive/options/QzSignatureList.h"
#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzObjBase.h"

// The hash algorithms a signer may use: MD5, SHA-1, SHA-256, SHA-384 and
// SHA-512.
namespace QzSignHash {
constexpr uint16_t MD5 = 0x8003;
constexpr uint16_t SHA1 = 0x8004;
constexpr uint16_t SHA256 = 0x800C;
constexpr uint16_t SHA384 = 0x800D;
constexpr uint16_t SHA512 = 0x800E;
}  // namespace QzSignHash

class SignatureList final : public QzSignatureList, public QzPersistMemory {
  public:
    SignatureList();
    SignatureList(SignatureList const&) = delete;
    SignatureList& operator=(SignatureList const&) = delete;
    ~SignatureList();

    // Appends a signer. A null certificate, an unknown hash algorithm or
    // any data (a non-zero size) throws 104. A signer whose certificate is
    // the same object as, or equal to, one already listed with that hash
    // algorithm is not added again. Returns the number of entries.
    unsigned int addSignature(QzCertificate* certificate, unsigned short hashAlgorithm,
                              unsigned char const* data, unsigned int size) override;
    unsigned int getSignatureCount() override;
    unsigned int getSignatureCount() const noexcept;
    // The certificate of entry index (counted); the hash algorithm and the
    // value 4 go to the pointers that are not null. A bad index throws 104.
    QzCertificatePtr getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                  unsigned short* other) override;
    // Keeps the order of the rest; a bad index throws 104.
    void removeSignature(unsigned int index) override;
    void clearSignatureList() noexcept override;

    // The record: a 16-bit count, then per entry the hash algorithm and the
    // issuer name and serial number, each with a 16-bit length (all
    // little-endian). sizeMax is its exact length; a certificate that
    // cannot give its issuer or serial throws 102, a list or a name too
    // long for the record 104. save: a null buffer or size 0 throws 102, a
    // smaller size than sizeMax 104. kind is not used.
    unsigned int sizeMax(unsigned int kind) const override;
    unsigned int save(void* buffer, unsigned int size, unsigned int kind) const override;
    // Replaces the entries by those of the record whose certificates the
    // own-certificate store of the session (setSession) holds; the others
    // are left out. Returns the length of the record. Null data or size 0,
    // and no own-certificate store to look in, throw 102; a record that is
    // cut short 104 (the entries found before it stay).
    unsigned int load(void const* data, unsigned int size, unsigned int kind) override;

    // The session whose own-certificate store load looks signers up in.
    void setSession(QzSession* session);

  private:
    struct Entry {
        uint16_t hashAlgorithm;
        QzCertificatePtr certificate;
        // Where the certificate came from, kept alive with the entry.
        QzCertificateStorePtr store;
    };
    std::vector<Entry> entries;
    QzSessionPtr session;
};
