/*
 * Pins down the value that names a compression method together with its level and options. Fixed
 * tables give name, version and capability bits for an id. A stored choice keeps the id in one
 * byte, normalises level and options by the rules of that id, and travels as a six-byte record.
 * The tests fill a choice through constructors, setters or load and read it back through the
 * getters, mostly by way of expectChoice. The last test walks the session's iterators, which
 * filter one shared table by capability bits.
 */
#include "codec/QzCompressMethod.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"

namespace {

using testing::Field;
using testing::Throws;

auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

// A plain cast for each character, which suits the ASCII names of the table. A null name gives an
// empty string and so fails the comparison instead of crashing.
std::string narrow(wchar_t const* text) {
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

// capabilities is a bit set. The 2 of Implode is Offered alone, 3 adds Compress, and 15 has
// CentralDirectory and Piecewise as well.
struct MethodRow {
    uint32_t id;
    char const* name;
    uint16_t version;
    uint32_t capabilities;
};

// Every id the system knows. Any id not here is "Unknown", version 0, no
// capabilities.
constexpr MethodRow kKnown[] = {
    {0, "Store", 10, 0},      {1, "Shrunk", 0, 0},         {2, "Reduce", 0, 0},
    {3, "Reduce", 0, 0},      {4, "Reduce", 0, 0},         {5, "Reduce", 0, 0},
    {6, "Implode", 10, 2},    {7, "Tokenize", 0, 0},       {8, "Deflate", 20, 15},
    {9, "Deflate64", 21, 15}, {10, "VKT Implode", 25, 15}, {12, "BZip2", 46, 15},
    {14, "LZMA", 63, 3},      {16, "IBMCMPSC", 64, 0},     {97, "WavPack", 63, 0},
    {98, "PPMd", 63, 3},      {0x10000, "Unknown", 0, 0},
};

TEST(QzCompressMethodTableTest, EveryIdHasItsNameVersionAndCapabilities) {
    std::map<uint32_t, MethodRow> known;
    for (MethodRow const& row : kKnown)
        known[row.id] = row;
    std::vector<uint32_t> ids;
    // Runs past 255 because the static functions take the full id: 0x108 ends in the byte of
    // Deflate and must still be Unknown.
    for (uint32_t id = 0; id < 0x300; ++id)
        ids.push_back(id);
    // Ids whose low byte is a known method are still unknown as themselves.
    for (uint32_t id : {0x10000u, 0x10008u, 0x1000Au, 0x80000008u, 0xFFFFFFFFu})
        ids.push_back(id);

    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        auto const found = known.find(id);
        MethodRow const want =
            found != known.end() ? found->second : MethodRow{id, "Unknown", 0, 0};
        auto const method = static_cast<Qz_COMPRESS_METHOD>(id);
        EXPECT_EQ(narrow(QzCompressMethod::getName(method)), want.name);
        EXPECT_EQ(QzCompressMethod::getVersion(method), want.version);
        EXPECT_EQ(QzCompressMethod::getCapabilities(method), want.capabilities);
        // Larger ids cannot go through the object, because setMethodID keeps the low byte: 0x108
        // would be stored as 8 and read back as Deflate.
        if (id < 256) {
            // The member forms read the stored id.
            QzCompressMethod choice;
            choice.setMethodID(method);
            EXPECT_EQ(narrow(choice.getName()), want.name);
            EXPECT_EQ(choice.getVersion(), want.version);
            EXPECT_EQ(choice.getCapabilities(), want.capabilities);
        }
    }
}

TEST(QzCompressMethodTableTest, CapabilityBitsSelectTheirMethods) {
    struct Bit {
        uint32_t bit;
        std::vector<uint32_t> ids;
    };
    Bit const bits[] = {
        {QzCompressCaps::Compress, {8, 9, 10, 12, 14, 98}},
        {QzCompressCaps::Offered, {6, 8, 9, 10, 12, 14, 98}},
        {QzCompressCaps::CentralDirectory, {8, 9, 10, 12}},
        {QzCompressCaps::Piecewise, {8, 9, 10, 12}},
    };
    for (Bit const& b : bits) {
        SCOPED_TRACE(b.bit);
        std::vector<uint32_t> have;
        // Ids are gathered in ascending order, so the expected lists have to be sorted.
        for (uint32_t id = 0; id < 256; ++id)
            if (QzCompressMethod::getCapabilities(static_cast<Qz_COMPRESS_METHOD>(id)) & b.bit)
                have.push_back(id);
        EXPECT_EQ(have, b.ids);
    }
}

TEST(QzCompressMethodTableTest, NamesAreConstantText) {
    wchar_t const* first = QzCompressMethod::getName(Qz_COMPRESS_DEFLATE);
    // Compares the pointers and not the text: repeated calls must return the same storage.
    EXPECT_EQ(first, QzCompressMethod::getName(Qz_COMPRESS_DEFLATE));
    EXPECT_EQ(std::wcscmp(QzCompressMethod::getName(static_cast<Qz_COMPRESS_METHOD>(3)), L"Reduce"),
              0);
    EXPECT_EQ(
        std::wcscmp(QzCompressMethod::getName(static_cast<Qz_COMPRESS_METHOD>(99)), L"Unknown"), 0);
}

void expectChoice(QzCompressMethod const& m, uint32_t id, uint16_t level, uint16_t options) {
    EXPECT_EQ(m.getMethodID(), id);
    EXPECT_EQ(m.getLevel(), level);
    EXPECT_EQ(m.getOptions(), options);
}

TEST(QzCompressMethodTest, DefaultIsDeflateLevelFive) {
    expectChoice(QzCompressMethod(), 8, 5, 0);
}

TEST(QzCompressMethodTest, IdConstructorGivesDefaultLevel) {
    struct Case {
        uint32_t id;
        uint16_t level;
    };
    // The level is a different quantity for each group: a dictionary size in bytes for 6 and 10, a
    // block size for 12, the model order for 98. Ids without a rule of their own, such as 200,
    // start at 0.
    Case const cases[] = {{0, 0},  {1, 0},  {6, 4096}, {8, 5},  {9, 5},   {10, 4096},
                          {12, 9}, {14, 0}, {16, 0},   {97, 0}, {98, 16}, {200, 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.id);
        expectChoice(QzCompressMethod(static_cast<Qz_COMPRESS_METHOD>(c.id)), c.id, c.level, 0);
    }
}

struct NormaliseCase {
    uint32_t id;
    uint16_t level;
    uint16_t options;
    uint32_t wantId;
    uint16_t wantLevel;
    uint16_t wantOptions;
};

class QzCompressMethodNormaliseTest : public testing::TestWithParam<NormaliseCase> {};

TEST_P(QzCompressMethodNormaliseTest, SetMethodNormalisesLevelAndOptions) {
    NormaliseCase const& c = GetParam();
    QzCompressMethod m;
    m.setMethod(static_cast<Qz_COMPRESS_METHOD>(c.id), c.level, c.options);
    expectChoice(m, c.wantId, c.wantLevel, c.wantOptions);

    // A record of the choice loads back to the same values.
    unsigned char record[6];
    ASSERT_EQ(m.save(record, sizeof record, 0), 6u);
    // Built as Store with level 0, so for the other ids a match can come only from the record.
    QzCompressMethod loaded(Qz_COMPRESS_STORE);
    ASSERT_EQ(loaded.load(record, sizeof record, 0), 6u);
    expectChoice(loaded, c.wantId, c.wantLevel, c.wantOptions);
}

// Each row is a request followed by what must be read back. Deflate asked for 0xFFFF and 0x102
// gives level 9 and options 2, the low byte of 0x102. PPMd asked for 40 and 300 gives order 16 and
// 256 MiB. The rows also pass through save and load, so a normalised choice must not change when
// it is normalised again.
INSTANTIATE_TEST_SUITE_P(
    Methods, QzCompressMethodNormaliseTest,
    testing::Values(
        // Store keeps no level, whatever is asked.
        NormaliseCase{0, 7, 3, 0, 0, 3}, NormaliseCase{0, 0xFFFF, 0, 0, 0, 0},
        // Dictionary methods: only 1024 and 2048 choose the small sizes.
        NormaliseCase{10, 2048, 0, 10, 2048, 0}, NormaliseCase{10, 1024, 1, 10, 1024, 1},
        NormaliseCase{10, 3000, 0, 10, 4096, 0}, NormaliseCase{10, 0, 0, 10, 4096, 0},
        NormaliseCase{10, 4096, 2, 10, 4096, 2}, NormaliseCase{10, 1, 0, 10, 4096, 0},
        NormaliseCase{6, 1024, 0, 6, 1024, 0}, NormaliseCase{6, 2048, 0, 6, 2048, 0},
        NormaliseCase{6, 8192, 0, 6, 4096, 0},
        // Deflate and Deflate64: 0 is the default, above 9 is 9.
        NormaliseCase{8, 0, 0, 8, 5, 0}, NormaliseCase{8, 1, 2, 8, 1, 2},
        NormaliseCase{8, 9, 0, 8, 9, 0}, NormaliseCase{8, 12, 0, 8, 9, 0},
        NormaliseCase{8, 0xFFFF, 0x102, 8, 9, 2}, NormaliseCase{9, 0, 0, 9, 5, 0},
        NormaliseCase{9, 10, 0, 9, 9, 0},
        // BZip2: block size 1 to 9, default 9.
        NormaliseCase{12, 0, 0, 12, 9, 0}, NormaliseCase{12, 1, 0, 12, 1, 0},
        NormaliseCase{12, 10, 0, 12, 9, 0},
        // PPMd: order 2 to 16, memory of 256 MiB and more read back as 256.
        NormaliseCase{98, 0, 0, 98, 16, 0}, NormaliseCase{98, 1, 0, 98, 2, 0},
        NormaliseCase{98, 2, 10, 98, 2, 10}, NormaliseCase{98, 16, 255, 98, 16, 255},
        NormaliseCase{98, 17, 0, 98, 16, 0}, NormaliseCase{98, 40, 300, 98, 16, 256},
        NormaliseCase{98, 6, 256, 98, 6, 256}, NormaliseCase{98, 6, 0xFFFF, 98, 6, 256},
        // Other ids keep the low bytes as given.
        NormaliseCase{14, 0x1FF, 0x1AB, 14, 0xFF, 0xAB},
        NormaliseCase{200, 0x123, 0x456, 200, 0x23, 0x56}, NormaliseCase{11, 77, 88, 11, 77, 88},
        // The id is one byte: a larger id keeps its low byte, and the
        // level follows that byte's rules.
        NormaliseCase{0x108, 0, 0, 8, 5, 0}));

TEST(QzCompressMethodTest, PpmdMemoryFlagLivesInTheLevelByte) {
    QzCompressMethod m;
    // The options byte cannot hold 256, so that size is kept as a flag in the level byte with an
    // options byte of 0. Asking for 300 sets the flag, 255 must clear it and 256 sets it again,
    // all without touching order 16.
    m.setMethod(Qz_COMPRESS_PPMD, 40, 300);
    m.setOptions(255);
    expectChoice(m, 98, 16, 255);
    m.setOptions(256);
    expectChoice(m, 98, 16, 256);
    // Setting the level replaces the whole byte, flag included.
    m.setLevel(8);
    // With the flag gone the options byte is read as it stands, so 256 turns into 0. To keep a 256
    // MiB memory, set the level first and the options after it, or use setMethod.
    expectChoice(m, 98, 8, 0);
}

TEST(QzCompressMethodTest, SetMethodIdKeepsStoredBytes) {
    QzCompressMethod m;  // 8, 5, 0
    // Swaps the id without normalising the other bytes. Dictionary levels are stored in units of
    // 1024, so the 5 reads as 5120, a level that setMethod would turn into 4096. Going back to
    // Deflate finds the same 5 again.
    m.setMethodID(Qz_COMPRESS_VKT_IMPLODE);
    // The level byte 5 now reads as a 5 KiB dictionary.
    expectChoice(m, 10, 5120, 0);
    m.setMethodID(Qz_COMPRESS_DEFLATE);
    expectChoice(m, 8, 5, 0);
    m.setMethodID(static_cast<Qz_COMPRESS_METHOD>(0x10E));
    EXPECT_EQ(m.getMethodID(), Qz_COMPRESS_LZMA);
}

TEST(QzCompressMethodTest, SetLevelAndSetOptionsFollowTheStoredId) {
    QzCompressMethod m(Qz_COMPRESS_BZIP2);
    // The rules come from the id already stored: 0 becomes block size 9 for BZip2, while 2048 is
    // kept for Implode as a dictionary size.
    m.setLevel(0);
    EXPECT_EQ(m.getLevel(), 9);
    m.setLevel(3);
    EXPECT_EQ(m.getLevel(), 3);
    m.setOptions(0x1FE);
    EXPECT_EQ(m.getOptions(), 0xFE);
    QzCompressMethod v(Qz_COMPRESS_IMPLODE);
    v.setLevel(2048);
    EXPECT_EQ(v.getLevel(), 2048);
}

TEST(QzCompressMethodTest, CopiesAreIndependentValues) {
    QzCompressMethod a;
    a.setMethod(Qz_COMPRESS_PPMD, 6, 300);
    QzCompressMethod b = a;
    // A new level also drops the PPMd memory flag of the copy, hence options 0 for b while a still
    // reports 256.
    b.setLevel(4);
    expectChoice(a, 98, 6, 256);
    expectChoice(b, 98, 4, 0);
    a = b;
    expectChoice(a, 98, 4, 0);
}

// The record's exact bytes: three little-endian 16-bit fields.
TEST(QzCompressMethodRecordTest, SavesThreeLittleEndianFields) {
    struct Case {
        uint32_t id;
        uint16_t level;
        uint16_t options;
        std::array<unsigned char, 6> bytes;
    };
    // The fields hold what the getters report and not the packed bytes: dictionary 1024 is 0x0400
    // and goes out as 00 04, and a PPMd memory of 256 goes out as 00 01 instead of a flag in the
    // level.
    Case const cases[] = {
        {10, 1024, 1, {0x0A, 0x00, 0x00, 0x04, 0x01, 0x00}},
        {98, 6, 256, {0x62, 0x00, 0x06, 0x00, 0x00, 0x01}},
        {8, 9, 2, {0x08, 0x00, 0x09, 0x00, 0x02, 0x00}},
        {0, 0, 0, {0, 0, 0, 0, 0, 0}},
        {255, 0xAB, 0xCD, {0xFF, 0x00, 0xAB, 0x00, 0xCD, 0x00}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.id);
        QzCompressMethod m;
        m.setMethod(static_cast<Qz_COMPRESS_METHOD>(c.id), c.level, c.options);
        // Two bytes longer than the record and filled with a value that none of the records
        // contains, so a write past the end is seen.
        std::array<unsigned char, 8> out;
        out.fill(0xEE);
        ASSERT_EQ(m.save(out.data(), out.size(), 0), 6u);
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), out.begin()));
        EXPECT_EQ(out[6], 0xEE);  // nothing beyond the record
        EXPECT_EQ(out[7], 0xEE);
        QzCompressMethod back(Qz_COMPRESS_STORE);
        ASSERT_EQ(back.load(c.bytes.data(), 6, 0), 6u);
        expectChoice(back, c.id, m.getLevel(), m.getOptions());
    }
}

TEST(QzCompressMethodRecordTest, SizeMaxIsSixWhateverTheFlags) {
    QzCompressMethod m;
    QzPersistMemory const& persist = m;
    for (unsigned int flags : {0u, 1u, 0xFFFFFFFFu})
        EXPECT_EQ(persist.sizeMax(flags), 6u);
}

TEST(QzCompressMethodRecordTest, LoadNormalisesWhatItReads) {
    struct Case {
        std::array<unsigned char, 6> bytes;
        uint32_t id;
        uint16_t level;
        uint16_t options;
    };
    // Load follows the rules of setMethod, so a record made elsewhere cannot bring in a level out
    // of range. In the fourth row Store drops level 7, and options 0x0103 shrink to 3.
    Case const cases[] = {
        {{0x08, 0x00, 0x00, 0x00, 0x00, 0x00}, 8, 5, 0},
        {{0x0A, 0x00, 0xB8, 0x0B, 0x00, 0x00}, 10, 4096, 0},  // 3000 bytes
        {{0x62, 0x00, 0x28, 0x00, 0x2C, 0x01}, 98, 16, 256},  // order 40, 300 MiB
        {{0x00, 0x00, 0x07, 0x00, 0x03, 0x01}, 0, 0, 3},
        {{0x08, 0x01, 0x07, 0x00, 0x00, 0x00}, 8, 7, 0},  // id 0x108: its low byte
    };
    for (Case const& c : cases) {
        QzCompressMethod m(Qz_COMPRESS_STORE);
        EXPECT_EQ(m.load(c.bytes.data(), 6, 0), 6u);
        expectChoice(m, c.id, c.level, c.options);
    }
}

TEST(QzCompressMethodRecordTest, LoadLooksAtSixBytesOnly) {
    unsigned char const record[9] = {0x0C, 0x00, 0x03, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
    QzCompressMethod m;
    // The return value is the number of bytes used, 6 and not the 9 offered, which lets a caller
    // step on to what follows the record.
    EXPECT_EQ(m.load(record, sizeof record, 0), 6u);
    expectChoice(m, 12, 3, 0);
}

TEST(QzCompressMethodRecordTest, ShortOrMissingRecordIsRefused) {
    unsigned char const record[6] = {0x0C, 0x00, 0x03, 0x00, 0x01, 0x00};
    // Sizes 1 to 5 are a short record and give InvalidArgument. Size 0 or a null pointer counts as
    // no record at all and gives MissingObject.
    for (unsigned int size = 1; size < 6; ++size) {
        SCOPED_TRACE(size);
        QzCompressMethod m;
        EXPECT_THAT([&] { m.load(record, size, 0); }, throwsCode(QzErr::InvalidArgument));
        expectChoice(m, 8, 5, 0);  // all fields are read before any is applied
    }
    QzCompressMethod m;
    EXPECT_THAT([&] { m.load(record, 0, 0); }, throwsCode(QzErr::MissingObject));
    EXPECT_THAT([&] { m.load(nullptr, 6, 0); }, throwsCode(QzErr::MissingObject));
    expectChoice(m, 8, 5, 0);
}

TEST(QzCompressMethodRecordTest, SaveIntoTooSmallBufferWritesNothing) {
    QzCompressMethod m(Qz_COMPRESS_BZIP2);
    std::array<unsigned char, 6> out;
    out.fill(0xEE);
    // The buffer is filled once and inspected after the last refusal, so a byte written by one of
    // these calls would show. The size therefore has to be checked before the first field is
    // stored.
    for (unsigned int size = 1; size < 6; ++size) {
        SCOPED_TRACE(size);
        EXPECT_THAT([&] { m.save(out.data(), size, 0); }, throwsCode(QzErr::InvalidArgument));
    }
    EXPECT_THAT([&] { m.save(out.data(), 0, 0); }, throwsCode(QzErr::MissingObject));
    EXPECT_THAT([&] { m.save(nullptr, 6, 0); }, throwsCode(QzErr::MissingObject));
    for (unsigned char b : out)
        EXPECT_EQ(b, 0xEE);
}

// The session offers the methods this layer registers with it.
TEST(QzCompressMethodOffer, SessionOffersThemInTableOrderFilteredByCapability) {
    qzInitLocale(false);
    QzSessionPtr const session = qzCreateSession(L"en_US.UTF-8");
    ASSERT_TRUE(session);
    // A mask of 0 means no filter, and otherwise one shared bit is enough: Compress with Piecewise
    // still lists 14 and 98, whose capabilities of 3 lack Piecewise. No method has the bit 0x10,
    // so that list is empty. Ids with capabilities 0, such as Store, are absent even for mask 0.
    struct Case {
        unsigned int mask;
        std::vector<uint32_t> ids;
    } const cases[] = {
        {0, {6, 8, 9, 10, 12, 14, 98}},
        {QzCompressCaps::Compress, {8, 9, 10, 12, 14, 98}},
        {QzCompressCaps::Offered, {6, 8, 9, 10, 12, 14, 98}},
        {QzCompressCaps::CentralDirectory, {8, 9, 10, 12}},
        {QzCompressCaps::Piecewise, {8, 9, 10, 12}},
        {QzCompressCaps::Compress | QzCompressCaps::Piecewise, {8, 9, 10, 12, 14, 98}},
        {0x10, {}},
        {0xFFFFFFFF, {6, 8, 9, 10, 12, 14, 98}},
    };
    // Outlives the iterator it was taken from, which works because the entries belong to the table
    // and not to the iterator.
    QzCompressMethod const* firstSeen = nullptr;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.mask);
        QzCompressMethodIteratorPtr it = session->getCompressMethodIterator(c.mask);
        ASSERT_TRUE(it);
        std::vector<uint32_t> ids;
        while (QzCompressMethod const* method = it->next()) {
            ids.push_back(method->getMethodID());
            EXPECT_TRUE(c.mask == 0 || (method->getCapabilities() & c.mask) != 0);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(it->next(), nullptr);  // the end stays the end
        // reset has to work from the finished state as well; next then gives the front of the same
        // filtered list, or null again where that list is empty.
        it->reset();
        QzCompressMethod const* first = it->next();
        if (c.ids.empty()) {
            EXPECT_EQ(first, nullptr);
            continue;
        }
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->getMethodID(), c.ids.front());
        // One process-wide table: every iterator points into it.
        if (first->getMethodID() == 6) {
            if (!firstSeen) firstSeen = first;
            EXPECT_EQ(first, firstSeen);
        }
    }
}

}  // namespace
