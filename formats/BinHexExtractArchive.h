#pragma once
// The reader of a BinHex 4.0 file (archive type 14): one item, the data
// fork of the Macintosh file it encodes. Text before the banner line
// "(This file must be converted with BinHex 4.0)" is ignored; the encoded
// data begin after the first ":" behind it. Expanded, they hold the name,
// type, creator, flags and both fork lengths with a CRC, then the data fork
// and its CRC, then the resource fork, which is never read or written.
#include <cstdint>

#include "archive/extract/ExtractArchive.h"

namespace QzBinHexError {
constexpr uint32_t BadHeaderCrc = 1401;
constexpr uint32_t NoHeader = 1402;  // no banner, no ":" after it, or a header cut short
}  // namespace QzBinHexError

class BinHexExtractArchive final : public ExtractArchive {
    friend struct QzMaker;

  public:
    // No memory throws 101.
    static QzPtr<BinHexExtractArchive> create();

    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_BINHEX; }
    // Without an item, flags 1 give the input as it stands and any other
    // flags are 104. Flags 1: the encoded text from the first character
    // after the ":"; any other: the data fork. With QzExtractFlag::Checked
    // the fork's CRC is reported as the result of phase 18 (0, or 1002 when
    // it differs or is missing); a fork that ends before its length: 405;
    // the encoded text cannot be checked: 104.
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    // False (the open path's 1402) without banner, ":" or a whole header; a
    // header whose CRC differs: 1401.
    bool loadDirectory(QzArchiveContext* context) override;

  private:
    BinHexExtractArchive();
    ~BinHexExtractArchive() override = default;

    // Finds the banner and the ":" after it; records the data start.
    bool locateHeader();
    bool readHeader(QzArchiveItem* item);

    uint64_t dataStart = 0;
    uint32_t headerLength = 0;  // expanded bytes before the data fork
};
