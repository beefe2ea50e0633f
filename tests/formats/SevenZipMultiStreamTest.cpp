// A 7z volume set with a volume no one brings (the split listener answers
// that no one answered): the volume is left out where the set's layout puts
// it, reads end where it begins, and the volumes behind it are read in
// their places; only while every volume there agrees with that layout.
#include "formats/SevenZipMultiStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/object/QzException.h"
#include "tests/support/FileBytes.h"
#include "tests/support/SplitListenerDouble.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::ListenerDouble;

// A set of 100 bytes in volumes of 32: 32, 32, 32 and 4. Its start header
// says where the archive ends: 32 + 60 (the offset of the end header) + 8
// (its size).
constexpr uint32_t kVolume = 32;
constexpr uint32_t kLength = 100;

std::string setBytes() {
    std::string bytes = std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(6, '\0');
    for (uint64_t field : {uint64_t{60}, uint64_t{8}})
        for (int i = 0; i < 8; ++i)
            bytes += static_cast<char>((field >> (8 * i)) & 0xFF);
    bytes += std::string(4, '\0');
    return bytes + testsupport::pattern(kLength - bytes.size(), 7);
}

class SevenZipMultiStreamTest : public testing::Test {
  protected:
    // Writes the volumes of the set in where but the one missing, volume
    // changed longer or shorter by resized bytes; opens the set with a
    // listener that says no one answered.
    QzPtr<QzStream> open(testsupport::TempFolder const& where, uint32_t missing,
                         uint32_t changed = ~0u, int resized = 0) {
        for (uint32_t volume = 0; volume * kVolume < kLength; ++volume) {
            if (volume == missing) continue;
            std::string part = whole.substr(volume * kVolume, kVolume);
            if (volume == changed) part.resize(part.size() + resized, 'x');
            char name[16];
            std::snprintf(name, sizeof name, "x.7z.%03u", volume + 1);
            testsupport::writeFile(where.path(name), part);
        }
        std::wstring const path = testsupport::widen(where.path("x.7z.001"));
        listener->answer = [](size_t, QzString&) { return QzSplitAnswer::Unanswered; };
        return SevenZipMultiStream::create(listener.get(), path.c_str(), 0);
    }
    // What a read of up to count bytes at offset gives.
    static std::string readAt(QzStream& set, uint64_t offset, uint32_t count) {
        EXPECT_EQ(set.seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT),
                  offset);
        EXPECT_EQ(set.tell(), offset);
        std::string bytes(count, '\0');
        bytes.resize(qzStreamReadFull(&set, bytes.data(), count));
        return bytes;
    }

    testsupport::TempFolder folder;
    QzPtr<ListenerDouble> listener = ListenerDouble::create();
    std::string const whole = setBytes();
};

// Where reads of a set without its second volume start, and what they give:
// bytes up to the gap, nothing inside it, all behind it.
struct GapRead {
    char const* what;
    uint64_t offset;
    uint32_t count;
    uint64_t ends;  // the end of what the read gives
};

GapRead const kGapReads[] = {
    {.what = "from the start", .offset = 0, .count = kLength, .ends = kVolume},
    {.what = "up to the gap", .offset = 20, .count = 12, .ends = kVolume},
    {.what = "inside the gap", .offset = 40, .count = 10, .ends = 40},
    {.what = "at the gap's end", .offset = 2 * kVolume, .count = kLength, .ends = kLength},
    {.what = "over the last boundary", .offset = 90, .count = 8, .ends = 98},
};

TEST_F(SevenZipMultiStreamTest, AVolumeNoOneBringsIsLeftOutInItsPlace) {
    QzPtr<QzStream> const set = open(folder, 1);
    for (GapRead const& row : kGapReads) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(readAt(*set, row.offset, row.count),
                  whole.substr(row.offset, row.ends - row.offset));
    }
    EXPECT_EQ(set->seek(-8, Qz_SEEK_END, Qz_SEGMENT_CURRENT), kLength - 8);
    // Asked for once, by its name; neither the set nor a clone asks again.
    QzPtr<QzStream> const copy = set->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(readAt(*copy, 70, 20), whole.substr(70, 20));
    EXPECT_EQ(readAt(*copy, 0, kLength), whole.substr(0, kVolume));
    ASSERT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(listener->calls[0].segment, 1u);
    EXPECT_EQ(listener->calls[0].name, "x.7z.002");
}

TEST_F(SevenZipMultiStreamTest, TheLastVolumeLeftOutEndsTheData) {
    QzPtr<QzStream> const set = open(folder, 3);
    EXPECT_EQ(readAt(*set, 80, kLength), whole.substr(80, 3 * kVolume - 80));
    EXPECT_EQ(readAt(*set, 97, 3), "");
    EXPECT_EQ(set->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT), kLength);
}

// A volume there that is not as long as the layout says: the places behind
// the gap are not known, and a seek there fails; before it, reads go on.
struct BrokenLayout {
    char const* what;
    uint32_t changed;
    int resized;
    uint64_t target;  // a place in the changed volume
};

BrokenLayout const kBrokenLayouts[] = {
    {.what = "a middle volume shorter", .changed = 2, .resized = -2, .target = 2 * kVolume + 4},
    {.what = "the last volume longer", .changed = 3, .resized = 1, .target = kLength - 1},
};

TEST_F(SevenZipMultiStreamTest, AVolumeAgainstTheLayoutLeavesThePlacesBehindTheGapUnknown) {
    for (BrokenLayout const& row : kBrokenLayouts) {
        SCOPED_TRACE(row.what);
        testsupport::TempFolder const where;
        QzPtr<QzStream> const set = open(where, 1, row.changed, row.resized);
        EXPECT_THROW(set->seek(static_cast<int64_t>(row.target), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT),
                     QzException);
        EXPECT_EQ(readAt(*set, 4, 40), whole.substr(4, kVolume - 4));
    }
}

}  // namespace
