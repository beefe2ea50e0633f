/*
 * Turns a signature record into bytes and back, with both directions using the same field order.
 * The version selects the identifier's form through idForm, so it must be set before sizing or
 * saving, while load takes it from the data. save demands the room sizeMax reports and returns
 * that figure as the size written. load checks each length against the bytes left before using it.
 */
#include "certs/CAVMethod.h"

#include <cstring>

#include "certs/CertConstants.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

unsigned int CAVMethod::idForm() const noexcept {
    return getVersion() == 1 ? CertificateID::kLong : CertificateID::kShort;
}

unsigned int CAVMethod::sizeMax(unsigned int) const {
    // The 8 bytes are four 2-byte fields: version with flags, hash algorithm and the two lengths.
    // An identifier of 20 and a signature of 256 bytes give 284.
    uint64_t const total = uint64_t{certificateID.sizeMax(idForm())} + signature.getSize() + 8;
    if (total > 0xFFFFFFFFu) throw QzException(QzErr::InvalidArgument);
    return static_cast<unsigned int>(total);
}

unsigned int CAVMethod::save(void* buffer, unsigned int size, unsigned int kind) const {
    if (!buffer || size == 0) throw QzException(QzErr::MissingObject);
    unsigned int const needed = sizeMax(kind);
    if (size < needed) throw QzException(QzErr::InvalidArgument);
    unsigned int const idSize = certificateID.sizeMax(idForm());
    // A 16-bit length that cut the field short would make the record misread.
    if (idSize > 0xFFFF || signature.getSize() > 0xFFFF) throw QzException(QzErr::InvalidArgument);

    auto* p = static_cast<unsigned char*>(buffer);
    *p++ = getVersion();
    *p++ = 0;
    p = qzStoreUINT16(p, hashAlgorithm);
    p = qzStoreUINT16(p, static_cast<uint16_t>(idSize));
    if (idSize) p += certificateID.save(p, idSize, idForm());
    p = qzStoreUINT16(p, static_cast<uint16_t>(signature.getSize()));
    if (signature.getSize()) std::memcpy(p, signature.getData(), signature.getSize());
    return needed;
}

unsigned int CAVMethod::load(void const* data, unsigned int size, unsigned int) {
    if (!data || size == 0) throw QzException(QzErr::MissingObject);
    auto const* p = static_cast<unsigned char const*>(data);
    uint32_t remaining = size;
    uint16_t word = 0;
    p = qzLoadVerifyUINT16(p, remaining, word, true);
    uint8_t const version = static_cast<uint8_t>(word);
    if (version != 1 && version != 2) throw QzException(QzCertErr::RecordVersion);
    // Has to be stored before the identifier is loaded, because idForm reads the version from it.
    versionWord = word;
    p = qzLoadVerifyUINT16(p, remaining, hashAlgorithm, true);
    uint16_t idSize = 0;
    p = qzLoadVerifyUINT16(p, remaining, idSize, true);
    if (idSize > remaining) throw QzException(QzErr::InvalidArgument);
    // An identifier shorter than its field leaves a gap that is skipped.
    certificateID.load(p, idSize, idForm());
    p += idSize;
    remaining -= idSize;
    if (remaining <= 1) return size - remaining;

    uint16_t signatureSize = 0;
    p = qzLoadVerifyUINT16(p, remaining, signatureSize, true);
    if (signatureSize == 0) return size - remaining;
    if (signatureSize > remaining) throw QzException(QzErr::InvalidArgument);
    signature.assign(p, signatureSize);
    // For 290 bytes with those same sizes, 262 remain after the signature length, so 290 - 262 +
    // 256 = 284 is returned and 6 trailing bytes stay unread.
    return size - remaining + signatureSize;
}
