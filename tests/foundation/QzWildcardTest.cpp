#include "foundation/text/QzWildcard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/object/QzException.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

// ---- Unix style against fnmatch ------------------------------------------------

// ours: what the matcher answers. fnmatch: what python3's fnmatch.fnmatchcase
// answers for the same texts. They agree wherever the two syntaxes agree
// ("*", "?", literals, "/" and leading "." as ordinary characters); they part
// on purpose where ours has escapes ("\") and fnmatch has character classes
// ("[...]"), which here are ordinary characters.
struct UnixCase {
    wchar_t const* name;
    wchar_t const* pattern;
    bool ours;
    bool fnmatch;
};

UnixCase const kUnixCases[] = {
    // literals, case
    {L"abc", L"abc", true, true},
    {L"abc", L"abd", false, false},
    {L"abc", L"ab", false, false},
    {L"ab", L"abc", false, false},
    {L"a.txt", L"*.TXT", false, false},
    {L"A.TXT", L"*.TXT", true, true},
    // empty name or pattern
    {L"", L"", true, true},
    {L"", L"*", true, true},
    {L"", L"***", true, true},
    {L"", L"?", false, false},
    {L"", L"a", false, false},
    {L"a", L"", false, false},
    // "?"
    {L"abc", L"*?", true, true},
    {L"abc", L"???", true, true},
    {L"ab", L"???", false, false},
    {L"abcd", L"???", false, false},
    {L"a/b", L"a?b", true, true},
    {L".x", L"?x", true, true},
    // "*", which takes "/" and a leading "." too
    {L"a.b.c", L"*.c", true, true},
    {L".profile", L"*", true, true},
    {L".profile", L"*profile", true, true},
    {L"a/b/c", L"a*c", true, true},
    {L"a/b/c", L"*/c", true, true},
    {L"abc", L"a*", true, true},
    {L"abc", L"*c", true, true},
    {L"abc", L"*d", false, false},
    {L"abc", L"a*b*c", true, true},
    {L"abc", L"a*c*", true, true},
    {L"abc", L"a**c", true, true},
    {L"abc", L"a*b*c*d", false, false},
    // backtracking: a star must give back characters a failed attempt took
    {L"aaab", L"*aab", true, true},
    {L"aaab", L"a*aab", true, true},
    {L"abcabd", L"*abd", true, true},
    {L"abababc", L"*ababc", true, true},
    {L"abcbcd", L"*bcd", true, true},
    {L"mississippi", L"*sip*", true, true},
    {L"mississippi", L"m*iss*ppi", true, true},
    {L"mississippi", L"*issip", false, false},
    {L"mississippi", L"*?ss*?pi", true, true},
    {L"xaab", L"*a*b", true, true},
    {L"aaaaaaaaab", L"*a*a*a*a*b", true, true},
    {L"aaaaaaaaaa", L"*a*a*a*a*b", false, false},
    {L"ab", L"*a*b*", true, true},
    {L"ba", L"*a*b*", false, false},
    {L"main.c.orig", L"*.c", false, false},
    {L"a.c.c", L"*.c", true, true},
    {L"a.c.c", L"*.c*.c", true, true},
    // escapes: ours makes the next character literal; fnmatch has no escape
    {L"a*", L"a\\*", true, false},
    {L"ab", L"a\\*", false, false},
    {L"a\\b", L"a\\*", false, true},
    {L"*", L"\\*", true, false},
    {L"?", L"\\?", true, false},
    {L"x", L"\\?", false, false},
    {L"\\", L"\\\\", true, false},
    {L"abc", L"\\a\\b\\c", true, false},
    {L"a*c", L"*\\**", true, false},
    {L"abc", L"*\\**", false, false},
    // a trailing "\" escapes nothing and matches nothing; fnmatch reads it
    // as a literal "\"
    {L"a", L"a\\", false, false},
    {L"a\\", L"a\\", false, true},
    {L"ab", L"a*\\", false, false},
    // "[" is ordinary for ours, a class for fnmatch where it is closed
    {L"[ab]", L"[ab]", true, false},
    {L"a", L"[ab]", false, true},
    {L"b", L"[a-c]", false, true},
    {L"d", L"[!a-c]", false, true},
    {L"[!a]", L"[!a]", true, false},
    {L"[", L"[", true, true},
    {L"a[", L"a[", true, true},
    {L"[]", L"[]", true, true},
    {L"]", L"]", true, true},
    // characters beyond ASCII are one character each
    {L"\u65e5\u672c.txt", L"*.txt", true, true},
    {L"r\u00e9sum\u00e9", L"r?sum?", true, true},
    {L"\u00c4", L"\u00e4", false, false},
};

std::string codePoints(wchar_t const* s) {
    std::string out;
    char hex[16];
    for (; *s; ++s) {
        std::snprintf(hex, sizeof hex, "%s%x", out.empty() ? "" : ",", unsigned(*s));
        out += hex;
    }
    return out;
}

// The answers of fnmatch.fnmatchcase for every case, from one run of python3
// with the whole table on its standard input.
std::vector<int> fnmatchAnswers() {
    std::string input;
    for (UnixCase const& c : kUnixCases)
        input += codePoints(c.name) + ":" + codePoints(c.pattern) + "\n";
    testsupport::TempFile const file(input);
    if (!file.good()) return {};
    std::string const command =
        "python3 -c '\n"
        "import sys, fnmatch\n"
        "def text(s): return \"\".join(chr(int(x, 16)) for x in s.split(\",\") if x)\n"
        "for line in sys.stdin:\n"
        "    name, pattern = line.rstrip(\"\\n\").split(\":\")\n"
        "    print(1 if fnmatch.fnmatchcase(text(name), text(pattern)) else 0)\n"
        "' < " +
        file.name();
    int status = -1;
    std::istringstream output(testsupport::runShell(command, &status));
    std::vector<int> answers;
    for (int answer = 0; output >> answer;)
        answers.push_back(answer);
    if (status != 0) answers.clear();
    return answers;
}

TEST(WildcardUnix, MatchesTable) {
    for (UnixCase const& c : kUnixCases) {
        SCOPED_TRACE(testing::Message()
                     << "name \"" << c.name << "\" pattern \"" << c.pattern << "\"");
        EXPECT_EQ(qzFileMatchUnix(c.name, c.pattern), c.ours);
        EXPECT_EQ(qzFileMatch(c.name, c.pattern, QZ_MATCH_UNIX), c.ours);
        EXPECT_EQ(qzFileMatch(c.name, c.pattern, 7), c.ours);  // any style but DOS
    }
}

TEST(WildcardUnix, TableAgreesWithPythonFnmatch) {
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    std::vector<int> const answers = fnmatchAnswers();
    ASSERT_EQ(answers.size(), std::size(kUnixCases)) << "python3 gave no full answer";
    for (size_t i = 0; i < answers.size(); ++i) {
        UnixCase const& c = kUnixCases[i];
        EXPECT_EQ(answers[i] == 1, c.fnmatch)
            << "fnmatch.fnmatchcase(\"" << c.name << "\", \"" << c.pattern << "\")";
    }
}

// ---- DOS style -------------------------------------------------------------------

struct DosCase {
    wchar_t const* name;
    wchar_t const* pattern;
    bool match;
};

DosCase const kDosCases[] = {
    {L"README", L"*.*", true},
    {L"a.b", L"a?b", false},  // "?" does not take the dot; "b" then meets "."
    {L"name", L"*.*", true},
    {L"name", L"name.", true},
    {L"name", L"name.*", true},
    {L"name", L"name.?", true},
    {L"name", L"*.", true},
    {L"name.x", L"name.", false},
    {L"a.b", L"*.", false},
    {L"a.txt", L"a?.txt", true},
    {L"ab.txt", L"a?.txt", true},
    {L"abc.txt", L"a?.txt", false},
    {L"a.b", L"a??.b", true},
    {L"FILE.TXT", L"????????.???", true},
    {L"FILE.TXT", L"?????.???", true},
    {L"FILE.TXT", L"???.???", false},
    {L"a.txt", L"*.txt", true},
    {L"a.b.txt", L"*.txt", true},
    {L"a.TXT", L"*.txt", false},  // case matters
    {L".profile", L"*.*", true},
    {L"a.b.c", L"*.c", true},
    {L"a.b.c", L"?.?", false},
    {L"ab", L"a??", true},  // "?" takes nothing at the end of the name
    {L"", L"?", true},
    {L"", L"*", true},
    {L"", L"", true},
    {L"a", L"", false},
    {L".", L"?", false},
    {L"aaab", L"*aab", true},  // backtracking as in the Unix style
    {L"mississippi", L"m*iss*ppi", true},
    {L"a\\b", L"a\\b", true},  // no escapes: "\" is an ordinary character
    {L"a*", L"a\\*", false},
    {L"x\\y", L"x\\*", true},
    {L"a/b.c", L"*.c", true},
    // The dots that stand for a missing extension lead what remains of the
    // pattern; behind a "*" they are literal.
    {L"name", L"name*.", false},
};

TEST(WildcardDos, MatchesTable) {
    for (DosCase const& c : kDosCases) {
        SCOPED_TRACE(testing::Message()
                     << "name \"" << c.name << "\" pattern \"" << c.pattern << "\"");
        EXPECT_EQ(qzFileMatchDos(c.name, c.pattern), c.match);
        EXPECT_EQ(qzFileMatch(c.name, c.pattern, QZ_MATCH_DOS), c.match);
    }
}

// ---- arguments and cost ------------------------------------------------------------

TEST(Wildcard, NullArgumentsThrow104) {
    for (auto match : {qzFileMatchUnix, qzFileMatchDos}) {
        for (auto [name, pattern] : {std::pair<wchar_t const*, wchar_t const*>{nullptr, L"*"},
                                     {L"a", nullptr},
                                     {nullptr, nullptr}}) {
            try {
                match(name, pattern);
                ADD_FAILURE() << "no exception";
            } catch (QzException const& e) {
                EXPECT_EQ(e.code, QzErr::InvalidArgument);
            }
        }
    }
}

// Patterns that take a recursive or exponential matcher days, or its stack,
// are answered at once.
TEST(Wildcard, ManyStarsAgainstLongRunsTakeLinearTime) {
    std::wstring const run(100000, L'a');
    std::wstring const runThenB = run + L'b';
    std::wstring const stars = L"*a*a*a*a*a*a*a*a*a*a*a*b";
    auto const start = std::chrono::steady_clock::now();
    for (auto match : {qzFileMatchUnix, qzFileMatchDos}) {
        EXPECT_FALSE(match(run.c_str(), stars.c_str()));
        EXPECT_TRUE(match(runThenB.c_str(), stars.c_str()));
        EXPECT_TRUE(match(runThenB.c_str(), L"*a*b"));
        EXPECT_FALSE(match(run.c_str(), L"*a*a*a*a*a*a*a*a*a*a*ab"));
    }
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(seconds.count(), 10.0);
}

TEST(Wildcard, LongPatternsNeedNoDeepStack) {
    std::wstring const name(1000000, L'x');
    std::wstring questions(1000000, L'?');
    std::wstring starQuestions;
    for (int i = 0; i < 500000; ++i)
        starQuestions += L"*?";
    for (auto match : {qzFileMatchUnix, qzFileMatchDos}) {
        EXPECT_TRUE(match(name.c_str(), questions.c_str()));
        EXPECT_TRUE(match(name.c_str(), starQuestions.c_str()));
        EXPECT_FALSE(match(name.c_str(), (questions + L"x").c_str()));
    }
}

}  // namespace
