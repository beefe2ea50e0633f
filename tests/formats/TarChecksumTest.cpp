// The tar header checksum: the forms of its field, sums over unsigned (and
// signed) bytes, a sum the caller gives, and a null block.
#include "formats/TarArchiveItem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TarBlocks.h"

namespace {

using testsupport::Bytes;
using testsupport::codeOf;
using testsupport::tarHeader;

TEST(TarArchiveItemChecksum, FieldFormsAndSums) {
    Bytes const good = tarHeader();
    EXPECT_TRUE(TarArchiveItem::verifyCheckSum(good.data(), 0xffffffff));
    EXPECT_TRUE(TarArchiveItem::verifyCheckSum(tarHeader(false).data(), 0xffffffff));

    Bytes blanks = good;
    std::memset(blanks.data() + 148, ' ', 8);
    EXPECT_FALSE(TarArchiveItem::verifyCheckSum(blanks.data(), 0xffffffff));
    Bytes nuls = good;
    std::memset(nuls.data() + 148, 0, 8);  // reads as 0, which no block sums to
    EXPECT_FALSE(TarArchiveItem::verifyCheckSum(nuls.data(), 0xffffffff));
    Bytes leading = good;  // leading blanks before the digits are allowed
    std::memmove(leading.data() + 149, good.data() + 148, 6);
    leading[148] = ' ';
    leading[155] = 0;
    EXPECT_TRUE(TarArchiveItem::verifyCheckSum(leading.data(), 0xffffffff));
    Bytes letter = good;
    letter[150] = '9';
    EXPECT_FALSE(TarArchiveItem::verifyCheckSum(letter.data(), 0xffffffff));
    EXPECT_FALSE(TarArchiveItem::verifyCheckSum(Bytes(512, 0).data(), 0xffffffff));

    // A sum taken over signed bytes, as old writers stored it, passes too.
    Bytes high(512, 0);
    std::memcpy(high.data(), "\xE9t\xE9.txt", 7);
    int signedSum = 8 * ' ';
    for (int i = 0; i < 512; ++i)
        if (i < 148 || i >= 156) signedSum += static_cast<signed char>(high[i]);
    char field[9];
    std::snprintf(field, sizeof field, "%06o", signedSum);
    std::memcpy(high.data() + 148, field, 7);
    high[155] = ' ';
    EXPECT_TRUE(TarArchiveItem::verifyCheckSum(high.data(), 0xffffffff));
    std::snprintf(field, sizeof field, "%06o", signedSum - 1);
    std::memcpy(high.data() + 148, field, 7);
    EXPECT_FALSE(TarArchiveItem::verifyCheckSum(high.data(), 0xffffffff));

    // An expected value given by the caller is compared with the sum.
    unsigned sum = 8 * ' ';
    for (int i = 0; i < 512; ++i)
        if (i < 148 || i >= 156) sum += good[i];
    EXPECT_TRUE(TarArchiveItem::verifyCheckSum(good.data(), sum));
    EXPECT_FALSE(TarArchiveItem::verifyCheckSum(good.data(), sum + 1));
    EXPECT_EQ(codeOf([] { TarArchiveItem::verifyCheckSum(nullptr, 0xffffffff); }), 104u);
}

}  // namespace
