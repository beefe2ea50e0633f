// DSA signatures between DER and the stored halves: the widths that the
// DER length and the signing buffer give, malformed DER, and the way back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certs/X509CertOpenSSL.h"

namespace {

using Bytes = std::vector<unsigned char>;

// SEQUENCE { INTEGER r, INTEGER s } of the given integer contents, with
// padding zero bytes after it.
Bytes derOf(Bytes const& r, Bytes const& s, size_t padding = 0) {
    Bytes der;
    der.reserve(6 + r.size() + s.size() + padding);
    der.push_back(0x30);
    der.push_back(static_cast<unsigned char>(4 + r.size() + s.size()));
    der.push_back(0x02);
    der.push_back(static_cast<unsigned char>(r.size()));
    der.insert(der.end(), r.begin(), r.end());
    der.push_back(0x02);
    der.push_back(static_cast<unsigned char>(s.size()));
    der.insert(der.end(), s.begin(), s.end());
    der.insert(der.end(), padding, 0);
    return der;
}

Bytes run(Bytes const& der, bool* converted) {
    QzBuffer in;
    in.assign(der.data(), static_cast<unsigned int>(der.size()));
    QzBuffer out;
    *converted = qzOpenSSL2CAPI_DSA(in, out);
    return Bytes(out.getData(), out.getData() + out.getSize());
}

Bytes filled(size_t n, unsigned char first, unsigned char rest) {
    Bytes b(n, rest);
    if (n) b[0] = first;
    return b;
}

struct WidthCase {
    char const* name;
    Bytes der;
    size_t stored;  // 0: refused
};

class DsaWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(DsaWidth, TheHalvesTakeTheirWidthFromTheWholeBuffer) {
    WidthCase const& c = GetParam();
    bool converted = false;
    Bytes const out = run(c.der, &converted);
    EXPECT_EQ(converted, c.stored != 0);
    EXPECT_EQ(out.size(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, DsaWidth,
    testing::Values(
        // 20-byte r and s: 46 bytes, halves of 20.
        WidthCase{"Exact46", derOf(filled(20, 0x11, 0x22), filled(20, 0x33, 0x44)), 40},
        // r with its sign byte: 47 bytes, halves of 21.
        WidthCase{"SignByte47", derOf(filled(21, 0x00, 0x99), filled(20, 0x33, 0x44)), 42},
        // Any signature of a 160-bit key in the 48-byte buffer: 42 bytes.
        WidthCase{"Padded48", derOf(filled(20, 0x11, 0x22), filled(20, 0x33, 0x44), 2), 42},
        WidthCase{"BothSignBytes48", derOf(filled(21, 0, 0x81), filled(21, 0, 0x82)), 42},
        WidthCase{"SequenceLongerThanInput",
                  [] {
                      Bytes d = derOf(filled(20, 1, 2), filled(20, 3, 4));
                      d[1] = 60;
                      return d;
                  }(),
                  0},
        WidthCase{"NotASequence", Bytes{0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}, 0},
        WidthCase{"RLongerThanAHalf", derOf(filled(30, 1, 2), filled(2, 3, 4)), 0},
        WidthCase{"SecondNotAnInteger",
                  [] {
                      Bytes d = derOf(filled(20, 1, 2), filled(20, 3, 4));
                      d[24] = 0x04;
                      return d;
                  }(),
                  0},
        WidthCase{"TooShort", Bytes{0x30, 0x00}, 0}),
    [](testing::TestParamInfo<WidthCase> const& info) { return std::string(info.param.name); });

// The conversions need no certificate content.
X509CertOpenSSLPtr converter() {
    return X509CertOpenSSL::create(nullptr, 0, 0, nullptr, 0, nullptr);
}

TEST(SignatureDataTest, StoredHalvesTurnBackIntoMinimalDER) {
    X509CertOpenSSLPtr c = converter();
    // r = 0x80 0x01 (top bit: a sign byte in front), s = 0x00 .. 0x05 (high
    // zeros dropped), stored as little-endian halves of 3.
    Bytes const stored = {0x01, 0x80, 0x00, 0x05, 0x00, 0x00};
    QzBuffer der;
    c->unformatSignatureData(der, stored.data(), static_cast<unsigned int>(stored.size()),
                             EVP_PKEY_DSA);
    Bytes const expected = {0x30, 0x08, 0x02, 0x03, 0x00, 0x80, 0x01, 0x02, 0x01, 0x05};
    EXPECT_EQ(Bytes(der.getData(), der.getData() + der.getSize()), expected);

    // Back, in a buffer padded as the signing buffer is: the same halves.
    Bytes padded(der.getData(), der.getData() + der.getSize());
    padded.resize(12, 0);
    QzBuffer signature;
    signature.assign(padded.data(), static_cast<unsigned int>(padded.size()));
    QzBuffer back;
    c->formatSignatureData(back, signature, EVP_PKEY_DSA);
    EXPECT_EQ(Bytes(back.getData(), back.getData() + back.getSize()), stored);
    // Without the padding the halves are too narrow for r: an error.
    EXPECT_THROW(c->formatSignatureData(back, der, EVP_PKEY_DSA), QzException);

    // RSA is reversed both ways; other keys pass unchanged.
    Bytes const rsa = {1, 2, 3, 4};
    QzBuffer out;
    c->unformatSignatureData(out, rsa.data(), 4, EVP_PKEY_RSA);
    EXPECT_EQ(Bytes(out.getData(), out.getData() + 4), (Bytes{4, 3, 2, 1}));
    c->unformatSignatureData(out, rsa.data(), 4, EVP_PKEY_EC);
    EXPECT_EQ(Bytes(out.getData(), out.getData() + 4), rsa);
}

TEST(SignatureDataTest, MalformedDSAIsAnErrorWhenFormatted) {
    X509CertOpenSSLPtr c = converter();
    QzBuffer bad;
    bad.assign("\x31\x00\x00", 3);
    QzBuffer out;
    EXPECT_THROW(c->formatSignatureData(out, bad, EVP_PKEY_DSA), QzException);
    QzBuffer empty;
    c->formatSignatureData(out, empty, EVP_PKEY_DSA);  // nothing to do, no error
    EXPECT_TRUE(out.isEmpty());
}

}  // namespace
