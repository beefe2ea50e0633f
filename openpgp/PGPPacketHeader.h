#pragma once
// Packet headers and body lengths on the wire (RFC 4880 section 4.2): the
// tag octet in the old and the new format, the old length types 0 to 3 and
// the new one-, two- and five-octet and partial lengths.
#include <cstdint>

#include "foundation/streams/QzStream.h"

// The length that stands for an old-format body of indeterminate length,
// which runs to the end of the data that encloses it.
constexpr uint32_t kPGPIndeterminate = 0xFFFFFFFFu;
// Packet tags (RFC 4880 section 4.3).
namespace QzPGPTag {
constexpr uint8_t PublicKeySessionKey = 1;
constexpr uint8_t Signature = 2;
constexpr uint8_t PassSessionKey = 3;
constexpr uint8_t OnePassSignature = 4;
constexpr uint8_t SecretKey = 5;
constexpr uint8_t PublicKey = 6;
constexpr uint8_t SecretSubkey = 7;
constexpr uint8_t Compressed = 8;
constexpr uint8_t LegacyEncrypted = 9;
constexpr uint8_t Literal = 11;
constexpr uint8_t Trust = 12;
constexpr uint8_t UserId = 13;
constexpr uint8_t PublicSubkey = 14;
constexpr uint8_t UserAttribute = 17;
constexpr uint8_t ProtectedEncrypted = 18;
}  // namespace QzPGPTag

// The tag reported for ASCII armour ("-" where the first header stands).
constexpr uint8_t kPGPArmourTag = 0xFF;
// Room for the longest header: the tag octet and a five-octet length.
constexpr uint32_t kPGPHeaderMax = 6;

// Reads one header and returns its tag with the body length and whether
// that length is definite (false only for a new-format partial length,
// whose length is then the first chunk's). 0 when the stream ends before
// the first octet. An octet without bit 7 gives 0, except with
// armourAllowed: then "-" gives kPGPArmourTag and any other octet is read
// as if bit 7 were set; foreign (when given) tells that 0 apart from the
// end. A header cut short after its first octet throws 5: the message was
// cut, not ended. A definite length of 0xFFFFFFFF, which would pass for
// kPGPIndeterminate, throws 104. A null stream throws 102.
uint8_t qzGetPGPPacketType(QzStream* stream, bool armourAllowed, uint32_t& length, bool& final,
                           bool* foreign = nullptr);

// Reads one new-format length into buffer (at least 5 octets, else 104;
// null stream or buffer 102): 0-191 one octet, 192-223 two octets, 255 and
// four big-endian octets (final true), 224-254 the partial length
// 1 << (first & 31) (final false). False when the stream ends before the
// length is complete.
bool qzGetPGPNewPacketSize(QzStream* stream, unsigned char* buffer, uint32_t bufferSize,
                           uint32_t& length, bool& final);

// Write a header or a definite length into buffer and return its octet
// count. The new format is used when asked for or for tags above 15. A tag
// of 64 or above, or a buffer too small for the form, throws 104; a null
// buffer 102. The old format writes kPGPIndeterminate as length type 3.
uint32_t qzMakePGPPacketHeader(unsigned char* buffer, uint32_t bufferSize, uint32_t length,
                               uint32_t tag, bool newFormat);
uint32_t qzMakePGPNewPacketSize(unsigned char* buffer, uint32_t bufferSize, uint32_t length);
uint32_t qzMakePGPOldPacketSize(unsigned char* buffer, uint32_t bufferSize, uint32_t length);

// Stores a big-endian field of an OpenPGP body (they are read with the
// bounded record readers, big-endian); returns the pointer past it.
constexpr unsigned char* qzPGPStore32(unsigned char* p, uint32_t value) noexcept {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
    return p + 4;
}
