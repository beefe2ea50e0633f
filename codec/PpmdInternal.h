#pragma once
// The PPMd engine's records and its sub-allocator, shared by the allocator,
// the model and their tests. Nothing here is for other callers.
//
// Pool layout, low to high: the text area (raw history of coded bytes,
// growing up from offset 0 to the text pointer), then the units area from
// units start: runs of units taken at low unit (growing up), the free gap,
// and single context units taken at high unit (growing down). The order-0
// context is always the topmost unit.
#include <cstdint>
#include <cstring>

#include "codec/PpmdEngine.h"

// The pool is read as contexts, states and free blocks in turn; the types
// say so, so that the optimiser keeps every access.
#define QZ_PPMD_RECORD __attribute__((may_alias))

namespace ppmd {
constexpr unsigned UNIT_SIZE = 12;
constexpr unsigned N_INDEXES = 38;  // unit classes
constexpr unsigned MAX_FREQ = 124;
constexpr unsigned INT_BITS = 7;
constexpr unsigned PERIOD_BITS = 7;
constexpr unsigned TOT_BITS = INT_BITS + PERIOD_BITS;
constexpr unsigned INTERVAL = 1u << INT_BITS;
constexpr unsigned BIN_SCALE = 1u << TOT_BITS;
constexpr uint32_t FREE_STAMP = 0xFFFFFFFF;
constexpr unsigned O_BOUND = 9;  // cut-off keeps childless binary contexts up to this order

constexpr uint32_t U2B(uint32_t units) {
    return units * UNIT_SIZE;
}
}  // namespace ppmd

// A list head (Stamp counts the blocks, next is the first) and the first two
// fields of a free block in the pool (Stamp 0xFFFFFFFF, next in its list).
struct QZ_PPMD_RECORD BLK_NODE {
    uint32_t Stamp;
    uint32_t next;  // offset from the pool start; 0 ends the list

    bool avail() const { return next != 0; }
    // Pushes block, a run of units, on this list.
    void insert(uint8_t* poolStart, void* block, int units);
    // Pops the first block.
    void* remove(uint8_t* poolStart);
};

// A free block: a list node and the number of units in the run.
struct QZ_PPMD_RECORD MEM_BLK {
    uint32_t Stamp;
    uint32_t next;
    uint32_t NU;
};
static_assert(sizeof(MEM_BLK) == ppmd::UNIT_SIZE);

struct MEM_CTX {
    BLK_NODE FreeList[ppmd::N_INDEXES];
    uint8_t Indx2Units[ppmd::N_INDEXES];  // units of each class
    uint8_t Units2Indx[128];              // smallest class for n = 1..128 units, at n - 1
    uint32_t GlueCount;                   // 0: the next slow-path allocation merges first
    uint32_t SubAllocatorSize;            // bytes in the pool
    uint8_t* HeapStart;
    uint8_t* pText;
    uint8_t* UnitsStart;
    uint8_t* LoUnit;
    uint8_t* HiUnit;

    uint8_t* end() const { return HeapStart + SubAllocatorSize; }
    uint32_t offsetOf(void const* p) const {
        return static_cast<uint32_t>(static_cast<uint8_t const*>(p) - HeapStart);
    }
    template <class T>
    T* at(uint32_t offset) const {
        return reinterpret_cast<T*>(HeapStart + offset);
    }
};

struct PPM_DATA;

// A context: binary (NumStats 0) with its one state in place of SummFreq and
// Stats, or an array of NumStats + 1 states.
struct QZ_PPMD_RECORD PPM_CONTEXT {
    // Six bytes: symbol, frequency, and the successor, a context in the units
    // area or a raw position in the text area, kept as two halves since a
    // state is only 2-aligned.
    struct QZ_PPMD_RECORD STATE {
        uint8_t Symbol;
        uint8_t Freq;
        uint16_t SuccessorLow;
        uint16_t SuccessorHigh;

        uint32_t successor() const { return SuccessorLow | uint32_t{SuccessorHigh} << 16; }
        void setSuccessor(uint32_t v) {
            SuccessorLow = static_cast<uint16_t>(v);
            SuccessorHigh = static_cast<uint16_t>(v >> 16);
        }
    };

    uint8_t NumStats;  // symbols - 1
    uint8_t Flags;     // 0x04 rescaled, 0x08 a symbol >= 0x40, 0x10 reached by a symbol >= 0x40
    uint16_t SummFreq;
    uint32_t Stats;
    uint32_t Suffix;  // one order shorter; 0 for order 0

    STATE& oneState() { return *reinterpret_cast<STATE*>(&SummFreq); }

    void encodeBinSymbol(PPM_DATA& d, int symbol);
    void decodeBinSymbol(PPM_DATA& d);
    void encodeSymbol1(PPM_DATA& d, int symbol);
    void decodeSymbol1(PPM_DATA& d);
    void update1(PPM_DATA& d, STATE* p);
    struct ESC_ESTIMATOR* makeEscFreq2(PPM_DATA& d);
    void encodeSymbol2(PPM_DATA& d, int symbol);
    void decodeSymbol2(PPM_DATA& d);
    void update2(PPM_DATA& d, STATE* p);
    void rescale(PPM_DATA& d);
    void refresh(PPM_DATA& d, unsigned oldNU, bool scale);
    PPM_CONTEXT* cutOff(PPM_DATA& d, int order);
    PPM_CONTEXT* removeBinConts(PPM_DATA& d, int order);
};
static_assert(sizeof(PPM_CONTEXT) == ppmd::UNIT_SIZE);
static_assert(sizeof(PPM_CONTEXT::STATE) == 6);

// A secondary escape estimator.
struct ESC_ESTIMATOR {
    uint16_t Summ;
    uint8_t Shift;
    uint8_t Count;

    void init(unsigned value) {
        Shift = ppmd::PERIOD_BITS - 4;
        Summ = static_cast<uint16_t>(value << Shift);
        Count = 7;
    }
    unsigned getMean() {
        unsigned const r = Summ >> Shift;
        Summ = static_cast<uint16_t>(Summ - r);
        return r + (r == 0);
    }
    void update() {
        if (Shift < ppmd::PERIOD_BITS && --Count == 0) {
            Summ = static_cast<uint16_t>(Summ + Summ);
            Count = static_cast<uint8_t>(3 << Shift++);
        }
    }
};
static_assert(sizeof(ESC_ESTIMATOR) == 4);

// The state of one encoding or decoding run.
struct PPM_DATA {
    struct {
        uint32_t LowCount, HighCount, scale;
    } SubRange;
    uint32_t low;
    uint32_t code;
    uint32_t range;
    MEM_CTX* SubAlloc;
    ESC_ESTIMATOR SEE2Cont[24][32];
    ESC_ESTIMATOR DummySEE2Cont;  // contexts of all 256 symbols: escape scale 1
    PPM_CONTEXT* MaxContext;
    uint8_t NS2BSIndx[256];
    uint8_t NS2Indx[260];
    PPM_CONTEXT::STATE* FoundState;  // null after an escape
    uint32_t InitEsc;
    int32_t OrderFall;
    int32_t RunLength;
    int32_t InitRL;
    int32_t MaxOrder;
    uint8_t CharMask[256];  // a symbol whose entry equals EscCount is excluded
    uint8_t NumMasked;
    uint8_t PrevSuccess;
    uint8_t EscCount;
    uint8_t PrintCount;
    uint16_t BinSumm[25][64];
    int32_t MRMethod;  // 3 once a freeze has happened
    uint8_t Broken;    // decoding: the range fell below a scale
    bool Wide;  // the processor shuffles bytes: masked contexts are searched eight states at a time
};

namespace ppmd {
// Resets the pool for a fresh model: no free blocks, empty text area, all of
// the units area free.
void InitSubAllocator(MEM_CTX& m);
void UnitsCpy(void* to, void const* from, unsigned units);
void SplitBlock(MEM_CTX& m, void* block, unsigned oldIndx, unsigned newIndx);
void GlueFreeBlocks(MEM_CTX& m);
void* AllocUnitsRare(MEM_CTX& m, unsigned indx);
void* AllocUnits(MEM_CTX& m, unsigned units);
void* AllocContext(MEM_CTX& m);
void* ExpandUnits(MEM_CTX& m, void* array, unsigned oldUnits);
void* ShrinkUnits(MEM_CTX& m, void* array, unsigned oldUnits, unsigned newUnits);
void FreeUnits(MEM_CTX& m, void* block, unsigned units);
void SpecialFreeUnit(MEM_CTX& m, void* unit);
void* MoveUnitsUp(MEM_CTX& m, void* array, unsigned units);
// Cut-off: moves the units start up over the free blocks that lie there,
// giving their room to the text area.
void ExpandTextArea(MEM_CTX& m);
}  // namespace ppmd
