// Deflate data made in independent blocks and joined: the engine's preset
// dictionary and byte-aligned block end, and the block-parallel compressor
// over them. zlib's raw inflater is the judge of the joined stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/Deflate.h"
#include "codec/DeflateBlocks.h"
#include "foundation/object/QzErrors.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::DeflateWorkArea;
using codectest::makeMix;
using codectest::RunSink;
using codectest::TestStream;
using codectest::zlibInflate;

// Deflate match distances go up to 32768, so priming a block with more than the 32 KiB before it
// could not give further matches.
constexpr uint32_t kDictionary = 32768;

// One block: primed with dictionary, then data, ended by a sync flush or,
// when last, by the final block.
Bytes deflatePiece(std::span<uint8_t const> dictionary, std::span<uint8_t const> data,
                   unsigned int level, bool last) {
    // The work area and sink are new on each call, so a piece depends on its arguments alone. What
    // one block knows of the data before it comes through dictionary.
    DeflateWorkArea work;
    RunSink sink;
    // The checks here are EXPECT because gtest's ASSERT macros return without a value and so need
    // a void function.
    EXPECT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, level, 1), 0);
    EXPECT_EQ(qzdeflate_prime(work.get(), dictionary.data(),
                              static_cast<unsigned int>(dictionary.size())),
              0);
    EXPECT_EQ(qzdeflate_write(work.get(), data.data(), static_cast<unsigned int>(data.size())), 0);
    // A sync flush leaves the stream open and ends on a whole byte, so the next piece can be
    // appended byte for byte. The final flush marks the end of the stream, where an inflater
    // stops, so just the last piece may use it.
    EXPECT_EQ(last ? qzdeflate_flush(work.get()) : qzdeflate_flush_sync(work.get()), 0);
    // sink.bytes is a member, not a local variable, so without std::move the return would copy it.
    return std::move(sink.bytes);
}

// The whole input as blocks of blockSize, each primed with the 32 KiB before
// it, joined in order.
Bytes deflateJoined(Bytes const& input, unsigned int level, size_t blockSize) {
    Bytes joined;
    size_t at = 0;
    // The body runs once even for empty input, which still needs a final block to be a complete
    // stream.
    do {
        size_t const n = std::min(blockSize, input.size() - at);
        // The dictionary is cut short at the start of the input and may span several blocks. With
        // blocks of 20000 bytes, at = 0 gives none, at = 20000 gives bytes 0 to 19999, and at =
        // 40000 starts at 7232.
        size_t const from = at - std::min<size_t>(at, kDictionary);
        // An input that is an exact multiple of blockSize ends with a full final block, not with
        // an extra empty one.
        bool const last = at + n == input.size();
        Bytes const piece = deflatePiece(std::span(input).subspan(from, at - from),
                                         std::span(input).subspan(at, n), level, last);
        if (!last) {
            EXPECT_GE(piece.size(), 4u);
            // These four bytes are the stored block's length 0 and its complement. The header bits
            // before them can share a byte with the end of the data, so they are not compared.
            EXPECT_TRUE(std::equal(piece.end() - 4, piece.end(), Bytes{0, 0, 0xFF, 0xFF}.begin()))
                << "a block that is not the last ends with an empty stored block";
        }
        joined.insert(joined.end(), piece.begin(), piece.end());
        at += n;
    } while (at < input.size());
    return joined;
}

struct JoinCase {
    // Becomes part of the gtest test name, so it may hold only letters and digits.
    char const* name;
    size_t size;
    size_t blockSize;
};

// Exactly one block, one byte past it, many blocks of sizes that are not a
// power of two, and blocks smaller than the dictionary.
constexpr JoinCase kJoinCases[] = {
    {.name = "OneBlock", .size = 131072, .blockSize = 131072},
    {.name = "OneBytePastABlock", .size = 131073, .blockSize = 131072},
    {.name = "ManyBlocks", .size = 700001, .blockSize = 100000},
    {.name = "BlocksBelowTheDictionary", .size = 90000, .blockSize = 20000},
    {.name = "Empty", .size = 0, .blockSize = 65536},
};

class DeflateJoinTest : public ::testing::TestWithParam<std::tuple<JoinCase, unsigned int>> {};

TEST_P(DeflateJoinTest, JoinedBlocksInflateToTheInput) {
    auto const& [c, level] = GetParam();
    Bytes const input = makeMix(c.size, 44);
    Bytes const joined = deflateJoined(input, level, c.blockSize);
    Bytes out;
    ASSERT_TRUE(zlibInflate(joined, out, input.size()));
    EXPECT_EQ(out, input);
    if (c.size == 0) {
        // The bits are 1 for the final block, 01 for fixed Huffman codes and seven zeros for end
        // of block. These ten bits, padded to two bytes, read 03 00.
        EXPECT_EQ(joined, (Bytes{0x03, 0x00}));
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, DeflateJoinTest,
                         ::testing::Combine(::testing::ValuesIn(kJoinCases),
                                            ::testing::Values(1u, 2u, 6u, 9u)),
                         [](auto const& info) {
                             return std::string(std::get<0>(info.param).name) + "Level" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The data is 32768 - 20000 = 12768 bytes long, and each byte equals the one 12768 back, which for
// the first pass lies in the dictionary. A match covers at most 258 bytes, so about 50 matches can
// carry it all, far below the limit of 2000 bytes.
TEST(DeflatePrime, MatchesReachIntoTheDictionaryAtEveryLevel) {
    // Data that repeats the dictionary's last 12 KiB (within level 1's
    // history too): primed, it costs a few matches.
    Bytes const dictionary = codectest::makeRandom(kDictionary, 5);
    Bytes data(dictionary.begin() + 20000, dictionary.end());
    for (unsigned int level = 1; level <= 9; ++level) {
        Bytes const piece = deflatePiece(dictionary, data, level, true);
        EXPECT_LT(piece.size(), 2000u) << "level " << level;
        // A raw inflater given the same dictionary reads it back.
        z_stream z{};
        // Negative window bits select raw deflate with no zlib header, here with a 32 KiB window.
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        // Raw data has no header that could ask for a dictionary, so it is set before the first
        // inflate call.
        ASSERT_EQ(inflateSetDictionary(&z, dictionary.data(), kDictionary), Z_OK);
        // With the spare byte, output that is one byte too long still fits and shows up as a
        // mismatch below.
        Bytes out(data.size() + 1);
        z.next_in = const_cast<Bytef*>(piece.data());
        z.avail_in = static_cast<uInt>(piece.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << "level " << level;
        out.resize(z.total_out);
        inflateEnd(&z);
        EXPECT_EQ(out, data) << "level " << level;
    }
}

TEST(DeflatePrime, AreaThatTookDataRefusesADictionary) {
    DeflateWorkArea work;
    RunSink sink;
    uint8_t const byte = 'a';
    ASSERT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, 6, 1), 0);
    // A null dictionary with a nonzero length is refused, and the refusal leaves the area usable:
    // the next prime succeeds without a reset.
    EXPECT_EQ(qzdeflate_prime(work.get(), nullptr, 1), 1);
    ASSERT_EQ(qzdeflate_prime(work.get(), &byte, 1), 0);
    EXPECT_EQ(qzdeflate_prime(work.get(), &byte, 1), 1) << "primed twice";
    // The reset clears the earlier priming, so the last refusal can come only from the write.
    ASSERT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, 6, 1), 0);
    ASSERT_EQ(qzdeflate_write(work.get(), &byte, 1), 0);
    EXPECT_EQ(qzdeflate_prime(work.get(), &byte, 1), 1) << "after a write";
}

// The first byte holds a clear final bit, the stored type and padding. Length 0 and its complement
// follow, with no block for the absent data before them.
TEST(DeflateSync, EmptyDataIsTheEmptyStoredBlockAlone) {
    Bytes const piece = deflatePiece({}, {}, 6, false);
    EXPECT_EQ(piece, (Bytes{0x00, 0x00, 0x00, 0xFF, 0xFF}));
}

// ---------------------------------------------------------------------------
// The compressor: the same bytes as the blocks made one by one, however many
// helpers and however the writes are cut.

struct StreamCase {
    char const* name;
    size_t size;
    unsigned int helpers;
    // Bytes per write call, chosen apart from the block size so that writes can straddle a border.
    // With 333, the 197th write puts 268 bytes in the first block and 65 in the second.
    size_t chunk;
};

constexpr uint32_t kStreamBlock = 65536;
// When the size is exactly one block, the expected output has that full block as the final one, so
// the compressor may not end it with a sync flush before it knows that more data follows.
constexpr StreamCase kStreamCases[] = {
    {.name = "EmptyEntry", .size = 0, .helpers = 2, .chunk = 4096},
    {.name = "OneBlockNoHelper", .size = kStreamBlock, .helpers = 0, .chunk = 65536},
    {.name = "OneBytePastABlock", .size = kStreamBlock + 1, .helpers = 3, .chunk = 7000},
    {.name = "ManyBlocksNoHelper", .size = 20 * kStreamBlock + 5, .helpers = 0, .chunk = 100000},
    {.name = "ManyBlocksThreeHelpers", .size = 20 * kStreamBlock + 5, .helpers = 3, .chunk = 333},
};

class DeflateBlocksStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DeflateBlocksStreamTest, GivesTheJoinedBlocks) {
    StreamCase const& c = GetParam();
    Bytes const input = makeMix(c.size, 45);
    for (unsigned int level : {1u, 6u, 9u}) {
        QzPtr<TestStream> target(new TestStream());
        QzPtr<DeflateBlocksStream> blocks = DeflateBlocksStream::create(
            target.get(), static_cast<uint16_t>(level), kStreamBlock, c.helpers);
        for (size_t at = 0; at < input.size(); at += c.chunk) {
            auto const n = static_cast<uint32_t>(std::min(c.chunk, input.size() - at));
            ASSERT_EQ(blocks->write(input.data() + at, n), n);
        }
        // The end of the data is known only at close, so the counts and the target are compared
        // after it. For the empty entry, close is the only call that can produce output.
        blocks->close();
        EXPECT_EQ(blocks->getNormalBytes(), input.size());
        EXPECT_EQ(blocks->getCompressBytes(), target->data.size());
        EXPECT_EQ(target->data, deflateJoined(input, level, kStreamBlock)) << "level " << level;
        Bytes out;
        ASSERT_TRUE(zlibInflate(target->data, out, input.size())) << "level " << level;
        EXPECT_EQ(out, input);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeflateBlocksStreamTest, ::testing::ValuesIn(kStreamCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(DeflateBlocksStream, AFailingTargetFailsTheWritesAndTheClose) {
    Bytes const input = makeMix(10 * kStreamBlock, 46);
    QzPtr<TestStream> target(new TestStream());
    target->throwOnWrite = 2;
    QzPtr<DeflateBlocksStream> blocks =
        DeflateBlocksStream::create(target.get(), 6, kStreamBlock, 2);
    // The failure may surface in a later write or in close, so both stand inside the try and
    // either one may set the code. Without an exception it stays 0.
    uint32_t code = 0;
    try {
        // The input is 655360 bytes, exactly 160 writes of 4096, so no write reads past its end.
        for (size_t at = 0; at < input.size(); at += 4096)
            blocks->write(input.data() + at, 4096);
        blocks->close();
    } catch (QzException const& e) {
        code = e.code;
    }
    EXPECT_EQ(code, QzErr::FileUnclassified);
    // The failure sticks: even a one-byte write after it throws.
    EXPECT_THROW(blocks->write(input.data(), 1), QzException);
}

// Each refused setup is a copy of the accepted one with a single field changed, so the empty
// pointer can be put down to that field, or to the thread count in the one-thread case.
TEST(DeflateBlocksStream, TheWriterSplitsOnlyLargeDeflateEntries) {
    QzPtr<TestStream> target(new TestStream());
    QzCodecSetup setup{.id = Qz_COMPRESS_DEFLATE, .level = 6, .size = 64u << 20};
    EXPECT_TRUE(qzCreateDeflateBlocksStream(target.get(), setup, 4));
    EXPECT_FALSE(qzCreateDeflateBlocksStream(target.get(), setup, 1)) << "one thread";
    QzCodecSetup small = setup;
    small.size = 3u << 20;
    EXPECT_FALSE(qzCreateDeflateBlocksStream(target.get(), small, 4));
    QzCodecSetup unknown = setup;
    unknown.size = kQzUnknownSize;
    EXPECT_FALSE(qzCreateDeflateBlocksStream(target.get(), unknown, 4));
    QzCodecSetup other = setup;
    other.id = Qz_COMPRESS_DEFLATE64;
    EXPECT_FALSE(qzCreateDeflateBlocksStream(target.get(), other, 4));
}

// Helpers held by one compressor are not free for another, which still
// splits its entry and compresses the blocks alone: an entry's bytes do not
// depend on what else runs beside it.
TEST(DeflateBlocksStream, AnEntryIsSplitAlikeWhetherOrNotAHelperIsFree) {
    // The split is decided at creation from the declared size of 64 MiB. The test then writes only
    // 3 MiB, a size that would itself be refused if declared.
    QzCodecSetup const setup{.id = Qz_COMPRESS_DEFLATE, .level = 6, .size = 64u << 20};
    Bytes const input = makeMix(3u << 20, 44);
    auto const compress = [&](QzCompressStream* blocks, TestStream* target) {
        for (size_t at = 0; at < input.size(); at += 65536)
            blocks->write(input.data() + at, 65536);
        blocks->close();
        return target->data;
    };
    QzPtr<TestStream> firstTarget(new TestStream());
    QzPtr<QzCompressStream> first = qzCreateDeflateBlocksStream(firstTarget.get(), setup, 2);
    ASSERT_TRUE(first);
    QzPtr<TestStream> aloneTarget(new TestStream());
    // Created while first is still open, before either compresses. Closing first earlier could
    // free its helper, and the two runs would no longer differ.
    QzPtr<QzCompressStream> alone = qzCreateDeflateBlocksStream(aloneTarget.get(), setup, 2);
    ASSERT_TRUE(alone) << "no helper free";
    Bytes const withHelper = compress(first.get(), firstTarget.get());
    Bytes const withoutHelper = compress(alone.get(), aloneTarget.get());
    EXPECT_EQ(withHelper, withoutHelper);
    Bytes out;
    // Both outputs were just compared, so inflating one of them covers the other.
    ASSERT_TRUE(zlibInflate(withoutHelper, out, input.size()));
    EXPECT_EQ(out, input);
}

}  // namespace
