// An entry past 4 GiB: a 5 GiB sparse file archived by Info-ZIP zip and
// tested by our reader through the drivers (read, decoded and checked, not
// written: the disk need not hold it).
#include "tests/zip/ZipExtractPeerTest.h"

namespace {

using namespace zipextractpeer;

TEST_F(ExtractPeerTest, FiveGibibyteSparseFile) {
    if (!testsupport::onPath("zip")) GTEST_SKIP() << "zip is not installed";
    ASSERT_TRUE(shell("mkdir big && truncate -s 5G big/sparse && echo tail >> big/sparse"));
    ASSERT_TRUE(shell("zip -q -1 -r big.zip big"));
    EXPECT_EQ(extract("big.zip", QzExtractFileFlag::Test), 2u);
    EXPECT_TRUE(failures().empty()) << failures().front();
    // The entry was read whole: its size is that of the file.
    uint64_t size = 0;
    for (auto const& n : listener->notices)
        if (n.kind == 'b' && (n.phase & 0xFFFF) == Qz_PROGRESS_EXTRACT_FILE) size = n.value;
    EXPECT_EQ(size, (uint64_t{5} << 30) + 5);
}

}  // namespace
