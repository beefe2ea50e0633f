#pragma once
// The entry of a tar archive. For now only the header checksum test, which
// format detection uses on the first block of a file.
#include <cstdint>

class TarArchiveItem {
  public:
    // Pass checksum 0xffffffff to take the expected value from the block's
    // own checksum field.
    static constexpr uint32_t kChecksumFromHeader = 0xffffffffu;

    // Whether the unsigned byte sum of the 512-byte block, its 8 checksum
    // bytes counted as blanks, equals checksum. A checksum field that is all
    // blanks or holds no octal number gives false. A null block throws 104.
    static bool verifyCheckSum(unsigned char const* block, uint32_t checksum);
};
