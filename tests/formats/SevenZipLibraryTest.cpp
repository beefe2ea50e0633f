// The 7z codec library is refused, with 103 and a text naming the failed
// check, whenever it cannot be used: missing, another library, or a library
// whose interface ids or string layout are not the ones the glue declares.
// Never a crash; the reader made over such a library refuses the same way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/SevenZipExtractArchive.h"
#include "formats/SevenZipLibrary.h"
#include "foundation/object/QzException.h"

namespace {

struct Refusal {
    char const* name;
    std::string path;
    char const* says;
};

std::string narrow(wchar_t const* text) {
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

class SevenZipLibraryRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SevenZipLibraryRefusal, IsRefusedWith103NamingTheCheck) {
    Refusal const& row = GetParam();
    try {
        SevenZipLibrary::load(row.path.c_str());
        FAIL() << "loaded " << row.path;
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, SevenZipLibrary::kUnusable);
        std::string const text = narrow(e.getText());
        EXPECT_NE(text.find(row.says), std::string::npos) << text;
        EXPECT_NE(text.find(row.path), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, SevenZipLibraryRefusal,
    ::testing::Values(Refusal{"Missing", "/nonexistent/7z.so", "cannot be loaded"},
                      Refusal{"Relative", "7z.so", "absolute path"},
                      Refusal{"AnotherLibrary", FAKE_OTHER_LIBRARY,
                              "lacks the entry point CreateObject"},
                      Refusal{"InterfaceIds", FAKE_BAD_IID_LIBRARY,
                              "fails the interface id check: IID_IInArchive"},
                      Refusal{"StringLayout", FAKE_BAD_BSTR_LIBRARY, "string layout"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SevenZipLibrary, TheConfiguredLibraryPassesEveryCheck) {
    std::string const path = SevenZipLibrary::configuredPath();
    if (!std::filesystem::exists(path)) {
        if (char const* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << path << " is missing (p7zip-full)";
        GTEST_SKIP() << path << " is missing (p7zip-full)";
    }
    EXPECT_TRUE(SevenZipLibrary::load(path.c_str()));
}

TEST(SevenZipLibrary, AReaderOverNoLibraryIsRefusedWith103) {
    try {
        SevenZipExtractArchive::create(Qz_ARCHIVE_7Z, nullptr);
        FAIL();
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, SevenZipLibrary::kUnusable);
    }
}

}  // namespace
