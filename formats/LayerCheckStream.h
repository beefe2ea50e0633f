#pragma once
// The decoded data of a compressed layer under another format (a .tgz or
// .tbz), checked at its end: a gzip member against its trailer (CRC-32 and
// size of the data, read from the raw input where the decoder left it), a
// bzip2 stream by its decoder's own check. The failure (1002 for a trailer
// that disagrees or is cut short, else the decoder's code) is thrown once,
// to the pass over the data that found it; every later read, and the end
// of a later pass, returns 0. Only a seek to the start (the decoder starts
// over) and telling the position are offered, as by the decoder.
#include <cstdint>

#include "foundation/streams/FilteredStream.h"

class LayerCheckStream final : public FilteredStream {
    friend struct QzMaker;

  public:
    // decoder gives the data; trailer, when not null, is the gzip stream it
    // decodes, positioned on the member's trailer once the data has ended.
    // No memory throws 101.
    static QzPtr<QzStream> create(QzStream* decoder, QzStream* trailer);

    // Answers the decoder's compress-stream interface (the reader above
    // tells its type by it) and its QzTrailingGarbage besides its own.
    void* getInterface(unsigned int id) override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;
    QzPtr<QzStream> clone() override { return {}; }

  private:
    LayerCheckStream(QzStream* decoder, QzStream* trailer);

    void checkTrailer();

    QzPtr<QzStream> raw;  // null: the decoder checks its data itself
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t size = 0;
    bool ended = false;
    bool failed = false;
};
