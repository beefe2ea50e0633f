#pragma once
// The reader of a uuencoded or xxencoded file (types 11 and 12), and of one
// whose "begin-base64" header announces plain Base64 lines: one item, named
// by the "begin" line, whose data the lines after it carry.
#include "archive/extract/ExtractArchive.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/streams/QzEncodeType.h"

class UUDecodeArchive final : public ExtractArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<UUDecodeArchive> kIid{QzIid::UUDecodeArchiveClass};

    // An encode type above 3 throws 104, no memory 101.
    static QzPtr<UUDecodeArchive> create(Qz_ENCODE_TYPE type);

    void* getInterface(unsigned int id) override;
    // 12 for xxencode, else 11.
    Qz_ARCHIVE_TYPE getArchiveType() override;
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int flags) override;
    // False (the open path's 1009) without a "begin" line.
    bool loadDirectory(QzArchiveContext* context) override;

    // The header search over a line stream: the first line "begin MODE NAME"
    // or "begin-base64 MODE NAME" (a line that only starts with "begin", as
    // "beginning of the text", is passed over). The name is reduced to its
    // last path component; status gets it, the mode and the input's date.
    bool readHeader(QzStream* lines, QzStat& status);

  private:
    explicit UUDecodeArchive(Qz_ENCODE_TYPE type);
    ~UUDecodeArchive() override = default;

    // The decoder of the lines after the header: plain Base64 after a
    // "begin-base64" header, else the alphabet of the encode type.
    QzPtr<QzStream> decoder(QzStream* lines);

    Qz_ENCODE_TYPE encodeType;
    bool base64 = false;
};
