/*
 * Checks how template strings with numbered inserts are turned into text, and how the C-style
 * handle functions report failure through a status instead of an exception. Table rows go through
 * one parameterised test, which hands each to a helper that calls the list form of the formatter
 * on a pre-filled string. Separate tests cover what a table cannot hold: inserts or templates that
 * alias the output, growth, threads, and the single conversions behind a handle. Formatting
 * accepts a null handle and falls back to plain decimal numbers, while the single conversions
 * refuse one. The last test needs a process in which the locale start-up has not run, so it works
 * in a child and reports through the exit code.
 */
#include "foundation/text/QzTextFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/object/QzString.h"
#include "foundation/text/QzStringFormat.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnvironment.h"

namespace {

// A formatter with known separators, whatever the process locale is.
QzStringFormat const& groupingFormatter() {
    // Built on the first call and then shared by the tests and their threads. C++ makes the
    // initialisation of a local static thread-safe, so the first call may come from several
    // threads at once.
    static QzStringFormat const formatter(QzLocaleItems{",", ".", "%m/%d/%y", "%H:%M:%S"});
    return formatter;
}

// The handle type is a plain void pointer, so const has to be cast away. The object itself is
// const, which means that code behind this handle may read it but must not write to it: a write
// would be undefined behaviour.
void* groupingHandle() {
    return const_cast<QzStringFormat*>(&groupingFormatter());
}

struct Result {
    int status;
    std::wstring text;
};

// Runs one format call and returns status and text together. The output starts as "stale", so an
// expected empty text proves that the call cleared it and did not merely leave it alone. The copy
// into the result goes through a character pointer and would end at an embedded NUL.
Result run(void* handle, wchar_t const* templ, std::vector<QzTextInsert> const& inserts) {
    QzString out(L"stale");
    int status = qzTextVFormat(handle, out, templ, inserts);
    return {status, std::wstring(static_cast<wchar_t const*>(out))};
}

// Empty on purpose: it names the suite and serves as the base of the parameterised fixture below.
class TextFormat : public ::testing::Test {};

enum Handle { kWithFormatter, kWithoutFormatter };

// One row of the tables. The row's name also becomes part of the test name, so it must be unique
// within its table and consist of characters that GoogleTest accepts there.
struct FormatCase {
    char const* name;
    // The choice changes digits as well as separators. Without a formatter the hex conversions
    // print decimal and do not cut the value: 0x1ab with B gives AB through the formatter, but 427
    // without it.
    Handle handle;
    // An insert is a percent sign, one digit from 1 to 9, and a specification between exclamation
    // marks: an optional minus, an optional zero, a width up to 1024 and a conversion. An empty
    // conversion means wide text. Zero padding applies to right-justified numbers and goes in
    // front of the grouped digits: 1234567 with 012lu is the nine characters 1,234,567 plus three
    // zeros, 0001,234,567.
    wchar_t const* templ;
    // Values are matched by position, but just the unbroken run of numbers from 1 receives them.
    // With a template using 1, 3 and 4, the inserts a, b, c and 9 give a, (NULL) and 0. The list
    // must still reach the highest number used, otherwise the call fails. Surplus inserts are
    // ignored.
    std::vector<QzTextInsert> inserts;
    // 0 for success and 4 for failure; the tables expect no other value.
    int status;
    // Compared on failure too. It is usually empty then, but a stray percent sign met while
    // writing leaves the text before it: a%1!s!b%!c with x yields axb together with status 4.
    std::wstring expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormatCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(FormatCase const& c, std::ostream* os) {
    *os << c.name;
}

class TemplateLanguage : public TextFormat, public ::testing::WithParamInterface<FormatCase> {};

// Number rows depend on the width of the conversion. For -1, u extends the sign to 64 bits and
// gives 18446744073709551615, while lu keeps 32 bits and gives 4294967295. With a formatter, x
// takes the low 16 bits, so 0x12345 becomes 2345, and b takes the low 8. A 64-bit insert is
// accepted for lu and u but refused for x and B, even when its value is as small as 5.
TEST_P(TemplateLanguage, FormatsAsTheTemplateSays) {
    FormatCase const& c = GetParam();
    Result r = run(c.handle == kWithFormatter ? groupingHandle() : nullptr, c.templ, c.inserts);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.text, c.expected);
}

// A scoped enumeration does not convert to an integer by itself, so the row using it checks that
// an insert can be built from one directly.
enum class Colour { Red = 3 };

// The nulls carry a type because the kind of an insert comes from its static type. A bare nullptr
// would not say whether wide or narrow text is meant, and s and t each accept just their own kind.
wchar_t const* const kNullWide = nullptr;
char const* const kNullNarrow = nullptr;

// Successful formatting: every insert form, padding, "%%" and the numbering.
INSTANTIATE_TEST_SUITE_P(
    Inserts, TemplateLanguage,
    ::testing::Values(
        FormatCase{"LiteralTextOnly", kWithFormatter, L"plain text", {}, 0, L"plain text"},
        FormatCase{"EmptyTemplate", kWithFormatter, L"", {L"x"}, 0, L""},
        FormatCase{
            "WidthsOfTwoNumbers", kWithFormatter, L"%1!2lu!:%2!02lu!", {7u, 5u}, 0, L" 7:05"},
        FormatCase{"LeftJustifiedString", kWithFormatter, L"%1!-6s!|", {L"ab"}, 0, L"ab    |"},
        FormatCase{"RightJustifiedString", kWithFormatter, L"%1!6s!|", {L"ab"}, 0, L"    ab|"},
        FormatCase{"ZeroPaddedNumber", kWithFormatter, L"%1!05lu!", {42u}, 0, L"00042"},
        FormatCase{
            "LeftJustifiedZeroPadsWithBlanks", kWithFormatter, L"%1!-05lu!|", {42u}, 0, L"42   |"},
        FormatCase{"StringsAreNeverZeroPadded", kWithFormatter, L"%1!05s!", {L"ab"}, 0, L"   ab"},
        FormatCase{"ZeroPaddingBeforeTheGroups",
                   kWithFormatter,
                   L"%1!012lu!",
                   {1234567u},
                   0,
                   L"0001,234,567"},
        FormatCase{"LongerValuesAreNotCut",
                   kWithFormatter,
                   L"%1!2s!|%2!1lu!",
                   {L"abcdef", 1234u},
                   0,
                   L"abcdef|1,234"},
        FormatCase{"NullWideText", kWithFormatter, L"%1!s!", {kNullWide}, 0, L"(NULL)"},
        FormatCase{"NarrowText", kWithFormatter, L"%1!t!", {"abc"}, 0, L"abc"},
        FormatCase{"NullNarrowText", kWithFormatter, L"<%1!8t!>", {kNullNarrow}, 0, L"<  (NULL)>"},
        FormatCase{"EmptyStringObject", kWithFormatter, L"[%1!s!]", {QzString()}, 0, L"[]"},
        FormatCase{"WideTextBeyondAscii",
                   kWithFormatter,
                   L"%1!s!",
                   {L"\u00e9\U0001F600"},
                   0,
                   L"\u00e9\U0001F600"},
        FormatCase{"NoConversionIsAString",
                   kWithFormatter,
                   L"%1!!|%2!5!|%3!-!|",
                   {L"ab", L"cd", L"ef"},
                   0,
                   L"ab|   cd|ef|"},
        FormatCase{"GroupedDecimal", kWithFormatter, L"%1!lu!", {1234567u}, 0, L"1,234,567"},
        FormatCase{"LIsLu", kWithFormatter, L"%1!l!", {1234u}, 0, L"1,234"},
        FormatCase{
            "USignExtends", kWithFormatter, L"%1!u!", {-1}, 0, L"18,446,744,073,709,551,615"},
        FormatCase{"LuDoesNotSignExtend",
                   kWithFormatter,
                   L"%1!lu!|%2!lu!",
                   {0xFFFFFFFFu, -1},
                   0,
                   L"4,294,967,295|4,294,967,295"},
        FormatCase{"LluAndLl",
                   kWithFormatter,
                   L"%1!llu!|%2!ll!",
                   {ULLONG_MAX, 1ull << 40},
                   0,
                   L"18,446,744,073,709,551,615|1,099,511,627,776"},
        FormatCase{
            "HexOfTheLow16Bits", kWithFormatter, L"%1!x!|%2!x!", {10, 0x12345}, 0, L"000a|2345"},
        FormatCase{"HexBytes", kWithFormatter, L"%1!b!|%2!B!", {0x1ab, 0x1ab}, 0, L"ab|AB"},
        FormatCase{"Hex32",
                   kWithFormatter,
                   L"%1!08lx!|%2!lx!",
                   {0x1fu, 0xDEADBEEFu},
                   0,
                   L"0000001f|deadbeef"},
        FormatCase{
            "Hex64", kWithFormatter, L"%1!llx!", {0x12345678ABCDEF00ull}, 0, L"12345678abcdef00"},
        // A size or key length passed at 64 bits must not empty its line.
        FormatCase{"SixtyFourBitsForLu",
                   kWithoutFormatter,
                   L"%1!lu!,%2!u!",
                   {uint64_t{256}, 5ull << 32},
                   0,
                   L"256,21474836480"},
        FormatCase{"WithoutFormatterPlainDecimal",
                   kWithoutFormatter,
                   L"%1!lu!|%2!u!",
                   {1234567u, -1},
                   0,
                   L"1234567|18446744073709551615"},
        FormatCase{"WithoutFormatterHexIsDecimal",
                   kWithoutFormatter,
                   L"%1!x!|%2!08lx!|%3!B!",
                   {10, 0x1fu, 0x1ab},
                   0,
                   L"10|00000031|427"},
        FormatCase{"WithoutFormatterLlx",
                   kWithoutFormatter,
                   L"%1!llx!",
                   {ULLONG_MAX},
                   0,
                   L"18446744073709551615"},
        FormatCase{
            "DoublePercentWithoutInsertsStaysDoubled", kWithFormatter, L"100%%", {}, 0, L"100%%"},
        FormatCase{"PercentBangWithoutInsertsIsCopied", kWithFormatter, L"50%!", {}, 0, L"50%!"},
        FormatCase{"DoublePercentWithInserts", kWithFormatter, L"%1!lu!%%", {50u}, 0, L"50%"},
        FormatCase{
            "DoublePercentBeforeDigits", kWithFormatter, L"%%1!s! %1!s!", {L"x"}, 0, L"%1!s! x"},
        FormatCase{"Reordered", kWithFormatter, L"%2!s! %1!s!", {L"a", L"b"}, 0, L"b a"},
        FormatCase{"RepeatedNumber", kWithFormatter, L"%1!s!-%1!s!", {L"x"}, 0, L"x-x"},
        FormatCase{"LastInsertOfANumberSetsAll",
                   kWithFormatter,
                   L"%1!5lu!|%1!-3lu!|",
                   {7u},
                   0,
                   L"7  |7  |"},
        FormatCase{"NumberAfterAGapIsNull", kWithFormatter, L"%2!s!", {L"a", L"b"}, 0, L"(NULL)"},
        FormatCase{"NumbersAfterAGapAreZero",
                   kWithFormatter,
                   L"%1!s! %3!s! %4!lu!",
                   {L"a", L"b", L"c", 9u},
                   0,
                   L"a (NULL) 0"},
        FormatCase{"UnusedInsertsAreIgnored", kWithFormatter, L"%1!s!", {L"a", 5u, "b"}, 0, L"a"},
        FormatCase{"ThirtyTwoBitWidensForLlu",
                   kWithFormatter,
                   L"%1!llu!|%2!llu!",
                   {5u, -1},
                   0,
                   L"5|18,446,744,073,709,551,615"},
        FormatCase{"EnumerationAsItsValue", kWithFormatter, L"%1!lu!", {Colour::Red}, 0, L"3"},
        FormatCase{"AllNineNumbers",
                   kWithoutFormatter,
                   L"%9!s!%8!s!%7!s!%6!s!%5!s!%4!s!%3!s!%2!s!%1!s!",
                   {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9"},
                   0,
                   L"987654321"}),
    [](auto const& info) { return std::string(info.param.name); });

// Failures: a malformed template leaves out empty, an error found while
// writing keeps the text before it.
INSTANTIATE_TEST_SUITE_P(
    BadTemplates, TemplateLanguage,
    ::testing::Values(
        FormatCase{"NumberZero", kWithFormatter, L"%0!s!", {L"x"}, 4, L""},
        FormatCase{"TrailingPercent", kWithFormatter, L"abc%", {}, 4, L""},
        FormatCase{"PercentLetter", kWithFormatter, L"a %q b", {}, 4, L""},
        FormatCase{"NumberWithoutBang", kWithFormatter, L"%1", {L"x"}, 4, L""},
        FormatCase{"NoClosingBang", kWithFormatter, L"%1!s", {L"x"}, 4, L""},
        FormatCase{"LetterBeforeBang", kWithFormatter, L"%1s!", {L"x"}, 4, L""},
        FormatCase{"UnknownConversion", kWithFormatter, L"%1!z!", {L"x"}, 4, L""},
        FormatCase{"LFollowedByNoConversion", kWithFormatter, L"%1!lz!", {1u}, 4, L""},
        FormatCase{"LlFollowedByNoConversion", kWithFormatter, L"%1!lls!", {1ull}, 4, L""},
        FormatCase{"LllIsNoConversion", kWithFormatter, L"%1!lll!", {1ull}, 4, L""},
        FormatCase{"TwoConversions", kWithFormatter, L"%1!sx!", {L"x"}, 4, L""},
        FormatCase{"TwoDigitNumber", kWithFormatter, L"%10!s!", {L"x"}, 4, L""},
        FormatCase{"TwoMinusSigns", kWithFormatter, L"%1!--5s!", {L"x"}, 4, L""},
        FormatCase{
            "BadInsertAfterGoodOnes", kWithFormatter, L"ok %1!s! %2!q!", {L"a", L"b"}, 4, L""},
        FormatCase{"PercentBangWhileWriting", kWithFormatter, L"a%1!s!b%!c", {L"x"}, 4, L"axb"},
        FormatCase{"NullTemplate", kWithFormatter, nullptr, {}, 4, L""}),
    [](auto const& info) { return std::string(info.param.name); });

// Widths are bounded; an absurd width is refused before anything is made.
INSTANTIATE_TEST_SUITE_P(
    Widths, TemplateLanguage,
    ::testing::Values(FormatCase{"WidestAllowed",
                                 kWithFormatter,
                                 L"%1!1024s!",
                                 {L"x"},
                                 0,
                                 std::wstring(1023, L' ') + L"x"},
                      FormatCase{"LeadingZerosDoNotCount",
                                 kWithFormatter,
                                 L"%1!0000000000000000000000005lu!",
                                 {42u},
                                 0,
                                 L"00042"},
                      FormatCase{"OneAboveTheLimit", kWithFormatter, L"%1!1025s!", {L"x"}, 4, L""},
                      FormatCase{"Absurd", kWithFormatter, L"%1!999999999s!", {L"x"}, 4, L""},
                      FormatCase{"BeyondSixtyFourBits",
                                 kWithFormatter,
                                 L"%1!-99999999999999999999999lu!",
                                 {1u},
                                 4,
                                 L""}),
    [](auto const& info) { return std::string(info.param.name); });

// Inserts are checked against the template: a number beyond those given,
// or a value of the wrong kind, fails instead of being misread.
INSTANTIATE_TEST_SUITE_P(
    InsertChecks, TemplateLanguage,
    ::testing::Values(
        FormatCase{"NoInsertsGiven", kWithFormatter, L"%1!s!", {}, 4, L""},
        FormatCase{"OneTooFew", kWithFormatter, L"%1!s! %2!s!", {L"a"}, 4, L""},
        FormatCase{"OnlyAHigherNumber", kWithFormatter, L"%2!s!", {}, 4, L""},
        FormatCase{"HigherNumberAfterAGap", kWithFormatter, L"%1!s! %3!s!", {L"a", L"b"}, 4, L""},
        FormatCase{"NarrowForS", kWithFormatter, L"%1!s!", {"narrow"}, 4, L""},
        FormatCase{"WideForT", kWithFormatter, L"%1!t!", {L"wide"}, 4, L""},
        FormatCase{"NumberForS", kWithFormatter, L"%1!s!", {5}, 4, L""},
        FormatCase{"NumberForNoConversion", kWithFormatter, L"%1!8!", {5u}, 4, L""},
        FormatCase{"TextForLu", kWithFormatter, L"%1!lu!", {L"5"}, 4, L""},
        FormatCase{"SixtyFourBitsForX", kWithFormatter, L"%1!x!", {int64_t{5}}, 4, L""},
        FormatCase{"SixtyFourBitsForB", kWithoutFormatter, L"%1!B!", {uint64_t{5}}, 4, L""},
        FormatCase{"SecondInsertWrong", kWithFormatter, L"%1!s! %2!s!", {L"a", 2u}, 4, L""}),
    [](auto const& info) { return std::string(info.param.name); });

// ---- text from outside is only ever an insert ---------------------------------------------

TEST_F(TextFormat, FileNameWithTemplateSyntaxComesOutUnchanged) {
    // Chosen to be valid template syntax: if inserted text were scanned again, the first insert
    // would be expanded a second time and the doubled percent sign would shrink to one.
    wchar_t const* const fileName = L"100%1!s!%%";
    // The cast gives both list elements the type void pointer; with a bare nullptr the element
    // type of the braced list could not be deduced.
    for (void* handle : {groupingHandle(), static_cast<void*>(nullptr)}) {
        // The second insert contains a number zero and a trailing percent sign. Either would give
        // status 4 in a template, so status 0 shows that inserts are not parsed.
        Result r = run(handle, L"Cannot open %1!s!: %2!s!", {fileName, L"%2!lu! %0 %"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, L"Cannot open 100%1!s!%%: %2!lu! %0 %");
        // Padding counts the inserted characters as they stand: the name has ten, so a width of 12
        // adds two blanks.
        EXPECT_EQ(run(handle, L"[%1!-12s!]", {fileName}).text, L"[100%1!s!%%  ]");
        EXPECT_EQ(run(handle, L"%1!t!", {"100%1!s!%%"}).text, L"100%1!s!%%");
    }
}

// Control characters come out as a backslash, an x and two lower-case hex digits, so a tab becomes
// \x09. This covers the codes below the blank, 0x7f and 0x80 to 0x9f, while 0xa0 passes unchanged.
// A backslash in the input is not doubled, so the shown form is for reading and cannot be
// converted back reliably.
TEST_F(TextFormat, ControlCharactersOfInsertsAreShownEscaped) {
    struct Case {
        // A string object and not a pointer, because the last case holds a NUL in the middle and
        // needs its explicit length of 6.
        std::wstring text;
        std::wstring shown;
    } const cases[] = {
        {.text = L"plain n\u00e4me \\ %", .shown = L"plain n\u00e4me \\ %"},
        {.text = L"forged\t1\t00000000\nrow", .shown = L"forged\\x091\\x0900000000\\x0arow"},
        {.text = L"\x1b[31mred\x1b[0m", .shown = L"\\x1b[31mred\\x1b[0m"},
        {.text = L"cr\rdel\x7f", .shown = L"cr\\x0ddel\\x7f"},
        {.text = L"c1\u009b2J\u0080\u009f\u00a0", .shown = L"c1\\x9b2J\\x80\\x9f\u00a0"},
        {.text = std::wstring(L"nul\0in", 6), .shown = L"nul\\x00in"},
    };
    for (Case const& c : cases) {
        // The length is passed separately, so an embedded NUL counts as a character and is escaped
        // like the others.
        auto const length = static_cast<uint32_t>(c.text.size());
        EXPECT_EQ(std::wstring(qzShowableText(c.text.c_str(), length)), c.shown);
        // The formatter takes a text as it is only where nothing is escaped.
        EXPECT_EQ(qzIsShowableAsIs(c.text.c_str(), length), c.text == c.shown) << c.shown;
        // An insert made from a bare pointer carries no length and would end at the NUL, giving
        // "nul" instead of the escaped text. That case is therefore checked through the two direct
        // calls above alone.
        if (c.text.find(L'\0') != std::wstring::npos) continue;
        for (void* handle : {groupingHandle(), static_cast<void*>(nullptr)})
            EXPECT_EQ(run(handle, L"[%1!s!]", {c.text.c_str()}).text, L"[" + c.shown + L"]");
    }
    // Narrow inserts likewise.
    EXPECT_EQ(run(groupingHandle(), L"%1!t!", {"a\nb"}).text, L"a\\x0ab");
}

// The same string is source and destination, so the insert has to survive until it is written;
// clearing the output first would lose it. The text also holds template syntax, which must come
// out literally.
TEST_F(TextFormat, InsertMayBeTheOutputString) {
    QzString out(L"100%1!s!");
    EXPECT_EQ(qzTextFormat(groupingHandle(), out, L"[%1!s!]", out), 0);
    EXPECT_EQ(std::wstring(out), L"[100%1!s!]");

    // Long enough that the output grows while the insert is read.
    std::wstring const longName(5000, L'n');
    // The result has 5000 + 1 + 5000 characters, twice the insert and more. The second use of the
    // insert is read after the first has been written, so overwriting or reallocating the buffer
    // too early would spoil the second half.
    out = longName.c_str();
    EXPECT_EQ(qzTextFormat(groupingHandle(), out, L"%1!s!/%1!s!", out), 0);
    EXPECT_EQ(std::wstring(out), longName + L"/" + longName);
}

// Here the template pointer refers to the output's own buffer. The call has to finish with the
// template before that buffer is changed or released.
TEST_F(TextFormat, TemplateMayBeTheOutputString) {
    QzString out(L"a%1!s!c");
    EXPECT_EQ(qzTextFormat(groupingHandle(), out, out.c_str(), L"b"), 0);
    EXPECT_EQ(std::wstring(out), L"abc");
}

TEST_F(TextFormat, LongInsertsAndManyInsertsGrowTheOutput) {
    // One insert far longer than the template, so the needed size cannot be judged from the
    // template's length.
    std::wstring const big(100000, L'z');
    Result r = run(groupingHandle(), L"<%1!s!>", {big.c_str()});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.text, L"<" + big + L">");

    // The opposite case: many small pieces from a single insert. Each round adds nine template
    // characters and five output characters, two blanks, 12 and a percent sign, making 15000
    // characters of output.
    std::wstring templ, expected;
    for (int i = 0; i < 3000; ++i) {
        templ += L"%1!4lu!%%";
        expected += L"  12%";
    }
    r = run(groupingHandle(), templ.c_str(), {12u});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.text, expected);
}

// The argument types decide how each insert is read, as in the list form. The byte count is larger
// than 32 bits can hold, so its grouped result also shows that the value was not cut on the way.
// With no arguments after the template the insert list is empty.
TEST_F(TextFormat, VariadicFormIsTheSameAsTheInsertList) {
    QzString out;
    unsigned int const files = 1234;
    EXPECT_EQ(qzTextFormat(groupingHandle(), out, L"%1!s!: %2!lu! files, %3!llu! bytes",
                           L"archive.zip", files, 5000000000ull),
              0);
    EXPECT_EQ(std::wstring(out), L"archive.zip: 1,234 files, 5,000,000,000 bytes");
    EXPECT_EQ(qzTextFormat(nullptr, out, L"no inserts"), 0);
    EXPECT_EQ(std::wstring(out), L"no inserts");
}

// A formatter holds only what it read at its creation: several threads may
// format through one handle at once.
TEST_F(TextFormat, OneHandleServesSeveralThreads) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    // Atomic because the threads count mismatches concurrently. Failures are gathered here and
    // asserted once, after the threads have been joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. The rest is captured by reference, which holds because the joins come
        // before those locals end.
        threads.emplace_back([&, t] {
            QzString out;
            for (unsigned int i = 0; i < 2000; ++i) {
                // Each thread works on its own numbers: the remainder after dividing by 1000 is
                // the thread number. A digit buffer shared between calls would therefore show up
                // as a wrong text. For thread 1 and round 2 the value is 2001, giving
                // t:2,001:000007d1.
                unsigned int const value = i * 1000u + static_cast<unsigned int>(t);
                qzTextFormat(groupingHandle(), out, L"%1!s!:%2!lu!:%3!08lx!", L"t", value, value);
                QzString expected;
                // The expected text comes from the same shared formatter, so its direct
                // conversions run concurrently with the handle calls as well.
                groupingFormatter().toString(expected, value);
                QzString hex;
                groupingFormatter().toHexString(hex, value, false);
                if (std::wstring(out) != L"t:" + std::wstring(expected) + L":" + std::wstring(hex))
                    ++wrong;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- the C-style handle ---------------------------------------------------------------------

TEST_F(TextFormat, NullHandleConversionsFailAndLeaveTheOutputAlone) {
    // A failed conversion keeps the previous text, unlike a template call, which replaces it even
    // when it fails. The string is filled once and tested after each call, so the first call that
    // touches it is the one reported.
    QzString out(L"stale");
    auto unchanged = [&] { return std::wstring(out) == L"stale"; };
    EXPECT_EQ(qzTextToString(nullptr, out, QzDate(1u), Qz_DATE_FMT_SHORT), 4);
    EXPECT_TRUE(unchanged());
    // The cast selects the 16-bit overload; the suffixes u and ull below select the 32-bit and
    // 64-bit ones, so each overload's null check is exercised.
    EXPECT_EQ(qzTextToString(nullptr, out, static_cast<unsigned short>(1)), 4);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(qzTextToString(nullptr, out, 1u), 4);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(qzTextToString(nullptr, out, 1ull), 4);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(qzTextToHexString(nullptr, out, static_cast<unsigned short>(1)), 4);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(qzTextToHexString(nullptr, out, 1u), 4);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(qzTextToHexString(nullptr, out, 1ull), 4);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(qzTextAttributeToString(nullptr, out, 0x21, Qz_ATTR_FMT_DOS), 4);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(qzTextSizeToString(nullptr, out, 1, 0), 4);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(qzTextRatioToString(nullptr, out, 10, 5), 4);
    EXPECT_TRUE(unchanged());
    // These getters return the value itself and have no status. For the time format, 0 is also
    // what a 12-hour formatter returns, so a caller cannot recognise a null handle by it.
    EXPECT_EQ(qzTextGetDateFormat(nullptr), 0u);
    EXPECT_EQ(qzTextGetTimeFormat(nullptr), 0u);
    // There is nothing to compare: the call just has to return when given null.
    qzTextEndFormatter(nullptr);
}

TEST_F(TextFormat, ConversionsGoThroughTheHandlesFormatter) {
    // The separators are swapped compared with the shared formatter, so a conversion that ignored
    // its handle and used fixed ones would fail here. The object lives on the stack and the handle
    // merely borrows its address, so it is not passed to the end function.
    QzStringFormat formatter(QzLocaleItems{".", ",", "%d.%m.%Y", "%I:%M:%S %p"});
    void* const handle = &formatter;
    QzString out;
    EXPECT_EQ(qzTextGetDateFormat(handle), Qz_DATE_ORDER_DMY);
    EXPECT_EQ(qzTextGetTimeFormat(handle), 0u);

    struct Conversion {
        char const* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // each receives the handle and the output as arguments.
        int (*call)(void*, QzString&);
        std::wstring expected;
    };
    // Hex results are padded to the full width of the type: 4, 8 or 16 digits. The upper half of
    // the attribute value is 0x41ED, octal 040755, the Unix mode shown as drwxr-xr-x. The ratio is
    // the part saved: (1000 - 333) / 1000 is 66.7 percent, written with this formatter's decimal
    // comma.
    Conversion const conversions[] = {
        {"unsigned short",
         [](void* h, QzString& o) { return qzTextToString(h, o, uint16_t{65535}); }, L"65.535"},
        {"unsigned int", [](void* h, QzString& o) { return qzTextToString(h, o, 1234567u); },
         L"1.234.567"},
        {"unsigned long long",
         [](void* h, QzString& o) { return qzTextToString(h, o, 1000000000000ull); },
         L"1.000.000.000.000"},
        {"hex 16", [](void* h, QzString& o) { return qzTextToHexString(h, o, uint16_t{0xAB}); },
         L"00ab"},
        {"hex 32", [](void* h, QzString& o) { return qzTextToHexString(h, o, 0xABCDEFu); },
         L"00abcdef"},
        {"hex 64", [](void* h, QzString& o) { return qzTextToHexString(h, o, 0xABull << 32); },
         L"000000ab00000000"},
        {"attributes",
         [](void* h, QzString& o) { return qzTextAttributeToString(h, o, 0x41ED0000u, 0x02); },
         L"drwxr-xr-x"},
        {"size", [](void* h, QzString& o) { return qzTextSizeToString(h, o, 9999, 0); },
         L"9.999 B"},
        {"ratio", [](void* h, QzString& o) { return qzTextRatioToString(h, o, 1000, 333); },
         L"66,7%"},
    };
    for (Conversion const& c : conversions) {
        // Reset in each round, so that a call returning 0 without writing cannot pass on the text
        // of the round before.
        out = L"stale";
        EXPECT_EQ(c.call(handle, out), 0) << c.name;
        EXPECT_EQ(std::wstring(out), c.expected) << c.name;
    }
}

TEST_F(TextFormat, InitFormatterReadsTheLocaleAndEndsCleanly) {
    QzTextFormatterPtr handle(qzTextInitFormatter());
    ASSERT_NE(handle.get(), nullptr);
    // A second formatter built from the same process locale supplies the expected values. Fixed
    // texts would tie the test to the settings of one machine.
    QzStringFormat const fresh;
    // A void pointer carries no type, so this cast is valid only as long as the init function
    // returns the address of a QzStringFormat. Changing what the handle points to means changing
    // this line too.
    auto const* formatter = static_cast<QzStringFormat const*>(handle.get());
    // Compares the characters, not the pointers, because the two objects may keep their separators
    // at different addresses.
    EXPECT_STREQ(formatter->getThousandsSeparator(), fresh.getThousandsSeparator());
    EXPECT_EQ(qzTextGetDateFormat(handle.get()), fresh.getDateOrder());
    EXPECT_EQ(qzTextGetTimeFormat(handle.get()), fresh.getIs24Hour());
    QzString out;
    // 12 is too short to be grouped by thousands, so the expected text holds whatever separator
    // the locale supplies.
    EXPECT_EQ(qzTextFormat(handle.get(), out, L"%1!s!=%2!lu!", L"n", 12u), 0);
    EXPECT_EQ(std::wstring(out), L"n=12");
}

// Before the locale start-up the code-page conversions throw; the C-style
// functions turn that into 4 and never let it out. A process of its own:
// the start-up runs once per process.
class TextFormatBeforeLocaleStartUp : public ::testing::Test {
  protected:
    // "threadsafe" runs the test afresh in the child: no start-up has run.
    testsupport::ThreadsafeDeathTests threadsafe;
};

TEST_F(TextFormatBeforeLocaleStartUp, ExceptionsBecomeStatusFour) {
    // The statement runs in a child process, whose failed expectations would not reach the parent,
    // so the checks are gathered in one flag and sent back as exit code 0 or 1. The compound
    // assignment does not short-circuit, so later calls still run after a failed one. Leaving
    // through _Exit skips static destructors and exit handlers. The empty pattern accepts whatever
    // the child writes to its error output.
    EXPECT_EXIT(
        {
            bool ok = true;
            QzString out(L"stale");
            ok &= qzTextFormat(nullptr, out, L"%1!t!", "abc") == 4;
            ok &= out.isEmpty();
            QzStringFormat formatter(QzLocaleItems{",", ".", "%m/%d/%y", "%H:%M:%S"});
            out = L"stale";
            ok &= qzTextToString(&formatter, out, 5u) == 4;
            ok &= qzTextFormat(&formatter, out, L"%1!lu!", 5u) == 4;
            ok &= qzTextSizeToString(&formatter, out, 5, 0) == 4;
            // Wide text and ASCII-only results need no conversion.
            ok &= qzTextFormat(&formatter, out, L"%1!s!%2!b!", L"a", 0x1f) == 0;
            ok &= std::wstring(out) == L"a1f";
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
