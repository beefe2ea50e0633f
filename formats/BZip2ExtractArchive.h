#pragma once
// The reader of a bzip2 file (archive type 1): one item, the decompressed
// content of the file, named after it. Listing decompresses nothing; the
// size is known after the data has been read once.
#include "archive/extract/ExtractArchive.h"

class BZip2ExtractArchive final : public ExtractArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<BZip2ExtractArchive> kIid{QzIid::BZip2ExtractArchiveClass};

    // No memory throws 101.
    static QzPtr<BZip2ExtractArchive> create();

    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_BZIP2; }
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int flags) override;
    // False (the open path's 1009) unless the stream starts with "BZ".
    bool loadDirectory(QzArchiveContext* context) override;

  private:
    BZip2ExtractArchive();
    ~BZip2ExtractArchive() override = default;
};
