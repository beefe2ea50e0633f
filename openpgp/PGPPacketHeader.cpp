/*
 * Translates between header octets and a tag with its body length. Reading takes the tag octet
 * first; its bits choose the new-format length reader or the old length types, and a definite
 * length that collides with the indeterminate marker is refused. Writing goes the other way: the
 * header writer picks the format, has the matching size writer store the length and sets the tag
 * bits. Nothing is kept between calls.
 */
#include "openpgp/PGPPacketHeader.h"

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPErrors.h"

namespace {

constexpr unsigned char kFormatBit = 0x80;  // set in every tag octet
constexpr unsigned char kNewFormat = 0x40;
constexpr unsigned char kArmourDash = 0x2D;
constexpr uint32_t kNewSizeBuffer = 5;
// New-format length octets (RFC 4880 section 4.2.2).
constexpr uint32_t kOneOctetLimit = 192;
constexpr uint32_t kTwoOctetLimit = 8384;  // 192 + 31 * 256 + 255 + 1
constexpr unsigned char kPartialFirst = 224;
constexpr unsigned char kFiveOctets = 255;
constexpr uint32_t kLargestTag = 63;
constexpr uint32_t kLargestOldTag = 15;

// width must be 1, 2 or 4: a value other than 1 and 2 is read as four octets.
uint32_t bigEndian(unsigned char const* p, uint32_t width) {
    uint32_t remaining = width;
    if (width == 1) return p[0];
    if (width == 2) {
        uint16_t value = 0;
        qzLoadVerifyUINT16(p, remaining, value, false);
        return value;
    }
    uint32_t value = 0;
    qzLoadVerifyUINT32(p, remaining, value, false);
    return value;
}

// Stores the low width octets of value, most significant first.
unsigned char* storeBigEndian(unsigned char* p, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
    return p + width;
}

void requireRoom(unsigned char const* buffer, uint32_t bufferSize, uint32_t needed) {
    if (!buffer) throw QzException(QzErr::MissingObject);
    if (bufferSize < needed) throw QzException(QzErr::InvalidArgument);
}

// A definite length written as 0xFFFFFFFF would read as the indeterminate
// one and let a body run to the end of its input; no writer makes it (more
// data goes in partial lengths), so it is a damaged header.
void requireDefinite(bool final, uint32_t length) {
    if (final && length == kPGPIndeterminate) throw QzException(QzErr::InvalidArgument);
}

}  // namespace

bool qzGetPGPNewPacketSize(QzStream* stream, unsigned char* buffer, uint32_t bufferSize,
                           uint32_t& length, bool& final) {
    if (!stream || !buffer) throw QzException(QzErr::MissingObject);
    if (bufferSize < kNewSizeBuffer) throw QzException(QzErr::InvalidArgument);
    if (qzStreamReadFull(stream, buffer, 1) != 1) return false;
    unsigned char const first = buffer[0];
    if (first < kOneOctetLimit) {
        length = first;
        final = true;
        return true;
    }
    if (first < kPartialFirst) {
        if (qzStreamReadFull(stream, buffer + 1, 1) != 1) return false;
        // Octets 200 and 10 give (200 - 192) * 256 + 10 + 192 = 2250. Adding 192 starts this form
        // where the one-octet form ends.
        length = ((uint32_t{first} - kOneOctetLimit) << 8) + buffer[1] + kOneOctetLimit;
        final = true;
        return true;
    }
    if (first == kFiveOctets) {
        if (qzStreamReadFull(stream, buffer + 1, 4) != 4) return false;
        length = bigEndian(buffer + 1, 4);
        final = true;
        return true;
    }
    // The low five bits are the exponent: 236 gives 1 << 12 = 4096. The largest, 254, gives 1 <<
    // 30, so a partial length never equals kPGPIndeterminate.
    length = uint32_t{1} << (first & 31);
    final = false;
    return true;
}

// The returns that follow from the first octet alone (end, foreign octet, armour) leave length and
// final untouched, so callers must look at the result before using them.
uint8_t qzGetPGPPacketType(QzStream* stream, bool armourAllowed, uint32_t& length, bool& final,
                           bool* foreign) {
    if (!stream) throw QzException(QzErr::MissingObject);
    if (foreign) *foreign = false;
    unsigned char octets[kPGPHeaderMax];
    if (qzStreamReadFull(stream, octets, 1) != 1) return 0;
    unsigned char const tagOctet = octets[0];
    if (!(tagOctet & kFormatBit)) {
        if (!armourAllowed) {
            if (foreign) *foreign = true;
            return 0;
        }
        if (tagOctet == kArmourDash) return kPGPArmourTag;
    }
    if (tagOctet & kNewFormat) {
        // The tag octet has already been taken, so a stream that ends inside the length is a cut
        // message.
        if (!qzGetPGPNewPacketSize(stream, octets + 1, kNewSizeBuffer, length, final))
            throw QzException(QzPGPErr::DataCut);
        requireDefinite(final, length);
        return tagOctet & 0x3F;
    }
    final = true;
    uint32_t const lengthType = tagOctet & 0x3;
    if (lengthType == 3) {
        length = kPGPIndeterminate;
    } else {
        uint32_t const width = uint32_t{1} << lengthType;  // 1, 2 or 4 octets
        if (qzStreamReadFull(stream, octets + 1, width) != width)
            throw QzException(QzPGPErr::DataCut);
        length = bigEndian(octets + 1, width);
        requireDefinite(final, length);
    }
    // The old format keeps the tag in bits 2 to 5: 0x95 gives 0x25 after the shift and tag 5 after
    // the mask.
    return (tagOctet >> 2) & 0xF;
}

uint32_t qzMakePGPNewPacketSize(unsigned char* buffer, uint32_t bufferSize, uint32_t length) {
    if (length < kOneOctetLimit) {
        requireRoom(buffer, bufferSize, 1);
        buffer[0] = static_cast<unsigned char>(length);
        return 1;
    }
    if (length < kTwoOctetLimit) {
        requireRoom(buffer, bufferSize, 2);
        // Inverse of the two-octet read: 2250 leaves 2058 = 8 * 256 + 10, written as 200 and 10.
        uint32_t const rest = length - kOneOctetLimit;
        buffer[0] = static_cast<unsigned char>((rest >> 8) + kOneOctetLimit);
        buffer[1] = static_cast<unsigned char>(rest & 0xFF);
        return 2;
    }
    requireRoom(buffer, bufferSize, 5);
    buffer[0] = kFiveOctets;
    storeBigEndian(buffer + 1, length, 4);
    return 5;
}

// Unlike the new-format size writer, this one stores the length type in buffer[0], where the tag
// bits are still missing, and counts that octet in its result.
uint32_t qzMakePGPOldPacketSize(unsigned char* buffer, uint32_t bufferSize, uint32_t length) {
    if (length == kPGPIndeterminate) {
        requireRoom(buffer, bufferSize, 1);
        buffer[0] = 3;
        return 1;
    }
    // The narrowest type that fits is taken: 255 needs one octet, 256 two and 65536 four.
    uint32_t const type = length <= 0xFF ? 0 : length <= 0xFFFF ? 1 : 2;
    uint32_t const width = uint32_t{1} << type;
    requireRoom(buffer, bufferSize, 1 + width);
    buffer[0] = static_cast<unsigned char>(type);
    storeBigEndian(buffer + 1, length, width);
    return 1 + width;
}

uint32_t qzMakePGPPacketHeader(unsigned char* buffer, uint32_t bufferSize, uint32_t length,
                               uint32_t tag, bool newFormat) {
    if (tag > kLargestTag || bufferSize == 0) throw QzException(QzErr::InvalidArgument);
    requireRoom(buffer, bufferSize, 1);
    if (newFormat || tag > kLargestOldTag) {
        buffer[0] = static_cast<unsigned char>(kFormatBit | kNewFormat | tag);
        return 1 + qzMakePGPNewPacketSize(buffer + 1, bufferSize - 1, length);
    }
    uint32_t const written = qzMakePGPOldPacketSize(buffer, bufferSize, length);
    // The type already stands in the low two bits. Tag 5 with length 300 gives 1 + (0x80 | 0x14) =
    // 0x95, followed by 0x01 0x2C.
    buffer[0] = static_cast<unsigned char>(buffer[0] + (kFormatBit | (tag << 2)));
    return written;
}
