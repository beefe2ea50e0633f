#pragma once
// The imploder's state and coder, shared by its block and stream interfaces
// (internal to the engine).
#include <cstddef>
#include <cstdint>

#include "codec/QzEngine.h"

namespace vkt {

constexpr uint32_t kBlockSize = 4096;  // input compressed per block
constexpr uint32_t kLookAhead = 516;   // held back at a block's end; also the longest match
constexpr uint32_t kMaxDictionary = 4096;
constexpr uint32_t kWindowSize = kLookAhead + kMaxDictionary + kBlockSize;  // 8708
constexpr uint32_t kOutputChunk = 2048;  // the block interface's output runs
constexpr uint32_t kOutputSize = kOutputChunk + 2;
constexpr uint16_t kNoPosition = 0xFFFF;
constexpr uint32_t kHashBits = 11;  // of the match index's chain heads

// The whole compressor, in the caller's work area.
struct ImplodeState {
    uint32_t outCount;  // complete bytes in output
    uint32_t outBits;   // bits used in output[outCount], the partial byte
    uint32_t dictBits;  // 4, 5 or 6
    uint32_t dictMask;
    uint32_t textMode;
    uint32_t dictionarySize;
    uint32_t blockPhase;     // 0 before the first block, then 1 (4 KiB only) and 2
    uint32_t inputCount;     // bytes gathered for the current block
    uint32_t inputWanted;    // bytes still missing from it
    uint32_t position;       // the next window position to code
    uint32_t codeEnd;        // where the coding of the block in progress stops
    uint32_t carriedLength;  // a match taken over by lazy evaluation, 0 for none
    uint32_t carriedDistance;
    uint32_t pauseAt;     // stream interface: stop coding with this many bytes out (0: never)
    uint32_t finished;    // the block interface's flush has run
    uint32_t indexFirst;  // the first window position of the block's match index
    uint32_t indexEnd;    // positions from indexFirst below this one are linked in it
    void* context;
    QzEngineWriteFn write;  // null in the stream interface, which drains output itself
    uint8_t output[kOutputSize];
    uint8_t window[kWindowSize];
    // The match index: for each indexed position, the nearest indexed one
    // before it whose first three bytes hash alike, or, inside a run of
    // equal bytes, the link of the run's first position (kNoPosition: none).
    uint16_t earlier[kWindowSize];
    // The latest position linked, by hash. Links and heads move with the
    // window, so a block links only its new positions.
    uint16_t heads[1u << kHashBits];
};

// The state in a work area of any alignment.
inline ImplodeState& implodeStateIn(void* work) {
    auto const address = reinterpret_cast<uintptr_t>(work);
    auto const aligned =
        (address + alignof(ImplodeState) - 1) & ~(uintptr_t{alignof(ImplodeState)} - 1);
    return *reinterpret_cast<ImplodeState*>(aligned);
}

constexpr size_t kImplodeWorkSize = sizeof(ImplodeState) + alignof(ImplodeState) - 1;

// Sets the state up for new data: header bytes in the output, tables ready.
// The dictionary size and text mode must be valid.
void implodeSetUp(ImplodeState& st, QzEngineWriteFn write, void* context, uint32_t textMode,
                  uint32_t dictionarySize);

// Starts coding the full block gathered (index over it; coding stops where
// its look-ahead begins).
void implodeStartBlock(ImplodeState& st);
// Starts coding all the data gathered as the final data.
void implodeStartFinal(ImplodeState& st);
// Codes positions of the block in progress; false when it paused because
// pauseAt bytes of output are waiting, true when the block is coded.
bool implodeCode(ImplodeState& st, bool finalData);
// After a coded full block: slides the window for the next one.
void implodeSlide(ImplodeState& st);
// Writes the end code.
void implodeEndCode(ImplodeState& st);

// A match: its length (0 for none) and distance.
struct ImplodeMatch {
    uint32_t length;
    uint32_t distance;
};

// The match search at window position p of the block in progress, of at
// most limit bytes, for lengths of need (at least 2) or more: the longest
// match in reach, the nearest of that length (the farthest at kLookAhead),
// none when it is shorter than need, and none for a 2-byte match further
// back than 256.
ImplodeMatch implodeFindMatch(ImplodeState const& st, uint32_t p, uint32_t limit, uint32_t need);

// Adds input to the block being gathered; the bytes taken.
uint32_t implodeGather(ImplodeState& st, uint8_t const* data, uint32_t size);

}  // namespace vkt
