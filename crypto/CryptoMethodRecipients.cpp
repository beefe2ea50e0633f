// CryptoMethod, the certificate side: the recipient list written from a
// store of recipient certificates, the method key found again through the
// reader's store, and the registered key transport both go through.
#include <atomic>
#include <cstring>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoMethod.h"
#include "crypto/QzRecipientKeys.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

std::atomic<QzRecipientKeys const*> g_recipientKeys{nullptr};

// An entry's size is stored in 16 bits: a certificate whose entry would
// not fit is one the method cannot use.
constexpr size_t kLargestEntry = 0xFFFF;

}  // namespace

QzRecipientKeys const* qzRegisterRecipientKeys(QzRecipientKeys const* keys) noexcept {
    return g_recipientKeys.exchange(keys);
}

QzRecipientKeys const& qzRequireRecipientKeys() {
    QzRecipientKeys const* keys = g_recipientKeys.load();
    if (!keys) throw QzException(QzErr::NotSupported, L"certificate recipients are not available");
    return *keys;
}

unsigned char const* CryptoMethod::getRecipientHash(unsigned int index) const noexcept {
    if (index >= recipients.size() || recipients[index].getSize() < recipientHashSize)
        return nullptr;
    return recipients[index].getData();
}

void CryptoMethod::saveKey(CryptoKey* methodKey) {
    auto* store = recipientStore ? qzQuery<QzCertificateStore>(recipientStore.get()) : nullptr;
    if (!methodKey || !store) throw QzException(QzErr::InvalidArgument);
    QzRecipientKeys const& keys = qzRequireRecipientKeys();
    auto* rejects = rejectStore ? qzQuery<QzCertificateStore>(rejectStore.get()) : nullptr;
    QzCertificateIteratorPtr all = store->getIterator(0);
    if (!all) throw QzException(QzErr::MissingObject);

    unsigned int const exportFlags =
        QzKeyBlobFlag::Export | ((flags & QzMethodFlag::Pkcs1) ? 0 : QzKeyBlobFlag::Oaep);
    std::vector<QzBuffer> made;
    uint16_t hashSize = 0;
    while (QzCertificatePtr certificate = all->next()) {
        QzBuffer hash;
        QzBuffer blob;
        try {
            if (!keys.keyHash(certificate.get(), hash)) continue;
            // Every entry of one list carries a hash of one length.
            if (hash.isEmpty() || (hashSize != 0 && hash.getSize() != hashSize) ||
                hash.getSize() > 0xFFFF)
                throw QzException(QzErr::WrongKind);
            keys.exportKey(certificate.get(), session.get(), methodKey, blob, exportFlags);
            if (size_t{hash.getSize()} + blob.getSize() > kLargestEntry)
                throw QzException(QzCryptoErr::KeyWrap);
        } catch (QzException const&) {
            if (!rejects) throw;
            rejects->add(certificate.get(), kRejectAddMode, nullptr);
            continue;
        }
        hashSize = static_cast<uint16_t>(hash.getSize());
        QzBuffer entry;
        entry.allocate(hash.getSize() + blob.getSize(), false);
        std::memcpy(entry.getData(), hash.getData(), hash.getSize());
        std::memcpy(entry.getData() + hash.getSize(), blob.getData(), blob.getSize());
        made.push_back(std::move(entry));
    }
    if (made.empty()) return;  // the list stays as it was
    recipients = std::move(made);
    recipientHashSize = hashSize;
}

CryptoKeyPtr CryptoMethod::asMethodKey(CryptoKey* found) {
    // The blob names the key's cipher itself: only a key of the method's
    // own cipher and length is taken, rebuilt under the method's algorithm.
    QzCryptoAlg* const cipher = erdAlgorithm ? erdAlgorithm.get() : algorithm.get();
    QzCryptoAlg* const named = found ? found->getAlgorithm() : nullptr;
    if (!cipher || !named || named->id() != cipher->id() || !found->getKeyData())
        throw QzException(QzCryptoErr::KeyUnwrap);
    CryptoProvider* const maker = requireProvider(QzErr::WrongKind);
    CryptoKeyPtr shape =
        maker->createKey(cipher->id(), static_cast<QzHash*>(nullptr), cipher->length(), false);
    if (!shape || shape->getKeySize() != found->getKeySize())
        throw QzException(QzCryptoErr::KeyUnwrap);
    return maker->createKey(cipher->id(), found->getKeyData(), found->getKeySize(),
                            cipher->length(), 0);
}

CryptoKeyPtr CryptoMethod::findKey() {
    auto* store = recipientStore ? qzQuery<QzCertificateStore>(recipientStore.get()) : nullptr;
    if (!store || recipients.empty()) throw QzException(QzErr::WrongKind);
    QzRecipientKeys const& keys = qzRequireRecipientKeys();
    QzCertificateIteratorPtr mine = store->getIterator(QzRecipientFilter::Decrypt);
    if (!mine) throw QzException(QzErr::MissingObject);
    unsigned int const importFlags = (flags & QzMethodFlag::Pkcs1) ? 0 : QzKeyBlobFlag::Oaep;
    while (QzCertificatePtr certificate = mine->next()) {
        QzBuffer hash;
        if (!keys.keyHash(certificate.get(), hash) || hash.getSize() != recipientHashSize) continue;
        for (QzBuffer const& entry : recipients) {
            if (entry.getSize() < recipientHashSize ||
                std::memcmp(entry.getData(), hash.getData(), recipientHashSize) != 0)
                continue;
            // The first certificate named decides. What failed in its
            // unwrap (blob, padding, length, key) is not told apart, so
            // that the answer says nothing about the decrypted bytes.
            try {
                CryptoKeyPtr found = keys.importKey(
                    certificate.get(), session.get(), entry.getData() + recipientHashSize,
                    entry.getSize() - recipientHashSize, importFlags);
                return asMethodKey(found.get());
            } catch (QzException const& e) {
                if (e.code == QzErr::Aborted) throw;
                throw QzException(QzCryptoErr::KeyUnwrap);
            }
        }
    }
    return {};
}
