/*
 * Holds the settings for writing an archive, corrects or refuses some out-of-range values, and
 * turns the settings into a versioned binary record and back. An object starts from reset, or from
 * another options object read through whichever interfaces it answers. Saving writes the newest
 * layout; loading also reads older ones and leaves the settings they lack unchanged. sizeMax, save
 * and load have to agree on field order and sizes. Resetting and setting the temporary folder need
 * the process file system to be in place first.
 */
#include "archive/options/ArchiveOptions.h"

#include <new>

#include "archive/model/RecordFields.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"

// The archive options record, little-endian, each text a 16-bit byte
// length and UTF-16LE units without a terminator:
//   version 1: version (1, written as 4), archive date (1), authentication
//     method (1), extra data (1), file wipe (1), flags (4), format option
//     (1), item limit (8), item size limit (8), segment size (8),
//     temporary folder (text);
//   version 2 adds the central directory's compression-method record (6),
//     encryption method (2), key length (2), encryption flags (2) and hash
//     algorithm (2);
//   version 3 adds the timestamp URL (text);
//   version 4 adds the thread limit (4) and thread buffer size (4).

namespace {

// save writes this version, and load accepts it and anything lower. A new field belongs at the end
// of the record behind a higher version, with its bytes added to kFixedRecordSize.
constexpr uint8_t kRecordVersion = 4;
// Every field but the two texts' units.
constexpr uint64_t kFixedRecordSize = 60;

constexpr unsigned int kDefaultThreadLimit = 8;
constexpr unsigned int kMaxThreadLimit = 16;
constexpr unsigned int kMinThreadBufferSize = 0x8000;
constexpr unsigned int kMaxThreadBufferSize = 0x40000000;
constexpr unsigned int kDefaultThreadBufferSize = 0x40000;
constexpr uint16_t kDefaultEncryptFlags = 0x101;
constexpr uint64_t kMaxText16Bytes = 0xFFFF;

// Turns a missing process file system into an exception, so callers can use the reference without
// a check of their own.
FileSystem& fileSystem() {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    return *g_pFileSystem;
}

// The key length setEncryptMethod stores for a method, or false when the
// method, or for RC2 and RC4 the given length, is refused.
bool encryptKeyBits(unsigned int method, unsigned int given, uint16_t& bits) {
    struct Row {
        unsigned int method;
        uint16_t bits;  // 0xFFFF: the given length, one of 0, 40, 64, 128
    };
    // Outside RC2 and RC4 the length follows from the method and the given one is ignored: AES256
    // asked for with 128 still stores 256. RC4 with 64 stores 64, and RC4 with 56 is refused.
    static constexpr Row kRows[] = {
        {Qz_ENCRYPT_NONE, 0},         {Qz_ENCRYPT_TRADITIONAL, 96}, {QzAlgId::DES, 56},
        {QzAlgId::TripleDES168, 168}, {QzAlgId::TripleDES112, 112}, {QzAlgId::AES128, 128},
        {QzAlgId::AES192, 192},       {QzAlgId::AES256, 256},       {QzAlgId::IDEA, 128},
        {QzAlgId::CAST5, 128},        {QzAlgId::RC2, 0xFFFF},       {QzAlgId::RC4, 0xFFFF},
    };
    for (Row const& row : kRows) {
        if (row.method != method) continue;
        if (row.bits != 0xFFFF) {
            bits = row.bits;
            return true;
        }
        if (given != 0 && given != 40 && given != 64 && given != 128) return false;
        bits = static_cast<uint16_t>(given);
        return true;
    }
    return false;
}

bool isHashAlg(unsigned int value) {
    switch (value) {
        case Qz_HASH_NONE:
        case Qz_HASH_CRC32:
        case Qz_HASH_MD5:
        case Qz_HASH_SHA1:
        case Qz_HASH_SHA256:
        case Qz_HASH_SHA384:
        case Qz_HASH_SHA512:
            return true;
        default:
            return false;
    }
}

// Zero asks for the default: 0 gives 8, 5 stays 5, and 40 becomes 16.
unsigned int clampThreadLimit(unsigned int limit) {
    if (limit == 0) return kDefaultThreadLimit;
    return limit > kMaxThreadLimit ? kMaxThreadLimit : limit;
}

unsigned int clampThreadBufferSize(unsigned int size) {
    if (size == 0) return kMinThreadBufferSize;
    return size > kMaxThreadBufferSize ? kMaxThreadBufferSize : size;
}

}  // namespace

QzPtr<ArchiveOptions> ArchiveOptions::create(Qz_ARCHIVE_TYPE type) {
    QzPtr<ArchiveOptions> options = qzMake<ArchiveOptions>();
    options->tempPath = L".";
    options->reset(type);
    return options;
}

QzPtr<QzArchiveOptions> qzCreateArchiveOptions(Qz_ARCHIVE_TYPE type) {
    return QzPtr<QzArchiveOptions>(ArchiveOptions::create(type).get());
}

QzPtr<ArchiveOptions> ArchiveOptions::create(QzArchiveOptions* source) {
    if (!source) throw QzException(QzErr::InvalidArgument);
    // Starts from the member initializers, not from reset, so settings behind an interface that
    // the source lacks keep those initial values. The source's temporary path is later taken as it
    // comes, without the folder check of setTempPath.
    QzPtr<ArchiveOptions> options = qzMake<ArchiveOptions>();
    ArchiveOptions& o = *options;
    o.archiveDate = static_cast<uint8_t>(source->getArchiveDate());
    o.authMethod = static_cast<uint8_t>(source->getAuthMethod());
    o.extraData = static_cast<uint8_t>(source->getExtraData());
    o.flags = source->getFlags();
    o.fileWipe = static_cast<uint8_t>(source->getFileWipe());
    o.formatOption = static_cast<uint8_t>(source->getFormatOption());
    o.itemLimit = source->getItemLimit();
    o.itemSizeLimit = source->getItemSizeLimit();
    o.segmentSize = source->getSegmentSize();
    o.sfxEngine = source->getSfxEngine();
    o.sfxOptions = source->getSfxOptions();
    o.tempPath = source->getTempPath();
    unsigned int const signerCount = source->getSignatureCount();
    // The certificate and its hash algorithm are carried over in list order; the third value of
    // getSignature is not asked for, and no signature data goes along.
    for (unsigned int i = 0; i < signerCount; ++i) {
        unsigned short hash = 0;
        QzCertificatePtr const certificate = source->getSignature(i, &hash, nullptr);
        o.signers.addSignature(certificate.get(), hash, nullptr, 0);
    }
    if (auto* const cd = qzQuery<QzArchiveOptionsCD>(source)) {
        unsigned short level = 0;
        unsigned short methodOptions = 0;
        Qz_COMPRESS_METHOD const method = cd->getCompressMethodID(&level, &methodOptions);
        o.centralCompression.setMethod(method, level, methodOptions);
        unsigned int bits = 0;
        unsigned int encryptionFlags = 0;
        Qz_ENCRYPT_METHOD const encryption = cd->getEncryptMethod(&bits, &encryptionFlags);
        // A pair the setter refuses throws out of the whole copy. Flags of 0 with a real method
        // come out as 0x101 in the copy.
        o.setEncryptMethod(encryption, bits, encryptionFlags);
        o.hashAlg = cd->getHashAlg();
    }
    if (auto* const second = qzQuery<QzArchiveOptions2>(source))
        o.timestampURL = second->getTimestampURL();
    if (auto* const third = qzQuery<QzArchiveOptions3>(source)) {
        o.threadLimit = clampThreadLimit(third->getThreadLimit());
        o.threadBufferSize = clampThreadBufferSize(third->getThreadBufferSize());
    }
    return options;
}

void* ArchiveOptions::getInterface(unsigned int id) {
    return qzAnswer<QzArchiveOptions, QzArchiveOptionsCD, QzArchiveOptions2, QzArchiveOptions3,
                    ArchiveOptions, QzSignatureList, QzPersistMemory>(this, id);
}

// Refuses a mode past the last one by throwing, unlike setFormatOption, which quietly turns such a
// value into Qz_DISK_FMT_NONE.
void ArchiveOptions::setFileWipe(Qz_FILE_WIPE mode) {
    if (mode > Qz_FILE_WIPE_DOD5220) throw QzException(QzErr::InvalidArgument);
    fileWipe = static_cast<uint8_t>(mode);
}

// The two are replaced as a pair: a null for either drops the one held before.
void ArchiveOptions::setSfxEngine(QzSfxEngine* engine, QzSfxOptions* options) {
    sfxEngine = engine;
    sfxOptions = options;
}

// A null path, or one that is no folder at the time of the call, is replaced with the system's
// temporary folder without an error. The file system is needed even for a null path; without one
// this throws and tempPath stays as it was.
void ArchiveOptions::setTempPath(wchar_t const* path) {
    FileSystem& fs = fileSystem();
    if (path && fs.isFolder(path)) {
        tempPath = path;
        return;
    }
    QzString folder;
    fs.getTempPath(folder);
    tempPath = std::move(folder);
}

void ArchiveOptions::setFormatOption(Qz_DISK_FMT option) {
    formatOption = static_cast<uint8_t>(option > Qz_DISK_FMT_WIPE ? Qz_DISK_FMT_NONE : option);
}

// The type is ignored, so all archive types get the same defaults. The self-extractor engine and
// its options are left as they are.
void ArchiveOptions::reset(Qz_ARCHIVE_TYPE) {
    flags = 1;
    FileSystem& fs = fileSystem();
    QzString folder;
    fs.getTempPath(folder);
    tempPath = std::move(folder);
    archiveDate = Qz_ARCHIVE_DATE_CURRENT;
    authMethod = 0;
    extraData = 5;
    fileWipe = Qz_FILE_WIPE_NONE;
    // The item limit is the 32-bit maximum although its field has 64 bits; the two sizes below use
    // the full 64-bit maximum.
    itemLimit = 0xFFFFFFFFu;
    itemSizeLimit = ~uint64_t{0};
    segmentSize = ~uint64_t{0};
    formatOption = Qz_DISK_FMT_NONE;
    signers.clearSignatureList();
    centralCompression.setMethod(Qz_COMPRESS_STORE, 0, 0);
    encryptMethod = 0;
    keyBits = 0;
    encryptFlags = 0;
    hashAlg = Qz_HASH_CRC32;
    timestampURL = QzString();
    threadLimit = kDefaultThreadLimit;
    threadBufferSize = kDefaultThreadBufferSize;
}

Qz_COMPRESS_METHOD ArchiveOptions::getCompressMethodID(unsigned short* level,
                                                       unsigned short* options) const {
    // Either out pointer may be null when the caller does not want that value.
    if (level) *level = centralCompression.getLevel();
    if (options) *options = centralCompression.getOptions();
    return centralCompression.getMethodID();
}

void ArchiveOptions::setCompressMethodID(Qz_COMPRESS_METHOD method, unsigned short level,
                                         unsigned short options) {
    centralCompression.setMethod(method, level, options);
}

Qz_ENCRYPT_METHOD ArchiveOptions::getEncryptMethod(unsigned int* bits,
                                                   unsigned int* flagsOut) const {
    if (bits) *bits = keyBits;
    if (flagsOut) *flagsOut = encryptFlags;
    return static_cast<Qz_ENCRYPT_METHOD>(encryptMethod);
}

void ArchiveOptions::setEncryptMethod(Qz_ENCRYPT_METHOD method, unsigned int bits,
                                      unsigned int flagsIn) {
    uint16_t stored = 0;
    // The pair is checked before a member changes, so a refused call keeps the old encryption
    // settings.
    if (!encryptKeyBits(method, bits, stored)) throw QzException(QzErr::InvalidArgument);
    encryptMethod = static_cast<uint16_t>(method);
    keyBits = stored;
    // Zero flags with a real method stand for the default 0x101, so this setter cannot store 0 for
    // one; with Qz_ENCRYPT_NONE, 0 stays 0. Other values keep their low 16 bits: 0x10001 is stored
    // as 1.
    encryptFlags = (flagsIn == 0 && method != Qz_ENCRYPT_NONE) ? kDefaultEncryptFlags
                                                               : static_cast<uint16_t>(flagsIn);
}

void ArchiveOptions::setHashAlg(Qz_HASH_ALG algorithm) {
    if (!isHashAlg(algorithm)) throw QzException(QzErr::InvalidArgument);
    hashAlg = algorithm;
}

// After a successful call getTimestampURL returns a non-null text, even when url was null. load
// comes through here too, so a record of version 3 or later leaves the URL set, if perhaps empty.
void ArchiveOptions::setTimestampURL(wchar_t const* url) {
    QzString text(url);
    if (!text.c_str()) text.reallocate(0);  // set, though empty: no longer null
    timestampURL = std::move(text);
}

void ArchiveOptions::setThreadLimit(unsigned int limit) {
    threadLimit = clampThreadLimit(limit);
}

void ArchiveOptions::setThreadBufferSize(unsigned int size) {
    threadBufferSize = clampThreadBufferSize(size);
}

unsigned int ArchiveOptions::addSignature(QzCertificate* certificate, unsigned short hashAlgorithm,
                                          unsigned char const* data, unsigned int size) {
    return signers.addSignature(certificate, hashAlgorithm, data, size);
}

unsigned int ArchiveOptions::getSignatureCount() {
    return signers.getSignatureCount();
}

QzCertificatePtr ArchiveOptions::getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                              unsigned short* other) {
    return signers.getSignature(index, hashAlgorithm, other);
}

void ArchiveOptions::removeSignature(unsigned int index) {
    signers.removeSignature(index);
}

void ArchiveOptions::clearSignatureList() {
    signers.clearSignatureList();
}

// The 60 fixed bytes already include both 2-byte text lengths, hence the minus 2 for each text. A
// temporary folder of 4 units (8 bytes) and an empty URL give 60 + 8 + 0 = 68. Below the cap the
// result is the exact size, and save relies on that.
unsigned int ArchiveOptions::sizeMax(unsigned int) const {
    uint64_t const size = kFixedRecordSize + (qzrecord::text16Size(tempPath) - 2) +
                          (qzrecord::text16Size(timestampURL) - 2);
    // The 64-bit sum is held at the maximum instead of wrapping round to a small size.
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned int>(size);
}

unsigned int ArchiveOptions::save(void* buffer, unsigned int size, unsigned int flagsIn) const {
    if (!buffer || size == 0) throw QzException(QzErr::MissingObject);
    // A text whose units do not fit the 16-bit length has no record.
    if (qzrecord::text16Size(tempPath) - 2 > kMaxText16Bytes ||
        qzrecord::text16Size(timestampURL) - 2 > kMaxText16Bytes)
        throw QzException(QzErr::InvalidArgument);
    // Both texts are now known to fit 0xFFFF bytes, so the length is at most 131130 and the cap in
    // sizeMax is out of reach.
    unsigned int const length = sizeMax(flagsIn);
    if (size < length) throw QzException(QzErr::InvalidArgument);
    using namespace qzrecord;
    auto* p = static_cast<unsigned char*>(buffer);
    p = storeUINT8(p, kRecordVersion);
    p = storeUINT8(p, archiveDate);
    p = storeUINT8(p, authMethod);
    p = storeUINT8(p, extraData);
    p = storeUINT8(p, fileWipe);
    p = storeUINT32(p, flags);
    p = storeUINT8(p, formatOption);
    p = storeUINT64(p, itemLimit);
    p = storeUINT64(p, itemSizeLimit);
    p = storeUINT64(p, segmentSize);
    p = storeText16(p, tempPath);
    // kFixedRecordSize counts 6 bytes for this nested record, so the two have to change together.
    p += centralCompression.save(p, QzCompressMethod::kRecordSize, flagsIn);
    p = storeUINT16(p, encryptMethod);
    p = storeUINT16(p, keyBits);
    p = storeUINT16(p, encryptFlags);
    p = storeUINT16(p, hashAlg);
    p = storeText16(p, timestampURL);
    p = storeUINT32(p, threadLimit);
    p = storeUINT32(p, threadBufferSize);
    // This is the computed size, not the distance p has moved: a field added above without raising
    // kFixedRecordSize would be written beyond the size that was checked.
    return length;
}

unsigned int ArchiveOptions::load(void const* data, unsigned int size, unsigned int flagsIn) {
    if (!data || size == 0) throw QzException(QzErr::MissingObject);
    uint32_t remaining = size;
    auto const* p = static_cast<unsigned char const*>(data);
    uint8_t version = 0;
    // The readers return the moved pointer and lower remaining as they go, so size - remaining is
    // the count of bytes taken so far.
    p = qzLoadVerifyBYTE(p, remaining, version);
    // A later layout is not ours to guess at.
    if (version > kRecordVersion) throw QzException(QzErr::InvalidArgument);
    // The signers are not in the record, so loading drops the ones held; a version refused above
    // leaves them alone.
    signers.clearSignatureList();
    // A version 0 record is this one byte: the result is 1 and the other settings stay as they
    // are.
    if (version == 0) return size - remaining;

    p = qzLoadVerifyBYTE(p, remaining, archiveDate);
    p = qzLoadVerifyBYTE(p, remaining, authMethod);
    p = qzLoadVerifyBYTE(p, remaining, extraData);
    p = qzLoadVerifyBYTE(p, remaining, fileWipe);
    p = qzLoadVerifyUINT32(p, remaining, flags, true);
    p = qzLoadVerifyBYTE(p, remaining, formatOption);
    p = qzLoadVerifyUINT64(p, remaining, itemLimit, true);
    p = qzLoadVerifyUINT64(p, remaining, itemSizeLimit, true);
    p = qzLoadVerifyUINT64(p, remaining, segmentSize, true);
    QzString text;
    p = qzrecord::loadText16(p, remaining, text);
    // Goes through the setter, so a stored path that is no folder on this machine gives way to the
    // temporary folder here. The loaded path can therefore differ from the saved one.
    setTempPath(text.c_str());
    // A version 1 record ends after the path; the central directory settings then keep the values
    // they had before the load. The later version blocks work the same way.
    if (version >= 2) {
        // The method record takes an empty rest for a missing record (102).
        if (remaining == 0) throw QzException(QzErr::InvalidArgument);
        unsigned int const used = centralCompression.load(p, remaining, flagsIn);
        p += used;
        remaining -= used;
        p = qzLoadVerifyUINT16(p, remaining, encryptMethod, true);
        p = qzLoadVerifyUINT16(p, remaining, keyBits, true);
        p = qzLoadVerifyUINT16(p, remaining, encryptFlags, true);
        p = qzLoadVerifyUINT16(p, remaining, hashAlg, true);
    }
    if (version >= 3) {
        p = qzrecord::loadText16(p, remaining, text);
        setTimestampURL(text.c_str());
    }
    if (version >= 4) {
        p = qzLoadVerifyUINT32(p, remaining, threadLimit, true);
        p = qzLoadVerifyUINT32(p, remaining, threadBufferSize, true);
    }
    // Bytes behind the record are no error: the result tells the caller where the record ended, so
    // that another can follow it.
    return size - remaining;
}

// Tries three sources in turn: the path in the options, the file system's temporary folder, then
// ".". The result is never empty, and unlike setTempPath this works without a file system; options
// may be null as well.
QzString qzTempFolderOf(QzArchiveOptions const* options) {
    wchar_t const* const given = options ? options->getTempPath() : nullptr;
    if (given && *given) return QzString(given);
    QzString folder;
    if (g_pFileSystem) g_pFileSystem->getTempPath(folder);
    if (folder.isEmpty()) folder = L".";
    return folder;
}
