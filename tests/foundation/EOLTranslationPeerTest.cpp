// The end-of-line translation stream against unix2dos, dos2unix, unix2mac
// and mac2unix on the same files, in every way data goes through it.
#include "foundation/streams/EOLTranslationStream.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/EOLTranslationTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace eoltranslationtest;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::runShell;
using testsupport::TempFile;

// The file as the tool leaves it when converting it in place. The tools
// leave a file they judge binary as it is.
bool peerConvert(char const* tool, Bytes const& input, Bytes* output) {
    TempFile file(input);
    if (!file.good()) return false;
    int status = 0;
    runShell(std::string(tool) + " -q " + file.name() + " 2>&1", &status);
    if (status != 0) return false;
    *output = bytesOf(readFile(file.name()));
    return true;
}

TEST(EOLTranslationPeerTest, MatchesTheDos2unixToolsOnTheSameFiles) {
    struct Case {
        char const* name;
        Bytes (*input)();
        char const* tool;
        Qz_EOL style;
    };
    // Each input holds only the line ends the tool converts: the tools leave
    // a lone CR alone in DOS and Unix conversions and keep CR LF in Mac
    // ones, where this stream converts every line end.
    Case const cases[] = {
        {"Unix text to DOS", unixText, "unix2dos", Qz_EOL_DOS},
        {"DOS text with lone LFs to DOS", dosText, "unix2dos", Qz_EOL_DOS},
        {"DOS text with lone LFs to Unix", dosText, "dos2unix", Qz_EOL_UNIX},
        {"Unix text to Unix", unixText, "dos2unix", Qz_EOL_UNIX},
        {"Unix text to Mac", unixText, "unix2mac", Qz_EOL_MAC},
        {"Mac text with lone LFs to Mac", macText, "unix2mac", Qz_EOL_MAC},
        {"Mac text with lone LFs to Unix", macText, "mac2unix", Qz_EOL_UNIX},
        {"binary data to DOS passes unchanged", binaryText, "unix2dos", Qz_EOL_DOS},
        {"binary data to Unix passes unchanged", binaryText, "dos2unix", Qz_EOL_UNIX},
    };
    for (char const* tool : {"unix2dos", "dos2unix", "unix2mac", "mac2unix"})
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed (dos2unix)";
    for (Case const& c : cases) {
        Bytes const input = c.input();
        Bytes expected;
        ASSERT_TRUE(peerConvert(c.tool, input, &expected)) << c.name;
        for (WayCase const& way : kWays) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            Bytes const got = through(way.way, c.style, 32768, input);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
        }
    }
}

}  // namespace
