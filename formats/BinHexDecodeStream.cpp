/*
 * Expands the run-length coding of BinHex data while it is read, and keeps a CRC of what it hands
 * out. create puts a DecodeStream under the object to turn characters into bytes; read takes those
 * bytes one by one from nextByte's buffer and writes the expanded ones. The last byte and the
 * repeats still owed are fields, so a run can cross from one read into the next.
 */
#include "formats/BinHexDecodeStream.h"

#include <array>
#include <new>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/DecodeStream.h"

namespace {

constexpr uint8_t kMarker = 0x90;
constexpr uint32_t kInputSize = 1024;
constexpr uint32_t kLineBuffer = 4096;
constexpr uint16_t kPolynomial = 0x1021;

// Entry i is the CRC register after byte i has passed through it from 0. For i = 1 the register
// starts at 0x0100, reaches 0x8000 after seven shifts, and the eighth pushes the bit out and
// leaves 0x1021.
constexpr std::array<uint16_t, 256> makeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t reg = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ kPolynomial : reg << 1);
        table[i] = reg;
    }
    return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();

}  // namespace

BinHexDecodeStream::BinHexDecodeStream(QzStream* decoded) : FilteredStream(decoded) {}

QzPtr<BinHexDecodeStream> BinHexDecodeStream::create(QzStream* stream) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzStream> const decoded = DecodeStream::create(stream, Qz_ENCODE_BINHEX, kLineBuffer);
    return qzMake<BinHexDecodeStream>(decoded.get());
}

void* BinHexDecodeStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<FilteredStream, BinHexDecodeStream>(this, id);
}

uint16_t BinHexDecodeStream::computeCrc16(void const* data, uint32_t length,
                                          uint16_t crc) noexcept {
    // Passing the result in again as crc continues the sum, so data split over several calls gives
    // the same value as in one.
    auto const* const bytes = static_cast<unsigned char const*>(data);
    for (uint32_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ bytes[i]) & 0xFF]);
    return crc;
}

int BinHexDecodeStream::nextByte() {
    if (position == fill) {
        fill = requireInner()->read(input.getData(), kInputSize);
        if (fill > kInputSize) fill = kInputSize;
        position = 0;
        // Bytes come back as 0 to 255, so a data byte of 0xFF is not mistaken for this -1.
        if (fill == 0) return -1;
    }
    return input.getData()[position++];
}

uint32_t BinHexDecodeStream::read(void* buffer, uint32_t count) {
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    requireInner();
    if (count == 0) return 0;
    if (input.isEmpty()) input.allocate(kInputSize, false);
    auto* const out = static_cast<unsigned char*>(buffer);
    uint32_t delivered = 0;
    while (delivered < count) {
        // Owed repeats go out before any new input is taken; otherwise the bytes of a run would be
        // mixed with those after it.
        if (repeatCount != 0) {
            out[delivered++] = lastByte;
            --repeatCount;
            continue;
        }
        int const byte = nextByte();
        if (byte < 0) break;
        if (byte != kMarker) {
            lastByte = static_cast<uint8_t>(byte);
            out[delivered++] = lastByte;
            continue;
        }
        int const times = nextByte();
        if (times < 0) break;
        if (times == 0) {
            // The literal 0x90 becomes the byte to repeat: 90 00 90 03 expands to three 0x90.
            lastByte = kMarker;
            out[delivered++] = kMarker;
        } else if (times > 1) {
            // The byte itself went out before the marker and one more goes out here, hence the
            // minus 2: 41 90 04 gives 41, then 41 here, then two owed, four in all.
            out[delivered++] = lastByte;
            repeatCount = static_cast<uint8_t>(times - 2);
        }
    }
    crc = computeCrc16(out, delivered, crc);
    return delivered;
}

uint32_t BinHexDecodeStream::write(void const*, uint32_t) {
    throw QzException(QzErr::ReadOnWriteOnly);
}

Qz_STREAM_STATE BinHexDecodeStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    return bits & ~(Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED | Qz_STREAM_SHARED);
}
