// Strong decryption of an entry (or of the encrypted central directory):
// the decryption header (IV, method record with its verification data) is
// read, weighed against the entry's stored size before anything is
// allocated, and a key is looked for among the methods whose key a
// recipient certificate gave earlier in the operation, the passphrases
// that opened earlier entries, then by the record's own needs (a private
// key of the personal store, tried once per call, or the passphrase
// listener, asked at most kMaxPassphraseAttempts times). The stream handed
// out checks the MAC (or the padding) in place of the end of the data.
#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/options/PasswordCache.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoMethod.h"
#include "crypto/Session.h"
#include "crypto/TransformStream.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/ObjectVector.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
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
// Prefix lengths up to this are allocated at once; longer ones as read.
constexpr uint64_t kPrefixPiece = 1u << 16;
// The header methods whose key a recipient certificate gave.
constexpr wchar_t kDecryptMethodsName[] = L"qz_DecryptMethods";

// The context's list of those methods, made and registered when missing.
QzPtr<ObjectVector> decryptMethods(ArchiveContext* context) {
    QzPtr<QzObject> named = context->getObject(kDecryptMethodsName);
    auto* list = qzQuery<ObjectVector>(named);
    if (list) return QzPtr<ObjectVector>(list);
    QzPtr<ObjectVector> fresh = qzMake<ObjectVector>();
    context->setObject(kDecryptMethodsName, fresh.get());
    return fresh;
}

// The decryption header, read once per call from the front of the data.
class Prefix {
  public:
    Prefix(QzStream* stream, uint64_t stored) : data(stream), left(stored) {}

    // count bytes into out; 507 when the entry cannot hold them or the
    // stream ends first. A length beyond a piece is read in growing pieces:
    // an entry's stored size may be as hostile as the length itself, so
    // what is allocated stays within twice what the file really holds.
    void take(QzBuffer& out, uint64_t count) {
        if (count > left) throw QzException(QzZipDecryptErr::ShortPrefix);
        if (count <= kPrefixPiece) {
            out.allocate(static_cast<uint32_t>(count), false);
            if (count && qzStreamReadFull(data, out.getData(), out.getSize()) != out.getSize())
                throw QzException(QzZipDecryptErr::ShortPrefix);
        } else {
            std::vector<unsigned char> bytes;
            while (bytes.size() < count) {
                size_t const had = bytes.size();
                size_t const piece = static_cast<size_t>(
                    std::min<uint64_t>(count - had, std::max<size_t>(had, kPrefixPiece)));
                bytes.resize(had + piece);
                if (qzStreamReadFull(data, bytes.data() + had, static_cast<uint32_t>(piece)) !=
                    piece)
                    throw QzException(QzZipDecryptErr::ShortPrefix);
            }
            out.assign(bytes.data(), static_cast<uint32_t>(count));
        }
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

// One search for the key of a strong-encryption header, in the order the
// file's opening comment gives. Invariants:
// - readHeader() runs first; every later length is weighed against what is
//   left of the entry's stored size (prefix.left);
// - the first block of the data is read at most once, by the first trial
//   whose cipher needs one, and stays the start of the MAC's input;
// - a passphrase leaves `passphrase` wiped unless it opened the data, and
//   only a key the header itself gave (fromHeader) is remembered.
class KeySearch {
  public:
    KeySearch(ZipExtractArchive* archive, ArchiveContext* context, QzSession* session,
              QzStream* data, ZipArchiveItem* zip)
        : archive(archive),
          context(context),
          session(session),
          zip(zip),
          listener(context->getPasswordListener()),
          cache(PasswordCache::of(context)),
          cached(cache->getCount()),
          prefix(data, zip ? zip->getCompressSize() : ~uint64_t{0}) {}

    void readHeader();
    bool tryEarlierKeys();
    void askUntilFound();
    void remember();
    QzPtr<QzStream> decryptingStream(QzStream* data);

    CryptoMethod* opener() const { return holder.get(); }

  private:
    CryptoMethodPtr load() const;
    bool trial(CryptoMethod& candidate);
    void readFirstBlockOnce(CryptoMethod& file, QzDataTransform& transform);
    bool openWithPersonalStore();
    void askPassphrase();
    QzStat const& requestRecord();

    ZipExtractArchive* const archive;
    ArchiveContext* const context;
    QzSession* const session;
    ZipArchiveItem* const zip;
    QzPtr<QzPasswordListener> const listener;
    QzPtr<PasswordCache> const cache;
    unsigned int const cached;
    Prefix prefix;

    QzBuffer iv;
    QzBuffer record;
    CryptoMethodPtr header;
    QzCryptoAlgPtr algorithm;
    unsigned int flags = 0;
    unsigned int reason = 0;
    QzPtr<ObjectVector> byCertificate;

    // The first block of the data, read once, when the cipher needs one to
    // prove the key; a body of no bytes has none.
    QzBuffer firstBlock;
    bool firstBlockRead = false;
    // A body of no bytes (an older writer's empty entry): the key is proved
    // with a stand-in block, and a fresh decryptor finishes with no output.
    bool emptyBody = false;

    SimpleSecureBuffer passphrase;
    unsigned int given = 0;
    QzStat request;
    bool requestMade = false;
    bool fromHeader = false;
    // The personal store is asked once per call: a key it gives that fails
    // the verification would fail again.
    bool recipientTried = false;
    bool byRecipient = false;

    CryptoMethodPtr holder;  // the candidate whose key proved right
    CryptoMethodPtr file;
    QzDataTransformPtr transform;
};

// The IV (or the one made from the entry's CRC and size) and the method
// record, whose header flags say which kinds of key may open the data.
void KeySearch::readHeader() {
    uint32_t const ivSize = prefix.number(2);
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
    prefix.take(record, recordSize);

    header = load();
    algorithm = header->getAlgorithm();
    flags = header->getFlags() & 0xFFFF;
    reason = flags & 0xFF;
    if (flags & kByCertificate) byCertificate = decryptMethods(context);
}

// A fresh method from the record, each candidate key getting its own.
CryptoMethodPtr KeySearch::load() const {
    CryptoMethodPtr method = CryptoMethod::create(session);
    if (!method) throw QzException(QzErr::MissingObject);
    method->load(record.getData(), record.getSize(), 0);
    // 2^(e+10) rounds of a hostile header must not hold the process.
    // Refused as the malformed record it is.
    if (method->getIterationExponent() > kMaxIterationExponent)
        throw QzException(QzCryptoErr::BadRecord);
    if (!method->getAlgorithm()) throw QzException(QzErr::MissingObject);
    return method;
}

// Whether candidate's key decrypts this data; on true it is the opener.
// A key that cannot even be set up counts as wrong, never as an error.
bool KeySearch::trial(CryptoMethod& candidate) {
    if (!sameAlgorithm(algorithm.get(), candidate.getAlgorithm().get())) return false;
    CryptoMethodPtr keyed;
    QzDataTransformPtr decryptor;
    try {
        keyed = candidate.adjustKey(iv.getData(), iv.getSize());
        if (!keyed) return false;
        decryptor = keyed->createDecryptor(iv.getData(), iv.getSize());
        if (!decryptor) return false;
    } catch (QzException const&) {
        return false;
    }
    readFirstBlockOnce(*keyed, *decryptor);
    try {
        QzBuffer standIn;
        if (emptyBody) standIn.allocate(decryptor->inputBlockSize(), true);
        QzBuffer const& sample = emptyBody ? standIn : firstBlock;
        if (!keyed->isValid(decryptor.get(), sample.getSize(),
                            sample.isEmpty() ? nullptr : sample.getData()))
            return false;
        if (emptyBody) decryptor = keyed->createDecryptor(iv.getData(), iv.getSize());
        if (!decryptor) return false;
    } catch (QzException const&) {
        return false;
    }
    holder = CryptoMethodPtr(&candidate);
    file = keyed;
    transform = decryptor;
    return true;
}

// Capability 4: the cipher proves its key on the first block of the data.
void KeySearch::readFirstBlockOnce(CryptoMethod& keyed, QzDataTransform& decryptor) {
    if (!(decryptor.capabilities() & 4) || firstBlockRead) return;
    firstBlockRead = true;
    uint32_t const trailer = qzGetSizeHMAC(keyed.getMac().get());
    uint64_t const body = prefix.left >= trailer ? prefix.left - trailer : 0;
    if (body > 0)
        prefix.take(firstBlock, decryptor.inputBlockSize());
    else
        emptyBody = true;
}

// Keys met earlier in the operation: methods a recipient key opened
// (newest first), then passphrases that opened earlier entries (oldest
// first).
bool KeySearch::tryEarlierKeys() {
    for (size_t i = byCertificate ? byCertificate->size() : 0; i-- > 0;) {
        auto* method = dynamic_cast<CryptoMethod*>((*byCertificate)[i]);
        if (method && trial(*method)) return true;
    }
    if (!(flags & kByPassphrase)) return false;
    for (unsigned int i = 0; i < cached; ++i) {
        CryptoMethodPtr candidate = load();
        cache->restore(i, passphrase);
        try {
            candidate->deriveKey(passphrase.getData(), passphrase.getSize());
        } catch (QzException const&) {
            // The trial decides.
        }
        passphrase.release();
        if (trial(*candidate)) return true;
    }
    return false;
}

// The header's own needs, until its method opens the data: the personal
// store once, then the passphrase listener. Throws when neither can.
void KeySearch::askUntilFound() {
    fromHeader = true;
    for (;;) {
        byRecipient = false;
        passphrase.release();
        unsigned int const status = header->status(nullptr);
        bool ask = status == kNeedsPassphrase;
        if (status == kNeedsCertificate) ask = !openWithPersonalStore();
        if (ask) askPassphrase();
        if (trial(*header)) return;
        if (given == 0) throw QzException(QzZipDecryptErr::NoKey);
        header = load();
    }
}

// True when a private key of the personal store gave the header its key;
// false when a passphrase may be asked instead.
bool KeySearch::openWithPersonalStore() {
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
    if (result == 0) return true;
    if (reason != kEither)
        throw QzException((flags & kByCertificate) ? QzZipDecryptErr::NoKey
                                                   : QzZipDecryptErr::KeyKindRefused);
    header->setRecipientInfo(0, nullptr);
    return false;
}

// One passphrase from the listener into the header's method; the answers
// and the attempt limit decide the error.
void KeySearch::askPassphrase() {
    if (!(flags & kByPassphrase)) throw QzException(QzZipDecryptErr::KeyKindRefused);
    if (!listener) throw QzException(QzZipDecryptErr::NoPasswordListener);
    unsigned int const wrong = reason == kEither ? QzZipDecryptErr::WrongPassphraseOrKey
                                                 : QzZipDecryptErr::WrongPassphrase;
    if (given == kMaxPassphraseAttempts) throw QzException(wrong);
    unsigned int const code = (algorithm->id() << 16) | reason;
    unsigned int const answer =
        listener->onNeedPassword(archive, requestRecord(), zip ? kRequestEntry : kRequestDirectory,
                                 code, given, passphrase, nullptr);
    if (answer == QzPasswordListener::kAnswerAbort) throw QzException(QzErr::Aborted);
    if (answer != QzPasswordListener::kAnswerPassphrase)
        throw QzException(given == 0 ? QzZipDecryptErr::NoPassphrase : wrong);
    ++given;
    try {
        header->deriveKey(passphrase.getData(), passphrase.getSize());
    } catch (QzException const& e) {
        // A passphrase that cannot even be used (an empty one) is wrong
        // like one that fails the verification.
        if (e.code == QzCryptoErr::OpenSSL) throw;
    }
}

// What the listener is told of the request: the entry, or the archive for
// its directory; made on the first question.
QzStat const& KeySearch::requestRecord() {
    if (requestMade) return request;
    request.setUsageMask(0xFFFF);
    if (zip)
        zip->getStat(request, QZ_ITEM_STAT_FULL_NAME, nullptr);
    else
        archive->getStat(&request);
    requestMade = true;
    return request;
}

// A key the header gave is kept for the later entries of the operation.
void KeySearch::remember() {
    if (fromHeader && passphrase.getSize()) cache->addItem(passphrase);
    if (fromHeader && byRecipient && byCertificate) byCertificate->push_back(header.get());
    passphrase.release();
}

// The decrypting stream over the rest of the data, checking the MAC when
// the method has one.
QzPtr<QzStream> KeySearch::decryptingStream(QzStream* data) {
    QzHashPtr const mac = file->getMac();
    if (!mac) return TransformStream::create(transform.get(), data, kStrongBuffer);
    uint32_t const trailer = qzGetSizeHMAC(mac.get());
    uint64_t length = kUnknownLength;
    if (zip) {
        // What is left after the header and the first block holds the
        // data and the trailer; less than the trailer is a damaged record.
        if (prefix.left < trailer) throw QzException(QzCryptoErr::BadRecord);
        length = prefix.left - trailer;
    }
    if (!firstBlock.isEmpty()) mac->calculate(firstBlock.getData(), firstBlock.getSize());
    return TransformStreamWithHash::create(false, mac.get(), session, transform.get(), data,
                                           kStrongBuffer, length);
}

}  // namespace

QzPtr<QzStream> ZipExtractArchive::getStrongDecryptStream(ArchiveContext* context, QzStream* data,
                                                          QzArchiveItem* item) {
    if (!data || !context) throw QzException(QzErr::InvalidArgument);
    QzSession* const session = getSession();
    if (!session || !qzQuery<Session>(session)) throw QzException(QzErr::WrongKind);
    ZipArchiveItem* const zip = item ? qzQuery<ZipArchiveItem>(item) : nullptr;
    if (item && !zip) throw QzException(QzErr::InvalidArgument);

    KeySearch search(this, context, session, data, zip);
    search.readHeader();
    if (!search.tryEarlierKeys()) search.askUntilFound();
    search.remember();
    // The directory's key stays with the reader: a save of this archive
    // encrypts its new directory with it.
    if (!zip) openingMethod = QzPtr<QzObject>(static_cast<QzObject*>(search.opener()));
    QzPtr<QzStream> const stream = search.decryptingStream(data);
    return ZipAuthenticatedStream::create(stream.get());
}
