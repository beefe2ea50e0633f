// Certificate recipients of ZIP entries: the personal store in which a
// reader looks for its private keys, the WinZip AES keys wrapped for
// recipients (field 0x0021) on both sides, and the report of recipients a
// writer could not use.
#include <algorithm>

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

}  // namespace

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
