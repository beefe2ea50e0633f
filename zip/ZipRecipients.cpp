// Certificate recipients of ZIP entries: the personal store in which a
// reader looks for its private keys, the WinZip AES keys wrapped for
// recipients (field 0x0021) on both sides, the recipients an entry names,
// and the report of recipients a writer could not use.
#include <algorithm>
#include <cstring>

#include "archive/ArchiveContext.h"
#include "crypto/QzRecipientKeys.h"
#include "crypto/Session.h"
#include "crypto/WinZipAesStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipExtraField.h"

namespace {

constexpr wchar_t kPersonalStoreName[] = L"qz_MyStore";
constexpr unsigned int kOwnStore = 0xF0001;
// The result a recipient report carries.
constexpr unsigned int kRecipientUnusable = 5;
// Room kept in an entry's extra data for the blocks its headers add later
// (the ZIP64 block with its header).
constexpr unsigned int kLaterBlocks = 4 + 28;
constexpr unsigned int kBlockHeader = 4;
constexpr unsigned int kWidth = 2;  // entries keep 2-byte size fields

// Field 0x0017 as a strong-encrypted entry carries it: Format (2),
// algorithm, bits, flags, the recipient count, then with recipients the
// hash algorithm, the hash size and the hashes.
constexpr uint16_t kStrongFieldFormat = 2;
constexpr uint32_t kStrongCountAt = 8;
constexpr uint32_t kStrongHashesAt = 16;
constexpr uint16_t kStrongBits = ZipGpFlag::Encrypted | ZipGpFlag::StrongEncryption;
// Field 0x0021: version (1), strength, header check, the count at 7, then
// per recipient a length and that many bytes led by the SHA-1 key hash.
constexpr uint16_t kAesFieldVersion = 1;
constexpr uint32_t kAesCountAt = 7;
constexpr uint32_t kAesEntriesAt = 8;
constexpr uint16_t kSha1 = 0x8004;
constexpr uint16_t kSha1Size = 20;

}  // namespace

unsigned int ZipArchiveItem::getRecipientHashData(uint16_t* hashAlgorithm, uint16_t* hashSize,
                                                  QzBuffer& hashes) {
    if (hashAlgorithm) *hashAlgorithm = 0;
    if (hashSize) *hashSize = 0;
    hashes.release();
    uint32_t size = 0;
    if ((generalFlags & kStrongBits) == kStrongBits) {
        unsigned char const* const field = qzGetExtraFieldData(QzExtraId::StrongEncryption, size,
                                                               getExtraData(), extraLength, kWidth);
        if (!field || size < kStrongCountAt + 4 || qzLoadUINT16(field) != kStrongFieldFormat)
            return 0;
        uint32_t const count = qzLoadUINT32(field + kStrongCountAt);
        if (count == 0 || size < kStrongHashesAt) return 0;
        uint16_t const algorithm = qzLoadUINT16(field + kStrongCountAt + 4);
        uint16_t const length = qzLoadUINT16(field + kStrongCountAt + 6);
        if (hashAlgorithm) *hashAlgorithm = algorithm;
        if (hashSize) *hashSize = length;
        // A count the block does not hold (or hashes of no bytes) names no one.
        if (length == 0 || uint64_t{count} * length > size - kStrongHashesAt) return 0;
        hashes.assign(field + kStrongHashesAt, count * length);
        return count;
    }
    if (method != kZipMethodWinZipAes) return 0;
    unsigned char const* const field =
        qzGetExtraFieldData(kWinZipAesRecipientField, size, getExtraData(), extraLength, kWidth);
    if (!field || size <= kAesCountAt || qzLoadUINT16(field) != kAesFieldVersion) return 0;
    unsigned int const count = field[kAesCountAt];
    if (count == 0) return 0;
    if (hashAlgorithm) *hashAlgorithm = kSha1;
    if (hashSize) *hashSize = kSha1Size;
    QzBuffer found;
    found.allocate(count * kSha1Size, false);
    unsigned int copied = 0;
    // Each entry must fit what is left of the block; the first that does
    // not ends the list.
    for (uint32_t at = kAesEntriesAt; copied < count && size - at >= 2;) {
        uint32_t const length = qzLoadUINT16(field + at);
        if (length < kSha1Size || length > size - at - 2) break;
        std::memcpy(found.getData() + copied * kSha1Size, field + at + 2, kSha1Size);
        ++copied;
        at += 2 + length;
    }
    if (copied) hashes.assign(found.getData(), copied * kSha1Size);
    return copied;
}

QzCertificateStorePtr qzZipPersonalStore(ArchiveContext* context, QzSession* session) {
    if (!context) return {};
    QzPtr<QzObject> named = context->getObject(kPersonalStoreName);
    if (auto* known = named ? qzQuery<QzCertificateStore>(named.get()) : nullptr)
        return QzCertificateStorePtr(known);
    Session* const own = session ? qzQuery<Session>(session) : nullptr;
    QzCertificateStorePtr store = own ? own->createStore(kOwnStore, nullptr) : nullptr;
    // Registered also when there is none, so that it is asked for once.
    context->setObject(kPersonalStoreName, store ? static_cast<QzObject*>(store.get())
                                                 : static_cast<QzObject*>(nullptr));
    return store;
}

QzPtr<QzStream> qzZipOpenWinZipAesForRecipient(ArchiveContext* context, QzSession* session,
                                               QzStream* data, ZipArchiveItem& item,
                                               QzBuffer& header) {
    uint32_t size = 0;
    unsigned char const* field = qzGetExtraFieldData(kWinZipAesRecipientField, size,
                                                     item.getExtraData(), item.getExtraSize(), 2);
    if (!field || size == 0 || header.isEmpty()) return {};
    QzCertificateStorePtr store = qzZipPersonalStore(context, session);
    if (!store) return {};
    unsigned int bits = 0;
    item.getEncryptMethod(&bits, nullptr);
    int const strength = static_cast<int>(bits / 64) - 1;
    SimpleSecureBuffer keys;  // wiped when it goes
    if (!WinZipAesStream::recipientDecrypt(session, store.get(), strength, header, field, size,
                                           keys))
        return {};
    return qzZipOpenWinZipAes(data, nullptr, 0, item, header, &keys);
}

void ZipCreateArchive::reportRejectedRecipients(ArchiveContext* context, ZipArchiveItem* item,
                                                QzCertificateStore* rejected) {
    if (!context || !rejected) return;
    QzCertificateIteratorPtr all = rejected->getIterator(0);
    if (!all) return;
    QzRecipientKeys const& keys = qzRequireRecipientKeys();
    while (QzCertificatePtr certificate = all->next()) {
        QzString text;
        keys.displayText(certificate.get(), text);
        context->notifyProgressResult(this, item, Qz_PROGRESS_RECIPIENT, text.c_str(),
                                      kRecipientUnusable);
    }
}

void ZipCreateArchive::setupAesRecipients(ArchiveContext* context, ZipCreateItemData* record,
                                          QzCertificateStore* recipients, int strength) {
    ZipArchiveItem* const item = requireItem(record);
    item->delExtraField(kWinZipAesRecipientField);
    if (!recipients) return;
    QzCertificateIteratorPtr any = recipients->getIterator(0);
    if (!any || !any->next()) return;
    Session* const session = qzQuery<Session>(getSession());
    if (!session) throw QzException(QzErr::WrongKind);
    QzCertificateStorePtr rejected = session->createMemStore(nullptr, Qz_STORE_KIND_MEMORY);
    WinZipAesRecipients wanted;
    wanted.session = getSession();
    wanted.store = recipients;
    wanted.rejects = rejected.get();
    uint32_t const used = item->getExtraSize() + kLaterBlocks + kBlockHeader;
    wanted.room = used < 0xFFFF ? 0xFFFF - used : 0;
    record->aesStream = WinZipAesStream::createEncrypt(
        record->passphrase.getData(), record->passphrase.getSize(), strength, &wanted);
    reportRejectedRecipients(context, item, rejected.get());
    if (!wanted.field.isEmpty())
        item->addExtraField(kWinZipAesRecipientField, wanted.field.getData(),
                            wanted.field.getSize());
}
