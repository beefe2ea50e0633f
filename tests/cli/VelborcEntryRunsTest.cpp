// Runs over many entries as users run them, with standard output and error
// on one file (2>&1): each entry's line and the warnings of a bad entry come
// in the order they were written, whether the lines wait in a buffer or not.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::runShell;
using velborc::Case;
using velborc::Outcome;
using velborc::Sandbox;

// python3 writes the archive m.zip in w/: entries deflated and stored in
// turn, each text of its own letter, and flips one byte of the stored data
// of the entry named by BAD (none when BAD is empty).
constexpr char kMake[] = R"(python3 - "$BAD" <<'EOF'
import sys, zipfile
bad = sys.argv[1]
names = []
with zipfile.ZipFile('m.zip', 'w') as z:
    for i, letter in enumerate('abcdefgh'):
        method = zipfile.ZIP_DEFLATED if i % 2 == 0 else zipfile.ZIP_STORED
        z.writestr(zipfile.ZipInfo(letter + '.txt', (2024, 5, 6, 7, 8, 10)),
                   (letter.upper() * 60 + '\n') * (20 + i), compress_type=method)
b = bytearray(open('m.zip', 'rb').read())
if bad:
    at = b.find(bad.upper().encode() * 60)
    assert at > 0
    b[at + 7] ^= 0x20
open('m.zip', 'wb').write(b)
EOF)";

Outcome makeArchive(Sandbox& box, std::string const& bad) {
    int status = -1;
    std::string const said = runShell("exec 2>&1; cd '" + box.path("w").string() + "' && BAD='" +
                                          bad + "' && export BAD && " + kMake,
                                      &status);
    Outcome made;
    made.exitCode = status;
    made.output = said;
    return made;
}

struct OrderRow {
    char const* name;
    char const* command;
};

OrderRow const kOrderRows[] = {
    {.name = "Extract", .command = "-extract"},
    {.name = "Test", .command = "-test"},
};

class VelborcEntryOrder : public ::testing::TestWithParam<OrderRow> {};

// The warning of the stored entry d.txt, whose data fails its check, comes
// after d.txt's own line and before the next entry's, and every other entry
// ends OK in archive order.
TEST_P(VelborcEntryOrder, AWarningComesBetweenTheLinesOfItsEntryAndTheNext) {
    OrderRow const& row = GetParam();
    QZ_REQUIRE_PEER("python3");
    Sandbox box;
    box.write(velborc::File{.path = "w/out/"});
    Outcome const made = makeArchive(box, "d");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Outcome const run = box.run(Case{.args = {row.command, "m.zip", "out/"}, .workdir = "w"});
    EXPECT_NE(run.exitCode, 0) << run.output;
    std::string const& out = run.output;
    size_t const warning = out.find("VELBOR: (W4) Warning! File fails CRC check: ");
    ASSERT_NE(warning, std::string::npos) << out;
    EXPECT_EQ(out.find("d.txt", warning), out.find("\n", warning) - 5) << out;
    size_t at = 0;
    for (char const letter : std::string("abcdefgh")) {
        std::string const name = std::string(1, letter) + ".txt";
        size_t const line = out.find(name, at);
        ASSERT_NE(line, std::string::npos) << name << " not in order\n" << out;
        size_t const end = out.find('\n', line);
        if (letter == 'd') {
            ASSERT_LT(line, warning) << out;
            EXPECT_EQ(out.substr(line, warning - line).find(" OK"), std::string::npos) << out;
            at = warning + 1;
            continue;
        }
        EXPECT_EQ(out.compare(end - 3, 3, " OK"), 0) << name << "\n" << out;
        at = end;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, VelborcEntryOrder, ::testing::ValuesIn(kOrderRows),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
