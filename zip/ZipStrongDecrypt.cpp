// Strong decryption of an entry (or of the encrypted central directory):
// the decryption header (IV, method record with its verification data) is
// read, weighed against the entry's stored size before anything is
// allocated, and a key is looked for among the methods whose key a
// recipient certificate gave earlier in the operation, the passphrases
// that opened earlier entries, then by the record's own needs (a private
// key of the personal store, tried once per call, or the passphrase
// listener, asked at most kMaxPassphraseAttempts times). The stream handed
// out checks the MAC (or the padding) in place of the end of the data.
#include <cstring>

#include "archive/ArchiveContext.h"
#include "archive/options/PasswordCache.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoMethod.h"
#include "crypto/Session.h"
#include "crypto/TransformStream.h"
#include "foundation/object/ObjectVector.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/fs/QzStat.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipExtractArchive.h"

namespace {

constexpr unsigned int kStrongBuffer = 0x4000;
// The IV made from an entry whose header carries none: CRC-32 and size.
constexpr unsigned int kEntryIvSize = 12;
// Request kinds of the listener: an entry, the central directory.
constexpr unsigned int kRequestEntry = 1;
constexpr unsigned int kRequestDirectory = 0x11;
// Header flags: a passphrase or a recipient certificate opens the data.
constexpr unsigned int kByPassphrase = 1;
constexpr unsigned int kByCertificate = 2;
constexpr unsigned int kEither = kByPassphrase | kByCertificate;
// Method status: a recipient key or a passphrase is still needed.
constexpr unsigned int kNeedsCertificate = 7;
constexpr unsigned int kNeedsPassphrase = 6;
// Without an entry's size (the central directory) a record is bounded so.
constexpr uint64_t kMaxUnboundedRecord = 1u << 24;
// The header methods whose key a recipient certificate gave.
constexpr wchar_t kDecryptMethodsName[] = L"qz_DecryptMethods";

// The context's list of those methods, made and registered when missing.
QzPtr<ObjectVector> decryptMethods(ArchiveContext* context) {
    QzPtr<QzObject> named = context->getObject(kDecryptMethodsName);
    auto* list = qzQuery<ObjectVector>(named);
    if (list) return QzPtr<ObjectVector>(list);
    auto* made = new (std::nothrow) ObjectVector();
    if (!made) throw QzException(QzErr::OutOfMemory);
    QzPtr<ObjectVector> fresh(made);
    context->setObject(kDecryptMethodsName, made);
    return fresh;
}

// The decryption header, read once per call from the front of the data.
class Prefix {
  public:
    Prefix(QzStream* stream, uint64_t stored) : data(stream), left(stored) {}

    // count bytes into out; 507 when the entry cannot hold them or the
    // stream ends first.
    void take(QzBuffer& out, uint64_t count) {
        if (count > left) throw QzException(QzZipDecryptErr::ShortPrefix);
        out.allocate(static_cast<uint32_t>(count), false);
        if (count && qzStreamReadFull(data, out.getData(), out.getSize()) != out.getSize())
            throw QzException(QzZipDecryptErr::ShortPrefix);
        left -= count;
        used += count;
    }
    uint32_t number(unsigned int size) {
        QzBuffer bytes;
        take(bytes, size);
        uint32_t value = 0;
        for (unsigned int i = size; i-- > 0;)
            value = value << 8 | bytes.getData()[i];
        return value;
    }

    QzStream* data;
    uint64_t left;
    uint64_t used = 0;
};

bool sameAlgorithm(QzCryptoAlg* header, QzCryptoAlg* candidate) {
    if (!header || !candidate) return false;
    bool const id = candidate->id() == header->id() ||
                    (header->id() == QzAlgId::RC2Old && candidate->id() == QzAlgId::RC2);
    return id && candidate->length() == header->length();
}

struct Opened {
    CryptoMethodPtr holder;  // the candidate whose key proved right
    CryptoMethodPtr file;
    QzDataTransformPtr transform;
};

}  // namespace

QzPtr<QzStream> ZipExtractArchive::getStrongDecryptStream(ArchiveContext* context, QzStream* data,
                                                          QzArchiveItem* item) {
    if (!data || !context) throw QzException(QzErr::InvalidArgument);
    QzSession* const session = getSession();
    if (!session || !qzQuery<Session>(session)) throw QzException(QzErr::WrongKind);
    ZipArchiveItem* const zip = item ? qzQuery<ZipArchiveItem>(item) : nullptr;
    if (item && !zip) throw QzException(QzErr::InvalidArgument);

    QzPtr<QzPasswordListener> listener = context->getPasswordListener();
    QzPtr<PasswordCache> cache = PasswordCache::of(context);
    unsigned int const cached = cache->getCount();

    // Every length read is weighed against what the entry stores.
    uint64_t const stored = zip ? zip->getCompressSize() : ~uint64_t{0};
    Prefix prefix(data, stored);
    uint32_t const ivSize = prefix.number(2);
    QzBuffer iv;
    if (ivSize) {
        prefix.take(iv, ivSize);
    } else {
        if (!zip) throw QzException(QzErr::InvalidArgument);
        iv.allocate(kEntryIvSize, false);
        qzStoreUINT32(iv.getData(), zip->getCheckSum());
        qzStoreUINT64(iv.getData() + 4, zip->getSize());
    }
    uint32_t const recordSize = prefix.number(4);
    if (recordSize == 0 || (!zip && recordSize > kMaxUnboundedRecord))
        throw QzException(QzZipDecryptErr::ShortPrefix);
    QzBuffer record;
    prefix.take(record, recordSize);

    auto load = [&]() {
        CryptoMethodPtr method = CryptoMethod::create(session);
        if (!method) throw QzException(QzErr::MissingObject);
        method->load(record.getData(), record.getSize(), 0);
        // 2^(e+10) rounds of a hostile header must not hold the process.
        if (method->getIterationExponent() > kMaxIterationExponent)
            throw QzException(QzErr::WrongKind);
        if (!method->getAlgorithm()) throw QzException(QzErr::MissingObject);
        return method;
    };
    CryptoMethodPtr header = load();
    QzCryptoAlgPtr const algorithm = header->getAlgorithm();
    unsigned int const flags = header->getFlags() & 0xFFFF;
    unsigned int const reason = flags & 0xFF;

    // The first block of the data, read once, when the cipher needs one to
    // prove the key; a body of no bytes has none.
    QzBuffer firstBlock;
    bool firstBlockRead = false;
    // A body of no bytes (an older writer's empty entry): the key is proved
    // with a stand-in block, and a fresh decryptor finishes with no output.
    bool emptyBody = false;
    auto trial = [&](CryptoMethod& candidate, Opened& out) -> bool {
        if (!sameAlgorithm(algorithm.get(), candidate.getAlgorithm().get())) return false;
        CryptoMethodPtr file;
        QzDataTransformPtr transform;
        try {
            file = candidate.adjustKey(iv.getData(), iv.getSize());
            if (!file) return false;
            transform = file->createDecryptor(iv.getData(), iv.getSize());
            if (!transform) return false;
        } catch (QzException const&) {
            return false;
        }
        if ((transform->capabilities() & 4) && !firstBlockRead) {
            firstBlockRead = true;
            uint32_t const trailer = qzGetSizeHMAC(file->getMac().get());
            uint64_t const body = prefix.left >= trailer ? prefix.left - trailer : 0;
            if (body > 0)
                prefix.take(firstBlock, transform->inputBlockSize());
            else
                emptyBody = true;
        }
        try {
            QzBuffer standIn;
            if (emptyBody) standIn.allocate(transform->inputBlockSize(), true);
            QzBuffer const& sample = emptyBody ? standIn : firstBlock;
            if (!file->isValid(transform.get(), sample.getSize(),
                               sample.isEmpty() ? nullptr : sample.getData()))
                return false;
            if (emptyBody) transform = file->createDecryptor(iv.getData(), iv.getSize());
            if (!transform) return false;
        } catch (QzException const&) {
            return false;
        }
        out.holder = CryptoMethodPtr(&candidate);
        out.file = file;
        out.transform = transform;
        return true;
    };

    SimpleSecureBuffer passphrase;
    Opened opened;
    bool found = false;
    bool fromHeader = false;
    // Methods a recipient key opened earlier, newest first.
    QzPtr<ObjectVector> const byCertificate =
        (flags & kByCertificate) ? decryptMethods(context) : QzPtr<ObjectVector>();
    for (size_t i = byCertificate ? byCertificate->size() : 0; i-- > 0 && !found;) {
        auto* cached = dynamic_cast<CryptoMethod*>((*byCertificate)[i]);
        if (cached) found = trial(*cached, opened);
    }
    // Passphrases that opened earlier entries, oldest first.
    if ((flags & kByPassphrase) && !found) {
        for (unsigned int i = 0; i < cached && !found; ++i) {
            CryptoMethodPtr candidate = load();
            cache->restore(i, passphrase);
            try {
                candidate->deriveKey(passphrase.getData(), passphrase.getSize());
            } catch (QzException const&) {
                // The trial decides.
            }
            passphrase.release();
            found = trial(*candidate, opened);
        }
    }

    unsigned int given = 0;
    QzStat request;
    bool requestMade = false;
    // The personal store is asked once per call: a key it gives that fails
    // the verification would fail again.
    bool recipientTried = false;
    bool byRecipient = false;
    while (!found) {
        fromHeader = true;
        byRecipient = false;
        passphrase.release();
        unsigned int status = header->status(nullptr);
        bool askPassphrase = status == kNeedsPassphrase;
        if (status == kNeedsCertificate) {
            unsigned int result = QzZipDecryptErr::NoKey;
            if ((flags & kByCertificate) && !recipientTried) {
                recipientTried = true;
                try {
                    QzCertificateStorePtr const mine = qzZipPersonalStore(context, session);
                    if (mine) {
                        header->setRecipientInfo(0, mine.get());
                        result = header->deriveKey(nullptr, 0);
                        byRecipient = result == 0;
                    }
                } catch (QzException const& e) {
                    if (e.code == QzErr::Aborted) throw;
                    result = e.code;
                }
            }
            if (result != 0) {
                if (reason != kEither)
                    throw QzException((flags & kByCertificate) ? QzZipDecryptErr::NoKey
                                                               : QzZipDecryptErr::KeyKindRefused);
                header->setRecipientInfo(0, nullptr);
                askPassphrase = true;
            }
        }
        if (askPassphrase) {
            if (!(flags & kByPassphrase)) throw QzException(QzZipDecryptErr::KeyKindRefused);
            if (!listener) throw QzException(QzZipDecryptErr::NoPasswordListener);
            unsigned int const wrong = reason == kEither ? QzZipDecryptErr::WrongPassphraseOrKey
                                                         : QzZipDecryptErr::WrongPassphrase;
            if (given == kMaxPassphraseAttempts) throw QzException(wrong);
            if (!requestMade) {
                request.setUsageMask(0xFFFF);
                if (zip)
                    zip->getStat(request, QZ_ITEM_STAT_FULL_NAME, nullptr);
                else
                    getStat(&request);
                requestMade = true;
            }
            unsigned int const code = (algorithm->id() << 16) | reason;
            unsigned int const answer =
                listener->onNeedPassword(this, request, zip ? kRequestEntry : kRequestDirectory,
                                         code, given, passphrase, nullptr);
            if (answer == QzPasswordListener::kAnswerAbort) throw QzException(QzErr::Aborted);
            if (answer != QzPasswordListener::kAnswerPassphrase)
                throw QzException(given == 0 ? QzZipDecryptErr::NoPassphrase : wrong);
            ++given;
            try {
                header->deriveKey(passphrase.getData(), passphrase.getSize());
            } catch (QzException const& e) {
                // A passphrase that cannot even be used (an empty one) is
                // wrong like one that fails the verification.
                if (e.code == QzCryptoErr::OpenSSL) throw;
            }
        }
        found = trial(*header, opened);
        if (found) break;
        if (given == 0) throw QzException(QzZipDecryptErr::NoKey);
        header = load();
    }
    if (fromHeader && passphrase.getSize()) cache->addItem(passphrase);
    if (fromHeader && byRecipient && byCertificate) byCertificate->push_back(header.get());
    passphrase.release();
    // The directory's key stays with the reader: a save of this archive
    // encrypts its new directory with it.
    if (!zip) openingMethod = QzPtr<QzObject>(static_cast<QzObject*>(opened.holder.get()));

    QzHashPtr const mac = opened.file->getMac();
    QzPtr<QzStream> stream;
    if (mac) {
        uint32_t const trailer = qzGetSizeHMAC(mac.get());
        uint64_t length = kUnknownLength;
        if (zip) {
            // What is left after the header and the first block holds the
            // data and the trailer; less than the trailer is a damaged record.
            if (prefix.left < trailer) throw QzException(QzCryptoErr::BadRecord);
            length = prefix.left - trailer;
        }
        if (!firstBlock.isEmpty()) mac->calculate(firstBlock.getData(), firstBlock.getSize());
        stream = TransformStreamWithHash::create(false, mac.get(), session, opened.transform.get(),
                                                 data, kStrongBuffer, length);
    } else {
        stream = TransformStream::create(opened.transform.get(), data, kStrongBuffer);
    }
    return ZipAuthenticatedStream::create(stream.get());
}
