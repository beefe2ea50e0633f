// WinZipAesStream, the certificate side: field 0x0021, which carries an
// item's AES key and HMAC key wrapped for certificate holders, so that a
// holder of a matching private key opens the item without the passphrase.
#include <cstring>
#include <vector>

#include "crypto/CrcTable.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "crypto/QzRecipientKeys.h"
#include "crypto/WinZipAesStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint16_t kFieldVersion = 1;
// Version, strength, header check, count.
constexpr unsigned int kFieldHead = 8;
constexpr unsigned int kMaxRecipients = 255;
// The smallest entry: its length, the key hash and two wrapped keys of at
// least a byte each.
constexpr unsigned int kSmallestEntry = 2 + kRecipientHashSize + 2;
// The AES key ids of strengths 1 to 3.
constexpr unsigned int kAesKeyId[] = {QzAlgId::AES128, QzAlgId::AES192, QzAlgId::AES256};

// k, the bytes of the AES key (and of the HMAC key); 104 outside 1 to 3.
unsigned int keyBytes(int strength) {
    if (strength < 1 || strength > 3) throw QzException(QzErr::InvalidArgument);
    return static_cast<unsigned int>(strength) * 8 + 8;
}

void checkHeader(QzBuffer const& aesHeader, unsigned int k) {
    if (aesHeader.getSize() != k / 2 + 2) throw QzException(QzErr::InvalidArgument);
}

uint16_t le16(unsigned char const* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

bool WinZipAesStream::recipientEncrypt(WinZipAesRecipients& recipients, int strength,
                                       QzBuffer const& aesHeader, unsigned char const* keys,
                                       unsigned int size) {
    recipients.field.release();
    if (!recipients.store) return false;
    // Every certificate is offered, so that one that cannot take the keys
    // (not RSA) is reported rather than left out unseen.
    QzCertificateIteratorPtr all = recipients.store->getIterator(0);
    if (!all) return false;
    unsigned int const k = keyBytes(strength);
    checkHeader(aesHeader, k);
    if (!keys || size != 2 * k || !recipients.session) throw QzException(QzErr::InvalidArgument);
    QzRecipientKeys const& transport = qzRequireRecipientKeys();
    CryptoProviderPtr const provider = qzGetDefaultProvider();
    if (!provider) throw QzException(QzErr::MissingObject);
    unsigned int const id = kAesKeyId[strength - 1];
    CryptoKeyPtr aesKey = provider->createKey(id, keys, k, k * 8, 0);
    CryptoKeyPtr macKey = provider->createKey(id, keys + k, k, k * 8, 0);

    auto reject = [&](QzCertificate* certificate, QzException const& why) {
        if (!recipients.rejects) throw why;
        recipients.rejects->add(certificate, kRejectAddMode, nullptr);
    };
    std::vector<QzBuffer> entries;
    size_t total = kFieldHead;
    while (QzCertificatePtr certificate = all->next()) {
        QzBuffer hash, first, second;
        try {
            if (!transport.keyHash(certificate.get(), hash)) continue;
            if (hash.getSize() != kRecipientHashSize) throw QzException(QzErr::WrongKind);
            transport.exportKey(certificate.get(), recipients.session, aesKey.get(), first,
                                QzKeyBlobFlag::Export);
            transport.exportKey(certificate.get(), recipients.session, macKey.get(), second,
                                QzKeyBlobFlag::Export);
            if (first.isEmpty() || first.getSize() != second.getSize())
                throw QzException(QzCryptoErr::KeyWrap);
        } catch (QzException const& e) {
            reject(certificate.get(), e);
            continue;
        }
        size_t const length = kRecipientHashSize + 2 * size_t{first.getSize()};
        // A recipient the field has no room for is told, never dropped.
        if (entries.size() == kMaxRecipients || length > 0xFFFF ||
            total + 2 + length > recipients.room) {
            reject(certificate.get(),
                   QzException(QzCryptoErr::KeyWrap, L"the recipient field is full"));
            continue;
        }
        QzBuffer entry;
        entry.allocate(static_cast<unsigned int>(2 + length), false);
        unsigned char* p = entry.getData();
        qzStoreUINT16(p, static_cast<uint16_t>(length));
        std::memcpy(p + 2, hash.getData(), kRecipientHashSize);
        std::memcpy(p + 2 + kRecipientHashSize, first.getData(), first.getSize());
        std::memcpy(p + 2 + kRecipientHashSize + first.getSize(), second.getData(),
                    second.getSize());
        total += entry.getSize();
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) return false;

    QzBuffer field;
    field.allocate(static_cast<unsigned int>(total), false);
    unsigned char* p = field.getData();
    qzStoreUINT16(p, kFieldVersion);
    p[2] = static_cast<unsigned char>(strength);
    qzStoreUINT32(p + 3, qzStandardCrc32(aesHeader.getData(), aesHeader.getSize()));
    p[7] = static_cast<unsigned char>(entries.size());
    p += kFieldHead;
    for (QzBuffer const& entry : entries) {
        std::memcpy(p, entry.getData(), entry.getSize());
        p += entry.getSize();
    }
    recipients.field = std::move(field);
    return true;
}

bool WinZipAesStream::recipientDecrypt(QzSession* session, QzCertificateStore* store, int strength,
                                       QzBuffer const& aesHeader, unsigned char const* field,
                                       unsigned int size, SimpleSecureBuffer& keys) {
    keys.release();
    if (!store) return false;
    QzCertificateIteratorPtr mine = store->getIterator(QzRecipientFilter::Decrypt);
    if (!mine) return false;
    unsigned int const k = keyBytes(strength);
    checkHeader(aesHeader, k);
    if (!field || !session) throw QzException(QzErr::InvalidArgument);
    // A field of another version, strength or AES header is not this
    // item's: it is passed over.
    if (size <= kFieldHead || le16(field) != kFieldVersion || field[2] != strength ||
        qzLoadUINT32(field + 3) != qzStandardCrc32(aesHeader.getData(), aesHeader.getSize()) ||
        field[7] == 0)
        return false;
    unsigned int const count = field[7];
    // Every counted entry must fit in what the field holds.
    if (size - kFieldHead < count * kSmallestEntry) throw QzException(QzCryptoErr::BadRecord);
    QzRecipientKeys const& transport = qzRequireRecipientKeys();

    unsigned char const* p = field + kFieldHead;
    unsigned int left = size - kFieldHead;
    for (unsigned int n = 0; n < count; ++n) {
        if (left < 2) throw QzException(QzCryptoErr::BadRecord);
        unsigned int const length = le16(p);
        // A length below the hash would leave a negative key size.
        if (length > left - 2 || length < kRecipientHashSize)
            throw QzException(QzCryptoErr::BadRecord);
        unsigned int const wrapped = (length - kRecipientHashSize) / 2;
        if (wrapped == 0) throw QzException(QzCryptoErr::BadRecord);
        unsigned char const* hash = p + 2;
        unsigned char const* first = hash + kRecipientHashSize;
        mine->reset();
        while (QzCertificatePtr certificate = mine->next()) {
            QzBuffer own;
            if (!transport.keyHash(certificate.get(), own) || own.getSize() != kRecipientHashSize ||
                std::memcmp(own.getData(), hash, kRecipientHashSize) != 0)
                continue;
            // Whatever fails in an unwrap passes the certificate over the
            // same way; an abort of the passphrase question ends it.
            try {
                CryptoKeyPtr aesKey =
                    transport.importKey(certificate.get(), session, first, wrapped, 0);
                CryptoKeyPtr macKey =
                    transport.importKey(certificate.get(), session, first + wrapped, wrapped, 0);
                if (!aesKey || !macKey || aesKey->getKeySize() != k || macKey->getKeySize() != k ||
                    !aesKey->getKeyData() || !macKey->getKeyData())
                    continue;
                keys.allocate(2 * k, false);
                std::memcpy(keys.getData(), aesKey->getKeyData(), k);
                std::memcpy(keys.getData() + k, macKey->getKeyData(), k);
                return true;
            } catch (QzException const& e) {
                if (e.code == QzErr::Aborted) throw;
            }
        }
        p += 2 + length;
        left -= 2 + length;
    }
    return false;
}
