/*
 * Exercises QzString, its static text functions and SimpleSecureString through GoogleTest,
 * checking not just the resulting text but also which block holds it, how many bytes it spans and
 * which error code a refused call throws. Three helpers serve the tests: codeOf turns a thrown
 * QzException into a number, text makes a string printable, and roomy builds strings with spare
 * capacity so that the in-place paths run beside the reallocating ones. Behaviour with many edge
 * cases sits in tables of case structs, run by parameterized tests that build fresh strings for
 * each row. The expected byte counts rest on a wchar_t of 4 bytes.
 */
#include "foundation/object/QzString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/object/QzException.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Gives 0 when f returns normally, so a call that wrongly succeeds shows up as a mismatch with the
// expected QzErr code. Exceptions of types other than QzException pass through and fail the test
// by themselves.
uint32_t codeOf(std::function<void()> const& f) {
    try {
        f();
    } catch (QzException const& e) {
        return e.code;
    }
    return 0;
}

std::wstring text(QzString const& s) {
    return s.c_str() ? std::wstring(s.c_str()) : L"<none>";
}

// A string with room for more than it holds, so that edits happen in place.
QzString roomy(wchar_t const* t, unsigned int room) {
    // The constructor allocates for the text alone, or nothing at all for L"", and reallocate then
    // raises the capacity to room characters plus the NUL. For example, roomy(L"", 3) owns 16
    // bytes and still has length 0, a state that a plain constructor call does not produce.
    QzString s(t);
    s.reallocate(room);
    return s;
}

// ---- construction, ownership, capacity ---------------------------------------------

TEST(QzString, EmptyOrNullTextGivesAStringWithoutStorage) {
    // Null and L"" must end in the same state. c_str() shows the missing storage as nullptr, while
    // the conversion to wchar_t const* hands out a readable L"", which is why the table tests
    // compare through the conversion. Without storage even the empty affix is not matched,
    // although "abc" does start and end with L"".
    for (wchar_t const* t : {static_cast<wchar_t const*>(nullptr), L""}) {
        QzString s(t);
        EXPECT_EQ(s.c_str(), nullptr);
        EXPECT_EQ(s.capacityBytes(), 0u);
        EXPECT_EQ(s.length(), 0u);
        EXPECT_TRUE(s.isEmpty());
        EXPECT_STREQ(static_cast<wchar_t const*>(s), L"");
        EXPECT_FALSE(s.startsWith(L'a'));
        EXPECT_FALSE(s.endsWith(L'a'));
        EXPECT_FALSE(s.startsWith(L""));
        EXPECT_FALSE(s.endsWith(L""));
    }
}

TEST(QzString, CopiesHoldExactlyTheTextAndAreIndependent) {
    QzString a(L"abc");
    // Three characters and the NUL make 4 cells of 4 bytes, so 16: construction adds no spare
    // room.
    EXPECT_EQ(a.capacityBytes(), 16u);
    QzString b(a);
    EXPECT_NE(b.c_str(), a.c_str());
    EXPECT_EQ(text(b), L"abc");
    // Writing through b's buffer would show up in a if the two shared their cells.
    b.getBuffer()[0] = L'X';
    EXPECT_EQ(text(a), L"abc");

    QzString c(L"longer text");
    c = a;
    EXPECT_EQ(text(c), L"abc");
    // Assigning a string to itself must keep the text; releasing the old block before copying
    // would read freed cells.
    QzString& self = c;
    c = self;
    EXPECT_EQ(text(c), L"abc");

    QzString emptyCopy{QzString()};
    EXPECT_EQ(emptyCopy.c_str(), nullptr);
    // The source owns 24 bytes but holds no text. A copy is sized by the text and not by the
    // capacity, so it ends up without storage.
    QzString withRoom = roomy(L"", 5);
    EXPECT_EQ(QzString(withRoom).c_str(), nullptr);
}

TEST(QzString, AssignmentFromItsOwnTextIsSafe) {
    QzString s(L"abcdef");
    // The new text lies inside the block that the assignment replaces. It has to be copied out
    // before that block is overwritten or freed, or "cdef" would be lost.
    s = s.c_str() + 2;
    EXPECT_EQ(text(s), L"cdef");
    // The cast picks the wide overload; a bare nullptr would fit the narrow one as well.
    s = static_cast<wchar_t const*>(nullptr);
    EXPECT_EQ(s.c_str(), nullptr);
}

TEST(QzString, MovesHandOverTheStorage) {
    QzString a(L"move");
    // Comparing addresses proves that a move hands over the block itself, where comparing text
    // would also accept a copy. Reading a after the move is intended: the moved-from string must
    // be left without storage.
    wchar_t const* cells = a.c_str();
    QzString b(std::move(a));
    EXPECT_EQ(b.c_str(), cells);
    EXPECT_EQ(a.c_str(), nullptr);
    QzString c(L"x");
    c = std::move(b);
    EXPECT_EQ(c.c_str(), cells);
}

TEST(QzString, AttachAndDetachPassTheBlock) {
    // The block comes from the C heap, since ownership moves into the string with attach and back
    // out with detach, after which the test releases it with std::free. Text and NUL take 3 of the
    // 4 cells.
    auto* block = static_cast<wchar_t*>(std::calloc(4, sizeof(wchar_t)));
    std::wcscpy(block, L"ab");
    QzString s(L"old");
    // The size is given in bytes and not in cells, and capacityBytes() reports it unchanged. The
    // string adopts the block without copying and drops its former text "old".
    s.attach(block, 4 * sizeof(wchar_t));
    EXPECT_EQ(s.c_str(), block);
    EXPECT_EQ(s.capacityBytes(), 16u);
    EXPECT_EQ(s.length(), 2u);
    // From here the caller owns the block again. The string must forget it, or its destructor
    // would free the same block a second time.
    void* out = s.detach();
    EXPECT_EQ(out, block);
    EXPECT_EQ(s.c_str(), nullptr);
    std::free(out);
}

TEST(QzString, ReallocateGrowsToExactlyTheCapacityAskedAndKeepsTheText) {
    QzString s(L"ab");
    // The argument counts characters without the NUL. "ab" already has 3 cells, or 12 bytes, and a
    // smaller request must not shrink them.
    s.reallocate(1);  // room enough already
    EXPECT_EQ(s.capacityBytes(), 12u);
    // 10 characters and the NUL are 11 cells, so 44 bytes exactly, with no rounding up.
    s.reallocate(10);
    EXPECT_EQ(s.capacityBytes(), 44u);
    EXPECT_EQ(text(s), L"ab");

    QzString empty;
    // Asking for room gives an empty string its first block. The first cell must be NUL, because
    // c_str() is no longer null and callers may read it as text.
    empty.reallocate(3);
    EXPECT_EQ(empty.capacityBytes(), 16u);
    ASSERT_NE(empty.c_str(), nullptr);
    EXPECT_EQ(empty.c_str()[0], L'\0');
}

TEST(QzString, ReallocateBeyond32BitsThrows101) {
    QzString s(L"ab");
    // 0x40000000 cells of 4 bytes are exactly 2 to the power of 32 bytes, one more than 32 bits
    // can hold; a wrapped size would give a tiny block. The request has to fail before the string
    // changes, so the text is still there afterwards.
    EXPECT_EQ(codeOf([&] { s.reallocate(0x40000000u); }), QzErr::OutOfMemory);
    EXPECT_EQ(text(s), L"ab");
}

TEST(QzString, TruncateWritesANulOnlyInsideTheStorage) {
    QzString s(L"abcd");
    // Cutting puts a NUL at index 2 and leaves the block alone: the capacity stays at 5 cells, 20
    // bytes.
    s.truncate(2);
    EXPECT_EQ(text(s), L"ab");
    EXPECT_EQ(s.capacityBytes(), 20u);
    // The storage has cells 0 to 4, so index 5 is the first one outside it.
    s.truncate(5);  // past the storage: nothing
    EXPECT_EQ(text(s), L"ab");
    QzString none;
    // Without storage there is no cell to write, and none is allocated for the purpose.
    none.truncate(0);
    EXPECT_EQ(none.c_str(), nullptr);
}

// ---- editing ------------------------------------------------------------------------

struct AppendCase {
    char const* name;
    wchar_t const* initial;
    wchar_t const* text;
    // QZ_COUNT_ALL takes the text up to its NUL; a smaller number cuts it, so 2 cells of "abc"
    // added to "xy" give "xyab".
    unsigned int count;
    wchar_t const* expected;
};

class QzStringAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(QzStringAppend, AppendsTheCellsAsked) {
    AppendCase const& c = GetParam();
    // The initial text fills its block exactly, so adding anything forces a new block. The second
    // half repeats the case with room for 20 characters, and both paths must agree.
    QzString s(c.initial);
    s.append(c.text, c.count);
    EXPECT_STREQ(static_cast<wchar_t const*>(s), c.expected);
    // The same in a string with room to spare.
    QzString r = roomy(c.initial, 20);
    r.append(c.text, c.count);
    EXPECT_STREQ(static_cast<wchar_t const*>(r), c.expected);
}

// Null text and a count of zero leave the string as it was. The character outside the BMP fills a
// single cell here, so it is appended like any other.
INSTANTIATE_TEST_SUITE_P(Cases, QzStringAppend,
                         ::testing::Values(AppendCase{"FirstTwo", L"xy", L"abc", 2, L"xyab"},
                                           AppendCase{"Whole", L"xy", L"abc", QZ_COUNT_ALL,
                                                      L"xyabc"},
                                           AppendCase{"Null", L"xy", nullptr, 3, L"xy"},
                                           AppendCase{"CountZero", L"xy", L"abc", 0, L"xy"},
                                           AppendCase{"ToEmpty", L"", L"abc", QZ_COUNT_ALL, L"abc"},
                                           AppendCase{"OutsideTheBmp", L"a", L"\U0001F600",
                                                      QZ_COUNT_ALL, L"a\U0001F600"}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(QzString, AppendGrowsToExactlyTheNewLength) {
    QzString s(L"xy");
    s.append(L"abc", 2);
    // Two old characters, two new ones and the NUL make 5 cells; the unused third character of the
    // source does not count.
    EXPECT_EQ(s.capacityBytes(), 5u * 4);
}

TEST(QzString, AppendOfItsOwnTextReadsItBeforeFreeing) {
    QzString s(L"abc");
    // Growing replaces the block that the source pointer refers to, so the old cells must be read
    // before they are freed.
    s.append(s.c_str());
    EXPECT_EQ(text(s), L"abcabc");
    QzString r = roomy(L"abc", 10);
    // In place the danger is a different one: the first appended cell overwrites the NUL that ends
    // the source. The length has to be fixed before copying, or the copy would run after its own
    // output.
    r.append(r.c_str() + 1);
    EXPECT_EQ(text(r), L"abcbc");
}

struct InsertCase {
    char const* name;
    wchar_t const* initial;
    // Runs from 0 up to and including the length; inserting at the length appends.
    unsigned int pos;
    wchar_t const* text;
    unsigned int count;
    wchar_t const* expected;
};

class QzStringInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(QzStringInsert, InsertsAtThePosition) {
    InsertCase const& c = GetParam();
    // A string without spare cells takes the growing path. The roomy one below must give the same
    // text and also keep its block, which the address check proves.
    QzString grown(c.initial);
    grown.insert(c.pos, c.text, c.count);
    EXPECT_STREQ(static_cast<wchar_t const*>(grown), c.expected);

    QzString inPlace = roomy(c.initial, 20);
    wchar_t const* cells = inPlace.c_str();
    inPlace.insert(c.pos, c.text, c.count);
    EXPECT_STREQ(static_cast<wchar_t const*>(inPlace), c.expected);
    EXPECT_EQ(inPlace.c_str(), cells);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QzStringInsert,
    ::testing::Values(InsertCase{"AtTheEnd", L"abc", 3, L"d", 1, L"abcd"},
                      InsertCase{"AtTheStart", L"abc", 0, L"xy", QZ_COUNT_ALL, L"xyabc"},
                      InsertCase{"InTheMiddle", L"abc", 1, L"xyz", 2, L"axybc"},
                      InsertCase{"IntoEmpty", L"", 0, L"q", 1, L"q"},
                      InsertCase{"NullText", L"abc", 1, nullptr, 2, L"abc"},
                      InsertCase{"CountZero", L"abc", 1, L"x", 0, L"abc"},
                      // Cells past the text's NUL are NUL: the string ends there.
                      InsertCase{"CountPastTheText", L"abc", 1, L"x", 3, L"ax"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(QzString, InsertBeyondTheLengthThrows104) {
    QzString s(L"abc");
    // Position 3 would still be valid for "abc"; 4 is the first one refused. The check comes
    // before any change, so the text survives the exception.
    EXPECT_EQ(codeOf([&] { s.insert(4, L"x", 1); }), QzErr::InvalidArgument);
    EXPECT_EQ(text(s), L"abc");
}

TEST(QzString, InsertOfItsOwnTextInPlaceReadsItFirst) {
    QzString s = roomy(L"abc", 10);
    // Source and gap overlap: "a", then the inserted "abc", then the tail "bc" give "aabcbc".
    // Copying cell by cell from the front after moving the tail would read cells just written and
    // yield "aaaabc".
    s.insert(1, s.c_str(), 3);
    EXPECT_EQ(text(s), L"aabcbc");
    QzString g(L"abc");
    // This string has no spare room, so the same self-reference is tried while the block is being
    // replaced.
    g.insert(3, g.c_str());
    EXPECT_EQ(text(g), L"abcabc");
}

TEST(QzString, InsertKeepsThePaddingCellsInsideTheStorage) {
    QzString s(L"abc");
    // The count is larger than the text, and the gap is still 3 cells wide: the cells become a, x,
    // NUL, NUL, b, c, NUL. That makes 7 cells, with the old tail at 4 and 5, beyond the point
    // where the text now ends.
    s.insert(1, L"x", 3);
    EXPECT_EQ(s.capacityBytes(), 7u * 4);
    wchar_t const* cells = s.c_str();
    EXPECT_EQ(cells[4], L'b');
    EXPECT_EQ(cells[5], L'c');
    EXPECT_EQ(cells[6], L'\0');
}

struct ReplaceCase {
    char const* name;
    wchar_t const* initial;
    wchar_t const* find;
    // Null and L"" both mean deletion. A null or empty find, in contrast, changes nothing.
    wchar_t const* replace;
    wchar_t const* expected;
};

class QzStringReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(QzStringReplace, ReplacesEveryOccurrenceLeftToRight) {
    ReplaceCase const& c = GetParam();
    QzString s(c.initial);
    // Returns the string itself, so calls can be chained.
    EXPECT_EQ(&s.findAndReplace(c.find, c.replace), &s);
    EXPECT_STREQ(static_cast<wchar_t const*>(s), c.expected);
}

// Scanning resumes after the whole match: in "aaa" the find text "aa" matches at 0, the lone last
// "a" stays, and the result is "ba". Deleting "an" from "banana" leaves "ba", with the joined text
// not searched again.
INSTANTIATE_TEST_SUITE_P(
    Cases, QzStringReplace,
    ::testing::Values(ReplaceCase{"Pairs", L"aaaa", L"aa", L"b", L"bb"},
                      ReplaceCase{"NoOverlap", L"aaa", L"aa", L"b", L"ba"},
                      ReplaceCase{"DeleteByNull", L"banana", L"a", nullptr, L"bnn"},
                      ReplaceCase{"DeleteByEmpty", L"banana", L"an", L"", L"ba"},
                      ReplaceCase{"SameLength", L"banana", L"an", L"AN", L"bANANa"},
                      ReplaceCase{"Longer", L"a.b.c", L".", L"::", L"a::b::c"},
                      // The replacement is never scanned again.
                      ReplaceCase{"ReplacementHoldsFind", L"aXa", L"a", L"aa", L"aaXaa"},
                      ReplaceCase{"WholeText", L"abc", L"abc", L"xyz!", L"xyz!"},
                      ReplaceCase{"DeleteAll", L"aaa", L"a", nullptr, L""},
                      ReplaceCase{"NotFound", L"abc", L"d", L"e", L"abc"},
                      ReplaceCase{"NullFind", L"abc", nullptr, L"e", L"abc"},
                      ReplaceCase{"EmptyFind", L"abc", L"", L"e", L"abc"},
                      ReplaceCase{"EmptyString", L"", L"a", L"b", L""}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(QzString, ReplaceKeepsTheStorageWhenNothingChangesLength) {
    QzString s(L"abcabc");
    wchar_t const* cells = s.c_str();
    // The replacement is longer, but nothing matches, so no new block may be made. A replacement
    // of equal length is written over the old cells, which again keeps the address.
    s.findAndReplace(L"x", L"yy");
    EXPECT_EQ(s.c_str(), cells);
    s.findAndReplace(L"b", L"B");
    EXPECT_EQ(s.c_str(), cells);
    EXPECT_EQ(text(s), L"aBcaBc");
    s.findAndReplace(L"B", L"");
    EXPECT_EQ(text(s), L"acac");
}

TEST(QzString, ReplaceWithTextsFromItsOwnStorage) {
    QzString s(L"abab");
    // Both arguments point into the text being edited. Writing the first result over those cells
    // would change what is searched for, so the arguments have to be preserved until the end.
    s.findAndReplace(s.c_str() + 2, s.c_str() + 3);  // "ab" by "b"
    EXPECT_EQ(text(s), L"bb");
    QzString t(L"xyxy");
    // Two matches of 2 characters become 4 each, so the text grows from 4 to 8 characters and no
    // longer fits its 5 cells. The replacement must outlive the old block.
    t.findAndReplace(t.c_str() + 2, t.c_str());  // "xy" by "xyxy", in place length 2 vs 4
    EXPECT_EQ(text(t), L"xyxyxyxy");
}

TEST(QzString, ReplaceOfACharacterChangesEveryCell) {
    QzString s(L"a/b/c");
    s.findAndReplace(L'/', L'\\');
    EXPECT_EQ(text(s), L"a\\b\\c");
    QzString none;
    // With no cells to visit the call does nothing and allocates nothing.
    none.findAndReplace(L'a', L'b');
    EXPECT_EQ(none.c_str(), nullptr);
}

struct TrimCase {
    char const* name;
    wchar_t const* initial;
    wchar_t const* expected;
};

class QzStringTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(QzStringTrim, RemovesWhiteSpaceAtBothEnds) {
    QzString s(GetParam().initial);
    // Null for the empty case, where trim must leave the string without storage. In the others the
    // text moves to the front of the same block, so even "OnlyBlanks" keeps its storage and just
    // becomes empty.
    wchar_t const* cells = s.c_str();
    s.trim();
    EXPECT_STREQ(static_cast<wchar_t const*>(s), GetParam().expected);
    EXPECT_EQ(s.c_str(), cells);  // in place
}

INSTANTIATE_TEST_SUITE_P(Cases, QzStringTrim,
                         ::testing::Values(TrimCase{"OnlyBlanks", L" \t \t", L""},
                                           TrimCase{"BothSides", L" a b ", L"a b"},
                                           TrimCase{"Leading", L"\t\n x", L"x"},
                                           TrimCase{"Trailing", L"x \r\n", L"x"},
                                           TrimCase{"Nothing", L"ab", L"ab"},
                                           TrimCase{"Empty", L"", L""}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(QzString, CaseConversionIsInPlace) {
    QzString s(L"MiXeD 12");
    wchar_t const* cells = s.c_str();
    // Digits and the blank pass through unchanged. The address is compared after both conversions,
    // so neither may swap the block.
    EXPECT_EQ(text(s.toLower()), L"mixed 12");
    EXPECT_EQ(text(s.toUpper()), L"MIXED 12");
    EXPECT_EQ(s.c_str(), cells);
}

// ---- queries ------------------------------------------------------------------------

struct MidCase {
    char const* name;
    // May equal the length, which yields nothing; a count reaching past the end is cut there.
    unsigned int start;
    unsigned int count;
    wchar_t const* expected;
};

class QzStringMid : public ::testing::TestWithParam<MidCase> {};

TEST_P(QzStringMid, AppendsThePartToOut) {
    QzString s(L"abc");
    QzString out(L"pre:");
    // The part is added behind what out already holds, hence "pre:" in front of each expected
    // text, and the result is out itself and not the source string.
    EXPECT_EQ(&s.mid(out, GetParam().start, GetParam().count), &out);
    EXPECT_STREQ(static_cast<wchar_t const*>(out), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, QzStringMid,
                         ::testing::Values(MidCase{"Rest", 1, QZ_COUNT_ALL, L"pre:bc"},
                                           MidCase{"CutToTheEnd", 1, 10, L"pre:bc"},
                                           MidCase{"Middle", 1, 1, L"pre:b"},
                                           MidCase{"FromTheEnd", 3, 5, L"pre:"},
                                           MidCase{"CountZero", 0, 0, L"pre:"}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(QzString, MidOfAnEmptyStringThrows103AndBeyondTheLength104) {
    QzString s(L"abc");
    QzString out;
    EXPECT_EQ(codeOf([&] { s.mid(out, 4, 1); }), QzErr::InvalidArgument);
    // An empty source is refused with a code of its own, even for start 0. The next check shows
    // that this depends on the text and not on the storage: four characters of spare room change
    // nothing.
    EXPECT_EQ(codeOf([&] { QzString().mid(out, 0, 1); }), QzErr::WrongKind);
    EXPECT_EQ(codeOf([&] { roomy(L"", 4).mid(out, 0, 1); }), QzErr::WrongKind);
    // None of the failed calls may have touched out, not even to give it a block.
    EXPECT_EQ(out.c_str(), nullptr);
}

TEST(QzString, MidIntoItself) {
    QzString s(L"abc");
    // Source and target are one string, and appending "bc" to "abc" needs a larger block, so the
    // part must be read before the old one goes.
    s.mid(s, 1, QZ_COUNT_ALL);
    EXPECT_EQ(text(s), L"abcbc");
}

struct AffixCase {
    char const* name;
    wchar_t const* text;
    // Means different things to the two calls: startsWith limits the comparison to it, while
    // endsWith does not shorten the text by it. So "abd" with 2 is a prefix of "abc", but "bcd"
    // with 2 is not a suffix.
    unsigned int count;
    bool starts;
    bool ends;
};

class QzStringAffix : public ::testing::TestWithParam<AffixCase> {};

TEST_P(QzStringAffix, ComparesTheStartAndTheEnd) {
    QzString s(L"abc");
    EXPECT_EQ(s.startsWith(GetParam().text, GetParam().count), GetParam().starts);
    EXPECT_EQ(s.endsWith(GetParam().text, GetParam().count), GetParam().ends);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QzStringAffix,
    ::testing::Values(AffixCase{"Prefix", L"ab", QZ_COUNT_ALL, true, false},
                      AffixCase{"Suffix", L"bc", QZ_COUNT_ALL, false, true},
                      AffixCase{"Whole", L"abc", QZ_COUNT_ALL, true, true},
                      AffixCase{"Longer", L"abcd", QZ_COUNT_ALL, false, false},
                      // startsWith compares only count characters...
                      AffixCase{"PrefixPart", L"abd", 2, true, false},
                      // ...endsWith the whole text, so a shorter count never matches.
                      AffixCase{"SuffixShorterCount", L"bcd", 2, false, false},
                      AffixCase{"CountPastTheText", L"a", 2, false, false},
                      AffixCase{"CountPastTheString", L"abcd", 4, false, false},
                      AffixCase{"Empty", L"", QZ_COUNT_ALL, true, true},
                      AffixCase{"Null", nullptr, 1, false, false}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(QzString, StartsAndEndsWithACharacter) {
    QzString s(L"abc");
    EXPECT_TRUE(s.startsWith(L'a'));
    EXPECT_FALSE(s.startsWith(L'b'));
    EXPECT_TRUE(s.endsWith(L'c'));
    EXPECT_FALSE(s.endsWith(L'b'));
    // Storage without text has a NUL in its first cell. That is the terminator and not a character
    // of the text, so asking for it must answer false.
    EXPECT_FALSE(roomy(L"", 3).startsWith(L'\0'));
    EXPECT_FALSE(roomy(L"", 3).endsWith(L'\0'));
}

// ---- raw texts ------------------------------------------------------------------------

TEST(QzStringStatic, LengthOfNullIsZero) {
    EXPECT_EQ(QzString::length(nullptr), 0u);
    EXPECT_EQ(QzString::length(L""), 0u);
    // Length counts cells. The second character takes one cell with a 4-byte wchar_t; with 2-byte
    // cells it would take two, and the result would be 3.
    EXPECT_EQ(QzString::length(L"a\U0001F600"), 2u);
}

struct CompareCase {
    char const* name;
    wchar_t const* a;
    wchar_t const* b;
    unsigned int n;
    // The two expectations differ in strictness: compare is checked by sign alone,
    // compareIgnoreCase by its exact value of -1, 0 or 1.
    int plain;       // sign of compare
    int ignoreCase;  // compareIgnoreCase
};

class QzStringCompare : public ::testing::TestWithParam<CompareCase> {};

// Reduces a result of any size to -1, 0 or 1, so the table does not depend on how large a
// difference compare returns.
int signOf(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

TEST_P(QzStringCompare, OrdersByCellsAndNullsFirst) {
    CompareCase const& c = GetParam();
    EXPECT_EQ(signOf(QzString::compare(c.a, c.b, c.n)), c.plain);
    EXPECT_EQ(QzString::compareIgnoreCase(c.a, c.b, c.n), c.ignoreCase);
}

// A named array gives both arguments the same address; two equal literals need not share one.
wchar_t const kSame[] = L"same";

// A limit of 0 separates the two functions: compare then calls everything equal, while
// compareIgnoreCase still looks at the first characters, so "b" against "A" gives 1. With a limit
// of 2, "abX" and "ABy" differ in case alone: 1 for compare, as 'a' lies above 'A', and 0 when
// case is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, QzStringCompare,
    ::testing::Values(CompareCase{"BothNull", nullptr, nullptr, QZ_COUNT_ALL, 0, 0},
                      CompareCase{"SamePointer", kSame, kSame, QZ_COUNT_ALL, 0, 0},
                      CompareCase{"FirstNull", nullptr, L"a", QZ_COUNT_ALL, -1, -1},
                      CompareCase{"SecondNull", L"a", nullptr, QZ_COUNT_ALL, 1, 1},
                      CompareCase{"CaseDiffers", L"ABC", L"abc", QZ_COUNT_ALL, -1, 0},
                      CompareCase{"Smaller", L"ABC", L"abd", QZ_COUNT_ALL, -1, -1},
                      CompareCase{"Prefix", L"ab", L"abc", QZ_COUNT_ALL, -1, -1},
                      CompareCase{"Longer", L"abcd", L"ABC", QZ_COUNT_ALL, 1, 1},
                      CompareCase{"WithinN", L"abX", L"ABy", 2, 1, 0},
                      CompareCase{"ZeroNStillComparesFirst", L"b", L"A", 0, 0, 1},
                      CompareCase{"ZeroNEqualFirst", L"ax", L"Ay", 0, 0, 0}),
    [](auto const& info) { return std::string(info.param.name); });

// Null sorts before any text, with exact results of -1 and 1. Between two different texts only the
// sign is checked.
TEST(QzStringStatic, CollateFollowsTheNullRules) {
    EXPECT_EQ(QzString::compareCollate(nullptr, nullptr), 0);
    EXPECT_EQ(QzString::compareCollate(nullptr, L"a"), -1);
    EXPECT_EQ(QzString::compareCollate(L"a", nullptr), 1);
    EXPECT_LT(QzString::compareCollate(L"a", L"b"), 0);
    EXPECT_EQ(QzString::compareCollate(L"a", L"a"), 0);
}

struct IndexCase {
    char const* name;
    // Holds the whole call, because the functions tested here take different arguments; one table
    // can then serve them all.
    std::function<int()> call;
    int expected;
};

class QzStringIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(QzStringIndex, FindsOrAnswersMinusOne) {
    EXPECT_EQ(GetParam().call(), GetParam().expected);
}

// The end of a range is exclusive: the last "a" of "banana" in 0 to 5 is at 3, since index 5 is
// left out. An end past the length is cut to it, and an empty or reversed range finds nothing. An
// empty substring is found at the start position itself, up to and including the length, but not
// beyond. The token functions look for any one character of the delimiter text, not for the text
// as a whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, QzStringIndex,
    ::testing::Values(
        IndexCase{"CharFirst", [] { return QzString::indexOf(L"banana", L'a'); }, 1},
        IndexCase{"CharFromStart", [] { return QzString::indexOf(L"banana", L'a', 2); }, 3},
        IndexCase{"CharStartAtLength", [] { return QzString::indexOf(L"ban", L'a', 3); }, -1},
        IndexCase{"CharStartPastLength", [] { return QzString::indexOf(L"ban", L'a', 4); }, -1},
        IndexCase{"CharNone", [] { return QzString::indexOf(L"banana", L'x'); }, -1},
        IndexCase{"CharNull", [] { return QzString::indexOf(nullptr, L'a'); }, -1},
        IndexCase{"SubFirst", [] { return QzString::indexOf(L"banana", L"na"); }, 2},
        IndexCase{"SubFromStart", [] { return QzString::indexOf(L"banana", L"na", 3); }, 4},
        IndexCase{"SubEmpty", [] { return QzString::indexOf(L"banana", L"", 3); }, 3},
        IndexCase{"SubEmptyAtLength", [] { return QzString::indexOf(L"ban", L"", 3); }, 3},
        IndexCase{"SubPastLength", [] { return QzString::indexOf(L"ban", L"", 4); }, -1},
        IndexCase{"SubNone", [] { return QzString::indexOf(L"banana", L"nab"); }, -1},
        IndexCase{"SubNull", [] { return QzString::indexOf(L"banana", nullptr); }, -1},
        IndexCase{"LastWhole", [] { return QzString::lastIndexOf(L"banana", L'a'); }, 5},
        IndexCase{"LastInRange", [] { return QzString::lastIndexOf(L"banana", L'a', 0, 5); }, 3},
        IndexCase{"LastAtStart", [] { return QzString::lastIndexOf(L"banana", L'b', 0, 1); }, 0},
        IndexCase{"LastBeforeStart", [] { return QzString::lastIndexOf(L"banana", L'b', 1); }, -1},
        IndexCase{"LastEmptyRange", [] { return QzString::lastIndexOf(L"banana", L'a', 3, 3); },
                  -1},
        IndexCase{"LastStartPastEnd", [] { return QzString::lastIndexOf(L"banana", L'a', 4, 2); },
                  -1},
        IndexCase{"LastEndPastLength",
                  [] { return QzString::lastIndexOf(L"banana", L'a', 0, 100); }, 5},
        IndexCase{"LastNull", [] { return QzString::lastIndexOf(nullptr, L'a'); }, -1},
        IndexCase{"TokenFirst", [] { return QzString::tokenIndex(L"a/b\\c", L"/\\"); }, 1},
        IndexCase{"TokenFromStart", [] { return QzString::tokenIndex(L"a/b\\c", L"/\\", 2); }, 3},
        IndexCase{"TokenStartAtLength", [] { return QzString::tokenIndex(L"a/", L"/", 2); }, -1},
        IndexCase{"TokenEmptyText", [] { return QzString::tokenIndex(L"", L"/", 0); }, -1},
        IndexCase{"TokenNone", [] { return QzString::tokenIndex(L"abc", L"/\\"); }, -1},
        IndexCase{"TokenNullDelims", [] { return QzString::tokenIndex(L"a/b", nullptr); }, -1},
        IndexCase{"LastToken", [] { return QzString::lastTokenIndex(L"a/b\\c", L"/\\"); }, 3},
        IndexCase{"LastTokenInRange",
                  [] { return QzString::lastTokenIndex(L"a/b\\c", L"/\\", 0, 3); }, 1},
        IndexCase{"LastTokenEndZero", [] { return QzString::lastTokenIndex(L"/ab", L"/", 0, 0); },
                  -1},
        IndexCase{"LastTokenEndAtStart",
                  [] { return QzString::lastTokenIndex(L"a/b/", L"/", 2, 2); }, -1},
        IndexCase{"LastTokenBeforeStart", [] { return QzString::lastTokenIndex(L"a/bc", L"/", 2); },
                  -1},
        IndexCase{"LastTokenEndPastLength",
                  [] { return QzString::lastTokenIndex(L"a/b", L"/", 0, 50); }, 1},
        IndexCase{"LastTokenNull", [] { return QzString::lastTokenIndex(nullptr, L"/"); }, -1}),
    [](auto const& info) { return std::string(info.param.name); });

// ---- narrow text --------------------------------------------------------------------------

class QzStringNarrow : public ::testing::Test {};

TEST_F(QzStringNarrow, ConstructorTakesTheConversionsBufferAsStorage) {
    QzString s("h\xC3\xA9!", QZ_COUNT_ALL, QZ_CP_UTF8);
    EXPECT_EQ(text(s), L"h\u00e9!");
    // The conversion reserves a cell for each input byte, and the string keeps that buffer instead
    // of copying it to a tighter one. "é" takes two bytes but one cell, so 20 bytes are held where
    // the 3 characters need 16.
    EXPECT_EQ(s.capacityBytes(), 4u * 4 + 4);  // 4 bytes in, a cell each and the NUL
    QzString part("abcdef", 3, QZ_CP_UTF8);
    EXPECT_EQ(text(part), L"abc");
    // A null text wins over the count: nothing is read and no storage is made.
    EXPECT_EQ(QzString(static_cast<char const*>(nullptr), 3, QZ_CP_UTF8).c_str(), nullptr);
    // A code page that is not supported is reported by an exception, not by an empty string.
    EXPECT_EQ(codeOf([] { QzString("x", 1, 1252); }), QzErr::InvalidArgument);
}

TEST_F(QzStringNarrow, AppendConvertsAndAppends) {
    QzString s(L"x");
    // The first four bytes are one UTF-8 character and become one cell, so the string ends up with
    // three.
    s.append("\xF0\x9F\x98\x80y", QZ_COUNT_ALL, QZ_CP_UTF8);
    EXPECT_EQ(text(s), L"x\U0001F600y");
    QzString empty = roomy(L"", 3);
    // The target has storage but no text, and the count of 2 applies to the narrow input, so "c"
    // is left out.
    empty.append("abc", 2, QZ_CP_LOCALE);
    EXPECT_EQ(text(empty), L"ab");
    QzString none;
    // Null adds nothing in either state: a string without storage stays that way, and further down
    // existing text is kept.
    none.append(static_cast<char const*>(nullptr), 3, QZ_CP_UTF8);
    EXPECT_EQ(none.c_str(), nullptr);
    s.append(static_cast<char const*>(nullptr), 3, QZ_CP_UTF8);
    EXPECT_EQ(text(s), L"x\U0001F600y");
}

TEST_F(QzStringNarrow, AssignmentFromNarrowTextReplacesTheText) {
    QzString s(L"old text");
    s = "new";
    EXPECT_EQ(text(s), L"new");
    // The cast selects the narrow overload. The check covers the length and does not say whether a
    // block remains.
    s = static_cast<char const*>(nullptr);
    EXPECT_EQ(s.length(), 0u);
}

TEST_F(QzStringNarrow, ConvertsToNarrowText) {
    QzString s(L"a\u00e9\U0001F600");
    QzBuffer out;
    // A value that no conversion below produces, so a length that is never written is noticed.
    unsigned int length = 99;
    // The result is written to out, and the returned pointer is read before the next conversion
    // uses out again. The length counts bytes without the NUL: 1 for "a", 2 for "é" and 4 for the
    // last character make 7.
    char const* narrow = s.convertToMultiByte(out, &length, QZ_CP_UTF8);
    EXPECT_EQ(std::string(narrow), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(length, 7u);

    QzString ascii(L"plain");
    EXPECT_STREQ(ascii.convertToAnsi(out, &length), "plain");
    EXPECT_EQ(length, 5u);

    // An empty string converts to a null pointer, not to "". The length and out still held the
    // result of "plain", so both must be reset for a caller that reuses them.
    EXPECT_EQ(QzString().convertToAnsi(out, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(out.isEmpty());
}

// ---- secure strings -----------------------------------------------------------------------

TEST(SimpleSecureString, BehavesAsAStringWithSecureStorage) {
    // The helper text() takes a QzString, so these lines also show that the secure type can be
    // passed where a plain string is expected.
    SimpleSecureString s(L"pass");
    EXPECT_EQ(text(s), L"pass");
    SimpleSecureString copy(s);
    EXPECT_EQ(text(copy), L"pass");
    // The copy needs a block of its own, as with the plain string.
    EXPECT_NE(copy.c_str(), s.c_str());
    copy = L"word";
    EXPECT_EQ(text(copy), L"word");
    s = copy;
    EXPECT_EQ(text(s), L"word");
    // Default construction and empty text follow the plain string's rule: no storage at all.
    SimpleSecureString empty;
    EXPECT_EQ(empty.c_str(), nullptr);
    EXPECT_EQ(SimpleSecureString(L"").c_str(), nullptr);
}

}  // namespace
