// The listing commands as a user runs them: every line of the provider's
// table comes out, whatever width its numbers are passed at.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"

namespace {

using velborc::Sandbox;

struct ListingRow {
    char const* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // each must stand in the output
};

void PrintTo(ListingRow const& row, std::ostream* out) {
    *out << row.name;
}

ListingRow const kListingRows[] = {
    {.name = "CryptAlgorithms",
     .args = {"-listcryptalgorithms"},
     .lines = {"AES,256", "AES (256-bit)", "AES,192", "AES,128", "3DES,168", "3DES (168-bit)"}},
    {.name = "CryptAlgorithmsForOpenPGP",
     .args = {"-listcryptalgorithms", "-archivetype=pgp"},
     .lines = {"AES,256", "CAST,128", "CAST 5 (128-bit) (OpenPGP)"}},
};

class VelborcListing : public testing::TestWithParam<ListingRow> {};

TEST_P(VelborcListing, ShowsEveryLine) {
    ListingRow const& row = GetParam();
    Sandbox box;
    auto const outcome = box.run(velborc::Case{.args = row.args});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    for (std::string const& line : row.lines)
        EXPECT_TRUE(outcome.holds(line)) << line << "\n" << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(Listings, VelborcListing, testing::ValuesIn(kListingRows),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
