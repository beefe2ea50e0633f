/*
 * Signs a ZIP archive's central directory and entries, and verifies and reports the signatures an
 * archive carries. On reading, the signer store and central record are first taken out of extra
 * fields, then the records in front of the directory are read and checked, and last the gathered
 * status bits are turned into one code for the context. On writing, signCentralInit has to run
 * before signCentral, because it picks the signer and hash that signCentral uses to fill in the
 * signature and write the records. Both directions share the status bits, the central record, the
 * signer store and the evidence state. Signers are found by issuer and serial number, so
 * verification needs the store loaded beforehand.
 */
#include "library/ZipDS.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/options/QzArchiveOptions.h"
#include "certs/ArchiveSignature.h"
#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "crypto/CryptoErrors.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtraField.h"

namespace {

constexpr uint16_t kSignerStoreField = 0x0014;
constexpr uint16_t kRecipientStoreField = 0x0019;
constexpr uint16_t kFileSignatureField = 0x0015;
constexpr uint16_t kCentralRecordField = 0x0016;
// Both marks are stored little-endian, so this one appears in the file as the bytes 50 4B 05 05.
constexpr uint32_t kSignatureRecordMark = 0x05054b50;
constexpr uint32_t kEvidenceRecordMark = 0x04054b50;

// Archive authentication method bits.
constexpr uint32_t kSignDirectory = 0x4 | 0x8;
// This bit is also part of kSignDirectory, so asking for a time stamp alone (0x8) still gets the
// directory signed: the stamp needs a signature to cover.
constexpr uint32_t kTimestamp = 0x8;
// A blank signature goes through the same signing path, but signCentral does not set kSigned for
// it.
constexpr uint32_t kBlankSignature = 0x80;

// Status codes of a signature check.
constexpr uint32_t kBadSignature = 5;
// Reported when the archive has no central record, and also when a record's certificate is not in
// the signer store.
constexpr uint32_t kSignerMissing = 1105;
constexpr uint32_t kNoDigest = 1110;
constexpr uint32_t kRecordVersion = 1111;
constexpr uint32_t kRecordDamaged = 1117;
// Evidence records are not verified by this state: their report says so.
constexpr uint32_t kEvidenceNotVerified = 1118;

constexpr unsigned int kSignerText = 0x10001;
constexpr unsigned int kStoreCopy = 6;
// Chains are never longer (as chain building holds them).
constexpr int kChainDepth = 16;

// The signer's display text, or empty.
QzString textOf(QzCertificate* certificate, unsigned int kind) {
    QzString text;
    if (BaseCert* const base = qzBaseCert(certificate)) {
        try {
            base->getText(text, kind);
        } catch (QzException const& e) {
            // The text is for display only, so a failure to build it must not end a signing or a
            // report; an abort still has to get through.
            if (e.code == QzErr::Aborted) throw;
        }
    }
    return text;
}

// Calls f(data, size) for each 0x0015 block of the item.
template <class F>
void forEachFileSignature(ZipArchiveItem* item, F&& f) {
    qzForEachExtraField(item->getExtraData(), item->getExtraSize(), 2,
                        [&](uint16_t id, unsigned char const* data, uint32_t size) {
                            if (id == kFileSignatureField) f(data, size);
                        });
}

// May return less than count when the stream ends, so callers compare the result with the size
// they asked for.
uint32_t readUpTo(QzStream* stream, void* buffer, uint32_t count) {
    return qzStreamReadFull(stream, buffer, count);
}

}  // namespace

ZipDS::ZipDS(QzSession* owner) : session(owner), evidence(owner) {
    // A hash id is held even before a record is read. centralHashAlgorithm and centralHashId do
    // not hand it out until kCentralRecord is set.
    centralRecord.hashAlgorithm = 0x8004;
}

ZipDS::~ZipDS() {
    clearSignatureCertCache();
}

std::unique_ptr<ZipSignState> ZipDS::make(QzSession* session) {
    // A failed allocation gives an empty pointer here, not an exception, so the receiver has to
    // test the result.
    return std::unique_ptr<ZipSignState>(new (std::nothrow) ZipDS(session));
}

// ---------------------------------------------------------------------------
// Stores.

QzCertificateStorePtr ZipDS::memoryStore() {
    QzCertificateStorePtr store =
        qzCreateCertificateStore(session.get(), Qz_STORE_KIND_MEMORY, nullptr);
    // Turning a null store into an exception lets callers use the result without a test.
    if (!store) throw QzException(QzErr::MissingObject);
    return store;
}

QzCertificatePtr ZipDS::findSigner(CertificateID const& id) {
    return findIn(signerStore.get(), id);
}

QzCertificatePtr ZipDS::findIn(QzCertificateStore* in, CertificateID const& id) {
    auto* const store = in ? qzQuery<BaseCertStore>(in) : nullptr;
    // An identity with an empty issuer or serial is never looked up, so a record that names nobody
    // finds no signer. A missing store gives the same empty result.
    if (!store || id.getIssuerSize() == 0 || id.getSerialSize() == 0) return {};
    return store->findByID(id.getIssuer(), id.getIssuerSize(), id.getSerial(), id.getSerialSize());
}

bool ZipDS::addSignatureCert(QzCertificate* certificate, CertificateID const& id) {
    // Compares object addresses, not identities: one certificate loaded as two objects is held
    // twice here, while addToSignerStore still keeps it once by its issuer and serial. The result
    // is true only for an object not held yet.
    for (QzCertificatePtr const& held : signatureCerts)
        if (held.get() == certificate) return false;
    signatureCerts.push_back(QzCertificatePtr(certificate));
    addToSignerStore(certificate, id);
    return true;
}

void ZipDS::addToSignerStore(QzCertificate* certificate, CertificateID const& id) {
    // A store already loaded from the archive is extended; a new one is made only when there is
    // none.
    if (!signerStore) signerStore = memoryStore();
    // A signer already present also skips its issuers, so they are not added again for each signed
    // entry.
    if (findSigner(id)) return;
    signerStore->add(certificate, kStoreCopy, nullptr);
    // The issuers up to the root, so that a reader can build the chain; a
    // self-signed root ends it.
    BaseCert* base = qzBaseCert(certificate);
    QzCertificatePtr issuer = base ? base->getIssuer() : QzCertificatePtr();
    for (int depth = 0; issuer && depth < kChainDepth; ++depth) {
        signerStore->add(issuer.get(), kStoreCopy, nullptr);
        BaseCert* const next = qzBaseCert(issuer.get());
        QzCertificatePtr above = next ? next->getIssuer() : QzCertificatePtr();
        if (above && next->isEqual(above.get())) break;
        issuer = above;
    }
}

// Adds to the store only. The certificate does not enter signatureCerts, so
// clearSignatureCertCache does not touch its private key.
void ZipDS::addCertificate(QzCertificate* certificate) {
    BaseCert* const base = qzBaseCert(certificate);
    if (!base) throw QzException(QzErr::InvalidArgument);
    CertificateID id;
    base->getCertificateID(id);
    addToSignerStore(certificate, id);
}

// The reader hands these bits on as the archive's signature status.
static_assert(ZipDS::kCentralRecord == ZipCentralStatus::Record &&
              ZipDS::kRecordUsable == ZipCentralStatus::Usable &&
              ZipDS::kHashValid == ZipCentralStatus::HashValid &&
              ZipDS::kSigned == ZipCentralStatus::Verified &&
              ZipDS::kHashRefused == ZipCentralStatus::HashRefused);

uint16_t ZipDS::centralHashAlgorithm() {
    // Answers as soon as a record has been seen, even an unusable or damaged one; centralHashId is
    // the stricter question.
    return (statusFlags & kCentralRecord) ? centralRecord.hashAlgorithm : 0;
}

void ZipDS::clearSignatureCertCache() {
    // The keys are cleared on the certificate objects themselves, before the references are
    // dropped, so another holder of the same object finds its key gone too.
    for (QzCertificatePtr const& certificate : signatureCerts)
        if (BaseCert* const base = qzBaseCert(certificate.get())) base->clearPrivateKey();
    signatureCerts.clear();
}

uint32_t ZipDS::getCertStatus(QzCertificate* certificate, QzDate* date) {
    BaseCert* const base = qzBaseCert(certificate);
    if (!base) return QzCertStatus::BadSignature;
    // A status at a given date bypasses the cache. The cache is keyed by certificate alone, so a
    // dated verdict stored there would later be returned as the present one.
    if (date) return qzSignerStatus(*base, date);
    for (auto const& held : certStatusCache)
        if (held.first.get() == certificate) return held.second;
    uint32_t const status = qzSignerStatus(*base, nullptr);
    // The entry holds a reference, which keeps the address from being reused by another
    // certificate while the cache compares pointers. The verdict then stands for the life of this
    // object.
    certStatusCache.emplace_back(QzCertificatePtr(certificate), status);
    return status;
}

// ---------------------------------------------------------------------------
// Signing.

void ZipDS::signInit(ArchiveContext*, QzArchiveOptions* options) {
    // Without options, the signer, hash and method bits stay as they were.
    if (!options) return;
    authMethod = options->getAuthMethod() & 0xFFFF;
    if (options->getSignatureCount() != 0) {
        uint16_t hashId = 0;
        // Only the first signature of the options is used; further ones are not looked at.
        signerCert = options->getSignature(0, &hashId, nullptr);
        centralRecord.hashAlgorithm = hashId;
    }
}

bool ZipDS::signItem(QzSession* caller, QzCertificate* certificate, uint16_t hashId, QzHash* digest,
                     bool blank, QzBuffer& record) {
    BaseCert* const base = qzBaseCert(certificate);
    if (!base) return false;
    CAVMethod made;
    qzSignDigest(caller ? caller : session.get(), *base, hashId, digest, blank, made);
    // The signer goes into the store along with the record, because a reader resolves the record's
    // issuer and serial through that store. The identity in made has been filled by qzSignDigest.
    addSignatureCert(certificate, made.certificateID);
    unsigned int const size = made.sizeMax(0);
    record.allocate(size, false);
    made.save(record.getData(), size, 0);
    return true;
}

// Prepares the directory signature and returns the size of the record placed in the caller's
// buffer. That record already names version, hash and signer but has no signature yet. A result of
// 0 means the directory stays unsigned, and hashId is then left untouched.
uint32_t ZipDS::signCentralInit(ArchiveContext*, QzArchiveRootFolder* root,
                                QzArchiveOptions* options, QzBuffer& record, uint16_t& hashId) {
    if (!options || !root) throw QzException(QzErr::InvalidArgument);
    record.release();
    // Cleared first so that every return of 0 leaves no signer behind; signCentral then sees none
    // and also writes nothing.
    signerCert = nullptr;
    authMethod = options->getAuthMethod() & 0xFFFF;
    if (auto* const withUrl = qzQuery<QzArchiveOptions2>(options)) {
        // Emptied before the append, so the new URL replaces the old one and a null URL turns time
        // stamping off.
        timestampUrl.truncate(0);
        if (wchar_t const* url = withUrl->getTimestampURL()) timestampUrl.append(url);
    }
    if (!(authMethod & kSignDirectory) || options->getSignatureCount() == 0) return 0;
    uint16_t chosen = 0;
    signerCert = options->getSignature(0, &chosen, nullptr);
    BaseCert* const base = qzBaseCert(signerCert.get());
    if (!base) {
        signerCert = nullptr;
        return 0;
    }
    // An unsuitable hash ends in an exception, not in 0, since 0 would let the archive be written
    // unsigned without notice.
    if (chosen == QzSignatureHash::MD5 || !qzIsSignatureHash(chosen))
        throw QzException(QzCryptoErr::UnknownAlgorithm);
    // Starts from a fresh record, so no signature or identity from an earlier read or run
    // survives.
    centralRecord = CAVMethod();
    centralRecord.setVersion(1);
    centralRecord.hashAlgorithm = chosen;
    base->getCertificateID(centralRecord.certificateID);
    addSignatureCert(signerCert.get(), centralRecord.certificateID);
    unsigned int const size = centralRecord.sizeMax(0);
    record.allocate(size, false);
    centralRecord.save(record.getData(), size, 0);
    // The record was just built here, so it counts as present, usable and with a valid hash.
    // kSigned waits until signCentral has made the signature.
    statusFlags |= kCentralRecord | kRecordUsable | kHashValid;
    hashId = chosen;
    return size;
}

uint32_t ZipDS::signCentral(ArchiveContext* context, QzArchiveRootFolder* root,
                            QzHashStream* hashes, QzStream* out) {
    if (!out || !hashes) throw QzException(QzErr::InvalidArgument);
    if (!signerCert) return 0;
    BaseCert* const base = qzBaseCert(signerCert.get());
    QzString const text = textOf(signerCert.get(), 0);
    // Closes the progress phase and returns the listener's answer. Without a context the answer is
    // 0, which never equals Aborted.
    auto ended = [&](uint32_t code) {
        return context
                   ? context->notifyProgressEnd(root, nullptr, Qz_PROGRESS_SIGN_ARCHIVE, text, code)
                   : 0u;
    };
    try {
        // The abort is thrown inside the try block, so the phase is closed by the same handler as
        // for other failures and the exception then goes on to the caller.
        if (context && context->notifyProgressBegin(root, nullptr, Qz_PROGRESS_SIGN_ARCHIVE, text,
                                                    0) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        // The hash set must already have run the algorithm chosen in signCentralInit over the
        // directory; without that digest, signing fails with MissingObject.
        QzHashPtr digest = hashes->getHash(centralRecord.hashAlgorithm);
        if (!base || !digest) throw QzException(QzErr::MissingObject);
        CAVMethod signedRecord;
        qzSignDigest(session.get(), *base, centralRecord.hashAlgorithm, digest.get(),
                     (authMethod & kBlankSignature) != 0, signedRecord);
        // Only the signature is taken over. Version, hash and identity stay as signCentralInit set
        // them.
        centralRecord.signature = signedRecord.signature;
        if (!(authMethod & kBlankSignature)) statusFlags |= kSigned;
        if (qzSignerGood(qzSignerStatus(*base, nullptr))) statusFlags |= kSignerGood;
        // The time stamp covers the signature just made; without one the
        // records are written without evidence (reported under phase 44).
        if ((authMethod & kTimestamp) && !timestampUrl.isEmpty() &&
            evidence.requestTimeStamp(context, root, centralRecord, timestampUrl.c_str(), false) ==
                0)
            evidence.evidenceStatus =
                evidence.verifyEvidenceRecord(context, centralRecord, nullptr, statusFlags);
        // Nothing reaches the output before this point, so a failure in the signing above leaves
        // the stream without a partial record.
        uint32_t const written = saveCentralDS(out);
        ended(0);
        return written;
    } catch (QzException const& e) {
        // ended() comes first in the condition so that the phase is closed on every failure. When
        // the listener answers with an abort, the exception goes on with its own code.
        if (ended(e.code) == QzErr::Aborted || e.code == QzErr::Aborted) throw;
        // A directory that cannot be signed is written unsigned only when
        // the listener lets it: the console's listener ends the run.
        return 0;
    } catch (...) {
        // A foreign exception has no code of its own, so the listener gets a fixed one, and its
        // abort is passed on as a QzException.
        if (ended(QzZipWriteErr::ForeignException) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        return 0;
    }
}

uint32_t ZipDS::recordsSize() const {
    uint32_t const n = centralRecord.sizeMax(0);
    // The signature record has 6 bytes in front (mark 4, length 2), the evidence record 10 (mark
    // 4, length 4, version 2). With n = 300 and 1000 bytes of evidence this gives 306 + 1010 =
    // 1316. saveCentralDS computes the same sum, so the two must change together.
    return n + 6 + (evidence.evidenceData.isEmpty() ? 0 : 10 + evidence.evidenceData.getSize());
}

uint32_t ZipDS::saveCentralDS(QzStream* out) {
    unsigned int const n = centralRecord.sizeMax(0);
    // The record's length field has 16 bits; a longer record would be written with a truncated
    // length.
    if (n > 0xFFFF) throw QzException(QzErr::InvalidArgument);
    bool const stamped = !evidence.evidenceData.isEmpty();
    uint32_t const total = n + 6 + (stamped ? 10 + evidence.evidenceData.getSize() : 0);
    QzBuffer bytes;
    auto* p = static_cast<unsigned char*>(bytes.allocate(total, true));
    p = qzStoreUINT16(qzStoreUINT32(p, kSignatureRecordMark), static_cast<uint16_t>(n));
    centralRecord.save(p, n, 0);
    p += n;
    if (stamped) {
        p = qzStoreUINT32(p, kEvidenceRecordMark);
        // The stated length includes the 2-byte version: 1000 bytes of evidence are announced as
        // 1002, and verifyCentralDS takes the 2 off again.
        p = qzStoreUINT32(p, evidence.evidenceData.getSize() + 2);
        p = qzStoreUINT16(p, evidenceVersion);
        std::memcpy(p, evidence.evidenceData.getData(), evidence.evidenceData.getSize());
    }
    // Taken before the write, so that offset and segment point at the record's mark.
    recordOffset = out->tell();
    recordSegment = out->getSegment();
    if (out->write(bytes.getData(), total) != total) throw QzException(QzErr::ShortWrite);
    return total;
}

// ---------------------------------------------------------------------------
// Reading the fields.

QzCertificateStorePtr ZipDS::loadStoreField(unsigned char const* data, uint32_t size) {
    try {
        QzCertificateStorePtr store = memoryStore();
        auto* const persist = qzQuery<QzPersistMemory>(store);
        if (!persist) throw QzException(QzErr::MissingObject);
        // The store's content starts behind a 16-bit number that the callers have tested for zero.
        // A field of exactly 2 bytes gives an empty store, not a failure.
        if (size > 2) persist->load(data + 2, size - 2, 0);
        return store;
    } catch (QzException const& e) {
        if (e.code == QzErr::Aborted) throw;
        return {};
    }
}

void ZipDS::loadSignerStore(unsigned char const* data, uint32_t size) {
    // A field too short for its leading number, or with zero there, is treated as absent and
    // leaves the present store alone.
    if (size < 2 || qzLoadUINT16(data) == 0) return;
    // A damaged store holds no signer: the signatures then report it.
    signerStore = loadStoreField(data, size);
    // The field has replaced any earlier store, also with a null pointer when it could not be
    // loaded; findSigner then finds nobody.
    if (signerStore) statusFlags |= kSignerStore;
}

void ZipDS::loadCentralRecord(unsigned char const* data, uint32_t size, bool exact) {
    // Set before loading, so that a record that cannot be read is reported as unusable or damaged
    // and not as missing.
    statusFlags |= kCentralRecord;
    try {
        CAVMethod loaded;
        unsigned int const used = loaded.load(data, size, 0);
        centralRecord = loaded;
        // With exact set, leftover bytes keep the record from being marked usable: a field of 40
        // bytes of which 38 are used stops here, though the record's values are kept. parseItem
        // tolerates such a tail, parseCentral does not.
        if (exact && used != size) return;
        statusFlags |= kRecordUsable;
        if (qzIsValidHashAlg(session.get(), centralRecord.hashAlgorithm))
            statusFlags |= kHashValid;
        else
            statusFlags &= ~kHashValid;
        if (qzIsRefusedHash(centralRecord.hashAlgorithm)) statusFlags |= kHashRefused;
    } catch (QzException const& e) {
        noteRecordFailure(e);
    }
}

void ZipDS::noteRecordFailure(QzException const& e) {
    if (e.code == QzErr::Aborted) throw e;
    // A record of another version is unusable, anything else damage.
    if (e.code == kRecordVersion)
        statusFlags &= ~kRecordUsable;
    else
        statusFlags |= kDamaged;
}

void ZipDS::parseItem(ZipArchiveItem* item) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    bool storeSeen = false;
    bool recordSeen = false;
    qzForEachExtraField(item->getExtraData(), item->getExtraSize(), 2,
                        [&](uint16_t id, unsigned char const* data, uint32_t size) {
                            if (id == kSignerStoreField && size >= 2 && qzLoadUINT16(data) != 0) {
                                loadSignerStore(data, size);
                                // Set whether or not the store could be loaded, so a damaged
                                // store's field is removed from the entry as well.
                                storeSeen = true;
                            } else if (id == kCentralRecordField) {
                                loadCentralRecord(data, size, false);
                                recordSeen = true;
                            }
                        });
    // Removal waits until the walk has ended, because the callback's data points into the block
    // that would be changed.
    if (storeSeen) item->delExtraField(kSignerStoreField);
    if (recordSeen) item->delExtraField(kCentralRecordField);
}

void ZipDS::parseCentral(ZipCentralExtraData* record) {
    if (!record) throw QzException(QzErr::InvalidArgument);
    uint32_t size = 0;
    unsigned char const* data = qzGetExtraFieldData(kSignerStoreField, size, record->getExtraData(),
                                                    record->getExtraSize(), 4);
    if (data && size >= 2 && qzLoadUINT16(data) != 0) {
        // The store is loaded before its field is deleted, since data points into the record's
        // extra block. Each later field is looked up afresh for the same reason.
        loadSignerStore(data, size);
        record->delExtraField(kSignerStoreField);
    }
    // The recipient list stays in the record: a save to a new archive
    // carries the record, and with it the list, unless asked not to.
    data = qzGetExtraFieldData(kRecipientStoreField, size, record->getExtraData(),
                               record->getExtraSize(), 4);
    if (data && size >= 2 && qzLoadUINT16(data) != 0) recipientStore = loadStoreField(data, size);
    data = qzGetExtraFieldData(kCentralRecordField, size, record->getExtraData(),
                               record->getExtraSize(), 4);
    if (data) {
        loadCentralRecord(data, size, true);
        record->delExtraField(kCentralRecordField);
    }
}

uint16_t ZipDS::centralHashId() {
    // All three bits are needed and no damage may be noted. A record that is present and usable
    // but whose hash is not valid gives 0, as does having no record.
    uint32_t const needed = kCentralRecord | kRecordUsable | kHashValid;
    if ((statusFlags & needed) != needed || (statusFlags & kDamaged)) return 0;
    return centralRecord.hashAlgorithm;
}

// ---------------------------------------------------------------------------
// Verifying.

void ZipDS::verifyCentralDS(ArchiveContext* context, QzArchiveRootFolder* root, QzStream* stream,
                            QzHash* digest) {
    // The stream has to stand at the signature record, and the signer store has to be loaded
    // already.
    if (!root || !stream) throw QzException(QzErr::InvalidArgument);
    // Results of an earlier check are dropped, but statusFlags is kept: it carries what parsing
    // the extra fields has found.
    signerCert = nullptr;
    centralStatus = 0;
    evidenceVersion = 1;
    evidence.evidenceData.release();
    recordOffset = stream->tell();
    recordSegment = stream->getSegment();
    try {
        unsigned char head[10];
        // No record behind the directory is no damage: the signature then
        // fails for want of its bytes.
        if (readUpTo(stream, head, 6) == 6) {
            // The 6 bytes are the mark and a 16-bit record length. A wrong mark or a length of
            // zero counts as damage.
            uint16_t const n = qzLoadUINT16(head + 4);
            if (qzLoadUINT32(head) != kSignatureRecordMark || n == 0) {
                statusFlags |= kDamaged;
            } else {
                QzBuffer record;
                record.allocate(n, false);
                if (readUpTo(stream, record.getData(), n) != n) {
                    statusFlags |= kDamaged;
                } else {
                    CAVMethod loaded;
                    // The record has to fill its stated length exactly. The one loaded here
                    // replaces the copy from the extra field, and its signature is the one checked
                    // below.
                    if (loaded.load(record.getData(), n, 0) != n) statusFlags |= kDamaged;
                    centralRecord = loaded;
                }
            }
            // The evidence record is optional: a stream that ends early or goes on with another
            // mark is not damaged.
            if (!(statusFlags & kDamaged) && readUpTo(stream, head, 10) == 10 &&
                qzLoadUINT32(head) == kEvidenceRecordMark) {
                evidenceVersion = qzLoadUINT16(head + 8);
                uint32_t const length = qzLoadUINT32(head + 4);
                // The stated length is weighed against what the stream still
                // holds before anything is allocated.
                uint64_t const here = stream->tell();
                uint64_t const end = stream->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
                // Returns to the byte behind the ten-byte head, where the evidence itself begins.
                stream->seek(static_cast<int64_t>(here), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
                uint64_t const remaining = end > here ? end - here : 0;
                // The length includes the 2 version bytes, so 1 is impossible, while 0 and 2 mean
                // no evidence. A length of 1002 with 900 bytes left is damage, as 1000 exceeds
                // 900, and nothing is allocated.
                if (length == 1 || (length > 2 && length - 2 > remaining)) {
                    statusFlags |= kDamaged;
                } else if (length > 2) {
                    evidence.evidenceData.allocate(length - 2, false);
                    if (readUpTo(stream, evidence.evidenceData.getData(), length - 2) != length - 2)
                        statusFlags |= kDamaged;
                }
            }
        }
    } catch (QzException const& e) {
        noteRecordFailure(e);
    }
    // After damage no signer is looked up and no signature is checked, so signerCert stays null
    // for the report.
    if (statusFlags & kDamaged) return;
    signerCert = findSigner(centralRecord.certificateID);
    if (signerCert) statusFlags |= kSignerFound;
    // A verified evidence record dates the signature: the signer's chain is
    // judged at its time, else now.
    QzDate* stampedAt = nullptr;
    // Evidence is checked before the signature because the date it yields is an input to the
    // signature check below.
    if (!evidence.evidenceData.isEmpty() && centralRecord.signature.getSize() != 0) {
        evidence.evidenceStatus =
            evidence.verifyEvidenceRecord(context, centralRecord, nullptr, statusFlags);
        if (evidence.evidenceStatus == QzEvidenceStatus::Good) stampedAt = &evidence.timestampDate;
    }
    // centralStatus receives the signer's own verdict, kept apart from the returned bits so that
    // reportCentralDS can pass it on separately.
    uint32_t const bits =
        qzCheckSignatureRecord(session.get(), signerCert.get(), digest, centralRecord, stampedAt,
                               acceptLegacy, (statusFlags & kHashRefused) != 0, centralStatus);
    if (bits & QzSignatureCheck::Verified) statusFlags |= kSigned;
    if (bits & QzSignatureCheck::Weak) statusFlags |= kWeak;
    if (bits & QzSignatureCheck::SignerGood) statusFlags |= kSignerGood;
    // A signature that verified although its hash was not marked valid gets the mark now, unless
    // the hash is refused. Without it reportCentralDS would answer kNoDigest instead of 0.
    if ((statusFlags & (kHashRefused | kSigned | kHashValid)) == kSigned) statusFlags |= kHashValid;
}

void ZipDS::reportStatus(ArchiveContext* context, QzArchiveRootFolder* root, ZipArchiveItem* item,
                         QzCertificate* certificate, uint32_t status, uint32_t certStatus) {
    if (!root) throw QzException(QzErr::InvalidArgument);
    if (!context) return;
    // Without a certificate there is a single result, and a status of 0 becomes kSignerMissing, so
    // a check without a signer never shows as a success.
    if (!certificate) {
        context->notifyProgressResult(root, item, Qz_PROGRESS_CAV_CHECK, nullptr,
                                      status != 0 ? status : kSignerMissing);
        return;
    }
    QzString const text = textOf(certificate, kSignerText);
    // The signature's verdict and its signer's go out apart, so that a sound
    // signature of a signer whose chain fails (not trusted, revoked) is
    // shown as such; the signer's verdict alone still fails the check.
    try {
        context->notifyProgressBegin(root, item, Qz_PROGRESS_CAV_CHECK, text, 0);
        context->notifyProgressResult(root, item, Qz_PROGRESS_CAV_SIGN_CHECK, nullptr, status);
        context->notifyProgressResult(root, item, Qz_PROGRESS_CAV_CERT_CHECK, nullptr, certStatus);
        // The phase ends with 0 even when a verdict was bad, since the two results before it have
        // already carried the verdicts.
        context->notifyProgressEnd(root, item, Qz_PROGRESS_CAV_CHECK, text, 0);
    } catch (QzException const& e) {
        // A listener's exception still closes the phase, with its code. Only an abort goes on to
        // the caller; foreign exceptions are rethrown below.
        context->notifyProgressEnd(root, item, Qz_PROGRESS_CAV_CHECK, text, e.code);
        if (e.code == QzErr::Aborted) throw;
    } catch (...) {
        context->notifyProgressEnd(root, item, Qz_PROGRESS_CAV_CHECK, text,
                                   QzZipWriteErr::ForeignException);
        throw;
    }
}

void ZipDS::reportCentralDS(ArchiveContext* context, QzArchiveRootFolder* root) {
    if (!root) throw QzException(QzErr::InvalidArgument);
    if (!context) return;
    uint32_t status = 0;
    // The first matching test decides, from a missing record down to the signature itself. A
    // record that is both unusable and damaged therefore reports kRecordVersion (1111), not
    // kRecordDamaged (1117).
    if (!(statusFlags & kCentralRecord))
        status = kSignerMissing;
    else if (!(statusFlags & kRecordUsable))
        status = kRecordVersion;
    else if (statusFlags & kDamaged)
        status = kRecordDamaged;
    else if (statusFlags & kWeak)
        status = kNoDigest;
    else if (statusFlags & kHashValid)
        status = (statusFlags & kSigned) ? 0 : kBadSignature;
    else
        status = (statusFlags & kHashRefused) ? QzCryptoErr::NotInFips : kNoDigest;
    reportStatus(context, root, nullptr, signerCert.get(), status, signerCert ? centralStatus : 0);
    // A parsed evidence record is reported with its own status. Raw bytes that did not become a
    // record only get the notice that they were not verified.
    if (evidence.evidenceRecord)
        evidence.reportEvidenceRecord(context, root, nullptr, evidence.evidenceStatus);
    else if (!evidence.evidenceData.isEmpty())
        context->notifyProgressResult(root, nullptr, Qz_PROGRESS_TS_EVIDENCE, nullptr,
                                      kEvidenceNotVerified);
}

void* ZipDS::getInterface(unsigned int id) {
    // Answers for the evidence record alone, and only once one exists; any other id gets null.
    if (id != QzIid::ZipEvidenceRecord || !evidence.evidenceRecord) return nullptr;
    return evidence.evidenceRecord->getInterface(id);
}

void ZipDS::takeWritten(ZipSignState& writer) {
    auto* const written = dynamic_cast<ZipDS*>(&writer);
    // A state of another class is ignored and this object stays unchanged.
    if (!written) return;
    centralRecord = written->centralRecord;
    signerCert = written->signerCert;
    evidence = written->evidence;
    // The bits are replaced, not merged, so findings about the earlier archive do not linger. The
    // certificate stores and caches of this object are not touched.
    statusFlags = written->statusFlags;
    authMethod = written->authMethod;
    recordOffset = written->recordOffset;
    recordSegment = written->recordSegment;
}

uint32_t ZipDS::renewTimestamp(ArchiveContext* context, QzArchiveRootFolder* root,
                               QzArchiveOptions* options) {
    return evidence.renewTimestamp(context, root, centralRecord, options, authMethod, statusFlags);
}

QzCertificatePtr ZipDS::signerOf(bool& valid) {
    uint32_t const wanted = kCentralRecord | kRecordUsable | kSigned | kSignerGood;
    // A sound signature whose signer's chain fails has kSigned but lacks kSignerGood, so valid is
    // false. The certificate is returned all the same, and callers must look at valid before
    // relying on it.
    valid = (statusFlags & (wanted | kDamaged | kWeak)) == wanted && signerCert;
    return signerCert;
}

QzCertificatePtr ZipDS::recordSigner(unsigned char const* record, uint32_t size) {
    return recordSigner(signerStore.get(), record, size);
}

QzCertificatePtr ZipDS::recordSigner(QzCertificateStore* store, unsigned char const* record,
                                     uint32_t size) {
    try {
        CAVMethod loaded;
        // Bytes left over behind the record count as a failure, and like a missing store they give
        // an empty result, not an exception.
        if (!store || !record || loaded.load(record, size, 0) != size) return {};
        return findIn(store, loaded.certificateID);
    } catch (QzException const& e) {
        if (e.code == QzErr::Aborted) throw;
        return {};
    }
}

namespace {

// The verification marks of an entry's signature record.
constexpr uint8_t kMarkVerified = 0x01;
constexpr uint8_t kMarkFailed = 0x02;

// Two identities of one certificate: the same issuer and serial bytes.
bool sameIdentity(CertificateID const& a, CertificateID const& b) {
    // Sizes are compared first, so memcmp stays within both buffers. Empty parts skip memcmp,
    // whose pointers must be valid even for a length of zero; two empty identities are equal.
    return a.getIssuerSize() == b.getIssuerSize() && a.getSerialSize() == b.getSerialSize() &&
           (a.getIssuerSize() == 0 ||
            std::memcmp(a.getIssuer(), b.getIssuer(), a.getIssuerSize()) == 0) &&
           (a.getSerialSize() == 0 ||
            std::memcmp(a.getSerial(), b.getSerial(), a.getSerialSize()) == 0);
}

}  // namespace

bool ZipDS::recordNames(unsigned char const* record, uint32_t size, QzCertificate* certificate,
                        uint16_t hashId) {
    BaseCert* const base = certificate ? qzBaseCert(certificate) : nullptr;
    // No certificate at all means that only the hash is compared, whereas one that is given but
    // gives no BaseCert is an error.
    if (certificate && !base) throw QzException(QzErr::InvalidArgument);
    CAVMethod loaded;
    // Unlike in recordSigner, a record that cannot be loaded throws to the caller, and the number
    // of bytes used is not compared with size.
    loaded.load(record, size, 0);
    if (loaded.hashAlgorithm != hashId) return false;
    if (!base) return true;
    CertificateID wanted;
    base->getCertificateID(wanted);
    return sameIdentity(loaded.certificateID, wanted);
}

void ZipDS::signDigest(QzSession* caller, QzCertificate* signer, uint16_t hashId,
                       unsigned char const* digest, uint32_t size, uint8_t version,
                       QzBuffer& record) {
    BaseCert* const base = qzBaseCert(signer);
    if (!base || !digest || size == 0) throw QzException(QzErr::InvalidArgument);
    QzHashPtr hash = base->createHash(hashId);
    if (!hash) throw QzException(QzCryptoErr::OpenSSL);
    // The digest was computed elsewhere, so it is placed into a fresh hash object as its finished
    // value; no data is hashed here.
    hash->setHashValue(digest, size);
    CAVMethod made;
    qzSignDigest(caller ? caller : session.get(), *base, hashId, hash.get(), false, made);
    // The version is set after qzSignDigest has filled the record and before its size is taken, so
    // that size and saved bytes match it.
    made.setVersion(version);
    addSignatureCert(signer, made.certificateID);
    unsigned int const length = made.sizeMax(0);
    record.allocate(length, false);
    made.save(record.getData(), length, 0);
}

void ZipDS::verifyItemDS(ArchiveContext* context, QzArchiveRootFolder* root, ZipArchiveItem* item,
                         QzHashStream* hashes) {
    if (!item || !root || !hashes) throw QzException(QzErr::InvalidArgument);
    // Only the signature fields are judged: an entry without one (an entry
    // copied into a signed update, or one of a directory-only signature) is
    // unsigned, which is no failed signature.
    unsigned int index = 0;
    forEachFileSignature(item, [&](unsigned char const* data, uint32_t size) {
        // Counts every signature block in field order, damaged ones included, so the mark set
        // below lands on the right record.
        unsigned int const recordIndex = index++;
        uint32_t status = 0;
        uint32_t certStatus = 0;
        QzCertificatePtr signer;
        try {
            CAVMethod record;
            if (record.load(data, size, 0) != size) {
                status = kRecordDamaged;
            } else {
                signer = findSigner(record.certificateID);
                QzHashPtr digest = hashes->getHash(record.hashAlgorithm);
                if (!signer) {
                    status = kSignerMissing;
                } else if (!digest) {
                    status =
                        qzIsRefusedHash(record.hashAlgorithm) ? QzCryptoErr::NotInFips : kNoDigest;
                    // Without a digest the signature cannot be checked, but the signer's
                    // certificate is still judged so that the report carries both verdicts.
                    certStatus = getCertStatus(signer.get(), nullptr);
                } else {
                    uint32_t const bits =
                        qzCheckSignatureRecord(session.get(), signer.get(), digest.get(), record,
                                               nullptr, acceptLegacy, false, certStatus);
                    if (bits & QzSignatureCheck::Verified)
                        status = 0;
                    else if (bits & (QzSignatureCheck::Weak | QzSignatureCheck::HashRefused))
                        status = kNoDigest;
                    else
                        status = kSignerMissing;
                }
            }
        } catch (QzException const& e) {
            if (e.code == QzErr::Aborted) throw;
            // One bad record does not stop the others: its failure becomes a status.
            // InvalidArgument is reported as damage, other codes as they are.
            status = e.code == QzErr::InvalidArgument ? kRecordDamaged : e.code;
        }
        // The verdict stays with the record for the entry's signer list.
        item->setSignatureStatus(recordIndex, status == 0 ? kMarkVerified : kMarkFailed);
        reportStatus(context, root, item, signer.get(), status, certStatus);
    });
}

void qzRegisterZipSignatures() {
    // From here on the ZIP layer can make this state through the factory without depending on the
    // certificate code.
    qzSetZipSignStateFactory(&ZipDS::make);
}
