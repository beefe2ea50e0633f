// OpenPGP messages with keys, as a user makes and reads them with velborc,
// against GnuPG both ways with keys GnuPG made (an RSA key with an RSA
// encryption subkey, a DSA key with an ElGamal subkey under a passphrase):
// what velborc encrypts (to either key, for a passphrase) gpg decrypts, and
// what it signs gpg calls good; what gpg encrypts in every cipher it offers,
// for a passphrase and for several recipients velborc decrypts, and what it
// signs velborc verifies. A changed octet, an unknown, expired or revoked
// signer, the wrong key and a subkey an attacker appended to a key ring each
// give the safe result: no file, no good signature, no message for him.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/GnupgHome.h"

namespace {

using velborc::Outcome;
using velborc::Sandbox;
namespace fs = std::filesystem;

// Two tests look up "second line" in an uncompressed signed message to change one octet, so those
// words have to stay in the text. The line ends are plain LF, and the text-signature row spells
// out its CR LF form separately.
constexpr char kContent[] = "the data of the message\nsecond line\n";
// It contains spaces, so it has to reach gpg and velborc as one argument and is never split into
// words.
constexpr char kKeyPassphrase[] = "key pass 7";

// One packet of a binary key ring: its tag and its whole octets.
struct Packet {
    // The OpenPGP packet tag, whichever header format it was read from; 14 is a public subkey.
    int tag;
    // The header is included, so packets copied from one ring and joined to another still form a
    // readable stream.
    std::string octets;
};

// The packets of a binary OpenPGP stream (definite lengths only, as gpg
// --export writes them).
std::vector<Packet> packetsOf(std::string const& data) {
    // The packets keep their order in the stream, which matters because a signature belongs to the
    // key or subkey packet it follows.
    std::vector<Packet> packets;
    size_t at = 0;
    while (at < data.size()) {
        // Plain char may be signed, and an octet such as 0x99 would then turn negative and spoil
        // the comparisons and shifts below, hence the cast.
        auto const octet = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
        unsigned char const first = octet(at);
        size_t header = 0;
        size_t length = 0;
        int tag = 0;
        // Bit 0x40 tells the two header formats apart: set, the tag fills the low six bits and the
        // length describes its own size; clear, the tag has four bits and the low two bits give
        // the size of the length.
        if (first & 0x40) {
            tag = first & 0x3F;
            unsigned char const l = octet(at + 1);
            // The header sizes count the tag octet too, so a length of one octet makes a header of
            // two.
            if (l < 192) {
                header = 2, length = l;
            } else if (l < 224) {
                // Two length octets carry 192 to 8383. For example 193 and 10 give (1 << 8) + 10 +
                // 192 = 458.
                header = 3, length = ((l - 192) << 8) + octet(at + 2) + 192;
            } else {
                // A first length octet of 255 announces four more, so the header has six octets.
                // Values from 224 to 254 would mean partial lengths, which the precondition above
                // rules out.
                header = 6;
                // The octets are widened before the shift, because a value of 128 or more moved up
                // by 24 bits does not fit a 32-bit int.
                length = (size_t{octet(at + 2)} << 24) | (size_t{octet(at + 3)} << 16) |
                         (size_t{octet(at + 4)} << 8) | octet(at + 5);
            }
        } else {
            // For the octet 0xB9, shifting by 2 gives 0x2E and the mask leaves 14, a public
            // subkey; its low two bits are 1, so two length octets follow.
            tag = (first >> 2) & 0x0F;
            int const kind = first & 3;
            // Kinds 0, 1 and 2 have one, two and four length octets, plus one for the tag. Kind 3
            // has no length at all and is outside the precondition.
            header = kind == 0 ? 2 : kind == 1 ? 3 : 5;
            // The length is big-endian: the octets 01 0D give (1 << 8) | 13 = 269, which makes a
            // packet of 272 octets with its header of three.
            for (size_t i = 1; i < header; ++i)
                length = (length << 8) | octet(at + i);
        }
        // When a length runs past the end, substr shortens the packet to what is there, and the
        // step below then ends the loop.
        packets.push_back({tag, data.substr(at, header + length)});
        // A header has at least two octets, so the position moves on even for an empty packet and
        // the loop ends.
        at += header + length;
    }
    return packets;
}

// Making keys is slow, so one set serves the whole program, while each test gets its own sandbox
// with fresh copies of the key files. A test may therefore change files under w freely, but
// whatever it does to the GnuPG home stays for the tests after it.
class VelborcOpenPGPKeys : public testing::Test {
  protected:
    // The keys, made once for the program.
    struct Keys {
        testsupport::GnupgHome home;
        // Holds the result of make(); SetUp refuses to run a test while it is false.
        bool made = false;
        // The RSA public key and the DSA secret key are armoured and the others binary, so velborc
        // reads both forms. otherPublic has to stay binary because packetsOf() parses it, and
        // allPublic leaves that key out so that its signatures come from an unknown signer.
        std::string rsaPublic, rsaSecret, dsaPublic, dsaSecret, allPublic, otherPublic;
        // Complete signed messages, made while their keys were still good. By the time a test
        // reads them, one key has expired and the other is revoked.
        std::string expiredSigned, revokedSigned;

        // The exit status is dropped here, so a failed run shows only as missing output; callers
        // that care have to check for an empty string.
        std::string gpgOut(std::vector<std::string> const& args) const {
            return home.gpg(args).out;
        }
        // Returns the primary key's fingerprint, since its fpr record comes before those of the
        // subkeys, or an empty string when gpg lists no such key.
        std::string fingerprint(std::string const& who) const {
            std::string const listing = gpgOut({"--with-colons", "--list-keys", who});
            // The leading newline ties the match to the start of a record.
            size_t const at = listing.find("\nfpr:::::::::");
            // The searched text is 13 characters long: the newline, "fpr" and nine colons. The 40
            // hex digits of the fingerprint follow directly.
            return at == std::string::npos ? std::string() : listing.substr(at + 13, 40);
        }
        bool gen(std::vector<std::string> args) const { return home.gpg(args).status == 0; }

        // Makes the keys, then the messages of the two keys that go bad, then the exports, and
        // gives up at the first gpg command checked with gen() that fails. The order counts: the
        // revoked key must sign before it is revoked, and the exports must come after the
        // revocation to include it.
        bool make() {
            std::string const data = home.path("data.txt");
            testsupport::writeFile(data, kContent);
            // Each primary key can only sign, and encryption is left to a subkey added in a second
            // call. The || chain runs left to right and stops at a failure, so fingerprint() looks
            // up a key only after the call that makes it has succeeded.
            if (!gen({"--passphrase", "", "--quick-gen-key", "RSA Peer <rsa@peer.test>", "rsa2048",
                      "sign", "never"}) ||
                !gen({"--passphrase", "", "--quick-add-key", fingerprint("rsa@peer.test"),
                      "rsa2048", "encr", "never"}) ||
                !gen({"--passphrase", kKeyPassphrase, "--quick-gen-key", "DSA Peer <dsa@peer.test>",
                      "dsa2048", "sign", "never"}) ||
                !gen({"--passphrase", kKeyPassphrase, "--quick-add-key",
                      fingerprint("dsa@peer.test"), "elg2048", "encr", "never"}) ||
                !gen({"--passphrase", "", "--quick-gen-key", "Other <other@peer.test>", "rsa2048",
                      "sign", "never"}) ||
                !gen({"--passphrase", "", "--quick-add-key", fingerprint("other@peer.test"),
                      "rsa2048", "encr", "never"}))
                return false;
            // A key that expired long ago, and its signature from when it was good.
            if (!gen({"--faked-system-time", "20200101T000000", "--passphrase", "",
                      "--quick-gen-key", "Expired <expired@peer.test>", "rsa2048", "sign", "1d"}))
                return false;
            // The key is made at midnight on 1 January 2020 and lasts one day, so a signature
            // dated 06:00 falls within its life. The clock is faked for these two calls only,
            // which leaves the key expired in every later run.
            expiredSigned = home.gpg({"--faked-system-time", "20200101T060000", "-u",
                                      "expired@peer.test", "-o", "-", "-s", data})
                                .out;
            // A key that revoked itself after it signed.
            if (!gen({"--passphrase", "", "--quick-gen-key", "Revoked <revoked@peer.test>",
                      "rsa2048", "sign", "never"}))
                return false;
            // This has to run before the import below, since gpg does not sign with a key it knows
            // to be revoked.
            revokedSigned = home.gpg({"-u", "revoked@peer.test", "-o", "-", "-s", data}).out;
            // GnuPG writes a revocation certificate for a new key by itself, in a file named after
            // the fingerprint.
            std::string certificate = testsupport::readFile(
                home.path("openpgp-revocs.d/" + fingerprint("revoked@peer.test") + ".rev"));
            // GnuPG puts a colon before the armour's first line so that the certificate cannot be
            // imported by accident. The match starts at that colon, so erasing one character there
            // makes the armour readable.
            size_t const guard = certificate.find(":-----BEGIN");
            if (guard == std::string::npos) return false;
            certificate.erase(guard, 1);
            testsupport::writeFile(home.path("revocation.asc"), certificate);
            // The import marks the key as revoked in this home, and so in the exports that follow.
            if (!gen({"--import", home.path("revocation.asc")})) return false;

            // From here on failures show as empty strings, and the return statement below looks at
            // four of the results.
            rsaPublic = gpgOut({"--armor", "--export", "rsa@peer.test"});
            rsaSecret = gpgOut({"--passphrase", "", "--export-secret-keys", "rsa@peer.test"});
            dsaPublic = gpgOut({"--export", "dsa@peer.test"});
            dsaSecret = gpgOut({"--passphrase", kKeyPassphrase, "--armor", "--export-secret-keys",
                                "dsa@peer.test"});
            otherPublic = gpgOut({"--export", "other@peer.test"});
            // The expired and the revoked key are included on purpose: a signature by either must
            // be refused for the state of its key, not because the key is missing.
            allPublic = gpgOut({"--export", "rsa@peer.test", "dsa@peer.test", "expired@peer.test",
                                "revoked@peer.test"});
            return !rsaSecret.empty() && !dsaSecret.empty() && !expiredSigned.empty() &&
                   !revokedSigned.empty();
        }
    };

    // On a loaded machine gpg's agent can fail while it makes a key, so a
    // fresh home is tried three times before the keys count as missing.
    // Held until the program ends, whose exit ends the home's agent.
    static Keys& keys() {
        // A local static is initialised once, by the first test that asks, and later calls return
        // the same object.
        static std::unique_ptr<Keys> const made = [] {
            std::unique_ptr<Keys> k;
            for (int attempt = 0; attempt < 3; ++attempt) {
                // Assigning the new object destroys the one from the failed try, together with its
                // home, so nothing half made carries over.
                k = std::make_unique<Keys>();
                k->made = k->make();
                if (k->made) break;
            }
            // After three failures the last try is returned with made still false, so SetUp can
            // show the gpg-errors of its home.
            return k;
        }();
        return *made;
    }

    // A key with the user IDs Multi One and Other Name (one address) and
    // Multi Two, and an encryption subkey, made once; empty when gpg failed.
    static std::string const& multiRing() {
        // The result is kept even when it is empty, so after a failure both tests that use this
        // ring fail without another try. The key joins the shared home after allPublic was
        // exported, so all.pgp does not contain it.
        static std::string const ring = [] {
            auto const gpg = [](std::vector<std::string> args) { return keys().home.gpg(args); };
            if (gpg({"--passphrase", "", "--quick-gen-key", "Multi One <one@multi.test>", "rsa2048",
                     "sign", "never"})
                    .status != 0)
                return std::string();
            std::string const listing = gpg({"--with-colons", "--list-keys", "one@multi.test"}).out;
            size_t const at = listing.find("\nfpr:::::::::");
            if (at == std::string::npos) return std::string();
            std::string const fingerprint = listing.substr(at + 13, 40);
            if (gpg({"--quick-add-uid", fingerprint, "Multi Two <two@multi.test>"}).status != 0 ||
                gpg({"--quick-add-uid", fingerprint, "Other Name <one@multi.test>"}).status != 0 ||
                gpg({"--passphrase", "", "--quick-add-key", fingerprint, "rsa2048", "encr",
                     "never"})
                        .status != 0)
                return std::string();
            // The export names the fingerprint, so the ring holds this one key with its three user
            // IDs and its subkey.
            return gpg({"--export", fingerprint}).out;
        }();
        return ring;
    }

    void SetUp() override {
        // This check stands before the first use of keys(), which already runs gpg.
        VELBORC_REQUIRE_GNUPG();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
        // finished keys.
        ASSERT_TRUE(keys().made) << testsupport::readFile(keys().home.path("gpg-errors"));
        Keys const& k = keys();
        // The files lie in w, the working directory of velborc(), so options can name them
        // briefly, as in #rsa.asc. The folder w/x is where the tests extract to.
        box.write({.path = "w/data.txt", .content = kContent});
        box.write({.path = "w/rsa.asc", .content = k.rsaPublic});
        box.write({.path = "w/rsa.sec", .content = k.rsaSecret});
        box.write({.path = "w/dsa.pgp", .content = k.dsaPublic});
        box.write({.path = "w/dsa.sec", .content = k.dsaSecret});
        box.write({.path = "w/all.pgp", .content = k.allPublic});
        box.write({.path = "w/x/"});
    }

    // Runs velborc inside w, so archive and key names in the arguments are relative to that
    // folder.
    Outcome velborc(std::vector<std::string> args) {
        return box.run({.args = std::move(args), .workdir = "w"});
    }
    // Uses the shared home, which holds the secret keys of all the peers. What gpg reports ends up
    // in the home's gpg-errors file, and the tests read it right after the run they judge.
    testsupport::RunResult gpg(std::vector<std::string> args) const {
        return keys().home.gpg(args);
    }
    // Gives gpg a full path to a file in w, while velborc is given bare names.
    std::string at(std::string const& name) const { return box.path("w/" + name).string(); }
    std::string extracted(Outcome const& run) const {
        auto const found = run.filesAfter.find("w/x/data.txt");
        return found == run.filesAfter.end() ? std::string("<none>") : found->second;
    }

    Sandbox box;
};

TEST_F(VelborcOpenPGPKeys, WhatVelborcEncryptsAndSignsGnupgReads) {
    struct Row {
        char const* what;
        std::vector<std::string> options;
        std::vector<std::string> gpgOptions;  // before -d
        // The expected presence of GOODSIG in gpg's report, so a row without a signature fails if
        // gpg does find one.
        bool signedByUs;
    } const rows[] = {
        {"to the RSA key", {"-recipient=#rsa.asc"}, {}, false},
        {"to the ElGamal key", {"-recipient=#dsa.pgp"}, {"--passphrase", kKeyPassphrase}, false},
        {"for a passphrase", {"-passphrase=pass word"}, {"--passphrase", "pass word"}, false},
        {"to both keys and a passphrase armoured",
         {"-recipient=#rsa.asc", "-recipient=#dsa.pgp", "-passphrase=pw", "-ascii"},
         {},
         false},
        {"signed by the RSA key", {"-certificate=#rsa.sec"}, {}, true},
        {"signed by the DSA key",
         {"-certificate=#dsa.sec", std::string("-keypassphrase=") + kKeyPassphrase},
         {},
         true},
        {"signed by the RSA key, encrypted to the ElGamal key",
         {"-certificate=#rsa.sec", "-recipient=#dsa.pgp"},
         {"--passphrase", kKeyPassphrase},
         true},
    };
    for (Row const& row : rows) {
        // Without this, -add would meet the message of the row before instead of making a new one.
        fs::remove(box.path("w/m.pgp"));
        std::vector<std::string> args{"-add", "-archivetype=pgp"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {"m.pgp", "data.txt"});
        Outcome const made = velborc(args);
        // A fatal check, since without a new message the gpg results below would say nothing about
        // this row.
        ASSERT_EQ(made.exitCode, 0) << row.what << "\n" << made.output;
        // The row with both keys and a passphrase gives gpg no passphrase at all: the RSA key is
        // unprotected, so gpg can open the message with that one.
        std::vector<std::string> read = row.gpgOptions;
        // File descriptor 2 sends the machine-readable status lines, such as GOODSIG, to the same
        // place as the error messages, so one file holds both.
        read.insert(read.end(), {"--status-fd", "2", "-d", at("m.pgp")});
        testsupport::RunResult const opened = gpg(read);
        std::string const said = testsupport::readFile(keys().home.path("gpg-errors"));
        EXPECT_EQ(opened.status, 0) << row.what << "\n" << said;
        EXPECT_EQ(opened.out, kContent) << row.what;
        EXPECT_EQ(said.find("GOODSIG") != std::string::npos, row.signedByUs) << row.what << said;
        // Whatever the cipher, the data is integrity-protected.
        if (said.find("DECRYPTION_OKAY") != std::string::npos) {
            // The check applies only where gpg really decrypted something; the rows that are only
            // signed have no cipher to protect.
            EXPECT_EQ(said.find("no integrity"), std::string::npos) << row.what;
        }
    }
}

// Several files, or a folder, for key recipients make one message that
// holds a tar archive of them: gpg decrypts it to the tar, and tar gives
// back each file. Signed, gpg calls the signature good, and so does
// velborc, which reads the message back with the signer's key.
TEST_F(VelborcOpenPGPKeys, SeveralFilesForKeyRecipientsAreATarInTheMessage) {
    box.write({.path = "w/more.txt", .content = "more data\n"});
    // The folder holds the same two contents as the plain files, so one pair of expectations
    // serves each row, with only the member names changing.
    box.write({.path = "w/tree/data.txt", .content = kContent});
    box.write({.path = "w/tree/in/more.txt", .content = "more data\n"});
    struct Row {
        char const* what;
        std::vector<std::string> options;
        std::vector<std::string> files;
        std::vector<std::string> members;  // data.txt, then more.txt
        std::vector<std::string> gpgOptions = {};
        bool signedByUs = false;
    } const rows[] = {
        {"two files to a key ring",
         {"-recipient=#rsa.asc"},
         {"data.txt", "more.txt"},
         {"data.txt", "more.txt"}},
        {"two files to a name in the public ring",
         {"-pgppublickey=all.pgp", "-recipient=rsa@peer.test"},
         {"data.txt", "more.txt"},
         {"data.txt", "more.txt"}},
        {"two files to the ElGamal key",
         {"-recipient=#dsa.pgp"},
         {"data.txt", "more.txt"},
         {"data.txt", "more.txt"},
         {"--passphrase", kKeyPassphrase}},
        {"a folder to a key ring",
         {"-recipient=#rsa.asc", "-recurse", "-directories"},
         {"tree/*"},
         {"tree/data.txt", "tree/in/more.txt"}},
        {"two files signed and to a key ring",
         {"-sign", "-certificate=#rsa.sec", "-recipient=#dsa.pgp"},
         {"data.txt", "more.txt"},
         {"data.txt", "more.txt"},
         {"--passphrase", kKeyPassphrase},
         true},
        // The writer reads the tar back: its signer's own key vouches for it.
        {"two files signed",
         {"-sign", "-certificate=#rsa.sec"},
         {"data.txt", "more.txt"},
         {"data.txt", "more.txt"},
         {},
         true},
        {"two files signed and for a passphrase",
         {"-sign", "-certificate=#rsa.sec", "-passphrase=pw"},
         {"data.txt", "more.txt"},
         {"data.txt", "more.txt"},
         {"--passphrase", "pw"},
         true},
    };
    for (Row const& row : rows) {
        fs::remove(box.path("w/m.pgp"));
        std::vector<std::string> args{"-add", "-archivetype=pgp"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        // The archive name has to stand between the options and the files, because the first plain
        // name after the options is the archive.
        args.push_back("m.pgp");
        args.insert(args.end(), row.files.begin(), row.files.end());
        Outcome const made = velborc(args);
        ASSERT_EQ(made.exitCode, 0) << row.what << "\n" << made.output;
        // A success code alone is not enough: the warning would show that velborc could not verify
        // the signature it had just written.
        EXPECT_FALSE(made.holds("Signature is invalid")) << row.what << "\n" << made.output;
        // Every row writes the tar to this one path, which is why gpg is given --yes below to
        // overwrite it.
        std::string const tar = keys().home.path("m.tar");
        std::vector<std::string> read = row.gpgOptions;
        read.insert(read.end(), {"--yes", "--status-fd", "2", "-o", tar, "-d", at("m.pgp")});
        testsupport::RunResult const opened = gpg(read);
        std::string const said = testsupport::readFile(keys().home.path("gpg-errors"));
        // Fatal because the tar of the previous row may still lie at this path, and the checks
        // below would then read that one.
        ASSERT_EQ(opened.status, 0) << row.what << "\n" << said;
        EXPECT_EQ(said.find("GOODSIG") != std::string::npos, row.signedByUs) << row.what << said;
        // tar prints the named member to its output, so this checks the stored path as well as the
        // content: a file kept under another name gives nothing.
        EXPECT_EQ(testsupport::runProgram({"tar", "-xOf", tar, row.members[0]}).out, kContent)
            << row.what;
        EXPECT_EQ(testsupport::runProgram({"tar", "-xOf", tar, row.members[1]}).out, "more data\n")
            << row.what;
    }
}

// A message on standard input is known by its content, as gzip is: its
// first packet, or its armour. A key ring is no message, and stays
// unknown.
TEST_F(VelborcOpenPGPKeys, AMessageOnStandardInputIsFoundByItsContent) {
    // Returns gpg's output as the message and drops the status; a failed run gives an empty
    // string, which the loop below refuses.
    auto const made = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-o", "-"});
        args.push_back(at("data.txt"));
        return gpg(args).out;
    };
    // The table below reads m.pgp while it is built, so the message has to be made first. It holds
    // two files, which makes it a tar inside the message.
    ASSERT_EQ(
        velborc({"-add", "-archivetype=pgp", "-recipient=#rsa.asc", "m.pgp", "data.txt", "rsa.asc"})
            .exitCode,
        0);
    struct Row {
        char const* what;
        std::string message;
        int exitCode;
        char const* content;  // x/data.txt afterwards
    } const rows[] = {
        {"for a passphrase", made({"--passphrase", "pw", "-c"}), 0, kContent},
        {"to a key", made({"-r", "rsa@peer.test", "-e"}), 0, kContent},
        {"to a key, armoured", made({"-a", "-r", "rsa@peer.test", "-e"}), 0, kContent},
        {"signed", made({"-u", "rsa@peer.test", "-s"}), 0, kContent},
        {"stored", made({"-z", "0", "--store"}), 0, kContent},
        {"velborc's tar of two files", testsupport::readFile(at("m.pgp")), 0, kContent},
        {"a key ring", keys().otherPublic, 34, "<none>"},
    };
    // Each row gets the same command with the passphrase and both key rings and no archive type,
    // so only the octets on standard input can tell velborc what it is reading.
    for (Row const& row : rows) {
        ASSERT_FALSE(row.message.empty()) << row.what;
        // The folder is emptied so that data.txt from the row before cannot pass for this row's
        // result.
        fs::remove_all(box.path("w/x"));
        fs::create_directory(box.path("w/x"));
        // Here "-" names standard input as the archive. The harness is called directly because
        // velborc() has no way to pass input.
        Outcome const run = box.run({.args = {"-extract", "-passphrase=pw", "-pgpsecretkey=rsa.sec",
                                              "-pgppublickey=all.pgp", "-", "x/"},
                                     .input = row.message,
                                     .workdir = "w"});
        EXPECT_EQ(run.exitCode, row.exitCode) << row.what << "\n" << run.output;
        EXPECT_EQ(extracted(run), row.content) << row.what << "\n" << run.output;
    }
}

// The signer named by a user ID comes from the user's secret key ring: the
// one the session's options name, the one under PGPPATH when started as
// pgp, the one the ring variable names when started as ebs.
TEST_F(VelborcOpenPGPKeys, ASignerIsChosenByItsUserId) {
    // The pgp rows name only the folder, in PGPPATH, so the two rings must have exactly these file
    // names.
    box.write({.path = "w/pp/secring.pgp", .content = keys().rsaSecret});
    box.write({.path = "w/pp/pubring.pgp", .content = keys().allPublic});
    box.write({.path = "w/bin/"});
    // Both links lead to the one velborc program, which picks its command-line syntax by the name
    // it was started under.
    fs::create_symlink(VELBORC_PATH, box.path("w/bin/pgp"));
    fs::create_symlink(VELBORC_PATH, box.path("w/bin/ebs"));
    std::string const ring = box.path("w/pp").string();
    struct Row {
        char const* what;
        char const* program;  // under w/bin; none: velborc
        std::vector<std::string> args;
        std::vector<std::string> env = {};
    } const rows[] = {
        {"native",
         nullptr,
         {"-add", "-archivetype=pgp", "-pgpsecretkey=rsa.sec", "-certificate=rsa@peer.test",
          "m.pgp", "data.txt"}},
        {"as pgp",
         "pgp",
         {"-s", "data.txt", "-u", "rsa@peer.test", "-o", "m.pgp"},
         {"PGPPATH=" + ring}},
        {"as pgp, encrypted too",
         "pgp",
         {"-es", "data.txt", "rsa@peer.test", "-u", "rsa@peer.test", "-o", "m.pgp"},
         {"PGPPATH=" + ring}},
        {"as ebs",
         "ebs",
         {"--sign", "--sign-with", "rsa@peer.test", "-o", "m.pgp", "data.txt"},
         {"Qz_OPENPGP_SECRET_RING=" + ring + "/secring.pgp",
          "Qz_OPENPGP_PUBLIC_RING=" + ring + "/pubring.pgp"}},
    };
    for (Row const& row : rows) {
        fs::remove(box.path("w/m.pgp"));
        // A null program must not reach the std::string constructor, so the choice is made first
        // and an empty string stands for velborc itself.
        Outcome const made =
            box.run({.args = row.args,
                     .env = row.env,
                     .workdir = "w",
                     .program = row.program ? box.path(std::string("w/bin/") + row.program).string()
                                            : std::string()});
        ASSERT_EQ(made.exitCode, 0) << row.what << "\n" << made.output;
        // No passphrase is needed even for the encrypted row, because its recipient is the
        // unprotected RSA key, whose secret half is in gpg's home.
        testsupport::RunResult const opened = gpg({"--status-fd", "2", "-d", at("m.pgp")});
        std::string const said = testsupport::readFile(keys().home.path("gpg-errors"));
        EXPECT_EQ(opened.status, 0) << row.what << "\n" << said;
        EXPECT_EQ(opened.out, kContent) << row.what;
        EXPECT_NE(said.find("GOODSIG"), std::string::npos) << row.what << "\n" << said;
    }
}

// A key with several user IDs is a certificate under each: any of them
// names it, an address two of them hold names one person (not an
// ambiguity), and the key gets one session-key packet however many of its
// certificates are recipients.
TEST_F(VelborcOpenPGPKeys, AKeyWithSeveralUserIdsIsOneRecipientUnderEach) {
    std::string const& ring = multiRing();
    ASSERT_FALSE(ring.empty()) << testsupport::readFile(keys().home.path("gpg-errors"));
    box.write({.path = "w/multi.pgp", .content = ring});
    struct Row {
        char const* what;
        std::vector<std::string> options;
    } const rows[] = {
        {"an address two user IDs hold", {"-pgppublickey=multi.pgp", "-recipient=one@multi.test"}},
        {"one user ID's address", {"-pgppublickey=multi.pgp", "-recipient=two@multi.test"}},
        {"one whole user ID", {"-pgppublickey=multi.pgp", "-recipient=Multi Two"}},
        {"every certificate of the ring", {"-recipient=#multi.pgp"}},
    };
    for (Row const& row : rows) {
        fs::remove(box.path("w/m.pgp"));
        std::vector<std::string> args{"-add", "-archivetype=pgp"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {"m.pgp", "data.txt"});
        Outcome const made = velborc(args);
        ASSERT_EQ(made.exitCode, 0) << row.what << "\n" << made.output;
        // gpg prints one ":pubkey enc packet:" line for each session-key packet, so counting these
        // lines counts the packets.
        testsupport::RunResult const listed = gpg({"--list-packets", at("m.pgp")});
        size_t packets = 0;
        // Each search starts one past the last match, or it would find the same line forever.
        // Inside this loop the name at is the position and hides the fixture's at().
        for (size_t at = listed.out.find(":pubkey enc packet:"); at != std::string::npos;
             at = listed.out.find(":pubkey enc packet:", at + 1))
            ++packets;
        // The ring counts as three certificates, one for each user ID. A packet for each of them
        // would give 3 in the last row, where the whole ring is the recipient.
        EXPECT_EQ(packets, 1u) << row.what << "\n" << listed.out;
        testsupport::RunResult const opened = gpg({"-d", at("m.pgp")});
        EXPECT_EQ(opened.status, 0) << row.what;
        EXPECT_EQ(opened.out, kContent) << row.what;
    }
}

// A key sent with the message it signed is read, but never vouches for
// that message: -authenticate refuses it until the key comes from the
// user's own key ring.
TEST_F(VelborcOpenPGPKeys, AKeySentWithAMessageDoesNotAuthenticateIt) {
    std::string const& ring = multiRing();
    ASSERT_FALSE(ring.empty()) << testsupport::readFile(keys().home.path("gpg-errors"));
    box.write({.path = "w/multi.pgp", .content = ring});
    // Not compressed: gpg's compressed data would run to the end of the file.
    testsupport::RunResult const signedRun =
        gpg({"-u", "one@multi.test", "--compress-algo", "none", "-o", "-", "-s", at("data.txt")});
    ASSERT_EQ(signedRun.status, 0);
    struct Row {
        char const* what;
        std::string message;
        std::vector<std::string> options;
        int exitCode;
    } const rows[] = {
        {"the key before the message", ring + signedRun.out, {"-authenticate"}, 86},
        {"the key after the message", signedRun.out + ring, {"-authenticate"}, 86},
        {"the key in the user's ring",
         ring + signedRun.out,
         {"-authenticate", "-pgppublickey=multi.pgp"},
         0},
    };
    for (Row const& row : rows) {
        // The first two rows hold the same packets in opposite order, so the place of the key
        // cannot decide the result. The last row repeats the first and adds only the user's ring,
        // which must be what turns 86 into 0.
        box.write({.path = "w/s.gpg", .content = row.message});
        // The folder is not made again, so the row that succeeds also needs velborc to create x/.
        fs::remove_all(box.path("w/x"));
        std::vector<std::string> args{"-extract"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {"s.gpg", "x/"});
        Outcome const run = velborc(args);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.what << "\n" << run.output;
        EXPECT_EQ(extracted(run), row.exitCode == 0 ? kContent : "<none>") << row.what;
    }
}

TEST_F(VelborcOpenPGPKeys, WhatGnupgEncryptsVelborcDecrypts) {
    struct Row {
        char const* what;
        std::vector<std::string> gpgArgs;  // before the data file
        std::vector<std::string> options;
    } const rows[] = {
        {"AES256",
         {"-r", "rsa@peer.test", "--cipher-algo", "AES256", "-e"},
         {"-pgpsecretkey=rsa.sec"}},
        {"AES", {"-r", "rsa@peer.test", "--cipher-algo", "AES", "-e"}, {"-pgpsecretkey=rsa.sec"}},
        {"3DES", {"-r", "rsa@peer.test", "--cipher-algo", "3DES", "-e"}, {"-pgpsecretkey=rsa.sec"}},
        {"CAST5",
         {"-r", "rsa@peer.test", "--cipher-algo", "CAST5", "-e"},
         {"-pgpsecretkey=rsa.sec"}},
        {"BLOWFISH",
         {"-r", "rsa@peer.test", "--cipher-algo", "BLOWFISH", "-e"},
         {"-pgpsecretkey=rsa.sec"}},
        {"IDEA", {"-r", "rsa@peer.test", "--cipher-algo", "IDEA", "-e"}, {"-pgpsecretkey=rsa.sec"}},
        {"to the ElGamal key armoured",
         {"-r", "dsa@peer.test", "-a", "-e"},
         {"-pgpsecretkey=dsa.sec", std::string("-keypassphrase=") + kKeyPassphrase}},
        {"symmetric", {"--passphrase", "pw", "--symmetric"}, {"-passphrase=pw"}},
        {"symmetric CAST5",
         {"--passphrase", "pw", "--cipher-algo", "CAST5", "-c"},
         {"-passphrase=pw"}},
        {"several recipients, read with the second",
         {"-r", "rsa@peer.test", "-r", "dsa@peer.test", "-e"},
         {"-pgpsecretkey=dsa.sec", std::string("-keypassphrase=") + kKeyPassphrase}},
        {"signed and encrypted",
         {"-u", "rsa@peer.test", "-r", "rsa@peer.test", "-s", "-e"},
         {"-pgpsecretkey=rsa.sec", "-pgppublickey=all.pgp", "-authenticate"}},
    };
    // A row passes only when gpg could encrypt with its options, so a gpg built without one of
    // these ciphers stops the test at the ASSERT instead of skipping the row.
    for (Row const& row : rows) {
        fs::remove(box.path("w/g.gpg"));
        fs::remove_all(box.path("w/x"));
        std::vector<std::string> args{"--yes", "-o", at("g.gpg")};
        args.insert(args.end(), row.gpgArgs.begin(), row.gpgArgs.end());
        args.push_back(at("data.txt"));
        ASSERT_EQ(gpg(args).status, 0)
            << row.what << testsupport::readFile(keys().home.path("gpg-errors"));
        std::vector<std::string> read{"-extract"};
        // The row with two recipients offers only the DSA secret key, so velborc has to get past
        // the session key meant for the RSA key. The signed row needs the public ring too, because
        // -authenticate asks for a verified signer.
        read.insert(read.end(), row.options.begin(), row.options.end());
        read.insert(read.end(), {"g.gpg", "x/"});
        Outcome const run = velborc(read);
        EXPECT_EQ(run.exitCode, 0) << row.what << "\n" << run.output;
        EXPECT_EQ(extracted(run), kContent) << row.what << "\n" << run.output;
    }
}

// An old writer's message: encrypted data with no session-key packet
// before it, whose key is the passphrase made IDEA by MD5. It is what gpg
// writes with the simple S2K once its passphrase packet (04 01 00 01, no
// session key inside) is cut off.
TEST_F(VelborcOpenPGPKeys, DataWithoutASessionKeyPacketOpensWithThePassphrase) {
    // No compression and a fixed cipher and digest keep the passphrase packet predictable, so the
    // next check can compare it octet by octet.
    ASSERT_EQ(gpg({"--yes", "--passphrase", "pw", "--s2k-mode", "0", "--s2k-digest-algo", "MD5",
                   "--cipher-algo", "IDEA", "--compress-algo", "none", "-o", at("s.gpg"),
                   "--symmetric", at("data.txt")})
                  .status,
              0)
        << testsupport::readFile(keys().home.path("gpg-errors"));
    std::string const message = testsupport::readFile(at("s.gpg"));
    // 0x8C is tag 3 with a one-octet length, here 4; then come version 4, cipher 1 (IDEA), S2K 0
    // (simple) and hash 1 (MD5). The explicit size 6 is needed because the text contains a zero
    // octet, at which a plain literal would end.
    ASSERT_EQ(message.substr(0, 6), std::string("\x8C\x04\x04\x01\x00\x01", 6));
    // Dropping those six octets leaves the encrypted data packet alone, with nothing that names
    // the cipher or the way the key was made.
    box.write({.path = "w/bare.gpg", .content = message.substr(6)});

    Outcome const right = velborc({"-extract", "-passphrase=pw", "bare.gpg", "x/"});
    EXPECT_EQ(right.exitCode, 0) << right.output;
    EXPECT_EQ(extracted(right), kContent) << right.output;
    // The first run left a good data.txt in x, which would hide a wrong result of the second run.
    fs::remove_all(box.path("w/x"));
    fs::create_directory(box.path("w/x"));
    // The passphrase differs only in the case of one letter, so this must fail on the derived key
    // and not on some difference in form.
    Outcome const wrong = velborc({"-extract", "-passphrase=pW", "bare.gpg", "x/"});
    EXPECT_NE(wrong.exitCode, 0) << wrong.output;
    EXPECT_EQ(extracted(wrong), "<none>") << wrong.output;
}

TEST_F(VelborcOpenPGPKeys, WhatGnupgSignsVelborcVerifiesAndTheSafeResultsHold) {
    // Puts the output option first and the data file last around the given options; it also makes
    // the unsigned literal data used for the leading form.
    auto const sign = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-o", "-"});
        args.push_back(at("data.txt"));
        return gpg(args).out;
    };
    std::string const byRsa = sign({"-u", "rsa@peer.test", "-s"});
    std::string const byDsa = sign({"--passphrase", kKeyPassphrase, "-u", "dsa@peer.test", "-s"});
    // In text mode gpg stores and signs the lines with CR LF ends, so this row expects other
    // content than kContent.
    std::string const asText = sign({"-u", "rsa@peer.test", "--textmode", "-z", "0", "-s"});
    std::string const byOther = sign({"-u", "other@peer.test", "-s"});
    std::string const byBoth =
        sign({"--passphrase", kKeyPassphrase, "-u", "rsa@peer.test", "-u", "dsa@peer.test", "-s"});
    // The leading form: a signature packet before the literal data, no
    // one-pass packet.
    std::string const leading =
        sign({"-u", "rsa@peer.test", "--detach-sign"}) + sign({"-z", "0", "--store"});
    // Compression is off so that the text stands readable in the message and can be found below.
    std::string tampered = sign({"-u", "rsa@peer.test", "-z", "0", "-s"});
    size_t const inData = tampered.find("second line");
    ASSERT_NE(inData, std::string::npos);
    // Flipping bit 0x20 turns the s (0x73) into S (0x53). The length stays the same, so the
    // packets still parse and only the signature can show the change.
    tampered[inData] ^= 0x20;
    std::string const clear = sign({"-u", "rsa@peer.test", "--clearsign"});
    std::string encrypted = gpg({"-o", "-", "-r", "rsa@peer.test", "-e", at("data.txt")}).out;
    encrypted[encrypted.size() / 2 + 40] ^= 0x01;
    std::string const forRsaOnly =
        gpg({"-o", "-", "-r", "rsa@peer.test", "-e", at("data.txt")}).out;

    struct Row {
        char const* what;
        std::string message;
        std::vector<std::string> options;
        bool good;  // extracted, signer verified
        // Compared as the start of what follows "File is signed by: ", so a row may give the whole
        // user ID or just the name. It is null in the rows that must fail, where it is not used.
        char const* signer;
        // What is extracted when not kContent: text is stored, and so
        // given back, with the CR LF line ends the text signature is over.
        char const* content = kContent;
    } const rows[] = {
        {"by the RSA key", byRsa, {"-pgppublickey=all.pgp"}, true, "RSA Peer <rsa@peer.test>"},
        {"by the DSA key", byDsa, {"-pgppublickey=all.pgp"}, true, "DSA Peer <dsa@peer.test>"},
        {"a text signature",
         asText,
         {"-pgppublickey=all.pgp"},
         true,
         "RSA Peer",
         "the data of the message\r\nsecond line\r\n"},
        {"by both keys", byBoth, {"-pgppublickey=all.pgp"}, true, "DSA Peer"},
        {"signed before the data", leading, {"-pgppublickey=all.pgp"}, true, "RSA Peer"},
        {"by a key the ring lacks", byOther, {"-pgppublickey=all.pgp"}, false, nullptr},
        {"by the key only the secret ring holds",
         byRsa,
         {"-pgpsecretkey=rsa.sec"},
         true,
         "RSA Peer"},
        {"a changed octet in the signed data", tampered, {"-pgppublickey=all.pgp"}, false, nullptr},
        {"by a key expired since", keys().expiredSigned, {"-pgppublickey=all.pgp"}, false, nullptr},
        {"by a key revoked since", keys().revokedSigned, {"-pgppublickey=all.pgp"}, false, nullptr},
        {"clearsigned text, which is not read", clear, {"-pgppublickey=all.pgp"}, false, nullptr},
        {"a changed octet in encrypted data", encrypted, {"-pgpsecretkey=rsa.sec"}, false, nullptr},
        {"encrypted to another key",
         forRsaOnly,
         {"-pgpsecretkey=dsa.sec", std::string("-keypassphrase=") + kKeyPassphrase},
         false,
         nullptr},
    };
    for (Row const& row : rows) {
        box.write({.path = "w/s.gpg", .content = row.message});
        fs::remove_all(box.path("w/x"));
        // With -authenticate in every row, a signature that does not verify has to end in an error
        // and no file, not merely in a warning.
        std::vector<std::string> args{"-extract", "-authenticate"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {"s.gpg", "x/"});
        Outcome const run = velborc(args);
        // The signer is joined to a string only in this branch, since adding a null pointer to a
        // std::string is undefined.
        if (row.good) {
            EXPECT_EQ(run.exitCode, 0) << row.what << "\n" << run.output;
            EXPECT_EQ(extracted(run), row.content) << row.what;
            EXPECT_TRUE(run.holds(std::string("File is signed by: ") + row.signer))
                << row.what << "\n"
                << run.output;
        } else {
            // The rows fail for different reasons, so any non-zero code will do; what they share
            // is that no file may appear.
            EXPECT_NE(run.exitCode, 0) << row.what << "\n" << run.output;
            EXPECT_EQ(extracted(run), "<none>") << row.what << "\n" << run.output;
            EXPECT_LT(run.exitCode, 1000) << row.what;
        }
    }
}

TEST_F(VelborcOpenPGPKeys, ARecipientWithoutAKeyForMessagesGetsNoneAndNoClearText) {
    // The revoked key, and the expired one: neither may take a message now.
    box.write({.path = "w/gone.pgp",
               .content = gpg({"--export", "revoked@peer.test", "expired@peer.test"}).out});
    // The second set mixes a good key with the unusable ones. The command must then fail as a
    // whole, not quietly leave them out and encrypt to the good key alone.
    for (std::vector<std::string> const& recipients :
         {std::vector<std::string>{"-recipient=#gone.pgp"},
          std::vector<std::string>{"-recipient=#rsa.asc", "-recipient=#gone.pgp"}}) {
        fs::remove(box.path("w/m.pgp"));
        std::vector<std::string> args{"-add", "-archivetype=pgp"};
        args.insert(args.end(), recipients.begin(), recipients.end());
        args.insert(args.end(), {"m.pgp", "data.txt"});
        Outcome const run = velborc(args);
        EXPECT_NE(run.exitCode, 0) << run.output;
        // An error code is not enough: no m.pgp may be left behind, neither in clear text nor for
        // part of the recipients.
        EXPECT_EQ(run.filesAfter.count("w/m.pgp"), 0u) << run.output;
    }
}

TEST_F(VelborcOpenPGPKeys, AuthenticateAndVerifySignerNeedTheirSigner) {
    std::string const byRsa = gpg({"-o", "-", "-u", "rsa@peer.test", "-s", at("data.txt")}).out;
    // The trailing underscore is there because unsigned is a C++ keyword.
    std::string const unsigned_ = gpg({"-o", "-", "--store", at("data.txt")}).out;
    // Signed without compression, then one octet of the data changed: the
    // signature is there and fails.
    std::string tampered =
        gpg({"-o", "-", "-z", "0", "-u", "rsa@peer.test", "-s", at("data.txt")}).out;
    size_t const where = tampered.find("second line");
    ASSERT_NE(where, std::string::npos);
    // One letter is replaced by another, so the packet lengths still fit and the message is
    // refused for its signature, not as malformed.
    tampered[where] = 'S';
    struct Row {
        char const* what;
        std::string message;
        std::vector<std::string> options;
        // Either 0 or 86, and the loop expects the file to be extracted exactly when it is 0. The
        // third row shows the difference between a good signature and the right one: the RSA
        // signature can be verified with all.pgp, yet the signer asked for is the DSA key.
        int exitCode;
    } const rows[] = {
        {"no signature, -authenticate", unsigned_, {"-authenticate"}, 86},
        {"no signature, a signer asked for", unsigned_, {"-verifysigner=#rsa.asc"}, 86},
        {"another signer asked for",
         byRsa,
         {"-verifysigner=#dsa.pgp", "-pgppublickey=all.pgp"},
         86},
        {"a signature that fails, -authenticate",
         tampered,
         {"-authenticate", "-pgppublickey=all.pgp"},
         86},
        {"the signer asked for", byRsa, {"-verifysigner=#rsa.asc", "-pgppublickey=all.pgp"}, 0},
    };
    for (Row const& row : rows) {
        box.write({.path = "w/s.gpg", .content = row.message});
        fs::remove_all(box.path("w/x"));
        std::vector<std::string> args{"-extract"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {"s.gpg", "x/"});
        Outcome const run = velborc(args);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.what << "\n" << run.output;
        EXPECT_EQ(extracted(run), row.exitCode == 0 ? kContent : "<none>") << row.what;
    }
}

TEST_F(VelborcOpenPGPKeys, ASubkeyAnAttackerAppendedToAKeyRingGetsNoMessage) {
    Keys const& k = keys();
    // Exported again in binary, because k.rsaPublic is armoured and raw packets cannot be appended
    // to armoured text.
    std::string const victim = gpg({"--export", "rsa@peer.test"}).out;
    // The other key's encryption subkey with its binding signature, which
    // only the other key made, appended to the victim's key.
    std::vector<Packet> const other = packetsOf(k.otherPublic);
    std::string spliced = victim;
    bool appended = false;
    // The bound i + 1 keeps the packet after a subkey in range, and an empty ring gives no turns
    // at all.
    for (size_t i = 0; i + 1 < other.size(); ++i) {
        if (other[i].tag != 14) continue;
        // gpg exports the binding signature right after its subkey, so copying the two packets
        // together gives a subkey that looks complete but was signed by the wrong primary key.
        spliced += other[i].octets + other[i + 1].octets;
        appended = true;
    }
    // If no subkey had been found, the ring would be the victim's own and the test would pass
    // without testing anything.
    ASSERT_TRUE(appended);
    box.write({.path = "w/spliced.pgp", .content = spliced});
    Outcome const made =
        velborc({"-add", "-archivetype=pgp", "-recipient=#spliced.pgp", "m.pgp", "data.txt"});
    // The spliced ring must still work as a recipient, since the victim's own encryption subkey is
    // in it.
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Output and error text are joined because gpg may name a recipient's key in either, and the
    // search below must not miss it.
    std::string const listing = gpg({"--list-packets", at("m.pgp")}).out +
                                testsupport::readFile(keys().home.path("gpg-errors"));
    std::string const otherSubkey = gpg({"--with-colons", "--list-keys", "other@peer.test"}).out;
    size_t const sub = otherSubkey.find("\nsub:");
    ASSERT_NE(sub, std::string::npos);
    // sub:u:2048:1:KEYID:...
    std::string const subFields = otherSubkey.substr(sub + 1);
    // Passing four colons leads to the fifth field. In "sub:u:2048:1:KEYID" the position goes 4,
    // 6, 11, 13, and the key ID starts at 13.
    size_t field = 0;
    for (int i = 0; i < 4; ++i)
        field = subFields.find(':', field) + 1;
    // The long key ID has 16 hex digits, the form in which gpg's packet listing names a recipient.
    std::string const keyId = subFields.substr(field, 16);
    EXPECT_EQ(listing.find(keyId), std::string::npos) << listing;
    // Guards the check above: a listing without any session-key packet would also lack the foreign
    // key ID, and would prove nothing.
    EXPECT_NE(listing.find("pubkey enc packet"), std::string::npos) << listing;
}

}  // namespace
