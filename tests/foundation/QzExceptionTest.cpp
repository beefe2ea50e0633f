/*
 * Checks what an exception object keeps from its construction until a handler reads it: code,
 * text, file name, system error and source position. The parameterised cases cover construction,
 * and the tests after them throw a file exception and catch it through the base type. The
 * QzExceptionSource tests record source positions and then copy or assign the object, destroying
 * or comparing the original to show that the strings are not shared. Recording a position turns a
 * narrow name into a wide one and depends on the locale start-up, so the last test checks the
 * failing path in a separate process.
 */
#include "foundation/object/QzException.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/TestEnvironment.h"

namespace {

// The flag tells whether a text pointer was given, not whether it holds characters: null expects
// 0, L"" expects 1, and both read back as an empty string.
struct TextCase {
    char const* name;
    uint32_t code;
    wchar_t const* text;
    uint16_t hasText;
};

class QzExceptionText : public ::testing::TestWithParam<TextCase> {};

TEST_P(QzExceptionText, KeepsTheCodeAndTheTextGiven) {
    TextCase const& c = GetParam();
    QzException e(c.code, c.text);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.hasText, c.hasText);
    // EXPECT_STREQ treats null and an empty string as different, so an exception built without a
    // text must still read as a real empty string here.
    EXPECT_STREQ(static_cast<wchar_t const*>(e.text), c.text ? c.text : L"");
    EXPECT_EQ(e.getSourceFile(), nullptr);
    EXPECT_EQ(e.getSourceLine(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, QzExceptionText,
                         ::testing::Values(TextCase{"NoText", QzErr::InvalidArgument, nullptr, 0},
                                           TextCase{"WithText", QzErr::Conversion,
                                                    L"bad name \u00e9", 1},
                                           // An empty text is still a text given.
                                           TextCase{"EmptyText", QzErr::Aborted, L"", 1}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(QzException, FileExceptionIsCaughtAsTheBaseAndKeepsItsFields) {
    try {
        throw QzFileException(QzErr::FileNotFound, L"/tmp/missing \u00e9.zip", ENOENT);
    } catch (QzException& e) {
        EXPECT_EQ(e.code, QzErr::FileNotFound);
        EXPECT_EQ(e.hasText, 0);
        // The cast works only because the handler takes a reference. Catching by value would slice
        // the object down to QzException and lose the file name and system error.
        auto* file = dynamic_cast<QzFileException*>(&e);
        ASSERT_NE(file, nullptr);
        EXPECT_STREQ(file->getFileName(), L"/tmp/missing \u00e9.zip");
        EXPECT_EQ(file->getSystemError(), static_cast<unsigned int>(ENOENT));
        return;
    }
    FAIL() << "not caught as QzException";
}

TEST(QzException, FileExceptionWithoutANameHasAnEmptyName) {
    QzFileException e(QzErr::WaitTimeout, nullptr, QzErr::WaitTimeout);
    // A missing file name stays null, unlike a missing text, which reads as empty. Code that
    // prints the name has to test it first.
    EXPECT_EQ(e.getFileName(), nullptr);
    EXPECT_EQ(e.getSystemError(), QzErr::WaitTimeout);
    EXPECT_EQ(e.hasText, 0);
}

TEST(QzException, RethrownExceptionStaysTheSame) {
    try {
        try {
            throw QzFileException(QzErr::AccessDenied, L"f", EACCES);
        } catch (QzException&) {
            // The bare throw passes on the same object. Writing "throw e;" would copy it as a
            // plain QzException, and the dynamic_cast below would give null.
            throw;  // a handler that only cleans up
        }
    } catch (QzException& e) {
        ASSERT_NE(dynamic_cast<QzFileException*>(&e), nullptr);
        EXPECT_EQ(e.code, QzErr::AccessDenied);
    }
}

class QzExceptionSource : public ::testing::Test {};

TEST_F(QzExceptionSource, RecordsTheSourceFileAndLine) {
    QzException e(QzErr::MissingObject);
    e.setSource("foundation/streams/QzStream.cpp", 123);
    EXPECT_STREQ(e.getSourceFile(), L"foundation/streams/QzStream.cpp");
    EXPECT_EQ(e.getSourceLine(), 123);
    e.setSource("other.cpp", 7);
    EXPECT_STREQ(e.getSourceFile(), L"other.cpp");
    EXPECT_EQ(e.getSourceLine(), 7);
}

TEST_F(QzExceptionSource, CopiesAreIndependentOfTheOriginal) {
    auto original = std::make_unique<QzException>(QzErr::Conversion, L"message");
    original->setSource("src.cpp", 42);
    QzException copy(*original);
    // The original is destroyed before the copy is read, so a copy that merely pointed at the
    // original's strings would read freed memory.
    original.reset();
    EXPECT_EQ(copy.code, QzErr::Conversion);
    EXPECT_EQ(copy.hasText, 1);
    EXPECT_STREQ(copy.getText(), L"message");
    EXPECT_STREQ(copy.getSourceFile(), L"src.cpp");
    EXPECT_EQ(copy.getSourceLine(), 42);

    auto file = std::make_unique<QzFileException>(QzErr::FileWrite, L"out.zip", EIO);
    file->setSource("w.cpp", 9);
    QzFileException fileCopy(*file);
    file.reset();
    EXPECT_EQ(fileCopy.code, QzErr::FileWrite);
    EXPECT_STREQ(fileCopy.getFileName(), L"out.zip");
    EXPECT_EQ(fileCopy.getSystemError(), static_cast<unsigned int>(EIO));
    EXPECT_STREQ(fileCopy.getSourceFile(), L"w.cpp");
    // The file name is not counted as a text, so the flag stays 0 in the copy as well.
    EXPECT_EQ(fileCopy.hasText, 0);
}

TEST_F(QzExceptionSource, AssignmentCopiesEveryField) {
    QzException source(QzErr::SeekNotPossible, L"t");
    source.setSource("a.cpp", 5);
    QzException target(QzErr::Aborted);
    target = source;
    EXPECT_EQ(target.code, QzErr::SeekNotPossible);
    EXPECT_EQ(target.hasText, 1);
    EXPECT_STREQ(target.getText(), L"t");
    EXPECT_STREQ(target.getSourceFile(), L"a.cpp");
    EXPECT_EQ(target.getSourceLine(), 5);
    // Equal contents at different addresses: the assignment duplicated the text, so each object
    // can release its own.
    EXPECT_NE(target.getText(), source.getText());
}

// Without the locale start-up the source name cannot be converted: the
// failure is dropped and the line stays as it was. The start-up runs once
// per process, so this runs in a fresh one.
TEST(QzExceptionBeforeStartUp, SetSourceDropsAFailedConversion) {
    // The style is a process-wide flag, saved here and put back at the end so that other death
    // tests keep theirs. The "threadsafe" style starts the test binary again, whereas a plain fork
    // would inherit a start-up already done.
    std::string savedStyle = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QzException e(QzErr::MissingObject);
            e.setSource("file.cpp", 12);
            bool ok = e.getSourceFile() == nullptr && e.getSourceLine() == 0;
            if (!ok) std::fputs("the source was recorded without a locale\n", stderr);
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, savedStyle);
}

}  // namespace
