// The signature check of a policy archive: the central directory's
// signature and its signer's chain as the ZIP reader verified them, then
// every entry's own signature records checked here against the digest of
// the entry's data.
#include "options/policy/PolicyArchive.h"

#include <vector>

#include "archive/extract/QzExtractArchive.h"
#include "certs/ArchiveSignature.h"
#include "certs/CAVMethod.h"
#include "certs/CertFactories.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "options/policy/QzPolicyData.h"
#include "zip/QzZipExtractArchive.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtraField.h"

namespace {

constexpr unsigned int kFileKind = 0x80;
constexpr unsigned int kExtractChecked = 14;
// A policy holds two small entries; larger ones are not read.
constexpr uint64_t kMaxEntrySize = 4u << 20;

bool entryBytes(QzExtractArchive& archive, QzArchiveItem* item, std::vector<unsigned char>& out) {
    uint64_t const size = item->getSize();
    if (size > kMaxEntrySize) return false;
    out.assign(static_cast<size_t>(size), 0);
    if (size == 0) return true;
    QzPtr<QzStream> sink = qzCreateMemoryStream(out.data(), static_cast<uint32_t>(size));
    return archive.extractToStream(nullptr, item, sink.get(), kExtractChecked) == size;
}

// Every signature record of the entry verifies under signer over a strong
// enough digest of data; false also for an entry without one.
bool entrySigned(QzSession* session, QzArchiveItem* item, QzCertificate* signer,
                 std::vector<unsigned char> const& data) {
    auto* zipItem = qzQuery<ZipArchiveItem>(item);
    if (!zipItem) return false;
    bool any = false, good = true;
    qzForEachExtraField(
        zipItem->getExtraData(), zipItem->getExtraSize(), 2,
        [&](uint16_t id, unsigned char const* field, uint32_t size) {
            if (id != QzExtraId::FileSignature || !good) return;
            any = true;
            CAVMethod record;
            try {
                if (record.load(field, size, 0) != size ||
                    !qzPolicyHashAllowed(record.hashAlgorithm)) {
                    good = false;
                    return;
                }
                QzHashPtr digest = qzCreateHash(session, record.hashAlgorithm);
                if (!digest) {
                    good = false;
                    return;
                }
                if (!data.empty())
                    digest->calculate(data.data(), static_cast<unsigned int>(data.size()));
                uint32_t status = 0;
                uint32_t const bits = qzCheckSignatureRecord(session, signer, digest.get(), record,
                                                             nullptr, false, false, status);
                good = (bits & QzSignatureCheck::Verified) != 0;
            } catch (QzException const&) {
                good = false;
            }
        });
    return any && good;
}

}  // namespace

bool qzPolicyHashAllowed(unsigned int hashAlgorithm) noexcept {
    return hashAlgorithm == QzAlgId::SHA256 || hashAlgorithm == QzAlgId::SHA384 ||
           hashAlgorithm == QzAlgId::SHA512;
}

unsigned int qzVerifyPolicyArchive(QzObject* archive, PolicyArchiveSigners& signers) {
    signers = PolicyArchiveSigners{};
    auto* zip = archive ? qzQuery<QzZipExtractArchive>(archive) : nullptr;
    auto* extract = archive ? qzQuery<QzExtractArchive>(archive) : nullptr;
    if (!zip || !extract) return QzPolicyResult::NotArchive;
    if (!(zip->getAuthMethod() & QzZipAuth::SignedDirectory)) return QzPolicyResult::NotSigned;
    // The reader counts a directory signature only when it and its signer's
    // chain verify, and never one over MD5 or SHA-1 (weak).
    QzCertificatePtr directory;
    if (!zip->getQzDSInfo(directory) || !directory) return QzPolicyResult::NotSigned;
    signers.directory = directory;
    QzSession* const session = extract->getSession();
    signers.store = qzCreateCertificateStore(session, 0x20, nullptr);
    if (!signers.store) return QzPolicyResult::NoStore;
    signers.store->add(directory.get(), 6, nullptr);

    // Every file entry, whatever its name: an entry added afterwards has no
    // signature of the signer and fails.
    QzPtr<QzIterator> items = extract->itemIterator(kFileKind, true, Qz_ITEM_SORT_NONE, 0);
    for (QzArchiveItem* item = items ? items->next() : nullptr; item; item = items->next()) {
        std::vector<unsigned char> data;
        if (!entryBytes(*extract, item, data) || !entrySigned(session, item, directory.get(), data))
            return QzPolicyResult::NotSigned;
        signers.entries.push_back(directory);
    }
    return QzPolicyResult::Proven;
}
