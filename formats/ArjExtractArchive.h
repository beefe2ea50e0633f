#pragma once
// The reader of ARJ archives (archive type 10), also over several volumes:
// opened by file name, its stream is the volume set, segment n being volume
// n. The listing walks the local headers from the first valid header on (a
// self-extractor's stub may stand before it), joins a file that continues
// into the next volume with its parts there, and goes on into the next
// volume wherever the main header announces one.
#include "archive/extract/ExtractArchive.h"

class ArjExtractArchive final : public ExtractArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ArjExtractArchive> kIid{QzIid::ArjExtractArchiveClass};

    // No memory throws 101.
    static QzPtr<ArjExtractArchive> create();

    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_ARJ; }
    // Without an item, flags 1 give the source itself and any other flags
    // are 104. Flags 1: the bytes from the item's first local header on; any
    // other: its decoded data, through copyTo only. An encrypted item's
    // data: 11. With QzExtractFlag::Checked the decoder's CRC-32 result (0
    // or 1002) is reported as the result of phase 18 after the data.
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    // False (the open path's 1251) without a valid main header. A local
    // header that is damaged or cut short, or a volume announced and
    // missing, is an error, never the end of a shorter listing.
    bool loadDirectory(QzArchiveContext* context) override;

  private:
    ArjExtractArchive();
    ~ArjExtractArchive() override = default;
};
