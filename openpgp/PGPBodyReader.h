#pragma once
// A bounded reader of one OpenPGP packet body: big-endian fields and
// multiprecision integers (RFC 4880 section 3.2) taken in order, each
// checked against what is left of the body. A field that is not all there
// throws 104 and moves nothing.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

class PGPBodyReader {
  public:
    PGPBodyReader(unsigned char const* data, uint32_t size) noexcept : at(data), left(size) {}

    uint8_t byte() {
        uint8_t value = 0;
        at = qzLoadVerifyBYTE(at, left, value);
        return value;
    }
    uint16_t u16() {
        uint16_t value = 0;
        at = qzLoadVerifyUINT16(at, left, value, false);
        return value;
    }
    uint32_t u32() {
        uint32_t value = 0;
        at = qzLoadVerifyUINT32(at, left, value, false);
        return value;
    }
    // n octets in place.
    unsigned char const* take(uint32_t n) {
        if (!at || n > left) throw QzException(QzErr::InvalidArgument);
        unsigned char const* const start = at;
        at += n;
        left -= n;
        return start;
    }
    // An integer: its magnitude in place, most significant octet first,
    // with the octets its bit count gives.
    unsigned char const* mpi(uint32_t& length) {
        if (left < 2) throw QzException(QzErr::InvalidArgument);
        uint32_t const bits = static_cast<uint32_t>(at[0]) << 8 | at[1];
        length = (bits + 7) / 8;
        if (left - 2 < length) throw QzException(QzErr::InvalidArgument);
        take(2);
        return take(length);
    }

    unsigned char const* position() const noexcept { return at; }
    uint32_t remaining() const noexcept { return left; }

  private:
    unsigned char const* at;
    uint32_t left;
};

// Appends value (size octets, most significant first) as an integer: the
// bit count of the value without its leading zero octets, then those
// octets.
void qzAppendPGPMpi(QzBuffer& out, unsigned char const* value, uint32_t size);
// Appends size octets to out.
void qzAppendPGPBytes(QzBuffer& out, void const* data, uint32_t size);
