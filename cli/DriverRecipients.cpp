#include "cli/DriverRecipients.h"

#include <cstring>
#include <fstream>
#include <string>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "certs/QzCertificateSearch.h"
#include "crypto/CryptoMethod.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/QzZipExtractArchive.h"
#include "zip/ZipArchiveItem.h"

namespace {

// The local header's fixed part, and where its name and extra lengths sit.
constexpr unsigned int kLocalHeaderSize = 30;
constexpr unsigned int kNameLengthAt = 26;
// The decryption header: IV size (2), IV, record size (4), record.
constexpr uint32_t kMaxIV = 0xFFFF;
// The record of the decryption header, as the method loads it.
constexpr unsigned int kDecryptionHeader = 0;

bool readAt(std::ifstream& in, uint64_t at, std::string& out, size_t size) {
    out.assign(size, '\0');
    in.seekg(static_cast<std::streamoff>(at));
    return in && in.read(out.data(), static_cast<std::streamsize>(size)).gcount() ==
                     static_cast<std::streamsize>(size);
}

unsigned char const* bytes(std::string const& text) {
    return reinterpret_cast<unsigned char const*>(text.data());
}

}  // namespace

DriverRecipients::DriverRecipients(QzSession* forSession, QzString const& archive, QzObject* opened)
    : session(forSession), archivePath(archive), reader(opened) {}

bool DriverRecipients::findByPublicKeyHash(unsigned char const* hash, uint32_t length,
                                           uint16_t algorithm, uint32_t flags,
                                           QzRecipientCert& out) {
    if (!hash || !length || !session) return false;
    QzCertificateSearchPtr search = qzCreateCertificateSearch(session.get(), 0);
    QzCertificatePtr found;
    try {
        found = search->findByPublicKeyHash(hash, length, algorithm, flags);
    } catch (QzException const&) {
        // A store that cannot be read knows no one.
        return false;
    }
    BaseCert* cert = qzBaseCert(found.get());
    if (!cert) return false;
    cert->getText(out.text, QzCertProp::DisplayName);
    out.type = cert->getType();
    out.hasPrivateKey = cert->hasPrivateKey();
    out.publicKeyHash.assign(hash, length);
    return true;
}

uint32_t DriverRecipients::getRecipientHashData(QzArchiveItem* item, uint16_t& algorithm,
                                                uint16_t& length, QzBuffer& hashes) {
    auto* zip = qzQuery<ZipArchiveItem>(item);
    if (!zip || !zip->isStrongEncrypted() || zip->getStreamSegment(0) != 0 || !session)
        return 0;
    std::ifstream in(qzfs::narrow(archivePath.c_str()), std::ios::binary);
    uint64_t const header = zip->getStreamOffset(0);
    uint64_t const stored = zip->getCompressSize();
    std::string fixed;
    if (!in || !readAt(in, header, fixed, kLocalHeaderSize)) return 0;
    uint64_t at = header + kLocalHeaderSize + qzLoadUINT16(bytes(fixed) + kNameLengthAt) +
                  qzLoadUINT16(bytes(fixed) + kNameLengthAt + 2);
    uint64_t const end = at + stored;
    // Every length is weighed against the entry's stored size first.
    std::string field;
    if (at + 2 > end || !readAt(in, at, field, 2)) return 0;
    uint32_t const ivSize = qzLoadUINT16(bytes(field));
    at += 2 + ivSize;
    if (ivSize > kMaxIV || at + 4 > end || !readAt(in, at, field, 4)) return 0;
    uint32_t const recordSize = qzLoadUINT32(bytes(field));
    at += 4;
    if (recordSize == 0 || recordSize > end - at || !readAt(in, at, field, recordSize)) return 0;
    CryptoMethodPtr const method = CryptoMethod::create(session.get());
    if (!method) return 0;
    try {
        method->load(field.data(), recordSize, kDecryptionHeader);
    } catch (QzException const&) {
        // A record that does not read lists no one.
        return 0;
    }
    uint32_t const n = method->getRecipientCount();
    length = method->getRecipientHashSize();
    algorithm = method->getRecipientHashAlg();
    // A passphrase-only record names no recipient; there is nothing to hold.
    if (n == 0 || length == 0) return 0;
    hashes.allocate(n * length, false);
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char const* hash = method->getRecipientHash(i);
        if (!hash) return 0;
        std::memcpy(hashes.getData() + i * length, hash, length);
    }
    return n;
}

bool DriverRecipients::getArchiveRecipients(std::vector<QzRecipientCert>& out) {
    out.clear();
    auto* zip = reader ? qzQuery<QzZipExtractArchive>(reader) : nullptr;
    QzCertificateStorePtr const list = zip ? zip->getRecipientList() : QzCertificateStorePtr();
    if (!list) return false;
    QzCertificateIteratorPtr each = list->getIterator(0);
    while (QzCertificatePtr next = each ? each->next() : QzCertificatePtr()) {
        BaseCert* const cert = qzBaseCert(next.get());
        if (!cert) continue;
        QzRecipientCert listed;
        try {
            cert->getText(listed.text, QzCertProp::DisplayName);
        } catch (QzException const& failure) {
            // A certificate without a name is listed as unknown.
            if (failure.code == QzErr::Aborted) throw;
            listed.text = QzString();
        }
        listed.type = cert->getType();
        listed.hasPrivateKey = cert->hasPrivateKey();
        if (!cert->getBlob(listed.publicKeyHash, QzCertProp::KeySHA1))
            listed.publicKeyHash = QzBuffer();
        out.push_back(std::move(listed));
    }
    return !out.empty();
}
