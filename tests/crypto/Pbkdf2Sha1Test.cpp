// PBKDF2-HMAC-SHA1 over each SHA-1 compression this build has (the plain
// one and the SHA extensions', where the CPU has them): the compression
// against known digests and lane against lane, the derivation against
// RFC 6070, against OpenSSL's KDF at every output length that fills 1 to 5
// lanes, and over random inputs.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "crypto/Pbkdf2.h"
#include "crypto/Sha1Blocks.h"
#include "tests/support/TestText.h"

namespace {

struct CompressCase {
    char const* name;
    sha1::Compress compress;
    bool (*available)();
};

bool always() {
    return true;
}
bool shaExtensions() {
    return sha1::shaExtensionsAvailable();
}

class Sha1Compression : public ::testing::TestWithParam<CompressCase> {
  protected:
    void SetUp() override {
        if (!GetParam().available()) GTEST_SKIP() << "this CPU has no SHA extensions";
    }
    sha1::Compress compress() const { return GetParam().compress; }

    std::string derive(std::string const& password, std::string const& salt, uint32_t iterations,
                       size_t length) const {
        std::vector<unsigned char> out(length, 0xEE);
        qzPbkdf2Sha1(compress(), reinterpret_cast<unsigned char const*>(password.data()),
                     password.size(), reinterpret_cast<unsigned char const*>(salt.data()),
                     salt.size(), iterations, out.data(), out.size());
        return testsupport::toHex(out);
    }
};

std::string openSsl(std::string const& password, std::string const& salt, uint32_t iterations,
                    size_t length) {
    std::vector<unsigned char> out(length, 0xDD);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<unsigned char const*>(salt.data()),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha1(),
                          static_cast<int>(length), out.data()) != 1)
        return "PKCS5_PBKDF2_HMAC failed";
    return testsupport::toHex(out);
}

std::string hexOf(sha1::State const& state) {
    std::string out;
    char digits[9];
    for (uint32_t h : state.h) {
        std::snprintf(digits, sizeof digits, "%08x", h);
        out += digits;
    }
    return out;
}

// One padded block: "abc", and the empty message.
TEST_P(Sha1Compression, GivesKnownDigestsOfOneBlock) {
    sha1::Block blocks[2] = {};
    blocks[0].w[0] = 0x61626380;
    blocks[0].w[15] = 24;
    blocks[1].w[0] = 0x80000000;
    sha1::State states[2] = {sha1::kInitial, sha1::kInitial};
    compress()(states, blocks, 2);
    EXPECT_EQ(hexOf(states[0]), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hexOf(states[1]), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Every lane count, past the widest lockstep too, gives each lane what the
// plain compression gives it alone: no lane reads another's state or block.
TEST_P(Sha1Compression, KeepsLanesApart) {
    std::mt19937 random(6070);
    for (size_t lanes = 1; lanes <= 2 * sha1::kMaxLanes + 1; ++lanes) {
        std::vector<sha1::State> states(lanes);
        std::vector<sha1::Block> blocks(lanes);
        for (size_t l = 0; l < lanes; ++l) {
            for (uint32_t& h : states[l].h)
                h = static_cast<uint32_t>(random());
            for (uint32_t& w : blocks[l].w)
                w = static_cast<uint32_t>(random());
        }
        std::vector<sha1::State> expected = states;
        for (size_t l = 0; l < lanes; ++l)
            sha1::compressPortable(&expected[l], &blocks[l], 1);
        compress()(states.data(), blocks.data(), lanes);
        for (size_t l = 0; l < lanes; ++l)
            EXPECT_EQ(hexOf(states[l]), hexOf(expected[l])) << lanes << " lanes, lane " << l;
    }
}

// RFC 6070, but for its 16,777,216 iterations (a test of its own, disabled).
TEST_P(Sha1Compression, MatchesRfc6070) {
    struct Case {
        std::string password, salt;
        uint32_t iterations;
        char const* expected;
    };
    Case const cases[] = {
        {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(derive(c.password, c.salt, c.iterations, std::string(c.expected).size() / 2),
                  c.expected)
            << c.password << " " << c.iterations;
}

// Output lengths that end inside a lane, on its edge, with two, four and
// five lanes (the fifth a second round of chains); keys around the block
// (64 bytes go in as they are, 65 are hashed first); empty ones; salts that
// put the counter and the padding on either side of a block's end.
TEST_P(Sha1Compression, MatchesOpenSslKdf) {
    struct Case {
        char const* name;
        std::string password, salt;
        uint32_t iterations;
        size_t length;
    };
    // name, password, salt, iterations, output length
    Case const cases[] = {
        {"1 byte", "pw", "saltsalt", 1000, 1},
        {"20 bytes", "pw", "saltsalt", 1000, 20},
        {"21 bytes", "pw", "saltsalt", 1000, 21},
        {"aes-128", "bench passphrase", "01234567", 1000, 34},
        {"aes-192", "bench passphrase", "0123456789ab", 1000, 50},
        {"aes-256", "bench passphrase", "0123456789abcdef", 1000, 66},
        {"80 bytes", "pw", "saltsalt", 17, 80},
        {"81 bytes", "pw", "saltsalt", 17, 81},
        {"200 bytes", "pw", "saltsalt", 3, 200},
        {"64-byte key", std::string(64, 'b'), "salt", 5, 66},
        {"65-byte key", std::string(65, 'b'), "salt", 5, 66},
        {"200-byte key", std::string(200, 'k'), "salt", 5, 66},
        {"empty password", "", "salt", 1000, 66},
        {"empty salt", "pw", "", 2, 66},
        {"both empty", "", "", 2, 21},
        {"salt and counter 55 bytes", "pw", std::string(51, 's'), 2, 21},
        {"salt and counter 56 bytes", "pw", std::string(52, 's'), 2, 21},
        {"salt and counter 64 bytes", "pw", std::string(60, 's'), 2, 21},
        {"long salt", "pw", std::string(300, 's'), 2, 66},
        {"binary", std::string("\0\xff\x36\x5c\0", 5), std::string("\0\x80\0", 3), 2, 66},
    };
    for (Case const& c : cases)
        EXPECT_EQ(derive(c.password, c.salt, c.iterations, c.length),
                  openSsl(c.password, c.salt, c.iterations, c.length))
            << c.name;
}

TEST_P(Sha1Compression, MatchesOpenSslKdfOnRandomInputs) {
    std::mt19937 random(2898);
    auto bytes = [&](size_t most) {
        std::string s(random() % (most + 1), '\0');
        for (char& ch : s)
            ch = static_cast<char>(random());
        return s;
    };
    for (int i = 0; i < 60; ++i) {
        std::string const password = bytes(150), salt = bytes(140);
        uint32_t const iterations = 1 + random() % 40;
        size_t const length = 1 + random() % 130;
        EXPECT_EQ(derive(password, salt, iterations, length),
                  openSsl(password, salt, iterations, length))
            << "case " << i << ": password " << password.size() << ", salt " << salt.size() << ", "
            << iterations << " iterations, " << length << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Compressions, Sha1Compression,
    ::testing::Values(CompressCase{"Portable", sha1::compressPortable, always},
                      CompressCase{"ShaExtensions", sha1::compressShaExtensions, shaExtensions}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
