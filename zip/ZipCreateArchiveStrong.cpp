// Strong encryption of entries: the archive method, asked for once per
// distinct request and kept in the context's method cache, the entry's
// 0x0017 field, and per entry an IV, a file method, its encryptor and the
// decryption header written in front of the ciphertext.
#include <cstring>
#include <new>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoMethod.h"
#include "crypto/Session.h"
#include "crypto/TransformStream.h"
#include "foundation/object/ObjectVector.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"

namespace {

constexpr wchar_t kMethodCacheName[] = L"qz_EncryptMethods";
constexpr unsigned int kIvSize = 16;
constexpr unsigned int kCipherBuffer = 16384;
// Method statuses: a certificate, a passphrase still needed.
constexpr unsigned int kNeedsCertificate = 7;
constexpr unsigned int kNeedsPassphrase = 6;
constexpr unsigned int kRecipientStore = 1;
constexpr unsigned int kRejectStore = 4;
constexpr unsigned int kRequestCertificates = 0x2;
// A certificate store's add mode: of two equal certificates the one stored
// stays.
constexpr unsigned int kAddKeepStored = 5;
constexpr uint16_t kStrongBits = ZipGpFlag::Encrypted | ZipGpFlag::StrongEncryption;

bool isAes(unsigned int id) {
    return id == QzAlgId::AES128 || id == QzAlgId::AES192 || id == QzAlgId::AES256;
}

}  // namespace

// One prepared archive method of the cache: the method, the recipient
// store it was prepared with, and the request flags as they were asked.
class CryptoMethodCache final : public QzImplements<QzObject> {
  public:
    CryptoMethodCache(CryptoMethod* held, QzCertificateStore* recipients, uint16_t asked)
        : method(held), store(recipients), requestFlags(asked) {}
    // The method's interfaces first, then the store's.
    void* getInterface(unsigned int id) override {
        if (void* face = method ? method->getInterface(id) : nullptr) return face;
        return store ? store->getInterface(id) : nullptr;
    }
    CryptoMethodPtr method;
    QzCertificateStorePtr store;
    uint16_t requestFlags;

  private:
    ~CryptoMethodCache() override = default;
};

namespace {

// The context's list of prepared methods, shared by the writers of one
// operation; registered with the context when it is made.
QzPtr<ObjectVector> sharedMethodCache(ArchiveContext* context) {
    QzPtr<ObjectVector> cache;
    QzPtr<QzObject> shared = context ? context->getObject(kMethodCacheName) : QzPtr<QzObject>();
    if (auto* list = qzQuery<ObjectVector>(shared)) {
        cache = QzPtr<ObjectVector>(list);
    } else {
        QzPtr<ObjectVector> const made = qzMake<ObjectVector>();
        cache = QzPtr<ObjectVector>(made);
    }
    if (context) context->setObject(kMethodCacheName, cache.get());
    return cache;
}

// The newest method of the cache prepared for the same cipher and key
// length and for flags (as the method holds them or as they were asked);
// empty when there is none.
CryptoMethodPtr cachedMethod(ObjectVector& cache, Qz_ENCRYPT_METHOD method, unsigned int bits,
                             unsigned int flags) {
    for (size_t i = cache.size(); i-- > 0;) {
        auto* cached = dynamic_cast<CryptoMethodCache*>(cache[i]);
        if (!cached || !cached->method) continue;
        QzCryptoAlgPtr const alg = cached->method->getAlgorithm();
        if (!alg) throw QzException(QzErr::MissingObject);
        if (alg->id() == static_cast<uint32_t>(method) && alg->length() == bits &&
            ((cached->method->getFlags() & 0xFFFF) == flags || cached->requestFlags == flags))
            return cached->method;
    }
    return CryptoMethodPtr();
}

// The keys a new method is made for: the listener's passphrase and
// recipients, or without a listener the recipients given when the request
// names certificates. The new method's flags; neither Password nor
// Certificates among them when there is no key at all.
unsigned int gatherKeys(ZipCreateArchive& writer, ArchiveContext* context, ZipArchiveItem* item,
                        Qz_ENCRYPT_METHOD method, unsigned int flags,
                        QzCertificateStore* recipients, SimpleSecureBuffer& passphrase,
                        QzCertificateStorePtr& store) {
    unsigned int newFlags = flags & 0xFF00;
    // AES gets this system's record: PBKDF2, a wrapped file key and a MAC
    // over the ciphertext; the other ciphers the application note's.
    if (isAes(method)) newFlags |= QzMethodFlag::Format4;
    QzPtr<QzPasswordListener> const listener =
        context ? context->getPasswordListener() : QzPtr<QzPasswordListener>();
    if (listener) {
        QzPtr<QzCertificateStore> given;
        writer.askPassphrase(context, item, method, flags & 0xFF, passphrase, &given);
        store = QzCertificateStorePtr(given.get());
    } else if (flags & kRequestCertificates) {
        store = QzCertificateStorePtr(recipients);
    }
    if (store) {
        QzCertificateIteratorPtr it = store->getIterator(0);
        if (it && it->next()) newFlags |= QzMethodFlag::Certificates;
    }
    if (!passphrase.isEmpty()) newFlags |= QzMethodFlag::Password;
    return newFlags;
}

CryptoMethodPtr freshMethod(Session& session, unsigned int newFlags, Qz_ENCRYPT_METHOD method,
                            unsigned int bits) {
    QzCryptoMethodPtr made = session.createMethod();
    auto* created = dynamic_cast<CryptoMethod*>(made.get());
    if (!created) throw QzException(QzErr::WrongKind);
    CryptoMethodPtr fresh(created);
    fresh->init(newFlags, static_cast<unsigned int>(method), bits);
    return fresh;
}

// The directory's recipients become the archive's recipient list: a copy
// of the certificates, not a link to the listener's store, since the list
// is saved into the archive.
void listRecipients(ZipSignState* state, Session& session, QzCertificateStore& store) {
    if (!state) throw QzException(QzErr::MissingObject);
    QzCertificateStorePtr listed = session.createMemStore(nullptr, Qz_STORE_KIND_MEMORY);
    if (!listed) throw QzException(QzErr::OutOfMemory);
    QzCertificateIteratorPtr all = store.getIterator(0);
    while (QzCertificatePtr next = all ? all->next() : QzCertificatePtr())
        listed->add(next.get(), kAddKeepStored, nullptr);
    state->recipientStore = listed;
}

// An entry's new method, kept for the later entries of the operation with
// the store and the request flags it was made for.
void keepInCache(ObjectVector& cache, CryptoMethod* fresh, QzCertificateStore* store,
                 unsigned int flags) {
    QzPtr<CryptoMethodCache> const keep =
        qzMake<CryptoMethodCache>(fresh, store, static_cast<uint16_t>(flags));
    cache.push_back(keep.get());
}

// The new method's key, from the recipients' certificates or the
// passphrase; recipients that could not take it are reported. Recipients
// only, and none could take the key: nothing would open it.
void deriveArchiveKey(ZipCreateArchive& writer, Session& session, ArchiveContext* context,
                      ZipArchiveItem* item, CryptoMethod& fresh, QzCertificateStore* store,
                      SimpleSecureBuffer const& passphrase) {
    unsigned int status = fresh.status(nullptr);
    QzCertificateStorePtr rejected;
    if (status == kNeedsCertificate) {
        fresh.setRecipientInfo(kRecipientStore, store);
        status = fresh.status(nullptr);
        rejected = session.createMemStore(nullptr, Qz_STORE_KIND_MEMORY);
        fresh.setRecipientInfo(kRejectStore, rejected.get());
    }
    unsigned int derived = 0;
    try {
        derived = status == kNeedsPassphrase
                      ? fresh.deriveKey(passphrase.getData(), passphrase.getSize())
                      : fresh.deriveKey(nullptr, 0);
    } catch (...) {
        fresh.setRecipientInfo(kRejectStore, nullptr);
        throw;
    }
    fresh.setRecipientInfo(kRejectStore, nullptr);
    writer.reportRejectedRecipients(context, item, rejected.get());
    if (derived == kNeedsCertificate) throw QzException(QzZipWriteErr::NoPassword);
    if (derived != 0) throw QzException(QzCryptoErr::OpenSSL);
}

// The entry's records: one 0x0017 field, bits 0 and 6, the version.
void writeStrongField(ZipArchiveItem& item, CryptoMethod& archiveMethod, Qz_ENCRYPT_METHOD method,
                      unsigned int bits) {
    item.delExtraField(QzExtraId::StrongEncryption);
    unsigned int const n = archiveMethod.sizeMax(2);
    if (n + item.getExtraSize() > 0xFFFF) throw QzException(QzZipErr::ExtraFieldFull);
    QzBuffer field;
    field.allocate(n, true);
    unsigned int const saved = archiveMethod.save(field.getData(), n, 2);
    item.setEncryptMethod(method, bits, 0);
    item.addExtraField(QzExtraId::StrongEncryption, field.getData(), saved);
    item.setGeneralFlags(item.getGeneralFlags() | kStrongBits);
    item.setVersion(static_cast<uint16_t>(archiveMethod.versionToExtract()));
}

// Per entry: its IV, file method, encryptor and decryption header (IV size,
// IV, record size, then the file method's record at kHeaderFixed).
void prepareEntryCipher(Session& session, CryptoMethod& archiveMethod, ZipCreateItemData& record) {
    constexpr unsigned int kHeaderFixed = 2 + kIvSize + 4;
    unsigned char iv[kIvSize];
    if (session.getRandom(iv, kIvSize) <= 0) throw QzException(QzCryptoErr::OpenSSL);
    CryptoMethodPtr file = archiveMethod.adjustKey(iv, kIvSize);
    if (!file) throw QzException(QzErr::MissingObject);
    QzDataTransformPtr encryptor = file->createEncryptor(iv, kIvSize);
    if (!encryptor) throw QzException(QzErr::MissingObject);
    unsigned int const h = file->sizeMax(3);
    QzBuffer header;
    header.allocate(kHeaderFixed + h, true);
    unsigned char* p = header.getData();
    qzStoreUINT16(p, kIvSize);
    std::memcpy(p + 2, iv, kIvSize);
    unsigned int const recordSize = file->save(p + kHeaderFixed, h, 3);
    qzStoreUINT32(p + 2 + kIvSize, recordSize);
    record.decryptionHeader.assign(p, kHeaderFixed + recordSize);
    record.encryptionOverhead = kHeaderFixed + recordSize;
    record.macFlag = 0;
    if (QzHashPtr mac = file->getMac()) {
        record.macFlag = 1;
        record.encryptionOverhead += qzGetSizeHMAC(mac.get());
    }
    record.cryptoMethod = QzPtr<QzObject>(static_cast<QzObject*>(file.get()));
    record.cipher = QzPtr<QzObject>(static_cast<QzObject*>(encryptor.get()));
}

}  // namespace

// Invariants: an entry's key comes from one archive method per distinct
// request (the directory's when the directory is encrypted), so each
// passphrase or recipient set is asked once; a method enters the cache
// only after its key was derived.
bool ZipCreateArchive::setupStrongEncryption(ArchiveContext* context, Qz_ENCRYPT_METHOD method,
                                             unsigned int bits, unsigned int flags,
                                             QzCertificateStore* recipients,
                                             ZipCreateItemData* record) {
    if (!record) throw QzException(QzErr::InvalidArgument);
    Session* const session = qzQuery<Session>(getSession());
    if (!session) throw QzException(QzErr::WrongKind);
    ZipArchiveItem* const item = record->item.get();
    if (!methodCache) methodCache = sharedMethodCache(context);

    // The directory's method serves the directory and every entry as it
    // is: nobody is asked again.
    CryptoMethodPtr archiveMethod(dynamic_cast<CryptoMethod*>(centralMethod.get()));
    if (!archiveMethod) archiveMethod = cachedMethod(*methodCache, method, bits, flags);
    if (!archiveMethod) {
        SimpleSecureBuffer passphrase;  // wiped when it goes
        QzCertificateStorePtr store;
        unsigned int const newFlags =
            gatherKeys(*this, context, item, method, flags, recipients, passphrase, store);
        if (!(newFlags & (QzMethodFlag::Password | QzMethodFlag::Certificates))) {
            if (item) item->setEncryptMethod(Qz_ENCRYPT_NONE, 0, 0);
            return false;
        }
        CryptoMethodPtr fresh = freshMethod(*session, newFlags, method, bits);
        if (!item && (newFlags & QzMethodFlag::Certificates))
            listRecipients(signState.get(), *session, *store);
        deriveArchiveKey(*this, *session, context, item, *fresh, store.get(), passphrase);
        if (item) {
            keepInCache(*methodCache, fresh.get(), store.get(), flags);
        } else {
            // The directory's method, kept apart from the entries' cache: a
            // later writer of the context encrypts its directory with it.
            centralMethod = QzPtr<QzObject>(static_cast<QzObject*>(fresh.get()));
            if (context) context->setObject(kZipCentralMethodName, centralMethod.get());
        }
        archiveMethod = fresh;
    }
    if (item) writeStrongField(*item, *archiveMethod, method, bits);
    prepareEntryCipher(*session, *archiveMethod, *record);
    return true;
}

QzPtr<QzStream> ZipCreateArchive::getStrongEncryptStream(ArchiveContext* context, QzStream* out,
                                                         ZipCreateItemData* record) {
    if (!out || !record) throw QzException(QzErr::InvalidArgument);
    auto* transform = dynamic_cast<QzDataTransform*>(record->cipher.get());
    auto* file = dynamic_cast<CryptoMethod*>(record->cryptoMethod.get());
    if (!transform || !file || record->decryptionHeader.isEmpty())
        throw QzException(QzErr::MissingObject);
    uint32_t const size = record->decryptionHeader.getSize();
    if (out->write(record->decryptionHeader.getData(), size) != size)
        throw QzException(QzErr::ShortWrite);
    QzHashPtr const mac = file->getMac();
    if (record->macFlag && mac) {
        QzSession* const session = context ? context->getSession().get() : getSession();
        return TransformStreamWithHash::create(true, mac.get(), session, transform, out,
                                               kCipherBuffer);
    }
    return TransformStream::create(transform, out, kCipherBuffer);
}
