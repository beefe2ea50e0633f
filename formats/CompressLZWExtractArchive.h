#pragma once
// The reader of a Unix compress (.Z) file (archive type 19): one item, the
// decompressed content of the file, named after it. Listing reads only the
// file's status record; whether the file is compress data at all shows when
// its data is decoded, and so does its size.
#include "archive/extract/ExtractArchive.h"

class CompressLZWExtractArchive final : public ExtractArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<CompressLZWExtractArchive> kIid{QzIid::CompressLZWExtractArchiveClass};

    // No memory throws 101.
    static QzPtr<CompressLZWExtractArchive> create();

    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_COMPRESS; }
    // Without an item, flags 1 give the input as it stands and any other
    // flags are 104. Flags 1 give the compressed bytes from the start; any
    // other the decoder, whose data leave only through copyTo.
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    // The one item through the callback's steps; a sequential input is read
    // to its end also when the item is skipped.
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int flags) override;
    // Always true: the item is made from the status record alone.
    bool loadDirectory(QzArchiveContext* context) override;

  private:
    CompressLZWExtractArchive();
    ~CompressLZWExtractArchive() override = default;
};
