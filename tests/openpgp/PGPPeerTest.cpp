// Messages the library writes, read by GnuPG: every compression algorithm
// (ZLIB too, which the command line does not choose), binary and armoured,
// an empty item and one of several MiB; gpg gives back the same bytes and
// lists the algorithm and the name that were written.
#include <gtest/gtest.h>

#include <string>

#include "tests/openpgp/PGPMessages.h"
#include "tests/support/FileBytes.h"
#include "tests/support/GnupgHome.h"

namespace {

using pgptest::writeMessage;

class PGPPeerTest : public testing::Test {
  protected:
    void SetUp() override { VELBORC_REQUIRE_GNUPG(); }
};

TEST_F(PGPPeerTest, GnupgReadsEveryAlgorithmInBothFramings) {
    struct Row {
        char const* name;
        Qz_COMPRESS_METHOD method;
        bool zlib;
        char const* algo;  // as gpg --list-packets names it
    } const rows[] = {
        {"none", Qz_COMPRESS_STORE, false, "algo=0"},
        {"zip", Qz_COMPRESS_DEFLATE, false, "algo=1"},
        {"zlib", Qz_COMPRESS_DEFLATE, true, "algo=2"},
        {"bzip2", Qz_COMPRESS_BZIP2, false, "algo=3"},
    };
    std::string const contents[] = {std::string(), testsupport::pattern(5u << 20, 11)};
    testsupport::GnupgHome gnupg;
    for (Row const& row : rows) {
        for (bool const armour : {false, true}) {
            for (std::string const& data : contents) {
                SCOPED_TRACE(std::string(row.name) + (armour ? " armoured " : " binary ") +
                             std::to_string(data.size()));
                std::string const message = writeMessage(data, {.method = row.method,
                                                                .zlib = row.zlib,
                                                                .armour = armour,
                                                                .name = L"folder/peer.bin"});
                std::string const file = gnupg.path("message.pgp");
                testsupport::writeFile(file, message);
                testsupport::RunResult const packets = gnupg.gpg({"--list-packets", file});
                EXPECT_EQ(packets.status, 0);
                EXPECT_NE(packets.out.find(row.algo), std::string::npos) << packets.out;
                EXPECT_NE(packets.out.find("name=\"peer.bin\""), std::string::npos);
                std::string const out = gnupg.path("decrypted");
                EXPECT_EQ(gnupg.gpg({"--yes", "-o", out, "--decrypt", file}).status, 0);
                EXPECT_TRUE(testsupport::readFile(out) == data);
            }
        }
    }
}

}  // namespace
