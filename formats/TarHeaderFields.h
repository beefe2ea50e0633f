#pragma once
// The 512-byte tar header block: its fields, the number rules (octal,
// base-256) and the checksum, shared by the reading and writing halves of
// TarArchiveItem.
#include <cstdint>

namespace qztar {

struct Field {
    uint32_t offset;
    uint32_t width;
};

constexpr Field kNameField{0, 100};
constexpr Field kModeField{100, 8};
constexpr Field kUidField{108, 8};
constexpr Field kGidField{116, 8};
constexpr Field kSizeField{124, 12};
constexpr Field kTimeField{136, 12};
constexpr Field kChecksumField{148, 8};
constexpr uint32_t kTypeOffset = 156;
constexpr Field kLinkField{157, 100};
constexpr Field kMagicField{257, 8};
constexpr Field kUserNameField{265, 32};
constexpr Field kGroupNameField{297, 32};
constexpr Field kMajorField{329, 8};
constexpr Field kMinorField{337, 8};
constexpr Field kPrefixField{345, 155};
// The old GNU sparse header ('S'): the flag of extension blocks after it
// and the file's real size; in an extension block, its own flag.
constexpr uint32_t kSparseExtendedOffset = 482;
constexpr Field kRealSizeField{483, 12};
constexpr uint32_t kExtensionExtendedOffset = 504;

constexpr uint64_t kNoValue = ~uint64_t{0};
constexpr uint32_t kPermissionBits = 07777;
constexpr uint32_t kTypeFifo = 0010000;
constexpr uint32_t kTypeCharDevice = 0020000;
constexpr uint32_t kTypeDirectory = 0040000;
constexpr uint32_t kTypeBlockDevice = 0060000;
constexpr uint32_t kTypeRegular = 0100000;
constexpr uint32_t kTypeSymlink = 0120000;
constexpr uint32_t kTypeSocket = 0140000;

// "ustar\0" then "00" (ustar, pax); "ustar  \0" (GNU); anything else v7.
enum class Style { V7, Ustar, Gnu };
Style styleOf(unsigned char const* block);

// An octal field: leading blanks skipped, digits up to the field's end or a
// NUL or blank. All blanks, or any other character after the digits, is no
// value (kNoValue); a NUL as the first non-blank reads as 0.
uint64_t readOctal(unsigned char const* field, uint32_t width);
// Octal, or base-256 when the first byte has its top bit set (0x80 for a
// positive number); a negative base-256 number is no value.
uint64_t readNumber(unsigned char const* field, uint32_t width);
// As readNumber, negative base-256 numbers (0xFF first) included; false for
// no value.
bool readSignedNumber(unsigned char const* field, uint32_t width, int64_t& out);
// The size field by readNumber.
uint64_t readSize(unsigned char const* block);
// The unsigned sum of the block with its checksum bytes counted as blanks.
uint64_t blockSum(unsigned char const* block);
// The same over signed bytes, as some old writers summed a block.
int64_t blockSignedSum(unsigned char const* block);

// Whether value fits width - 1 octal digits.
bool fitsOctal(uint64_t value, uint32_t width);
// width - 1 octal digits and a NUL; the value must fit.
void writeOctal(unsigned char* field, uint32_t width, uint64_t value);
// Base-256: 0x80 (or 0xFF for a negative value) and the number big-endian.
void writeBase256(unsigned char* field, uint32_t width, int64_t value);

}  // namespace qztar
