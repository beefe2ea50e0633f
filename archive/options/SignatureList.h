#pragma once
// An ordered list of signer entries, held by value inside the objects that
// carry signers and reached through their QzSignatureList part.
#include <cstdint>
#include <vector>

#include "foundation/object/QzBuffer.h"
#include "foundation/QzCertServices.h"

// The hash algorithms a signer may use: MD5, SHA-1, SHA-256, SHA-384 and
// SHA-512.
namespace QzSignHash {
constexpr uint16_t MD5 = 0x8003;
constexpr uint16_t SHA1 = 0x8004;
constexpr uint16_t SHA256 = 0x800C;
constexpr uint16_t SHA384 = 0x800D;
constexpr uint16_t SHA512 = 0x800E;
}  // namespace QzSignHash

class SignatureList {
  public:
    SignatureList();
    SignatureList(SignatureList const&) = delete;
    SignatureList& operator=(SignatureList const&) = delete;
    ~SignatureList();

    // Appends a signer with an optional copy of size bytes of extra data. A
    // null certificate, an unknown hash algorithm or a null data with a
    // size throws 104. An entry with the same certificate object and hash
    // algorithm is not added twice. Returns the number of entries.
    unsigned int addSignature(QzCertificate* certificate, unsigned short hashAlgorithm,
                              unsigned char const* data, unsigned int size);
    unsigned int getSignatureCount() const noexcept;
    // The certificate of entry index (counted); the hash algorithm and the
    // value 4 go to the pointers that are not null. A bad index throws 104.
    QzCertificatePtr getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                  unsigned short* other) const;
    // Keeps the order of the rest; a bad index throws 104.
    void removeSignature(unsigned int index);
    void clearSignatureList() noexcept;

  private:
    struct Entry {
        QzCertificatePtr certificate;
        uint16_t hashAlgorithm;
        QzBuffer data;
    };
    std::vector<Entry> entries;
};
