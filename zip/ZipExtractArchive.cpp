/*
 * Holds the reader's set-up and closing and its answers about items, sizes, signatures, stamps and
 * evidence records. While an inner reader is set, many calls go straight to it; otherwise they are
 * answered by the base class or from this object's own state. initialize makes the signature state
 * and must run before parseItemSignature and getAuthMethod, which throw MissingObject without it.
 * parseItemSignature gathers flags entry by entry, and getAuthMethod and reportQzDSStatus read
 * them. The flags tell only what was met; verdicts come from certificateState, which may be null.
 */
#include "zip/ZipExtractArchive.h"

#include <new>

#include "archive/QzVolumeSet.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/BufferWindowStream.h"
#include "foundation/streams/SubStream.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipExtraField.h"
#include "zip/ZipVerify.h"

namespace {

// A stream without random access is read through a buffer and a window of
// this size, so the reader can step back over what it has just read.
constexpr uint32_t kSequentialWindow = 4096;
// Archive flags of a reader over several segments.
constexpr unsigned int kFlagSegmented = 0x02;
constexpr unsigned int kFlagSpanned = 0x80;

}  // namespace

QzPtr<ZipExtractArchive> ZipExtractArchive::create() {
    return qzMake<ZipExtractArchive>();
}

ZipExtractArchive::ZipExtractArchive() = default;

// The members go in the reverse of their declaration: the opening method,
// the extra data, the end records, the signature state, the inner reader; then the base.
ZipExtractArchive::~ZipExtractArchive() = default;

void* ZipExtractArchive::getInterface(unsigned int id) {
    // The reader's own faces come first; the switch then serves ids that belong to member objects,
    // and the base answers last. The evidence record is null while the signature state is missing
    // or holds none.
    if (void* own = qzAnswer<QzZipExtractArchive, QzSignatureList, QzCentralDirMethod,
                             QzZipEvidenceRecordList, ZipExtractArchive>(this, id))
        return own;
    switch (id) {
        case QzIid::ZipCentralEnd:
            return centralEnd.getInterface(id);
        case QzIid::ZipCentralExtraData:
            return extraData.getInterface(id);
        case QzIid::ZipEvidenceRecord:
            return certificateState ? certificateState->getInterface(id) : nullptr;
        default:
            return ExtractArchive::getInterface(id);
    }
}

uint16_t ZipExtractArchive::getEncryptMethod(unsigned int* keyBits, unsigned int* flags) {
    return centralEnd.getEncryptMethod(keyBits, flags);
}

QzObject* ZipExtractArchive::getOpeningMethod() {
    // The method kept for this archive's own directory wins; the inner reader is asked only when
    // there is none here.
    if (openingMethod) return openingMethod.get();
    return inner ? inner->getOpeningMethod() : nullptr;
}

QzPtr<QzIterator> ZipExtractArchive::itemIterator(unsigned int kinds, bool recursive,
                                                  Qz_ITEM_SORT sort, unsigned int exclude) {
    // Iterator, count, index and path lookup, and the sizes below, all switch to the inner reader
    // by the same test, so an index counted by itemCount refers to the same tree in getItem.
    if (inner) return inner->itemIterator(kinds, recursive, sort, exclude);
    return ExtractArchive::itemIterator(kinds, recursive, sort, exclude);
}

unsigned int ZipExtractArchive::itemCount(unsigned int kinds, bool recursive) {
    if (inner) return inner->itemCount(kinds, recursive);
    return ExtractArchive::itemCount(kinds, recursive);
}

QzArchiveItem* ZipExtractArchive::getItem(unsigned int index, unsigned int kinds) {
    if (inner) return inner->getItem(index, kinds);
    return ExtractArchive::getItem(index, kinds);
}

QzArchiveItem* ZipExtractArchive::findItem(wchar_t const* path, unsigned int kinds) {
    if (inner) return inner->findItem(path, kinds);
    return ExtractArchive::findItem(path, kinds);
}

uint64_t ZipExtractArchive::getSize() {
    if (inner) return inner->getSize();
    return ExtractArchive::getSize();
}

uint64_t ZipExtractArchive::getCompressSize() {
    if (inner) return inner->getCompressSize();
    return ExtractArchive::getCompressSize();
}

unsigned int ZipExtractArchive::getArchiveFlags() {
    if (inner) return inner->getArchiveFlags();
    unsigned int flags = ExtractArchive::getArchiveFlags();
    QzStream* const stream = archiveStream();
    if (stream && stream->getSegmentCount() > 1) {
        // A stream of several segments that is no volume set gives null here and gets 0x02 alone;
        // a spanned set gets 0x02 | 0x80 = 0x82.
        auto* volumes = qzQuery<QzVolumeSet>(stream);
        flags |= kFlagSegmented;
        if (volumes && (volumes->getFlags() & QzVolumeMode::Spanned)) flags |= kFlagSpanned;
    }
    return flags;
}

std::unique_ptr<QzItemChecks> ZipExtractArchive::entryChecks(QzArchiveContext* context,
                                                             QzArchiveItem* item, QzStream* in) {
    ZipVerifyServices services;
    services.session = getSession();
    services.root = this;
    ZipEntrySignatures* const verified = signState() ? signState()->entrySignatures() : nullptr;
    // Three cases: the signature state's entry signatures when it has them, the set of
    // qzZipUnverifiedSignatures when it has none but the plain flags state exists, and null when
    // there is neither.
    services.signatures = verified           ? verified
                          : signatureState() ? &qzZipUnverifiedSignatures()
                                             : nullptr;
    services.stamp = &stamp;
    return qzZipEntryChecks(services, context, item, in);
}

void ZipExtractArchive::closeStream() {
    // The inner reader goes first because its data can be read through this archive's stream
    // (storedEntryStream). Clearing it lets a second call skip this step and sends later item
    // calls to this archive again.
    if (inner) {
        inner->closeStream();
        inner = nullptr;
    }
    ExtractArchive::closeStream();
}

void ZipExtractArchive::initialize(QzSession* session, QzArchiveOptions* archiveOptions,
                                   QzItemOptions* itemOptions, QzStream* stream,
                                   ArchiveRootFolder* root) {
    ExtractArchive::initialize(session, archiveOptions, itemOptions, stream, root);
    signatures.reset();
    // A new state per initialize keeps the flags of an earlier archive from carrying over; nothrow
    // lets a failed allocation be reported as a QzException.
    signatures.reset(new (std::nothrow) SignatureState());
    if (!signatures) throw QzException(QzErr::OutOfMemory);
    // Dropped even when no factory is set, so that no verdicts of a former archive remain. Later
    // uses of certificateState have to allow for null.
    certificateState.reset();
    if (ZipSignStateFactory const factory = qzZipSignStateFactory())
        certificateState = factory(session);
}

bool ZipExtractArchive::initializeStream(QzStream* stream) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    // Only random access will do: the directory is read from the end.
    if (!(stream->getStat(nullptr) & Qz_STREAM_SEEK))
        setArchiveFlags(ExtractArchive::getArchiveFlags() | QzArchiveFlag::Sequential);
    // Tests the flag, not the stream, so an archive already marked sequential is read through the
    // window even over a seekable stream. The base's flags are asked, since this class's own
    // getArchiveFlags would answer for an inner reader.
    if (!(ExtractArchive::getArchiveFlags() & QzArchiveFlag::Sequential))
        return ExtractArchive::initializeStream(stream);
    QzPtr<QzStream> buffered = qzCreateBufferedStream(stream, kSequentialWindow);
    QzPtr<QzStream> window = BufferWindowStream::create(buffered.get(), kSequentialWindow);
    return ExtractArchive::initializeStream(window.get());
}

unsigned int ZipExtractArchive::getAuthMethod() {
    if (inner) return inner->getAuthMethod();
    if (!signatures) throw QzException(QzErr::MissingObject);
    unsigned int method = 0;
    // Presence only, nothing verified: flags of 0x3 without a stamp give SignedEntries |
    // SignedDirectory.
    if (stamp.isPresent()) method |= QzZipAuth::Stamp;
    if (signatures->flags & kFileSignatureSeen) method |= QzZipAuth::SignedEntries;
    if (signatures->flags & kCentralSignatureSeen) method |= QzZipAuth::SignedDirectory;
    return method;
}

void ZipExtractArchive::reportQzDSStatus(QzArchiveContext* context) {
    if (!qzQuery<ArchiveContext>(context) || !signatures ||
        !(signatures->flags & kCentralSignatureSeen) || !certificateState)
        return;
    // A wrapper's archive was signed before the wrapper: its verdict first.
    if (inner) inner->reportQzDSStatus(context);
    certificateState->reportCentralDS(ArchiveContext::from(context), this);
}

bool ZipExtractArchive::getQzAVInfo(QzString& first, QzString& second, QzString& third) {
    if (inner) return inner->getQzAVInfo(first, second, third);
    return stamp.getInfo(first, second, third);
}

bool ZipExtractArchive::getQzAVExtraData(QzBuffer& raw) const {
    ZipExtractArchive const* innermost = this;
    while (innermost->inner)
        innermost = innermost->inner.get();
    if (!innermost->stamp.isPresent()) return false;
    innermost->stamp.getRawData(raw);
    return true;
}

void ZipExtractArchive::addCertificate(QzCertificate* certificate) {
    if (inner) return inner->addCertificate(certificate);
    if (!certificate || !certificate->getInterface(QzIid::BaseCert))
        throw QzException(QzErr::InvalidArgument);
    if (!certificateState) throw QzException(QzErr::MissingObject);
    certificateState->addCertificate(certificate);
}

QzCertificateStorePtr ZipExtractArchive::getCertificateStore() {
    if (inner) return inner->getCertificateStore();
    return certificateState ? certificateState->signerStore : QzCertificateStorePtr();
}

QzCertificateStorePtr ZipExtractArchive::getRecipientList() {
    if (inner) return inner->getRecipientList();
    return certificateState ? certificateState->recipientStore : QzCertificateStorePtr();
}

QzCertificatePtr ZipExtractArchive::findSigner(unsigned char const* record, uint32_t size) {
    if (inner) return inner->findSigner(record, size);
    return certificateState ? certificateState->recordSigner(record, size) : QzCertificatePtr();
}

bool ZipExtractArchive::getQzDSInfo(QzCertificatePtr& signer) {
    if (inner) return inner->getQzDSInfo(signer);
    bool valid = false;
    signer = certificateState ? certificateState->signerOf(valid) : QzCertificatePtr();
    // signer may be filled although the result is false: one that was found but is not valid is
    // still handed out, so callers have to look at the result.
    return valid && signer;
}

void ZipExtractArchive::reportQzAVStatus(QzArchiveContext* context) {
    if (inner) {
        inner->reportQzAVStatus(context);
        return;
    }
    auto* archiveContext = qzQuery<ArchiveContext>(context);
    if (!archiveContext || !stamp.isPresent()) return;
    // Only Aborted has an effect here; after another answer the call returns normally.
    if (archiveContext->notifyProgressResult(this, nullptr, Qz_PROGRESS_AV_CHECK, nullptr,
                                             QzZipVerifyErr::StampNotVerified) == QzErr::Aborted)
        throw QzException(QzErr::Aborted);
}

unsigned int ZipExtractArchive::addSignature(QzCertificate*, unsigned short, unsigned char const*,
                                             unsigned int) {
    // A reader's signer list is the archive's and cannot be changed.
    return 3;
}

unsigned int ZipExtractArchive::getSignatureCount() {
    if (!signatures) throw QzException(QzErr::MissingObject);
    return signatures->centralHashAlgorithm != 0 ? 1 : 0;
}

QzCertificatePtr ZipExtractArchive::getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                                 unsigned short* status) {
    if (inner) return inner->getSignature(index, hashAlgorithm, status);
    // One signature, the central directory's, whatever the index.
    if (!signatures) throw QzException(QzErr::MissingObject);
    // Without a signature state found is 0, which gives NotVerified | Unusable. Those two are set
    // when a bit is missing, the two hash bits when theirs is present.
    uint32_t const found = certificateState ? certificateState->centralFlags() : 0;
    if (status) {
        unsigned short bits = (found & ZipCentralStatus::Verified)
                                  ? QzCentralSignStatus::Verified
                                  : QzCentralSignStatus::NotVerified;
        if (found & ZipCentralStatus::HashValid) bits |= QzCentralSignStatus::HashValid;
        if (found & ZipCentralStatus::HashRefused) bits |= QzCentralSignStatus::HashRefused;
        if (!(found & ZipCentralStatus::Usable)) bits |= QzCentralSignStatus::Unusable;
        *status = bits;
    }
    if (hashAlgorithm)
        *hashAlgorithm = certificateState ? certificateState->centralHashAlgorithm() : 0;
    bool valid = false;
    // The signer is returned whether valid or not; the verdict is in status alone.
    return certificateState ? certificateState->signerOf(valid) : QzCertificatePtr();
}

unsigned int ZipExtractArchive::getEvidenceRecordCount() const {
    unsigned int const own =
        certificateState && certificateState->getInterface(QzIid::ZipEvidenceRecord) ? 1 : 0;
    return (inner ? inner->getEvidenceRecordCount() : 0) + own;
}

QzPtr<QzObject> ZipExtractArchive::getEvidenceRecord(unsigned int index) const {
    // The inner archive's records come first, this archive's own last.
    if (inner) {
        if (QzPtr<QzObject> record = inner->getEvidenceRecord(index)) return record;
        unsigned int const innerCount = inner->getEvidenceRecordCount();
        // An index in the inner range that gave no record stays empty instead of running on into
        // this archive's own.
        if (index < innerCount) return {};
        // With 2 inner records, index 2 becomes 0 and means this archive's own record, while 3
        // becomes 1 and gives an empty result below.
        index -= innerCount;
    }
    if (index != 0 || !certificateState) return {};
    return QzPtr<QzObject>(
        static_cast<QzObject*>(certificateState->getInterface(QzIid::ZipEvidenceRecord)));
}

uint32_t ZipExtractArchive::parseItemSignature(ZipArchiveItem* item) {
    if (!signatures) throw QzException(QzErr::MissingObject);
    unsigned char const* const list = item->getExtraData();
    uint32_t const length = item->getExtraSize();
    uint32_t size = 0;
    // The flags add up over the entries and are not cleared here. A field counts as soon as its
    // block is found, even with no data in it; size is needed only for the lookup.
    if (qzGetExtraFieldData(QzExtraId::CentralSignature, size, list, length, 2))
        signatures->flags |= kCentralSignatureSeen;
    if (qzGetExtraFieldData(QzExtraId::FileSignature, size, list, length, 2))
        signatures->flags |= kFileSignatureSeen;
    if (qzGetExtraFieldData(kTimeStampFieldId, size, list, length, 2))
        signatures->flags |= kTimeStampSeen;
    if (qzGetExtraFieldData(QzExtraId::InfoZipTime, size, list, length, 2) ||
        qzGetExtraFieldData(QzExtraId::InfoZipUnix1, size, list, length, 2) ||
        qzGetExtraFieldData(QzExtraId::InfoZipUnix2, size, list, length, 2))
        signatures->flags |= kInfoZipSeen;
    // The signature state reads the same entry for itself; what it finds is not part of the flags
    // returned.
    if (certificateState) certificateState->parseItem(item);
    return signatures->flags;
}

QzPtr<QzStream> ZipExtractArchive::storedEntryStream(ZipArchiveItem* item) {
    QzStream* const stream = archiveStream();
    if (!stream) throw QzException(QzErr::MissingObject);
    // Must run before the SubStream is made: it moves the shared archive stream to the entry's
    // first data byte. For a stored entry the compressed size is the length of the data itself.
    item->skipLocalHeader(stream, true);
    return SubStream::create(stream, item->getCompressSize());
}
