// The value codecs: numbers never wrap, names by table, Base64, UTF-8, dates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/object/QzException.h"
#include "options/xml/XMLValueCodecs.h"

namespace {

struct NumberCase {
    char const* text;
    bool ok;
    unsigned long long value = 0;
};

class ReadNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumber, ReadsOrLeavesTheTargetAlone) {
    NumberCase const& c = GetParam();
    unsigned long long v64 = 7;
    EXPECT_EQ(qzReadUINT64(c.text, v64), c.ok) << c.text;
    EXPECT_EQ(v64, c.ok ? c.value : 7ull) << c.text;
    unsigned int v32 = 7;
    bool fits32 = c.ok && c.value <= 0xFFFFFFFFull;
    EXPECT_EQ(qzReadUINT32(c.text, v32), fits32) << c.text;
    EXPECT_EQ(v32, fits32 ? c.value : 7u) << c.text;
    unsigned short v16 = 7;
    bool fits16 = c.ok && c.value <= 0xFFFFull;
    EXPECT_EQ(qzReadUINT16(c.text, v16), fits16) << c.text;
    EXPECT_EQ(v16, fits16 ? c.value : 7u) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadNumber,
    testing::Values(NumberCase{.text = "  42 rest", .ok = true, .value = 42},
                    NumberCase{.text = "0", .ok = true, .value = 0},
                    NumberCase{.text = "0x", .ok = true, .value = 0},
                    NumberCase{.text = "x", .ok = true, .value = 0},
                    NumberCase{.text = "017", .ok = true, .value = 15},
                    NumberCase{.text = "0x1F", .ok = true, .value = 31},
                    NumberCase{.text = "1a", .ok = true, .value = 20},
                    NumberCase{.text = "65535", .ok = true, .value = 65535},
                    NumberCase{.text = "65536", .ok = true, .value = 65536},
                    NumberCase{.text = "4294967295", .ok = true, .value = 4294967295ull},
                    NumberCase{.text = "4294967296", .ok = true, .value = 4294967296ull},
                    NumberCase{.text = "0xffffffffffffffff", .ok = true, .value = ~0ull},
                    NumberCase{.text = "18446744073709551616", .ok = false},
                    NumberCase{.text = "-1", .ok = false}, NumberCase{.text = "+1", .ok = false},
                    NumberCase{.text = "", .ok = false}, NumberCase{.text = "none", .ok = false}));

TEST(WriteNumber, BasesAsTheDocumentsWriteThem) {
    char buffer[24];
    qzWriteUINT32(buffer, 0, 8);
    EXPECT_STREQ(buffer, "00");
    qzWriteUINT32(buffer, 0, 16);
    EXPECT_STREQ(buffer, "0x0");
    for (int base : {10, 2, 0}) {
        qzWriteUINT32(buffer, 0xFFFFFFFFu, base);
        EXPECT_STREQ(buffer, "4294967295");
    }
    qzWriteUINT64(buffer, ~0ull, 10);
    EXPECT_STREQ(buffer, "18446744073709551615");
    qzWriteUINT16(buffer, 0xABCD, 16);
    EXPECT_STREQ(buffer, "0xabcd");
}

TEST(NameTables, CaseInsensitiveNamesAndFirstRowWins) {
    static _NAME_CODE const table[] = {
        {"store", 0}, {"deflate", 8}, {"zip", 8}, {"Deflate", 9}, {nullptr, 0}};
    unsigned int code = 99;
    EXPECT_TRUE(qzFindCodeByName(table, "DEFLATE", &code));
    EXPECT_EQ(code, 8u);
    EXPECT_FALSE(qzFindCodeByName(table, "bzip2", &code));
    EXPECT_EQ(code, 8u);
    char const* name = nullptr;
    EXPECT_TRUE(qzFindNameByCode(table, 8, &name));
    EXPECT_STREQ(name, "deflate");
    EXPECT_FALSE(qzFindNameByCode(table, 1, &name));
    EXPECT_THROW(qzFindCodeByName(table, nullptr, &code), QzException);
    EXPECT_THROW(qzFindNameByCode(nullptr, 0, &name), QzException);
}

TEST(Base64, EncodesOnOneLineAndDecodesLeniently) {
    struct {
        char const* data;
        char const* text;
    } const cases[] = {{"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}};
    for (auto const& c : cases) {
        QzBuffer out;
        unsigned int n = static_cast<unsigned int>(std::strlen(c.data));
        EXPECT_EQ(qzEncodeBase64(out, reinterpret_cast<unsigned char const*>(c.data), n),
                  n * 4 / 3 + 4);
        EXPECT_STREQ(reinterpret_cast<char const*>(out.getData()), c.text);
    }
    std::string sixty(60, 'z');
    QzBuffer out;
    qzEncodeBase64(out, reinterpret_cast<unsigned char const*>(sixty.data()), 60);
    std::string text(reinterpret_cast<char const*>(out.getData()));
    EXPECT_EQ(text.size(), 80u);
    EXPECT_EQ(text.find('\n'), std::string::npos);

    QzBuffer decoded;
    EXPECT_EQ(qzDecodeBase64(decoded, "YW\r\nJj\tZA==", 0xFFFFFFFFu), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(decoded.getData()), 4), "abcd");
    EXPECT_EQ(qzDecodeBase64(decoded, "YWI=YWJj", 0xFFFFFFFFu), 2u);
    EXPECT_EQ(qzDecodeBase64(decoded, "YWJjZ", 0xFFFFFFFFu),
              3u);  // a lone last character carries nothing
    QzBuffer untouched;
    untouched.assign("keep", 4);
    EXPECT_EQ(qzDecodeBase64(untouched, "", 0xFFFFFFFFu), 0u);
    EXPECT_EQ(qzDecodeBase64(untouched, "*YWJj", 0xFFFFFFFFu), 0u);
    EXPECT_EQ(qzDecodeBase64(untouched, "Y", 0xFFFFFFFFu), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(untouched.getData()), 4), "keep");
}

TEST(UTF8, RoundTripsAndEmptyTextsReadAsEmpty) {
    qzInitLocale(false);
    wchar_t const* text = L"na\u00efve \u20ac \U0001F600";
    QzBuffer out;
    qzEncodeUTF8(out, text);
    EXPECT_STREQ(reinterpret_cast<char const*>(out.getData()),
                 "na\xC3\xAFve \xE2\x82\xAC \xF0\x9F\x98\x80");
    QzString back;
    qzDecodeUTF8(back, reinterpret_cast<char const*>(out.getData()));
    EXPECT_EQ(QzString::compare(back.c_str(), text), 0);
    qzEncodeUTF8(out, L"");
    EXPECT_EQ(out.getData()[0], 0);
    QzBuffer none;
    qzEncodeUTF8(none, nullptr);
    EXPECT_TRUE(none.isEmpty());
    qzDecodeUTF8(back, nullptr);
    EXPECT_EQ(back.length(), 0u);
}

TEST(Dates, FixedFormInUTCAndStrictReading) {
    char buffer[20];
    qzWriteDate(buffer, QzDate());
    EXPECT_STREQ(buffer, "1970-01-01 00:00:00");
    QzDate date(static_cast<unsigned long long>(1272715200));  // 2010-05-01 12:00:00 UTC
    qzWriteDate(buffer, date);
    EXPECT_STREQ(buffer, "2010-05-01 12:00:00");
    QzDate read(static_cast<unsigned long long>(5));
    EXPECT_TRUE(qzReadDate("1970-01-01 00:00:00", read));
    EXPECT_EQ(read.getStdTime64(), 0);
    EXPECT_TRUE(qzReadDate("2010-05-01   12:00:00", read));
    EXPECT_EQ(read, date);
    for (char const* bad :
         {"2010-05-01", "2010-05-01 12:00", "2010-13-01 00:00:00", "2010-00-10 00:00:00",
          "1899-01-01 00:00:00", "2010-05-32 00:00:00", "99999-01-01 00:00:00", "x"}) {
        QzDate kept(static_cast<unsigned long long>(9));
        EXPECT_FALSE(qzReadDate(bad, kept)) << bad;
        EXPECT_EQ(kept.getStdTime64(), 9) << bad;
    }
    EXPECT_THROW(qzReadDate(nullptr, read), QzException);
    EXPECT_THROW(qzWriteDate(nullptr, date), QzException);
}

}  // namespace
