#pragma once
// ZipDataSubStream: a read-only window over a stream whose length is not
// known in advance. It delivers bytes until it sees, by looking ahead, where
// the data ends - the data descriptor behind an entry read in order from a
// stream that cannot seek, or a fixed trailer pattern (the authentication
// trailer behind encrypted data) - and then gives the look-ahead back, so
// that the underlying stream stands at the descriptor or trailer.
//
// Giving back never seeks backwards on a stream that cannot seek: a
// PushBackStream takes the bytes back with pushBack; any other underlying
// stream must be able to seek (else 206 when the end is found).
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/streams/FilteredStream.h"

class ZipArchiveItem;

// Answers as a FilteredStream (32, 140); only reads.
class ZipDataSubStream final : public FilteredStream {
    friend struct QzMaker;

  public:
    // Bytes looked at beyond the last delivered one: the longest descriptor.
    static constexpr uint32_t kWindow = 24;

    // Descriptor mode: the data ends where a data descriptor begins whose
    // compressed size is the count of bytes delivered; zip64 selects 8-byte
    // sizes. A null stream throws 104, no memory 101.
    static QzPtr<ZipDataSubStream> create(QzStream* stream, bool zip64);
    // Descriptor mode for an entry whose local header has just been read.
    // Its descriptor has 8-byte sizes when the header's compressed size is
    // saturated or the header carried a ZIP64 block. A stored entry that is
    // not encrypted ends only at a descriptor whose CRC-32 and both sizes
    // agree with the bytes delivered: stored data may hold anything,
    // descriptor look-alikes included.
    static QzPtr<ZipDataSubStream> create(QzStream* stream, ZipArchiveItem& item);
    // Pattern mode: the data ends where the pattern (1 to 24 bytes, copied)
    // begins. A null stream or pattern or a length outside 1..24 throws 104.
    static QzPtr<ZipDataSubStream> create(QzStream* stream, unsigned char const* pattern,
                                          uint32_t length);

    void* getInterface(unsigned int id) override;
    // The bytes before the end; 0 from then on. When the underlying stream
    // runs dry first, the data ends there and the look-ahead still held is
    // not delivered. A null buffer with a count throws 104; no underlying
    // stream 102; the underlying stream's failures pass through.
    uint32_t read(void* buffer, uint32_t count) override;
    // Nothing is written: 0.
    uint32_t write(void const* data, uint32_t count) override;
    QzPtr<QzStream> clone() override { return {}; }

    // The bytes delivered so far.
    uint64_t getDelivered() const noexcept { return delivered; }
    // Whether the end was recognised (false while reading and when the
    // underlying stream ran dry).
    bool isEndFound() const noexcept { return endFound; }

  private:
    // Bytes read from the underlying stream in one go at most.
    static constexpr uint32_t kChunk = 16384;

    ZipDataSubStream(QzStream* stream, bool zip64Sizes, bool confirm);
    ~ZipDataSubStream() override = default;

    // Whether the data ends at look[0]; look holds kWindow bytes.
    bool isEndAt(unsigned char const* look);
    bool isDescriptorEnd(unsigned char const* look);
    // The descriptor's CRC-32 and size against the bytes delivered, for a
    // stored entry (its compressed size has been compared already); true
    // in every other mode.
    bool confirms(uint32_t checksum, uint64_t size);
    // Returns the held bytes to the underlying stream.
    void giveBack();

    QzBuffer pattern;  // empty in descriptor mode
    bool zip64;
    bool confirmByChecksum;
    // Look-ahead: buffer[head, tail) has been read but not delivered.
    unsigned char buffer[kChunk + kWindow];
    uint32_t head = 0;
    uint32_t tail = 0;
    uint64_t delivered = 0;
    bool ended = false;
    bool endFound = false;
    // CRC-32 register over the delivered bytes (confirming mode only), and
    // the part of the current read's output not yet folded into it.
    uint32_t crcRegister = 0xFFFFFFFFu;
    unsigned char const* crcPending = nullptr;
    uint32_t crcPendingCount = 0;
};
