#include "formats/TarArchiveItem.h"

#include "foundation/QzErrors.h"
#include "foundation/QzException.h"

namespace {

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kChecksumOffset = 148;
constexpr uint32_t kChecksumWidth = 8;
constexpr uint64_t kNoValue = ~uint64_t{0};

// An octal header field: leading blanks skipped, digits up to the field's
// end or a NUL or blank. All blanks, or any other character after the
// digits, is no value; a NUL as the first non-blank reads as 0.
uint64_t readOctal(unsigned char const* field, uint32_t width) {
    uint32_t i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    if (i == width) return kNoValue;
    uint64_t value = 0;
    for (; i < width; ++i) {
        unsigned char const c = field[i];
        if (c >= '0' && c <= '7') {
            value = value * 8 + (c - '0');
            continue;
        }
        if (c == 0 || c == ' ') break;
        return kNoValue;
    }
    return value;
}

}  // namespace

bool TarArchiveItem::verifyCheckSum(unsigned char const* block, uint32_t checksum) {
    if (!block) throw QzException(QzErr::InvalidArgument);
    uint64_t expected = checksum;
    if (checksum == kChecksumFromHeader) {
        expected = readOctal(block + kChecksumOffset, kChecksumWidth);
        if (expected == kNoValue) return false;
    }
    // The checksum bytes count as eight blanks.
    uint64_t sum = kChecksumWidth * uint64_t{' '};
    for (uint32_t i = 0; i < kBlockSize; ++i) {
        if (i >= kChecksumOffset && i < kChecksumOffset + kChecksumWidth) continue;
        sum += block[i];
    }
    return sum == expected;
}
