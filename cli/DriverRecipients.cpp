#include "cli/DriverRecipients.h"

#include <utility>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "certs/QzCertificateSearch.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/QzZipArchiveItem.h"
#include "zip/QzZipExtractArchive.h"

DriverRecipients::DriverRecipients(QzSession* forSession, QzObject* opened,
                                   QzCertificateStorePtr keys)
    : session(forSession), reader(opened), keyStore(std::move(keys)) {}

bool DriverRecipients::findByPublicKeyHash(unsigned char const* hash, uint32_t length,
                                           uint16_t algorithm, uint32_t flags,
                                           QzRecipientCert& out) {
    if (!hash || !length || !session) return false;
    QzCertificateSearchPtr search = qzCreateCertificateSearch(session.get(), 0);
    QzCertificatePtr found;
    try {
        if (keyStore && (flags & QzSearchFlag::Own)) {
            search->addStore(keyStore.get());
            flags &= ~(QzSearchFlag::Own | QzSearchFlag::SkipAdded);
        }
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
    auto* const zip = item ? qzQuery<QzZipArchiveItem>(*item) : nullptr;
    algorithm = 0;
    length = 0;
    hashes = QzBuffer();
    return zip ? zip->getRecipientHashData(&algorithm, &length, hashes) : 0;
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
