/*
 * Holds an issuer and a serial number and turns them into a flat record and back. save asks
 * sizeMax for the exact length before it writes, and load walks the record with a count of the
 * bytes left, which also gives its return value. Both treat the issuer before the serial, and that
 * order is part of the format. isEqual compares raw bytes and allows for one difference in how a
 * serial is written.
 */
#include "certs/CertificateID.h"

#include <cstring>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

void setField(QzBuffer& field, unsigned char const* data, unsigned int size) {
    if (!data || size == 0) throw QzException(QzErr::InvalidArgument);
    field.assign(data, size);
}

// A length field of the form's width.
unsigned char const* readLength(unsigned char const* p, uint32_t& remaining, bool longForm,
                                uint32_t& length) {
    if (longForm) return qzLoadVerifyUINT32(p, remaining, length, true);
    uint16_t shortLength = 0;
    p = qzLoadVerifyUINT16(p, remaining, shortLength, true);
    length = shortLength;
    return p;
}

// The field's bytes; a length of 0 keeps what the field held.
unsigned char const* readField(unsigned char const* p, uint32_t& remaining, uint32_t length,
                               QzBuffer& field) {
    // Nothing is consumed here, so the next length is read from the same place.
    if (length == 0) return p;
    // Checked before the copy, so a length that claims more than is left cannot read past the
    // record.
    if (length > remaining) throw QzException(QzErr::InvalidArgument);
    field.assign(p, length);
    remaining -= length;
    return p + length;
}

// Writes without a bounds check of its own: save has compared the buffer with sizeMax beforehand
// and has refused fields too long for the short form.
unsigned char* writeField(unsigned char* p, QzBuffer const& field, bool longForm) {
    p = longForm ? qzStoreUINT32(p, field.getSize())
                 : qzStoreUINT16(p, static_cast<uint16_t>(field.getSize()));
    if (field.getSize()) std::memcpy(p, field.getData(), field.getSize());
    return p + field.getSize();
}

}  // namespace

void CertificateID::setIssuer(unsigned char const* data, unsigned int size) {
    setField(issuer, data, size);
}

void CertificateID::setSerial(unsigned char const* data, unsigned int size) {
    setField(serial, data, size);
}

unsigned int CertificateID::sizeMax(unsigned int kind) const {
    // Summed in 64 bits, because two 32-bit sizes could wrap to a small number and pass the test
    // below. An issuer of 20 bytes and a serial of 8 give 28 + 16 = 44 in the long form and 32 in
    // the short one.
    uint64_t const fields = uint64_t{issuer.getSize()} + serial.getSize();
    uint64_t const total = fields + (kind == kLong ? 16 : 4);
    if (total > 0xFFFFFFFFu) throw QzException(QzErr::InvalidArgument);
    return static_cast<unsigned int>(total);
}

unsigned int CertificateID::load(void const* data, unsigned int size, unsigned int kind) {
    if (!data || size == 0) throw QzException(QzErr::MissingObject);
    if (kind != kLong && kind != kShort) return 0;
    bool const longForm = kind == kLong;
    auto const* p = static_cast<unsigned char const*>(data);
    uint32_t remaining = size;
    uint32_t ignored = 0;
    if (longForm) {
        // The two leading words are stepped over; the lengths in front of the fields decide how
        // much is read.
        p = qzLoadVerifyUINT32(p, remaining, ignored, true);
        p = qzLoadVerifyUINT32(p, remaining, ignored, true);
    }
    uint32_t issuerLength = 0;
    p = readLength(p, remaining, longForm, issuerLength);
    p = readField(p, remaining, issuerLength, issuer);
    uint32_t serialLength = 0;
    p = readLength(p, remaining, longForm, serialLength);
    readField(p, remaining, serialLength, serial);
    return size - remaining;
}

unsigned int CertificateID::save(void* buffer, unsigned int size, unsigned int kind) const {
    if (!buffer || size == 0) throw QzException(QzErr::MissingObject);
    unsigned int const needed = sizeMax(kind);
    if (size < needed) throw QzException(QzErr::InvalidArgument);
    auto* p = static_cast<unsigned char*>(buffer);
    if (kind == kLong) {
        // The record's length less its first word, twice.
        p = qzStoreUINT32(p, needed - 4);
        // With an issuer of 20 and a serial of 8 bytes, needed is 44 and both words say 40. Then
        // come 20, the issuer, 8 and the serial: 4 + 4 + 4 + 20 + 4 + 8 = 44.
        p = qzStoreUINT32(p, needed - 4);
        p = writeField(p, issuer, true);
        writeField(p, serial, true);
    } else if (kind == kShort) {
        // A longer field would be cut to its low 16 bits and misread.
        if (issuer.getSize() > 0xFFFF || serial.getSize() > 0xFFFF)
            throw QzException(QzErr::InvalidArgument);
        p = writeField(p, issuer, false);
        writeField(p, serial, false);
    }
    return needed;
}

bool CertificateID::isEqual(unsigned char const* otherIssuer, unsigned int issuerSize,
                            unsigned char const* otherSerial,
                            unsigned int serialSize) const noexcept {
    // An empty issuer names nothing, so it does not match even when ours is empty too.
    if (!otherIssuer || issuerSize == 0 || issuerSize != issuer.getSize()) return false;
    if (std::memcmp(otherIssuer, issuer.getData(), issuerSize) != 0) return false;
    if (!otherSerial || serialSize == 0) return false;
    unsigned int const own = serial.getSize();
    // Serials of equal length must agree byte for byte. If ours is 34 92 00, the given 34 92 falls
    // through to the test below and matches, since 92 has its top bit set. Against 34 12 00, the
    // given 34 12 does not match.
    if (serialSize == own) return std::memcmp(otherSerial, serial.getData(), own) == 0;
    // The given serial without our sign byte.
    return own == serialSize + 1 && otherSerial[serialSize - 1] >= 0x80 &&
           serial.getData()[serialSize] == 0x00 &&
           std::memcmp(otherSerial, serial.getData(), serialSize) == 0;
}
