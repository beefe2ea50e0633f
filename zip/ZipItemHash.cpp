// Hashing and signing entries while they are written: the CRC-32 and every
// signer's digest in the one pass that feeds the compressor, the per-file
// signature fields made from them afterwards, and the archive's preset
// signer and recipient stores.
#include <exception>

#include "archive/options/ArchiveOptions.h"
#include "crypto/Session.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"
#include "zip/ZipCreateArchive.h"

namespace {

// Archive rule: every file entry is signed by the archive's first signer.
constexpr unsigned short kAuthSignEveryFile = 0x08;
// Item rules: signed by the item options' signers; zero signature values.
constexpr uint8_t kAuthSignItem = 0x02;
constexpr uint8_t kAuthBlankSignature = 0x80;

constexpr unsigned short kHashCrc32 = 1;

HashStream* hashStreamOf(ZipCreateItemData* record) {
    if (!record->hashStream) throw QzException(QzErr::InvalidArgument);
    auto* hashing = qzQuery<HashStream>(record->hashStream);
    if (!hashing) throw QzException(QzErr::WrongKind);
    return hashing;
}

}  // namespace

void ZipCreateArchive::setupHash(ArchiveContext*, QzStream* stream, QzItemOptions* options,
                                 ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    if (item->getFlags() & QzItemFlag::Folder) return;
    if (!options) options = getItemOptions();
    if (!options) throw QzException(QzErr::MissingObject);

    QzPtr<HashStream> hashing = HashStream::create(getSession(), stream, kHashCrc32);
    if (!hashing) throw QzException(QzErr::MissingObject);
    hashing->setContentType(options->getContentType());
    record->hashStream = QzPtr<QzStream>(hashing.get());

    ArchiveOptions& archiveOptions = requireOptions();
    unsigned short const archiveRule = archiveOptions.getAuthMethod();
    uint8_t const itemRule = options->getAuthMethod();
    record->signers.clear();

    auto addSigner = [&](QzSignatureList& list, unsigned int index) {
        unsigned short hashId = 0;
        QzCertificatePtr certificate = list.getSignature(index, &hashId, nullptr);
        // An algorithm the provider cannot serve gives no digest; signHash
        // then passes that signer by.
        hashing->createHash(hashId);
        record->signers.push_back({hashId, certificate});
    };
    if ((archiveRule & kAuthSignEveryFile) && archiveOptions.getSignatureCount() != 0) {
        addSigner(archiveOptions, 0);
    } else if (itemRule & kAuthSignItem) {
        unsigned int const count = options->getSignatureCount();
        for (unsigned int i = 0; i < count; ++i)
            addSigner(*options, i);
    }
    if (itemRule & kAuthBlankSignature) {
        record->flags |= ZipCreateItemData::kBlankSignature;
    } else {
        record->flags &= static_cast<uint8_t>(~ZipCreateItemData::kBlankSignature);
    }
}

void ZipCreateArchive::saveHash(ArchiveContext* context, ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    if (item->getFlags() & QzItemFlag::Folder) return;
    HashStream* const hashing = hashStreamOf(record);
    item->setCheckSum(hashing->getCheckSum(kHashCrc32));
    item->setContentType(hashing->getContentType());
    if (!record->signers.empty()) {
        unsigned int const signatures = signHash(context, record);
        if (signatures == 0 && (requireOptions().getAuthMethod() & kAuthSignEveryFile)) {
            abort(context);
            throw QzException(QzZipWriteErr::NotSigned);
        }
    }
    record->hashStream = nullptr;
}

unsigned int ZipCreateArchive::signHash(ArchiveContext* context, ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    HashStream* const hashing = hashStreamOf(record);
    bool const blank = (record->flags & ZipCreateItemData::kBlankSignature) != 0;
    unsigned int count = 0;
    for (ZipCreateItemData::Signer const& signer : record->signers) {
        QzHashPtr digest = hashing->getHash(signer.hashId);
        if (!digest || !signer.certificate) continue;
        unsigned int failure = 0;
        std::exception_ptr raised;
        try {
            if (!signState) throw QzException(QzErr::MissingObject);
            QzBuffer signatureRecord;
            if (!signState->signItem(getSession(), signer.certificate.get(), signer.hashId,
                                     digest.get(), blank, signatureRecord))
                continue;
            // Appended only once whole: a failing signer leaves no field.
            item->appendExtraField(kZipSignatureField, signatureRecord.getData(),
                                   signatureRecord.getSize());
            ++count;
        } catch (QzException const& e) {
            failure = e.code;
            raised = std::current_exception();
        } catch (...) {
            failure = QzZipWriteErr::ForeignException;
            raised = std::current_exception();
        }
        if (!raised || !context) continue;
        if (context->notifyProgressResult(this, item, Qz_PROGRESS_SIGN_ITEM, nullptr, failure) ==
            QzErr::Aborted) {
            record->signers.clear();
            if (failure == QzZipWriteErr::ForeignException) throw QzException(QzErr::Aborted);
            std::rethrow_exception(raised);
        }
    }
    record->signers.clear();
    return count;
}

void ZipCreateArchive::setCertificateStore(unsigned short id, QzCertificateStore* store) {
    if (!store) throw QzException(QzErr::InvalidArgument);
    auto* persisted = qzQuery<QzPersistMemory>(store);
    unsigned int const size = persisted ? persisted->sizeMax(0) : 0;
    if (size == 0) return;
    QzBuffer saved;
    saved.allocate(size, false);
    unsigned int const used = persisted->save(saved.getData(), size, 0);

    auto* own = qzQuery<Session>(getSession());
    QzCertificateStorePtr copy =
        own ? own->createMemStore(nullptr, Qz_STORE_KIND_MEMORY) : QzCertificateStorePtr();
    auto* target = qzQuery<QzPersistMemory>(copy);
    if (!target) throw QzException(QzErr::MissingObject);
    target->load(saved.getData(), used < size ? used : size, 0);

    if (!signState) throw QzException(QzErr::MissingObject);
    if (id == kZipSignerStoreField) {
        signState->signerStore = copy;
    } else if (id == kZipRecipientStoreField) {
        signState->recipientStore = copy;
    }
}
