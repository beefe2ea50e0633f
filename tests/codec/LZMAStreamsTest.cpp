// The LZMA streams of ZIP method 14: round trips through the classes and the
// method factory with and without the end marker, the header bytes, truncated
// and corrupt input, wrong known sizes, short inner reads, short writes and
// failures that stay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/CompressStream.h"
#include "codec/LZMACompressStream.h"
#include "codec/LZMAExtractStream.h"
#include "foundation/object/QzException.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/LZMATestSupport.h"
#include "tests/support/ChildProcess.h"

namespace {

using codectest::Bytes;
using codectest::ForeignFailure;
using codectest::makeMix;
using codectest::makeRandom;
using codectest::TestSession;
using codectest::TestStream;
using testing::ElementsAre;

using lzmatest::compress;
using lzmatest::expand;
using lzmatest::kUnknown;
using lzmatest::memory;

// Returns the code of the QzException the call throws, or 0 when it returns normally, so a test
// can compare success and failure as one number. An exception of another type is not caught here
// and ends the test.
uint32_t codeOf(auto&& call) {
    try {
        call();
    } catch (QzException const& e) {
        return e.code;
    }
    return 0;
}

QzCompressStreamCopyFrom* copyFromOf(QzCompressStream& stream) {
    return qzQuery<QzCompressStreamCopyFrom>(stream);
}

// The expanded bytes are dropped. When the stream throws, the count checks at the end of expand
// are not reached, so only the code matters.
uint32_t expandCode(Bytes const& packed, uint64_t size) {
    return codeOf([&] { expand(packed, size); });
}

// One size and level to run. Size 0 leaves the encoder nothing but header and end, and 3 MiB + 17
// is no multiple of a round buffer size.
struct RoundTripCase {
    size_t size;
    uint16_t level;
};

class LZMARoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(LZMARoundTrip, WithAndWithoutEndMarker) {
    // The seed depends on the size, so the cases differ from each other but repeat exactly from
    // run to run.
    Bytes const data = makeMix(GetParam().size, GetParam().size + 3);
    // Options 0 ends the data with the marker. Both calls get the same size hint, so the two
    // results differ only by the option.
    Bytes const marked = compress(data, GetParam().level, 0, data.size());
    Bytes const bare =
        compress(data, GetParam().level, LZMACompressStream::kNoEndMarker, data.size());
    EXPECT_EQ(expand(marked, data.size()), data);
    EXPECT_EQ(expand(marked, kUnknown), data);
    EXPECT_EQ(expand(bare, data.size()), data);
    // Only the marker tells where data of an unknown size ends.
    EXPECT_EQ(expandCode(bare, kUnknown), QzCodecErr::CorruptData);
    // Holds for the empty item too: the marker takes up bytes even when there is no data before
    // it.
    EXPECT_LT(bare.size(), marked.size());
}

INSTANTIATE_TEST_SUITE_P(Sizes, LZMARoundTrip,
                         testing::Values(RoundTripCase{0, 1}, RoundTripCase{1, 1},
                                         RoundTripCase{65536, 1}, RoundTripCase{65536, 0},
                                         RoundTripCase{3 * 1024 * 1024 + 17, 1}));

TEST(LZMAStreams, FactoryServesMethod14) {
    Bytes const data = makeMix(200000, 7);
    QzPtr<TestSession> session(new TestSession);
    QzPtr<TestStream> out = memory();
    QzPtr<TestStream> in = memory(data);
    QzPtr<QzCompressStream> compressor =
        CompressStream::create(out.get(), true, QzCodecSetup{.id = Qz_COMPRESS_LZMA, .level = 1});
    ASSERT_NE(copyFromOf(*compressor), nullptr);
    EXPECT_EQ(compressor->getCompressMethodID(), Qz_COMPRESS_LZMA);
    copyFromOf(*compressor)->copyFrom(in.get(), data.size(), nullptr, nullptr);
    EXPECT_EQ(compressor->getNormalBytes(), data.size());
    EXPECT_EQ(compressor->getCompressBytes(), out->data.size());

    // The factory does not know the size: the end marker ends the data.
    QzPtr<TestStream> packed = memory(out->data);
    QzPtr<TestStream> result = memory();
    QzPtr<QzCompressStream> extractor =
        CompressStream::create(packed.get(), false, QzCodecSetup{.id = Qz_COMPRESS_LZMA});
    // An extractor does not offer the copy-from interface, so the query yields null, while the
    // compressor above must answer it.
    EXPECT_EQ(extractor->getInterface(QzIid::CompressStreamCopyFrom), nullptr);
    extractor->copyTo(result.get(), 0, nullptr, nullptr);
    EXPECT_EQ(result->data, data);
}

TEST(LZMAStreams, HeaderBytes) {
    Bytes const empty = compress({});
    ASSERT_GE(empty.size(), 9u);
    // Two version bytes come first, then the property size 5 as a little-endian 16-bit number,
    // then the properties: one byte for lc, lp and pb, and the dictionary size in four bytes, low
    // byte first. 00 10 00 00 is 0x1000 = 4096, the smallest dictionary.
    EXPECT_THAT(Bytes(empty.begin(), empty.begin() + 9),
                ElementsAre(4, 0x41, 5, 0, 0x5D, 0x00, 0x10, 0, 0));
    // The size hint alone picks the dictionary and lc.
    struct Case {
        uint64_t hint;
        uint8_t properties;
        uint32_t dictionary;
    };
    // The properties byte is (pb * 5 + lp) * 9 + lc: 0x5D = 93 = (2 * 5 + 0) * 9 + 3 gives lc 3,
    // and 0x5E gives lc 4. The dictionary steps through powers of two and the values halfway
    // between, so 5000 gets 4096 + 2048 = 6144, and it stops growing at 16 MiB. One byte over 12
    // MiB moves both values. The 1 << 32 hint would become 0 if cut to 32 bits and wrongly yield
    // 4096.
    Case const cases[] = {
        {1000, 0x5D, 4096},         {5000, 0x5D, 6144},
        {8192, 0x5D, 8192},         {12582912, 0x5D, 12582912},
        {12582913, 0x5E, 16777216}, {20000000, 0x5E, 16777216},
        {kUnknown, 0x5E, 16777216}, {uint64_t{1} << 32, 0x5E, 16777216},
    };
    // The data stay at 3000 bytes whatever the hint says, so a hint that is far off must change
    // the header only and still give a readable item.
    Bytes const data = makeMix(3000, 1);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.hint);
        Bytes const packed = compress(data, 1, 0, c.hint);
        ASSERT_GE(packed.size(), 9u);
        EXPECT_EQ(packed[4], c.properties);
        // The bytes are widened before the shift, since the top one would otherwise be shifted as
        // a signed int.
        uint32_t const dict = uint32_t{packed[5]} | uint32_t{packed[6]} << 8 |
                              uint32_t{packed[7]} << 16 | uint32_t{packed[8]} << 24;
        EXPECT_EQ(dict, c.dictionary);
        EXPECT_EQ(expand(packed, data.size()), data);
    }
}

TEST(LZMAStreams, HeaderChecks) {
    Bytes const data = makeMix(5000, 2);
    Bytes const packed = compress(data);
    Bytes otherVersion = packed;
    // The version bytes are informative: other values must not stop the extraction.
    otherVersion[0] = 9;
    otherVersion[1] = 20;
    EXPECT_EQ(expand(otherVersion, data.size()), data);

    Bytes bigProperties = packed;
    // This is the high byte of the property size, so 5 becomes 5 + 256 = 261. Such a size gets the
    // same code as a header that is cut short.
    bigProperties[3] = 1;
    EXPECT_EQ(expandCode(bigProperties, data.size()), QzCodecErr::DataEnded);
    // All four cuts fall inside the nine header bytes: nothing at all, within the property size,
    // just before the properties, and one byte short of complete.
    for (size_t cut : {0, 3, 4, 8}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(expandCode(Bytes(packed.begin(), packed.begin() + cut), data.size()),
                  QzCodecErr::DataEnded);
    }
    Bytes badLcLpPb = packed;
    // The largest valid byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one that encodes no
    // lc, lp and pb.
    badLcLpPb[4] = 225;
    EXPECT_EQ(expandCode(badLcLpPb, data.size()), QzCodecErr::CorruptData);
    Bytes lcPlusLpOver4 = packed;
    // This is 111: lc 3, lp 2 and pb 2, each in its own range. liblzma takes lc + lp only up to 4,
    // and here the sum is 5.
    lcPlusLpOver4[4] = (2 * 5 + 2) * 9 + 3;
    EXPECT_EQ(expandCode(lcPlusLpOver4, data.size()), QzCodecErr::CorruptData);
}

TEST(LZMAStreams, TruncatedCorruptAndWrongSize) {
    Bytes const data = makeMix(100000, 3);
    for (uint16_t options : {0, 1}) {
        SCOPED_TRACE(options);
        Bytes const packed = compress(data, options);
        // The nine header bytes stay whole in each cut, so the shortage shows up in the LZMA data
        // and is CorruptData, not the DataEnded of a short header.
        for (size_t keep : {size_t{9}, size_t{10}, packed.size() / 2, packed.size() - 1}) {
            SCOPED_TRACE(keep);
            Bytes const cut(packed.begin(), packed.begin() + keep);
            EXPECT_EQ(expandCode(cut, data.size()), QzCodecErr::CorruptData);
            EXPECT_EQ(expandCode(cut, kUnknown), QzCodecErr::CorruptData);
        }
        // A size larger than the data holds cannot be met.
        EXPECT_EQ(expandCode(packed, data.size() + 1), QzCodecErr::CorruptData);
        // The decoder stops at the size asked for; the rest of the data
        // after it is no valid end.
        EXPECT_NE(expandCode(packed, data.size() - 1), 0u);
        // The damage starts at byte 40, past the header, and XOR with a nonzero value changes each
        // byte it hits. Where the decoder notices depends on the data, so the test asks only for
        // some failure.
        Bytes corrupt = packed;
        for (size_t i = 40; i < corrupt.size(); i += 97)
            corrupt[i] ^= 0x5A;
        EXPECT_NE(expandCode(corrupt, data.size()), 0u);
        EXPECT_NE(expandCode(corrupt, kUnknown), 0u);
    }
    // Noise after the header never passes as data.
    Bytes noise = makeRandom(5000, 9);
    // A valid header with a 65536-byte dictionary (0, 0, 1, 0), so the refusal must come from
    // decoding the noise and not from the header checks.
    Bytes const header = {4, 65, 5, 0, 0x5D, 0, 0, 1, 0};
    noise.insert(noise.begin(), header.begin(), header.end());
    EXPECT_NE(expandCode(noise, kUnknown), 0u);
}

TEST(LZMAStreams, ShortInnerReads) {
    Bytes const data = makeMix(150000, 4);
    Bytes const packed = compress(data);
    // One-byte steps split even the header across reads. The first element spells out its type
    // because the bare braces after it give the compiler nothing to deduce the list's type from.
    for (std::vector<uint32_t> steps : {std::vector<uint32_t>{1}, {7, 1, 3}, {4096, 1}}) {
        EXPECT_EQ(expand(packed, data.size(), steps), data);
        EXPECT_EQ(expand(packed, kUnknown, steps), data);
    }
    // A source that yields little at a time still gives everything.
    QzPtr<TestStream> out = memory();
    QzPtr<TestStream> in = memory(data);
    in->readSteps = {1, 100, 3};
    LZMACompressStream::create(out.get(), 1, 0)->copyFrom(in.get(), data.size(), nullptr, nullptr);
    EXPECT_EQ(expand(out->data, data.size()), data);
}

TEST(LZMAStreams, NullDestinationOnlyCounts) {
    Bytes const data = makeMix(70000, 5);
    QzPtr<TestStream> in = memory(compress(data));
    QzPtr<LZMAExtractStream> stream = LZMAExtractStream::create(in.get(), data.size());
    uint64_t bytesIn = 0, bytesOut = 0;
    // With no destination the data are still decoded and counted. The input count must cover the
    // end marker as well, although the known size is already met before it.
    stream->copyTo(nullptr, 0, &bytesIn, &bytesOut);
    EXPECT_EQ(bytesOut, data.size());
    EXPECT_EQ(bytesIn, in->data.size());
}

TEST(LZMAStreams, ShortWritesFailAndStayFailed) {
    // Random bytes do not shrink, so the packed form of 300000 bytes overruns even the largest
    // capacity below.
    Bytes const data = makeRandom(300000, 6);
    // The target fills up at once, inside the nine header bytes, exactly after them, and in the
    // middle of the compressed data.
    for (size_t capacity : {size_t{0}, size_t{5}, size_t{9}, size_t{100000}}) {
        SCOPED_TRACE(capacity);
        QzPtr<TestStream> out = memory();
        out->capacity = capacity;
        QzPtr<TestStream> in = memory(data);
        QzPtr<LZMACompressStream> stream = LZMACompressStream::create(out.get(), 1, 0);
        EXPECT_EQ(codeOf([&] { stream->copyFrom(in.get(), data.size(), nullptr, nullptr); }),
                  QzErr::ShortWrite);
        // A fresh source rules out the used-up first one as the reason for the second failure.
        QzPtr<TestStream> again = memory(data);
        EXPECT_EQ(codeOf([&] { stream->copyFrom(again.get(), data.size(), nullptr, nullptr); }),
                  QzErr::ShortWrite);
    }
    QzPtr<TestStream> in = memory(compress(data));
    QzPtr<LZMAExtractStream> stream = LZMAExtractStream::create(in.get(), data.size());
    QzPtr<TestStream> full = memory();
    full->capacity = 1000;
    EXPECT_EQ(codeOf([&] { stream->copyTo(full.get(), 0, nullptr, nullptr); }), QzErr::ShortWrite);
    // This target has room for everything, so the second ShortWrite can only be the failure the
    // stream has kept.
    QzPtr<TestStream> roomy = memory();
    EXPECT_EQ(codeOf([&] { stream->copyTo(roomy.get(), 0, nullptr, nullptr); }), QzErr::ShortWrite);
}

TEST(LZMAStreams, StreamFailuresPassOn) {
    Bytes const data = makeMix(300000, 8);
    Bytes const packed = compress(data);
    // A nonzero code comes through the streams unchanged. With 0 the source's failure carries no
    // code of ours, and the streams report it as ForeignException.
    for (uint32_t code : {300u, 0u}) {
        uint32_t const expected = code == 0 ? QzCodecErr::ForeignException : code;
        QzPtr<TestStream> source = memory(data);
        source->throwOnRead = 2;
        source->throwCode = code;
        QzPtr<TestStream> out = memory();
        QzPtr<LZMACompressStream> compressor = LZMACompressStream::create(out.get(), 1, 0);
        // The size argument is only a hint: with 0 the source is still read, or its failure on
        // reading could not surface.
        EXPECT_EQ(codeOf([&] { compressor->copyFrom(source.get(), 0, nullptr, nullptr); }),
                  expected);

        QzPtr<TestStream> in = memory(packed);
        in->throwOnRead = 2;
        in->throwCode = code;
        QzPtr<LZMAExtractStream> extractor = LZMAExtractStream::create(in.get(), kUnknown);
        EXPECT_EQ(codeOf([&] { extractor->copyTo(nullptr, 0, nullptr, nullptr); }), expected);
        // The second call must repeat the first code and not start decoding again in the middle of
        // the data.
        EXPECT_EQ(codeOf([&] { extractor->copyTo(nullptr, 0, nullptr, nullptr); }), expected);
    }
}

TEST(LZMAStreams, RefusedCalls) {
    QzPtr<TestStream> out = memory();
    QzPtr<LZMACompressStream> compressor = LZMACompressStream::create(out.get(), 1, 0);
    // write and read refused as for every method: CodecStreamsTest.
    EXPECT_EQ(codeOf([&] { compressor->copyFrom(nullptr, 0, nullptr, nullptr); }),
              QzErr::InvalidArgument);
    // Asked for its own class identifier, the stream answers with the pointer to the very same
    // object.
    EXPECT_EQ(compressor->getInterface(QzIid::LZMACompressStreamClass), compressor.get());
    compressor->close();
    // The source is a real one because a null one is refused as InvalidArgument, which would hide
    // the NotOpen of a closed stream.
    QzPtr<TestStream> in = memory({1, 2});
    EXPECT_EQ(codeOf([&] { compressor->copyFrom(in.get(), 2, nullptr, nullptr); }), QzErr::NotOpen);

    // Two bytes are no complete header, yet create succeeds: the header is checked only when data
    // are asked for.
    QzPtr<LZMAExtractStream> extractor = LZMAExtractStream::create(in.get(), kUnknown);
    EXPECT_EQ(extractor->getStat(nullptr) & Qz_STREAM_SEEK, 0u);
    extractor->close();
    EXPECT_EQ(codeOf([&] { extractor->copyTo(nullptr, 0, nullptr, nullptr); }), QzErr::NotOpen);
    EXPECT_EQ(codeOf([&] { LZMACompressStream::create(nullptr, 1, 0); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { LZMAExtractStream::create(nullptr, 1); }), QzErr::InvalidArgument);
}

// The decoder's dictionary: what the header declares, but never more than a
// known size needs and never below liblzma's smallest.
TEST(LZMAStreams, DecoderDictionaryIsBoundedByTheKnownSize) {
    struct Case {
        uint32_t declared;
        uint64_t size;
        uint32_t expected;
    };
    // The known size bounds the dictionary exactly, without the rounding the compressor does:
    // 5000000 stays 5000000. An unknown size sets no bound. In the last case 1 << 40 would be 0 in
    // 32 bits and wrongly shrink the dictionary to 4096.
    Case const cases[] = {
        {0xFFFFFFFF, 1000, 4096},
        {0xFFFFFFFF, 0, 4096},
        {0xFFFFFFFF, 5000000, 5000000},
        {65536, 5000000, 65536},
        {0, kUnknown, 4096},
        {1 << 20, kUnknown, 1 << 20},
        {0xFFFFFFFF, kUnknown, 0xFFFFFFFF},
        {8192, uint64_t{1} << 40, 8192},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.declared << " " << c.size);
        EXPECT_EQ(LZMAExtractStream::decoderDictionary(c.declared, c.size), c.expected);
    }
}

// A header that declares a 4 GiB dictionary, in a process that cannot have
// that much memory: with the item's size known the small dictionary it
// needs is enough; without a size the decoder's allocation fails, which is
// 101, not a crash or a corrupt-data verdict.
TEST(LZMAStreams, HugeDeclaredDictionary) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
    // Data and packed form are made before the child starts, so the limit touches only the
    // extraction.
    Bytes const data = makeMix(20000, 11);
    Bytes packed = compress(data);
    // Bytes 5 to 8 hold the dictionary size. Raising it keeps the data valid, since a decoder only
    // needs at least the dictionary the encoder used.
    for (int i = 5; i < 9; ++i)
        packed[i] = 0xFF;
    // The limit cannot be taken back for certain once lowered, so it is set in a child process.
    // The distinct return values 10 to 13 tell which step failed.
    int const status = testsupport::inChild(testsupport::As::ThisUser, [&] {
        // 1 GiB of address space is ample for the small dictionary and too little for one of 4
        // GiB. RLIMIT_AS makes the allocation itself fail, before any page is touched.
        rlimit const limit{size_t{1} << 30, size_t{1} << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 10;
        try {
            if (expand(packed, data.size()) != data) return 11;
        } catch (QzException const& e) {
            return 12;
        }
        uint32_t const code = codeOf([&] { expand(packed, kUnknown); });
        return code == QzErr::OutOfMemory ? 0 : 13;
    });
    EXPECT_EQ(status, 0);
#endif
}

// Written piece by piece, an item comes out as the whole-item call makes it
// from the same bytes and expected size, however the writes cut it; close
// ends it, an empty one included, and a failure stays until the reset.
TEST(LZMAStreams, WritesGiveTheBytesOfTheWholeItem) {
    Bytes const data = makeMix(400000, 11);
    struct Case {
        size_t size;
        uint16_t level;
        uint16_t options;
        std::vector<size_t> cuts;
    };
    Case const cases[] = {
        {.size = 400000, .level = 1, .options = 0, .cuts = {65536}},
        {.size = 400000, .level = 0, .options = 0, .cuts = {1, 7, 4096, 100000}},
        {.size = 150000, .level = 1, .options = LZMACompressStream::kNoEndMarker, .cuts = {333}},
        {.size = 0, .level = 1, .options = 0, .cuts = {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.level << " " << c.options);
        Bytes const part(data.begin(), data.begin() + static_cast<long>(c.size));
        Bytes const whole = compress(part, c.level, c.options, part.size());
        QzPtr<TestStream> out = memory();
        // write carries no size hint, so the expected size is given to create. It must equal the
        // hint used for whole, as the dictionary size in the header follows from it.
        QzPtr<LZMACompressStream> stream =
            LZMACompressStream::create(out.get(), c.level, c.options, part.size());
        codectest::writeInCuts(*stream, part, c.cuts);
        EXPECT_EQ(out->data, whole);
        EXPECT_EQ(stream->getNormalBytes(), part.size());
        EXPECT_EQ(stream->getCompressBytes(), whole.size());
    }
    // A kept stream restarted for another item takes that item's size.
    QzPtr<TestStream> first = memory();
    // Created for 10 bytes and restarted for 300000: a leftover 10 would show as a smaller
    // dictionary in the header. The restart uses the same target, so the comparison also proves
    // that create put nothing there.
    QzPtr<LZMACompressStream> stream = LZMACompressStream::create(first.get(), 1, 0, 10);
    stream->restart(first.get(), QzCodecSetup{.id = Qz_COMPRESS_LZMA, .level = 1, .size = 300000});
    stream->write(data.data(), 300000);
    stream->close();
    EXPECT_EQ(first->data, compress(Bytes(data.begin(), data.begin() + 300000), 1, 0, 300000));

    QzPtr<TestStream> full = memory();
    // Five bytes cannot take the nine-byte header, so the very first write fails.
    full->capacity = 5;
    QzPtr<LZMACompressStream> failing = LZMACompressStream::create(full.get(), 1, 0, 100);
    EXPECT_EQ(codeOf([&] { failing->write(data.data(), 100); }), QzErr::ShortWrite);
    EXPECT_EQ(codeOf([&] { failing->write(data.data(), 100); }), QzErr::ShortWrite);
    // close must report the failure as well, or a caller that checks only close would take the
    // broken item for a complete one.
    EXPECT_EQ(codeOf([&] { failing->close(); }), QzErr::ShortWrite);
}

}  // namespace
