#pragma once
// Private to the deflate compressor: the layout of its work area, the engine
// state at the start of it, the level table, and the pieces that the block
// interface, the stream interface and the block writer share.
//
// Positions are offsets into the window buffer. A block of symbols is kept in
// the symbol buffer as groups: a 16-bit flag word (host order, bit 15 for the
// group's first symbol, 1 = match) followed by up to 16 symbols; a literal is
// its byte, a match is (length - 3, or 255 when that exceeds 254), for
// Deflate64 and 255 also the 16-bit length - 3, then the 16-bit distance - 1.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/QzEngine.h"

// ---------------------------------------------------------------------------
// Sizes that decide where blocks end and how far matches reach. They shape the
// compressed bytes, so both interfaces use the same values.

inline constexpr uint32_t kDeflateTypeDeflate64 = 0;
inline constexpr uint32_t kDeflateTypeDeflate = 1;

inline constexpr uint32_t kDeflateMinMatch = 3;
inline constexpr uint32_t kDeflateMaxMatch[2] = {65534, 258};       // by type
inline constexpr uint32_t kDeflateMaxDistance[2] = {65534, 32768};  // by type

// Window buffer capacity: levels 2 to 9 use the whole buffer; level 1 only
// as much as offsets + 1 in 16 bits reach (deflate) or 65792 bytes (Deflate64).
inline constexpr uint32_t kDeflateWindowCapacity = 114948;
inline constexpr uint32_t kDeflateFastCapacity[2] = {65792, 65535};

// Levels 2 to 9 slide once the current position reaches this offset.
inline constexpr uint32_t kDeflateSlideTrigger = 114689;
// Deflate keeps 33028 bytes and drops 81920: at least 32769 bytes of history
// stay behind a current position >= 114689.
inline constexpr uint32_t kDeflateKeep = 33028;
inline constexpr uint32_t kDeflateSlide = kDeflateWindowCapacity - kDeflateKeep;
// Deflate64 keeps history + 258 and slides by 114690 - history.
inline constexpr uint32_t kDeflate64SlideBase = 114690;

// Level 1 slides once the current position passes the trigger, by type.
// Deflate64 keeps the 14336 bytes before its trigger (the window size) and the
// longest match behind it; deflate slides by 32508, so that a current position
// past 65276 keeps its whole window, and keeps the rest of the buffer (33027).
inline constexpr uint32_t kDeflateFastTrigger[2] = {65534, 65276};
inline constexpr uint32_t kDeflateFastSlide[2] = {65534 - 14336, 65276 - 32768};

inline constexpr uint32_t kDeflateHashSize = 1u << 16;   // levels 2..9: heads of the 4-byte chains
inline constexpr uint32_t kDeflateHash3Size = 1u << 13;  // levels 2..9: heads of the 3-byte links
inline constexpr uint32_t kDeflateFastBuckets = 32768;   // level 1: two offsets each
// Level 1 uses all the buckets (deflate) or the first 16384 (Deflate64).
inline constexpr uint32_t kDeflateFastHashBits[2] = {14, 15};
static_assert(1u << kDeflateFastHashBits[kDeflateTypeDeflate] == kDeflateFastBuckets);
inline constexpr uint16_t kDeflateFastEmpty = 0;      // buckets hold offset + 1
inline constexpr uint16_t kDeflateChainNone = 65535;  // no earlier position within 65534
// An empty head lies so far back that p - head exceeds 65534 for every p >= 0,
// which makes the chain link 65535 without a test.
inline constexpr int32_t kDeflateHeadNone = -(1 << 24);

// A block ends at the first group boundary with this many symbol bytes used.
inline constexpr uint32_t kDeflateSymbolLimitText = 24576;
inline constexpr uint32_t kDeflateSymbolLimitBinary = 20480;
// A group adds at most 2 + 16 * 5 = 82 bytes (Deflate64 matches take 5), and a
// group starts below the limit, so 24575 + 82 < 24676 bytes always suffice.
inline constexpr uint32_t kDeflateSymbolBufferSize = 24676;

inline constexpr uint32_t kDeflateLitCodes = 288;
inline constexpr uint32_t kDeflateDistCodes = 32;
inline constexpr uint32_t kDeflateBitLenCodes = 19;
inline constexpr uint32_t kDeflateEndOfBlock = 256;
inline constexpr uint32_t kDeflateTreeNodes = 2 * kDeflateLitCodes + 2;  // 578

// ---------------------------------------------------------------------------
// Output buffer. A block is written only when the buffer has kDeflateBlockReserve
// bytes of room, so the writer never checks for the end inside a block.
// Worst cases of one block:
//   stored   3 header bits, padding, LEN and NLEN, at most 65535 bytes:
//            <= 1 + 4 + 65535 = 65540 bytes;
//   dynamic  header <= 3 + 5 + 5 + 4 + 19 * 3 + 320 * (7 + 7) = 4554 bits;
//            each symbol-buffer byte carries at most 49 / 3 bits (a 3-byte
//            match of 15 + 5 + 15 + 14 bits; a 5-byte Deflate64 match carries
//            60 bits, a literal 15), so 24676 bytes give <= 403042 bits, and
//            the end code 15: < 51000 bytes in all;
//   fixed    fewer than 300 input bytes, < 2000 bytes.
// The bit writer stores 8 bytes at a time at its byte position, so 8 bytes of
// slack follow the reserve.
inline constexpr uint32_t kDeflateBlockReserve = 65540 + 8 + 8;
inline constexpr uint32_t kDeflateOutCapacity = 2 * 65536;
// Slack behind the output buffer for the bit writer's 8-byte stores.
inline constexpr uint32_t kDeflateOutSlack = 16;
// Slack behind the window buffer: match comparison reads 8 bytes at a time up
// to 7 bytes past the end of the data, and the hashes of the last positions
// read up to 3 bytes past it. Zeroed by the reset.
inline constexpr uint32_t kDeflateWindowSlack = 16;

// ---------------------------------------------------------------------------

struct DeflateState;

// How a compression run stopped: nothing is pending; the window slid (the
// caller may append input now); a block was written (stream interface only:
// the output buffer wants draining before the next block).
enum class DeflateRunStop : uint8_t { Drained, Slide, Block };

// One of the two ways of compressing: the lazy matcher over hash chains
// (levels 2 to 9) or the fast step (level 1).
struct DeflateStrategy {
    // Before each compression run: on the first, the preparation of the
    // strategy (data-type test, parameters, bucket clearing); on later ones,
    // the hash insertion of the bytes appended since the last run.
    void (*startRun)(DeflateState& state);
    // Compresses pending bytes until none remain, or until the window slid
    // (stopAtSlide), or until a block was written (stopAtBlock).
    DeflateRunStop (*run)(DeflateState& state, bool stopAtSlide, bool stopAtBlock);
    uint32_t capacity[2];  // window buffer capacity by type
};

// One row per level.
struct DeflateLevel {
    DeflateStrategy const* strategy;
    uint16_t lazyText;  // lazy threshold by the data type found at the start
    uint16_t lazyBinary;
    uint16_t chainLimit;        // candidates examined per search
    uint32_t deflate64History;  // history kept by a Deflate64 slide
    bool alwaysDynamic;         // write dynamic blocks without a size check
    // Chain levels: a match this long ends a search (0: the longest match);
    // candidates of the look-ahead search for a longer match (0: chainLimit),
    // and for any match too when aheadAll.
    uint16_t niceLength;
    uint16_t aheadLimit;
    bool aheadAll;
};

// Scratch of the block writer, reused by every tree.
struct DeflateTrees {
    uint16_t heap[kDeflateTreeNodes];   // 1-based
    int16_t parent[kDeflateTreeNodes];  // +node for a first child, -node for a second
    uint16_t weight[kDeflateTreeNodes];
    uint16_t leaves[kDeflateLitCodes];  // symbols in the order they left the heap
    // Code lengths: the 19 code-length codes, then the literal/length codes and
    // straight behind them the distance codes, so that one run may span both.
    uint8_t lengths[kDeflateBitLenCodes + kDeflateLitCodes + kDeflateDistCodes];
    uint16_t litCodes[kDeflateLitCodes];  // bit-reversed
    uint16_t distCodes[kDeflateDistCodes];
    uint16_t bitLenCodes[kDeflateBitLenCodes];
    uint32_t bitLenFreq[kDeflateBitLenCodes];
    // The run-length coded code lengths: symbol in the low byte, extra bits above.
    uint16_t runs[kDeflateLitCodes + kDeflateDistCodes];
    uint32_t runCount;
};

// The engine state, at the start of the work area. Everything the engine keeps
// between calls is here or in the regions it points to.
struct DeflateState {
    // Regions of the work area, fixed by the reset (borrowed, never freed).
    uint8_t* window;  // kDeflateWindowCapacity + kDeflateWindowSlack bytes
    uint16_t* chain;  // per window position: distance to the previous position with its 4-byte hash
    uint16_t*
        links3;       // per window position: distance to the previous position with its 3-byte hash
    int32_t* heads;   // levels 2..9: latest position per 4-byte hash, kDeflateHeadNone for none
    int32_t* heads3;  // levels 2..9: latest position per 3-byte hash
    uint16_t* buckets;  // level 1 (same memory as heads): newest, older offset + 1 per bucket
    uint8_t* symbols;   // kDeflateSymbolBufferSize bytes
    uint8_t* outStart;  // kDeflateOutCapacity + kDeflateOutSlack bytes
    uint8_t* outEnd;    // outStart + kDeflateOutCapacity

    DeflateLevel const* row;
    QzEngineWriteFn write;  // null in the stream interface, which drains the buffer itself
    void* context;

    // Bit writer: [outStart, outPtr) holds finished bytes; bitBuf holds bitCount
    // more bits, least significant first. Between symbols bitCount < 8.
    uint8_t* outPtr;
    uint64_t bitBuf;
    uint32_t bitCount;
    uint64_t totalOut;  // bytes handed to the write callback or the stream's caller

    uint32_t type;  // kDeflateTypeDeflate or kDeflateTypeDeflate64
    uint32_t maxMatch;
    int32_t windowSize;  // the largest distance used
    uint32_t capacity;   // of the window buffer at this level

    // Input buffering. Invariant: cur + pending == appendBase + appendCount (the
    // end of the data), and that end + freeSpace == capacity.
    int32_t cur;  // next byte to compress
    uint32_t pending;
    uint32_t freeSpace;
    uint32_t appendBase;  // where the bytes appended since the last run start
    uint32_t appendCount;
    uint32_t slideTrigger;
    uint32_t keep;           // bytes kept by a slide (levels 2..9)
    uint32_t slide;          // distance a slide moves them
    uint64_t totalIn;        // bytes taken into the hash chains (the too-far threshold's input)
    uint32_t hashEnd;        // levels 2..9: positions below are in the 4-byte chains
    uint32_t hash3End;       // levels 2..9: positions below have their 3-byte link
    uint32_t fastDeferFrom;  // level 1: positions of a match waiting for their
    uint32_t fastDeferEnd;   // fourth byte to be hashed (empty when equal)
    uint32_t fastMisses;     // level 1: probes since the last match
    uint32_t fastStride;     // level 1: positions to pass before the next probe

    // Parameters chosen at the first run.
    uint32_t chainLimit;
    uint32_t lazyThreshold;
    uint32_t distSlack;
    uint32_t tooFar;
    uint32_t symLimit;
    bool text;

    bool firstBlock;  // no compression run yet
    bool finished;    // the final block is written; only a reset revives the area
    // Levels 2..9: link positions through the AVX2 hashing; all levels: move
    // the heads or buckets at a slide with AVX2. Set by the reset from the
    // processor, cleared by tests to run the baseline path. Either way the
    // links, and so the output, are the same.
    bool wideHash;
    // The block writer's symbol loop built for BMI2; set by the reset from the
    // processor, cleared by tests to run the portable loop. Same bits either way.
    bool wideBits;
    // Levels 2..9: every head is empty already, so the first run need not fill
    // them (set by a layout that emptied the last stream's heads).
    bool headsEmpty;

    // Lazy matcher between steps.
    bool needSearch;     // the current position needs a fresh search
    uint32_t nextMatch;  // the match length found one position ahead
    uint32_t matchDist;  // distance - 1 recorded by the last search

    // Symbol buffer of the current block.
    uint32_t symPos;     // next free byte
    uint32_t flagSlot;   // where the current group's flag word goes
    uint32_t flagWord;   // 1, then one bit per symbol of the group, newest in bit 0
    int32_t blockStart;  // where the block's input begins (below 0 once slid out)
    uint32_t litFreq[kDeflateLitCodes];
    uint32_t distFreq[kDeflateDistCodes];

    DeflateTrees trees;
};

// ---------------------------------------------------------------------------
// Layout of the work area. The caller's block may have any alignment; the
// state starts at the next 64-byte boundary inside it.

inline constexpr size_t deflateAlignUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

inline constexpr size_t kDeflateAreaAlign = 64;
inline constexpr size_t kDeflateSymbolsOffset = deflateAlignUp(sizeof(DeflateState), 64);
inline constexpr size_t kDeflateHeadsOffset =
    deflateAlignUp(kDeflateSymbolsOffset + kDeflateSymbolBufferSize, 64);
// Heads (4 bytes each) and level-1 buckets (2 x 2 bytes each) share this region.
inline constexpr size_t kDeflateHeadsBytes = kDeflateHashSize * sizeof(int32_t);
static_assert(kDeflateFastBuckets * 2 * sizeof(uint16_t) <= kDeflateHeadsBytes);
inline constexpr size_t kDeflateHeads3Offset =
    deflateAlignUp(kDeflateHeadsOffset + kDeflateHeadsBytes, 64);
inline constexpr size_t kDeflateChainOffset =
    deflateAlignUp(kDeflateHeads3Offset + kDeflateHash3Size * sizeof(int32_t), 64);
inline constexpr size_t kDeflateLinks3Offset =
    deflateAlignUp(kDeflateChainOffset + kDeflateWindowCapacity * sizeof(uint16_t), 64);
inline constexpr size_t kDeflateWindowOffset =
    deflateAlignUp(kDeflateLinks3Offset + kDeflateWindowCapacity * sizeof(uint16_t), 64);
inline constexpr size_t kDeflateOutOffset =
    deflateAlignUp(kDeflateWindowOffset + kDeflateWindowCapacity + kDeflateWindowSlack, 64);
inline constexpr size_t kDeflateAreaEnd =
    kDeflateOutOffset + kDeflateOutCapacity + kDeflateOutSlack;
// The whole work area: the regions above plus the worst misalignment of the
// caller's block, so that a block of any alignment holds them.
inline constexpr size_t kDeflateWorkAreaSize = kDeflateAreaEnd + kDeflateAreaAlign - 1;
static_assert(kDeflateWorkAreaSize <= UINT32_MAX);

// The state inside a caller's work area.
inline DeflateState* deflateStateOf(void* work) {
    auto address = reinterpret_cast<uintptr_t>(work);
    return reinterpret_cast<DeflateState*>(deflateAlignUp(address, kDeflateAreaAlign));
}

// ---------------------------------------------------------------------------
// Little-endian and unaligned access. The engine holds words in host order;
// the platform is little-endian, which the bit writer relies on.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

inline uint16_t deflateLoad16(uint8_t const* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint32_t deflateLoad32(uint8_t const* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t deflateLoad64(uint8_t const* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void deflateStore16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}
inline void deflateStore64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

// ---------------------------------------------------------------------------
// Code tables of RFC 1951, extended by Deflate64 to distance codes 30 and 31.

struct DeflateCodeTables {
    uint8_t lenCode[256];  // length - 3 -> length code - 257 (0..28)
    // distance - 1 below 256 -> distance code 0..15; from 256 up, entry 256 +
    // ((distance - 1) >> 7) -> distance code 16..31.
    uint8_t dist[768];
    uint8_t lenExtra[29];   // extra bits of length code - 257
    uint8_t distExtra[32];  // extra bits of a distance code
};

inline constexpr DeflateCodeTables makeDeflateCodeTables() {
    DeflateCodeTables t{};
    // Length codes 257..284 cover 4 lengths per extra-bit count after the first
    // 8; code 285 is length 258 (deflate).
    uint32_t base = 0;
    for (uint32_t code = 0; code < 28; ++code) {
        uint32_t extra = code < 8 ? 0 : code / 4 - 1;
        t.lenExtra[code] = static_cast<uint8_t>(extra);
        for (uint32_t i = 0; i < (1u << extra); ++i)
            t.lenCode[base++] = static_cast<uint8_t>(code);
    }
    // Code 284 took lengths 227..258 above; length 258 is code 285 instead.
    t.lenCode[255] = 28;
    t.lenExtra[28] = 0;
    for (uint32_t code = 0; code < 32; ++code) {
        uint32_t extra = code < 4 ? 0 : code / 2 - 1;
        t.distExtra[code] = static_cast<uint8_t>(extra);
        uint32_t first = code < 4 ? code : ((2 | (code & 1)) << extra);  // distance - 1
        uint32_t count = 1u << extra;
        for (uint32_t d = first; d < first + count; ++d) {
            if (d < 256)
                t.dist[d] = static_cast<uint8_t>(code);
            else
                t.dist[256 + (d >> 7)] = static_cast<uint8_t>(code);
        }
    }
    return t;
}

inline constexpr DeflateCodeTables kDeflateCodes = makeDeflateCodeTables();

// Any 16-bit value gives an entry of the table; the index is selected, not
// branched on.
inline uint32_t deflateDistCode(uint32_t distMinus1) {
    uint32_t const index = distMinus1 < 256 ? distMinus1 : 256 + (distMinus1 >> 7);
    return kDeflateCodes.dist[index];
}

// ---------------------------------------------------------------------------
// Shared operations (Deflate.cpp unless noted).

// Lays out a work area for level 1..9 and type 0 or 1; write may be null (the
// stream interface). False for a level or type out of range. again: the
// area holds what an earlier layout made of it, so the heads its last stream
// set can be emptied one by one in place of the whole fill.
bool deflateLayout(void* work, QzEngineWriteFn write, void* context, unsigned int level,
                   unsigned int type, bool again = false);
// Copies up to count bytes into the free space; returns how many were taken.
uint32_t deflateAppend(DeflateState& state, uint8_t const* data, uint32_t count);
// Prepares the end: zeroes the bytes behind the data (the hashes of the last
// positions read them) and starts the last run.
void deflateStartFinish(DeflateState& state);
// Closes the last symbol group, writes the final block and pads to a byte.
void deflateFinalBlock(DeflateState& state);
// Closes the last symbol group, writes it as a block that is not final and
// ends with an empty stored block, on a byte boundary.
void deflateSyncBlock(DeflateState& state);
// Block interface: hands the finished bytes to the write callback.
void deflateFlushOutput(DeflateState& state);

// DeflateBlock.cpp: writes the block held in the symbol buffer, then clears the
// block's frequencies and counters and empties the symbol buffer. On entry the
// output buffer has at least kDeflateBlockReserve bytes of room (the block
// interface flushes it first when not; the stream interface drains it before).
void deflateWriteBlock(DeflateState& state, bool last);

// DeflateBlock.cpp: Huffman code lengths of at most maxLength bits and their
// bit-reversed canonical codes for n <= 288 symbols. The code is complete when
// two or more symbols are used; a single used symbol (or symbol 0 when none
// is) gets a 1-bit code.
void deflateBuildTree(DeflateTrees& trees, uint32_t n, uint32_t maxLength, uint32_t const* freq,
                      uint8_t* lengths, uint16_t* codes);
