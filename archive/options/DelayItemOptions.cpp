/*
 * Serves the item options of one entry from two places: a few packed fields held here, and a
 * larger set behind a pointer that other entries may share. Getters of the larger set forward to
 * it or answer a fixed default when there is none. Setters that have to change it go through
 * ownOptions, which replaces the shared set by a private copy once and then clears the
 * copy-on-write bit; the two attribute setters write to the set as it stands. A newly given set or
 * a reset turns the bit on again. Reference counting is passed to the owner.
 */
#include "archive/options/DelayItemOptions.h"

#include <initializer_list>

#include "archive/FormatRegistry.h"
#include "archive/options/ItemOptions.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/HashStream.h"

namespace {

// The operation is refused by the object.
constexpr uint32_t kRefused = 5;

// Layout of the bits member. Copy on write with save actions 5 and auth method 2 gives 0x01 | 5 <<
// 1 | 2 << 4 = 0x2B.
constexpr uint8_t kCopyOnWrite = 0x01;
constexpr unsigned int kSaveShift = 1;
constexpr uint8_t kSaveMask = 0x07;
constexpr unsigned int kAuthShift = 4;
constexpr uint8_t kAuthMask = 0x03;

constexpr uint16_t kDefaultOptionFlags = 3;
// The flags a method other than none gets when none are given.
constexpr uint16_t kDefaultEncryptFlags = 1;

// The key length stored for method and the given length, or false when the
// pair is refused.
bool storedKeyLength(uint32_t method, unsigned int given, uint16_t& stored) {
    // Takes only a listed length and leaves stored untouched otherwise. A listed 0 is stored as 0,
    // not replaced by a real length.
    auto oneOf = [given, &stored](std::initializer_list<unsigned int> allowed) {
        for (unsigned int a : allowed) {
            if (a == given) {
                stored = static_cast<uint16_t>(given);
                return true;
            }
        }
        return false;
    };
    // For methods with a single length: the given one is ignored, not checked. 168-bit 3DES asked
    // for with 128 still stores 168.
    auto fixed = [&stored](uint16_t length) {
        stored = length;
        return true;
    };
    switch (method) {
        case Qz_ENCRYPT_NONE:
            return fixed(0);
        case Qz_ENCRYPT_TRADITIONAL:
            return fixed(96);
        case Qz_ENCRYPT_AE1:
        case Qz_ENCRYPT_AE2:
            return oneOf({0, 128, 192, 256});
        case 0x6601:  // DES
            return fixed(56);
        case 0x6603:  // 3DES, 168 bits
            return fixed(168);
        case 0x6609:  // 3DES, 112 bits
            return fixed(112);
        case 0x660E:  // AES-128
        case 0x6705:  // IDEA
        case 0x6706:  // CAST5
            return fixed(128);
        case 0x660F:  // AES-192
            return fixed(192);
        case 0x6610:  // AES-256
            return fixed(256);
        case 0x6702:  // RC2
        case 0x6801:  // RC4
            return oneOf({0, 40, 64, 128});
        default:
            return false;
    }
}

}  // namespace

// The copy-on-write bit is on although nothing is shared yet, so that the first change which needs
// extended options builds a set.
DelayItemOptions::DelayItemOptions(QzObject* ownerOf) noexcept
    : bits(kCopyOnWrite), owner(ownerOf) {
    compression.setMethod(Qz_COMPRESS_DEFLATE, 0, 0);
}

DelayItemOptions::~DelayItemOptions() = default;

// A reference taken here holds the whole entry, since this object has no count that could keep it
// alive by itself.
int32_t DelayItemOptions::addRef() {
    return owner ? owner->addRef() : 0;
}

int32_t DelayItemOptions::release() {
    return owner ? owner->release() : 0;
}

void* DelayItemOptions::getInterface(unsigned int id) {
    return qzAnswer<QzItemOptions, QzSignatureList, QzPersistMemory>(this, id);
}

void DelayItemOptions::modifyOptions() {
    if ((bits & kCopyOnWrite) == 0) return;
    // Built in a local first: if create throws, the shared set and the bit are as before, and a
    // later change can try again.
    QzPtr<QzItemOptions> own;
    // Without extended options a fresh set: only the fields the own ones
    // lack are read from it, none that depends on the archive type.
    if (extended)
        own = ItemOptions::create(extended.get());
    else
        own = ItemOptions::create(Qz_ARCHIVE_UNKNOWN);
    // Gives up only this entry's hold on the shared set; other entries that use it keep theirs.
    extended = own;
    bits = static_cast<uint8_t>(bits & ~kCopyOnWrite);
}

void DelayItemOptions::setExtendedOptions(QzItemOptions* options) {
    if (options == this) throw QzException(QzErr::InvalidArgument);
    extended = options;
    // Turned on even if the previous set was this entry's own: the new one may belong to others,
    // so the next change has to copy again.
    bits |= kCopyOnWrite;
}

QzItemOptions& DelayItemOptions::ownOptions() {
    modifyOptions();
    if (!extended) throw QzException(QzErr::MissingObject);
    return *extended;
}

// ---- own fields -----------------------------------------------------------

uint8_t DelayItemOptions::getAuthMethod() const {
    return (bits >> kAuthShift) & kAuthMask;
}

void DelayItemOptions::setAuthMethod(unsigned short method) {
    // Clears the two bits and then puts in the masked value, which keeps the save actions and the
    // copy-on-write bit. Method 6 is cut to 6 & 3 = 2.
    bits = static_cast<uint8_t>((bits & ~(kAuthMask << kAuthShift)) |
                                ((method & kAuthMask) << kAuthShift));
}

uint8_t DelayItemOptions::getSaveActions() const {
    return (bits >> kSaveShift) & kSaveMask;
}

void DelayItemOptions::setSaveActions(unsigned short actions) {
    bits = static_cast<uint8_t>((bits & ~(kSaveMask << kSaveShift)) |
                                ((actions & kSaveMask) << kSaveShift));
}

Qz_COMPRESS_METHOD DelayItemOptions::getCompressMethodID(unsigned short* level,
                                                         unsigned short* options) const {
    if (level) *level = compression.getLevel();
    if (options) *options = compression.getOptions();
    return compression.getMethodID();
}

void DelayItemOptions::setCompressMethod(Qz_COMPRESS_METHOD method, unsigned short level,
                                         unsigned short options) {
    compression.setMethod(method, level, options);
}

void DelayItemOptions::setCompressMethod(QzCompressMethod const& method) {
    setCompressMethod(method.getMethodID(), method.getLevel(), method.getOptions());
}

Qz_ENCRYPT_METHOD DelayItemOptions::getEncryptMethod(unsigned int* keyLength,
                                                     unsigned int* flags) const {
    if (keyLength) *keyLength = encryptKeyLength;
    if (flags) *flags = encryptFlags;
    return static_cast<Qz_ENCRYPT_METHOD>(encryptMethod);
}

void DelayItemOptions::setEncryptMethod(Qz_ENCRYPT_METHOD method, unsigned int keyLength,
                                        unsigned int flags) {
    // The table writes into a local, so a refused pair leaves all three encryption fields as they
    // were.
    uint16_t stored = 0;
    if (!storedKeyLength(method, keyLength, stored)) throw QzException(QzErr::InvalidArgument);
    encryptMethod = static_cast<uint16_t>(method);
    encryptKeyLength = stored;
    // AE2 with length 256 and flags 0 stores flags 1. No encryption with flags 0 keeps 0, so the
    // default flag does not appear without a method.
    if (flags == 0 && method != Qz_ENCRYPT_NONE)
        encryptFlags = kDefaultEncryptFlags;
    else
        encryptFlags = static_cast<uint16_t>(flags);
}

Qz_NAME_CONVERT DelayItemOptions::getNameConvert() const {
    return Qz_NAME_CONVERT_NONE;
}

Qz_PATH_STORE DelayItemOptions::getPathStorage() const {
    return Qz_PATH_STORE_ROOT;
}

// ---- read from the extended options ----------------------------------------

Qz_CONTENT_TYPE DelayItemOptions::getContentType() const {
    return extended ? extended.get()->getContentType() : Qz_CONTENT_DETECT;
}

Qz_EOL DelayItemOptions::getEOLMode() const {
    return extended ? extended.get()->getEOLMode() : Qz_EOL_NONE;
}

QzCertificateStorePtr DelayItemOptions::getRecipientList() const {
    return extended ? extended.get()->getRecipientList() : QzCertificateStorePtr();
}

uint32_t DelayItemOptions::getAttributeMask() const {
    return extended ? extended.get()->getAttributeMask() : 0xFFFFFFFFu;
}

uint32_t DelayItemOptions::getAttributeAdd() const {
    return extended ? extended.get()->getAttributeAdd() : 0;
}

unsigned int DelayItemOptions::getSignatureCount() {
    return extended ? extended.get()->getSignatureCount() : 0;
}

QzCertificatePtr DelayItemOptions::getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                                unsigned short* other) {
    // The two out parameters stay unwritten in this case, so a caller has to look at the returned
    // pointer before using them.
    if (!extended) return QzCertificatePtr();
    return extended.get()->getSignature(index, hashAlgorithm, other);
}

// ---- changed through copy on write ------------------------------------------

void DelayItemOptions::setContentType(Qz_CONTENT_TYPE type) {
    // A save sets the type of every entry it writes, most often to the one
    // the shared options hold already: that takes no copy of them.
    if ((bits & kCopyOnWrite) && extended && extended.get()->getContentType() == type) return;
    // Reached when the type differs, when there is no set yet, or when the set is this entry's own
    // already and can be written directly.
    ownOptions().setContentType(type);
}

void DelayItemOptions::setEOLMode(Qz_EOL mode) {
    ownOptions().setEOLMode(mode);
}

void DelayItemOptions::setRecipientList(QzCertificateStore* store) {
    ownOptions().setRecipientList(store);
}

void DelayItemOptions::addRecipient(QzCertificate* certificate, unsigned int flags) {
    if (!certificate) throw QzException(QzErr::InvalidArgument);
    ownOptions().addRecipient(certificate, flags);
}

unsigned int DelayItemOptions::addSignature(QzCertificate* certificate,
                                            unsigned short hashAlgorithm, unsigned char const* data,
                                            unsigned int size) {
    // The copy comes before the auth bit: if it fails, the auth method is unchanged.
    QzItemOptions& own = ownOptions();
    // The or keeps the other auth bit; setAuthMethod alone would replace both.
    setAuthMethod(getAuthMethod() | QZ_AUTH_SIGN_ITEMS);
    return own.addSignature(certificate, hashAlgorithm, data, size);
}

void DelayItemOptions::removeSignature(unsigned int index) {
    // Without a set there are no signers, so none is built just to remove something from it.
    if (!extended) return;
    ownOptions().removeSignature(index);
}

void DelayItemOptions::clearSignatureList() {
    if (!extended) return;
    ownOptions().clearSignatureList();
}

// ---- on the extended options as they stand ----------------------------------

void DelayItemOptions::setAttributeMask(unsigned int mask) {
    // No copy is made here. A caller that wants the new mask for this entry alone has to call
    // modifyOptions first.
    if (extended) extended.get()->setAttributeMask(mask);
}

void DelayItemOptions::setAttributeAdd(unsigned int add) {
    if (extended) extended.get()->setAttributeAdd(add);
}

void DelayItemOptions::reset(Qz_ARCHIVE_TYPE type) {
    // Done through the setter, because zeroing bits would drop the save actions too: 0x2B becomes
    // 0x0B.
    setAuthMethod(0);
    encryptMethod = 0;
    encryptKeyLength = 0;
    encryptFlags = 0;
    optionFlags = kDefaultOptionFlags;
    // A combined type (tar in bzip2) has its own row, which stores.
    compression.setMethod(qzDefaultMethod(type), 0, 0);
    // With the set gone the bit must be on: otherwise modifyOptions would return at once and
    // ownOptions would throw 102 at the next change.
    bits |= kCopyOnWrite;
    extended = nullptr;
}

// ---- no record --------------------------------------------------------------

unsigned int DelayItemOptions::sizeMax(unsigned int) const {
    // Asking for the size fails already, so a caller that measures first does not get as far as
    // save.
    throw QzException(kRefused);
}

unsigned int DelayItemOptions::load(void const*, unsigned int, unsigned int) {
    throw QzException(kRefused);
}

unsigned int DelayItemOptions::save(void*, unsigned int, unsigned int) const {
    throw QzException(kRefused);
}
