/*
 * Checks conversion between narrow and wide text, the packing of NUL-terminated lists into one
 * delimited string, and the locale start-up. Most conversion cases go through toNarrow and toWide,
 * which own the output buffer and turn a null result into readable text; tests about the buffer
 * itself call the converters directly. Expected results come from fixed tables or from iconv
 * acting as a reference. Conversions need qzInitLocale to have run, and its first result lasts for
 * the life of the process, so the LocaleStartUp cases run in EXPECT_EXIT children. Two of those
 * build a locale with localedef first and skip when none can be had.
 */
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestLocale.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::ChildChecks;
using testsupport::codeOf;
using testsupport::codesetOf;
using testsupport::HexStyle;
using testsupport::runInLocale;
using testsupport::runQuietly;
using testsupport::TestLocales;
using testsupport::ThreadsafeDeathTests;
using testsupport::toHex;

// Copies the result out of the local buffer before that buffer is destroyed. A null result becomes
// "<null>", so a comparison fails with readable text instead of crashing, and an empty result
// cannot be mistaken for a null one.
std::string toNarrow(wchar_t const* text, unsigned int count, unsigned int codePage,
                     unsigned int* length = nullptr) {
    QzBuffer out;
    unsigned int n = 0;
    char const* narrow = qzUnicode2Code(out, text, count, &n, codePage);
    // Stored for a null result as well, so a caller can check the count in that case too.
    if (length) *length = n;
    return narrow ? std::string(narrow, n) : std::string("<null>");
}

// For text that ends at its own NUL, with no count from the caller.
std::string toNarrow(wchar_t const* text, unsigned int codePage) {
    return toNarrow(text, QZ_COUNT_ALL, codePage);
}

// Passes the byte count explicitly, so a NUL inside bytes reaches the converter and the converter
// has to stop there itself. Empty bytes mean a count of 0, which gives null and so "<null>". The
// result is read up to its terminating NUL, as qzCode2Unicode reports no length.
std::wstring toWide(std::string const& bytes, unsigned int codePage) {
    QzBuffer out;
    wchar_t const* wide =
        qzCode2Unicode(out, bytes.data(), static_cast<unsigned int>(bytes.size()), codePage);
    return wide ? std::wstring(wide) : std::wstring(L"<null>");
}

// ---- UTF-8, in whatever locale this process has ---------------------------------------

class Utf8Conversion : public ::testing::Test {};

// One input and its decoding. bytes is a std::string because some rows hold a NUL in the middle;
// expected has one wchar_t per code point, also outside the BMP.
struct DecodeCase {
    char const* name;
    std::string bytes;
    std::wstring expected;
};

// Joins the fixture to the parameter interface, so the table rows and the plain TEST_F cases share
// the Utf8Conversion base.
class Utf8Decode : public Utf8Conversion, public ::testing::WithParamInterface<DecodeCase> {};

// On failure the input is printed as hex, since many rows are not valid UTF-8 and would not print
// legibly.
TEST_P(Utf8Decode, DecodesOrReplacesOneBadByteAtATime) {
    std::wstring got = toWide(GetParam().bytes, QZ_CP_UTF8);
    EXPECT_EQ(got, GetParam().expected) << toHex(GetParam().bytes, HexStyle::Spaced);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decode,
    ::testing::Values(DecodeCase{"Ascii", "plain text", L"plain text"},
                      DecodeCase{"TwoBytes", "\xC3\xA9", L"\u00e9"},
                      DecodeCase{"ThreeBytes", "\xE2\x82\xAC", L"\u20ac"},
                      DecodeCase{"FourBytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
                      DecodeCase{"Limits",
                                 "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
                                 "\xF4\x8F\xBF\xBF",
                                 L"\x7F\x80\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
                      DecodeCase{"BadByteBetween",
                                 "a\xFF"
                                 "b",
                                 L"a?b"},
                      DecodeCase{"LoneContinuation", "\x80z", L"?z"},
                      DecodeCase{"OverlongTwo", "\xC0\x80\xC1\xBF", L"????"},
                      DecodeCase{"OverlongThree", "\xE0\x80\xAF", L"???"},
                      DecodeCase{"OverlongFour", "\xF0\x8F\xBF\xBF", L"????"},
                      DecodeCase{"Surrogate", "\xED\xA0\x80", L"???"},
                      DecodeCase{"LastBeforeSurrogates", "\xED\x9F\xBF", L"\uD7FF"},
                      DecodeCase{"AboveTheLastCodePoint", "\xF4\x90\x80\x80", L"????"},
                      DecodeCase{"LeadBytesF5AndUp", "\xF5\x80\x80\x80\xFE\xFF", L"??????"},
                      // An incomplete sequence costs one "?" per byte, and what follows is
                      // read afresh.
                      DecodeCase{"TruncatedInTheMiddle",
                                 "\xE2\x82"
                                 "A",
                                 L"??A"},
                      DecodeCase{"TruncatedAtTheEnd", "ok\xF0\x9F\x98", L"ok???"},
                      DecodeCase{"BadSecondByteStartsANewSequence", "\xC3\xC3\xA9", L"?\u00e9"},
                      DecodeCase{"NulEndsTheText", std::string("ab\0cd", 5), L"ab"},
                      DecodeCase{"NulInsideASequence", std::string("\xC3\0x", 3), L"?"}),
    [](auto const& info) { return std::string(info.param.name); });

// The reverse of DecodeCase. text may hold cells that are no code point, such as surrogates, and
// these are expected to come out as one "?" per cell.
struct EncodeCase {
    char const* name;
    std::wstring text;
    std::string expected;
};

// Uses EncodeCase rows over the same base fixture as the decoding table.
class Utf8Encode : public Utf8Conversion, public ::testing::WithParamInterface<EncodeCase> {};

// Passes the full cell count, not QZ_COUNT_ALL, so in the row L"ab\0cd" the converter is offered 5
// cells and must still stop at the NUL.
TEST_P(Utf8Encode, EncodesOrReplacesWhatCannotBeEncoded) {
    EncodeCase const& c = GetParam();
    unsigned int length = 0;
    std::string got =
        toNarrow(c.text.c_str(), static_cast<unsigned int>(c.text.size()), QZ_CP_UTF8, &length);
    EXPECT_EQ(got, c.expected) << toHex(got, HexStyle::Spaced);
    // The reported length is in bytes and leaves out the terminator: one cell U+1F600 gives 4, and
    // the row with the inner NUL gives 2.
    EXPECT_EQ(length, c.expected.size());
}

// Surrogates and values past U+10FFFF are built with wchar_t(...) because an escape in a literal
// may not name them. The cell made from -1 has to be refused whether wchar_t is signed or unsigned
// on the platform.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Encode,
    ::testing::Values(
        EncodeCase{"Ascii", L"abc", "abc"}, EncodeCase{"EAcute", L"\u00e9", "\xC3\xA9"},
        EncodeCase{"OutsideTheBmp", L"\U0001F600", "\xF0\x9F\x98\x80"},
        EncodeCase{"Limits", L"\x7F\x80\u07FF\u0800\uFFFF\U00010000\U0010FFFF",
                   "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        EncodeCase{"Surrogates", std::wstring{L'a', wchar_t(0xD800), wchar_t(0xDFFF), L'b'},
                   "a??b"},
        EncodeCase{"AboveTheLastCodePoint", std::wstring{wchar_t(0x110000), wchar_t(0x7FFFFFFF)},
                   "??"},
        EncodeCase{"Negative", std::wstring{wchar_t(-1), L'z'}, "?z"},
        EncodeCase{"NulEndsTheText", std::wstring(L"ab\0cd", 5), "ab"}),
    [](auto const& info) { return std::string(info.param.name); });

// Bytes that are no text of the code page, kept on request as cells of
// their own and turned back into the same bytes: two such names never
// merge, and a file is made with the bytes an archive stores.
TEST_F(Utf8Conversion, KeptBytesComeBackAsTheyWere) {
    // A kept byte b becomes the cell 0xDC00 + b, so 0x82 is 0xDC82 and 0xFF is 0xDCFF. In
    // "Truncated", C3 A9 is a whole sequence and decodes to U+00E9, while E2 82 lacks its third
    // byte and becomes the two cells 0xDCE2 and 0xDC82. These cells lie in the surrogate range, so
    // no valid UTF-8 decodes to them.
    struct Case {
        char const* label;
        std::string bytes;
        std::wstring kept;
    } const cases[] = {
        {.label = "Latin-1",
         .bytes = "h\x82llo",
         .kept = {L'h', wchar_t(0xDC82), L'l', L'l', L'o'}},
        {.label = "Other", .bytes = "h\x83llo", .kept = {L'h', wchar_t(0xDC83), L'l', L'l', L'o'}},
        {.label = "Truncated",
         .bytes = "\xC3\xA9\xE2\x82",
         .kept = {L'\u00e9', wchar_t(0xDCE2), wchar_t(0xDC82)}},
        {.label = "HighestByte", .bytes = "\xFF", .kept = {wchar_t(0xDCFF)}},
    };
    for (unsigned int page : {QZ_CP_UTF8, QZ_CP_LOCALE}) {
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(c.label) + " in code page " + std::to_string(page));
            // The expected cells hold for UTF-8. In another code set a byte such as 0x82 may be a
            // character of its own and would not be kept.
            if (page == QZ_CP_LOCALE && !qzIsUTF8Locale()) continue;
            // Keeping is asked for with a flag added to the code page, and just for decoding; the
            // way back below passes the plain page and still restores the bytes.
            EXPECT_EQ(toWide(c.bytes, page | QZ_CP_KEEP_BYTES), c.kept);
            EXPECT_EQ(toNarrow(c.kept.c_str(), page), c.bytes);
            EXPECT_TRUE(qzHoldsKeptBytes(c.kept.c_str()));
            // Without the request they are replaced, as before.
            EXPECT_NE(toWide(c.bytes, page).find(L'?'), std::wstring::npos);
        }
    }
    // An ordinary non-ASCII character is not a kept byte, and null text counts as holding none.
    EXPECT_FALSE(qzHoldsKeptBytes(L"h\u00e9llo"));
    EXPECT_FALSE(qzHoldsKeptBytes(nullptr));
    // Cells below 0xDC80 stand for no byte.
    EXPECT_EQ(toNarrow(std::wstring{wchar_t(0xDC7F)}.c_str(), QZ_CP_UTF8), "?");
}

// Relies on a wchar_t wide enough for a whole code point; a surrogate pair would make the size 2
// and stop the test at the ASSERT, before wide[0] is read.
TEST_F(Utf8Conversion, OutsideTheBmpIsFourBytesAndBackOneCell) {
    std::string narrow = toNarrow(L"\U0001F600", QZ_CP_UTF8);
    EXPECT_EQ(narrow, "\xF0\x9F\x98\x80");
    std::wstring wide = toWide(narrow, QZ_CP_UTF8);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(wide[0]), 0x1F600u);
}

// Every Unicode scalar value, against the C library's own converter, and
// back again.
TEST_F(Utf8Conversion, AgreesWithIconvOnEveryScalarValue) {
    // Starts at 1 because a zero cell would end the text, and leaves out D800 to DFFF, which are
    // not scalar values. That makes 0x10FFFF - 0x800 = 1,112,063 cells.
    std::wstring all;
    for (uint32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<wchar_t>(c));
    }
    // "WCHAR_T" is iconv's name for the platform's own wchar_t encoding, so the cells can be
    // handed over as raw memory without a byte-order step.
    iconv_t cd = iconv_open("UTF-8", "WCHAR_T");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // UTF-8 needs at most 4 bytes per code point, so one iconv call has room for the whole result.
    std::string reference(all.size() * 4, '\0');
    char* in = reinterpret_cast<char*>(all.data());
    size_t inLeft = all.size() * sizeof(wchar_t);
    char* outp = reference.data();
    size_t outLeft = reference.size();
    // iconv moves the two pointers forward and lowers the two counts as it works, which is why it
    // gets copies held in local variables.
    ASSERT_NE(iconv(cd, &in, &inLeft, &outp, &outLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    // outLeft is now the unused tail; cutting it off leaves the bytes iconv wrote. Without this
    // the padding zeros would make the comparison below fail.
    reference.resize(reference.size() - outLeft);

    unsigned int length = 0;
    std::string ours = toNarrow(all.c_str(), QZ_COUNT_ALL, QZ_CP_UTF8, &length);
    EXPECT_EQ(length, reference.size());
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two strings of
    // over four million bytes.
    EXPECT_TRUE(ours == reference) << "the encodings differ";
    EXPECT_TRUE(toWide(ours, QZ_CP_UTF8) == all) << "the decoding differs";
}

// Every lead byte with every second byte: where the C library's converter
// refuses the sequence, the lead byte becomes "?". That converter also takes
// 4-byte forms of values past U+10FFFF, where Unicode ends; those are
// refused here.
TEST_F(Utf8Conversion, AgreesWithIconvOnWhichSequencesAreValid) {
    // Opened once and used for all 128 * 256 = 32,768 pairs of lead and second byte.
    iconv_t cd = iconv_open("WCHAR_T", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int second = 0; second <= 0xFF; ++second) {
            // The last two bytes are valid continuation bytes, so whether a sequence is valid
            // depends on the first two alone.
            char bytes[4] = {static_cast<char>(lead), static_cast<char>(second), '\x80', '\x80'};
            // The length the lead byte calls for: 4 from F0 up, 3 from E0 up, otherwise 2. Stray
            // continuation bytes, 80 to BF, also get 2 and are expected to be refused.
            int length = lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2);
            wchar_t reference = 0;
            char* in = bytes;
            size_t inLeft = length;
            char* outp = reinterpret_cast<char*>(&reference);
            // Room for exactly one cell: a valid sequence is one character, so nothing more should
            // come out.
            size_t outLeft = sizeof reference;
            // A call without input puts the converter back in its initial state, so a sequence
            // refused in one round cannot affect the next.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // Valid means that iconv reports no error and has consumed the whole sequence. The
            // upper limit on the value then rejects forms such as F4 90 80 80, which would be
            // 0x110000.
            bool valid = iconv(cd, &in, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) &&
                         inLeft == 0 && static_cast<uint32_t>(reference) <= 0x10FFFF;
            std::wstring ours = toWide(std::string(bytes, length), QZ_CP_UTF8);
            if (valid) {
                ASSERT_EQ(ours, std::wstring(1, reference)) << std::hex << lead << " " << second;
            } else {
                // Checked before indexing. Even with a second byte of 0, which ends the text, the
                // lead byte must still have produced its "?".
                ASSERT_FALSE(ours.empty());
                ASSERT_EQ(ours[0], L'?') << std::hex << lead << " " << second;
            }
        }
    }
    iconv_close(cd);
}

// The count is in cells when encoding and in bytes when decoding, so a decoding count can split a
// character.
TEST_F(Utf8Conversion, CountsLimitTheText) {
    EXPECT_EQ(toNarrow(L"abcdef", 3, QZ_CP_UTF8), "abc");
    EXPECT_EQ(toWide(std::string("abcdef", 2), QZ_CP_UTF8), L"ab");
    // A count that ends inside a sequence leaves it incomplete.
    EXPECT_EQ(toWide(std::string("\xC3\xA9", 1), QZ_CP_UTF8), L"?");
    // Called directly because toWide passes a byte count, and here the narrow text has to be
    // measured up to its NUL.
    QzBuffer out;
    EXPECT_STREQ(qzCode2Unicode(out, "xyz", QZ_COUNT_ALL, QZ_CP_UTF8), L"xyz");
}

// Three ways to have no text: an empty string, a count of 0, and a null pointer with a nonzero
// count, which must not be read.
TEST_F(Utf8Conversion, EmptyOrNullTextGivesNullAndAnEmptyBuffer) {
    for (unsigned int codePage : {QZ_CP_LOCALE, QZ_CP_UTF8}) {
        QzBuffer out;
        // Filled again before the calls, so an empty buffer afterwards shows that the converter
        // cleared it and not that it had nothing in it to begin with.
        out.assign("stale", 5);
        EXPECT_EQ(qzCode2Unicode(out, "", QZ_COUNT_ALL, codePage), nullptr);
        EXPECT_TRUE(out.isEmpty());
        out.assign("stale", 5);
        EXPECT_EQ(qzCode2Unicode(out, "abc", 0, codePage), nullptr);
        EXPECT_TRUE(out.isEmpty());
        out.assign("stale", 5);
        EXPECT_EQ(qzCode2Unicode(out, nullptr, 3, codePage), nullptr);
        EXPECT_TRUE(out.isEmpty());

        // A value no conversion here would produce, so the 0 expected below must have been written
        // by the call.
        unsigned int length = 77;
        out.assign("stale", 5);
        EXPECT_EQ(qzUnicode2Code(out, L"", QZ_COUNT_ALL, &length, codePage), nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_TRUE(out.isEmpty());
        length = 77;
        EXPECT_EQ(qzUnicode2Code(out, nullptr, 3, &length, codePage), nullptr);
        EXPECT_EQ(length, 0u);
    }
}

// An error must not leave old output behind: the buffer is emptied and the length set to 0
// although the call throws.
TEST_F(Utf8Conversion, OtherCodePagesThrow104AndLeaveTheBufferEmpty) {
    // Includes 2, just past the accepted low numbers 0 and 1, and the direct neighbours of the
    // UTF-8 page 65001, so a range check in place of an exact match would be noticed.
    for (unsigned int codePage : {2u, 437u, 1252u, 65000u, 65002u}) {
        QzBuffer out;
        out.assign("stale", 5);
        unsigned int length = 77;
        EXPECT_EQ(codeOf([&] { qzUnicode2Code(out, L"a", QZ_COUNT_ALL, &length, codePage); }),
                  QzErr::InvalidArgument);
        EXPECT_TRUE(out.isEmpty());
        EXPECT_EQ(length, 0u);
        out.assign("stale", 5);
        EXPECT_EQ(codeOf([&] { qzCode2Unicode(out, "a", QZ_COUNT_ALL, codePage); }),
                  QzErr::InvalidArgument);
        EXPECT_TRUE(out.isEmpty());
    }
    // Code page 1 is code page 0.
    EXPECT_EQ(toNarrow(L"abc", 1), toNarrow(L"abc", QZ_CP_LOCALE));
    EXPECT_EQ(toWide("abc", 1), L"abc");
}

// Source and destination are the same block. A converter that released or resized the buffer
// before reading the text would read freed memory.
TEST_F(Utf8Conversion, TextInsideTheOutputBufferIsReadBeforeItIsReleased) {
    QzBuffer out;
    // Four letters and the NUL. The terminator has to be stored, because the call below finds the
    // end of the text by it.
    out.assign(L"caf\u00e9", 5 * sizeof(wchar_t));
    unsigned int length = 0;
    char const* narrow = qzUnicode2Code(out, reinterpret_cast<wchar_t const*>(out.getData()),
                                        QZ_COUNT_ALL, &length, QZ_CP_UTF8);
    EXPECT_EQ(std::string(narrow, length), "caf\xC3\xA9");

    // A count past the block is cut to the block.
    QzBuffer narrowOut;
    // Two bytes without the literal's NUL, so the count of 1000 reaches far past what was stored.
    // The result has to be those two letters and nothing from beyond them.
    narrowOut.assign("ab", 2);
    EXPECT_STREQ(qzCode2Unicode(narrowOut, reinterpret_cast<char const*>(narrowOut.getData()), 1000,
                                QZ_CP_UTF8),
                 L"ab");
}

// ---- multi-string lists -----------------------------------------------------------------------

std::wstring cells(wchar_t const* p, unsigned int n) {
    // Builds from pointer and count, so the NULs between list elements stay in the string and take
    // part in the comparison.
    return std::wstring(p, n);
}

// The same list in both forms. In packed form a separator stands between elements and one that
// belongs to an element is doubled: the elements "a;b" and "c" become "a;;b;c".
struct MultiCase {
    char const* name;
    std::wstring list;  // elements, each NUL-terminated, and one more NUL
    std::wstring packed;
};

// Holds no state; each row is run through both directions in the one test below.
class MultiString : public ::testing::TestWithParam<MultiCase> {};

// Both functions are called twice, first with a null output to get the number of cells needed,
// then with a buffer of that size and some spare room. The two counts must agree, or a caller
// sizing its buffer by the first call would get an overrun.
TEST_P(MultiString, PacksAndUnpacks) {
    MultiCase const& c = GetParam();
    // The encoder's count includes the closing NUL, which c.packed does not show.
    std::wstring packedWithNul = c.packed + L'\0';

    unsigned int n = qzMultiStringEncode(nullptr, c.list.c_str(), L';');
    EXPECT_EQ(n, packedWithNul.size());
    // The four extra cells hold "#". The one just past the result is checked after the call, so a
    // write of one cell too many is caught.
    std::vector<wchar_t> out(n + 4, L'#');
    EXPECT_EQ(qzMultiStringEncode(out.data(), c.list.c_str(), L';'), n);
    EXPECT_EQ(cells(out.data(), n), packedWithNul);
    EXPECT_EQ(out[n], L'#');

    // Unpacking gives the list form back: each element ends with a NUL, the
    // list with one more.
    unsigned int m = qzMultiStringDecode(nullptr, c.packed.c_str(), L';');
    EXPECT_EQ(m, c.list.size());
    std::vector<wchar_t> back(m + 4, L'#');
    EXPECT_EQ(qzMultiStringDecode(back.data(), c.packed.c_str(), L';'), m);
    EXPECT_EQ(cells(back.data(), m), c.list);
    EXPECT_EQ(back[m], L'#');
}

using namespace std::string_literals;

// The s suffix keeps the inner NULs, which a conversion from a plain pointer would cut off.
// "EmptyFirstElement" shows that a NUL at the very start is an empty element and not the end of
// the list: it packs to ";b". "Empty" is a list of one empty element, two NULs, and packs to no
// text at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiString,
    ::testing::Values(MultiCase{"SeparatorInside", L"a;b\0c\0\0"s, L"a;;b;c"},
                      MultiCase{"One", L"abc\0\0"s, L"abc"}, MultiCase{"Empty", L"\0\0"s, L""},
                      MultiCase{"ElementStartsWithSeparator", L";x\0y\0\0"s, L";;x;y"},
                      MultiCase{"OnlySeparators", L";;\0\0"s, L";;;;"},
                      MultiCase{"EmptyFirstElement", L"\0b\0\0"s, L";b"}),
    [](auto const& info) { return std::string(info.param.name); });

// Seven both ways for this pair: the list is a ; b NUL c NUL NUL, and the packed form is a ; ; b ;
// c NUL.
TEST(MultiStringCount, CountsIncludeTheTerminators) {
    wchar_t list[] = L"a;b\0c\0";  // the literal adds the final NUL
    EXPECT_EQ(qzMultiStringEncode(nullptr, list, L';'), 7u);
    EXPECT_EQ(qzMultiStringDecode(nullptr, L"a;;b;c", L';'), 7u);
    // Exactly the size the counting call returns, so the decoded list with its two closing NULs
    // fills the array completely.
    wchar_t out[7];
    qzMultiStringDecode(out, L"a;;b;c", L';');
    EXPECT_EQ(cells(out, 7), L"a;b\0c\0\0"s);
}

// A null output is a request to count, but a null input is an error. Zero cannot be the separator
// because it already ends the elements.
TEST(MultiStringCount, ZeroSeparatorOrNullInputThrows104) {
    wchar_t out[8];
    EXPECT_EQ(codeOf([&] { qzMultiStringEncode(out, nullptr, L';'); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { qzMultiStringEncode(out, L"a\0", 0); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { qzMultiStringDecode(out, nullptr, L';'); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { qzMultiStringDecode(out, L"a", 0); }), QzErr::InvalidArgument);
}

// ---- the locale start-up, each case in a process of its own ------------------------------------

// The code set of the locale unconvertible() builds, which iconv does not
// know.
constexpr char const* kUnknownCodeset = "VELBORC-NO-SUCH-SET";

// The folder to use as LOCPATH with en_US.ISO-8859-1 built in it, or empty
// with the reason in why.
std::string latin1(std::string& why) {
    // The callback compiles the locale into the folder it is given and returns localedef's exit
    // status, 0 meaning success. The locale's name is also its directory name, which lets the C
    // library find it under LOCPATH.
    return TestLocales::instance().build(
        "en_US.ISO-8859-1",
        [](std::string const& dir) {
            return runQuietly(
                {"localedef", "-f", "ISO-8859-1", "-i", "en_US", dir + "/en_US.ISO-8859-1"});
        },
        why, TestLocales::Loads);
}

// The same with xx_XX, a locale whose code set iconv does not know.
std::string unconvertible(std::string& why) {
    return TestLocales::instance().build(
        "xx_XX",
        [](std::string const& dir) {
            // The charmap is written into the same folder as the locale, and its code set name is
            // what nl_langinfo is later expected to report.
            std::string charmap = dir + "/unknown.charmap";
            std::ofstream out(charmap);
            out << "<code_set_name> " << kUnknownCodeset << "\n"
                << "<comment_char> %\n<escape_char> /\n<mb_cur_min> 1\n<mb_cur_max> 1\n"
                << "CHARMAP\n";
            char line[32];
            // Maps U+0000 to U+007F to the byte of the same value; for 65 the line is "<U0041>
            // /x41". The slash is the escape character declared in the header above.
            for (int c = 0; c < 128; ++c) {
                std::snprintf(line, sizeof line, "<U%04X> /x%02x\n", c, c);
                out << line;
            }
            out << "END CHARMAP\n";
            // Flushes the text to disk before localedef, a separate process, opens the file.
            out.close();
            // The tiny charmap lacks characters the POSIX source names: -c
            // writes the locale all the same, with exit status 1.
            int status =
                runQuietly({"localedef", "-c", "-i", "POSIX", "-f", charmap, dir + "/xx_XX"});
            return status == 1 ? 0 : status;
        },
        why, TestLocales::Loads);
}

// The locale start-up runs once per process: every case runs in a process
// of its own, started afresh (the "threadsafe" death-test style re-runs this
// test alone in a new process), with the locale set in its environment.
class LocaleStartUp : public ::testing::Test {
  protected:
    // In the child: sets the locale environment, runs the start-up, then
    // the checks; never returns.
    [[noreturn]] static void inLocale(char const* locpath, char const* name,
                                      std::function<void(ChildChecks&, bool utf8)> const& body) {
        // Start-up runs inside the callback, once the environment is set, because it takes the
        // locale from there. The argument false leaves the locale protection off, and the result
        // is handed to body as utf8.
        runInLocale(locpath, name, [&](ChildChecks& report) {
            bool utf8 = qzInitLocale(false);
            body(report, utf8);
        });
    }

    // A member of the fixture, so it exists for the whole of each LocaleStartUp test, including
    // the EXPECT_EXIT statement.
    ThreadsafeDeathTests threadsafe;
};

// Uses ChildChecks directly, since inLocale would run the start-up first. Code page 1252 also has
// to give WrongKind here and not InvalidArgument: the missing start-up is reported before the code
// page is looked at.
TEST_F(LocaleStartUp, ConversionsBeforeTheStartUpThrow103) {
    EXPECT_EXIT(
        {
            ChildChecks report;
            for (unsigned int codePage : {QZ_CP_LOCALE, 1u, QZ_CP_UTF8, 1252u}) {
                QzBuffer out;
                out.assign("stale", 5);
                report.equal(codeOf([&] { qzCode2Unicode(out, "abc", 3, codePage); }),
                             QzErr::WrongKind,
                             "narrow to wide, code page " + std::to_string(codePage));
                report.check(out.isEmpty(), "the output buffer is left empty");
                report.equal(codeOf([&] { qzUnicode2Code(out, L"abc", 3, nullptr, codePage); }),
                             QzErr::WrongKind,
                             "wide to narrow, code page " + std::to_string(codePage));
            }
            report.equal(codeOf([] { QzString s("abc", 3, QZ_CP_UTF8); }), QzErr::WrongKind,
                         "a string made from narrow text");
            // Null and empty texts are settled before the check.
            QzBuffer out;
            report.check(qzCode2Unicode(out, nullptr, 3, QZ_CP_UTF8) == nullptr, "null text");
            report.check(qzUnicode2Code(out, L"", QZ_COUNT_ALL, nullptr, 0) == nullptr,
                         "empty text");
            report.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs the same checks for the locale's page and the UTF-8 page, which must agree in a UTF-8
// locale, down to the "?" for a bad byte.
TEST_F(LocaleStartUp, Utf8LocaleConvertsThroughTheLocaleToo) {
    if (codesetOf(nullptr, "C.UTF-8") != "UTF-8") GTEST_SKIP() << "the C.UTF-8 locale is missing";
    EXPECT_EXIT(inLocale(nullptr, "C.UTF-8",
                         [](ChildChecks& r, bool utf8) {
                             r.check(utf8, "qzInitLocale reports a UTF-8 locale");
                             r.check(qzIsUTF8Locale(), "qzIsUTF8Locale");
                             for (unsigned int cp : {QZ_CP_LOCALE, QZ_CP_UTF8}) {
                                 std::string page = " with code page " + std::to_string(cp);
                                 r.equalBytes(toNarrow(L"\u00e9", cp), "\xC3\xA9",
                                              "e acute" + page);
                                 r.check(toWide("\xC3\xA9", cp) == L"\u00e9", "back" + page);
                                 r.equalBytes(toNarrow(L"\U0001F600", cp), "\xF0\x9F\x98\x80",
                                              "U+1F600" + page);
                                 std::wstring back = toWide("\xF0\x9F\x98\x80", cp);
                                 r.check(back.size() == 1 && back[0] == 0x1F600,
                                         "U+1F600 back to one cell" + page);
                                 r.check(toWide("a\xFF"
                                                "b",
                                                cp) == L"a?b",
                                         "61 FF 62" + page);
                             }
                             // The locale's own page also has to give one "?" per byte of a
                             // cut-off sequence, not one for the whole of it.
                             r.check(toWide("\xE2\x82", QZ_CP_LOCALE) == L"??",
                                     "incomplete sequence through the locale");
                         }),
                ::testing::ExitedWithCode(0), "");
}

// Separates the two pages: in one process U+00E9 is the single byte E9 in the locale's page and C3
// A9 in UTF-8. Mixing them up would pass unnoticed in a UTF-8 locale.
TEST_F(LocaleStartUp, Latin1LocaleUsesItsCodeSetAndUtf8StaysLossless) {
    std::string why;
    std::string locpath = latin1(why);
    // Without localedef or its source files the locale cannot be built; the test is then skipped
    // with the reason, not failed.
    if (locpath.empty()) GTEST_SKIP() << why;
    EXPECT_EXIT(
        inLocale(locpath.c_str(), "en_US.ISO-8859-1",
                 [](ChildChecks& r, bool utf8) {
                     r.check(!utf8, "not a UTF-8 locale");
                     // Confirms that the built locale is really in force. After a fall back to "C"
                     // the code set would differ, and the checks below would fail for a misleading
                     // reason.
                     r.equal(std::string(nl_langinfo(CODESET)), std::string("ISO-8859-1"),
                             "the code set is ISO-8859-1");
                     unsigned int length = 0;
                     r.equalBytes(toNarrow(L"\u00e9", 1, QZ_CP_LOCALE, &length), "\xE9",
                                  "e acute in code page 0");
                     r.equal(length, 1u, "one byte");
                     r.check(toWide("\xE9", QZ_CP_LOCALE) == L"\u00e9", "E9 back to e acute");
                     r.equalBytes(toNarrow(L"\u00e9", QZ_CP_UTF8), "\xC3\xA9",
                                  "e acute in code page 65001");
                     r.check(toWide("\xC3\xA9", QZ_CP_UTF8) == L"\u00e9", "C3 A9 back to e acute");
                     // What Latin-1 cannot hold becomes "?" there, and only there.
                     r.equalBytes(toNarrow(L"x\u20acy\U0001F600", QZ_CP_LOCALE), "x?y?",
                                  "euro and U+1F600 in code page 0");
                     r.equalBytes(toNarrow(L"\u20ac\U0001F600", QZ_CP_UTF8),
                                  "\xE2\x82\xAC\xF0\x9F\x98\x80", "euro and U+1F600 in 65001");
                     std::wstring back = toWide("\xF0\x9F\x98\x80", QZ_CP_UTF8);
                     r.check(back.size() == 1 && back[0] == 0x1F600, "U+1F600 back to one cell");
                     // A string takes narrow text from code page 0.
                     QzString s;
                     // The assignment names no code page, so E9 can become U+00E9 only by way of
                     // the locale's code set; as UTF-8 it would be an incomplete sequence.
                     s = "caf\xE9";
                     r.check(std::wstring(s) == L"caf\u00e9", "string from Latin-1 text");
                 }),
        ::testing::ExitedWithCode(0), "");
}

// ASCII has no character above 7F, so in the locale's page both U+00E9 going out and the byte E9
// coming in turn into "?", while the UTF-8 page loses nothing.
TEST_F(LocaleStartUp, AsciiLocaleStillConvertsUtf8Losslessly) {
    EXPECT_EXIT(
        inLocale(nullptr, "C",
                 [](ChildChecks& r, bool utf8) {
                     r.check(!utf8, "not a UTF-8 locale");
                     r.equalBytes(toNarrow(L"\u00e9\U0001F600", QZ_CP_UTF8),
                                  "\xC3\xA9\xF0\x9F\x98\x80", "UTF-8 out");
                     r.check(toWide("\xC3\xA9\xF0\x9F\x98\x80", QZ_CP_UTF8) == L"\u00e9\U0001F600",
                             "UTF-8 in");
                     r.equalBytes(toNarrow(L"a\u00e9", QZ_CP_LOCALE), "a?", "e acute in ASCII");
                     r.check(toWide("a\xE9", QZ_CP_LOCALE) == L"a?", "E9 in ASCII");
                 }),
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LocaleStartUp, UnconvertibleCodeSetEndsTheProcessWithItsMessage) {
    std::string why;
    std::string locpath = unconvertible(why);
    if (locpath.empty()) GTEST_SKIP() << why;
    // The case needs two things: the C library must report the made-up code set, and iconv must
    // refuse it. If either fails, start-up would have no reason to end the process, so the test is
    // skipped.
    if (codesetOf(locpath.c_str(), "xx_XX") != kUnknownCodeset)
        GTEST_SKIP() << "the C library does not report the test locale's code set";
    iconv_t cd = iconv_open(kUnknownCodeset, "UTF-8");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
        GTEST_SKIP() << "iconv unexpectedly knows " << kUnknownCodeset;
    }
    // Start-up itself must end the child with status 1. If it returns, the child exits with 0 and
    // fails the check, and the line written to stderr shows why. The pattern is anchored at both
    // ends, so the two-line message has to be the whole of the stderr output.
    EXPECT_EXIT(
        {
            setenv("LOCPATH", locpath.c_str(), 1);
            setenv("LC_ALL", "xx_XX", 1);
            qzInitLocale(false);
            std::fputs("start-up returned\n", stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(1),
        "^There is an error with your locale setting\\. Please choose a locale with an\n"
        "equivalent UTF-8 locale available, or correct your installation\\.\n$");
}

// The environment is switched to "C" between the two calls. If the second call read it again, it
// would return false and the code set would no longer be UTF-8.
TEST_F(LocaleStartUp, RunsOncePerProcess) {
    if (codesetOf(nullptr, "C.UTF-8") != "UTF-8") GTEST_SKIP() << "the C.UTF-8 locale is missing";
    EXPECT_EXIT(inLocale(nullptr, "C.UTF-8",
                         [](ChildChecks& r, bool utf8) {
                             r.check(utf8, "first start-up in C.UTF-8");
                             setenv("LC_ALL", "C", 1);
                             r.check(qzInitLocale(false), "a second call keeps the first result");
                             r.equal(std::string(nl_langinfo(CODESET)), std::string("UTF-8"),
                                     "the locale is not set again");
                         }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(LocaleStartUp, ProtectionHoldsTheLockOnlyWhileConverting) {
    EXPECT_EXIT(inLocale(nullptr, "C",
                         [](ChildChecks& r, bool) {
                             // The start-up done by inLocale passed false, so the flag must still
                             // be off at this point.
                             r.check(!g_bProtectLocale, "off by default");
                             // A later call does not set the locale again but can still turn
                             // protection on; the call with false after it must not turn it off.
                             qzInitLocale(true);
                             r.check(g_bProtectLocale, "on after qzInitLocale(true)");
                             qzInitLocale(false);
                             r.check(g_bProtectLocale, "stays on");
                             // Tries the mutex without waiting, so a lock left behind shows up as
                             // a failed check instead of a hung child. When the attempt succeeds,
                             // the mutex is given back at once, leaving it free for the next
                             // conversion.
                             auto unlocked = [] {
                                 if (pthread_mutex_trylock(&g_localeMutex) != 0) return false;
                                 pthread_mutex_unlock(&g_localeMutex);
                                 return true;
                             };
                             r.equalBytes(toNarrow(L"ok", QZ_CP_UTF8), "ok", "converts");
                             r.check(unlocked(), "released after a conversion");
                             // The converter leaves by an exception here. The mutex has to be
                             // released on that path too, or the next protected conversion could
                             // block for good.
                             r.equal(codeOf([] { toNarrow(L"x", 1252); }), QzErr::InvalidArgument,
                                     "bad code page");
                             r.check(unlocked(), "released after a failed conversion");
                             // The other direction is checked separately, since a correct release
                             // in qzUnicode2Code says nothing about the one in qzCode2Unicode.
                             r.equal(codeOf([] { toWide("x", 1252); }), QzErr::InvalidArgument,
                                     "bad code page, narrow to wide");
                             r.check(unlocked(), "released after a failed narrow conversion");
                         }),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
