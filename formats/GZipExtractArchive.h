#pragma once
// The reader of a gzip file (archive type 3): one item, described by the
// first member's header, whose data is the inflated content of every member
// of the file in turn; each member's CRC-32 is checked when the data is
// copied from its checked stream (QzExtractFlag::Checked).
#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractArchive.h"
#include "formats/GZipArchiveItem.h"

class GZipExtractArchive final : public ExtractArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<GZipExtractArchive> kIid{QzIid::GZipExtractArchiveClass};

    // No memory throws 101.
    static QzPtr<GZipExtractArchive> create();

    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_GZIP; }
    // Flag Stored gives the bytes from the first deflate byte to the end of
    // the file; anything else the inflated data of the first member (with
    // Checked, the later ones follow in the copy, each trailer's CRC-32
    // checked: a mismatch is the result 1002 of phase 18).
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int flags) override;
    // A first member that does not decode with its trailer's checks (cut,
    // damaged) ends the listing as damage at the bytes it gave: its item
    // stays, and the size its last bytes would claim is not believed.
    bool loadDirectory(QzArchiveContext* context) override;

  private:
    GZipExtractArchive();
    ~GZipExtractArchive() override = default;

    // Decodes the first member from the data at the stream's position,
    // which it returns to; true when it fails, told as listing damage, and
    // item then keeps no size or CRC-32 of the trailer.
    bool decodeFails(ArchiveContext* context, GZipArchiveItem& item);
};
