// The hash stream's checksums and digests of the bytes that pass, in both
// directions, against python3's zlib and sha256sum/sha512sum on the same
// bytes.
#include "foundation/streams/HashStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/QzHash.h"
#include "foundation/QzSession.h"
#include "foundation/streams/QzStream.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/HashStreamTestSupport.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace {

using namespace hashstreamtest;
using testsupport::bytesOf;
using testsupport::onPath;
using testsupport::patternBytes;
using testsupport::runShell;
using testsupport::TempFile;
using testsupport::toHex;

// python3's zlib over the file: "crc32 adler32" as decimal numbers.
bool pythonChecksums(Bytes const& data, uint32_t* crc, uint32_t* adler) {
    TempFile file(data);
    if (!file.good()) return false;
    int status = 0;
    // The Python source sits in single quotes for the shell, so its own quotes are escaped double
    // quotes. The file name is appended after the closing quote and arrives as sys.argv[1].
    std::string const out = runShell(
        "python3 -c 'import sys, zlib; d = open(sys.argv[1], \"rb\").read(); "
        "print(zlib.crc32(d), zlib.adler32(d))' " +
            file.name(),
        &status);
    if (status != 0) return false;
    std::istringstream in(out);
    // Python 3 gives both checksums as unsigned numbers up to 4294967295, which unsigned long can
    // hold. Both must parse before either output is written, so a false return leaves *crc and
    // *adler as they were.
    unsigned long c = 0, a = 0;
    if (!(in >> c >> a)) return false;
    *crc = static_cast<uint32_t>(c);
    *adler = static_cast<uint32_t>(a);
    return true;
}

// The digest sumTool (sha256sum, sha512sum) gives for data, as hex.
std::string toolDigest(char const* sumTool, Bytes const& data) {
    // An empty string stands for failure, whether the file could not be made or the tool ended
    // with a nonzero status. Callers can tell it from a digest, which is never empty.
    TempFile file(data);
    if (!file.good()) return {};
    int status = 0;
    std::string const out = runShell(std::string(sumTool) + " " + file.name(), &status);
    if (status != 0) return {};
    // The tool prints the digest, then spaces and the file name, so the text up to the first space
    // is the digest.
    return out.substr(0, out.find(' '));
}

// Test inputs for the checksum peers.
struct PeerData {
    char const* name;
    Bytes data;
};

std::vector<PeerData> peerInputs() {
    Bytes text;
    for (int i = 0; i < 3000; ++i) {
        std::string line = "line " + std::to_string(i) + " gr\xC3\xBC\xC3\x9F" + "e\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    return {
        {"abc", bytesOf("abc")},
        {"one 0xFF byte", Bytes{0xFF}},
        {"every byte value",
         [] {
             Bytes b(256);
             for (int i = 0; i < 256; ++i)
                 b[i] = static_cast<unsigned char>(i);
             return b;
         }()},
        {"text of 60 KB", text},
        {"100001 pattern bytes", patternBytes(100001, 7)},
    };
}

// Drives the data through a hash stream in one of its ways.
enum class Way { WriteSink, WriteOver, ReadWhole, ReadShort, CopyTo };

struct WayCase {
    char const* name;
    Way way;
};

constexpr WayCase kWays[] = {
    {"written, no inner stream", Way::WriteSink},
    {"written in pieces over a stream", Way::WriteOver},
    {"read in one request", Way::ReadWhole},
    {"read from an inner stream handing out 1000 bytes at a time", Way::ReadShort},
    {"copied out with copyTo", Way::CopyTo},
};

// Passes data through s (made over inner) as the way says; returns the bytes
// that came out of the other side.
Bytes passThrough(Way way, QzHashStream* s, ScriptedStream* inner, Bytes const& data) {
    switch (way) {
        case Way::WriteSink:
            if (!data.empty()) {
                EXPECT_EQ(s->write(data.data(), static_cast<unsigned>(data.size())), data.size());
            }
            // With no inner stream there is no other side to look at, so the input itself is
            // returned. What this way checks is the count that write reports.
            return data;
        case Way::WriteOver: {
            // 100001 bytes make 128 full pieces and a last one of 545, so the hash state has to
            // carry over between calls. The shorter inputs "abc", one byte and 256 bytes go in a
            // single write.
            size_t const piece = 777;
            for (size_t at = 0; at < data.size(); at += piece) {
                uint32_t const n = static_cast<uint32_t>(std::min(piece, data.size() - at));
                EXPECT_EQ(s->write(data.data() + at, n), n);
            }
            return inner->written;
        }
        case Way::ReadWhole:
        case Way::ReadShort: {
            // The 16 spare bytes keep the last request above zero length. Once all the data is in,
            // the loop still asks for 16 bytes, so an answer of 0 means the end of the stream and
            // not a full buffer. Surplus bytes would also show up in the result.
            Bytes out(data.size() + 16);
            size_t got = 0;
            for (;;) {
                uint32_t const n =
                    s->read(out.data() + got, static_cast<uint32_t>(out.size() - got));
                if (n == 0) break;
                got += n;
            }
            out.resize(got);
            return out;
        }
        case Way::CopyTo: {
            ScriptedPtr target = scripted();
            uint64_t r = 0, w = 0;
            // UINT64_MAX lets the copy run to the end of the stream. Only the read count is
            // compared here; the written side is judged by the bytes that reached the target.
            s->copyTo(target.get(), UINT64_MAX, &r, &w);
            EXPECT_EQ(r, data.size());
            return target->written;
        }
    }
    // Every enumerator returns inside the switch, so this is reached only by a value outside Way.
    return {};
}

// ---- checksums and digests against the peers -------------------------------

TEST(HashStreamPeerTest, ChecksumsMatchPythonZlibInEveryDirection) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    for (PeerData const& input : peerInputs()) {
        uint32_t crc = 0, adler = 0;
        ASSERT_TRUE(pythonChecksums(input.data, &crc, &adler)) << input.name;
        for (WayCase const& way : kWays) {
            SCOPED_TRACE(std::string(input.name) + ", " + way.name);
            bool const reading =
                way.way == Way::ReadWhole || way.way == Way::ReadShort || way.way == Way::CopyTo;
            // For the reading ways the inner stream holds the input; for the writing ways it
            // starts empty and collects what is passed on.
            ScriptedPtr inner = scripted(reading ? input.data : Bytes{});
            if (way.way == Way::ReadShort) inner->readLimit = 1000;
            QzHashStreamPtr s = qzCreateHashStream(
                nullptr, way.way == Way::WriteSink ? nullptr : inner.get(), QzHashId::Crc32);
            // The second checksum is added before any byte passes, so that both cover the whole
            // input in one run.
            s->createHash(QzHashId::Adler32);

            EXPECT_EQ(passThrough(way.way, s.get(), inner.get(), input.data), input.data);
            EXPECT_EQ(s->getCheckSum(QzHashId::Crc32), crc);
            EXPECT_EQ(s->getCheckSum(QzHashId::Adler32), adler);
        }
    }
}

TEST(HashStreamPeerTest, DigestsThroughTheSessionMatchTheSumTools) {
    struct Tool {
        char const* command;
        unsigned short id;
    };
    constexpr Tool kTools[] = {{"sha256sum", kSha256}, {"sha512sum", kSha512}};
    // One missing tool skips the whole test, before any digest is compared.
    for (Tool const& tool : kTools)
        if (!onPath(tool.command)) GTEST_SKIP() << tool.command << " is not installed";
    QzSessionPtr session = testsupport::programSession();
    ASSERT_TRUE(session);
    for (Tool const& tool : kTools) {
        for (PeerData const& input : peerInputs()) {
            std::string const expected = toolDigest(tool.command, input.data);
            // Stops here when the tool itself failed, so that this is not reported as a wrong
            // digest in each of the five ways.
            ASSERT_FALSE(expected.empty()) << tool.command;
            for (WayCase const& way : kWays) {
                SCOPED_TRACE(std::string(tool.command) + ", " + input.name + ", " + way.name);
                bool const reading = way.way == Way::ReadWhole || way.way == Way::ReadShort ||
                                     way.way == Way::CopyTo;
                ScriptedPtr inner = scripted(reading ? input.data : Bytes{});
                if (way.way == Way::ReadShort) inner->readLimit = 1000;
                QzHashStreamPtr s = qzCreateHashStream(
                    session.get(), way.way == Way::WriteSink ? nullptr : inner.get(), tool.id);
                // The returned bytes are dropped because the checksum test compares them. The
                // expectations inside passThrough still count.
                passThrough(way.way, s.get(), inner.get(), input.data);
                QzHashPtr digest = s->getHash(tool.id);
                ASSERT_TRUE(digest);
                QzBuffer value;
                digest->getHashValue(value);
                EXPECT_EQ(toHex(value), expected);
                // A digest is no 16- or 32-bit number.
                EXPECT_EQ(s->getCheckSum(tool.id), 0u);
            }
        }
    }
}

TEST(HashStreamPeerTest, DigestsThroughADoubleSessionMatchSha256sum) {
    if (!onPath("sha256sum")) GTEST_SKIP() << "sha256sum is not installed";
    // The double session answers for the crypto provider itself, so this test does not depend on
    // programSession().
    cryptotest::SessionPtr session = cryptotest::makeSession();
    Bytes const data = patternBytes(70000, 3);
    QzHashStreamPtr s = qzCreateHashStream(session.get(), nullptr, kSha256);
    // In two writes: the digest runs on across calls.
    s->write(data.data(), 12345);
    // The second write starts where the first ended and takes the remaining 57655 of the 70000
    // bytes.
    s->write(data.data() + 12345, static_cast<unsigned>(data.size() - 12345));
    QzBuffer value;
    s->getHash(kSha256)->getHashValue(value);
    EXPECT_EQ(toHex(value), toolDigest("sha256sum", data));
}

}  // namespace
