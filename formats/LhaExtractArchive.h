#pragma once
// The reader of LHA archives (archive type 9), also split into volumes:
// opened by file name, its stream is the volume set, segment n being volume
// n, and an item's data, like the walk over the headers, runs on from one
// volume into the next.
#include "archive/extract/ExtractArchive.h"

class LhaExtractArchive final : public ExtractArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<LhaExtractArchive> kIid{QzIid::LhaExtractArchiveClass};

    // No memory throws 101.
    static QzPtr<LhaExtractArchive> create();

    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_LHA; }
    // Without an item, flags 1 give the source itself and any other flags
    // are 104; an item that is no LHA item: 104. Flags 1: the item's
    // compressed bytes; any other its data, through copyTo only (a method
    // without decoder: 1277). With QzExtractFlag::Checked the copy takes the
    // item's size and reports the CRC-16 of it as the result of phase 18 (0
    // or 1002); fewer bytes than the size: 405.
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    // False (the open path's 1276) when no entry is found. The walk ends at
    // the end-of-archive byte, at the end of the input where a header would
    // start, or at bytes that are no header; a header that is cut short or
    // fails its checksum, or a volume the data need that is missing, is an
    // error. Entries without a name are passed over.
    bool loadDirectory(QzArchiveContext* context) override;

  private:
    LhaExtractArchive();
    ~LhaExtractArchive() override = default;
};
