// The text encodings as one group (type 13): one claim reads the first
// lines of text and reports the encoding they begin (uuencode, xxencode or
// BinHex), since the line that decides may come in any order. The group
// itself is never opened.
#include <cstring>

#include "archive/FileFormat.h"
#include "formats/FormatDescriptors.h"
#include "foundation/streams/LineStream.h"

namespace {

constexpr uint32_t kTextLines = 50;
constexpr uint32_t kLineSize = 1024;
constexpr char kBinHexBanner[] = "(This file must be converted with BinHex 4.0)";
constexpr uint32_t kBannerLength = sizeof kBinHexBanner - 1;

bool startsWith(unsigned char const* data, char const* text, size_t length) {
    return std::memcmp(data, text, length) == 0;
}

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t';
}

// The characters of the uuencode alphabet that xxencode lacks.
bool isUuOnly(unsigned char c) {
    return std::strchr("!\"#$%&'()*,./:;<=>?@[\\]^_`", c) != nullptr && c != 0;
}

// After a "begin" line, the body decides: characters only the uuencode
// alphabet has, or lower-case letters, which only xxencode uses. A Base64
// body has both and stays with uudecode. Undecided, the name's guess holds.
Qz_ARCHIVE_TYPE decideBody(QzStream* lines, bool base64, Qz_ARCHIVE_TYPE guess) {
    unsigned char line[kLineSize];
    for (;;) {
        uint32_t const m = lines->read(line, kLineSize);
        if (m == 0) break;
        for (uint32_t i = 0; i < m; ++i) {
            if (isUuOnly(line[i])) return Qz_ARCHIVE_UUE;
            if (line[i] >= 'a' && line[i] <= 'z') return base64 ? Qz_ARCHIVE_UUE : Qz_ARCHIVE_XXE;
        }
    }
    return guess == Qz_ARCHIVE_UUE || guess == Qz_ARCHIVE_XXE ? guess : Qz_ARCHIVE_UNKNOWN;
}

Qz_ARCHIVE_TYPE claimText(FileFormat& probe) {
    QzStream* const stream = probe.stream();
    stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<QzStream> const lines = LineStream::create(stream, QzLineFlags::SkipEmpty, 4096);
    unsigned char line[kLineSize];
    for (uint32_t examined = 0; examined < kTextLines; ++examined) {
        uint32_t const n = lines->read(line, kLineSize);
        if (n == 0) return Qz_ARCHIVE_UNKNOWN;
        for (uint32_t i = 0; i < n; ++i)
            if (line[i] < 9 || line[i] > 0x7F) return Qz_ARCHIVE_UNKNOWN;
        if (n <= 5) continue;
        if (startsWith(line, "begin", 5)) {
            uint32_t at = 5;
            bool base64 = false;
            if (n - at >= 7 && startsWith(line + at, "-base64", 7)) {
                at += 7;
                base64 = true;
            }
            // "beginning of the text" and the like are text: the search
            // goes on.
            if (at >= n || !isBlank(line[at])) continue;
            if (at + 1 < n) return decideBody(lines.get(), base64, probe.nameGuess());
        }
        if (n > kBannerLength - 1 && startsWith(line, kBinHexBanner, kBannerLength))
            return Qz_ARCHIVE_BINHEX;
        if (n > kBannerLength && startsWith(line + n - kBannerLength, kBinHexBanner, kBannerLength))
            return Qz_ARCHIVE_BINHEX;
    }
    return Qz_ARCHIVE_UNKNOWN;
}

// Text is weak evidence: a name ending in one of the encodings' extensions
// puts the claim first.
constexpr Qz_ARCHIVE_TYPE kNames[] = {Qz_ARCHIVE_UUE, Qz_ARCHIVE_XXE, Qz_ARCHIVE_BINHEX,
                                      Qz_ARCHIVE_UNKNOWN};

}  // namespace

QzFormatDescriptor const kEncodedFormat = {
    .type = Qz_ARCHIVE_ENCODED,
    .flags = QzFormatFlag::Group,
    .bid = {.value = QzBid::Text, .claim = &claimText, .namedFor = kNames},
};
