/*
 * Checks the file name functions mostly through tables of inputs and expected results: attribute
 * conversion, DOS and OS/2 short names, numbering of name clashes, joining and splitting,
 * forbidden characters, trimming and the stored form of a path. Most tests walk their table with
 * the row printed in the trace, and output strings often start as L"old" so that leftover text
 * shows up. Refusals go through expectCode. The trimming table also feeds the comparison of the
 * in-place form with the copying form, so a new row there is tested in both. Two tests compare the
 * results with the system's realpath command.
 */
#include "foundation/fs/QzFileName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "foundation/object/QzException.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::narrow;
using testsupport::text;

// Runs the call and wants a QzException, or a type derived from it, with exactly this code. Both
// failures are non-fatal, so the test goes on to its next check. An exception of another type is
// not caught here and ends the calling test.
template <typename F>
void expectCode(uint32_t code, F&& call) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << code;
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, code);
    }
}

// realpath -m -s: lexical normalisation of paths that need not exist,
// symbolic links left alone. One run for all paths, one output line each.
std::vector<std::wstring> realpaths(std::vector<std::wstring> const& paths) {
    // The "--" ends the options, so a path that begins with "-" is still taken as a path.
    std::string command = "realpath -m -s --";
    for (std::wstring const& p : paths) {
        // Each path is wrapped in single quotes for the shell. A quote inside one would end its
        // argument early, and the output lines would no longer match the paths.
        EXPECT_EQ(p.find(L'\''), std::wstring::npos);
        command += " '" + narrow(p) + "'";  // the paths given here are ASCII
    }
    int status = -1;
    std::string const output = testsupport::runShell(command, &status);
    std::vector<std::wstring> out;
    // A failed run gives an empty list. Callers compare the sizes with ASSERT_EQ before they
    // index, so they stop there.
    if (status != 0) return out;
    // Bytes are widened one by one, which is right for ASCII only, like the paths sent.
    for (std::string const& line : testsupport::linesOf(output))
        out.emplace_back(line.begin(), line.end());
    return out;
}

// Tries the very options the tests use, so a realpath that lacks -m or -s counts as not installed
// and the tests are skipped.
bool haveRealpath() {
    return std::system("realpath -m -s -- /a >/dev/null 2>&1") == 0;
}

// ---- attributes ------------------------------------------------------------------

struct AttributeCase {
    // The two systems are bit masks, so a row may name a whole family, a single member or a
    // mixture.
    uint32_t attributes;
    Qz_OS from;
    Qz_OS to;
    uint32_t expected;
};

// Going to Unix, the read-only bit removes the write permissions: 0x20 gives 0x01B6 (octal 0666),
// while 0x21 gives 0x0124 (octal 0444). Folders get 0x4000 and the execute bits too, so 0x10 gives
// 0x41FF and 0x11 gives 0x416D. Going back, one write bit for owner, group or others is enough to
// make the file writable: 0x8010 gives 0x80, but 0x8100, with no write bit, gives 0x81.
AttributeCase const kAttributeCases[] = {
    // DOS to Unix: a bare mode, folder and read-only taken into account
    {0x21, Qz_OS_DOS_FAMILY, Qz_OS_UNIX_FAMILY, 0x0124},
    {0x20, Qz_OS_DOS_FAMILY, Qz_OS_UNIX_FAMILY, 0x01B6},
    {0x00, Qz_OS_DOS_FAMILY, Qz_OS_UNIX_FAMILY, 0x01B6},
    {0x10, Qz_OS_DOS_FAMILY, Qz_OS_UNIX_FAMILY, 0x41FF},
    {0x11, Qz_OS_DOS_FAMILY, Qz_OS_UNIX_FAMILY, 0x416D},
    {0x80, Qz_OS_DOS_FAMILY, Qz_OS_UNIX_FAMILY, 0x81B6},
    {0x81, Qz_OS_DOS_FAMILY, Qz_OS_UNIX_FAMILY, 0x8124},
    // the "normal" bit beside the folder bit must not make a socket (0xC000)
    {0x90, Qz_OS_DOS_FAMILY, Qz_OS_UNIX_FAMILY, 0x41FF},
    {0x91, Qz_OS_DOS_FAMILY, Qz_OS_UNIX_FAMILY, 0x416D},
    // single members and mixed masks count by their family bits
    {0x21, 0x0001, Qz_OS_LOCAL, 0x0124},
    {0x10, 0x0004, 0x0010, 0x41FF},
    // Unix to DOS
    {0x81A4, Qz_OS_UNIX_FAMILY, Qz_OS_DOS_FAMILY, 0x80},
    {0x8124, Qz_OS_UNIX_FAMILY, Qz_OS_DOS_FAMILY, 0x81},
    {0x41ED, Qz_OS_UNIX_FAMILY, Qz_OS_DOS_FAMILY, 0x10},
    {0x416D, Qz_OS_UNIX_FAMILY, Qz_OS_DOS_FAMILY, 0x11},
    {0x01B6, Qz_OS_LOCAL, Qz_OS_DOS_FAMILY, 0x00},
    {0x0124, Qz_OS_LOCAL, Qz_OS_DOS_FAMILY, 0x01},
    {0x8100, Qz_OS_LOCAL, 0x0002, 0x81},            // owner read only
    {0x8080, Qz_OS_LOCAL, 0x0002, 0x80},            // owner write
    {0x8010, Qz_OS_LOCAL, 0x0002, 0x80},            // group write
    {0x8002, Qz_OS_LOCAL, 0x0002, 0x80},            // others write
    {0xA1FF, Qz_OS_LOCAL, Qz_OS_DOS_FAMILY, 0x80},  // a link has the 0x8000 bit
    // unchanged: same value, no family on one side, or the same family
    {0x1234, Qz_OS_LOCAL, Qz_OS_LOCAL, 0x1234},
    {0x21, Qz_OS_NONE, Qz_OS_UNIX_FAMILY, 0x21},
    {0x21, Qz_OS_DOS_FAMILY, Qz_OS_NONE, 0x21},
    {0x21, 0x0001, 0x0002, 0x21},
    {0x81A4, 0x0010, 0x0800, 0x81A4},
};

TEST(FileNameAttributes, ConvertBetweenFamilies) {
    for (AttributeCase const& c : kAttributeCases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.attributes << " from " << c.from << " to " << c.to);
        EXPECT_EQ(qzFileNameConvertAttributes(c.attributes, c.from, c.to), c.expected);
    }
}

// Only the folder and read-only bits are compared, because the others can get lost on the way:
// 0x21 becomes 0x0124 and comes back as 0x01, without its 0x20.
TEST(FileNameAttributes, FolderAndReadOnlySurviveARoundTrip) {
    for (uint32_t dos : {0x00u, 0x01u, 0x10u, 0x11u, 0x20u, 0x21u, 0x80u, 0x81u, 0x90u}) {
        uint32_t const mode = qzFileNameConvertAttributes(dos, Qz_OS_DOS_FAMILY, Qz_OS_UNIX_FAMILY);
        uint32_t const back = qzFileNameConvertAttributes(mode, Qz_OS_LOCAL, Qz_OS_DOS_FAMILY);
        EXPECT_EQ(back & 0x11, dos & 0x11) << std::hex << dos;
    }
}

// ---- short names ---------------------------------------------------------------------

struct ShortCase {
    // Each path is paired with both short forms, since the two sets of rules differ on the same
    // input.
    wchar_t const* path;
    wchar_t const* dos;
    wchar_t const* os2;
};

// The DOS form drops a space and marks a shortened name with "~1", so "Program Files" becomes
// PROGRA~1. The OS/2 form turns the space into "_" and just cuts at eight characters, giving
// PROGRAM_. Characters not allowed become "_" for DOS and "!" for OS/2. Slashes at the very start
// come out as "\", later ones stay "/".
ShortCase const kShortCases[] = {
    {L"readme.txt", L"README.TXT", L"README.TXT"},
    {L"Program Files", L"PROGRA~1", L"PROGRAM_"},
    {L"index.html", L"INDEX~1.HTM", L"INDEX.HTM"},
    {L"a.b.c", L"AB~1.C", L"A.C"},
    {L".rc", L"RC~1.RC", L".RC"},
    {L"MY FILE.TXT", L"MYFILE~1.TXT", L"MY_FILE.TXT"},
    {L"abcdefgh", L"ABCDEFGH", L"ABCDEFGH"},
    {L"abcdefghi", L"ABCDEF~1", L"ABCDEFGH"},
    // A folder carries its "/" through the steps: 8 characters and "/" are
    // too long for the DOS base.
    {L"ABCDEFGH/x", L"ABCDEF~1/X", L"ABCDEFGH/X"},
    {L"x/ABCDEFGH", L"X/ABCDEFGH", L"X/ABCDEFGH"},
    {L"dir.ext/f", L"DIR~1.EXT/F", L"DIR.EXT/F"},
    {L"readme.text", L"README~1.TEX", L"README.TEX"},
    {L"ab.html", L"ABHTML~1.HTM", L"AB.HTM"},
    {L".html", L"HTML~1.HTM", L".HTM"},
    {L"file.", L"FILE", L"FILE"},
    {L"a[1];b=c,d.txt", L"A_1__B~1.TXT", L"A!1!!B!C.TXT"},
    {L"a:b", L"A_B~1", L"A!B"},
    {L"/usr/local/readme.txt", L"\\USR/LOCAL/README.TXT", L"\\USR/LOCAL/README.TXT"},
    {L"//a", L"\\\\A", L"\\\\A"},
    {L"\\a", L"\\A", L"\\A"},
    {L"/", L"\\", L"\\"},
    {L"", L"", L""},
    {L"a/b/", L"A/B/", L"A/B/"},
    // a doubled "/" stays one empty step; nothing after it is repeated
    {L"a//b", L"A//B", L"A//B"},
    {L"verylongname/x", L"VERYLO~1/X", L"VERYLONG/X"},
};

TEST(FileNameShort, DosAndOs2Forms) {
    for (ShortCase const& c : kShortCases) {
        SCOPED_TRACE(testing::Message() << "path \"" << c.path << "\"");
        QzString out(L"old");
        qzFileNameMakeShortDOS(out, c.path);
        EXPECT_EQ(text(out), c.dos);
        // The same string is used again without clearing, so this call must replace the DOS result
        // rather than add to it.
        qzFileNameMakeShortOS2(out, c.path);
        EXPECT_EQ(text(out), c.os2);
    }
}

TEST(FileNameShort, RefusesNullAndOwnText) {
    // The source may not lie in the output's own buffer, which would be overwritten while it is
    // read. The pointer at offset 5 aims at "text" in the middle, so comparing with the start of
    // the buffer is not enough to detect this.
    for (auto make : {qzFileNameMakeShortDOS, qzFileNameMakeShortOS2}) {
        QzString out(L"some/text");
        expectCode(QzErr::InvalidArgument, [&] { make(out, nullptr); });
        expectCode(QzErr::InvalidArgument, [&] { make(out, out.c_str()); });
        expectCode(QzErr::InvalidArgument, [&] { make(out, out.c_str() + 5); });
        // A refusal comes before the first write: the output still holds its text after all three
        // calls.
        EXPECT_EQ(text(out), L"some/text");
    }
}

struct ConvertCase {
    wchar_t const* path;
    Qz_NAME_CONVERT convert;
    wchar_t const* expected;
};

// All rows end with "/" as the separator, even a leading one that the short-name functions would
// give as "\". Qz_NAME_CONVERT_NONE and the unlisted value 3 still turn "\" into "/" but leave the
// names as they are. The drive prefix is dropped only in its "C:\" spelling; in "C:/dir" the colon
// is an ordinary forbidden character and gives "C!".
ConvertCase const kConvertCases[] = {
    {L"/usr/Program Files/readme.txt", Qz_NAME_CONVERT_DOS, L"/USR/PROGRA~1/README.TXT"},
    {L"/a b/c", Qz_NAME_CONVERT_OS2, L"/A_B/C"},
    // the OS/2 form drops a drive prefix "X:\"; "\" is no separator inside
    {L"C:\\dir\\file.txt", Qz_NAME_CONVERT_OS2, L"DIR/FILE.TXT"},
    {L"C:/dir", Qz_NAME_CONVERT_OS2, L"C!/DIR"},
    {L"a\\b/c d", Qz_NAME_CONVERT_NONE, L"a/b/c d"},
    {L"a\\b", static_cast<Qz_NAME_CONVERT>(3), L"a/b"},
    {L"", Qz_NAME_CONVERT_DOS, L""},
};

TEST(FileNameShort, ConvertPathInPlace) {
    for (ConvertCase const& c : kConvertCases) {
        SCOPED_TRACE(testing::Message() << "path \"" << c.path << "\" convert " << c.convert);
        QzString path;
        path.reallocate(4);  // storage even for the empty text
        path.append(c.path);
        qzFileNameConvertPath(path, c.convert);
        EXPECT_EQ(text(path), c.expected);
    }
    // A string that never had storage is refused, whereas the empty row of the table, which was
    // given some, is accepted.
    QzString noStorage;
    expectCode(QzErr::InvalidArgument,
               [&] { qzFileNameConvertPath(noStorage, Qz_NAME_CONVERT_NONE); });
}

// ---- numbering ---------------------------------------------------------------------------

struct IncrementCase {
    // The name is changed in place, so before and after describe the same buffer around one call.
    wchar_t const* before;
    Qz_NAME_CONVERT convert;
    wchar_t const* after;
};

// A DOS tail takes the place of characters of the base rather than pushing the name past eight:
// ABCDEFGH becomes ABCDEF~1, and ABCDEF~9 becomes ABCDE~10. A tail that gains a digit takes one
// character from the base even in a shorter name, as in ABC~99 to AB~100. For OS/2 the digits
// stand without "~", so ABCDEFG9 goes to ABCDEF10. A name already ending in digits is counted up
// there, not given a second number.
IncrementCase const kShortIncrementCases[] = {
    {L"ABCDEFGH.TXT", Qz_NAME_CONVERT_DOS, L"ABCDEF~1.TXT"},
    {L"ABCDEFGHIJ", Qz_NAME_CONVERT_DOS, L"ABCDEFGH~1"},
    {L"ABCDEFG", Qz_NAME_CONVERT_DOS, L"ABCDEF~1"},
    {L"ABC", Qz_NAME_CONVERT_DOS, L"ABC~1"},
    {L"ABC.TXT", Qz_NAME_CONVERT_DOS, L"ABC~1.TXT"},
    {L"ABC~1.TXT", Qz_NAME_CONVERT_DOS, L"ABC~2.TXT"},
    {L"ABCDEF~9", Qz_NAME_CONVERT_DOS, L"ABCDE~10"},
    {L"ABC~99.TXT", Qz_NAME_CONVERT_DOS, L"AB~100.TXT"},
    {L"~9.TXT", Qz_NAME_CONVERT_DOS, L"~10.TXT"},  // the tail outgrows its base
    {L"AB1", Qz_NAME_CONVERT_DOS, L"AB1~1"},       // digits without "~" are no tail
    {L".TXT", Qz_NAME_CONVERT_DOS, L"~1.TXT"},
    {L"DIR/ABC", Qz_NAME_CONVERT_DOS, L"DIR/ABC~1"},
    {L"ABC/", Qz_NAME_CONVERT_DOS, L"ABC~1/"},
    {L"X.Y/Z", Qz_NAME_CONVERT_DOS, L"X.Y/Z~1"},  // a folder's dot is no extension
    {L"ABC.TXT", Qz_NAME_CONVERT_OS2, L"ABC1.TXT"},
    {L"ABCDEFGH", Qz_NAME_CONVERT_OS2, L"ABCDEFG1"},
    {L"ABCDEF9", Qz_NAME_CONVERT_OS2, L"ABCDE10"},
    {L"ABCDEFG9.TXT", Qz_NAME_CONVERT_OS2, L"ABCDEF10.TXT"},
    {L"ABC1.TXT", Qz_NAME_CONVERT_OS2, L"ABC2.TXT"},
    {L"ABC~1", Qz_NAME_CONVERT_OS2, L"ABC~2"},
    {L"9", Qz_NAME_CONVERT_OS2, L"10"},
    {L"A123456", Qz_NAME_CONVERT_OS2, L"A123457"},  // up to five digits are read
    // other values only count up an existing digit tail
    {L"ABC", static_cast<Qz_NAME_CONVERT>(3), L"ABC"},
    {L"ABC7", static_cast<Qz_NAME_CONVERT>(3), L"ABC8"},
};

TEST(FileNameIncrement, ShortNameTails) {
    for (IncrementCase const& c : kShortIncrementCases) {
        SCOPED_TRACE(testing::Message() << "name \"" << c.before << "\" convert " << c.convert);
        // The short-name function is told no capacity, so the caller's buffer must have room for
        // the tail; 32 cells are ample for these rows.
        wchar_t buffer[32] = {};
        std::wcscpy(buffer, c.before);
        qzFileNameIncrementShortName(buffer, c.convert);
        EXPECT_EQ(std::wstring(buffer), c.after);
        // The first call changed the buffer, so the name is put back before the general function
        // gets the same job. It must choose the short-name rules from the convert value and give
        // the same result.
        std::wcscpy(buffer, c.before);
        qzFileNameIncrementName(buffer, 32, c.convert);
        EXPECT_EQ(std::wstring(buffer), c.after);
    }
}

// Every candidate is new, and an 8.3 name stays one.
TEST(FileNameIncrement, DosCandidatesAreDistinctAndStayShort) {
    // The buffer carries each result into the next call, as when a caller looks for a free name.
    // The starting name is in the set too, so coming back to it would also fail.
    wchar_t buffer[32] = L"README.TXT";
    std::set<std::wstring> seen{buffer};
    for (int i = 0; i < 3000; ++i) {
        qzFileNameIncrementName(buffer, 32, Qz_NAME_CONVERT_DOS);
        std::wstring const name(buffer);
        ASSERT_TRUE(seen.insert(name).second) << "repeated " << name.c_str();
        // Twelve is eight for the base, one for the dot and three for the extension. README~1,
        // READM~10, READ~100 and REA~1000 all fill the eight.
        ASSERT_EQ(name.size(), 12u) << name.c_str();
        ASSERT_EQ(name.substr(8), L".TXT");
    }
    // The first call gives ~1, so 3000 calls end at ~3000 with no number left out.
    EXPECT_EQ(std::wstring(buffer), L"REA~3000.TXT");
}

// The counter goes before the last dot of the last component, so "a.b.c" gives "a.b(1).c". A dot
// that starts the name, or one in a folder, begins no extension. An existing counter is read as a
// number and written afresh: "f(007)" gives "f(8)" without its zeros, and "f()" counts as having
// no number yet and gives "f(1)".
IncrementCase const kLongIncrementCases[] = {
    {L"report.txt", Qz_NAME_CONVERT_NONE, L"report(1).txt"},
    {L"report(1).txt", Qz_NAME_CONVERT_NONE, L"report(2).txt"},
    {L"a.b.c", Qz_NAME_CONVERT_NONE, L"a.b(1).c"},
    {L".profile", Qz_NAME_CONVERT_NONE, L".profile(1)"},
    {L"dir.x/name", Qz_NAME_CONVERT_NONE, L"dir.x/name(1)"},
    {L"name", Qz_NAME_CONVERT_NONE, L"name(1)"},
    {L"a", Qz_NAME_CONVERT_NONE, L"a(1)"},
    {L"f()", Qz_NAME_CONVERT_NONE, L"f(1)"},
    {L"f(9)", Qz_NAME_CONVERT_NONE, L"f(10)"},
    {L"f(99).txt", Qz_NAME_CONVERT_NONE, L"f(100).txt"},
    {L"f(007)", Qz_NAME_CONVERT_NONE, L"f(8)"},
    {L"(3)", Qz_NAME_CONVERT_NONE, L"(4)"},
    {L"3)", Qz_NAME_CONVERT_NONE, L"3)(1)"},  // the digits reach the start
    {L"f(x)", Qz_NAME_CONVERT_NONE, L"f(x)(1)"},
    {L"f(12)x", Qz_NAME_CONVERT_NONE, L"f(12)x(1)"},
    {L"f(4294967294)", Qz_NAME_CONVERT_NONE, L"f(4294967295)"},
    // a counter that cannot go up in 32 bits gets a fresh one behind it
    {L"f(4294967295)", Qz_NAME_CONVERT_NONE, L"f(4294967295)(1)"},
    {L"f(99999999999999999999)", Qz_NAME_CONVERT_NONE, L"f(99999999999999999999)(1)"},
};

TEST(FileNameIncrement, LongNameCounters) {
    for (IncrementCase const& c : kLongIncrementCases) {
        SCOPED_TRACE(testing::Message() << "name \"" << c.before << "\"");
        wchar_t buffer[64] = {};
        std::wcscpy(buffer, c.before);
        qzFileNameIncrementLongName(buffer, 64);
        EXPECT_EQ(std::wstring(buffer), c.after);
        std::wcscpy(buffer, c.before);
        // With Qz_NAME_CONVERT_NONE the general function must behave exactly like the long-name
        // one, including the rows whose counter overflows.
        qzFileNameIncrementName(buffer, 64, Qz_NAME_CONVERT_NONE);
        EXPECT_EQ(std::wstring(buffer), c.after);
    }
}

// Nothing is written past the capacity: the extension is cut to fit, and a
// counter that cannot fit at all is refused with the name untouched.
TEST(FileNameIncrement, StaysWithinCapacity) {
    struct Case {
        wchar_t const* before;
        uint32_t capacity;
        wchar_t const* after;  // null: refused
    };
    // The capacity counts the closing NUL. "report(1).txt" has 13 characters and needs 14 cells;
    // with 13 the extension loses one letter, and with 11 just its dot is left. A counter is never
    // cut: "report(9)" fits in 10 cells, but "report(10)" needs 11, so a capacity of 10 is
    // refused.
    Case const cases[] = {
        {L"report.txt", 14, L"report(1).txt"},
        {L"report.txt", 13, L"report(1).tx"},
        {L"report.txt", 11, L"report(1)."},
        {L"report.txt", 10, nullptr},  // no NUL within the capacity
        {L"report.txt", 9, nullptr},
        {L"abcdefgh", 12, L"abcdefgh(1)"},
        {L"abcdefgh", 11, nullptr},
        {L"report(9)", 10, nullptr},
        {L"report(9)", 11, L"report(10)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "name \"" << c.before << "\" capacity " << c.capacity);
        // The buffer is larger than the capacities passed in, so a write beyond the limit lands in
        // cells the test owns and can inspect.
        std::vector<wchar_t> buffer(40, L'#');
        std::wcscpy(buffer.data(), c.before);
        std::vector<wchar_t> const original = buffer;
        if (c.after) {
            qzFileNameIncrementName(buffer.data(), c.capacity, Qz_NAME_CONVERT_NONE);
            EXPECT_EQ(std::wstring(buffer.data()), c.after);
        } else {
            expectCode(QzErr::InvalidArgument, [&] {
                qzFileNameIncrementName(buffer.data(), c.capacity, Qz_NAME_CONVERT_NONE);
            });
            EXPECT_EQ(std::wstring(buffer.data()), c.before);
        }
        // The comparison is with the starting buffer, not with '#', because for "report.txt" with
        // capacity 9 or 10 the end of the name itself lies beyond the limit.
        for (size_t i = c.capacity; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], original[i]) << "cell " << i;
    }
}

TEST(FileNameIncrement, RefusesBadArguments) {
    wchar_t empty[8] = {};
    wchar_t full[4] = {L'a', L'b', L'c', L'd'};  // no NUL within the capacity
    wchar_t tight[6] = L"ABC";                   // no room for two more characters
    expectCode(QzErr::InvalidArgument, [&] { qzFileNameIncrementLongName(nullptr, 8); });
    expectCode(QzErr::InvalidArgument, [&] { qzFileNameIncrementLongName(empty, 8); });
    expectCode(QzErr::InvalidArgument, [&] { qzFileNameIncrementLongName(full, 4); });
    expectCode(QzErr::InvalidArgument, [&] { qzFileNameIncrementLongName(tight, 0); });
    expectCode(QzErr::InvalidArgument,
               [&] { qzFileNameIncrementShortName(nullptr, Qz_NAME_CONVERT_DOS); });
    // "ABC~1" is five characters and a NUL, so 5 cells are one too few and the 6 given below are
    // just enough. The check between the two calls shows that the refused one changed nothing.
    expectCode(QzErr::InvalidArgument,
               [&] { qzFileNameIncrementName(tight, 5, Qz_NAME_CONVERT_DOS); });
    EXPECT_EQ(std::wstring(tight), L"ABC");
    qzFileNameIncrementName(tight, 6, Qz_NAME_CONVERT_DOS);
    EXPECT_EQ(std::wstring(tight), L"ABC~1");
}

// ---- joining and splitting ------------------------------------------------------------

TEST(FileNamePaths, MakePathAddsExactlyOneSeparator) {
    // Only the end of the folder decides whether a "/" is added. The start of the name is not
    // looked at, so "a" and "/b" give "a//b", and "a" with an empty name gives "a/".
    struct Case {
        wchar_t const* folder;
        wchar_t const* name;
        wchar_t const* expected;
    };
    Case const cases[] =
        {
            {L"a", L"b", L"a/b"},    {L"a/", L"b", L"a/b"},  {L"/", L"b", L"/b"},
            {L"a//", L"b", L"a//b"}, {L"a", L"/b", L"a//b"}, {L"a", L"", L"a/"},
            {L"", L"b", L"b"},  // an empty folder never makes the name absolute
            {L"", L"", L""},
        };
    for (Case const& c : cases) {
        QzString out(L"old");
        qzFileNameMakePath(out, c.folder, c.name);
        EXPECT_EQ(text(out), c.expected) << c.folder << " + " << c.name;
    }
    // Here the output's own text may be passed as the folder or as the name, unlike in the
    // short-name functions. The old text must therefore survive until the new path has been built.
    QzString self(L"dir");
    qzFileNameMakePath(self, self.c_str(), L"x");
    EXPECT_EQ(text(self), L"dir/x");
    qzFileNameMakePath(self, L"top", self.c_str());
    EXPECT_EQ(text(self), L"top/dir/x");
    QzString out;
    expectCode(QzErr::InvalidArgument, [&] { qzFileNameMakePath(out, nullptr, L"x"); });
    expectCode(QzErr::InvalidArgument, [&] { qzFileNameMakePath(out, L"x", nullptr); });
}

TEST(FileNamePaths, FindNameGivesTheLastComponent) {
    // The offset is where the result must point within the path given. A "/" at the end belongs to
    // the component before it, so "a/b/" gives 2. A length shortens the view: the first four
    // characters of "/a/b/c" are "/a/b", which gives 3. A length beyond the end, such as 100 for
    // "a/b", stops at the NUL.
    struct Case {
        wchar_t const* path;
        uint32_t length;
        size_t offset;
    };
    Case const cases[] = {
        {L"a/b", QZ_COUNT_ALL, 2},  {L"a/b/", QZ_COUNT_ALL, 2}, {L"/x", QZ_COUNT_ALL, 1},
        {L"/", QZ_COUNT_ALL, 1},    {L"name", QZ_COUNT_ALL, 0}, {L"", QZ_COUNT_ALL, 0},
        {L"a//b", QZ_COUNT_ALL, 3}, {L"/a/b/c", 4, 3},          {L"a/b/c", 2, 0},
        {L"a/b", 100, 2},
    };
    for (Case const& c : cases) {
        // These are pointers, so the addresses are compared: the function must return a place in
        // the caller's path, not a copy, and the result lives as long as that path.
        EXPECT_EQ(qzFileNameFindName(c.path, c.length), c.path + c.offset)
            << c.path << " length " << c.length;
    }
    expectCode(QzErr::InvalidArgument, [] { qzFileNameFindName(nullptr); });
    expectCode(QzErr::InvalidArgument, [] { qzFileNameFindName(L"a/b", 0); });
}

TEST(FileNamePaths, ComponentsOfAPath) {
    // A folder component keeps its "/", which is how a caller tells it from a name. "a/b/" has two
    // components and not an empty third, and an empty path has none.
    struct Case {
        wchar_t const* path;
        uint32_t count;
        std::vector<wchar_t const*> components;
    };
    Case const cases[] = {
        {L"", 0, {}},
        {L"a", 1, {L"a"}},
        {L"a/b/c", 3, {L"a/", L"b/", L"c"}},
        {L"a/b/", 2, {L"a/", L"b/"}},
        {L"/a/b", 3, {L"/a/", L"a/", L"b"}},
        {L"/", 1, {L"/"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "path \"" << c.path << "\"");
        EXPECT_EQ(qzFileNameGetPathComponentCount(c.path), c.count);
        for (size_t i = 0; i < c.components.size(); ++i) {
            QzString out(L"old");
            EXPECT_TRUE(qzFileNameGetPathComponent(out, c.path, static_cast<uint32_t>(i)));
            EXPECT_EQ(text(out), c.components[i]) << "index " << i;
        }
    }
    QzString out(L"old");
    // An index equal to the count is already out of range. It is reported by the return value and
    // an emptied output, not by an exception; null is what throws.
    EXPECT_FALSE(qzFileNameGetPathComponent(out, L"a/b/c", 3));
    EXPECT_TRUE(out.isEmpty());
    // Adding one to this index in 32 bits gives 0, so a range test written that way would let it
    // through.
    EXPECT_FALSE(qzFileNameGetPathComponent(out, L"a/b/c", 0xFFFFFFFF));
    expectCode(QzErr::InvalidArgument, [] { qzFileNameGetPathComponentCount(nullptr); });
    expectCode(QzErr::InvalidArgument, [&] { qzFileNameGetPathComponent(out, nullptr, 0); });
}

TEST(FileNamePaths, LeadingComponents) {
    // Asking for more components than there are fails and empties the output instead of giving the
    // whole path, while asking for none succeeds with an empty result. The root counts as one
    // component: from "/a/b", 1 gives "/" and 2 gives "/a/".
    struct Case {
        wchar_t const* path;
        uint32_t count;
        bool ok;
        wchar_t const* expected;
    };
    Case const cases[] = {
        {L"a/b/c", 0, true, L""},      {L"a/b/c", 1, true, L"a/"}, {L"a/b/c", 2, true, L"a/b/"},
        {L"a/b/c", 3, true, L"a/b/c"}, {L"a/b/c", 4, false, L""},  {L"a/b/c", 5, false, L""},
        {L"/a/b", 1, true, L"/"},      {L"/a/b", 2, true, L"/a/"}, {L"/a/b", 3, true, L"/a/b"},
        {L"a/b/", 2, true, L"a/b/"},   {L"", 0, true, L""},
    };
    for (Case const& c : cases) {
        QzString out(L"old");
        EXPECT_EQ(qzFileNameGetPathComponents(out, c.path, c.count), c.ok)
            << c.path << " count " << c.count;
        EXPECT_EQ(text(out), c.expected) << c.path << " count " << c.count;
    }
    // The source may be the output's own text here too; the result is a shorter piece of it.
    QzString self(L"x/y/z");
    EXPECT_TRUE(qzFileNameGetPathComponents(self, self.c_str(), 2));
    EXPECT_EQ(text(self), L"x/y/");
}

TEST(FileNamePaths, NameWithoutExtension) {
    // The bareNameHasExtension argument matters only for a name without a folder: "file.txt" stays
    // whole with false and becomes "file" with true, while "dir/file.txt" loses its extension
    // either way. The length is applied first, so nine characters of "dir/f.txt.bak" are
    // "dir/f.txt" and give "dir/f". A leading dot does begin an extension here, unlike in the
    // numbering: "dir/.profile" leaves "dir/".
    struct Case {
        wchar_t const* name;
        uint32_t length;
        bool bareNameHasExtension;
        wchar_t const* expected;
    };
    Case const cases[] = {
        {L"dir/file.txt", QZ_COUNT_ALL, false, L"dir/file"},
        {L"dir/file.txt", QZ_COUNT_ALL, true, L"dir/file"},
        {L"dir.d/file", QZ_COUNT_ALL, true, L"dir.d/file"},
        {L"file.txt", QZ_COUNT_ALL, false, L"file.txt"},
        {L"file.txt", QZ_COUNT_ALL, true, L"file"},
        {L"a.tar.gz", QZ_COUNT_ALL, true, L"a.tar"},
        {L"file", QZ_COUNT_ALL, true, L"file"},
        {L"dir/.profile", QZ_COUNT_ALL, false, L"dir/"},
        {L"dir/file.txt", 6, false, L"dir/fi"},
        {L"dir/f.txt.bak", 9, false, L"dir/f"},
        {L"", QZ_COUNT_ALL, true, L""},
    };
    for (Case const& c : cases) {
        QzString out(L"old");
        // The function returns the output string itself, so calls can be chained; comparing
        // addresses rules out a copy.
        EXPECT_EQ(&qzFileNameGetNameWithoutExtension(out, c.name, c.length, c.bareNameHasExtension),
                  &out);
        EXPECT_EQ(text(out), c.expected) << c.name << " length " << c.length;
    }
    QzString self(L"archive.zip");
    qzFileNameGetNameWithoutExtension(self, self.c_str(), QZ_COUNT_ALL, true);
    EXPECT_EQ(text(self), L"archive");
    expectCode(QzErr::InvalidArgument,
               [&] { qzFileNameGetNameWithoutExtension(self, nullptr, QZ_COUNT_ALL, true); });
}

// ---- forbidden characters -------------------------------------------------------------

TEST(FileNameInvalid, ReplacesTheSevenDosCharacters) {
    // The separators "/" and "\" are left alone, so a whole path can be passed. The return value
    // counts the characters replaced.
    wchar_t name[] = L"a<b>c:d\"e*f?g|h/i\\j";
    EXPECT_EQ(qzFileNameReplaceInvalid(name, QZ_COUNT_ALL, Qz_OS_DOS_FAMILY), 7u);
    EXPECT_EQ(std::wstring(name), L"a_b_c_d_e_f_g_h/i\\j");

    wchar_t part[] = L"*?*?";
    // Just the first three characters belong to the name, so the fourth keeps its "?" although the
    // text goes on.
    EXPECT_EQ(qzFileNameReplaceInvalid(part, 3, 0x0001), 3u);
    EXPECT_EQ(std::wstring(part), L"___?");

    wchar_t unix[] = L"a*b";
    EXPECT_EQ(qzFileNameReplaceInvalid(unix, QZ_COUNT_ALL, Qz_OS_UNIX_FAMILY), 0u);
    EXPECT_EQ(qzFileNameReplaceInvalid(unix, QZ_COUNT_ALL, Qz_OS_NONE), 0u);
    EXPECT_EQ(std::wstring(unix), L"a*b");
    // Null with length 0 means there is nothing to do and gives 0. Null with QZ_COUNT_ALL is
    // refused below, and so is a real name with length 0.
    EXPECT_EQ(qzFileNameReplaceInvalid(nullptr, 0, Qz_OS_LOCAL), 0u);

    expectCode(QzErr::InvalidArgument,
               [] { qzFileNameReplaceInvalid(nullptr, QZ_COUNT_ALL, Qz_OS_DOS_FAMILY); });
    expectCode(QzErr::InvalidArgument, [&] { qzFileNameReplaceInvalid(unix, 0, 0x0008); });
}

// ---- stored form: trimming -------------------------------------------------------------

struct TrimCase {
    wchar_t const* path;
    Qz_OS target;
    uint32_t flags;
    wchar_t const* expected;
    // The low bits report what was found or done, in the same positions as the flags; the upper 16
    // bits count the ".." parts that had nothing to take back. 0x20002 therefore means two such
    // parts, with 0x02 set to mark them.
    uint32_t result;
};

// Take "../a/../../b/..": the first ".." climbs, the second takes back "a", the third climbs again
// and the last takes back "b", which leaves an empty path and 0x20002. The 0x04 bit is reported
// for a trailing "/" whether it is kept or removed, but 0x01 and 0x08 only when the leading "/" or
// the drive was removed. In "C:/../x" the drive counts as the folder taken back, so nothing is
// reported.
TrimCase const kTrimCases[] = {
    {L"/a/./b/../c", Qz_OS_NONE, 0, L"/a/c", 0},
    {L"//a//b", Qz_OS_NONE, 0, L"/a/b", 0},
    {L"a/b/", Qz_OS_NONE, 0, L"a/b/", 0x04},
    {L"a/b/", Qz_OS_NONE, 0x04, L"a/b", 0x04},
    {L"/a", Qz_OS_NONE, 0x01, L"a", 0x01},
    {L"/", Qz_OS_NONE, 0, L"/", 0x04},
    {L"", Qz_OS_NONE, 0x3F, L"", 0},
    {L"a/b/.", Qz_OS_NONE, 0, L"a/b/.", 0},  // a last "." is left as it is
    {L"C:/dir/f", Qz_OS_NONE, 0x08, L"dir/f", 0x08},
    {L"C:/dir/f", Qz_OS_NONE, 0, L"C:/dir/f", 0},
    {L"/c:/x", Qz_OS_NONE, 0x09, L"x", 0x09},
    {L"x/C:/f", Qz_OS_NONE, 0x08, L"x/C:/f", 0},  // only the first folder is a drive
    {L"C:", Qz_OS_NONE, 0x08, L"C:", 0},          // a name is no drive
    // DOS targets replace forbidden characters, the drive excepted
    {L"a:b/c?d", Qz_OS_DOS_FAMILY, 0, L"a_b/c_d", 0x10},
    {L"C:/a*b", 0x0001, 0, L"C:/a_b", 0x10},
    {L"C:x/y", 0x0001, 0, L"C_x/y", 0x10},
    {L"C:/a*b", Qz_OS_LOCAL, 0x10, L"C:/a*b", 0},
    {L"a|b", Qz_OS_LOCAL | 0x0002, 0x10, L"a_b", 0x10},
    // ".." anywhere: it takes back the folder before it, or climbs, is
    // dropped and counted; the last one is no exception
    {L"../x", Qz_OS_NONE, 0, L"x", 0x10002},
    {L"..", Qz_OS_NONE, 0, L"", 0x10002},
    {L"../..", Qz_OS_NONE, 0, L"", 0x20002},
    {L"../../", Qz_OS_NONE, 0, L"", 0x20002},
    {L"a/..", Qz_OS_NONE, 0, L"", 0},
    {L"a/b/..", Qz_OS_NONE, 0, L"a/", 0x04},
    {L"a/b/..", Qz_OS_NONE, 0x04, L"a", 0x04},
    {L"a/../..", Qz_OS_NONE, 0, L"", 0x10002},
    {L"a/../../b", Qz_OS_NONE, 0, L"b", 0x10002},
    {L"a/b/../../../c/d", Qz_OS_NONE, 0, L"c/d", 0x10002},
    {L"../a/../../b/..", Qz_OS_NONE, 0, L"", 0x20002},
    {L"x/../../etc/passwd", Qz_OS_NONE, 0x01, L"etc/passwd", 0x10002},
    {L"/..", Qz_OS_NONE, 0, L"/", 0x10006},
    {L"/..", Qz_OS_NONE, 0x01, L"", 0x10003},
    {L"/../../etc", Qz_OS_NONE, 0x01, L"etc", 0x20003},
    {L"C:/../x", Qz_OS_NONE, 0x08, L"x", 0},
    {L"C:/..", Qz_OS_NONE, 0x08, L"", 0},
    {L"C:/../..", Qz_OS_NONE, 0x08, L"", 0x10002},
    {L"a/../b/..", Qz_OS_DOS_FAMILY, 0, L"", 0},
    // not ".." components
    {L"..foo/..bar", Qz_OS_NONE, 0, L"..foo/..bar", 0},
    {L"a/.../b", Qz_OS_NONE, 0, L"a/.../b", 0},
    {L"a/...", Qz_OS_NONE, 0, L"a/...", 0},
    {L".../..", Qz_OS_NONE, 0, L"", 0},
};

TEST(FileNameTrim, NormalisesAndReports) {
    for (TrimCase const& c : kTrimCases) {
        SCOPED_TRACE(testing::Message() << "path \"" << c.path << "\" target " << std::hex
                                        << c.target << " flags " << c.flags);
        QzString out(L"old");
        EXPECT_EQ(qzFileNameTrimName(out, c.path, c.target, c.flags), c.result);
        EXPECT_EQ(text(out), c.expected);
    }
}

// The in-place form is the same rule: for every path, target and flag set
// it gives the copying form's text and report, and writes nothing past the
// path's own cells.
TEST(FileNameTrim, InPlaceGivesTheCopyingFormsTextAndReport) {
    std::vector<std::wstring> paths;
    for (TrimCase const& c : kTrimCases)
        paths.push_back(c.path);
    // These add forms the table lacks: paths made of slashes alone, lone dots, backslashes,
    // control characters and text outside ASCII. They need no expected result, since the copying
    // form supplies it.
    for (wchar_t const* p : {
             L"a//b",
             L"./x",
             L"../x",
             L"/abs",
             L"q/..",
             L"d/e//",
             L"w\\v",
             L"x\\",
             L"//",
             L"///",
             L"./",
             L".",
             L"/./",
             L"a/./",
             L"dup/dup/",
             L"\x7f/\x01\x1f/n",
             L"\u00e9t\u00e9/\u65e5\u672c/\U0001F600",
             L"C:",
             L"C:/",
             L"c:/..//x/",
             L"/C:/a",
             L"a:b|c/<d>/e\"f",
             L"../../..",
             L"/../a/./b/../../c/",
             L"a/b/c/../../../../d",
         })
        paths.push_back(p);
    // Over the component limits (cut only when asked), more folders than the
    // short stack holds, and the most folders kept.
    paths.push_back(std::wstring(256, L'n') + L"/" + std::wstring(300, L'm'));
    // The 255 letters are over the DOS limit of 254, but the ".." takes that folder back, and the
    // 254 that remain are exactly at the limit. Both forms must agree on whether a cut is
    // reported.
    paths.push_back(L"/" + std::wstring(255, L'k') + L"/../" + std::wstring(254, L'j') + L"/");
    std::wstring deep, deepest;
    // Each of the 40 rounds adds one real folder "d", mixed with "." and empty parts that vanish,
    // so the place read and the place written drift apart as the path goes on.
    for (int i = 0; i < 40; ++i)
        deep += i % 3 == 0 ? L"./d/" : L"d//";
    paths.push_back(deep + L"../e");
    for (uint32_t i = 0; i < QZ_TRIM_MAX_FOLDERS; ++i)
        deepest += L"x/";
    paths.push_back(deepest + L"../f");

    Qz_OS const targets[] = {Qz_OS_NONE, Qz_OS_DOS_FAMILY, Qz_OS_UNIX_FAMILY, Qz_OS_LOCAL};
    for (std::wstring const& path : paths) {
        for (Qz_OS target : targets) {
            // Runs through all 64 combinations of the six low flag bits, for each path and each
            // target.
            for (uint32_t flags = 0; flags < 0x40; ++flags) {
                QzString copied;
                uint32_t const report = qzFileNameTrimName(copied, path.c_str(), target, flags);
                // The buffer holds the path, its NUL and one guard cell, with no room to grow: the
                // in-place form relies on a result never being longer than its path.
                std::vector<wchar_t> cells(path.begin(), path.end());
                cells.push_back(0);
                cells.push_back(L'#');  // must stay
                auto length = static_cast<uint32_t>(path.size());
                // The length goes in as the size of the path and comes back as the size of the
                // result, which the checks below use.
                uint32_t const inPlace =
                    qzFileNameTrimNameInPlace(cells.data(), length, target, flags);
                // Some paths are thousands of characters long; the start is enough for a failure
                // message.
                std::wstring const what = path.substr(0, 80);
                ASSERT_EQ(inPlace, report) << what << " target " << target << " flags " << flags;
                ASSERT_EQ(std::wstring(cells.data(), length), text(copied))
                    << what << " target " << target << " flags " << flags;
                // The result must be closed with a NUL at its new length, or readers of the plain
                // pointer would see the old tail of the path.
                ASSERT_EQ(cells[length], L'\0') << what;
                ASSERT_EQ(cells.back(), L'#') << what;
            }
        }
    }
}

// Refused in place as by copy: the same error, and the path as it was.
TEST(FileNameTrim, InPlaceRefusesATooDeepPathAndLeavesIt) {
    std::wstring deep;
    // Running up to and including the limit gives one folder too many. The "./" parts do not count
    // towards it, but they make early writing visible: if cells were moved before the depth was
    // known, these parts would already be gone.
    for (uint32_t i = 0; i <= QZ_TRIM_MAX_FOLDERS; ++i)
        deep += L"./d/";
    deep += L"name";
    std::vector<wchar_t> cells(deep.begin(), deep.end());
    cells.push_back(0);
    auto length = static_cast<uint32_t>(deep.size());
    // Caught by hand instead of with expectCode, because the system error and the file name inside
    // the exception matter here as well.
    try {
        qzFileNameTrimNameInPlace(cells.data(), length, Qz_OS_NONE, 0x05);
        ADD_FAILURE() << "a path of " << deep.size() << " characters was taken";
    } catch (QzFileException const& e) {
        EXPECT_EQ(e.getSystemError(), static_cast<unsigned int>(ENAMETOOLONG));
        EXPECT_EQ(std::wstring(e.getFileName()), deep);
    }
    EXPECT_EQ(length, deep.size());
    EXPECT_EQ(std::wstring(cells.data()), deep);
    length = 0;
    expectCode(QzErr::InvalidArgument,
               [&] { qzFileNameTrimNameInPlace(nullptr, length, Qz_OS_NONE, 0); });
    // An empty path is taken as it is; nothing before it is looked at (the
    // cell before it is a '/').
    wchar_t empty[] = {L'/', 0};
    for (uint32_t flags : {0x00u, 0xFFu}) {
        length = 0;
        EXPECT_EQ(qzFileNameTrimNameInPlace(empty + 1, length, Qz_OS_NONE, flags), 0u);
        EXPECT_EQ(length, 0u);
    }
}

// No result of any of these holds a ".." component, whatever the flags.
TEST(FileNameTrim, NoResultKeepsADotDotComponent) {
    wchar_t const* const paths[] = {
        L"..",   L"../..",     L"a/..",      L"a/../..", L"/..",
        L"../a", L"a/../b",    L"a/b/../..", L"./..",    L"..//..",
        L"../.", L"a/./../..", L"C:/..",     L"//../x",  L"../../../y/..",
    };
    for (wchar_t const* path : paths) {
        for (uint32_t flags : {0x00u, 0x01u, 0x04u, 0x05u, 0x08u, 0x3Fu}) {
            QzString out;
            qzFileNameTrimName(out, path, Qz_OS_LOCAL, flags);
            // With a "/" added on both sides, a ".." at the start, in the middle or at the end
            // shows up as "/../", while names such as "..foo" do not match.
            std::wstring const t = L"/" + text(out) + L"/";
            EXPECT_EQ(t.find(L"/../"), std::wstring::npos)
                << path << " flags " << flags << " gave " << out.c_str();
        }
    }
}

// The lexical normalisation agrees with realpath's: for a path below "/",
// realpath -m -s resolves "." and "..", collapses "//", stops ".." at the
// root and drops the trailing "/", which flags 0x05 drop too.
TEST(FileNameTrim, AgreesWithRealpath) {
    if (!haveRealpath()) GTEST_SKIP() << "realpath is not installed";
    std::vector<std::wstring> const paths = {
        L"a/./b",  L"a//b",      L"a/b/../c",      L"a/b/", L"./a",    L"a/b/c/../../d",
        L"x/..",   L"//a///b//", L"a/../b/./c/",   L"a",    L"...",    L"a/..b/c",
        L".../..", L"../../x/y", L"/a/b/../../..", L"..",   L"a/b/..", L"../a/../../b",
        L"/",      L"a b/./c d",
    };
    // realpath gets each path below the root, so its ".." stops at "/" just as the trimmed path
    // drops a climbing one. For "../../x/y" it prints "/x/y" and the trimming gives "x/y", which
    // match once the "/" is put in front.
    std::vector<std::wstring> rooted;
    for (std::wstring const& p : paths)
        rooted.push_back(L"/" + p);
    std::vector<std::wstring> const expected = realpaths(rooted);
    ASSERT_EQ(expected.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        QzString out;
        qzFileNameTrimName(out, paths[i].c_str(), Qz_OS_LOCAL, 0x05);
        EXPECT_EQ(L"/" + text(out), expected[i]) << "path " << paths[i].c_str();
    }
}

// Lengths by target under flag 0x20: a component at the limit stays, one
// character more is cut; without the flag nothing is cut.
TEST(FileNameTrim, ShortensOverLongComponentsByTarget) {
    // An over-long component is not cut to the limit itself but to three characters below it: for
    // DOS, 255 characters become 251, while 254 stay as they are.
    struct Case {
        Qz_OS target;
        size_t max;
        size_t cut;
    };
    Case const cases[] = {
        {Qz_OS_DOS_FAMILY, 254, 251}, {0x0004, 254, 251},         {Qz_OS_UNIX_FAMILY, 255, 252},
        {Qz_OS_LOCAL, 255, 252},      {Qz_OS_NONE, 65535, 65532},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << std::hex << c.target);
        std::wstring const atLimit(c.max, L'f');
        std::wstring const over(c.max + 1, L'o');
        QzString out;
        std::wstring path = atLimit + L"/" + atLimit;
        EXPECT_EQ(qzFileNameTrimName(out, path.c_str(), c.target, 0x20), 0u);
        EXPECT_EQ(text(out), path);

        path = over + L"/" + atLimit;
        EXPECT_EQ(qzFileNameTrimName(out, path.c_str(), c.target, 0x20), 0x20u);
        // The limit applies to each component on its own: the long folder is cut, and the name
        // behind it, exactly at the limit, stays whole.
        EXPECT_EQ(text(out), over.substr(0, c.cut) + L"/" + atLimit);

        path = atLimit + L"/" + over;
        EXPECT_EQ(qzFileNameTrimName(out, path.c_str(), c.target, 0x20), 0x20u);
        EXPECT_EQ(text(out), atLimit + L"/" + over.substr(0, c.cut));

        EXPECT_EQ(qzFileNameTrimName(out, path.c_str(), c.target, 0), 0u);
        EXPECT_EQ(text(out), path);
    }
    // Lengths beyond 16 bits are not wrapped: 65,537 characters are over the
    // limit, and without the flag they are kept whole.
    std::wstring const huge(65537, L'h');
    QzString out;
    // Held in 16 bits, 65537 would turn into 1 and pass as a short name.
    EXPECT_EQ(qzFileNameTrimName(out, huge.c_str(), Qz_OS_NONE, 0x20), 0x20u);
    EXPECT_EQ(out.length(), 65532u);
    std::wstring const hugeFolder = huge + L"/n";
    EXPECT_EQ(qzFileNameTrimName(out, hugeFolder.c_str(), Qz_OS_NONE, 0), 0u);
    EXPECT_EQ(text(out), hugeFolder);
}

TEST(FileNameTrim, RefusesAPathDeeperThanTheLimitWholeNeverCutsIt) {
    auto const folders = [](uint32_t n) {
        std::wstring path;
        for (uint32_t i = 0; i < n; ++i)
            path += L"d/";
        return path;
    };
    // Exactly the permitted number of folders, with a name behind them that is not counted as one.
    std::wstring const exact = folders(QZ_TRIM_MAX_FOLDERS);
    QzString out;
    std::wstring path = exact + L"name";
    EXPECT_EQ(qzFileNameTrimName(out, path.c_str(), Qz_OS_NONE, 0), 0u);
    EXPECT_EQ(text(out), path);

    // One folder more: the system's name error with the whole path, and out
    // as it was (a cut path would make the last folder the file).
    for (std::wstring const& deep : {folders(QZ_TRIM_MAX_FOLDERS + 1) + L"name",
                                     folders(5000) + L"name", folders(QZ_TRIM_MAX_FOLDERS + 1)}) {
        // Filled again in each round, so that every refusal is seen to leave the output alone. The
        // last of the three paths has no file name at all: one folder too many is refused without
        // it, too.
        out = L"kept";
        try {
            qzFileNameTrimName(out, deep.c_str(), Qz_OS_NONE, QZ_TRIM_TRAILING_SLASH);
            ADD_FAILURE() << "a path of " << deep.size() << " characters was taken";
        } catch (QzFileException const& e) {
            EXPECT_EQ(e.code, QzErr::NameTooLong);
            EXPECT_EQ(e.getSystemError(), static_cast<unsigned int>(ENAMETOOLONG));
            EXPECT_EQ(std::wstring(e.getFileName()), deep);
        }
        EXPECT_EQ(text(out), L"kept");
    }

    // The limit is on folders kept: a ".." makes room again.
    path = exact + L"../e/name";
    EXPECT_EQ(qzFileNameTrimName(out, path.c_str(), Qz_OS_NONE, 0), 0u);
    // At the limit the ".." frees the place of the last "d/", two characters, and "e" takes it, so
    // the number of folders kept never goes over.
    EXPECT_EQ(text(out), exact.substr(0, exact.size() - 2) + L"e/name");

    // Dropped parts do not count.
    std::wstring dots;
    for (int i = 0; i < 3000; ++i)
        dots += L"./";
    path = dots + L"x/name";
    EXPECT_EQ(qzFileNameTrimName(out, path.c_str(), Qz_OS_NONE, 0), 0u);
    EXPECT_EQ(text(out), L"x/name");
}

// The copying form refuses its own output as the source, at the start of the buffer and also
// inside it: offset 2 points at the "b". Callers that want to trim a path where it stands use the
// in-place form.
TEST(FileNameTrim, RefusesNullAndOwnText) {
    QzString out(L"a/b");
    expectCode(QzErr::InvalidArgument, [&] { qzFileNameTrimName(out, nullptr, 0, 0); });
    expectCode(QzErr::InvalidArgument, [&] { qzFileNameTrimName(out, out.c_str(), 0, 0); });
    expectCode(QzErr::InvalidArgument, [&] { qzFileNameTrimName(out, out.c_str() + 2, 0, 0); });
    EXPECT_EQ(text(out), L"a/b");
}

// ---- stored form: path storage -----------------------------------------------------------

struct StoreCase {
    // The base may be null, and it has no influence on the name-only and whole-path rows of the
    // table.
    Qz_PATH_STORE store;
    wchar_t const* base;
    wchar_t const* path;
    wchar_t const* expected;
};

// The base is removed before the rest is normalised: "/home/u/a/../.." leaves "a/../..", whose
// last ".." is dropped, so the result is empty and not "home". A base matches only up to a
// component's end, so "/home/u" does not match "/home/user/x", which is then stored whole without
// its leading "/". The name-only mode keeps the "/" of a folder, as in "docs/". The unlisted value
// 9 acts like the whole-path mode.
StoreCase const kStoreCases[] = {
    {Qz_PATH_STORE_NONE, nullptr, L"/home/u/docs/f", L"f"},
    {Qz_PATH_STORE_NONE, L"/home/u", L"/home/u/docs/f", L"f"},
    {Qz_PATH_STORE_NONE, nullptr, L"/home/u/docs/", L"docs/"},
    {Qz_PATH_STORE_NONE, nullptr, L"f", L"f"},
    {Qz_PATH_STORE_NONE, nullptr, L"/a/..", L""},
    {Qz_PATH_STORE_NONE, nullptr, L"/", L""},
    {Qz_PATH_STORE_CURRENT, L"/home/u/", L"/home/u/docs/f", L"docs/f"},
    {Qz_PATH_STORE_CURRENT, L"/home/u", L"/home/u/docs/f", L"docs/f"},
    {Qz_PATH_STORE_SPECIFY, L"/home/u/", L"/home/u/docs/f", L"docs/f"},
    {Qz_PATH_STORE_SPECIFY, L"/home/u", L"/home/u/docs/", L"docs/"},
    {Qz_PATH_STORE_CURRENT, L"/home/u/", L"/home/u/", L""},
    {Qz_PATH_STORE_CURRENT, L"/home/u", L"/home/u", L""},
    {Qz_PATH_STORE_CURRENT, L"/home/u", L"/home/u/", L""},
    {Qz_PATH_STORE_CURRENT, L"/home/u/", L"/home/u", L""},
    // whole components only
    {Qz_PATH_STORE_CURRENT, L"/home/u", L"/home/user/x", L"home/user/x"},
    {Qz_PATH_STORE_SPECIFY, L"/home/u", L"/home/user/x", L"home/user/x"},
    {Qz_PATH_STORE_CURRENT, L"/home/u/", L"/home/user/x", L"home/user/x"},
    {Qz_PATH_STORE_CURRENT, L"rel", L"relative/x", L"relative/x"},
    {Qz_PATH_STORE_CURRENT, L"rel", L"rel/x", L"x"},
    {Qz_PATH_STORE_CURRENT, L"/Home/u", L"/home/u/x", L"home/u/x"},  // case matters
    {Qz_PATH_STORE_CURRENT, L"/", L"/etc/x", L"etc/x"},
    {Qz_PATH_STORE_CURRENT, nullptr, L"/etc/x", L"etc/x"},
    {Qz_PATH_STORE_CURRENT, L"", L"/etc/x", L"etc/x"},
    {Qz_PATH_STORE_CURRENT, L"/home/u/docs/f/g", L"/home/u/docs/f", L"home/u/docs/f"},
    // never above the base
    {Qz_PATH_STORE_CURRENT, L"/home/u", L"/home/u/../../etc/passwd", L"etc/passwd"},
    {Qz_PATH_STORE_SPECIFY, L"/home/u", L"/home/u/a/../..", L""},
    {Qz_PATH_STORE_ROOT, nullptr, L"/../etc/x", L"etc/x"},
    {Qz_PATH_STORE_ROOT, nullptr, L"../..", L""},
    // the whole path, normalised, nothing replaced or shortened
    {Qz_PATH_STORE_ROOT, L"/home/u", L"/home/u/docs/f", L"home/u/docs/f"},
    {Qz_PATH_STORE_ROOT, nullptr, L"/a/./b//c/", L"a/b/c/"},
    {Qz_PATH_STORE_ROOT, nullptr, L"/a*b:c?", L"a*b:c?"},
    {static_cast<Qz_PATH_STORE>(9), L"/home/u", L"/home/u/x", L"home/u/x"},
};

TEST(FileNameStore, EachStorageMode) {
    for (StoreCase const& c : kStoreCases) {
        SCOPED_TRACE(testing::Message()
                     << "store " << c.store << " base \"" << (c.base ? c.base : L"(null)")
                     << "\" path \"" << c.path << "\"");
        QzString out(L"old");
        qzFileNameTrimPath(out, c.store, c.base, c.path);
        EXPECT_EQ(text(out), c.expected);
    }
}

// Storing a path never asks the trimming to shorten: 300 characters are over the limits tested
// above, yet just the leading "/" goes.
TEST(FileNameStore, LongComponentsAreKept) {
    std::wstring const path = L"/" + std::wstring(300, L'x') + L"/f";
    QzString out;
    qzFileNameTrimPath(out, Qz_PATH_STORE_ROOT, nullptr, path.c_str());
    EXPECT_EQ(text(out), path.substr(1));
}

// The whole-path mode stores what realpath gives below the root, a
// trailing "/" aside (it marks a folder and is kept).
TEST(FileNameStore, WholePathAgreesWithRealpath) {
    if (!haveRealpath()) GTEST_SKIP() << "realpath is not installed";
    std::vector<std::wstring> const paths = {
        L"/a/./b", L"/a//b", L"/a/b/../c", L"/a/b/", L"/x/../../y", L"/a/b/..", L"//a/./",
    };
    std::vector<std::wstring> const expected = realpaths(paths);
    ASSERT_EQ(expected.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        QzString out;
        qzFileNameTrimPath(out, Qz_PATH_STORE_ROOT, nullptr, paths[i].c_str());
        std::wstring stored = text(out);
        // realpath prints "/a/b" for "/a/b/", so the mark of a folder is taken off before
        // comparing. The test for an empty result is needed because back() may not be called on an
        // empty string.
        if (!stored.empty() && stored.back() == L'/') stored.pop_back();
        EXPECT_EQ(L"/" + stored, expected[i]) << "path " << paths[i].c_str();
    }
}

TEST(FileNameStore, ArgumentsAndOwnText) {
    QzString out;
    expectCode(QzErr::InvalidArgument,
               [&] { qzFileNameTrimPath(out, Qz_PATH_STORE_ROOT, nullptr, nullptr); });
    // Both the path and the base may be the output's own text here, although qzFileNameTrimName
    // refuses that, so the output must not be overwritten while either is still needed.
    QzString self(L"/home/u/docs/f");
    qzFileNameTrimPath(self, Qz_PATH_STORE_CURRENT, L"/home/u", self.c_str());
    EXPECT_EQ(text(self), L"docs/f");
    QzString base(L"/home/u");
    qzFileNameTrimPath(base, Qz_PATH_STORE_SPECIFY, base.c_str(), L"/home/u/x");
    EXPECT_EQ(text(base), L"x");
}

}  // namespace
