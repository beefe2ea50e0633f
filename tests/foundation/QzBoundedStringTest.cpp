/*
 * Checks bounded copy, append and length functions, case conversion, case-insensitive comparison
 * and integer-to-text conversion, mostly against tables of inputs and exact results. The copy and
 * append tests fill a buffer with a marker, set errno to a known value, make one call and compare
 * result, errno and the whole buffer, so a stray write or a changed errno fails the case. Copy,
 * length and number tests send the same rows through the narrow and the wide function, which must
 * therefore agree. Tests whose outcome depends on character classes first fix LC_CTYPE through a
 * guard object that restores it at the end of the test.
 */
#include "foundation/text/QzBoundedString.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_view_literals;

namespace {

constexpr uint32_t kAll = 0xFFFFFFFFu;  // truncate to fit
constexpr char kFill = 'X';             // marks cells never written
constexpr size_t kBufCells = 16;
constexpr int kErrnoBefore = 77;  // errno must survive a success

// Converts cell by cell without decoding, which is right for the ASCII text passed here. A byte
// above 0x7F would turn into a negative cell where char is signed.
template <typename C>
std::basic_string<C> widen(std::string_view s) {
    return std::basic_string<C>(s.begin(), s.end());
}

// A destination of kBufCells cells: the leading bytes given, kFill after.
// The function is told a destSize of at most kBufCells, so a stray write past
// destSize shows as a changed kFill cell.
template <typename C>
std::vector<C> makeDest(std::string_view initial) {
    // initial may hold at most kBufCells bytes, as the loop below does not check the index. The
    // same function builds the expected buffer, so cells not named in a table row are expected to
    // be kFill.
    std::vector<C> buf(kBufCells, C(kFill));
    for (size_t i = 0; i < initial.size(); ++i)
        buf[i] = C(initial[i]);
    return buf;
}

// ---- bounded copy ---------------------------------------------------------

struct CopyCase {
    char const* name;
    bool nullDest;
    // Counted in cells, not bytes, and including the one for the NUL.
    uint32_t destSize;
    char const* src;  // null for a null source
    uint32_t count;
    int result;
    int errnoAfter;
    // The whole buffer's leading cells afterwards; the rest stays kFill.
    std::string_view expect;
};

// The sv suffix keeps embedded NULs, so "abc\0"sv stands for four cells. On errors the return
// value and errno are the same number; a success leaves errno alone, except the first row, which
// clears it. Truncation pads with NULs up to destSize: "ab" into 6 cells gives four NULs. A plain
// count writes count + 1 cells: count 3 with "ab" gives "ab\0\0", and count 2 into 8 cells touches
// only three.
CopyCase const kCopyCases[] = {
    {"NothingToDoClearsErrno", true, 0, "abc", 0, 0, 0, ""sv},
    {"NullDestWithSize", true, 5, "abc", 1, 22, 22, ""sv},
    {"NullDestTruncateNoSize", true, 0, "abc", kAll, 22, 22, ""sv},
    {"NullSourceEmptiesDest", false, 4, nullptr, 2, 22, 22, "\0"sv},
    // Size 0 gives no cell to empty: nothing may be written.
    {"NullSourceSizeZeroWritesNothing", false, 0, nullptr, 2, 22, 22, ""sv},
    {"TruncateCuts", false, 4, "abcdef", kAll, 0, kErrnoBefore, "abc\0"sv},
    {"TruncatePadsWithNul", false, 6, "ab", kAll, 0, kErrnoBefore, "ab\0\0\0\0"sv},
    {"TruncateSizeOne", false, 1, "abc", kAll, 0, kErrnoBefore, "\0"sv},
    {"TruncateExactFit", false, 4, "abc", kAll, 0, kErrnoBefore, "abc\0"sv},
    // The room test is on count, not on the length of the source.
    {"CountEqualsSizeFailsEvenIfShort", false, 4, "ab", 4, 34, 34, "\0"sv},
    {"CountAboveSize", false, 4, "abcdefgh", 9, 34, 34, "\0"sv},
    {"CountBelowSize", false, 4, "ab", 3, 0, kErrnoBefore, "ab\0\0"sv},
    {"CountCutsSource", false, 8, "abcdef", 2, 0, kErrnoBefore, "ab\0"sv},
    {"CountZero", false, 4, "abc", 0, 0, kErrnoBefore, "\0"sv},
    {"SizeZeroCountZero", false, 0, "abc", 0, 22, 22, ""sv},
    {"SizeZeroTruncate", false, 0, "abc", kAll, 22, 22, ""sv},
    {"FullBuffer", false, 16, "0123456789abcdefghij", kAll, 0, kErrnoBefore, "0123456789abcde\0"sv},
};

template <typename C, typename F>
void runCopyCase(CopyCase const& c, F copy) {
    std::vector<C> buf = makeDest<C>("");
    std::basic_string<C> src = c.src ? widen<C>(c.src) : std::basic_string<C>();
    // Set after the allocations above, directly before the call, so that only the tested function
    // can change it.
    errno = kErrnoBefore;
    int const r =
        copy(c.nullDest ? nullptr : buf.data(), c.destSize, c.src ? src.c_str() : nullptr, c.count);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(errno, c.errnoAfter);
    // Compares all kBufCells cells, so both a missing NUL and a write beyond destSize are caught.
    std::vector<C> const want = makeDest<C>(c.expect);
    EXPECT_EQ(buf, want);
}

class BoundedCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(BoundedCopyTest, Narrow) {
    runCopyCase<char>(GetParam(), qzstrncpy_s);
}

TEST_P(BoundedCopyTest, Wide) {
    runCopyCase<wchar_t>(GetParam(), qzwcsncpy_s);
}

// The name field becomes part of the test name, so names must be unique within the table and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, BoundedCopyTest, ::testing::ValuesIn(kCopyCases),
                         [](auto const& info) { return std::string(info.param.name); });

// The source need not be terminated within count: only count cells are read.
TEST(BoundedCopy, ReadsNoFurtherThanCount) {
    char const src[3] = {'a', 'b', 'c'};  // no NUL
    // Left uninitialised on purpose of the check: the NUL in dest[3] has to come from the call,
    // since src has none to copy.
    char dest[8];
    EXPECT_EQ(qzstrncpy_s(dest, sizeof dest, src, 3), 0);
    EXPECT_STREQ(dest, "abc");
    wchar_t const wsrc[2] = {L'x', L'y'};
    wchar_t wdest[4];
    EXPECT_EQ(qzwcsncpy_s(wdest, 4, wsrc, 2), 0);
    EXPECT_STREQ(wdest, L"xy");
}

// ---- bounded concatenation ------------------------------------------------

struct CatCase {
    char const* name;
    bool nullDest;
    // A view and not a pointer, because some rows need a destination without any NUL and others
    // need bytes after one.
    std::string_view initial;  // leading bytes of dest before the call
    uint32_t destSize;
    char const* src;
    uint32_t count;
    int result;
    int errnoAfter;
    std::string_view expect;
};

// With a count, the append works only if count is below destSize minus the present length,
// whatever the source length. For "ab" in 8 bytes that allows 5 and refuses 6, even for "x". This
// refusal empties dest by overwriting its first byte only, hence "\0b\0". A dest that is already
// full or has no NUL is refused too, but left as it was. With count 2 and source "x" there are two
// NULs: one ends the text, one is put at index 2 + 2.
CatCase const kCatCases[] = {
    {"NothingToDoClearsErrno", true, ""sv, 0, "x", 0, 0, 0, ""sv},
    {"NullDest", true, ""sv, 8, "x", 0, 22, 22, ""sv},
    {"NullDestNoSizeButCount", true, ""sv, 0, "x", 1, 22, 22, ""sv},
    {"SizeZero", false, "ab\0"sv, 0, "x", 1, 34, 34, "ab\0"sv},
    {"NullSourceEmptiesDest", false, "ab\0"sv, 8, nullptr, 1, 22, 22, "\0b\0"sv},
    // Count 0 reads nothing from the source, so a null one is fine.
    {"NullSourceCountZero", false, "ab\0"sv, 8, nullptr, 0, 0, kErrnoBefore, "ab\0"sv},
    {"Unterminated", false, "abcdefgh"sv, 8, "x", 1, 34, 34, "abcdefgh"sv},
    {"UnterminatedTruncate", false, "abcdefgh"sv, 8, "x", kAll, 34, 34, "abcdefgh"sv},
    {"FullEvenWithCountZero", false, "abcdefg\0"sv, 8, "x", 0, 34, 34, "abcdefg\0"sv},
    {"FullTruncate", false, "abcdefg\0"sv, 8, "x", kAll, 34, 34, "abcdefg\0"sv},
    {"SizeOneEmpty", false, "\0"sv, 1, "x", kAll, 34, 34, "\0"sv},
    {"TruncateCuts", false, "abcde\0"sv, 8, "xyz", kAll, 0, kErrnoBefore, "abcdexy\0"sv},
    // The last byte of dest always receives a NUL.
    {"TruncateShortSource", false, "ab\0"sv, 8, "x", kAll, 0, kErrnoBefore, "abx\0XXX\0"sv},
    {"CountAppendsWhole", false, "ab\0"sv, 8, "xyzw", 3, 0, kErrnoBefore, "abxyz\0"sv},
    {"CountBeyondSourceNulAtCount", false, "ab\0"sv, 8, "x", 2, 0, kErrnoBefore, "abx\0\0"sv},
    {"CountFillsToLastByte", false, "ab\0"sv, 8, "xyzuvw", 5, 0, kErrnoBefore, "abxyzuv\0"sv},
    {"CountEqualsRoomEmptiesDest", false, "ab\0"sv, 8, "x", 6, 34, 34, "\0b\0"sv},
    {"CountAboveRoomEmptiesDest", false, "ab\0"sv, 8, "xyzuvwxyz", 9, 34, 34, "\0b\0"sv},
    {"EmptyDest", false, "\0"sv, 4, "abcdef", kAll, 0, kErrnoBefore, "abc\0"sv},
};

class BoundedCatTest : public ::testing::TestWithParam<CatCase> {};

TEST_P(BoundedCatTest, Narrow) {
    CatCase const& c = GetParam();
    // Built even for null-dest rows; the pointer is then not passed on, and the buffer must come
    // out unchanged.
    std::vector<char> buf = makeDest<char>(c.initial);
    errno = kErrnoBefore;
    int const r = qzstrncat_s(c.nullDest ? nullptr : buf.data(), c.destSize, c.src, c.count);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(errno, c.errnoAfter);
    std::vector<char> const want = makeDest<char>(c.expect);
    // Strings made from the full range compare past embedded NULs, which a C string comparison
    // would not.
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(want.begin(), want.end()));
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundedCatTest, ::testing::ValuesIn(kCatCases),
                         [](auto const& info) { return std::string(info.param.name); });

// Repeated appends: the one that does not fit empties dest, and the next
// ones start over; nothing is written past the 8 bytes.
TEST(BoundedCat, RepeatedAppendsNeverOverflow) {
    std::vector<char> buf = makeDest<char>("\0"sv);
    // The length goes 3, then 6. The third append needs 6 + 3 + 1 = 10 bytes, fails and empties
    // dest, so the last two bring it to 3 and 6 again.
    int const results[] = {0, 0, 34, 0, 0};
    for (int want : results)
        EXPECT_EQ(qzstrncat_s(buf.data(), 8, "abc", 3), want);
    EXPECT_STREQ(buf.data(), "abcabc");
    for (size_t i = 8; i < kBufCells; ++i)
        EXPECT_EQ(buf[i], kFill);
}

// ---- bounded length -------------------------------------------------------

TEST(BoundedLength, NarrowAndWide) {
    struct Case {
        char const* text;
        uint32_t max;
        uint32_t length;
    };
    // The result is the smaller of the text length and max; a null text counts as empty.
    Case const cases[] = {
        {"0123456789", 4, 4}, {"0123456789", 10, 10}, {"0123456789", kAll, 10}, {"abc", 0, 0},
        {"", 5, 0},           {nullptr, 5, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(qzstrnlen_s(c.text, c.max), c.length);
        // The empty string is only a placeholder for the null row: the call below passes a null
        // pointer there, not the address of an empty text.
        std::wstring const wide = c.text ? widen<wchar_t>(c.text) : std::wstring();
        EXPECT_EQ(qzwcsnlen_s(c.text ? wide.c_str() : nullptr, c.max), c.length);
    }
}

// An unterminated text is read only up to max (the sanitizer build checks).
TEST(BoundedLength, StopsAtMaxWithoutTerminator) {
    char const narrow[4] = {'a', 'b', 'c', 'd'};
    wchar_t const wide[4] = {L'a', L'b', L'c', L'd'};
    EXPECT_EQ(qzstrnlen_s(narrow, 4), 4u);
    EXPECT_EQ(qzwcsnlen_s(wide, 4), 4u);
}

// ---- case conversion and comparison ---------------------------------------

// Switches LC_CTYPE for one test and puts the old one back.
class CtypeLocale {
  public:
    explicit CtypeLocale(char const* name) {
        // With a null name setlocale only asks for the current setting. The text it returns may be
        // overwritten by the next setlocale call, so it is copied into saved before the switch.
        char const* old = std::setlocale(LC_CTYPE, nullptr);
        saved = old ? old : "C";
        ok = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CtypeLocale() { std::setlocale(LC_CTYPE, saved.c_str()); }
    // False when the system does not have the locale; the old one then stays in force, and tests
    // that depend on the switch skip themselves.
    bool active() const { return ok; }

  private:
    std::string saved;
    bool ok = false;
};

TEST(CaseConversion, NarrowUpperInPlace) {
    CtypeLocale const c("C");
    char text[] = "abc XYZ 09!~\xe9\xff";
    // Compares pointers: the function must return the buffer it was given. The contents are
    // checked by EXPECT_STREQ below.
    EXPECT_EQ(strupr(text), text);
    // Bytes above 0x7F go through toupper as unsigned values: unchanged in "C".
    EXPECT_STREQ(text, "ABC XYZ 09!~\xe9\xff");
}

TEST(CaseConversion, WideLowerAndUpperInPlace) {
    // Accented and Greek letters have case pairs only in a locale that knows them, so this cannot
    // run under "C".
    CtypeLocale const utf8("C.UTF-8");
    if (!utf8.active()) GTEST_SKIP() << "locale C.UTF-8 is not available";
    wchar_t lower[] = L"Abc \u00c9t\u00e9 \u0394 1";
    EXPECT_EQ(wcslwr(lower), lower);
    EXPECT_STREQ(lower, L"abc \u00e9t\u00e9 \u03b4 1");
    wchar_t upper[] = L"Abc \u00c9t\u00e9 \u03b4 1";
    EXPECT_EQ(wcsupr(upper), upper);
    EXPECT_STREQ(upper, L"ABC \u00c9T\u00c9 \u0394 1");
}

// Both results are compared exactly, so the functions must return -1, 0 or 1 and not just a value
// of the right sign.
struct CompareCase {
    wchar_t const* a;
    wchar_t const* b;
    uint32_t n;  // for wcsnicmp
    int icmp;    // wcsicmp(a, b)
    int nicmp;   // wcsnicmp(a, b, n)
};

TEST(CaseInsensitiveCompare, Table) {
    CtypeLocale const c("C");
    // Values compare signed: a negative cell sorts before a large positive one.
    static wchar_t const negative[] = {static_cast<wchar_t>(-5), 0};
    // Taken as unsigned 32-bit values, -5 would be 0xFFFFFFFB, which is above 0x7FFFFFF0, and the
    // order would be reversed.
    static wchar_t const large[] = {static_cast<wchar_t>(0x7FFFFFF0), 0};
    // Where icmp and nicmp differ, n stops the comparison before the first difference: "Abc" and
    // "aBd" agree in two characters, so n = 2 gives 0 while the full comparison reaches c against
    // d and gives -1. An n beyond both texts is harmless, as the comparison ends at the NUL: "ab"
    // against "abc" with n = 10 gives -1.
    CompareCase const cases[] = {
        {L"abc", L"ABC", 3, 0, 0},
        {L"abc", L"abd", 3, -1, -1},
        {L"abd", L"ABC", 3, 1, 1},
        {L"ab", L"abc", 10, -1, -1},
        {L"abc", L"ab", 10, 1, 1},
        {L"", L"", 5, 0, 0},
        {L"", L"a", 5, -1, -1},
        {L"Abc", L"aBd", 2, -1, 0},
        {L"Abc", L"aBd", 3, -1, -1},
        {L"abc", L"abd", 1, -1, 0},
        // n == 0 still compares the first pair.
        {L"a", L"b", 0, -1, -1},
        {L"b", L"a", 0, 1, 1},
        {L"abc", L"Abd", 0, -1, 0},
        // Upper-casing happens before the comparison: '_' (0x5F) lies between
        // 'Z' (0x5A) and 'a' (0x61).
        {L"a", L"_", 1, -1, -1},
        {negative, large, 1, -1, -1},
        {large, negative, 1, 1, 1},
    };
    for (CompareCase const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n=" << c.n << " icmp=" << c.icmp);
        EXPECT_EQ(wcsicmp(c.a, c.b), c.icmp);
        EXPECT_EQ(wcsnicmp(c.a, c.b, c.n), c.nicmp);
    }
}

TEST(CaseInsensitiveCompare, NonAsciiFollowsLocale) {
    CtypeLocale const utf8("C.UTF-8");
    if (!utf8.active()) GTEST_SKIP() << "locale C.UTF-8 is not available";
    EXPECT_EQ(wcsicmp(L"\u00e9t\u00e9", L"\u00c9T\u00c9"), 0);
    EXPECT_EQ(wcsnicmp(L"\u03b4x", L"\u0394y", 1), 0);
    // The Greek letters match without regard to case, so the result comes from x against y, which
    // n = 1 above does not reach.
    EXPECT_EQ(wcsnicmp(L"\u03b4x", L"\u0394y", 2), -1);
}

// ---- number to text ---------------------------------------------------------

enum class Kind { I32, UI32, I64, UI64 };

// One row type serves all four integer types; narrowOf and wideOf cast value to the type that kind
// names.
struct NumberCase {
    Kind kind;
    int64_t value;  // for UI64 the bit pattern
    int radix;
    char const* text;
};

// Only radix 10 writes a minus sign. In other radixes a negative number appears as its 64-bit
// two's complement, and 32-bit signed values are sign-extended first: -1 in radix 16 gives sixteen
// f, not eight. Unsigned 32-bit values are not extended, so 0xDEADBEEF stays at eight digits.
// Digits above 9 are lower-case letters, up to z for 35.
NumberCase const kNumberCases[] = {
    {Kind::I32, -255, 10, "-255"},
    {Kind::I32, -1, 16, "ffffffffffffffff"},
    {Kind::UI32, 255, 16, "ff"},
    {Kind::UI64, 0, 2, "0"},
    {Kind::I32, 0, 10, "0"},
    {Kind::I32, 12345, 10, "12345"},
    {Kind::I32, INT32_MIN, 10, "-2147483648"},
    {Kind::I32, INT32_MIN, 16, "ffffffff80000000"},
    {Kind::I32, INT32_MAX, 10, "2147483647"},
    {Kind::I32, -1, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
    {Kind::I32, 35, 36, "z"},
    {Kind::UI32, UINT32_MAX, 10, "4294967295"},
    {Kind::UI32, 0xDEADBEEF, 16, "deadbeef"},
    {Kind::I64, INT64_MIN, 10, "-9223372036854775808"},
    {Kind::I64, INT64_MIN, 16, "8000000000000000"},
    {Kind::I64, -10, 8, "1777777777777777777766"},
    {Kind::I64, 1099511627776, 10, "1099511627776"},
    {Kind::UI64, -1, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
    {Kind::UI64, -1, 36, "3w5e11264sgsf"},
    {Kind::UI64, -1, 10, "18446744073709551615"},
};

char* narrowOf(NumberCase const& c, char* buf) {
    // There is no default case, so a compiler with switch warnings can point out a new Kind that
    // is not handled here. The return after the switch is reached only for a value outside the
    // enum.
    switch (c.kind) {
        case Kind::I32:
            return qz_i32toa(static_cast<int32_t>(c.value), buf, c.radix);
        case Kind::UI32:
            return qz_ui32toa(static_cast<uint32_t>(c.value), buf, c.radix);
        case Kind::I64:
            return qz_i64toa(c.value, buf, c.radix);
        case Kind::UI64:
            return qz_ui64toa(static_cast<uint64_t>(c.value), buf, c.radix);
    }
    return nullptr;
}

// Must map each Kind to the wide counterpart of the function in narrowOf, because both are checked
// against the same text.
wchar_t* wideOf(NumberCase const& c, wchar_t* buf) {
    switch (c.kind) {
        case Kind::I32:
            return qz_i32tow(static_cast<int32_t>(c.value), buf, c.radix);
        case Kind::UI32:
            return qz_ui32tow(static_cast<uint32_t>(c.value), buf, c.radix);
        case Kind::I64:
            return qz_i64tow(c.value, buf, c.radix);
        case Kind::UI64:
            return qz_ui64tow(static_cast<uint64_t>(c.value), buf, c.radix);
    }
    return nullptr;
}

class NumberToTextTest : public ::testing::TestWithParam<NumberCase> {};

// The text and its NUL are written; nothing behind them.
TEST_P(NumberToTextTest, NarrowAndWide) {
    NumberCase const& c = GetParam();
    std::string const want = c.text;
    // The longest text is 64 binary digits. With its NUL it fills 65 cells, so the marker cell
    // checked at want.size() + 1 is at most index 65 and stays inside the 70.
    std::vector<char> narrow(70, kFill);
    EXPECT_EQ(narrowOf(c, narrow.data()), narrow.data());
    EXPECT_EQ(std::string(narrow.data()), want);
    EXPECT_EQ(narrow[want.size() + 1], kFill);

    std::vector<wchar_t> wide(70, wchar_t(kFill));
    EXPECT_EQ(wideOf(c, wide.data()), wide.data());
    EXPECT_EQ(std::wstring(wide.data()), widen<wchar_t>(want));
    EXPECT_EQ(wide[want.size() + 1], wchar_t(kFill));
}

// Rows have no name field, so gtest numbers them by position; inserting a row in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, NumberToTextTest, ::testing::ValuesIn(kNumberCases));

TEST(NumberToText, NullBufferGivesNull) {
    for (Kind k : {Kind::I32, Kind::UI32, Kind::I64, Kind::UI64}) {
        // The value is not zero, so real digits would have to be written if the null buffer were
        // not noticed first.
        NumberCase const c{k, -42, 10, ""};
        EXPECT_EQ(narrowOf(c, nullptr), nullptr);
        EXPECT_EQ(wideOf(c, nullptr), nullptr);
    }
}

// Every radix 2-36 reads back through strtoull to the same value.
TEST(NumberToText, EveryRadixRoundTrips) {
    // 35, 36 and 1295 lie at the digit borders of radix 36: the largest one-digit value, the
    // smallest with two digits and the largest with two (36 * 36 - 1). The last two values set the
    // top bit, which a signed conversion would get wrong.
    uint64_t const values[] = {0, 1, 35, 36, 1295, 0x8000000000000000ull, UINT64_MAX};
    for (int radix = 2; radix <= 36; ++radix) {
        for (uint64_t v : values) {
            // Exactly enough for the longest result, UINT64_MAX in radix 2: 64 digits and the NUL.
            char buf[65];
            qz_ui64toa(v, buf, radix);
            EXPECT_EQ(std::strtoull(buf, nullptr, radix), v) << "radix " << radix << " " << buf;
        }
    }
}

}  // namespace
