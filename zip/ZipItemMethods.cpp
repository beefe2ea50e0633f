// The methods of a ZIP entry as its headers store them: the compression
// method (behind method value 99 and the 0x9901 block for WinZip AES), the
// encryption method (general-purpose bits 0 and 6, the 0x9901 and 0x0017
// blocks), the deflate option bits and the version needed to extract.
#include "archive/options/QzItemOptions.h"
#include "codec/LZMACompressStream.h"
#include "codec/QzCompressMethod.h"
#include "crypto/CryptoProvider.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"
#include "zip/WinZipAesField.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"

namespace {

constexpr Qz_ENCRYPT_METHOD kEncryptUnknown = static_cast<Qz_ENCRYPT_METHOD>(0xFFFF);
constexpr uint32_t kStrongFixedSize = 8;  // format, algorithm, key bits, flags
constexpr uint16_t kStrongMaxFormat = 2;
constexpr uint32_t kTraditionalBits = 96;
constexpr uint16_t kBothStrongBits = ZipGpFlag::Encrypted | ZipGpFlag::StrongEncryption;
constexpr uint32_t kSizeLimit32 = 0xFFFFFFFF;

// Methods whose general-purpose bits 1-2 carry the level.
bool levelInFlags(uint32_t method) noexcept {
    return method == Qz_COMPRESS_DEFLATE || method == Qz_COMPRESS_DEFLATE64 ||
           method == Qz_COMPRESS_BZIP2;
}

uint16_t levelBits(uint16_t level) noexcept {
    switch (level) {
        case 9:
            return 0x0002;  // maximum
        case 2:
            return 0x0004;  // fast
        case 1:
            return 0x0006;  // super fast
        default:
            return 0;  // normal
    }
}

// General-purpose bit 1 of an LZMA entry: its data ends with an end marker.
// The encoder writes one unless the method's options leave it out; readers
// such as 7-Zip take data without the bit as ending at the stored size and
// report the marker after it as damage.
constexpr uint16_t kLzmaEndMarker = 0x0002;

uint16_t raise(uint16_t version, uint16_t to) noexcept {
    return version < to ? to : version;
}

// Version needed to extract data of a stored method value; 0 leaves it.
uint16_t methodVersion(uint32_t method) noexcept {
    switch (method) {
        case 0:
            return 10;
        case 8:
            return 20;
        case 9:
            return 21;
        case 10:
            return 25;
        case 11:
            return 50;
        case 12:
            return 46;
        case 14:
        case 98:
            return 63;
        default:
            return 0;
    }
}

}  // namespace

unsigned char* ZipArchiveItem::aesBlock() {
    uint32_t size = 0;
    unsigned char const* data =
        qzGetExtraFieldData(QzExtraId::WinZipAes, size, getExtraData(), extraLength, 2);
    if (!data || size != kWinZipAesFieldSize) return nullptr;
    return extraData.getData() + (data - extraData.getData());
}

Qz_COMPRESS_METHOD ZipArchiveItem::getCompressMethodID() {
    if (isWinZipAES())
        if (unsigned char const* block = aesBlock())
            return static_cast<Qz_COMPRESS_METHOD>(qzLoadUINT16(block + 5));
    return static_cast<Qz_COMPRESS_METHOD>(method);
}

void ZipArchiveItem::setCompressMethodID(Qz_COMPRESS_METHOD value) {
    unsigned char* block = isWinZipAES() ? aesBlock() : nullptr;
    if (block) {
        qzStoreUINT16(block + 5, static_cast<uint16_t>(value));
    } else {
        method = value;
    }
    if (value != Qz_COMPRESS_STORE)
        BaseArchiveItem::setFlags(ZipItemFlag::Compressed, 0);
    else
        BaseArchiveItem::setFlags(0, ZipItemFlag::Compressed);
}

void ZipArchiveItem::setCompressMethod(QzCompressMethod const& compressMethod) {
    Qz_COMPRESS_METHOD const id = compressMethod.getMethodID();
    setCompressMethodID(id);
    generalFlags &= static_cast<uint16_t>(~ZipGpFlag::DeflateOptions);
    if (levelInFlags(id)) generalFlags |= levelBits(compressMethod.getLevel());
    if (id == Qz_COMPRESS_LZMA && !(compressMethod.getOptions() & LZMACompressStream::kNoEndMarker))
        generalFlags |= kLzmaEndMarker;
}

wchar_t const* ZipArchiveItem::getCompressMethodName(QzString& out, unsigned int) {
    Qz_COMPRESS_METHOD const id = getCompressMethodID();
    out = QzCompressMethod::getName(id);
    if (id == Qz_COMPRESS_DEFLATE || id == Qz_COMPRESS_DEFLATE64) {
        static constexpr wchar_t kOptionLetters[] = L"NXFS";
        out.append(&kOptionLetters[(generalFlags >> 1) & 3], 1);
    }
    return out;
}

bool ZipArchiveItem::isStrongEncrypted() const noexcept {
    return (generalFlags & kBothStrongBits) == kBothStrongBits;
}

bool ZipArchiveItem::isCRC32Valid() {
    if (!isWinZipAES() || crc != 0) return true;
    unsigned char const* block = aesBlock();
    // AE-2 leaves the CRC-32 out; its authentication code stands for it.
    return !(block && qzLoadUINT16(block + 2) == kWinZipAesVendorId && qzLoadUINT16(block) == 2);
}

Qz_ENCRYPT_METHOD ZipArchiveItem::getEncryptMethod(unsigned int* bits, unsigned int* flags) {
    Qz_ENCRYPT_METHOD result = Qz_ENCRYPT_NONE;
    unsigned int keyBits = 0;
    unsigned int requestFlags = 0;
    if (isWinZipAES()) {
        if (unsigned char const* block = aesBlock()) {
            uint16_t const vendorVersion = qzLoadUINT16(block);
            if (vendorVersion != 1 && vendorVersion != 2) return kEncryptUnknown;
            result = vendorVersion == 1 ? Qz_ENCRYPT_AE1 : Qz_ENCRYPT_AE2;
            switch (block[4]) {
                case 1:
                    keyBits = 128;
                    break;
                case 2:
                    keyBits = 192;
                    break;
                case 3:
                    keyBits = 256;
                    break;
                default:
                    break;
            }
            if (keyBits) requestFlags = 1;
        }
    } else if (isStrongEncrypted()) {
        uint32_t size = 0;
        unsigned char const* block =
            qzGetExtraFieldData(QzExtraId::StrongEncryption, size, getExtraData(), extraLength, 2);
        if (!block) {
            result = kEncryptUnknown;
        } else {
            if (size < kStrongFixedSize || qzLoadUINT16(block) > kStrongMaxFormat)
                throw QzException(QzZipErr::BadCentralHeader);
            result = static_cast<Qz_ENCRYPT_METHOD>(qzLoadUINT16(block + 2));
            keyBits = qzLoadUINT16(block + 4);
            requestFlags = qzLoadUINT16(block + 6);
        }
    } else if (isEncrypted()) {
        result = Qz_ENCRYPT_TRADITIONAL;
        keyBits = kTraditionalBits;
        requestFlags = 1;
    }
    if (bits) *bits = keyBits;
    if (flags) *flags = requestFlags;
    return result;
}

wchar_t const* ZipArchiveItem::getEncryptMethodName(QzString& out, unsigned int) {
    unsigned int bits = 0;
    Qz_ENCRYPT_METHOD const method = getEncryptMethod(&bits, nullptr);
    return qzGetCryptoMethodName(out, method, bits);
}

void ZipArchiveItem::setEncryptMethod(Qz_ENCRYPT_METHOD value, unsigned int bits, unsigned int) {
    constexpr uint16_t kBit0 = ZipGpFlag::Encrypted;
    constexpr uint16_t kBit6 = ZipGpFlag::StrongEncryption;
    bool const aes = value == Qz_ENCRYPT_AE1 || value == Qz_ENCRYPT_AE2;
    if (aes) {
        // Everything that can fail runs before the entry changes.
        Qz_COMPRESS_METHOD const real = getCompressMethodID();
        unsigned char field[kWinZipAesFieldSize];
        qzSetExtraFieldDataAE(field, sizeof field, value, bits, real);
        addExtraField(QzExtraId::WinZipAes, field, sizeof field);
        method = kZipMethodWinZipAes;
    } else if (isWinZipAES()) {
        // Leaving WinZip AES: the real method goes back into the method
        // field, or the entry would still read as AES.
        if (unsigned char const* block = aesBlock()) {
            method = qzLoadUINT16(block + 5);
            delExtraField(QzExtraId::WinZipAes);
        }
    }
    if (value == Qz_ENCRYPT_NONE) {
        BaseArchiveItem::setFlags(0, ZipItemFlag::Encrypted);
        generalFlags &= static_cast<uint16_t>(~(kBit0 | kBit6));
    } else if (value == Qz_ENCRYPT_TRADITIONAL || aes) {
        BaseArchiveItem::setFlags(ZipItemFlag::Encrypted, 0);
        generalFlags = static_cast<uint16_t>((generalFlags & ~kBit6) | kBit0);
    } else {
        // The 0x0017 block comes with the strong-encryption set-up.
        BaseArchiveItem::setFlags(ZipItemFlag::Encrypted, 0);
        generalFlags |= kBit0 | kBit6;
    }
}

void ZipArchiveItem::setVersion(uint16_t minimum) {
    uint16_t version = raise(minimum, 10);
    // As the central header will hold them: a Unix half derived in memory
    // from the MS-DOS bits is not written, and makes no Unix host.
    uint32_t const attributes = getStoredAttributes();
    if ((versionMadeBy >> 8) == 0 && (attributes & 0x08)) version = raise(version, 11);
    if (getFlags() & QzItemFlag::Folder) {
        version = raise(version, 20);
        method = 0;
        setEncryptMethod(Qz_ENCRYPT_NONE, 0, 0);
    }
    if (uint16_t const needed = methodVersion(method)) version = raise(version, needed);
    if (isStrongEncrypted()) {
        version = raise(version, 50);
        if (minimum == 10) version = raise(version, versionNeeded);
    } else if (isEncrypted()) {
        version = raise(version, 20);
    }
    if (isPatched()) version = raise(version, 27);
    if (getSize() >= kSizeLimit32 || getCompressSize() >= kSizeLimit32)
        version = raise(version, 45);
    if (getFlags() & QzItemFlag::AltStream) version = raise(version, 64);
    // An entry that carries a Unix mode is made by a Unix host: other tools
    // restore modes and symbolic links, and read names in the locale's code
    // set, only for such entries.
    versionMadeBy = (attributes >> 16) ? 0x0341 : 0x0041;
    versionNeeded = version;
}

void ZipArchiveItem::setContentType(Qz_CONTENT_TYPE type) {
    if (type == Qz_CONTENT_TEXT)
        setFlags(ZipItemFlag::Text, 0);
    else if (type == Qz_CONTENT_BINARY || type == Qz_CONTENT_DETECT)
        setFlags(0, ZipItemFlag::Text);
}

void ZipArchiveItem::setOptions(QzItemOptions* options) {
    if (!options) throw QzException(QzErr::InvalidArgument);
    if (getFlags() & QzItemFlag::Folder) {
        // As setFlags: a copied folder entry with stored bytes keeps its
        // method.
        if (getCompressSize() == 0) method = 0;
        generalFlags &= static_cast<uint16_t>(~kBothStrongBits);
        internalAttributes &= static_cast<uint16_t>(~0x0001);
        return;
    }
    bool const carried = (getFlags() & ZipItemFlag::Existing) != 0;
    uint16_t const optionFlags = options->getOptionFlags();
    if (!carried || (optionFlags & QzItemOptionFlags::RecompressExisting))
        setCompressMethod(options->getCompressMethod());
    if (!carried || (optionFlags & QzItemOptionFlags::ReencryptExisting)) {
        Qz_ENCRYPT_METHOD const encryption = options->getEncryptMethod(nullptr, nullptr);
        if (encryption != Qz_ENCRYPT_NONE) {
            generalFlags |= ZipGpFlag::Encrypted;
            if (encryption != Qz_ENCRYPT_TRADITIONAL && encryption != Qz_ENCRYPT_AE1 &&
                encryption != Qz_ENCRYPT_AE2)
                generalFlags |= ZipGpFlag::StrongEncryption;
        }
    }
    if (getFlags() & QzItemFlag::AltStream)
        generalFlags |= ZipGpFlag::AltStream;
    else
        generalFlags &= static_cast<uint16_t>(~ZipGpFlag::AltStream);
}
