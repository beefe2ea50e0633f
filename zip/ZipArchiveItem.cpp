/*
 * Keeps one entry of a ZIP archive: its header fields, its extra data as one raw list of blocks,
 * and its chain of alternate streams. Signatures are blocks in that list and their status marks
 * lie beside it by index, so both must change together. Many flags are derived: resetFlags
 * rebuilds them from the fields, the list and the chain. It also drops the changed mark, so code
 * that edits signatures calls it first and sets the mark afterwards. Signers are looked up through
 * the reader that the entry belongs to. The main entry holds its first stream and each stream
 * holds the next.
 */
#include "zip/ZipArchiveItem.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "archive/model/AltStream.h"
#include "crypto/CryptoProvider.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "zip/ZipAltStreamIterator.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"
#include "zip/ZipExtractArchive.h"
#include "zip/ZipVerify.h"

namespace {

constexpr unsigned int kWidth = 2;  // entries keep 2-byte size fields
// The kUnix type values apply to the mode, which is the upper 16 bits of the attributes, so
// callers shift by 16 first. kDosFolder and kHardLinkMark are bits of the lower half and are
// tested on the unshifted word.
constexpr uint32_t kUnixTypeMask = 0xF000;
constexpr uint32_t kUnixDirectory = 0x4000;
constexpr uint32_t kUnixSymlink = 0xA000;
// 0x2000 & 0xB000 and 0x6000 & 0xB000 both give 0x2000, so one compare with kUnixDevice catches
// both device types. A symbolic link gives 0xA000 and a directory gives 0, so neither matches.
constexpr uint32_t kUnixDeviceMask = 0xB000;  // character 0x2000 and block 0x6000
constexpr uint32_t kUnixDevice = 0x2000;
constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kHardLinkMark = 0x800;
constexpr uint32_t kUnixFixedSize = 12;  // times and ids before the variable part
constexpr uint32_t kUnixDeviceSize = 8;

// Blocks whose change does not mark the extra data as changed: they are
// rebuilt whenever a header is written.
bool rebuiltBlock(uint16_t id) noexcept {
    return id == QzExtraId::Zip64 || id == QzExtraId::SignerStore ||
           id == QzExtraId::CentralSignature;
}

}  // namespace

QzPtr<ZipArchiveItem> ZipArchiveItem::create() {
    return qzMake<ZipArchiveItem>();
}

// The catch covers both the entry itself and whatever its copy constructor allocates, so a caller
// sees only the library's out-of-memory error. If the constructor throws, the language frees the
// half-built entry.
QzPtr<ZipArchiveItem> ZipArchiveItem::create(ZipArchiveItem const& source) {
    ZipArchiveItem* item = nullptr;
    try {
        item = new ZipArchiveItem(source);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    return QzPtr<ZipArchiveItem>(item);
}

// Copies the header fields, the stored name and the extra data, but not the stream chain:
// nextAltStream is missing from the list and so starts empty. Signature marks are not carried over
// either, although the 0x0015 records come along with the extra data.
ZipArchiveItem::ZipArchiveItem(ZipArchiveItem const& source)
    : BaseArchiveItem(source),
      QzZipArchiveItem(),
      SHLink(),
      QzItemCollection(),
      centralPosition(source.centralPosition),
      centralSegment(source.centralSegment),
      method(source.method),
      crc(source.crc),
      versionMadeBy(source.versionMadeBy),
      versionNeeded(source.versionNeeded),
      generalFlags(source.generalFlags),
      internalAttributes(source.internalAttributes),
      headerDosDateTime(source.headerDosDateTime),
      storedNamePage(source.storedNamePage),
      storedNameLength(source.storedNameLength),
      headerDateKnown(source.headerDateKnown),
      altStreamKind(source.altStreamKind),
      modeDerived(source.modeDerived),
      storedNameUtf8(source.storedNameUtf8),
      nameFromStoredBytes(source.nameFromStoredBytes) {
    setStoredNameBytes(source.storedNameBytes.get(), source.storedNameLength);
    // Of the rare fields a copy keeps only the comment, with the bytes it
    // was stored as.
    if (source.rare &&
        (!source.rare->comment.isEmpty() || !source.rare->storedCommentBytes.empty())) {
        RareFields& own = rareFields();
        own.comment = source.rare->comment;
        own.storedCommentBytes = source.rare->storedCommentBytes;
        own.storedCommentText = source.rare->storedCommentText;
        own.storedCommentPage = source.rare->storedCommentPage;
    }
    if (source.extraLength) {
        // Only extraLength bytes are taken. The source buffer can be longer, since removing a
        // block shortens the length and leaves the buffer as it is.
        extraData.assign(source.extraData.getData(), source.extraLength);
        extraLength = source.extraLength;
    }
    // A data descriptor is needed again only where the encryption header's
    // check byte was made from the DOS time: traditional and WinZip AES.
    bool const keepsDescriptor =
        (generalFlags & ZipGpFlag::Encrypted) && !(generalFlags & ZipGpFlag::StrongEncryption);
    // An unencrypted entry or one with strong encryption loses the flag; an entry with Encrypted
    // set and StrongEncryption clear keeps it.
    if (!keepsDescriptor) generalFlags &= static_cast<uint16_t>(~ZipGpFlag::DataDescriptor);
    BaseArchiveItem::setFlags(ZipItemFlag::Existing, 0);
}

// The new copy is made before the old bytes are given up, so running out of memory leaves the
// stored name as it was. Null or zero-length input clears the name, and the length is then 0 as
// well.
void ZipArchiveItem::setStoredNameBytes(unsigned char const* bytes, uint16_t length) {
    std::unique_ptr<unsigned char[]> kept;
    if (bytes && length) {
        kept.reset(new (std::nothrow) unsigned char[length]);
        if (!kept) throw QzException(QzErr::OutOfMemory);
        std::memcpy(kept.get(), bytes, length);
    }
    storedNameBytes = std::move(kept);
    storedNameLength = storedNameBytes ? length : 0;
}

// Allocated on first use, so a plain entry carries just an empty pointer. Code that only reads
// should test rare instead of calling this, because the call itself creates the fields.
ZipArchiveItem::RareFields& ZipArchiveItem::rareFields() {
    if (!rare) rare = std::make_unique<RareFields>();
    return *rare;
}

// An empty or null text clears an existing comment but does not allocate the rare fields just to
// hold nothing.
void ZipArchiveItem::setComment(wchar_t const* text) {
    if (text && *text)
        rareFields().comment = text;
    else if (rare)
        rare->comment = QzString();
}

void ZipArchiveItem::keepStoredName(QzString const& fullName) {
    if (!fullName.isEmpty())
        rareFields().storedFullName = fullName;
    else if (rare)
        rare->storedFullName = QzString();
}

ZipArchiveItem::~ZipArchiveItem() {
    // Streams nobody else holds are taken apart one by one here: a long
    // chain would otherwise be torn down by recursion, one frame per stream.
    QzPtr<ZipArchiveItem> next = std::move(nextAltStream);
    while (next) {
        ZipArchiveItem* stream = next.get();
        // addRef answers the new count, so 2 means that next holds the only other reference. If
        // anyone else holds the stream, the loop stops and leaves the rest of the chain to that
        // holder.
        bool const onlyHolder = stream->addRef() == 2;
        stream->release();
        if (!onlyHolder) break;
        // The link is moved to a local first. Assigning to next frees the stream, and the link
        // must no longer live inside it then; the stream also dies with an empty chain, so its own
        // destructor has nothing to walk.
        QzPtr<ZipArchiveItem> after = std::move(stream->nextAltStream);
        next = std::move(after);
    }
}

bool ZipArchiveItem::isLocalExtraData(uint16_t id) noexcept {
    return id == 0x0010 || id == 0x0020 || id == 0x0021 || id == QzExtraId::WinZipAes;
}

void* ZipArchiveItem::getInterface(unsigned int id) {
    // Only an entry with alternate streams is a collection of them.
    if (id == QzIid::ItemCollection)
        return (getFlags() & QzItemFlag::HasAltStreams) ? static_cast<QzItemCollection*>(this)
                                                        : nullptr;
    // The collection interface never gets here; the test above has already answered it by flag.
    // The flag is derived, so resetFlags must have run after a change to the chain for this answer
    // to be right.
    return qzAnswer<QzArchiveItem, QzArchiveItemUpdate, BaseArchiveItem, ZipArchiveItem,
                    QzZipArchiveItem, QzSignatureList, QzSHLink>(this, id);
}

ZipArchiveItem* ZipArchiveItem::mainEntry() {
    QzItemCollection* holder = getParentCollection();
    return qzQuery<ZipArchiveItem>(holder);
}

QzArchiveRootFolder* ZipArchiveItem::getArchive() {
    // A stream has its main entry as parent collection, so the question goes up to that entry. An
    // entry without such a parent asks the base class.
    if (ZipArchiveItem* owner = mainEntry()) return owner->getArchive();
    return BaseArchiveItem::getArchive();
}

// A stream's full name is built from the full name of its main entry, the stream kind and its own
// name. The file name goes to a local string with clear set, so text already in out survives when
// the caller passes clear as false.
bool ZipArchiveItem::getFullName(QzString& out, QzArchiveFolder* relativeTo, bool clear) {
    ZipArchiveItem* owner = (getFlags() & QzItemFlag::AltStream) ? mainEntry() : nullptr;
    if (!owner) return BaseArchiveItem::getFullName(out, relativeTo, clear);
    QzString file;
    owner->getFullName(file, relativeTo, true);
    QzString marked;
    qzAltStreamMakeName(marked, file, altStreamKind, getName());
    if (clear) out.truncate(0);
    out.append(marked);
    return true;
}

uint64_t ZipArchiveItem::getStreamOffset(unsigned short which) {
    // Bit 0x1000 of which selects the position in the central header; without it the base class
    // answers. The segment getter and setStreamPosition use the same bit, so the two positions
    // never overwrite each other.
    return (which & 0x1000) ? centralPosition : BaseArchiveItem::getStreamOffset(which);
}

unsigned int ZipArchiveItem::getStreamSegment(unsigned short which) {
    return (which & 0x1000) ? centralSegment : BaseArchiveItem::getStreamSegment(which);
}

void ZipArchiveItem::setStreamPosition(uint64_t offset, unsigned int segment,
                                       unsigned short which) {
    if (which & 0x1000) {
        centralPosition = offset;
        centralSegment = segment;
    } else {
        BaseArchiveItem::setStreamPosition(offset, segment, which);
    }
}

unsigned int ZipArchiveItem::getUsageMask() {
    // Read from a local header whose sizes and checksum are still to come in
    // a data descriptor.
    bool const pending = (generalFlags & ZipGpFlag::DataDescriptor) && getSize() == 0xFFFFFFFF &&
                         getCompressSize() == 0xFFFFFFFF && crc == 0 && centralPosition == 0 &&
                         centralSegment == 0;
    // The pending mask is the full one without the bits 0x050020. All the conditions must hold
    // together: one known size, a checksum or a central position is enough for the full mask.
    return pending ? 0x3A005F : 0x3F007F;
}

// Besides setting the flags, this keeps dependent fields in step: a folder gets its DOS and Unix
// directory bits, and the text flag is mirrored in bit 0 of the internal attributes. Clearing the
// folder flag does not undo the attribute change.
unsigned int ZipArchiveItem::setFlags(unsigned int set, unsigned int clear) {
    BaseArchiveItem::setFlags(set, clear);
    if (set & QzItemFlag::Folder) {
        // A folder entry without stored bytes is stored; one that has them
        // (a folder deflated or compressed by bzip2 or LZMA, as zipfile and
        // the JDK write them) keeps the method that describes them.
        if (getCompressSize() == 0) method = 0;
        uint32_t attributes = getRawAttributes() | kDosFolder;
        uint32_t mode = attributes >> 16;
        // An absent mode becomes 0x41FF, a directory with all permissions. Otherwise just the type
        // is replaced: 0x81A4, a regular file, becomes 0x41A4 and keeps its permission bits
        // 0x01A4.
        mode = mode == 0 ? 0x41FF : ((mode & ~kUnixTypeMask) | kUnixDirectory);
        BaseArchiveItem::setAttributes((attributes & 0xFFFF) | (mode << 16));
    }
    // When both arguments carry the text flag, set wins.
    if (set & ZipItemFlag::Text)
        internalAttributes |= 0x0001;
    else if (clear & ZipItemFlag::Text)
        internalAttributes &= static_cast<uint16_t>(~0x0001);
    return getFlags();
}

// Call this after the method, general flags, internal attributes, extra data or stream chain have
// changed. It goes to the base setFlags directly, so the folder handling of this class's setFlags
// does not run.
void ZipArchiveItem::resetFlags() {
    uint32_t set = 0;
    if (method != 0) set |= ZipItemFlag::Compressed;
    if (generalFlags & ZipGpFlag::Encrypted) set |= ZipItemFlag::Encrypted;
    uint32_t size = 0;
    if ((internalAttributes & 0x0004) ||
        qzGetExtraFieldData(QzExtraId::FileSignature, size, getExtraData(), extraLength, kWidth))
        set |= ZipItemFlag::Signed;
    if (internalAttributes & 0x0001) set |= ZipItemFlag::Text;
    if (altStreamKind == Qz_ALT_STREAM_NTFS_STREAM ||
        altStreamKind == Qz_ALT_STREAM_MAC_RESOURCE_FORK)
        set |= QzItemFlag::AltStream;
    else if (altStreamKind == 0 && nextAltStream)
        set |= QzItemFlag::HasAltStreams;
    // The list names each flag derived above, so one whose reason is gone gets cleared. It
    // overlaps with set, so this relies on set winning in the base. ExtraChanged is cleared but
    // never set here, which is why callers set it again afterwards.
    uint32_t const clear = ZipItemFlag::Compressed | ZipItemFlag::Encrypted | ZipItemFlag::Signed |
                           ZipItemFlag::Text | ZipItemFlag::ExtraChanged | QzItemFlag::AltStream |
                           QzItemFlag::HasAltStreams;
    BaseArchiveItem::setFlags(set, clear);
}

uint16_t ZipArchiveItem::getAuthMethod() {
    uint16_t result = 0;
    if (internalAttributes & 0x0004) result |= 0x1;
    // resetFlags also raises Signed for internal bit 0x0004. After it has run, an entry with only
    // a 0x0015 record gives 2, while one with the internal bit gives 3.
    if (getFlags() & ZipItemFlag::Signed) result |= 0x2;
    return result;
}

uint32_t ZipArchiveItem::getHeaderDosDateTime() {
    // The header's own words are preferred because they need no time zone. Without them the value
    // is derived from the modification date.
    if (headerDateKnown) return headerDosDateTime;
    return BaseArchiveItem::getDate(Qz_DATE_MODIFY).getDosDateTime();
}

// Packs the modification time as local time into the DOS form, date in the upper 16 bits and time
// in the lower. The result depends on the time zone of the process; a time that cannot be
// converted gives 0.
uint32_t ZipArchiveItem::getRawDosDateTime() {
    time_t const t = BaseArchiveItem::getDate(Qz_DATE_MODIFY).getStdTime();
    tm local{};
    if (!localtime_r(&t, &local)) return 0;
    int year = local.tm_year - 80;
    // The year field has 7 bits; years before 1980 come back 100 years on.
    if (year < 0) year += 100;
    // A year more than 100 years before 1980 is still negative here and is held at 0, meaning
    // 1980. At the other end 127, meaning 2107, is the last year that fits. As an example between
    // them, 1975 gives -5, then 95.
    if (year < 0) year = 0;
    if (year > 127) year = 127;
    uint32_t const date = (static_cast<uint32_t>(year) << 9) |
                          (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(local.tm_mday);
    // Seconds are kept in steps of two. 13:45:30 gives 0x6800 for the hour, 0x05A0 for the minutes
    // and 15 for the seconds, together 0x6DAF.
    uint32_t const dosTime = (static_cast<uint32_t>(local.tm_hour) << 11) |
                             (static_cast<uint32_t>(local.tm_min) << 5) |
                             static_cast<uint32_t>(local.tm_sec / 2);
    return (date << 16) | dosTime;
}

// The size and checksum have to be set before the name, because a trailing slash makes the entry a
// folder only when both are 0. The slash itself is dropped either way, and an empty input leaves
// the name alone.
void ZipArchiveItem::set_Name(char const* bytes, uint32_t length, unsigned int codePage) {
    if (!bytes || length == 0) return;
    if (bytes[length - 1] == '/') {
        --length;
        if (getSize() == 0 && crc == 0) setFlags(QzItemFlag::Folder, QzItemFlag::File);
    }
    QzString name(getName());
    decodeText(name, bytes, length, codePage);
    takeName(std::move(name));
}

void ZipArchiveItem::set_Comment(char const* bytes, uint32_t length, unsigned int codePage) {
    if (!bytes || length == 0) return;
    decodeText(rareFields().comment, bytes, length, codePage);
}

// Extra data.

unsigned char const* ZipArchiveItem::getExtraData() {
    // Tests the length and not the buffer: after the last block is deleted, the buffer can still
    // hold old bytes that no longer count.
    return extraLength ? extraData.getData() : nullptr;
}

// Replaces the whole list; a list that is too long throws before anything is touched. The marks
// are dropped because they belong to the old records by index. ExtraChanged is not set here and
// the Signed flag is not rebuilt, so a caller that needs either must see to it.
void ZipArchiveItem::setExtraData(unsigned char const* data, uint32_t length) {
    if (length > kMaxExtraField16) throw QzException(QzZipErr::ExtraFieldFull);
    if (!data || length == 0) {
        extraData.release();
        extraLength = 0;
        clearSignatureMarks();
        return;
    }
    extraData.assign(data, length);
    extraLength = length;
    clearSignatureMarks();
}

unsigned char const* ZipArchiveItem::parseExtraField(unsigned char const* block, uint16_t& id,
                                                     uint16_t& size, uint32_t& left) {
    uint32_t wide = 0;
    unsigned char const* data = qzParseExtraField(block, id, wide, left, kWidth);
    size = static_cast<uint16_t>(wide);  // a 2-byte size field
    return data;
}

void ZipArchiveItem::adoptExtra(QzBuffer&& list, uint32_t length) {
    // An empty list is taken as the sign that the blocks no longer fit. The throw comes before the
    // assignment, so the entry keeps its old extra data.
    if (list.isEmpty()) throw QzException(QzZipErr::ExtraFieldFull);
    extraData = std::move(list);
    extraLength = length;
}

void ZipArchiveItem::markExtraChanged(uint16_t id) {
    if (!rebuiltBlock(id)) BaseArchiveItem::setFlags(ZipItemFlag::ExtraChanged, 0);
}

void ZipArchiveItem::addExtraField(uint16_t id, void const* data, uint32_t size) {
    if (!data || size == 0) throw QzException(QzErr::InvalidArgument);
    uint32_t length = 0;
    // The list is built in a new buffer while the old one is still in place, and adoptExtra swaps
    // it in only on success. The changed mark follows last, so a failed call does not set it.
    QzBuffer list = qzAddExtraField(getExtraData(), extraLength, id, size, data, length, kWidth);
    adoptExtra(std::move(list), length);
    markExtraChanged(id);
}

void ZipArchiveItem::appendExtraField(uint16_t id, void const* data, uint32_t size) {
    if (!data || size == 0) throw QzException(QzErr::InvalidArgument);
    uint32_t length = 0;
    QzBuffer list = qzAppendExtraField(getExtraData(), extraLength, id, size, data, length, kWidth);
    adoptExtra(std::move(list), length);
    markExtraChanged(id);
}

void ZipArchiveItem::delExtraField(uint16_t id) {
    // The blocks are taken out in place: the buffer stays and extraLength alone says how much of
    // it counts.
    if (extraLength) extraLength = qzDelExtraField(extraData.getData(), id, extraLength, kWidth);
    if (id == QzExtraId::FileSignature) clearSignatureMarks();
    markExtraChanged(id);
}

// Signer list: the 0x0015 records of the entry, their signers looked up in
// the signer store of the reader the entry belongs to, which also signs
// the digests handed to addSignature.

namespace {

// The record with that index among the 0x0015 blocks, or null.
unsigned char const* signatureRecord(unsigned char const* list, uint32_t length, unsigned int index,
                                     uint32_t& size) {
    unsigned char const* record = nullptr;
    unsigned int seen = 0;
    qzForEachExtraField(list, length, kWidth,
                        [&](uint16_t id, unsigned char const* data, uint32_t blockSize) {
                            if (id != QzExtraId::FileSignature || record) return;
                            // The walk offers no early end here, so the test of record above makes
                            // the callback ignore everything after the hit. With too few records,
                            // the caller's size stays untouched.
                            if (seen++ == index) {
                                record = data;
                                size = blockSize;
                            }
                        });
    return record;
}

// Whether the record loads to exactly its block; a version other than 1
// or 2 throws 1111, a cut one is not readable.
bool readableRecord(unsigned char const* record, uint32_t size, uint16_t& hashId) {
    try {
        return qzZipLoadSignatureRecord(record, size, hashId) == size;
    } catch (QzException const& e) {
        if (e.code == QzErr::InvalidArgument) return false;
        throw;
    }
}

}  // namespace

// Unlike anySignState, this insists on a reader and throws without one. When the reader has an
// inner archive, that archive's state is used. The result can still be null, so callers test it.
ZipSignState* ZipArchiveItem::readerSignState() {
    auto* const reader = qzQuery<ZipExtractArchive>(getArchive());
    if (!reader) throw QzException(QzErr::WrongKind);
    ZipExtractArchive* const inner = reader->getInnerArchive();
    return (inner ? inner : reader)->getSignState();
}

// Prefers the reader's state, which stays the reader's own. Otherwise a state is made and put into
// own, so the returned pointer is valid only while the caller keeps own alive. Null means that
// there is neither a state nor a factory.
ZipSignState* ZipArchiveItem::anySignState(std::unique_ptr<ZipSignState>& own) {
    auto* const reader = qzQuery<ZipExtractArchive>(getArchive());
    ZipExtractArchive* const inner = reader ? reader->getInnerArchive() : nullptr;
    if (ZipSignState* const state = reader ? (inner ? inner : reader)->getSignState() : nullptr)
        return state;
    ZipSignStateFactory const factory = qzZipSignStateFactory();
    own = factory ? factory(nullptr) : nullptr;
    return own.get();
}

// Returns the number of signature records on the entry. If the signer already has a record with
// this hash algorithm, nothing is added and the present count comes back; otherwise a new record
// is appended and the count is one higher.
unsigned int ZipArchiveItem::addSignature(QzCertificate* signer, unsigned short hashAlgorithm,
                                          unsigned char const* digest, unsigned int size) {
    if (!signer || !digest || size == 0 || !signer->getInterface(QzIid::BaseCert))
        throw QzException(QzErr::InvalidArgument);
    unsigned int count = 0;
    uint8_t version = 1;
    bool found = false;
    ZipSignState* state = nullptr;
    qzForEachExtraField(getExtraData(), extraLength, kWidth,
                        [&](uint16_t id, unsigned char const* data, uint32_t blockSize) {
                            if (id != QzExtraId::FileSignature) return;
                            ++count;
                            uint16_t hashId = 0;
                            if (found || !readableRecord(data, blockSize, hashId)) return;
                            // Taken before the hash is compared, so a record with another hash
                            // algorithm counts too. The new record gets the version of the last
                            // readable record, or 1 when there is none.
                            version = data[0];
                            if (hashId != hashAlgorithm) return;
                            if (!state) state = readerSignState();
                            if (!state) throw QzException(QzErr::MissingObject);
                            found = state->recordNames(data, blockSize, signer, hashAlgorithm);
                        });
    if (found) return count;
    if (!state) state = readerSignState();
    if (!state) throw QzException(QzErr::MissingObject);
    QzBuffer record;
    auto* const reader = qzQuery<ZipExtractArchive>(getArchive());
    state->signDigest(reader->getSession(), signer, hashAlgorithm, digest, size, version, record);
    // Appending keeps the existing records in front, so their indexes and the marks stored under
    // them stay valid.
    appendExtraField(QzExtraId::FileSignature, record.getData(), record.getSize());
    resetFlags();
    // This must follow resetFlags, which clears the changed mark.
    BaseArchiveItem::setFlags(ZipItemFlag::ExtraChanged, 0);
    return count + 1;
}

// A null certificate asks whether any record uses the hash algorithm, and then no signature state
// is needed. Records behind the first hit are not loaded, so a damaged one there does not throw.
bool ZipArchiveItem::isSignedBy(QzCertificate* certificate, unsigned short hashAlgorithm) {
    if (certificate && !certificate->getInterface(QzIid::BaseCert))
        throw QzException(QzErr::InvalidArgument);
    bool found = false;
    ZipSignState* state = nullptr;
    std::unique_ptr<ZipSignState> own;
    qzForEachExtraField(getExtraData(), extraLength, kWidth,
                        [&](uint16_t id, unsigned char const* data, uint32_t blockSize) {
                            if (id != QzExtraId::FileSignature || found) return;
                            uint16_t hashId = 0;
                            // Trailing bytes are allowed here; a cut record throws 104.
                            qzZipLoadSignatureRecord(data, blockSize, hashId);
                            if (hashId != hashAlgorithm) return;
                            if (!certificate) {
                                found = true;
                                return;
                            }
                            if (!state) state = anySignState(own);
                            if (!state) throw QzException(QzErr::MissingObject);
                            found = state->recordNames(data, blockSize, certificate, hashAlgorithm);
                        });
    return found;
}

// Gives the signers found for the readable records, in list order. Records without a known signer
// are skipped, so positions here need not match the index that getSignature takes. Without a
// certificate store or a readable record the result is null, which differs from an iterator with
// no items.
QzCertificateIteratorPtr ZipArchiveItem::certificateIterator() {
    auto* const reader = qzQuery<ZipExtractArchive>(getArchive());
    if (!reader) throw QzException(QzErr::WrongKind);
    if (!reader->getCertificateStore()) return {};
    QzPtr<ObjectIterator<QzCertificatePtr>, ObjectIterator<QzCertificatePtr>> signers;
    qzForEachExtraField(
        getExtraData(), extraLength, kWidth,
        [&](uint16_t id, unsigned char const* data, uint32_t blockSize) {
            uint16_t hashId = 0;
            if (id != QzExtraId::FileSignature || !readableRecord(data, blockSize, hashId)) return;
            if (!signers) {
                signers = qzMake<ObjectIterator<QzCertificatePtr>>();
            }
            QzCertificatePtr signer = reader->findSigner(data, blockSize);
            if (!signer) return;
            try {
                signers->push_back(signer);
            } catch (std::exception const&) {
                throw QzException(QzErr::OutOfMemory);
            }
        });
    return QzCertificateIteratorPtr(signers.get());
}

// Marks replace earlier ones for that record, and an index without a record is ignored. The vector
// grows on demand: setting index 2 first gives three elements, of which the first two are 0.
void ZipArchiveItem::setSignatureStatus(unsigned int index, uint8_t marks) {
    if (index >= getSignatureCount()) return;
    std::vector<uint8_t>& signatureMarks = rareFields().signatureMarks;
    if (signatureMarks.size() <= index) signatureMarks.resize(index + 1, 0);
    signatureMarks[index] = marks;
}

unsigned int ZipArchiveItem::getSignatureCount() {
    unsigned int count = 0;
    uint32_t left = extraLength;
    uint16_t id = 0;
    uint32_t size = 0;
    for (unsigned char const* data = qzParseExtraField(getExtraData(), id, size, left, kWidth);
         data; data = qzParseExtraField(data + size, id, size, left, kWidth)) {
        if (id == QzExtraId::FileSignature) ++count;
        // The parser is handed left by reference, but the block's data is subtracted here. At 0
        // the walk stops before another header is read behind the end of the list.
        left -= size;
        if (left == 0) break;
    }
    return count;
}

QzCertificatePtr ZipArchiveItem::getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                              unsigned short* status) {
    auto* const reader = qzQuery<ZipExtractArchive>(getArchive());
    QzCertificateStorePtr const store = reader ? reader->getCertificateStore() : nullptr;
    return getSignature(store.get(), index, hashAlgorithm, status);
}

QzCertificatePtr ZipArchiveItem::getSignature(QzCertificateStore* store, unsigned int index,
                                              unsigned short* hashAlgorithm,
                                              unsigned short* status) {
    uint32_t recordSize = 0;
    unsigned char const* const record =
        signatureRecord(getExtraData(), extraLength, index, recordSize);
    if (!record) return QzCertificatePtr();
    uint16_t hashId = 0;
    if (!readableRecord(record, recordSize, hashId)) return QzCertificatePtr();
    // The hash and status are filled in before the store is looked at, so a caller without a store
    // still gets both, together with a null certificate. If the record is missing or unreadable,
    // neither output is written.
    if (hashAlgorithm) *hashAlgorithm = hashId;
    if (status) {
        // The verification marks of the record; the changed mark only while
        // the entry is to be written anew.
        unsigned short marks = record[1];
        if (rare && index < rare->signatureMarks.size()) marks |= rare->signatureMarks[index];
        // Example: a record mark of 0x01 and a stored mark of 0x04 give 0x05 while ExtraChanged is
        // set, and 0x01 otherwise.
        if (!(getFlags() & ZipItemFlag::ExtraChanged)) marks &= static_cast<unsigned short>(~0x04);
        CryptoProvider::QzAlg const* row = nullptr;
        // Added when the algorithm check fails but still finds a row for the algorithm. One
        // without a row leaves the bit alone.
        if (!qzIsAlgorithmValid(hashId, &row) && row) marks |= 0x10;
        *status = marks;
    }
    if (!store) return QzCertificatePtr();
    // The record is read by the signature state above this layer; an
    // entry of no reader asks a state of its own.
    std::unique_ptr<ZipSignState> own;
    ZipSignState* const state = anySignState(own);
    return state ? state->recordSigner(store, record, recordSize) : QzCertificatePtr();
}

void ZipArchiveItem::removeSignature(unsigned int index) {
    unsigned char* list = extraData.getData();
    uint32_t left = extraLength;
    uint16_t id = 0;
    uint32_t size = 0;
    unsigned int seen = 0;
    for (unsigned char const* data = qzParseExtraField(getExtraData(), id, size, left, kWidth);
         data; data = qzParseExtraField(data + size, id, size, left, kWidth)) {
        left -= size;
        if (id == QzExtraId::FileSignature && seen++ == index) {
            // Close the gap: everything behind the block moves up, tail and all.
            auto const start = static_cast<uint32_t>(data - list) - 4;
            // The 4 bytes are the block's id and size fields. In a list of 30 bytes with 8 data
            // bytes at offset 14, start is 10 and end is 22; the last 8 bytes move to offset 10
            // and the length becomes 18.
            uint32_t const end = start + 4 + size;
            std::memmove(list + start, list + end, extraLength - end);
            extraLength -= 4 + size;
            // Later records move down by one index, so their marks have to move with them. The
            // vector can be shorter than the record list, hence the check.
            if (rare && index < rare->signatureMarks.size())
                rare->signatureMarks.erase(rare->signatureMarks.begin() + index);
            // Rebuilt from the shortened list, so Signed goes away with the last record unless
            // internal bit 0x0004 still holds it. The changed mark has to be set after this.
            resetFlags();
            BaseArchiveItem::setFlags(ZipItemFlag::ExtraChanged, 0);
            return;
        }
        if (left == 0) break;
    }
}

void ZipArchiveItem::clearSignatureList() {
    delExtraField(QzExtraId::FileSignature);
    resetFlags();
    BaseArchiveItem::setFlags(ZipItemFlag::ExtraChanged, 0);
}

// Alternate streams.

bool ZipArchiveItem::hasAltStreams(unsigned int kinds) const noexcept {
    // The flag is read, not the chain, so the answer is as fresh as the last resetFlags. The
    // collection methods that build on this treat a request without the Files kind as one for an
    // empty collection.
    return (const_cast<ZipArchiveItem*>(this)->getFlags() & QzItemFlag::HasAltStreams) &&
           (kinds & QzItemKind::Files);
}

// Inserts the stream into the chain, which is kept sorted by name with each name once. For streams
// a and c, adding b stops at c and links b between them. All refusals throw before any link is
// changed.
bool ZipArchiveItem::addAltStream(ZipArchiveItem* stream, unsigned int kind) {
    if (!stream || stream == this || kind < Qz_ALT_STREAM_NTFS_STREAM ||
        kind > Qz_ALT_STREAM_MAC_RESOURCE_FORK)
        throw QzException(QzErr::InvalidArgument);
    // A stream has no chain of its own, and a main entry is in no chain:
    // with both held, no chain can loop back on itself.
    if (altStreamKind != 0 || stream->nextAltStream) throw QzException(QzErr::InvalidArgument);
    wchar_t const* name = stream->getName();
    ZipArchiveItem* before = nullptr;
    ZipArchiveItem* at = nextAltStream.get();
    while (at) {
        if (at == stream) throw QzException(QzErr::InvalidArgument);
        int const order = QzString::compare(name, at->getName());
        if (order == 0) throw QzException(QzErr::InvalidArgument);
        if (order < 0) break;
        before = at;
        at = at->nextAltStream.get();
    }
    // The rest of the chain cannot hold the stream: it is sorted, and the
    // stream's name is below every name from here on.
    QzPtr<ZipArchiveItem> keep(stream);
    stream->setParentCollection(static_cast<QzItemCollection*>(this));
    // The new stream takes hold of the rest of the chain before its predecessor lets go of it. In
    // the reverse order, the rest could be freed when the old link is overwritten.
    stream->nextAltStream = at;
    if (before)
        before->nextAltStream = stream;
    else
        nextAltStream = stream;
    resetFlags();
    // The kind has to be set before the stream's own resetFlags, which derives the AltStream flag
    // from it.
    stream->altStreamKind = static_cast<uint8_t>(kind);
    stream->resetFlags();
    return true;
}

bool ZipArchiveItem::removeAltStream(ZipArchiveItem* stream) noexcept {
    if (!stream) return false;
    // The walk is bounded by the count, which stops where a chain closes.
    ZipArchiveItem* before = nullptr;
    ZipArchiveItem* at = nextAltStream.get();
    // Takes at most one step fewer than there are streams, so with three streams it ends on the
    // third at the latest. If that is not the one sought, the check below answers false.
    for (uint32_t left = getAltStreamCount(); at && at != stream && left > 1; --left) {
        before = at;
        at = at->nextAltStream.get();
    }
    if (at != stream) return false;
    // The chain may hold the last reference. Without this one, overwriting the link could free the
    // stream while it is still being reset below.
    QzPtr<ZipArchiveItem> const keep(stream);
    if (before)
        before->nextAltStream = std::move(stream->nextAltStream);
    else
        nextAltStream = std::move(stream->nextAltStream);
    // With the link, parent and kind cleared, the stream is a plain entry again and addAltStream
    // can accept it on another entry.
    stream->nextAltStream = nullptr;
    stream->setParentCollection(nullptr);
    stream->altStreamKind = 0;
    stream->resetFlags();
    resetFlags();
    return true;
}

QzPtr<QzIterator> ZipArchiveItem::itemIterator(unsigned int kinds, bool, Qz_ITEM_SORT,
                                               unsigned int) {
    if (!(kinds & QzItemKind::Files)) return QzPtr<QzIterator>();
    // An entry without streams still gets an iterator, one whose hasNext is false at once; null is
    // returned only when the Files kind is not asked for.
    return QzPtr<QzIterator>(ZipAltStreamIterator::create(this).get());
}

unsigned int ZipArchiveItem::itemCount(unsigned int kinds, bool) {
    if (!hasAltStreams(kinds)) return 0;
    unsigned int count = 0;
    for (ZipArchiveItem* at = nextAltStream.get(); at; at = at->nextAltStream.get())
        ++count;
    return count;
}

QzArchiveItem* ZipArchiveItem::getItem(unsigned int index, unsigned int kinds) {
    if (!hasAltStreams(kinds)) return nullptr;
    // An index beyond the end runs off the chain and gives null. The result is borrowed; the chain
    // keeps holding it.
    ZipArchiveItem* at = nextAltStream.get();
    for (; at && index > 0; --index)
        at = at->nextAltStream.get();
    return at;
}

QzArchiveItem* ZipArchiveItem::findItem(wchar_t const* name, unsigned int kinds) {
    // A null name throws even when the entry has no streams, because this check comes before the
    // flag is looked at.
    if (!name) throw QzException(QzErr::InvalidArgument);
    if (!hasAltStreams(kinds)) return nullptr;
    for (ZipArchiveItem* at = nextAltStream.get(); at; at = at->nextAltStream.get())
        if (QzString::compare(at->getName(), name) == 0) return at;
    return nullptr;
}

// Links.

unsigned int ZipArchiveItem::isLink() {
    uint32_t const attributes = getRawAttributes();
    uint32_t const mode = attributes >> 16;
    // Without a Unix mode the entry is no link, even if the hard link mark is set. With a mode,
    // the hard link mark is tested first and wins over a symbolic link type.
    if (mode == 0) return Qz_LINK_NONE;
    unsigned int candidate = Qz_LINK_NONE;
    if (attributes & kHardLinkMark)
        candidate = Qz_LINK_HARD;
    else if ((mode & kUnixTypeMask) == kUnixSymlink)
        candidate = Qz_LINK_SYMBOLIC;
    else
        return Qz_LINK_NONE;
    uint32_t left = extraLength;
    uint16_t id = 0;
    uint32_t size = 0;
    for (unsigned char const* data = qzParseExtraField(getExtraData(), id, size, left, kWidth);
         data; data = qzParseExtraField(data + size, id, size, left, kWidth)) {
        // The attributes alone only make a candidate; a Unix extra block has to back it up. The
        // QzExtraId::Unix block counts only with data behind its 12 fixed bytes, whereas for the
        // two Info-ZIP blocks being there is enough.
        if ((id == QzExtraId::Unix && size > kUnixFixedSize) || id == QzExtraId::InfoZipUnix1 ||
            id == QzExtraId::InfoZipUnix2)
            return candidate;
        left -= size;
        if (left == 0) break;
    }
    return Qz_LINK_NONE;
}

// Reads the target from the variable part of the QzExtraId::Unix block and does not look at the
// Info-ZIP blocks that isLink accepts. The target is emptied first, so it holds no old text when
// the answer is no link.
unsigned int ZipArchiveItem::getLinkInfo(QzString& target) {
    target.truncate(0);
    uint32_t size = 0;
    unsigned char const* data =
        qzGetExtraFieldData(QzExtraId::Unix, size, getExtraData(), extraLength, kWidth);
    if (!data || size <= kUnixFixedSize) return Qz_LINK_NONE;
    uint32_t const attributes = getRawAttributes();
    // Cannot wrap, since the size is above 12 here. A block of 20 bytes leaves 8, which on a
    // character or block device are device numbers and on other entries a target of 8 bytes.
    uint32_t const variable = size - kUnixFixedSize;
    // Eight bytes on a device entry are its device numbers, not a target.
    if (variable == kUnixDeviceSize && ((attributes >> 16) & kUnixDeviceMask) == kUnixDevice)
        return Qz_LINK_NONE;
    decodeText(target, reinterpret_cast<char const*>(data + kUnixFixedSize), variable,
               QZ_CP_LOCALE);
    if (target.isEmpty()) return Qz_LINK_NONE;
    // The mark counts only together with a Unix mode, as in isLink. Any other entry that has a
    // target is reported as a symbolic link; its type bits are not asked here.
    bool const hard = (attributes >> 16) != 0 && (attributes & kHardLinkMark);
    return hard ? Qz_LINK_HARD : Qz_LINK_SYMBOLIC;
}

QzArchiveItem* ZipArchiveItem::getLinkedItem(unsigned int flags) {
    return SHLink::linkedItemOf(this, flags);
}
