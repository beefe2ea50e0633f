// The encrypted part of integrity-protected data as a stream: what the
// sealing stream writes, in writes of any size, opens with the in-memory
// opener and with the opening stream in reads of any size; a cut, a changed
// octet anywhere or the wrong key is error 9 before the end, never data
// taken as whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/object/QzException.h"
#include "openpgp/PGPAlgorithms.h"
#include "openpgp/PGPEncryptedData.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPPacketHeader.h"
#include "openpgp/PGPProtectedStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TestEnvironment.h"

namespace {

using testsupport::ByteStream;

std::string toString(testsupport::Bytes const& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The encrypted part (after the version octet) of data under key, written
// step octets at a time.
std::string seal(QzPtr<PGPSessionKey> const& key, std::string const& data, size_t step) {
    QzPtr<ByteStream> const out = ByteStream::create();
    QzPtr<PGPProtectedStream> const sealing = PGPProtectedStream::seal(key, out.get());
    for (size_t at = 0; at < data.size(); at += step) {
        uint32_t const n = static_cast<uint32_t>(std::min(step, data.size() - at));
        EXPECT_EQ(sealing->write(data.data() + at, n), n);
    }
    sealing->finish();
    sealing->close();
    return out->bytes();
}

// What the opening stream gives, read step octets at a time; the code of a
// failure in code.
std::string open(QzPtr<PGPSessionKey> const& key, std::string const& part, uint32_t step,
                 uint32_t& code) {
    code = 0;
    std::string data;
    try {
        QzPtr<ByteStream> const in = ByteStream::create(part);
        QzPtr<PGPProtectedStream> const opening = PGPProtectedStream::open(key, in.get(), false);
        std::string buffer(step, '\0');
        while (uint32_t const got = opening->read(buffer.data(), step))
            data.append(buffer, 0, got);
    } catch (QzException const& e) {
        code = e.code;
    }
    return data;
}

class PGPProtectedStreamTest : public testing::Test {
  protected:
    void SetUp() override { testsupport::programSession(); }
};

TEST_F(PGPProtectedStreamTest, WhatIsSealedOpensInEveryCipherAndStep) {
    // IDEA, 3DES, CAST5, Blowfish, AES-128, AES-256.
    for (unsigned char const octet : {1, 2, 3, 4, 7, 9}) {
        QzPtr<PGPSessionKey> const key = PGPSessionKey::random(qzFindPGPCipher(octet));
        for (size_t const size : {0u, 1u, 21u, 22u, 23u, 4095u, 16389u, 70000u}) {
            std::string const data = toString(testsupport::patternBytes(size, octet));
            for (size_t const step : {size_t{1}, size_t{7}, size_t{16384}}) {
                if (size > 5000 && step == 1) continue;
                std::string const part = seal(key, data, step);
                ASSERT_EQ(part.size(), key->cipher().blockSize + 2 + size + 22);
                // The in-memory opener, with the version octet before the part.
                QzBuffer plain;
                std::string const body = std::string(1, '\x01') + part;
                qzPGPOpenData(*key, QzPGPTag::ProtectedEncrypted,
                              reinterpret_cast<unsigned char const*>(body.data()),
                              static_cast<uint32_t>(body.size()), false, plain);
                EXPECT_EQ(
                    std::string(reinterpret_cast<char const*>(plain.getData()), plain.getSize()),
                    data);
                for (uint32_t const read : {1u, 22u, 4096u}) {
                    if (size > 5000 && read == 1) continue;
                    uint32_t code = 0;
                    EXPECT_EQ(open(key, part, read, code), data)
                        << int{octet} << " " << size << " " << step << " " << read;
                    EXPECT_EQ(code, 0u);
                }
            }
        }
    }
}

TEST_F(PGPProtectedStreamTest, CutsChangedOctetsAndTheWrongKeyAreError9) {
    QzPtr<PGPSessionKey> const key = PGPSessionKey::random(qzFindPGPCipher(9));
    std::string const data = toString(testsupport::patternBytes(300, 5));
    std::string const part = seal(key, data, 100);
    // A wrong key whose two check octets happen to agree (one in 65536)
    // passes the prefix by chance and is drawn again.
    QzPtr<PGPSessionKey> other;
    for (;;) {
        other = PGPSessionKey::random(qzFindPGPCipher(9));
        uint32_t const size = other->cipher().blockSize + 2;
        std::string prefix(size, '\0');
        other->apply(false, nullptr, reinterpret_cast<unsigned char const*>(part.data()),
                     reinterpret_cast<unsigned char*>(prefix.data()), size);
        if (prefix.compare(size - 4, 2, prefix, size - 2, 2) != 0) break;
    }
    for (size_t cut = 0; cut < part.size(); ++cut) {
        uint32_t code = 0;
        open(key, part.substr(0, cut), 64, code);
        EXPECT_EQ(code, QzPGPErr::Integrity) << "cut at " << cut;
    }
    // A change reaches the octet changed and, in CFB, the whole block after
    // it: one that reaches the prefix's check or the code's header is
    // damage (9); any other is caught by the code as a modification.
    uint32_t const block = key->cipher().blockSize;
    size_t const header = part.size() - 22;
    for (size_t at = 0; at < part.size(); ++at) {
        std::string changed = part;
        changed[at] = static_cast<char>(changed[at] ^ 0x10);
        uint32_t code = 0;
        open(key, changed, 64, code);
        size_t const garbled = (at / block + 1) * block;  // the block after at's
        auto const reaches = [&](size_t octet) {
            return octet == at || (octet >= garbled && octet < garbled + block);
        };
        bool const damage = at < block + 2 || reaches(header) || reaches(header + 1);
        EXPECT_EQ(code, damage ? QzPGPErr::Integrity : QzPGPErr::Modified) << "changed at " << at;
    }
    // The wrong key fails at the prefix, before any octet is handed out.
    uint32_t code = 0;
    EXPECT_EQ(open(other, part, 64, code), "");
    EXPECT_EQ(code, QzPGPErr::Integrity);
}

TEST_F(PGPProtectedStreamTest, UnprotectedDataOpensOnlyAsAskedAndResynchronised) {
    QzPtr<PGPSessionKey> const key = PGPSessionKey::random(qzFindPGPCipher(3));
    uint32_t const block = key->cipher().blockSize;
    std::string const data = toString(testsupport::patternBytes(1000, 9));
    // Tag 9: the prefix in CFB from a zero IV, the data resumed from the
    // prefix's last encrypted block.
    std::string prefix = toString(testsupport::patternBytes(block, 2));
    prefix += prefix.substr(block - 2, 2);
    std::string body(prefix.size() + data.size(), '\0');
    auto* const out = reinterpret_cast<unsigned char*>(body.data());
    key->apply(true, nullptr, reinterpret_cast<unsigned char const*>(prefix.data()), out,
               static_cast<uint32_t>(prefix.size()));
    key->apply(true, out + 2, reinterpret_cast<unsigned char const*>(data.data()),
               out + prefix.size(), static_cast<uint32_t>(data.size()));
    std::string read;
    QzPtr<ByteStream> const in = ByteStream::create(body);
    QzPtr<PGPProtectedStream> const opening = PGPProtectedStream::open(key, in.get(), true);
    std::string buffer(100, '\0');
    while (uint32_t const got = opening->read(buffer.data(), 100))
        read.append(buffer, 0, got);
    EXPECT_EQ(read, data);
    // The same body read as protected data fails.
    uint32_t code = 0;
    open(key, body, 100, code);
    EXPECT_EQ(code, QzPGPErr::Integrity);
}

}  // namespace
