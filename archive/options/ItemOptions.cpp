/*
 * Holds one set of options for archive items (compression, encryption, overwrite, path and time
 * handling, recipients, signatures) and turns it into a byte record and back. Values enter through
 * setters; those that check a range throw before they store, so a refused value leaves the old one
 * in place. The copying create and load go through the same setters, while reset writes the fields
 * directly. save and load walk the fields in one shared order, so a change to one needs the same
 * change in the other and in the fixed byte count that sizeMax starts from. Resetting, or setting
 * a path that is not null, needs the global file system to exist first.
 */
#include "archive/options/ItemOptions.h"

#include <initializer_list>
#include <limits>
#include <new>

#include "archive/FormatRegistry.h"
#include "archive/model/RecordFields.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/HashStream.h"

namespace {

// The version save writes; load takes this one and the one below.
constexpr uint8_t kRecordVersion = 2;
// Same layout without the 4 bytes of attributeAdd after the attribute mask.
constexpr uint8_t kRecordVersionNoAttributeAdd = 1;
// The fixed fields of a version 2 record before the method record (26), and
// the profile length behind it (4).
constexpr uint64_t kFixedBytes = 30;
// The largest value a 16-bit length can hold; save compares the path's bytes, without the 2 of the
// length itself, against it.
constexpr uint32_t kMaxPathBytes = 0xFFFF;

// The encryption methods and the key length each stores.
enum class KeyRule { Fixed, WinZipAes, Rc };
// One accepted method. keyLength counts only under the Fixed rule; under the other two the
// caller's length is checked and stored instead, and the column stays 0.
struct EncryptRow {
    uint16_t method;
    KeyRule rule;
    uint16_t keyLength;  // Fixed
};
// A method without a row here can be neither set nor loaded. The method values must stay distinct,
// because the search in setEncryptMethod runs to the end and would keep the last match.
constexpr EncryptRow kEncryptMethods[] = {
    {0, KeyRule::Fixed, 0},        {1, KeyRule::Fixed, 96},       {2, KeyRule::WinZipAes, 0},
    {3, KeyRule::WinZipAes, 0},    {0x6601, KeyRule::Fixed, 56},  {0x6603, KeyRule::Fixed, 168},
    {0x6609, KeyRule::Fixed, 112}, {0x660E, KeyRule::Fixed, 128}, {0x660F, KeyRule::Fixed, 192},
    {0x6610, KeyRule::Fixed, 256}, {0x6702, KeyRule::Rc, 0},      {0x6801, KeyRule::Rc, 0},
    {0x6705, KeyRule::Fixed, 128}, {0x6706, KeyRule::Fixed, 128},
};
// The flags a method other than none gets when none are given.
constexpr uint16_t kDefaultEncryptFlags = 0x4101;

bool isOneOf(unsigned int value, std::initializer_list<unsigned int> allowed) {
    for (unsigned int a : allowed)
        if (a == value) return true;
    return false;
}

// Turns a failed range test into InvalidArgument. Setters call it before they assign, which keeps
// the object unchanged on a refusal.
void check(bool ok) {
    if (!ok) throw QzException(QzErr::InvalidArgument);
}

// The accepted values are 0 to 4 plus the increment mode, which is tested by itself, so a single
// upper bound as in the other setters is not enough here.
bool validOverwrite(unsigned int value) {
    return value <= 4 || value == Qz_OVERWRITE_INCREMENT;
}

// Gives the global file system, or throws MissingObject while none is installed, so that callers
// never go through a null pointer.
FileSystem& fileSystem() {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    return *g_pFileSystem;
}

}  // namespace

// The new object gets its defaults from reset, so this also throws when there is no file system to
// ask for the current folder.
QzPtr<ItemOptions> ItemOptions::create(Qz_ARCHIVE_TYPE type) {
    QzPtr<ItemOptions> options = qzMake<ItemOptions>();
    options->reset(type);
    return options;
}

QzPtr<QzItemOptions> qzCreateItemOptions(Qz_ARCHIVE_TYPE type) {
    return ItemOptions::create(type);
}

// Copies through the public interface alone, so the source may be any implementation of it. Values
// the setters refuse make the whole copy throw, and the half-filled object is released with its
// pointer.
QzPtr<ItemOptions> ItemOptions::create(QzItemOptions* source) {
    if (!source) throw QzException(QzErr::InvalidArgument);
    QzPtr<ItemOptions> options = qzMake<ItemOptions>();
    ItemOptions& o = *options;
    o.setAuthMethod(source->getAuthMethod());
    o.setAttributeMask(source->getAttributeMask());
    o.setAttributeAdd(source->getAttributeAdd());
    o.setContentType(source->getContentType());
    unsigned int keyLength = 0;
    unsigned int flags = 0;
    Qz_ENCRYPT_METHOD const method = source->getEncryptMethod(&keyLength, &flags);
    o.setEncryptMethod(method, keyLength, flags);
    o.setOptionFlags(source->getOptionFlags());
    o.setEOLMode(source->getEOLMode());
    o.setNameConvert(source->getNameConvert());
    o.setOverwrite(source->getOverwrite());
    o.setProcessMode(source->getProcessMode());
    o.setSaveActions(source->getSaveActions());
    o.setPathStorage(source->getPathStorage());
    o.setTimeMask(source->getTimeMask());
    unsigned short level = 0;
    unsigned short methodOptions = 0;
    Qz_COMPRESS_METHOD const id = source->getCompressMethodID(&level, &methodOptions);
    o.setCompressMethod(id, level, methodOptions);
    // The getter returns an owning pointer; the temporary lives to the end of this statement, long
    // enough for the setter to take the raw pointer.
    o.setCompressProfile(source->getCompressProfile().get());
    // A null path from the source means none and stays none; any other is resolved again by
    // setRelativePath.
    o.setRelativePath(source->getRelativePath());
    o.setRecipientList(source->getRecipientList().get());
    o.clearSignatureList();
    unsigned int const signers = source->getSignatureCount();
    // Signatures are added in index order. Only the certificate and the hash algorithm are carried
    // over: the data argument is null with size 0.
    for (unsigned int i = 0; i < signers; ++i) {
        unsigned short hash = 0;
        QzCertificatePtr const certificate = source->getSignature(i, &hash, nullptr);
        o.addSignature(certificate.get(), hash, nullptr, 0);
    }
    return options;
}

// Answers for the interfaces named in the template list; a further one has to be added there to be
// found by its id.
void* ItemOptions::getInterface(unsigned int id) {
    return qzAnswer<QzItemOptions, ItemOptions, QzSignatureList, QzPersistMemory>(this, id);
}

// Either out pointer may be null when the caller does not want that value.
Qz_COMPRESS_METHOD ItemOptions::getCompressMethodID(unsigned short* level,
                                                    unsigned short* options) const {
    if (level) *level = compressMethod.getLevel();
    if (options) *options = compressMethod.getOptions();
    return compressMethod.getMethodID();
}

void ItemOptions::setCompressMethod(Qz_COMPRESS_METHOD method, unsigned short level,
                                    unsigned short options) {
    compressMethod.setMethod(method, level, options);
}

void ItemOptions::setCompressMethod(QzCompressMethod const& method) {
    setCompressMethod(method.getMethodID(), method.getLevel(), method.getOptions());
}

Qz_CONTENT_TYPE ItemOptions::getContentType() const {
    return static_cast<Qz_CONTENT_TYPE>(contentType);
}

void ItemOptions::setContentType(Qz_CONTENT_TYPE type) {
    check(type <= Qz_CONTENT_DETECT);
    contentType = static_cast<uint8_t>(type);
}

Qz_ENCRYPT_METHOD ItemOptions::getEncryptMethod(unsigned int* keyLength,
                                                unsigned int* flags) const {
    if (keyLength) *keyLength = encryptKeyLength;
    if (flags) *flags = encryptFlags;
    return static_cast<Qz_ENCRYPT_METHOD>(encryptMethod);
}

// Looks the method up, settles the key length by the row's rule, and assigns the three encryption
// fields only after the checks have passed, so they never mix an old method with a new length.
void ItemOptions::setEncryptMethod(Qz_ENCRYPT_METHOD method, unsigned int keyLength,
                                   unsigned int flags) {
    EncryptRow const* row = nullptr;
    for (EncryptRow const& r : kEncryptMethods)
        if (r.method == static_cast<unsigned int>(method)) row = &r;
    check(row != nullptr);
    // A fixed length wins over the caller's: method 0x6610 with 128 stores 256. Under the Rc rule
    // 0x6702 with 64 stores 64, and with 100 it throws. A 0 is accepted by the two variable rules
    // and stored as 0.
    uint16_t length = row->keyLength;
    switch (row->rule) {
        case KeyRule::WinZipAes:
            check(isOneOf(keyLength, {0, 128, 192, 256}));
            length = static_cast<uint16_t>(keyLength);
            break;
        case KeyRule::Rc:
            check(isOneOf(keyLength, {0, 40, 64, 128}));
            length = static_cast<uint16_t>(keyLength);
            break;
        case KeyRule::Fixed:
            break;
    }
    encryptKeyLength = length;
    // Flags given by the caller are kept as they are. With 0, method 0x6610 gets 0x4101, while the
    // method none keeps 0.
    if (flags != 0)
        encryptFlags = static_cast<uint16_t>(flags);
    else
        encryptFlags = row->method != Qz_ENCRYPT_NONE ? kDefaultEncryptFlags : 0;
    encryptMethod = row->method;
}

Qz_EOL ItemOptions::getEOLMode() const {
    return static_cast<Qz_EOL>(eolMode);
}

void ItemOptions::setEOLMode(Qz_EOL mode) {
    check(mode <= Qz_EOL_REMOVE);
    eolMode = static_cast<uint8_t>(mode);
}

Qz_NAME_CONVERT ItemOptions::getNameConvert() const {
    return static_cast<Qz_NAME_CONVERT>(nameConvert);
}

void ItemOptions::setNameConvert(Qz_NAME_CONVERT convert) {
    check(convert <= Qz_NAME_CONVERT_OS2);
    nameConvert = static_cast<uint8_t>(convert);
}

Qz_OVERWRITE ItemOptions::getOverwrite() const {
    return static_cast<Qz_OVERWRITE>(overwrite);
}

void ItemOptions::setOverwrite(Qz_OVERWRITE value) {
    check(validOverwrite(value));
    overwrite = static_cast<uint8_t>(value);
}

Qz_PROCESS_MODE ItemOptions::getProcessMode() const {
    return static_cast<Qz_PROCESS_MODE>(processMode);
}

void ItemOptions::setProcessMode(Qz_PROCESS_MODE mode) {
    check(mode <= Qz_PROCESS_UPDATE);
    processMode = static_cast<uint8_t>(mode);
}

Qz_PATH_STORE ItemOptions::getPathStorage() const {
    return static_cast<Qz_PATH_STORE>(pathStorage);
}

void ItemOptions::setPathStorage(Qz_PATH_STORE store) {
    check(store <= Qz_PATH_STORE_ROOT);
    pathStorage = static_cast<uint8_t>(store);
}

// An empty path is reported as null, the same value that setRelativePath takes to clear it. The
// pointer comes from the member string, so it should not be held across a call that replaces the
// path, such as setRelativePath, reset or load.
wchar_t const* ItemOptions::getRelativePath() const {
    return relativePath.isEmpty() ? nullptr : relativePath.c_str();
}

// Stores the full path with a closing slash, or nothing for null. Callers can therefore put a name
// straight behind a stored path.
void ItemOptions::setRelativePath(wchar_t const* path) {
    if (!path) {
        relativePath = QzString();
        return;
    }
    // Built in a local string first: a throw from the file system leaves the old path, and the
    // argument may even point into relativePath itself.
    QzString full;
    fileSystem().getFullPath(full, path);
    if (!full.endsWith(L'/')) full.append(L"/");
    relativePath = std::move(full);
}

// Needs a recipient list to be present already. reset and load both set it to null, and until a
// list is set again this throws WrongKind.
void ItemOptions::addRecipient(QzCertificate* certificate, unsigned int flags) {
    if (!certificate) throw QzException(QzErr::InvalidArgument);
    if (!recipients) throw QzException(QzErr::WrongKind);
    recipients->add(certificate, flags, nullptr);
}

// Puts every option back to its default; type only decides the compression method. The plain
// fields are written before the file system is asked, so if that throws, they are already reset
// while the path, profile and method are still the old ones.
void ItemOptions::reset(Qz_ARCHIVE_TYPE type) {
    authMethod = 0;
    attributeMask = 0xFFFFFFFF;
    attributeAdd = 0;
    contentType = Qz_CONTENT_DETECT;
    encryptMethod = 0;
    encryptKeyLength = 0;
    encryptFlags = 0;
    optionFlags = 3;
    eolMode = Qz_EOL_NONE;
    overwrite = Qz_OVERWRITE_PROMPT;
    processMode = Qz_PROCESS_ALL;
    nameConvert = Qz_NAME_CONVERT_NONE;
    timeMask = 7;
    pathStorage = Qz_PATH_STORE_CURRENT;
    saveActions = 0;

    recipients = nullptr;
    signatures.clearSignatureList();

    QzString current;
    // The default base is the process's current folder at the time of the call, closed with a
    // slash as in setRelativePath: "/data/in" becomes "/data/in/".
    fileSystem().getCurrentFolder(current);
    if (!current.endsWith(L'/')) current.append(L"/");
    relativePath = std::move(current);

    compressProfile = nullptr;

    // A combined type (tar in bzip2) has its own row, which stores.
    compressMethod.setMethod(qzDefaultMethod(type), 0, 0);
}

unsigned int ItemOptions::addSignature(QzCertificate* certificate, unsigned short hashAlgorithm,
                                       unsigned char const* data, unsigned int size) {
    return signatures.addSignature(certificate, hashAlgorithm, data, size);
}

unsigned int ItemOptions::getSignatureCount() {
    return signatures.getSignatureCount();
}

QzCertificatePtr ItemOptions::getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                           unsigned short* other) {
    return signatures.getSignature(index, hashAlgorithm, other);
}

void ItemOptions::removeSignature(unsigned int index) {
    signatures.removeSignature(index);
}

void ItemOptions::clearSignatureList() {
    signatures.clearSignatureList();
}

// ---- the record -----------------------------------------------------------

unsigned int ItemOptions::sizeMax(unsigned int flags) const {
    // Summed in 64 bits so that large parts cannot wrap round before the comparison with the
    // 32-bit limit below. An absent profile adds nothing here, as its 4 length bytes are already
    // in the fixed part.
    uint64_t size = kFixedBytes + compressMethod.sizeMax(flags);
    if (compressProfile) size += compressProfile->sizeMax(flags);
    size += qzrecord::text16Size(relativePath);
    if (size > std::numeric_limits<unsigned int>::max()) throw QzException(QzErr::InvalidArgument);
    return static_cast<unsigned int>(size);
}

// Writes the record and returns its size. A null or empty buffer throws MissingObject, a short one
// InvalidArgument. Recipients and signatures are not part of the record.
unsigned int ItemOptions::save(void* buffer, unsigned int size, unsigned int flags) const {
    if (!buffer || size == 0) throw QzException(QzErr::MissingObject);
    // The returned count is this computed size, not the distance p has moved, so the parts written
    // below have to fill the sizes they announce.
    unsigned int const needed = sizeMax(flags);
    if (size < needed) throw QzException(QzErr::InvalidArgument);
    // Refused before anything is written.
    if (qzrecord::text16Size(relativePath) - 2 > kMaxPathBytes)
        throw QzException(QzErr::InvalidArgument);
    // Taken once and used for the length field, the space offered and the check of the result, so
    // that the three agree. 0 stands for no profile.
    unsigned int const profileSize = compressProfile ? compressProfile->sizeMax(flags) : 0;

    auto* p = static_cast<unsigned char*>(buffer);
    p = qzrecord::storeUINT8(p, kRecordVersion);
    p = qzrecord::storeUINT8(p, authMethod);
    p = qzrecord::storeUINT32(p, attributeMask);
    p = qzrecord::storeUINT32(p, attributeAdd);
    p = qzrecord::storeUINT8(p, contentType);
    p = qzrecord::storeUINT16(p, encryptMethod);
    p = qzrecord::storeUINT16(p, encryptKeyLength);
    p = qzrecord::storeUINT16(p, encryptFlags);
    p = qzrecord::storeUINT16(p, optionFlags);
    p = qzrecord::storeUINT8(p, eolMode);
    p = qzrecord::storeUINT8(p, nameConvert);
    p = qzrecord::storeUINT8(p, overwrite);
    p = qzrecord::storeUINT8(p, processMode);
    p = qzrecord::storeUINT8(p, saveActions);
    // The record has the time mask before the path storage.
    p = qzrecord::storeUINT8(p, timeMask);
    p = qzrecord::storeUINT8(p, pathStorage);
    p += compressMethod.save(p, compressMethod.sizeMax(flags), flags);
    p = qzrecord::storeUINT32(p, profileSize);
    if (profileSize != 0) {
        // The profile's record fills exactly its sizeMax: the path follows it.
        if (compressProfile->save(p, profileSize, flags) != profileSize)
            throw QzException(QzErr::InvalidArgument);
        p += profileSize;
    }
    qzrecord::storeText16(p, relativePath);
    return needed;
}

// Reads what save wrote and returns the bytes used. Fields are set as they are read, so a throw
// part way leaves the earlier ones changed, with the profile, recipients and signatures already
// dropped.
unsigned int ItemOptions::load(void const* data, unsigned int size, unsigned int flags) {
    if (!data || size == 0) throw QzException(QzErr::MissingObject);
    compressProfile = nullptr;
    recipients = nullptr;
    signatures.clearSignatureList();

    auto const* p = static_cast<unsigned char const*>(data);
    // Counts down as the fields are taken; each read is checked against it, and the return value
    // is worked out from it.
    uint32_t remaining = size;
    uint8_t version = 0;
    p = qzLoadVerifyBYTE(p, remaining, version);
    // An unknown version must not load as defaults that select and keep
    // everything.
    if (version != kRecordVersion && version != kRecordVersionNoAttributeAdd)
        throw QzException(QzErr::InvalidArgument);

    uint8_t byte = 0;
    uint16_t word = 0;
    uint32_t dword = 0;
    p = qzLoadVerifyBYTE(p, remaining, byte);
    setAuthMethod(byte);
    p = qzLoadVerifyUINT32(p, remaining, dword, true);
    setAttributeMask(dword);
    // Version 1 has no such field: reading one would swallow the content type and the bytes after
    // it, and shift everything that follows.
    if (version == kRecordVersion) {
        p = qzLoadVerifyUINT32(p, remaining, dword, true);
        setAttributeAdd(dword);
    }
    p = qzLoadVerifyBYTE(p, remaining, byte);
    // The cast does not check the byte; the setter does, so a number beyond the known content
    // types throws here. The other casts to enums below rely on their setters in the same way.
    setContentType(static_cast<Qz_CONTENT_TYPE>(byte));
    uint16_t method = 0;
    uint16_t keyLength = 0;
    p = qzLoadVerifyUINT16(p, remaining, method, true);
    p = qzLoadVerifyUINT16(p, remaining, keyLength, true);
    p = qzLoadVerifyUINT16(p, remaining, word, true);
    // All three values must be read before this call, since the setter checks the key length
    // against the method. For a method of fixed length the table's value is stored, whatever the
    // record says.
    setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(method), keyLength, word);
    p = qzLoadVerifyUINT16(p, remaining, word, true);
    setOptionFlags(word);
    p = qzLoadVerifyBYTE(p, remaining, byte);
    setEOLMode(static_cast<Qz_EOL>(byte));
    p = qzLoadVerifyBYTE(p, remaining, byte);
    setNameConvert(static_cast<Qz_NAME_CONVERT>(byte));
    p = qzLoadVerifyBYTE(p, remaining, byte);
    setOverwrite(static_cast<Qz_OVERWRITE>(byte));
    p = qzLoadVerifyBYTE(p, remaining, byte);
    setProcessMode(static_cast<Qz_PROCESS_MODE>(byte));
    p = qzLoadVerifyBYTE(p, remaining, byte);
    setSaveActions(byte);
    p = qzLoadVerifyBYTE(p, remaining, byte);
    setTimeMask(byte);
    p = qzLoadVerifyBYTE(p, remaining, byte);
    setPathStorage(static_cast<Qz_PATH_STORE>(byte));

    // The method's own loader takes a null rest as a missing buffer (102):
    // a record that ends here is short.
    if (remaining < QzCompressMethod::kRecordSize) throw QzException(QzErr::InvalidArgument);
    unsigned int const taken = compressMethod.load(p, remaining, flags);
    p += taken;
    remaining -= taken;

    uint32_t profileSize = 0;
    p = qzLoadVerifyUINT32(p, remaining, profileSize, true);
    // The length comes from the data, so it is compared before the profile reads or p moves: 20
    // announced with 12 left throws. Without this, the subtraction below would wrap to a huge
    // rest.
    if (profileSize > remaining) throw QzException(QzErr::InvalidArgument);
    if (profileSize != 0) {
        QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
        if (!profile) throw QzException(QzErr::MissingObject);
        compressProfile = profile;
        // Given exactly its bytes; the path follows them whatever it took.
        profile->load(p, profileSize, flags);
        p += profileSize;
        remaining -= profileSize;
    }

    QzString path;
    qzrecord::loadText16(p, remaining, path);
    // Empty has to become null: an empty string would be resolved and given a slash, and so would
    // no longer mean "no path".
    setRelativePath(path.isEmpty() ? nullptr : path.c_str());
    // The record may be followed by other data: with a size of 200 and 40 bytes left over, this
    // returns 160, and the caller can go on from there.
    return size - remaining;
}
