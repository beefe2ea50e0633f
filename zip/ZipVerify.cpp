#include "zip/ZipVerify.h"

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/extract/QzExtractArchive.h"
#include "archive/model/QzArchiveIids.h"
#include "crypto/ZipAVHash.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipAV.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtraField.h"
#include "zip/ZipRecordLenStream.h"

namespace {

// Internal attribute bit of an entry whose data are length-prefixed records,
// and the hosts (high byte of version made by) that write them.
constexpr uint16_t kRecordAttribute = 0x0002;
constexpr unsigned int kHostMVS = 11;
constexpr unsigned int kHostOS400 = 18;
constexpr uint32_t kSignatureCut = 1117;
constexpr uint32_t kZip64Saturated = 0xFFFFFFFF;

void report(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
            Qz_PROGRESS phase, uint32_t result) {
    if (context->notifyProgressResult(root, item, phase, nullptr, result) == QzErr::Aborted)
        throw QzException(QzErr::Aborted);
}

// Calls f(data, size) for every well-formed 0x0015 block of the entry.
template <class F>
void forEachSignatureField(ZipArchiveItem* item, F&& f) {
    qzForEachExtraField(item->getExtraData(), item->getExtraSize(), 2,
                        [&](uint16_t id, unsigned char const* data, uint32_t size) {
                            if (id == QzExtraId::FileSignature) f(data, size);
                        });
}

// A digest the session cannot serve (unknown, or refused in FIPS mode)
// simply is not computed: its signature is then reported as not verified.
void addSignatureHash(QzHashStream& hashes, uint16_t hashId) {
    try {
        hashes.createHash(hashId);
    } catch (QzException const& failure) {
        if (failure.code == QzErr::Aborted) throw;
    }
}

class UnverifiedSignatures final : public ZipEntrySignatures {
  public:
    bool needAVHash(ZipArchiveItem*) override { return false; }

    void verifyItemDS(ArchiveContext* context, QzArchiveRootFolder* root, ZipArchiveItem* item,
                      QzHashStream* hashes) override {
        if (!item || !root || !hashes) throw QzException(QzErr::InvalidArgument);
        if (!context) return;
        forEachSignatureField(item, [&](unsigned char const* data, uint32_t size) {
            uint32_t status = QzZipVerifyErr::SignatureNotVerified;
            try {
                uint16_t hashId = 0;
                if (qzZipLoadSignatureRecord(data, size, hashId) != size) status = kSignatureCut;
            } catch (QzException const& failure) {
                status = failure.code == QzErr::InvalidArgument ? kSignatureCut : failure.code;
            }
            report(context, root, item, Qz_PROGRESS_CAV_CHECK, status);
        });
    }
};

// Whether the entry's size comes only with its data (its data descriptor):
// the data is then read to its end. Stored entries too, whose data would
// otherwise be dropped and the descriptor looked for at their first byte.
bool sizeFollowsData(ZipArchiveItem* zip) {
    uint16_t const generalFlags = zip->getGeneralFlags();
    uint64_t const size = zip->getSize();
    if (size != 0 && size != kZip64Saturated) return false;
    // A saturated size with a descriptor is a placeholder as well: the
    // descriptor then has 64-bit sizes.
    if (generalFlags & ZipGpFlag::DataDescriptor) return true;
    return size == 0 && zip->getCompressMethodID() != 0 &&
           (generalFlags & ZipGpFlag::MaskedHeader) && zip->getCompressSize() != 0;
}

// Lets go of the hash stream; out, below it, stays open.
void closeQuietly(QzStream* hashes) noexcept {
    try {
        hashes->close();
    } catch (...) {
        // The failure that led here is the one the caller must see.
    }
}

}  // namespace

QzPtr<QzStream> qzZipLineEnds(QzArchiveItem* item, QzStream* out, LineEnds mode) {
    auto* const zip = qzQuery<ZipArchiveItem>(item);
    if (!zip || !out) return {};
    unsigned int const host = zip->getVersionCreatedBy() >> 8;
    if (!(zip->getInternalAttributes() & kRecordAttribute) ||
        (host != kHostMVS && host != kHostOS400))
        return {};
    return QzPtr<QzStream>(ZipRecordLenStream::create(out, qzEolStyleOf(mode),
                                                      sizeFollowsData(zip)
                                                          ? ZipRecordLenStream::kUnknownSize
                                                          : zip->getSize())
                               .get());
}

ZipEntrySignatures& qzZipUnverifiedSignatures() {
    static UnverifiedSignatures unverified;
    return unverified;
}

uint32_t qzZipLoadSignatureRecord(unsigned char const* data, uint32_t size, uint16_t& hashId) {
    uint32_t left = size;
    uint8_t version = 0;
    uint8_t status = 0;
    uint16_t hash = 0;
    uint16_t length = 0;
    unsigned char const* p = qzLoadVerifyBYTE(data, left, version);
    if (version != 1 && version != 2) throw QzException(QzZipVerifyErr::SignatureRecord);
    p = qzLoadVerifyBYTE(p, left, status);
    p = qzLoadVerifyUINT16(p, left, hash, true);
    // The signer's identity, then the signature: each a u16 length and its
    // bytes.
    for (int part = 0; part < 2; ++part) {
        p = qzLoadVerifyUINT16(p, left, length, true);
        if (length > left) throw QzException(QzErr::InvalidArgument);
        p += length;
        left -= length;
    }
    hashId = hash;
    return size - left;
}

namespace {

// The checks of one entry, in the order the data meets them: the hashes and
// the signature records before the first byte, the probe behind the
// entry's size, the descriptor, the CRC or authentication code, the MAC,
// the stamp and the signatures after the last.
class ZipEntryChecks final : public QzItemChecks {
  public:
    ZipEntryChecks(ZipVerifyServices const& services, QzArchiveContext* ctx, ZipArchiveItem* zip,
                   QzStream* in)
        : m_services(services), m_context(ArchiveContext::from(ctx)), m_zip(zip) {
        if (auto* itemStream = qzQuery<ExtractArchiveItemStream>(in)) {
            m_source = itemStream->getSourceStream();
            m_decrypt = itemStream->getDecryptStream();
        }
        m_mac = m_decrypt ? dynamic_cast<ZipMacCheck*>(m_decrypt) : nullptr;
        if (m_mac && !m_mac->getHash()) m_mac = nullptr;
        m_size = zip->getSize();
        m_toEnd = sizeFollowsData(zip);
        m_hasData = in != nullptr;
    }

    QzStream* begin(QzStream* out) override;
    uint64_t limit() const override { return m_toEnd ? kToEnd : m_size; }
    void end(QzStream* in, uint64_t read, uint64_t written) override;
    void abandon() noexcept override {
        if (m_hashes) closeQuietly(m_hashes.get());
    }

  private:
    // Whether data beyond the size the entry states follows.
    bool dataBeyond(QzStream* in);

    ZipVerifyServices m_services;
    QzPtr<ArchiveContext> m_context;  // held: the stream may outlive the call
    QzPtr<ZipArchiveItem> m_zip;
    QzStream* m_source = nullptr;
    QzStream* m_decrypt = nullptr;
    ZipMacCheck* m_mac = nullptr;
    uint64_t m_size = 0;
    bool m_toEnd = false;
    bool m_hasData = false;
    bool m_crcMeaningful = false;
    QzPtr<HashStream> m_hashes;
    QzHashPtr m_stampHash;
    ZipAVHash* m_stamp = nullptr;
};

QzStream* ZipEntryChecks::begin(QzStream* out) {
    ZipArchiveItem* const zip = m_zip.get();
    QzSessionPtr contextSession = m_context ? m_context->getSession() : QzSessionPtr();
    QzSession* const session = contextSession ? contextSession.get() : m_services.session;
    m_hashes = HashStream::create(session, out, 0);
    if (!m_hashes) throw QzException(QzErr::MissingObject);

    m_crcMeaningful = zip->isCRC32Valid();
    if (m_crcMeaningful && !m_hashes->createHash(QzHashId::Crc32))
        throw QzException(QzErr::MissingObject);
    if ((m_services.stamp && m_services.stamp->needAVHash(zip)) ||
        (m_services.signatures && m_services.signatures->needAVHash(zip))) {
        m_stampHash = m_hashes->createHash(QzHashId::AuthenticityCheck);
        m_stamp = qzQuery<ZipAVHash>(m_stampHash);
        if (!m_stamp) throw QzException(QzErr::MissingObject);
    }
    // Signature records are loaded before any data is read, so a damaged
    // one stops the entry at once.
    bool signed_ = false;
    if (zip->getFlags() & ZipItemFlag::Signed) {
        forEachSignatureField(zip, [&](unsigned char const* data, uint32_t fieldSize) {
            uint16_t hashId = 0;
            uint32_t const used = qzZipLoadSignatureRecord(data, fieldSize, hashId);
            signed_ = true;
            if (used == fieldSize) addSignatureHash(*m_hashes, hashId);
        });
        if (signed_ && !m_services.signatures) throw QzException(QzErr::MissingObject);
    }
    return m_hashes.get();
}

bool ZipEntryChecks::dataBeyond(QzStream* in) {
    unsigned char probe;
    try {
        return in->read(&probe, 1) != 0;
    } catch (QzException const& e) {
        // The decoders that expand only in one run (LZMA, PPMd, shrink,
        // implode, WavPack) were given the size and stop there themselves.
        if (e.code != QzErr::ReadOnWriteOnly) throw;
    }
    return false;
}

void ZipEntryChecks::end(QzStream* in, uint64_t, uint64_t written) {
    ZipArchiveItem* const zip = m_zip.get();
    uint16_t const generalFlags = zip->getGeneralFlags();
    // Data beyond the size the entry states: its size is wrong, or its data
    // is not what was stored.
    bool longer = false;
    try {
        if (m_hasData && in && !m_toEnd && written == m_size) longer = dataBeyond(in);
    } catch (...) {
        closeQuietly(m_hashes.get());
        throw;
    }
    m_hashes->close();

    uint32_t integrity = 0;
    if (zip->isWinZipAES() && m_decrypt && m_decrypt->getInterface(QzIid::WinZipAesStreamClass))
        if (auto* aes = dynamic_cast<ZipAesAuthentication*>(m_decrypt))
            integrity = aes->getAuthenticationResult();
    if (integrity == 0) {
        uint32_t stored = zip->getCheckSum();
        bool compare = m_crcMeaningful;
        bool descriptorRead = false;
        if (stored == 0 && (generalFlags & ZipGpFlag::DataDescriptor) && m_source) {
            // The descriptor has 64-bit sizes behind a saturated size or a
            // header that carried a ZIP64 block.
            bool const zip64 = m_size == kZip64Saturated || zip->hadZip64Field();
            descriptorRead = zip->readDataDescriptor(m_source, zip64, nullptr) != 0;
            stored = zip->getCheckSum();
            if (stored == 0) compare = false;
        }
        if (compare && stored != m_hashes->getCheckSum(QzHashId::Crc32))
            integrity = QzErr::CheckValue;
        else if (!m_toEnd ? (written != m_size || longer)
                          : (descriptorRead && written != zip->getSize()))
            integrity = QzErr::CheckValue;
    }
    uint32_t const macResult = m_mac && !m_mac->isValid() ? QzErr::CheckValue : 0;
    // Decrypted data that fails its check is never kept: the failure ends
    // the entry, so that its temporary goes and the target keeps what it had.
    if (zip->isEncrypted() && (integrity != 0 || macResult != 0))
        throw QzException(integrity != 0 ? integrity : macResult);

    QzArchiveRootFolder* const root = m_services.root;
    ArchiveContext* const context = m_context.get();
    if (context) {
        report(context, root, zip, Qz_PROGRESS_CHECKSUM, integrity);
        if (m_mac) report(context, root, zip, Qz_PROGRESS_HASH_CHECK, macResult);
    }
    if (m_stamp) {
        bool const good = m_stamp->verify(zip->getRawAttributes());
        if (context) report(context, root, zip, Qz_PROGRESS_AV_CHECK, good ? 0 : QzErr::CheckValue);
    }
    // Unsigned entries go to the signature checks too: in a signed archive
    // an entry without its own signature is reported.
    if (m_services.signatures)
        m_services.signatures->verifyItemDS(context, root, zip, m_hashes.get());

    // Data that fails its check is never kept, encrypted or not: once it is
    // reported, the failure ends the entry, so that its temporary goes and
    // the target keeps what it had.
    if (integrity != 0) throw QzException(integrity);
    if (macResult != 0) throw QzException(macResult);
}

}  // namespace

std::unique_ptr<QzItemChecks> qzZipEntryChecks(ZipVerifyServices const& services,
                                               QzArchiveContext* context, QzArchiveItem* item,
                                               QzStream* in) {
    auto* const zip = qzQuery<ZipArchiveItem>(item);
    // A folder has no data to read; the extraction driver still has its
    // checks run (its signatures).
    if (!zip || (!in && !(item->getFlags() & QzItemFlag::Folder)))
        throw QzException(QzErr::InvalidArgument);
    return std::make_unique<ZipEntryChecks>(services, context, zip, in);
}

uint64_t qzZipExtractVerify(ZipVerifyServices const& services, QzArchiveContext* context,
                            QzArchiveItem* item, QzStream* in, QzStream* out) {
    QzPtr<QzStream> const checked =
        CheckedItemStream::create(in, qzZipEntryChecks(services, context, item, in));
    uint64_t written = 0;
    checked->copyTo(out, ~uint64_t{0}, nullptr, &written);
    return written;
}
