#pragma once
// The digital-signature state of one ZIP archive, over the certificates
// layer: the signer store of field 0x0014, the central record of 0x0016
// and the signature records behind the central directory, the per-file
// signatures of 0x0015, and the verdicts on them. The writer signs every
// entry and the central directory through it; the reader loads the fields,
// verifies the directory's signature once it is read and each entry's
// signatures while its data is tested or extracted, and reports through
// the archive context's progress bus (phases 20, 21, 22).
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "certs/ArchiveEvidence.h"
#include "certs/CAVMethod.h"
#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipVerify.h"

class ZipDS final : public ZipSignState, public ZipEntrySignatures {
  public:
    // Status flags.
    static constexpr uint32_t kCentralRecord = 0x1;  // a 0x0016 field was found (or written)
    static constexpr uint32_t kSignerStore = 0x2;    // the signer store came from 0x0014
    static constexpr uint32_t kRecordUsable = 0x4;   // the central record loaded
    static constexpr uint32_t kHashValid = 0x8;      // its digest may be used
    static constexpr uint32_t kSignerFound = 0x10;   // its signer is in the signer store
    static constexpr uint32_t kSigned = 0x20;        // signature made or verified
    static constexpr uint32_t kSignerGood = 0x40;    // the signer's chain is good
    static constexpr uint32_t kHashRefused = 0x80;   // the digest is in the table, not allowed now
    static constexpr uint32_t kDamaged = 0x100;      // a record is damaged
    static constexpr uint32_t kWeak = 0x1000;        // verified over a weak digest

    explicit ZipDS(QzSession* session);
    ~ZipDS() override;

    static std::unique_ptr<ZipSignState> make(QzSession* session);

    // Writing.
    void signInit(ArchiveContext* context, QzArchiveOptions* options) override;
    bool signItem(QzSession* session, QzCertificate* certificate, uint16_t hashId, QzHash* digest,
                  bool blank, QzBuffer& record) override;
    uint32_t signCentralInit(ArchiveContext* context, QzArchiveRootFolder* root,
                             QzArchiveOptions* options, QzBuffer& record,
                             uint16_t& hashId) override;
    uint32_t signCentral(ArchiveContext* context, QzArchiveRootFolder* root, QzHashStream* hashes,
                         QzStream* out) override;
    void clearSignatureCertCache() override;

    // Reading.
    void parseItem(ZipArchiveItem* item) override;
    void parseCentral(ZipCentralExtraData* record) override;
    uint16_t centralHashId() override;
    void verifyCentralDS(ArchiveContext* context, QzArchiveRootFolder* root, QzStream* stream,
                         QzHash* digest) override;
    void reportCentralDS(ArchiveContext* context, QzArchiveRootFolder* root) override;
    QzCertificatePtr signerOf(bool& valid) override;
    QzCertificatePtr recordSigner(unsigned char const* record, uint32_t size) override;
    uint32_t centralFlags() override { return statusFlags; }
    uint16_t centralHashAlgorithm() override;
    void addCertificate(QzCertificate* certificate) override;
    QzCertificatePtr recordSigner(QzCertificateStore* store, unsigned char const* record,
                                  uint32_t size) override;
    ZipEntrySignatures* entrySignatures() override { return this; }
    void takeWritten(ZipSignState& writer) override;
    bool recordNames(unsigned char const* record, uint32_t size, QzCertificate* certificate,
                     uint16_t hashId) override;
    void signDigest(QzSession* session, QzCertificate* signer, uint16_t hashId,
                    unsigned char const* digest, uint32_t size, uint8_t version,
                    QzBuffer& record) override;
    // 68: the evidence record while one is held.
    void* getInterface(unsigned int id) override;

    bool needAVHash(ZipArchiveItem*) override { return false; }
    void verifyItemDS(ArchiveContext* context, QzArchiveRootFolder* root, ZipArchiveItem* item,
                      QzHashStream* hashes) override;

    // Signatures over MD5 or SHA-1 count as valid (off: they are weak).
    void setAcceptLegacy(bool on) noexcept { acceptLegacy = on; }
    uint32_t getStatusFlags() const noexcept { return statusFlags; }
    // The digital signature record (and evidence record) after the
    // directory, as saveCentralDS wrote it to out; its size.
    uint32_t saveCentralDS(QzStream* out);
    // The timestamps of the central signature (evidence record).
    ArchiveEvidence& getEvidence() noexcept { return evidence; }
    CAVMethod const& getCentralRecord() const noexcept { return centralRecord; }
    uint64_t getRecordOffset() const noexcept { return recordOffset; }
    // The bytes saveCentralDS writes for what is held now.
    uint32_t recordsSize() const;
    // Whether the central signature verified when the archive was read.
    bool centralVerified() const noexcept {
        return (statusFlags & (kSigned | kDamaged | kWeak)) == kSigned;
    }
    // A new time stamp over the central signature from the options' TSA,
    // then the renewed record verified (Part of re-stamping an archive).
    uint32_t renewTimestamp(ArchiveContext* context, QzArchiveRootFolder* root,
                            QzArchiveOptions* options);
    // The status word of a certificate (0: good): with a date computed each
    // time, else once per certificate, the cache holding a reference.
    uint32_t getCertStatus(QzCertificate* certificate, QzDate* date);

  private:
    // Remembers a signing certificate and puts it and its issuers into the
    // signer store; false when it was remembered before.
    bool addSignatureCert(QzCertificate* certificate, CertificateID const& id);
    // Puts certificate and its issuers into the signer store unless the
    // store holds it; the store is made when there is none.
    void addToSignerStore(QzCertificate* certificate, CertificateID const& id);
    QzCertificateStorePtr memoryStore();
    QzCertificatePtr findSigner(CertificateID const& id);
    static QzCertificatePtr findIn(QzCertificateStore* store, CertificateID const& id);
    void loadSignerStore(unsigned char const* data, uint32_t size);
    // A store field (first word 1, then the persisted store) as a memory
    // store; empty when it is damaged.
    QzCertificateStorePtr loadStoreField(unsigned char const* data, uint32_t size);
    void loadCentralRecord(unsigned char const* data, uint32_t size, bool exact);
    // A record that failed to load: an abort passes, the rest is noted.
    void noteRecordFailure(QzException const& e);
    // One signature check's reports: phase 20 around 21 and 22.
    void reportStatus(ArchiveContext* context, QzArchiveRootFolder* root, ZipArchiveItem* item,
                      QzCertificate* certificate, uint32_t status, uint32_t certStatus);

    QzSessionPtr session;
    QzCertificatePtr signerCert;
    CAVMethod centralRecord;
    uint16_t evidenceVersion = 1;
    ArchiveEvidence evidence;
    uint32_t authMethod = 0;
    uint32_t statusFlags = 0;
    uint32_t centralStatus = 0;  // the central signer's status word
    QzString timestampUrl;
    uint64_t recordOffset = 0;
    uint32_t recordSegment = 0;
    bool acceptLegacy = false;
    std::vector<QzCertificatePtr> signatureCerts;
    std::vector<std::pair<QzCertificatePtr, uint32_t>> certStatusCache;
};

// Gives the ZIP reader and writer this state.
void qzRegisterZipSignatures();
