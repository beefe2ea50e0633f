#pragma once
// The entry writer: the bytes of one new entry in the archive output - its
// local header (room reserved and the header written into it behind the
// data, or the header written ahead of streamed data), data copied out of a
// temporary buffer, and the data descriptor behind the data. It knows the
// output and how headers are laid out there; compression, encryption,
// hashing and the entry tree stay with the archive, which hands in the
// entry and its layout with every call.
#include <cstdint>

#include "foundation/streams/QzStream.h"
#include "zip/ZipArchiveItem.h"

class ProgressStream;

// What the entry writer needs of the archive: the output as the calling
// thread owns it, and how headers are laid out on it.
struct ZipEntryLayout {
    QzStream* output = nullptr;
    uint16_t extraSelection = 0;  // the archive options' extra-data choice
    uint32_t headerFlags = 0;     // ZipHeaderFlag bits of the writer
    unsigned int nameCodePage = 1;
    // A plain seekable file: header room is skipped over, not reserved.
    bool plainFile = false;
};

class ZipEntryWriter {
  public:
    // No output: 102.
    explicit ZipEntryWriter(ZipEntryLayout const& layout);

    QzStream* output() const noexcept { return layout.output; }
    uint32_t headerFlags() const noexcept { return layout.headerFlags; }
    unsigned int nameCodePage() const noexcept { return layout.nameCodePage; }

    // The entry starts at the output's position (its local header's).
    void markStart(ZipArchiveItem& item) const;
    // Lays the local header out into header for the entry as it stands,
    // with growth bytes of encryption overhead; extraFlags join the
    // writer's header flags. Answers the header's size.
    uint32_t layOut(ZipArchiveItem& item, ZipArchiveItem::HeaderInfo& header, uint32_t growth,
                    uint32_t extraFlags = 0) const;
    // Room for a local header of size bytes at the output's position, to
    // be written once the entry's data is behind it. Short write: 202.
    void reserveHeaderRoom(uint32_t size) const;
    // The local header laid out anew where the output stands (entries
    // without data, folders, headers written ahead of their data).
    void writeHeader(ZipArchiveItem& item, uint32_t extraFlags = 0) const;
    // The header of a streamed entry: data-descriptor bit, CRC 0, the forced
    // ZIP64 block with size and storedSize (zeros where the sizes are not
    // known in advance). The entry's size is left as it was.
    void writeStreamedHeader(ZipArchiveItem& item, uint64_t size, uint64_t storedSize) const;
    // The header laid out into header written into its reserved room at
    // the entry's start, the output then put at resume in segment, and the
    // data descriptor a traditional entry carries written there.
    void rewriteHeader(ZipArchiveItem& item, ZipArchiveItem::HeaderInfo const& header,
                       uint64_t resume, uint32_t segment) const;
    // Gives up an attempt that started at start in segment: the output cut
    // back there.
    void discardFrom(uint64_t start, uint32_t segment) const;
    // The header (laid out into header, or laid out again where the output
    // keeps headers inside one segment), then the entry's stored bytes
    // copied out of buffer through progress (null: straight to the output,
    // with no copy phase reported), then its data descriptor. Fewer bytes
    // back than stored: 202.
    void writeBuffered(ProgressStream* progress, ZipArchiveItem& item,
                       ZipArchiveItem::HeaderInfo const& header, QzStream* buffer) const;

    // The data descriptor behind an entry's data: 32-bit sizes, or 64-bit
    // ones where its local header carried a ZIP64 block. Short write: 202.
    void writeDataDescriptor(ZipArchiveItem& item, bool zip64) const;
    // The data descriptor of an entry that carries bit 3 outside the
    // streamed mode (a traditional one); nothing for others.
    void writeTrailingDescriptor(ZipArchiveItem& item, bool zip64) const;
    // The descriptor behind a streamed entry, whose header carried ZIP64.
    void writeStreamedDescriptor(ZipArchiveItem& item) const;

    // A local header that carries a ZIP64 block needs version 4.5 to be read.
    static void raiseForZip64(ZipArchiveItem& item, bool zip64);
    // Puts stream at offset in segment; an offset past int64: 206.
    static void seekTo(QzStream* stream, uint64_t offset, uint32_t segment);

  private:
    ZipEntryLayout layout;
};
