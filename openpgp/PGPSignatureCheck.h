#pragma once
// The signatures of one message while it is read: each announced one (a
// one-pass signature packet before the data, or a signature packet that
// stands before it) gets a running hash of its algorithm, and a text
// signature (type 0x01) a hash fed with the data's line ends as CR LF; the
// literal data passes through a read filter that feeds them all. A
// signature packet after the data is checked against the hash announced
// last (one-pass packets nest), leading ones in their own order after the
// data. The keys are the OpenPGP keys of the stores given: a signature is
// valid only when a key with its issuer's ID verifies it and may sign. A
// signature answering a one-pass packet is by the key that packet
// announced: one that names another key fails, as changed data does.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/QzCertServices.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/FilteredStream.h"
#include "openpgp/PGPCert.h"
#include "openpgp/PGPDataSignature.h"

class PGPSignatureCheck final : public QzImplements<QzObject> {
    friend struct QzMaker;

  public:
    // No memory 101.
    static QzPtr<PGPSignatureCheck> create();

    void* getInterface(unsigned int) override { return nullptr; }

    // A one-pass signature packet body: a hash set up for version 3 and a
    // type of 0x00 or 0x01; any other is passed over. Under 13 octets 104;
    // a hash outside the table 509.
    void announce(unsigned char const* body, uint32_t size);
    // A signature packet body met before the data: kept, and its hash set
    // up. Malformed 104.
    void lead(QzBuffer const& body);
    // Feeds every hash with data.
    void feed(void const* data, uint32_t size);
    // Signatures announced and not yet checked.
    bool waiting() const noexcept { return !hashes.empty(); }
    bool leading() const noexcept { return !kept.empty(); }

    // One outcome: the key that verified it (on Valid), or null.
    struct Outcome {
        PGPSignStatus status;
        PGPCertPtr signer{};
        // The signer's key is at hand and the data fails it, or the
        // signature names another signer than was announced.
        bool mismatch = false;
        // The key ID the signer was looked for by, when the signature or
        // its announcement named one.
        std::optional<std::array<unsigned char, PGPKeyMaterial::kKeyIdSize>> keyId{};
    };
    // A signature packet body after the data, against the last hash
    // announced. No hash waiting for it, or a hash of another algorithm,
    // 104; malformed 104.
    Outcome check(unsigned char const* body, uint32_t size,
                  std::vector<QzCertificateStore*> const& stores);
    // The next kept leading signature, last kept first: false when none.
    bool nextLeading(QzBuffer& body);

  private:
    struct Waiting {
        QzHashPtr binary;
        QzHashPtr text;
        std::unique_ptr<PGPTextHash> textFeed;
        uint16_t hashId = 0;
        // The signer's key ID as a one-pass packet announced it.
        std::array<unsigned char, PGPKeyMaterial::kKeyIdSize> announcedKey{};
        bool announced = false;
    };
    PGPSignatureCheck() = default;
    ~PGPSignatureCheck() override = default;
    void setUp(uint8_t type, uint8_t hashOctet, unsigned char const* announcedKey);

    std::vector<Waiting> hashes;
    std::vector<QzBuffer> kept;
};

// The literal data as read, fed to the waiting signatures' hashes.
class PGPSignedDataStream final : public FilteredStream {
    friend struct QzMaker;

  public:
    static QzPtr<QzStream> create(QzStream* data, PGPSignatureCheck* check);
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const*, uint32_t) override;
    QzPtr<QzStream> clone() override { return {}; }

  private:
    PGPSignedDataStream(QzStream* data, PGPSignatureCheck* check)
        : FilteredStream(data), signatures(check) {}
    ~PGPSignedDataStream() override = default;

    QzPtr<PGPSignatureCheck> signatures;
};
