// The deflate compressor's stream interface: the same bytes as the block
// interface for any split of input and output, the finishing protocol, the
// empty stream, and the record's errors and allocations.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "codec/Deflate.h"
#include "codec/QzEngine.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::deflateBlock;
using codectest::makeMix;
// The flush argument that asks for the end of the data; the ordinary calls below pass 0 instead.
constexpr int kFinish = 2;
constexpr unsigned char kDeflate = 1;
constexpr unsigned char kDeflate64 = 0;

// A record with the stream classes' allocators, ended when it goes.
struct Stream {
    QzEngineStream z{};
    Stream() {
        z.zalloc = _QzTessel_zalloc;
        z.zfree = _QzTessel_zfree;
    }
    // Runs for records whose start was refused or never made as well, so it counts on
    // qzDeflateStreamEnd accepting a record without a state.
    ~Stream() { qzDeflateStreamEnd(&z); }
    // A copy would hold the same state pointer, and both destructors would then end it.
    Stream(Stream const&) = delete;
    Stream& operator=(Stream const&) = delete;
};

// Compresses through the stream interface the way the streaming compressor
// drives it: input in pieces of inChunk with ordinary calls, then the finish,
// the output room inChunk/outChunk bytes at a time.
Bytes streamCompress(Bytes const& in, unsigned int level, unsigned char type, size_t inChunk,
                     size_t outChunk) {
    Stream s;
    EXPECT_EQ(qzDeflateStreamInit(&s.z, level, type), 0);
    Bytes out;
    Bytes room(outChunk);
    uint8_t const none = 0;
    // Each call gets the whole room afresh, so the bytes it made are room.size() minus the
    // avail_out left: with a room of 333 and 33 left, 300 bytes are appended.
    auto step = [&](int flush) {
        s.z.next_out = room.data();
        s.z.avail_out = static_cast<uint32_t>(room.size());
        int const r = qzDeflateStream(&s.z, flush);
        EXPECT_GE(r, 0);
        out.insert(out.end(), room.data(), room.data() + (room.size() - s.z.avail_out));
        return r;
    };
    // The last piece may be shorter: 299 bytes in pieces of 5 make 59 full pieces and one of 4.
    // Empty input skips the loop and goes straight to the finish.
    for (size_t at = 0; at < in.size(); at += inChunk) {
        s.z.next_in = in.data() + at;
        s.z.avail_in = static_cast<uint32_t>(std::min(inChunk, in.size() - at));
        // A small output room can stop the engine before it has taken the whole piece. next_in is
        // set once per piece, so the engine itself has to move it forward between these calls.
        while (s.z.avail_in != 0) {
            if (step(0) < 0) return out;
        }
    }
    // The finish brings no input but still needs a non-null next_in, since a null one is refused
    // with -1 even when avail_in is 0.
    s.z.next_in = &none;
    s.z.avail_in = 0;
    // With a one-byte room the finish takes a call for every byte still to come, so the limit
    // grows with the input. The constant added leaves slack for tiny inputs; the limit only turns
    // an endless finish into a test failure.
    for (size_t guard = 0; step(kFinish) != 1; ++guard) {
        if (guard > in.size() + 100000) {
            ADD_FAILURE() << "the finish does not end";
            break;
        }
    }
    EXPECT_EQ(s.z.total_in, in.size());
    EXPECT_EQ(s.z.total_out, out.size());
    return out;
}

// ---------------------------------------------------------------------------

class DeflateStreamLevelTest
    : public ::testing::TestWithParam<std::tuple<unsigned int, unsigned char>> {};

// The block interface's output is computed once per case and serves as the reference for every
// split, so a difference points to how calls were divided and not to the level or type.
TEST_P(DeflateStreamLevelTest, GivesTheBlockInterfacesBytesForAnySplit) {
    auto const [level, type] = GetParam();
    struct Case {
        char const* name;
        Bytes data;
    };
    // Sizes sit one below, at and one above the points where behaviour may change, above all the
    // full window buffer of 114948 bytes.
    Case const cases[] = {
        {"empty", {}},
        {"1 byte", Bytes(1, 'x')},
        {"299 bytes", makeMix(299, 1)},
        {"300 bytes", makeMix(300, 2)},
        {"114947 bytes", makeMix(114947, 3)},
        {"114948 bytes (one full window buffer)", makeMix(114948, 4)},
        {"114949 bytes", makeMix(114949, 5)},
        {"300000 bytes", makeMix(300000, 6)},
    };
    // In turn: a byte at a time both ways; everything in one piece, as 1 << 20 exceeds the largest
    // case; output much tighter than input; and tiny input with ample output.
    struct Split {
        size_t in, out;
    } const splits[] = {{1, 1}, {1 << 20, 1 << 20}, {7777, 333}, {5, 65536}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes const expected = deflateBlock(c.data, level, type);
        for (Split const& sp : splits) {
            EXPECT_TRUE(streamCompress(c.data, level, type, sp.in, sp.out) == expected)
                << "input by " << sp.in << ", output by " << sp.out;
        }
    }
}

// Range leaves out its end, so this gives levels 1 to 9, each with both types: 18 instances.
INSTANTIATE_TEST_SUITE_P(LevelsAndTypes, DeflateStreamLevelTest,
                         ::testing::Combine(::testing::Range(1u, 10u),
                                            ::testing::Values(kDeflate, kDeflate64)),
                         [](auto const& info) {
                             // Test names must be unique and alphanumeric, hence for example
                             // Level6Deflate64 with no separator.
                             return "Level" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == kDeflate ? "Deflate" : "Deflate64");
                         });

// Checks the output against an independent decoder and not just against the engine's other
// interface. Only type 1 is tried, because zlib's inflate does not decode Deflate64.
TEST(DeflateStreamTest, DeflateOutputInflatesUnderZlib) {
    Bytes const data = makeMix(700000, 9);
    for (unsigned int level : {1u, 4u, 9u}) {
        Bytes const packed = streamCompress(data, level, kDeflate, 65536, 4096);
        Bytes out;
        EXPECT_TRUE(codectest::zlibInflate(packed, out, data.size())) << "level " << level;
        EXPECT_TRUE(out == data) << "level " << level;
    }
}

TEST(DeflateStreamTest, AnEmptyStreamEndsWithTheEmptyFinalBlock) {
    for (unsigned char type : {kDeflate, kDeflate64})
        for (unsigned int level = 1; level <= 9; ++level) {
            Stream s;
            ASSERT_EQ(qzDeflateStreamInit(&s.z, level, type), 0);
            uint8_t const none = 0;
            uint8_t room[8] = {};
            s.z.next_in = &none;
            s.z.next_out = room;
            s.z.avail_out = sizeof room;
            // An ordinary call without input is accepted and returns 0; only the finish may return
            // 1.
            EXPECT_EQ(qzDeflateStream(&s.z, 0), 0);
            EXPECT_EQ(qzDeflateStream(&s.z, kFinish), 1) << "level " << level;
            EXPECT_EQ(sizeof room - s.z.avail_out, 2u);
            // Read from the lowest bit, 0x03 holds the final-block flag 1 and the fixed-code type
            // 01. The seven zero bits of the end code follow, making 10 bits, which are padded to
            // two bytes.
            EXPECT_EQ(room[0], 0x03);
            EXPECT_EQ(room[1], 0x00);
        }
}

TEST(DeflateStreamTest, TheFinishReturnsOneWithTheLastByte) {
    Bytes const data = makeMix(200000, 10);
    Bytes const expected = deflateBlock(data, 6, kDeflate);
    Stream s;
    ASSERT_EQ(qzDeflateStreamInit(&s.z, 6, kDeflate), 0);
    Bytes out;
    uint8_t byte = 0;
    s.z.next_in = data.data();
    s.z.avail_in = static_cast<uint32_t>(data.size());
    while (s.z.avail_in != 0) {
        s.z.next_out = &byte;
        s.z.avail_out = 1;
        ASSERT_EQ(qzDeflateStream(&s.z, 0), 0);
        // The engine may take input without giving output, so the byte counts only when the
        // one-byte room was really filled.
        if (s.z.avail_out == 0) out.push_back(byte);
    }
    int r = 0;
    while (r == 0) {
        s.z.next_out = &byte;
        s.z.avail_out = 1;
        r = qzDeflateStream(&s.z, kFinish);
        if (s.z.avail_out == 0) out.push_back(byte);
        if (r == 0) {
            // A result of 0 has to mean that more room is needed. If room were left as well, a
            // caller could not tell progress from a stall.
            ASSERT_EQ(s.z.avail_out, 0u) << "returned 0 with room left and nothing to give";
            // Strictly less: had the last expected byte come with 0, the sizes would be equal
            // here. The check also stops the loop if the engine gives too much.
            ASSERT_LT(out.size(), expected.size());
        }
    }
    ASSERT_EQ(r, 1);
    EXPECT_EQ(s.z.avail_out, 0u) << "the last byte comes with the result 1";
    EXPECT_TRUE(out == expected);
    // Finished: further calls give nothing more.
    s.z.next_out = &byte;
    // Room is offered again so that an unchanged avail_out shows that nothing was written, and not
    // merely that nothing would fit.
    s.z.avail_out = 1;
    EXPECT_EQ(qzDeflateStream(&s.z, kFinish), 1);
    EXPECT_EQ(s.z.avail_out, 1u);
}

// Exactly one full buffer is taken in whole, yet no output appears, although there is ample room.
// The engine holds the bytes until the next call shows whether more data follows or these are the
// last.
TEST(DeflateStreamTest, AFullWindowBufferWaitsForMoreInputOrTheFinish) {
    Bytes const data = makeMix(114948, 11);
    Stream s;
    ASSERT_EQ(qzDeflateStreamInit(&s.z, 6, kDeflate), 0);
    Bytes room(1 << 20);
    s.z.next_in = data.data();
    s.z.avail_in = static_cast<uint32_t>(data.size());
    s.z.next_out = room.data();
    s.z.avail_out = static_cast<uint32_t>(room.size());
    ASSERT_EQ(qzDeflateStream(&s.z, 0), 0);
    EXPECT_EQ(s.z.avail_in, 0u);
    EXPECT_EQ(s.z.total_out, 0u);
    uint8_t const none = 0;
    s.z.next_in = &none;
    ASSERT_EQ(qzDeflateStream(&s.z, kFinish), 1);
    // avail_out is the unused tail of the room; cutting it off leaves just the compressed bytes to
    // compare.
    room.erase(room.end() - s.z.avail_out, room.end());
    EXPECT_TRUE(room == deflateBlock(data, 6, kDeflate));
}

TEST(DeflateStreamTest, InputGivenWithTheFinishIsCompressedWhole) {
    // More than the window buffer holds comes with the finishing call: all of
    // it goes into the one deflate stream.
    Bytes const data = makeMix(400000, 12);
    // 400000 bytes are more than three buffers of 114948. Input is set once before the loop and
    // only the output room is renewed, so the engine has to keep its place in the input across
    // finishing calls.
    for (unsigned char type : {kDeflate, kDeflate64}) {
        Stream s;
        ASSERT_EQ(qzDeflateStreamInit(&s.z, 5, type), 0);
        Bytes out;
        Bytes room(1000);
        s.z.next_in = data.data();
        s.z.avail_in = static_cast<uint32_t>(data.size());
        int r = 0;
        while (r == 0) {
            s.z.next_out = room.data();
            s.z.avail_out = static_cast<uint32_t>(room.size());
            r = qzDeflateStream(&s.z, kFinish);
            out.insert(out.end(), room.begin(), room.end() - s.z.avail_out);
        }
        ASSERT_EQ(r, 1);
        EXPECT_EQ(s.z.avail_in, 0u);
        EXPECT_TRUE(out == deflateBlock(data, 5, type));
    }
}

// ---------------------------------------------------------------------------
// Errors and allocations.

TEST(DeflateStreamErrorTest, RefusesBadRecordsAndArguments) {
    // The results tell the causes apart: -1 for a bad argument, -2 for a record without a usable
    // state, -3 for a missing allocator function or a failed allocation.
    EXPECT_EQ(qzDeflateStreamInit(nullptr, 6, kDeflate), -1);
    EXPECT_EQ(qzDeflateStream(nullptr, 0), -1);
    EXPECT_EQ(qzDeflateStreamEnd(nullptr), -1);

    Stream noAllocator;
    noAllocator.z.zalloc = nullptr;
    EXPECT_EQ(qzDeflateStreamInit(&noAllocator.z, 6, kDeflate), -3);
    // A missing zfree is refused although zalloc is there. The state stays null, so nothing is
    // left that could not be released.
    Stream noRelease;
    noRelease.z.zfree = nullptr;
    EXPECT_EQ(qzDeflateStreamInit(&noRelease.z, 6, kDeflate), -3);
    EXPECT_EQ(noRelease.z.state, nullptr);

    // Levels just outside 1 to 9, then a type that is neither 0 nor 1. The int{type} in the
    // message prints a number where an unsigned char would print as a character.
    for (auto [level, type] :
         {std::pair{0u, kDeflate}, std::pair{10u, kDeflate}, std::pair{6u, uint8_t{2}}}) {
        Stream s;
        EXPECT_EQ(qzDeflateStreamInit(&s.z, level, type), -1) << level << " " << int{type};
        EXPECT_EQ(s.z.state, nullptr);
    }

    // Never initialised: no state.
    Stream idle;
    // A valid input pointer leaves the missing state as the only reason for the refusal.
    uint8_t const byte = 0;
    idle.z.next_in = &byte;
    EXPECT_EQ(qzDeflateStream(&idle.z, 0), -2);

    Stream s;
    ASSERT_EQ(qzDeflateStreamInit(&s.z, 6, kDeflate), 0);
    s.z.next_in = nullptr;
    s.z.avail_in = 0;
    EXPECT_EQ(qzDeflateStream(&s.z, 0), -1)
        << "a null next-input pointer, even with nothing available";
    EXPECT_EQ(qzDeflateStream(&s.z, kFinish), -1);
    // Input is made valid again first, so the next refusal can only come from the output side.
    s.z.next_in = &byte;
    s.z.next_out = nullptr;
    s.z.avail_out = 10;
    EXPECT_EQ(qzDeflateStream(&s.z, kFinish), -1) << "output room without an output pointer";
    s.z.avail_out = 0;
    EXPECT_EQ(qzDeflateStreamEnd(&s.z), 0);
    EXPECT_EQ(s.z.state, nullptr);
    EXPECT_EQ(qzDeflateStream(&s.z, 0), -2) << "ended";
    EXPECT_EQ(qzDeflateStreamEnd(&s.z), 0) << "a second end does nothing";
}

// Counts allocations and fails the n-th (1-based; 0: none).
struct CountingAllocator {
    // Compared with the count after it is raised, so 1 fails the first request and 0 matches none.
    int failAt = 0;
    // Counts requests, the failed one included; sizes records only those that were passed on to
    // calloc.
    int allocations = 0;
    int releases = 0;
    std::vector<size_t> sizes;
    static void* alloc(void* opaque, unsigned int items, unsigned int size) {
        auto* a = static_cast<CountingAllocator*>(opaque);
        if (++a->allocations == a->failAt) return nullptr;
        // Widened before multiplying, so the product is not cut to unsigned int.
        a->sizes.push_back(size_t{items} * size);
        return std::calloc(items, size);
    }
    static void release(void* opaque, void* address) {
        ++static_cast<CountingAllocator*>(opaque)->releases;
        std::free(address);
    }
};

// Starting the stream makes two allocations, the state and then the work area. The rounds fail the
// first, the second and neither.
TEST(DeflateStreamErrorTest, EachFailedAllocationIsReportedAndReleased) {
    for (int failAt : {1, 2, 0}) {
        SCOPED_TRACE(failAt);
        CountingAllocator counts;
        counts.failAt = failAt;
        QzEngineStream z{};
        z.zalloc = &CountingAllocator::alloc;
        z.zfree = &CountingAllocator::release;
        z.opaque = &counts;
        int const r = qzDeflateStreamInit(&z, 9, kDeflate64);
        EXPECT_EQ(r, failAt == 0 ? 0 : -3);
        // A failed second allocation leaves the first attached.
        EXPECT_EQ(z.state != nullptr, failAt != 1);
        if (failAt == 2) {
            uint8_t const byte = 0;
            z.next_in = &byte;
            // The state is attached but its work area is not, and the engine answers as it does
            // for a record with no state.
            EXPECT_EQ(qzDeflateStream(&z, kFinish), -2);
        }
        if (failAt == 0) {
            // The work area is one block of the block interface's size.
            ASSERT_EQ(counts.sizes.size(), 2u);
            EXPECT_EQ(counts.sizes[1], qzGetDeflateBufferSize());
            Bytes const data = makeMix(150000, 13);
            // More room than the input's size lets a single finishing call complete the stream and
            // return 1.
            Bytes room(200000);
            z.next_in = data.data();
            z.avail_in = static_cast<uint32_t>(data.size());
            z.next_out = room.data();
            z.avail_out = static_cast<uint32_t>(room.size());
            EXPECT_EQ(qzDeflateStream(&z, kFinish), 1);
            EXPECT_EQ(counts.allocations, 2) << "no allocation after the start";
        }
        EXPECT_EQ(qzDeflateStreamEnd(&z), 0);
        EXPECT_EQ(z.state, nullptr);
        // A failed request has nothing to release: failing the first gives 1 request and 0
        // releases, failing the second 2 and 1, and failing none 2 and 2.
        EXPECT_EQ(counts.releases, counts.allocations - (failAt != 0 ? 1 : 0));
    }
}

}  // namespace
