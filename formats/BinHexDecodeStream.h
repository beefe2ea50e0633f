#pragma once
// The middle layer of a BinHex 4.0 file: below it the BinHex characters
// decoded into bytes (a DecodeStream of type 5), here their run-length
// coding expanded, with the CRC of every byte delivered. A 0x90 followed by
// 0x00 is one 0x90; followed by a count c it repeats the byte before it
// until that byte has appeared c times in all (a count of 1 adds nothing).
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/streams/FilteredStream.h"

// Class number 178; every other number as FilteredStream answers it.
class BinHexDecodeStream final : public FilteredStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<BinHexDecodeStream> kIid{QzIid::BinHexDecodeStreamClass};

    // Over a DecodeStream of the BinHex characters of stream, read from its
    // position on. No stream: 104; no memory: 101.
    static QzPtr<BinHexDecodeStream> create(QzStream* stream);

    void* getInterface(unsigned int id) override;
    // Up to count expanded bytes; fewer only at the end of the encoded
    // data (a marker whose count never came is dropped). A run may go on
    // from one read into the next. No buffer: 104; no inner stream: 201.
    uint32_t read(void* buffer, uint32_t count) override;
    // Read only: 207.
    uint32_t write(void const* data, uint32_t count) override;
    QzPtr<QzStream> clone() override { return {}; }
    // The inner stream's bits without write, seek, segmented and shared.
    // No inner stream: 201.
    Qz_STREAM_STATE getStat(QzStat* stat) override;

    // The BinHex CRC (CRC-16/XMODEM: polynomial 0x1021, start 0, most
    // significant bit first) of the bytes delivered since creation or the
    // last reset, as it is stored after them.
    uint16_t getCheckSum() const noexcept { return crc; }
    void resetCheckSum() noexcept { crc = 0; }
    static uint16_t computeCrc16(void const* data, uint32_t length, uint16_t crc) noexcept;

  private:
    explicit BinHexDecodeStream(QzStream* decoded);
    ~BinHexDecodeStream() override = default;

    // The next decoded byte, or -1 at the end.
    int nextByte();

    QzBuffer input;
    uint32_t position = 0;
    uint32_t fill = 0;
    uint16_t crc = 0;
    uint8_t lastByte = 0;
    uint8_t repeatCount = 0;
};
