#pragma once
// The decoder that both inflater interfaces share: bit reader, code tables,
// block decoders and the 64 KiB window, for raw Deflate and Deflate64. It is a
// resumable state machine: each run decodes from one input range into one
// range of the window and stops when it needs input, when the window range is
// full, at the end of the stream or at an error; the next run resumes exactly
// there. Private to the inflater.
#include <cstddef>
#include <cstdint>

namespace inflate_core {

// The window holds the last 64 KiB of output (every distance of both modes
// reaches into it) and doubles as the output staging area: the interfaces hand
// it on and then let the decoder wrap to its start.
constexpr uint32_t kWindowSize = 65536;

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitRootBits = 10;
constexpr unsigned kDistRootBits = 8;
constexpr unsigned kCodeLenRootBits = 7;  // code-length codes are at most 7 bits: no subtables

constexpr uint32_t kMaxLitSymbols = 288;
constexpr uint32_t kMaxDistSymbols = 32;
constexpr uint32_t kCodeLenSymbols = 19;

// Room for the subtables of any code the builder accepts. A subtable of 2^s
// entries serves one root slot whose longest code is s bits past the root.
// With more than one code, the codes under that slot form a complete subtree
// of depth s, so it holds at least s + 1 of them: the subtables together take
// at most (symbols) * max over s of 2^s / (s + 1), s <= 15 - root. A lone code
// (the only incomplete code accepted) needs one subtable of at most
// 2^(15 - root) entries, which the same bound covers.
constexpr uint32_t subtableBound(uint32_t symbols, unsigned rootBits) {
    uint32_t best = 0;  // max of 2^s / (s + 1), scaled by 2^15 to stay integral
    for (unsigned s = 1; s <= kMaxCodeBits - rootBits; ++s) {
        uint32_t scaled = (uint32_t{1} << (s + 15)) / (s + 1);
        if (scaled > best) best = scaled;
    }
    return static_cast<uint32_t>((uint64_t{symbols} * best + (uint32_t{1} << 15) - 1) >> 15);
}
constexpr uint32_t kLitTableSize =
    (1u << kLitRootBits) + subtableBound(kMaxLitSymbols, kLitRootBits);
constexpr uint32_t kDistTableSize =
    (1u << kDistRootBits) + subtableBound(kMaxDistSymbols, kDistRootBits);
constexpr uint32_t kCodeLenTableSize = 1u << kCodeLenRootBits;

// The decoder's arrays. They live in the caller's block right behind the
// state record, 64-byte aligned; their contents are meaningful only while the
// decoder says so (tables after a header, window bytes below the write
// position, and the last histLen bytes of the history).
//
// Right before the window lies a copy of the last lap's end, made when the
// window wraps: every distance then reaches back from the write position in
// one piece of memory, so no match copy has to join two pieces.
struct InflateAreas {
    uint32_t litTable[kLitTableSize];
    uint32_t distTable[kDistTableSize];
    uint32_t codeLenTable[kCodeLenTableSize];
    alignas(64) uint8_t history[kWindowSize];
    uint8_t window[kWindowSize];
};
static_assert(offsetof(InflateAreas, window) == offsetof(InflateAreas, history) + kWindowSize);

// The step a run resumes at. Each step reads all the bits it needs before it
// consumes any, so a run that stops for input can simply restart the step.
enum class Mode : uint8_t {
    Header,        // BFINAL and BTYPE
    StoredHeader,  // byte alignment, LEN and NLEN
    StoredCopy,    // `length` stored bytes still to copy
    DynHeader,     // HLIT, HDIST, HCLEN
    CodeLenLens,   // `have` of `codeLenCount` 3-bit code-length code lengths read
    CodeLens,      // `have` of the literal/length and distance lengths read
    LitLen,        // next literal/length symbol; the fast loop runs from here
    Literal,       // `length` is a literal still to write
    LenExtra,      // `length` holds the base, `extraBits` follow
    Dist,          // distance symbol for the length in `length`
    DistExtra,     // `distance` holds the base, `extraBits` follow
    Copy,          // `length` bytes still to copy from `distance` back
    Done,          // the final block has ended
    Bad,           // `error` says why
};
constexpr uint8_t kModeCount = static_cast<uint8_t>(Mode::Bad) + 1;

enum class Status : uint8_t {
    NeedInput,   // the input range is used up; all state is kept
    OutputFull,  // the window range is full; all state is kept
    StreamEnd,   // the final block ended; input stops right behind it
    Error,       // error is set; every later run says so again
};

// Builds of the fast loop for processor features; each decodes the same.
enum class FastLoop : uint8_t { AnyCpu, Bmi2 };

struct Decoder {
    InflateAreas* areas;
    // The unconsumed bits, first bit in bit 0. Between runs and in the slow
    // steps the bits above bitCount are 0. Bytes are taken one at a time and
    // only while a step lacks bits, so after a step fewer than 8 are held -
    // unless the step read a gap of a code (which looks ahead without
    // consuming) or paused for input in the middle; never more than 39.
    uint64_t bitBuffer;
    uint32_t bitCount;
    uint32_t writePos;  // window index of the next output byte
    uint32_t length;    // stored bytes left, match length, or the pending literal
    uint32_t distance;
    uint32_t extraBits;
    int32_t error;
    // Bytes of this stream's output right before window[0], at the end of
    // the history: what a distance may reach besides the window's own bytes.
    uint32_t histLen;
    uint16_t litCount;      // 257 + HLIT
    uint16_t distCount;     // 1 + HDIST
    uint16_t codeLenCount;  // 4 + HCLEN
    uint16_t have;
    Mode mode;
    bool deflate64;
    bool finalBlock;   // BFINAL of the block in progress
    bool fixedLoaded;  // the tables hold the fixed code
    // The fast loop's build: chosen by decoderStart from the processor, set
    // by tests to run the others.
    FastLoop loop;
    // Bits a slow look-up must hold before it trusts an entry that no code
    // covers (a lone code's length, capped at the root width).
    uint8_t distUncoveredNeed;
    uint8_t codeLenUncoveredNeed;
    uint8_t codeLenLens[kCodeLenSymbols];
    uint8_t lens[kMaxLitSymbols + kMaxDistSymbols];
};

// Points the decoder at its areas and starts a stream: no history, no error,
// the next step a block header.
void decoderStart(Decoder& d, InflateAreas* areas, bool deflate64);

// Inflate.cpp: the decoder of a block interface's work area (after
// qzinflate_reset), for tests that pick the fast loop's build.
Decoder& blockDecoderOf(void* work);

struct Input {
    uint8_t const* next;
    uint8_t const* end;
    // The start of the range the caller still holds: at the end of the
    // stream, whole bytes read ahead are given back down to here, no further.
    uint8_t const* floor;
    bool ended;  // no more input will come: a step that needs more bits is an error
};

// Decodes from [in.next, in.end) into window[writePos, outLimit), where
// writePos <= outLimit <= kWindowSize, and advances both. Input is taken only
// as the decoder needs it: when the status is StreamEnd, in.next is the first
// byte behind the stream. Output never lands outside the window range.
Status decoderRun(Decoder& d, Input& in, uint32_t outLimit);

// The interfaces place their records and the areas on 64-byte boundaries
// inside the caller's blocks, which may come with any alignment; each block
// is kBlockAlign - 1 bytes larger than its contents for that.
constexpr size_t kBlockAlign = 64;
constexpr size_t roundUpToAlign(size_t n) {
    return (n + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
}
inline uint8_t* alignUp(void* block) {
    auto address = reinterpret_cast<uintptr_t>(block);
    return static_cast<uint8_t*>(block) + (kBlockAlign - address % kBlockAlign) % kBlockAlign;
}
static_assert(alignof(InflateAreas) <= kBlockAlign && alignof(Decoder) <= kBlockAlign);

// Decodes from [in.next, in.end) into the caller's range [base, limit),
// starting at *next, which advances; as decoderRun otherwise. The bytes before
// base are those the window holds (its history and window[0, writePos)),
// which stay untouched until decoderKeepHistory; a distance reaching before
// base is copied from there. The overrun of a match copy may write bytes
// beyond *next, never at or past limit.
Status decoderRunInto(Decoder& d, Input& in, uint8_t* base, uint8_t*& next, uint8_t* limit);

// Ends the decoding into a caller's range whose bytes [base, base + produced)
// came after the window's: the last bytes, as far as a distance of the mode
// reaches, go to the history's end, and the window is empty (writePos 0).
void decoderKeepHistory(Decoder& d, uint8_t const* base, uint32_t produced);

// Lets the decoder write from the window's start again, once the interface
// has handed on the full window: the window's end, as far as a distance of
// the mode reaches (32 KiB, or 64 KiB for Deflate64), goes to the history.
void decoderWrapWindow(Decoder& d);

}  // namespace inflate_core
