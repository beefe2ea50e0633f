// The data of a gzip file under a tar: every member in turn, each against
// its own trailer (CRC-32 and size); a later member cut short, damaged or
// of an unknown method is damage with its code, thrown once; the end of the
// file, zero bytes or other bytes after a member end the data. The members
// are made here with stored deflate blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "codec/CompressErrors.h"
#include "crypto/CrcTable.h"
#include "formats/GZipArchiveItem.h"
#include "formats/GZipLayerStream.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;

std::string le32(uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

uint32_t crcOf(std::string const& data) {
    return qzcrc32(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

std::string const kHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);

// One member: the header, data in one final stored block, the trailer with
// the size changed by sizeDelta.
std::string member(std::string const& data, int sizeDelta = 0) {
    auto const n = static_cast<uint16_t>(data.size());
    std::string block("\x01", 1);
    block += static_cast<char>(n & 0xFF);
    block += static_cast<char>(n >> 8);
    block += static_cast<char>(~n & 0xFF);
    block += static_cast<char>((~n >> 8) & 0xFF);
    return kHeader + block + data + le32(crcOf(data)) +
           le32(static_cast<uint32_t>(data.size() + sizeDelta));
}

std::string const kFirst = "first member\n";
std::string const kSecond = "second member, after the first\n";
std::string const kBoth = kFirst + kSecond;

std::string cut(std::string const& bytes, size_t count) {
    return bytes.substr(0, bytes.size() - count);
}

std::string flipped(std::string bytes, size_t fromEnd) {
    bytes[bytes.size() - fromEnd] ^= 1;
    return bytes;
}

// Reads the stream to its end in small pieces.
std::string drain(QzStream* stream) {
    std::string out;
    char buffer[7];
    while (uint32_t const got = stream->read(buffer, sizeof buffer))
        out.append(buffer, got);
    return out;
}

struct MembersCase {
    char const* title;
    std::string file;
    std::string data;   // what the first pass gives before its end or failure
    unsigned int code;  // the first pass's failure; 0 when it passes
};

class GZipLayerMembers : public testing::TestWithParam<MembersCase> {
  protected:
    QzSessionPtr session = qzCreateSession(nullptr);
};

TEST_P(GZipLayerMembers, EveryMemberReadAndChecked) {
    MembersCase const& c = GetParam();
    for (bool const seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable" : "forward only");
        QzPtr<ByteStream> const file = ByteStream::create(c.file, seekable);
        QzPtr<GZipArchiveItem> const header = GZipArchiveItem::create();
        ASSERT_EQ(header->readHeader(file.get(), 0, false), 0u);
        QzPtr<QzStream> const data = GZipLayerStream::create(session.get(), file.get());
        std::string got;
        EXPECT_EQ(codeOf([&] { got = drain(data.get()); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(got, c.data);
            EXPECT_EQ(data->seek(0, Qz_SEEK_CURRENT, 0), c.data.size());
        }
        char byte = 0;
        EXPECT_EQ(data->read(&byte, 1), 0u) << "after the end";
        if (!seekable) continue;
        // Back to the start: the data again from the first member, a
        // failure told once already ending it quietly.
        EXPECT_EQ(data->seek(0, Qz_SEEK_BEGIN, 0), 0u);
        std::string again;
        EXPECT_EQ(codeOf([&] { again = drain(data.get()); }), 0u);
        EXPECT_EQ(again.substr(0, kFirst.size()), kFirst);
        if (c.code == 0) {
            EXPECT_EQ(again, c.data);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, GZipLayerMembers,
    testing::Values(
        MembersCase{.title = "OneMember", .file = member(kFirst), .data = kFirst, .code = 0},
        MembersCase{.title = "TwoMembers",
                    .file = member(kFirst) + member(kSecond),
                    .data = kBoth,
                    .code = 0},
        MembersCase{.title = "ThreeMembers",
                    .file = member(kFirst) + member(kSecond) + member(kFirst),
                    .data = kBoth + kFirst,
                    .code = 0},
        MembersCase{.title = "ZerosAfterTheLast",
                    .file = member(kFirst) + member(kSecond) + std::string(512, '\0'),
                    .data = kBoth,
                    .code = 0},
        MembersCase{.title = "GarbageAfterTheLast",
                    .file = member(kFirst) + "trailing garbage",
                    .data = kFirst,
                    .code = 0},
        MembersCase{.title = "FirstSizeChanged",
                    .file = member(kFirst, 1) + member(kSecond),
                    .data = kFirst,
                    .code = QzErr::CheckValue},
        MembersCase{.title = "SecondSizeChanged",
                    .file = member(kFirst) + member(kSecond, 1),
                    .data = kBoth,
                    .code = QzErr::CheckValue},
        MembersCase{.title = "SecondSizeChangedBy4GiB",
                    .file = member(kFirst) + flipped(member(kSecond), 1),
                    .data = kBoth,
                    .code = QzErr::CheckValue},
        MembersCase{.title = "SecondCrcWrong",
                    .file = member(kFirst) + flipped(member(kSecond), 8),
                    .data = kBoth,
                    .code = QzErr::CheckValue},
        MembersCase{.title = "SecondTrailerCutTo5",
                    .file = cut(member(kFirst) + member(kSecond), 3),
                    .data = kBoth,
                    .code = QzErr::CheckValue},
        MembersCase{.title = "SecondTrailerCutTo4",
                    .file = cut(member(kFirst) + member(kSecond), 4),
                    .data = kBoth,
                    .code = QzErr::CheckValue},
        MembersCase{.title = "SecondDataDamaged",
                    .file = member(kFirst) + flipped(member(kSecond), 9),
                    .data = kBoth,
                    .code = QzErr::CheckValue},
        MembersCase{.title = "SecondHeaderCut",
                    .file = member(kFirst) + kHeader.substr(0, 6),
                    .data = kFirst,
                    .code = QzCodecErr::DataEnded},
        MembersCase{.title = "LoneMagicByte",
                    .file = member(kFirst) + "\x1f",
                    .data = kFirst,
                    .code = QzCodecErr::DataEnded},
        MembersCase{.title = "SecondMethodUnknown",
                    .file = member(kFirst) + "\x1f\x8b\x07" + kHeader.substr(3),
                    .data = kFirst,
                    .code = QzCodecErr::CorruptData}),
    [](auto const& info) { return std::string(info.param.title); });

// Members larger than a stored block and, together, far past what is read
// before the decoding runs ahead: over a random-access input the data come
// from the read-ahead, over a forward-only one from the reader's own
// decoding; both give the same bytes and the same failure after them for
// reads of one size (data cut short gives more or less before the failure
// by the size of the reads, without the read-ahead as well).
std::string bigMember(std::string const& data) {
    std::string out = kHeader;
    for (size_t at = 0; at < data.size() || at == 0; at += 0xFFFF) {
        auto const n = static_cast<uint16_t>(std::min<size_t>(0xFFFF, data.size() - at));
        out += static_cast<char>(at + n >= data.size() ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out += data.substr(at, n);
    }
    return out + le32(crcOf(data)) + le32(static_cast<uint32_t>(data.size()));
}

std::string pattern(size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return out;
}

struct BigCase {
    char const* title;
    std::string file;
    size_t size;        // the data of a pass without failure
    unsigned int code;  // the first pass's failure; 0 when it passes
    // Stored data cut short: what comes before the failure depends on the
    // reads before as well; only a part of the good data is asked for.
    bool cutShort = false;
};

std::string const kBigFirst = pattern(300000, 1);
std::string const kBigSecond = pattern(700001, 2);
std::string const kBigFile = bigMember(kBigFirst) + bigMember(kBigSecond);

class GZipLayerAhead : public testing::TestWithParam<BigCase> {
  protected:
    QzSessionPtr session = qzCreateSession(nullptr);
};

TEST_P(GZipLayerAhead, SameBytesAndFailureAsWithoutReadAhead) {
    BigCase const& c = GetParam();
    std::string expected;
    for (uint32_t const piece : {7u, 512u, 100000u}) {
        for (bool const seekable : {false, true}) {
            SCOPED_TRACE(std::to_string(piece) + (seekable ? " seekable" : " forward only"));
            QzPtr<ByteStream> const file = ByteStream::create(c.file, seekable);
            QzPtr<GZipArchiveItem> const header = GZipArchiveItem::create();
            ASSERT_EQ(header->readHeader(file.get(), 0, false), 0u);
            QzPtr<QzStream> const data = GZipLayerStream::create(session.get(), file.get());
            std::string got;
            std::string buffer(piece, '\0');
            unsigned int const code = codeOf([&] {
                while (uint32_t const n = data->read(buffer.data(), piece))
                    got.append(buffer, 0, n);
            });
            EXPECT_EQ(data->seek(0, Qz_SEEK_CURRENT, 0), got.size());
            char byte = 0;
            EXPECT_EQ(data->read(&byte, 1), 0u) << "after the end";
            EXPECT_EQ(code, c.code);
            if (!seekable) {
                // Without the read-ahead: what the reads of this size give.
                expected = got;
                if (c.code == 0) {
                    EXPECT_EQ(got.size(), c.size);
                }
                continue;
            }
            if (c.cutShort) {
                EXPECT_TRUE((kBigFirst + kBigSecond).compare(0, got.size(), got) == 0);
            } else {
                EXPECT_TRUE(got == expected) << got.size() << " bytes, not " << expected.size();
            }
            if (!seekable) continue;
            // Back to the start, the read-ahead stopped and begun anew.
            EXPECT_EQ(data->seek(0, Qz_SEEK_BEGIN, 0), 0u);
            std::string again;
            EXPECT_EQ(codeOf([&] {
                          while (uint32_t const n = data->read(buffer.data(), piece))
                              again.append(buffer, 0, n);
                      }),
                      0u);
            EXPECT_TRUE(again.substr(0, kBigFirst.size()) == kBigFirst);
            if (c.code == 0) {
                EXPECT_TRUE(again == expected);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, GZipLayerAhead,
                         testing::Values(BigCase{.title = "TwoBigMembers",
                                                 .file = kBigFile,
                                                 .size = kBigFirst.size() + kBigSecond.size(),
                                                 .code = 0},
                                         BigCase{.title = "SecondCrcWrong",
                                                 .file = flipped(kBigFile, 8),
                                                 .size = 0,
                                                 .code = QzErr::CheckValue},
                                         BigCase{.title = "SecondDataDamaged",
                                                 .file = flipped(kBigFile, 400000),
                                                 .size = 0,
                                                 .code = QzErr::CheckValue},
                                         BigCase{.title = "SecondBlockHeaderDamaged",
                                                 .file = flipped(kBigFile,
                                                                 kBigSecond.size() - 3 * 0x10004),
                                                 .size = 0,
                                                 .code = QzErr::CheckValue},
                                         BigCase{.title = "SecondCutInItsData",
                                                 .file = cut(kBigFile, 250000),
                                                 .size = 0,
                                                 .code = QzCodecErr::EngineRun,
                                                 .cutShort = true},
                                         BigCase{.title = "ThirdHeaderCut",
                                                 .file = kBigFile + kHeader.substr(0, 6),
                                                 .size = 0,
                                                 .code = QzCodecErr::DataEnded}),
                         [](auto const& info) { return std::string(info.param.title); });

}  // namespace
