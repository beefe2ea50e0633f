// OpenPGP reading in FIPS 140 mode (the library's flag never clears, so
// these run in a program of their own): the passphrase key of data that no
// session-key packet precedes is IDEA by MD5, which the mode refuses (510)
// before any passphrase is asked for; a passphrase packet asking for the
// same is refused with the same code, never taken for a wrong passphrase.
#include <gtest/gtest.h>

#include <string>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "tests/openpgp/PGPMessages.h"

namespace {

// An integrity-protected packet of version 1 whose contents never matter:
// the refusal comes before anything is decrypted.
std::string const kProtected = std::string("\xD2\x0B\x01", 3) + std::string(10, '\x5A');

TEST(PGPFipsTest, TheIdeaPassphraseKeyIsRefusedBeforeAnythingIsAsked) {
    qzSetFIPS();
    struct Row {
        char const* what;
        std::string message;
        bool asked;
    } const rows[] = {
        {"no session-key packet", kProtected, false},
        {"a passphrase packet for IDEA by MD5",
         std::string("\x8C\x04\x04\x01\x00\x01", 6) + kProtected, true},
    };
    for (Row const& row : rows) {
        pgptest::ReadResult const read = pgptest::readMessage(row.message, {.passphrases = {"pw"}});
        EXPECT_EQ(read.code, QzCryptoErr::NotInFips) << row.what;
        EXPECT_EQ(!read.asked->requests.empty(), row.asked) << row.what;
    }
}

}  // namespace
