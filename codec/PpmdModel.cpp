// The PPMd variant I model and its carry-less range coder: symbol coding in
// binary, plain and masked contexts, successor creation, the model update
// and the three ways of restoring a full model.
//
// Every link the model follows comes from the model itself, never from the
// coded bytes. Where the published model trusts an invariant to stay inside
// an array (a symbol present in a suffix, a chain no longer than the order),
// the loops here are bounded as well; with the invariant holding they do
// exactly what the published ones do.
#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codec/PpmdInternal.h"

using namespace ppmd;
using STATE = PPM_CONTEXT::STATE;

namespace {

constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                     0x64A1, 0x5ABC, 0x6632, 0x6051};
// Indexed by the top four bits of a 14-bit binary probability after a miss: the surer the context
// was, the smaller the entry. The entry stays in InitEsc until UpdateModel uses it as the escape
// share of a binary context that grows to two symbols.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;
constexpr unsigned kChain = 256;  // states on one suffix chain; the order bounds it at 17

// Rounded 1/128 of a 14-bit probability: 8192 gives (8192 + 32) >> 7 = 64, so a hit moves it up by
// 128 - 64 and a miss down by 64. From the starting values the steps come to rest at 16352 and at
// 95, so neither the symbol nor the escape is left with an empty interval.
constexpr unsigned getMean(unsigned summ) {
    return (summ + (1u << (PERIOD_BITS - 2))) >> PERIOD_BITS;
}

PPM_CONTEXT* contextAt(MEM_CTX const& m, uint32_t offset) {
    return m.at<PPM_CONTEXT>(offset);
}

uint32_t refOf(MEM_CTX const& m, void const* p) {
    return p ? m.offsetOf(p) : 0;
}

// The states of a context: its array, or the one state of a binary context.
STATE* statesOf(MEM_CTX const& m, PPM_CONTEXT* c) {
    return c->NumStats ? m.at<STATE>(c->Stats) : &c->oneState();
}

#if defined(__x86_64__)
// Eight states (48 bytes) compared with one symbol in three 16-byte loads:
// bit 6k of the result is set when state k holds it.
inline uint64_t symbolHits8(STATE const* p, __m128i key) {
    auto const* const b = reinterpret_cast<__m128i const*>(p);
    auto const hits = [&](int i) {
        return uint64_t{
            static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(b + i), key)))};
    };
    // The other five bytes of a state may equal the symbol by chance, so only bits 0, 6, 12 and so
    // on to 42 are kept. A hit in state 5 leaves bit 30, and 30 / 6 gives back 5.
    return (hits(0) | hits(1) << 16 | hits(2) << 32) & 0x041041041041u;
}
#endif

// The state of symbol in c, or null when c does not hold it.
inline STATE* findState(MEM_CTX const& m, PPM_CONTEXT* c, unsigned symbol) {
    STATE* p = statesOf(m, c);
    unsigned n = c->NumStats + 1u;
#if defined(__x86_64__)
    // A last group of fewer than eight reads on past the states, at most
    // into the pool's slack.
    __m128i const key = _mm_set1_epi8(static_cast<char>(symbol));
    for (;; n -= 8, p += 8) {
        uint64_t bits = symbolHits8(p, key);
        if (n < 8) bits &= (uint64_t{1} << (6 * n)) - 1;
        if (bits) return p + __builtin_ctzll(bits) / 6;
        if (n <= 8) return nullptr;
    }
#else
    for (; n != 0; --n, ++p)
        if (p->Symbol == symbol) return p;
    return nullptr;
#endif
}

// The found symbol's successor is most often the next context: start
// fetching it while the coder and the update run.
inline void prefetchSuccessor(PPM_DATA const& d, STATE const* s) {
    __builtin_prefetch(d.SubAlloc->HeapStart + s->successor());
}

bool isContext(MEM_CTX const& m, uint32_t successor) {
    return m.HeapStart + successor >= m.UnitsStart;
}

// Range coder. The encoder settles the top byte whenever low and low + range
// agree in it; a range below kBot is cut back to the next kBot boundary.

void encNormalize(PPM_DATA& d, PPMDStream* out) {
    // The cut shortens the range to the distance from low to the next multiple of 2^15. It is
    // reached only when a top-byte boundary lies above low and within the range, so it cannot give
    // 0. With low 0x12FFFFF0 and range 0x20 the range becomes 0x10, and the byte 0x12 can no
    // longer change.
    while ((d.low ^ (d.low + d.range)) < kTop ||
           (d.range < kBot && ((d.range = (0 - d.low) & (kBot - 1)), true))) {
        out->put(static_cast<int>(d.low >> 24));
        d.range <<= 8;
        d.low <<= 8;
    }
}

void ariEncodeSymbol(PPM_DATA& d) {
    // Dividing first keeps the products within 32 bits and loses the remainder: range 1000, scale
    // 30 and counts 10 to 14 give steps of 33, low + 330 and a new range of 132. The decoder must
    // divide in the same way.
    d.low += d.SubRange.LowCount * (d.range /= d.SubRange.scale);
    d.range *= d.SubRange.HighCount - d.SubRange.LowCount;
}

void ariShiftEncodeSymbol(PPM_DATA& d, unsigned shift) {
    d.low += d.SubRange.LowCount * (d.range >>= shift);
    d.range *= d.SubRange.HighCount - d.SubRange.LowCount;
}

// Runs the same test and cut as encNormalize, so low and range go through the same values in both
// runs; a byte is read here wherever one is written there.
void decNormalize(PPM_DATA& d, PPMDStream* in) {
    while ((d.low ^ (d.low + d.range)) < kTop ||
           (d.range < kBot && ((d.range = (0 - d.low) & (kBot - 1)), true))) {
        // A missing byte (-1) merges as all ones.
        d.code = (d.code << 8) | static_cast<uint32_t>(in->get());
        d.range <<= 8;
        d.low <<= 8;
    }
}

void ariRemoveSubrange(PPM_DATA& d) {
    d.low += d.range * d.SubRange.LowCount;
    d.range *= d.SubRange.HighCount - d.SubRange.LowCount;
}

// The count of the current code for the scale in SubRange. After a
// normalisation the range is at least kBot, which every scale of a sound
// model stays below; a larger one would stop the published coder forever,
// so it marks the run broken instead.
bool ariGetCurrentCount(PPM_DATA& d, unsigned& count) {
    if (d.range < d.SubRange.scale) {
        d.Broken = 1;
        // Null also stands for an escape, so callers must test Broken before FoundState.
        d.FoundState = nullptr;
        return false;
    }
    // A damaged code can give a count at or above the scale. The callers take whatever lies past
    // the last symbol for an escape, so no search runs beyond the states.
    count = (d.code - d.low) / (d.range /= d.SubRange.scale);
    return true;
}

unsigned ariGetCurrentShiftCount(PPM_DATA& d, unsigned shift) {
    return (d.code - d.low) / (d.range >>= shift);
}

uint16_t& binSumm(PPM_DATA& d, PPM_CONTEXT* c) {
    MEM_CTX const& m = *d.SubAlloc;
    STATE const& rs = c->oneState();
    // Freq 1 to 196 gives rows 0 to 24. The column adds parts that do not overlap: 0, 2, 4 or 6
    // for the suffix's symbol count, 1 for a success before, the flag bits 8 and 16, and 32 while
    // RunLength is negative. A suffix of two symbols, a success, flag 8 and a run of -3 give 2 + 1
    // + 8 + 32 = 43.
    unsigned const row = std::min<unsigned>(d.NS2Indx[(rs.Freq - 1u) & 0xFF], 24);
    unsigned const column = d.NS2BSIndx[contextAt(m, c->Suffix)->NumStats] + d.PrevSuccess +
                            c->Flags + ((d.RunLength >> 26) & 0x20);
    return d.BinSumm[row][column & 63];
}

// Entries of 0 must not match a live EscCount, so counting starts at 1. When the eight-bit counter
// comes round to 0, nextContext calls this; otherwise marks from an earlier round would count as
// current again.
void ClearMask(PPM_DATA& d, PPMDStream*, PPMDStream*) {
    d.EscCount = 1;
    std::memset(d.CharMask, 0, sizeof d.CharMask);
}

// Makes the pool one order-0 context that holds all 256 symbols at frequency 1. The pool must be
// reset before the context is taken from it, so that it becomes the topmost unit. EscCount is not
// set here: startRun sets it before, and RestoreModel sets it to 0 so that nextContext clears the
// mask.
void RestartModel(PPM_DATA& d) {
    MEM_CTX& m = *d.SubAlloc;
    std::memset(d.CharMask, 0, sizeof d.CharMask);
    InitSubAllocator(m);
    d.InitRL = -std::min(d.MaxOrder, 12) - 1;
    auto* const mc = static_cast<PPM_CONTEXT*>(AllocContext(m));
    d.MaxContext = mc;
    mc->Suffix = 0;
    // OrderFall counts how far the current context lies below the full order; at order 0 that is
    // the whole of MaxOrder.
    d.OrderFall = d.MaxOrder;
    mc->NumStats = 255;
    mc->Flags = 0;
    mc->SummFreq = 256 + 1;
    auto* const s = static_cast<STATE*>(AllocUnits(m, 256 / 2));
    mc->Stats = m.offsetOf(s);
    d.FoundState = s;
    for (unsigned i = 0; i < 256; ++i) {
        s[i].Symbol = static_cast<uint8_t>(i);
        s[i].Freq = 1;
        s[i].setSuccessor(0);
    }
    d.RunLength = d.InitRL;
    d.PrevSuccess = 0;

    // Row r of the binary probabilities starts from the largest frequency
    // of its class; each estimator row from the largest symbol count of its.
    for (unsigned i = 0, r = 0; r < 25; ++r) {
        while (d.NS2Indx[i] == r)
            ++i;
        for (unsigned k = 0; k < 8; ++k) {
            auto const value = static_cast<uint16_t>(BIN_SCALE - kInitBinEsc[k] / (i + 1));
            for (unsigned j = 0; j < 64; j += 8)
                d.BinSumm[r][k + j] = value;
        }
    }
    for (unsigned i = 0, r = 0; r < 24; ++r) {
        while (d.NS2Indx[i + 3] == r + 3)
            ++i;
        for (auto& see : d.SEE2Cont[r])
            see.init(2 * i + 5);
    }
}

// Entered when the text or the units run out in the middle of an update. The contexts from
// MaxContext down to just before pc1 already hold the new symbol and lose it again; those from pc1
// down to just before MinContext are aged. The restoration method then decides what stays of the
// model. Since units may be freed and reused here, the caller must return without touching its own
// pointers.
void RestoreModel(PPM_DATA& d, PPM_CONTEXT* pc1, PPM_CONTEXT* MinContext, PPM_CONTEXT* FSuccessor) {
    MEM_CTX& m = *d.SubAlloc;
    m.pText = m.HeapStart;
    // Take the new symbol back out of the contexts that already got it.
    PPM_CONTEXT* pc = d.MaxContext;
    for (; pc != pc1 && pc != MinContext; pc = contextAt(m, pc->Suffix)) {
        // The new symbol was appended last, so a smaller NumStats drops it. If one state is left
        // it goes back into the context itself, and it is copied out before its unit is freed,
        // because a free block holds list fields in the same bytes.
        if (--pc->NumStats == 0) {
            STATE* const p = m.at<STATE>(pc->Stats);
            pc->Flags = static_cast<uint8_t>((pc->Flags & 0x10) + 0x08 * (p->Symbol >= 0x40));
            STATE const tmp = *p;
            pc->oneState() = tmp;
            SpecialFreeUnit(m, p);
            // Partly undoes the doubling in UpdateModel: a state raised from 5 to 10 comes back as
            // (10 + 11) >> 3 = 2. The result is at least 1.
            pc->oneState().Freq = static_cast<uint8_t>((pc->oneState().Freq + 11) >> 3);
        } else {
            pc->refresh(d, (pc->NumStats + 3u) >> 1, false);
        }
        if (!pc->Suffix) break;
    }
    for (; pc != MinContext; pc = contextAt(m, pc->Suffix)) {
        if (!pc->NumStats) {
            pc->oneState().Freq =
                static_cast<uint8_t>(pc->oneState().Freq - (pc->oneState().Freq >> 1));
        } else if ((pc->SummFreq = static_cast<uint16_t>(pc->SummFreq + 4)) >
                   128 + 4 * pc->NumStats) {
            pc->refresh(d, (pc->NumStats + 2u) >> 1, true);
        }
        if (!pc->Suffix) break;
    }

    if (d.MRMethod > kPpmdFreeze) {
        d.MaxContext = FSuccessor;
        m.GlueCount += !(m.FreeList[1].Stamp & 1);
    } else if (d.MRMethod == kPpmdFreeze) {
        while (d.MaxContext->Suffix)
            d.MaxContext = contextAt(m, d.MaxContext->Suffix);
        d.MaxContext->removeBinConts(d, 0);
        // Raises the method past kPpmdFreeze, the value UpdateModel and ReduceOrder test to stop
        // gathering text and link states straight to contexts.
        ++d.MRMethod;
        m.GlueCount = 0;
        d.OrderFall = d.MaxOrder;
    } else if (d.MRMethod == kPpmdRestart || GetUsedMemory(&m) < (m.SubAllocatorSize >> 1)) {
        RestartModel(d);
        d.EscCount = 0;
        d.PrintCount = 0xFF;
    } else {
        while (d.MaxContext->Suffix)
            d.MaxContext = contextAt(m, d.MaxContext->Suffix);
        uint32_t used = GetUsedMemory(&m);
        // Each pass prunes from order 0 and hands freed room at the units start to the text, until
        // at most three quarters are in use: a pool of 64 MiB is cut to 48 MiB or less.
        do {
            d.MaxContext->cutOff(d, 0);
            ExpandTextArea(m);
            uint32_t const now = GetUsedMemory(&m);
            if (now >= used) {
                // Nothing more to cut: the published loop would never end.
                RestartModel(d);
                d.EscCount = 0;
                d.PrintCount = 0xFF;
                return;
            }
            used = now;
        } while (used > 3 * (m.SubAllocatorSize >> 2));
        m.GlueCount = 0;
        d.OrderFall = d.MaxOrder;
    }
}

// Builds the chain of binary contexts for the found symbol below pc, from
// the text position its successor points at. Skip: the found state is not
// linked (it already has a context). p: the found symbol's state in the
// suffix of pc, when the caller has it. Null when the pool is full.
PPM_CONTEXT* CreateSuccessors(PPM_DATA& d, bool Skip, STATE* p, PPM_CONTEXT* pc) {
    MEM_CTX& m = *d.SubAlloc;
    // A raw successor is the text position just after the found symbol, so the byte stored there
    // is the symbol that followed it then; it becomes the one symbol of the new contexts.
    uint32_t const UpBranch = d.FoundState->successor();
    uint8_t const sym = d.FoundState->Symbol;
    STATE* ps[kChain];
    unsigned n = 0;
    if (!Skip) ps[n++] = d.FoundState;
    // States that share this text position all lack a context of their own. The walk collects them
    // and stops at the first one that leads elsewhere; that successor, or else order 0, is where
    // the new chain hangs. The caller's p serves the first suffix only, and its frequency is
    // already raised.
    while (pc->Suffix) {
        pc = contextAt(m, pc->Suffix);
        STATE* s;
        if (p) {
            s = p;
            p = nullptr;
        } else if (pc->NumStats) {
            s = findState(m, pc, sym);
            if (!s) return nullptr;
            unsigned const add = s->Freq < MAX_FREQ - 9;
            s->Freq = static_cast<uint8_t>(s->Freq + add);
            pc->SummFreq = static_cast<uint16_t>(pc->SummFreq + add);
        } else {
            s = &pc->oneState();
            s->Freq = static_cast<uint8_t>(s->Freq +
                                           (!contextAt(m, pc->Suffix)->NumStats & (s->Freq < 24)));
        }
        if (s->successor() != UpBranch) {
            pc = contextAt(m, s->successor());
            break;
        }
        if (n == kChain) return nullptr;
        ps[n++] = s;
    }
    if (n == 0) return pc;

    STATE up;
    up.Symbol = *m.at<uint8_t>(UpBranch);
    up.setSuccessor(UpBranch + 1);
    auto const flags = static_cast<uint8_t>(0x10 * (sym >= 0x40) + 0x08 * (up.Symbol >= 0x40));
    if (pc->NumStats) {
        STATE const* const s = findState(m, pc, up.Symbol);
        // The first frequency follows the symbol's share in the shorter context. With SummFreq 20,
        // four states and a frequency of 13, cf is 12 and s0 is 20 - 3 - 12 = 5; as 24 is more
        // than 5, freq is (12 + 10 - 3) / 5 = 3 and the new state starts at 4.
        unsigned const cf = s ? s->Freq - 1u : 0;
        unsigned s0 = pc->SummFreq - pc->NumStats - cf;
        unsigned freq;
        if (2 * cf <= s0) {
            freq = 5 * cf > s0;
        } else {
            if (s0 == 0) s0 = 1;
            freq = (cf + 2 * s0 - 3) / s0;
        }
        up.Freq = static_cast<uint8_t>(1 + freq);
    } else {
        up.Freq = pc->oneState().Freq;
    }
    // Built from the shortest order up, so that each new context finds its suffix ready. When the
    // pool gives out halfway, the links made so far are whole, and the update goes on to
    // RestoreModel.
    do {
        auto* const pc1 = static_cast<PPM_CONTEXT*>(AllocContext(m));
        if (!pc1) return nullptr;
        pc1->NumStats = 0;
        pc1->Flags = flags;
        pc1->oneState() = up;
        pc1->Suffix = m.offsetOf(pc);
        ps[--n]->setSuccessor(m.offsetOf(pc1));
        pc = pc1;
    } while (n != 0);
    return pc;
}

// The found state has no successor: link it and the suffix states without
// one to the text, up to the first suffix state that has a successor, and
// return the context that successor leads to (creating it when it is raw).
PPM_CONTEXT* ReduceOrder(PPM_DATA& d, STATE* p, PPM_CONTEXT* pc) {
    MEM_CTX& m = *d.SubAlloc;
    STATE* ps[kChain];
    unsigned n = 0;
    PPM_CONTEXT* const pc1 = pc;
    uint32_t const UpBranch = m.offsetOf(m.pText);
    uint8_t const sym = d.FoundState->Symbol;
    ps[n++] = d.FoundState;
    d.FoundState->setSuccessor(UpBranch);
    ++d.OrderFall;

    auto frozen = [&](PPM_CONTEXT* c) {
        do {
            ps[--n]->setSuccessor(m.offsetOf(c));
        } while (n != 0);
        // With OrderFall at 1, the decrement in UpdateModel brings it to 0, so a frozen model
        // counts as being at full order again after such a symbol.
        m.pText = m.HeapStart + 1;
        d.OrderFall = 1;
        return c;
    };

    if (p) pc = contextAt(m, pc->Suffix);
    for (;;) {
        if (!p) {
            if (!pc->Suffix) {
                if (d.MRMethod > kPpmdFreeze) return frozen(pc);
                return pc;
            }
            pc = contextAt(m, pc->Suffix);
            if (pc->NumStats) {
                p = findState(m, pc, sym);
                if (!p) return nullptr;
                unsigned const add = 2 * (p->Freq < MAX_FREQ - 9);
                p->Freq = static_cast<uint8_t>(p->Freq + add);
                pc->SummFreq = static_cast<uint16_t>(pc->SummFreq + add);
            } else {
                p = &pc->oneState();
                p->Freq = static_cast<uint8_t>(p->Freq + (p->Freq < 32));
            }
        }
        if (p->successor()) break;
        if (n == kChain) return nullptr;
        ps[n++] = p;
        p->setSuccessor(UpBranch);
        ++d.OrderFall;
        p = nullptr;
    }
    if (d.MRMethod > kPpmdFreeze) return frozen(contextAt(m, p->successor()));
    // Still a text position. CreateSuccessors takes the symbol and the position from d.FoundState,
    // so that is set to p for the call and put back after it.
    if (p->successor() <= UpBranch) {
        STATE* const p1 = d.FoundState;
        d.FoundState = p;
        p->setSuccessor(refOf(m, CreateSuccessors(d, false, nullptr, pc)));
        d.FoundState = p1;
    }
    // At full order with the symbol found in MaxContext itself, the found state takes the
    // successor at once and the byte UpdateModel stored is given back. UpdateModel does not give
    // it back a second time, since there MaxContext equals MinContext.
    if (d.OrderFall == 1 && pc1 == d.MaxContext) {
        d.FoundState->setSuccessor(p->successor());
        --m.pText;
    }
    return p->successor() ? contextAt(m, p->successor()) : nullptr;
}

// Called when the next context cannot simply be followed. It raises the symbol in the next shorter
// context, finds or builds the context that comes next, and adds the symbol to the contexts from
// MaxContext down to MinContext, which had escaped on it. A step that finds no room ends in
// RestoreModel and an immediate return.
void UpdateModel(PPM_DATA& d, PPM_CONTEXT* MinContext) {
    MEM_CTX& m = *d.SubAlloc;
    uint8_t const FSymbol = d.FoundState->Symbol;
    unsigned const FFreq = d.FoundState->Freq;
    uint32_t fs = d.FoundState->successor();
    STATE* p = nullptr;
    PPM_CONTEXT* pc;

    if (FFreq < MAX_FREQ / 4 && MinContext->Suffix) {
        pc = contextAt(m, MinContext->Suffix);
        if (pc->NumStats) {
            p = findState(m, pc, FSymbol);
            if (p) {
                STATE* const first = m.at<STATE>(pc->Stats);
                if (p != first && p[0].Freq >= p[-1].Freq) {
                    std::swap(p[0], p[-1]);
                    --p;
                }
                unsigned const add = p->Freq < MAX_FREQ - 9 ? 2 : 0;
                p->Freq = static_cast<uint8_t>(p->Freq + add);
                pc->SummFreq = static_cast<uint16_t>(pc->SummFreq + add);
            }
        } else {
            p = &pc->oneState();
            p->Freq = static_cast<uint8_t>(p->Freq + (p->Freq < 32));
        }
    }

    pc = d.MaxContext;
    // nextContext has already followed successors that are contexts, so at full order a nonzero fs
    // is a text position here and is turned into a context.
    if (!d.OrderFall && fs) {
        PPM_CONTEXT* const cs = CreateSuccessors(d, true, p, MinContext);
        d.FoundState->setSuccessor(refOf(m, cs));
        if (!cs) {
            RestoreModel(d, pc, MinContext, contextAt(m, fs));
            return;
        }
        d.MaxContext = cs;
        return;
    }

    *m.pText++ = FSymbol;
    uint32_t successor = m.offsetOf(m.pText);
    if (m.pText >= m.UnitsStart) {
        RestoreModel(d, pc, MinContext, contextAt(m, fs));
        return;
    }
    if (fs) {
        if (!isContext(m, fs)) fs = refOf(m, CreateSuccessors(d, false, p, MinContext));
    } else {
        fs = refOf(m, ReduceOrder(d, p, MinContext));
    }
    if (!fs) {
        RestoreModel(d, pc, MinContext, nullptr);
        return;
    }

    // At OrderFall 0 the added states point to the context fs rather than to the text. When
    // MaxContext and MinContext differ, the byte just stored is taken back as well.
    if (--d.OrderFall == 0) {
        successor = fs;
        m.pText -= (d.MaxContext != MinContext);
    } else if (d.MRMethod > kPpmdFreeze) {
        successor = fs;
        m.pText = m.HeapStart;
        d.OrderFall = 0;
    }

    // A binary MinContext gives its state's bytes as the sum, as published.
    unsigned const ns = MinContext->NumStats;
    unsigned const s0 = MinContext->SummFreq - ns - FFreq;
    auto const flag = static_cast<uint8_t>(0x08 * (FSymbol >= 0x40));
    for (; pc != MinContext; pc = contextAt(m, pc->Suffix)) {
        unsigned const ns1 = pc->NumStats;
        if (ns1 != 0) {
            // An odd NumStats means an even number of states, two to a unit, so the array is full:
            // four states fill two units and the fifth needs a third.
            if (ns1 & 1) {
                void* const grown = ExpandUnits(m, m.at<STATE>(pc->Stats), (ns1 + 1) >> 1);
                if (!grown) {
                    RestoreModel(d, pc, MinContext, contextAt(m, fs));
                    return;
                }
                pc->Stats = m.offsetOf(grown);
            }
            pc->SummFreq = static_cast<uint16_t>(pc->SummFreq + (3 * ns1 + 1 < ns));
        } else {
            auto* const np = static_cast<STATE*>(AllocUnits(m, 1));
            if (!np) {
                RestoreModel(d, pc, MinContext, contextAt(m, fs));
                return;
            }
            *np = pc->oneState();
            pc->Stats = m.offsetOf(np);
            // A binary state may count up to 196, more than an array allows. Below 30 it is
            // doubled, from there on it starts at 120; the sum then adds the escape share left in
            // InitEsc, and 1 more when MinContext has at least four symbols.
            if (np->Freq < MAX_FREQ / 4 - 1)
                np->Freq = static_cast<uint8_t>(np->Freq * 2);
            else
                np->Freq = MAX_FREQ - 4;
            pc->SummFreq = static_cast<uint16_t>(np->Freq + d.InitEsc + (ns > 2));
        }
        // The new symbol starts in proportion to its weight in MinContext. With s0 = 6 and
        // SummFreq 10, sf is 16: FFreq 4 gives cf 128, not below 96, and a frequency of 4; FFreq 1
        // gives cf 32, above 16 but below 64, and a frequency of 2. The outcome lies between 1 and
        // 7.
        unsigned cf = 2 * FFreq * (pc->SummFreq + 6u);
        unsigned const sf = s0 + pc->SummFreq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            pc->SummFreq = static_cast<uint16_t>(pc->SummFreq + 4);
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            pc->SummFreq = static_cast<uint16_t>(pc->SummFreq + cf);
        }
        // Room for the state was secured above. It must go last, because RestoreModel takes it
        // back by lowering NumStats.
        STATE* const added = m.at<STATE>(pc->Stats) + (++pc->NumStats);
        added->setSuccessor(successor);
        added->Symbol = FSymbol;
        added->Freq = static_cast<uint8_t>(cf);
        pc->Flags |= flag;
        if (!pc->Suffix) break;
    }
    d.MaxContext = contextAt(m, fs);
}

// After a coded symbol: follow its successor at full order, else update the
// model; the next symbol starts in MaxContext.
void nextContext(PPM_DATA& d, PPM_CONTEXT* MinContext, PPMDStream* a, PPMDStream* b) {
    MEM_CTX const& m = *d.SubAlloc;
    uint32_t const successor = d.FoundState->successor();
    if (!d.OrderFall && isContext(m, successor)) {
        d.MaxContext = contextAt(m, successor);
    } else {
        UpdateModel(d, MinContext);
        // EscCount reads 0 after it wraps in update2 or after a restart. Testing it in this branch
        // is enough: update2 runs after an escape, and an escape leaves OrderFall above 0, which
        // rules out the other branch.
        if (d.EscCount == 0) ClearMask(d, a, b);
    }
}

void startRun(PPM_DATA& d, MEM_CTX* ctx, int maxOrder, int method) {
    std::memset(&d, 0, sizeof d);
    d.SubAlloc = ctx;
    MEM_CTX& m = *ctx;
    // The classes grow by 1, 2, 3 and then 4 units, with four classes to each of the first three
    // steps: 1 to 4, 6 to 12, 15 to 24, 28 to 128. A request for 5 units gets class 4, which holds
    // 6.
    for (unsigned i = 0, k = 0; i < N_INDEXES; ++i) {
        unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
        do {
            m.Units2Indx[k++] = static_cast<uint8_t>(i);
        } while (--step);
        m.Indx2Units[i] = static_cast<uint8_t>(k);
    }
    d.NS2BSIndx[0] = 2 * 0;
    d.NS2BSIndx[1] = 2 * 1;
    std::memset(d.NS2BSIndx + 2, 2 * 2, 9);
    std::memset(d.NS2BSIndx + 11, 2 * 3, 256 - 11);
    unsigned i = 0;
    for (; i < 5; ++i)
        d.NS2Indx[i] = static_cast<uint8_t>(i);
    // Larger counts share an entry in ever longer runs: 5 once, 6 twice, 7 three times. Entry 256
    // is 26, which makeEscFreq2 turns into row 23, the last one.
    for (unsigned k = 1, v = i; i < 260; ++i) {
        d.NS2Indx[i] = static_cast<uint8_t>(v);
        if (--k == 0) k = ++v - 4;
    }
    uint32_t const dummy = 0x84ACAF8F;
    uint8_t const dummyBytes[4] = {static_cast<uint8_t>(dummy), static_cast<uint8_t>(dummy >> 8),
                                   static_cast<uint8_t>(dummy >> 16),
                                   static_cast<uint8_t>(dummy >> 24)};
    // The third byte lands in Shift and is far above PERIOD_BITS, so update leaves this estimator
    // alone.
    std::memcpy(&d.DummySEE2Cont, dummyBytes, sizeof dummyBytes);
    d.range = 0xFFFFFFFF;
    d.low = 0;
    ClearMask(d, nullptr, nullptr);
    d.PrintCount = 1;
    d.MaxOrder = std::clamp(maxOrder, kPpmdMinOrder, kPpmdMaxOrder);
    d.MRMethod = std::clamp(method, kPpmdRestart, kPpmdFreeze);
#if defined(__x86_64__)
    d.Wide = __builtin_cpu_supports("ssse3");
#endif
    RestartModel(d);
}

}  // namespace

// ---------------------------------------------------------------------------
// Coding in one context.

void PPM_CONTEXT::encodeBinSymbol(PPM_DATA& d, int symbol) {
    STATE& rs = oneState();
    uint16_t& bs = binSumm(d, this);
    if (rs.Symbol == symbol) {
        prefetchSuccessor(d, &rs);
        d.FoundState = &rs;
        rs.Freq = static_cast<uint8_t>(rs.Freq + (rs.Freq < 196));
        d.SubRange.LowCount = 0;
        // The interval is taken from bs before bs adapts, since the decoder compares the code with
        // the old value. On a miss it is the updated value that picks InitEsc.
        d.SubRange.HighCount = bs;
        bs = static_cast<uint16_t>(bs + INTERVAL - getMean(bs));
        d.PrevSuccess = 1;
        ++d.RunLength;
    } else {
        d.SubRange.LowCount = bs;
        bs = static_cast<uint16_t>(bs - getMean(bs));
        d.SubRange.HighCount = BIN_SCALE;
        d.InitEsc = kExpEscape[bs >> 10];
        d.CharMask[rs.Symbol] = d.EscCount;
        d.NumMasked = 0;
        d.PrevSuccess = 0;
        d.FoundState = nullptr;
    }
}

// Changes the model exactly as encodeBinSymbol does; here the code rather than the symbol picks
// the branch. A change to one of the two has to be made in the other.
void PPM_CONTEXT::decodeBinSymbol(PPM_DATA& d) {
    STATE& rs = oneState();
    uint16_t& bs = binSumm(d, this);
    if (ariGetCurrentShiftCount(d, TOT_BITS) < bs) {
        prefetchSuccessor(d, &rs);
        d.FoundState = &rs;
        rs.Freq = static_cast<uint8_t>(rs.Freq + (rs.Freq < 196));
        d.SubRange.LowCount = 0;
        d.SubRange.HighCount = bs;
        bs = static_cast<uint16_t>(bs + INTERVAL - getMean(bs));
        d.PrevSuccess = 1;
        ++d.RunLength;
    } else {
        d.SubRange.LowCount = bs;
        bs = static_cast<uint16_t>(bs - getMean(bs));
        d.SubRange.HighCount = BIN_SCALE;
        d.InitEsc = kExpEscape[bs >> 10];
        d.CharMask[rs.Symbol] = d.EscCount;
        d.NumMasked = 0;
        d.PrevSuccess = 0;
        d.FoundState = nullptr;
    }
}

// p must not be the first state, as p[-1] is read. Rescaling is needed only after a swap: array
// frequencies stay at or below 124, so a state that passes 124 has also passed its neighbour. 122
// raised to 126 beside 124 swaps and rescales.
void PPM_CONTEXT::update1(PPM_DATA& d, STATE* p) {
    prefetchSuccessor(d, p);
    (d.FoundState = p)->Freq = static_cast<uint8_t>(p->Freq + 4);
    SummFreq = static_cast<uint16_t>(SummFreq + 4);
    if (p[0].Freq > p[-1].Freq) {
        std::swap(p[0], p[-1]);
        d.FoundState = --p;
        if (p->Freq > MAX_FREQ) rescale(d);
    }
}

void PPM_CONTEXT::encodeSymbol1(PPM_DATA& d, int symbol) {
    STATE* p = d.SubAlloc->at<STATE>(Stats);
    d.SubRange.scale = SummFreq;
    if (p->Symbol == symbol) {
        prefetchSuccessor(d, p);
        // PrevSuccess becomes 1 when the first symbol held at least half of the scale: 30 of 60
        // counts, 29 does not. The interval is fixed before the frequency grows by 4.
        d.PrevSuccess = 2 * (d.SubRange.HighCount = p->Freq) >= d.SubRange.scale;
        d.RunLength += d.PrevSuccess;
        (d.FoundState = p)->Freq = static_cast<uint8_t>(p->Freq + 4);
        SummFreq = static_cast<uint16_t>(SummFreq + 4);
        if (p->Freq > MAX_FREQ) rescale(d);
        d.SubRange.LowCount = 0;
        return;
    }
    d.PrevSuccess = 0;
    unsigned low = p->Freq;
    for (unsigned i = NumStats; i != 0; --i) {
        if ((++p)->Symbol == symbol) {
            d.SubRange.HighCount = (d.SubRange.LowCount = low) + p->Freq;
            update1(d, p);
            return;
        }
        low += p->Freq;
    }
    // An escape marks every symbol of the context so that shorter contexts leave it out. Its
    // interval is what SummFreq holds above the sum of the frequencies.
    d.CharMask[p->Symbol] = d.EscCount;
    unsigned i = d.NumMasked = NumStats;
    d.FoundState = nullptr;
    do {
        d.CharMask[(--p)->Symbol] = d.EscCount;
    } while (--i);
    d.SubRange.HighCount = d.SubRange.scale;
    d.SubRange.LowCount = low;
}

void PPM_CONTEXT::decodeSymbol1(PPM_DATA& d) {
    STATE* p = d.SubAlloc->at<STATE>(Stats);
    d.SubRange.scale = SummFreq;
    unsigned count;
    if (!ariGetCurrentCount(d, count)) return;
    unsigned hi = p->Freq;
    if (count < hi) {
        prefetchSuccessor(d, p);
        d.PrevSuccess = 2 * (d.SubRange.HighCount = hi) >= d.SubRange.scale;
        d.RunLength += d.PrevSuccess;
        (d.FoundState = p)->Freq = static_cast<uint8_t>(hi += 4);
        SummFreq = static_cast<uint16_t>(SummFreq + 4);
        if (hi > MAX_FREQ) rescale(d);
        d.SubRange.LowCount = 0;
        return;
    }
    d.PrevSuccess = 0;
    for (unsigned i = NumStats; i != 0; --i) {
        // With frequencies 5, 3 and 2, a count of 6 passes 5 and stops at 8, so the second symbol
        // takes the interval from 5 to 8.
        if ((hi += (++p)->Freq) > count) {
            d.SubRange.LowCount = (d.SubRange.HighCount = hi) - p->Freq;
            update1(d, p);
            return;
        }
    }
    d.SubRange.LowCount = hi;
    d.CharMask[p->Symbol] = d.EscCount;
    unsigned i = d.NumMasked = NumStats;
    d.FoundState = nullptr;
    do {
        d.CharMask[(--p)->Symbol] = d.EscCount;
    } while (--i);
    d.SubRange.HighCount = d.SubRange.scale;
}

ESC_ESTIMATOR* PPM_CONTEXT::makeEscFreq2(PPM_DATA& d) {
    if (NumStats != 0xFF) {
        PPM_CONTEXT const* const suffix = contextAt(*d.SubAlloc, Suffix);
        // Five states read NS2Indx[6] = 6 and use row 3. In the column, 1 stands for a mean
        // frequency above 11, 2 for few symbols against those of the suffix and those masked, and
        // the flags 4, 8 and 16 fill the rest up to 31.
        int const row = std::max(d.NS2Indx[NumStats + 2] - 3, 0);
        unsigned const column = (SummFreq > 11 * (NumStats + 1u)) +
                                2 * (2u * NumStats < suffix->NumStats + 0u + d.NumMasked) + Flags;
        ESC_ESTIMATOR* const see = &d.SEE2Cont[row][column & 31];
        // getMean also takes the mean out of the estimator. The caller completes the change, with
        // update after a hit or by adding the whole scale to Summ after an escape.
        d.SubRange.scale = see->getMean();
        return see;
    }
    d.SubRange.scale = 1;
    return &d.DummySEE2Cont;
}

void PPM_CONTEXT::update2(PPM_DATA& d, STATE* p) {
    prefetchSuccessor(d, p);
    (d.FoundState = p)->Freq = static_cast<uint8_t>(p->Freq + 4);
    SummFreq = static_cast<uint16_t>(SummFreq + 4);
    if (p->Freq > MAX_FREQ) rescale(d);
    // A new EscCount makes all marks out of date at once, so the mask needs no clearing after each
    // symbol.
    ++d.EscCount;
    d.RunLength = d.InitRL;
}

#if defined(__x86_64__)
namespace {

// The masked searches take eight states (48 bytes) at a time where the
// processor shuffles bytes: the mask is turned into 256 bits once, then
// each group's symbols and frequencies are drawn out of three loads and
// looked up in the bits without touching memory.
struct MaskBits {
    __m128i low, high;  // bit j of byte i: symbol 8i + j (low) or 128 + 8i + j (high) is masked
};

__attribute__((target("ssse3"))) inline MaskBits maskBits(PPM_DATA const& d) {
    __m128i const esc = _mm_set1_epi8(static_cast<char>(d.EscCount));
    alignas(16) uint16_t bits[16];
    for (unsigned i = 0; i < 16; ++i)
        bits[i] = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<__m128i const*>(d.CharMask) + i), esc)));
    return {_mm_load_si128(reinterpret_cast<__m128i const*>(bits)),
            _mm_load_si128(reinterpret_cast<__m128i const*>(bits + 8))};
}

// Bytes 0 to 7: the symbols of the eight states; bytes 8 to 15: their
// frequencies, 0 for masked states. unmasked: 0xFF in bytes 0 to 7 of
// unmasked states.
struct Group8 {
    __m128i states;
    __m128i unmasked;
};

__attribute__((target("ssse3"))) inline Group8 group8(STATE const* p, MaskBits const& mask) {
    auto const* const b = reinterpret_cast<__m128i const*>(p);
    // An index with its top bit set makes the shuffle write 0, so the three partial results can be
    // joined with or. Symbols lie at byte offsets 0, 6, 12 and so on to 42: 18, 24 and 30 are 2, 8
    // and 14 of the second load.
    constexpr char z = -128;
    __m128i const v = _mm_or_si128(
        _mm_or_si128(
            _mm_shuffle_epi8(_mm_loadu_si128(b),
                             _mm_setr_epi8(0, 6, 12, z, z, z, z, z, 1, 7, 13, z, z, z, z, z)),
            _mm_shuffle_epi8(_mm_loadu_si128(b + 1),
                             _mm_setr_epi8(z, z, z, 2, 8, 14, z, z, z, z, z, 3, 9, 15, z, z))),
        _mm_shuffle_epi8(_mm_loadu_si128(b + 2),
                         _mm_setr_epi8(z, z, z, z, z, z, 4, 10, z, z, z, z, z, z, 5, 11)));
    __m128i const index = _mm_and_si128(_mm_srli_epi16(v, 3), _mm_set1_epi8(0x0F));
    __m128i const upper = _mm_cmplt_epi8(v, _mm_setzero_si128());  // symbols 128 and above
    __m128i const byte = _mm_or_si128(_mm_andnot_si128(upper, _mm_shuffle_epi8(mask.low, index)),
                                      _mm_and_si128(upper, _mm_shuffle_epi8(mask.high, index)));
    __m128i const bit =
        _mm_shuffle_epi8(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, z, 1, 2, 4, 8, 16, 32, 64, z),
                         _mm_and_si128(v, _mm_set1_epi8(7)));
    __m128i const unmasked =
        _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(byte, bit), _mm_setzero_si128()),
                      _mm_setr_epi32(-1, -1, 0, 0));
    // The symbol bytes of masked states are cleared too, so a 0 there may not be symbol 0; a
    // search has to test unmasked as well.
    return {_mm_and_si128(v, _mm_or_si128(unmasked, _mm_slli_si128(unmasked, 8))), unmasked};
}

// The unmasked frequencies of a group, summed.
__attribute__((target("ssse3"))) inline unsigned sum8(Group8 const& g) {
    __m128i const sums = _mm_sad_epu8(_mm_srli_si128(g.states, 8), _mm_setzero_si128());
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums));
}

// Over the full groups of eight: the unmasked sum, and the unmasked state
// of symbol (none for -1) with the unmasked sum before it. Returns the
// states taken.
__attribute__((target("ssse3"))) unsigned wideEncodeScan(PPM_DATA const& d, STATE* p, unsigned n,
                                                         int symbol, unsigned& total, STATE*& found,
                                                         unsigned& low) {
    MaskBits const mask = maskBits(d);
    __m128i const key = _mm_set1_epi8(static_cast<char>(symbol));
    // As a byte, -1 is 0xFF and would match symbol 255, so the end marker must not be searched
    // for.
    bool seek = symbol >= 0;
    unsigned sum = 0, taken = 0;
    for (; n - taken >= 8; taken += 8) {
        Group8 const g = group8(p + taken, mask);
        if (seek) {
            __m128i const hit = _mm_and_si128(g.unmasked, _mm_cmpeq_epi8(g.states, key));
            if (int const bits = _mm_movemask_epi8(hit)) {
                unsigned const lane =
                    static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(bits)));
                STATE const* const q = p + taken;
                low = sum;
                for (unsigned k = 0; k < lane; ++k)
                    low += q[k].Freq & (0u - unsigned{d.CharMask[q[k].Symbol] != d.EscCount});
                found = p + taken + lane;
                seek = false;
            }
        }
        sum += sum8(g);
    }
    total = sum;
    return taken;
}

// The unmasked sum of each full group of eight into groups; returns the
// states taken.
__attribute__((target("ssse3"))) unsigned wideDecodeSums(PPM_DATA const& d, STATE const* p,
                                                         unsigned n, unsigned* groups) {
    MaskBits const mask = maskBits(d);
    unsigned taken = 0;
    for (; n - taken >= 8; taken += 8)
        groups[taken / 8] = sum8(group8(p + taken, mask));
    return taken;
}

}  // namespace
#endif

void PPM_CONTEXT::encodeSymbol2(PPM_DATA& d, int symbol) {
    // This must come first: it puts the escape share into SubRange.scale, and the unmasked total
    // is added to it below.
    ESC_ESTIMATOR* const see = makeEscFreq2(d);
    STATE* p = d.SubAlloc->at<STATE>(Stats);
    STATE* found = nullptr;
    unsigned low = 0, total = 0;
    unsigned n = NumStats + 1u;
#if defined(__x86_64__)
    if (d.Wide && n >= 16) {
        unsigned const taken = wideEncodeScan(d, p, n, symbol, total, found, low);
        p += taken;
        n -= taken;
    }
#endif
    // Masked states add nothing; the sum runs without a branch on the mask.
    for (; n != 0; --n, ++p) {
        unsigned const keep = 0u - unsigned{d.CharMask[p->Symbol] != d.EscCount};
        if (p->Symbol == symbol && keep && !found) {
            found = p;
            low = total;
        }
        total += p->Freq & keep;
    }
    if (found) {
        d.SubRange.LowCount = low;
        d.SubRange.HighCount = low + found->Freq;
        d.SubRange.scale += total;
        see->update();
        update2(d, found);
        return;
    }
    // The escape takes the top of the scale: a total of 10 and an escape share of 3 give the
    // interval 10 to 13. Adding all 13 to Summ, after getMean took 3 out, makes later escapes
    // under the same estimator likelier.
    d.SubRange.LowCount = total;
    d.SubRange.HighCount = (d.SubRange.scale += total);
    see->Summ = static_cast<uint16_t>(see->Summ + d.SubRange.scale);
    p = d.SubAlloc->at<STATE>(Stats);
    for (unsigned k = NumStats + 1u; k != 0; --k, ++p)
        d.CharMask[p->Symbol] = d.EscCount;
    d.NumMasked = NumStats;
    d.FoundState = nullptr;
}

void PPM_CONTEXT::decodeSymbol2(PPM_DATA& d) {
    ESC_ESTIMATOR* const see = makeEscFreq2(d);
    STATE* const stats = d.SubAlloc->at<STATE>(Stats);
    unsigned const all = NumStats + 1u;
    STATE* p = nullptr;  // the decoded state; hi is then the sum up to it
    unsigned hi = 0, count;
#if defined(__x86_64__)
    if (d.Wide && all >= 16) {
        // Sums per group of eight, then the group and the state the count
        // falls in.
        unsigned groups[32];
        unsigned const taken = wideDecodeSums(d, stats, all, groups);
        for (unsigned g = 0; g < taken / 8; ++g)
            hi += groups[g];
        for (STATE const* q = stats + taken; q != stats + all; ++q)
            hi += q->Freq & (0u - unsigned{d.CharMask[q->Symbol] != d.EscCount});
        d.SubRange.scale += hi;
        if (!ariGetCurrentCount(d, count)) return;
        if (count < hi) {
            unsigned g = 0;
            hi = 0;
            // A group whose end does not pass the count is skipped whole. If all groups are, g
            // points at the states after the last full group and the search goes on there; count <
            // hi guarantees that it ends.
            while (g < taken / 8 && hi + groups[g] <= count)
                hi += groups[g++];
            for (p = stats + 8 * g;; ++p) {
                if (d.CharMask[p->Symbol] == d.EscCount) continue;
                if ((hi += p->Freq) > count) break;
            }
        }
    } else
#endif
    {
        STATE* ps[256];
        unsigned n = 0;
        STATE* q = stats;
        // The unmasked states, gathered without a branch on the mask.
        for (unsigned k = all; k != 0; --k, ++q) {
            unsigned const keep = d.CharMask[q->Symbol] != d.EscCount;
            hi += q->Freq & (0u - keep);
            // The slot is written for masked states too and then reused, as n advances only by
            // keep. n is below 256 at each store, so the array is large enough.
            ps[n] = q;
            n += keep;
        }
        d.SubRange.scale += hi;
        if (!ariGetCurrentCount(d, count)) return;
        if (count < hi) {
            unsigned k = 0;
            hi = 0;
            while ((hi += ps[k]->Freq) <= count)
                ++k;
            p = ps[k];
        }
    }
    if (p) {
        d.SubRange.LowCount = (d.SubRange.HighCount = hi) - p->Freq;
        see->update();
        update2(d, p);
        return;
    }
    d.SubRange.LowCount = hi;
    d.SubRange.HighCount = d.SubRange.scale;
    for (STATE const* q = stats; q != stats + all; ++q)
        d.CharMask[q->Symbol] = d.EscCount;
    see->Summ = static_cast<uint16_t>(see->Summ + d.SubRange.scale);
    d.NumMasked = NumStats;
    d.FoundState = nullptr;
}

// ---------------------------------------------------------------------------
// Context rework.

void PPM_CONTEXT::rescale(PPM_DATA& d) {
    MEM_CTX& m = *d.SubAlloc;
    unsigned const OldNS = NumStats;
    unsigned i = NumStats;
    STATE* const stats = m.at<STATE>(Stats);
    STATE* p = d.FoundState;
    // The found symbol moves to the front.
    for (; p != stats; --p)
        std::swap(p[0], p[-1]);
    stats->Freq = static_cast<uint8_t>(stats->Freq + 4);
    SummFreq = static_cast<uint16_t>(SummFreq + 4);
    unsigned escFreq = SummFreq - p->Freq;
    // With 1 the halving rounds up and no symbol vanishes; with 0, at full order in a model that
    // is not frozen, a frequency of 1 becomes 0 and the symbol is dropped below.
    unsigned const adder = d.OrderFall != 0 || d.MRMethod > kPpmdFreeze;
    SummFreq = (p->Freq = static_cast<uint8_t>((p->Freq + adder) >> 1));
    do {
        escFreq -= (++p)->Freq;
        p->Freq = static_cast<uint8_t>((p->Freq + adder) >> 1);
        SummFreq = static_cast<uint16_t>(SummFreq + p->Freq);
        // Insertion keeps the array sorted by falling frequency, so the zeros that are dropped
        // next lie together at its end.
        if (p[0].Freq > p[-1].Freq) {
            STATE* p1 = p;
            STATE const tmp = *p1;
            do {
                p1[0] = p1[-1];
            } while (--p1 != stats && tmp.Freq > p1[-1].Freq);
            *p1 = tmp;
        }
    } while (--i);
    if (p->Freq == 0) {
        do {
            ++i;
        } while ((--p)->Freq == 0);
        escFreq += i;
        NumStats = static_cast<uint8_t>(NumStats - i);
        if (NumStats == 0) {
            STATE tmp = *stats;
            if (escFreq == 0) escFreq = 1;
            // Back to a binary context. A frequency of 64 against an escape share of 3 gives (128
            // + 2) / 3 = 43, held to 41; a zero share was raised to 1 to keep the division valid.
            unsigned const freq = (2u * tmp.Freq + escFreq - 1) / escFreq;
            tmp.Freq = static_cast<uint8_t>(std::min(freq, MAX_FREQ / 3));
            FreeUnits(m, stats, (OldNS + 2) >> 1);
            Flags = static_cast<uint8_t>((Flags & 0x10) + 0x08 * (tmp.Symbol >= 0x40));
            oneState() = tmp;
            d.FoundState = &oneState();
            return;
        }
    }
    escFreq -= escFreq >> 1;
    SummFreq = static_cast<uint16_t>(SummFreq + escFreq);
    unsigned const n0 = (OldNS + 2) >> 1, n1 = (NumStats + 2u) >> 1;
    // The array may move to another block, so FoundState is set again below; the found symbol is
    // the first state.
    if (n0 != n1) Stats = m.offsetOf(ShrinkUnits(m, stats, n0, n1));
    p = m.at<STATE>(Stats);
    unsigned flags = Flags & ~0x08u;
    for (unsigned k = NumStats + 1u; k != 0; --k, ++p)
        flags |= 0x08 * (p->Symbol >= 0x40);
    Flags = static_cast<uint8_t>(flags | 0x04);
    d.FoundState = m.at<STATE>(Stats);
}

// NumStats must already have its new value, at least 1; oldNU tells how many units the array still
// occupies. The sum is made afresh from the remaining states, and the frequency of states that
// were cut off ends up in the escape share. scaleDown also halves, rounding up.
void PPM_CONTEXT::refresh(PPM_DATA& d, unsigned oldNU, bool scaleDown) {
    MEM_CTX& m = *d.SubAlloc;
    unsigned const scale = scaleDown ? 1 : 0;
    unsigned i = NumStats;
    auto* p = static_cast<STATE*>(ShrinkUnits(m, m.at<STATE>(Stats), oldNU, (i + 2) >> 1));
    Stats = m.offsetOf(p);
    unsigned flags = (Flags & (0x10 + 0x04 * scale)) + 0x08 * (p->Symbol >= 0x40);
    unsigned escFreq = SummFreq - p->Freq;
    SummFreq = (p->Freq = static_cast<uint8_t>((p->Freq + scale) >> scale));
    do {
        escFreq -= (++p)->Freq;
        p->Freq = static_cast<uint8_t>((p->Freq + scale) >> scale);
        SummFreq = static_cast<uint16_t>(SummFreq + p->Freq);
        flags |= 0x08 * (p->Symbol >= 0x40);
    } while (--i);
    SummFreq = static_cast<uint16_t>(SummFreq + ((escFreq + scale) >> scale));
    Flags = static_cast<uint8_t>(flags);
}

// Prunes the tree below this context and returns what the caller must store as its successor: this
// context, or null when it has been freed. The recursion goes no deeper than MaxOrder. Text
// positions are dropped on the way, since RestoreModel has already emptied the text they point
// into.
PPM_CONTEXT* PPM_CONTEXT::cutOff(PPM_DATA& d, int order) {
    MEM_CTX& m = *d.SubAlloc;
    if (!NumStats) {
        STATE& s = oneState();
        if (isContext(m, s.successor())) {
            if (order < d.MaxOrder)
                s.setSuccessor(refOf(m, contextAt(m, s.successor())->cutOff(d, order + 1)));
            else
                s.setSuccessor(0);
            // A binary context with a surviving successor is kept; one whose successor was just
            // cut stays only up to order 9. A context that held a text position does not get here
            // and is freed at any order.
            if (s.successor() || order <= static_cast<int>(O_BOUND)) return this;
        }
        SpecialFreeUnit(m, this);
        return nullptr;
    }
    unsigned const units = (NumStats + 2u) >> 1;
    Stats = m.offsetOf(MoveUnitsUp(m, m.at<STATE>(Stats), units));
    STATE* const stats = m.at<STATE>(Stats);
    int i = NumStats;
    // Going backwards, a state without a context is swapped with the last one still kept, which
    // has been visited already or is the state itself. Of states 0 to 3 with 1 to be dropped, 1
    // and 3 change places and i becomes 2.
    for (int k = NumStats; k >= 0; --k) {
        STATE* const p = stats + k;
        if (!isContext(m, p->successor())) {
            p->setSuccessor(0);
            std::swap(*p, stats[i--]);
        } else if (order < d.MaxOrder) {
            p->setSuccessor(refOf(m, contextAt(m, p->successor())->cutOff(d, order + 1)));
        } else {
            p->setSuccessor(0);
        }
    }
    // Order 0 keeps all its states, as every byte must be found somewhere.
    if (i != NumStats && order) {
        NumStats = static_cast<uint8_t>(i);
        if (i < 0) {
            FreeUnits(m, stats, units);
            SpecialFreeUnit(m, this);
            return nullptr;
        }
        if (i == 0) {
            Flags = static_cast<uint8_t>((Flags & 0x10) + 0x08 * (stats->Symbol >= 0x40));
            STATE const tmp = *stats;
            oneState() = tmp;
            FreeUnits(m, stats, units);
            oneState().Freq = static_cast<uint8_t>((oneState().Freq + 11) >> 3);
        } else {
            refresh(d, units, SummFreq > 16 * i);
        }
    }
    return this;
}

// Frees binary contexts that have no successor left and whose suffix is binary or already freed.
// As in cutOff, the return value is what the caller stores as successor; the successors are
// handled first, because their removal can make this context a leaf.
PPM_CONTEXT* PPM_CONTEXT::removeBinConts(PPM_DATA& d, int order) {
    MEM_CTX& m = *d.SubAlloc;
    if (!NumStats) {
        STATE& s = oneState();
        if (isContext(m, s.successor()) && order < d.MaxOrder)
            s.setSuccessor(refOf(m, contextAt(m, s.successor())->removeBinConts(d, order + 1)));
        else
            s.setSuccessor(0);
        // A suffix already freed (by another high-order successor) reads as
        // a free block: flags 0xFF.
        PPM_CONTEXT const* const suffix = contextAt(m, Suffix);
        if (!s.successor() && (!suffix->NumStats || suffix->Flags == 0xFF)) {
            FreeUnits(m, this, 1);
            return nullptr;
        }
        return this;
    }
    STATE* const stats = m.at<STATE>(Stats);
    for (int k = NumStats; k >= 0; --k) {
        STATE* const p = stats + k;
        if (isContext(m, p->successor()) && order < d.MaxOrder)
            p->setSuccessor(refOf(m, contextAt(m, p->successor())->removeBinConts(d, order + 1)));
        else
            p->setSuccessor(0);
    }
    return this;
}

// ---------------------------------------------------------------------------
// Runs.

namespace {

// Codes c (a byte, or -1 for the end marker) from MaxContext down, escaping
// to shorter contexts until one holds it. On entry MaxContext is the
// context of the text so far; on exit, for a byte, it is the context after
// it. False once the end marker is coded: the order -1 context holds every
// byte, so only the marker escapes past it.
bool encodeSymbol(PPM_DATA& d, PPMDStream* encoded, int c) {
    MEM_CTX const& m = *d.SubAlloc;
    PPM_CONTEXT* MinContext = d.MaxContext;
    if (MinContext->NumStats) {
        MinContext->encodeSymbol1(d, c);
        ariEncodeSymbol(d);
    } else {
        MinContext->encodeBinSymbol(d, c);
        ariShiftEncodeSymbol(d, TOT_BITS);
    }
    while (!d.FoundState) {
        encNormalize(d, encoded);
        // A shorter context with as many symbols as are masked holds the same ones and could only
        // escape again, so it is passed over without coding anything. The decoder skips by the
        // same test.
        do {
            ++d.OrderFall;
            if (!MinContext->Suffix) return false;
            MinContext = contextAt(m, MinContext->Suffix);
        } while (MinContext->NumStats == d.NumMasked || MinContext->NumStats == 0);
        MinContext->encodeSymbol2(d, c);
        ariEncodeSymbol(d);
    }
    nextContext(d, MinContext, encoded, nullptr);
    encNormalize(d, encoded);
    return true;
}

// The coder's four final bytes, after the end marker.
void encodeFinal(PPM_DATA& d, PPMDStream* encoded) {
    // Four bytes put out the whole of low, and DecodeFile loads four before its first symbol.
    for (int i = 0; i < 4; ++i) {
        encoded->put(static_cast<int>(d.low >> 24));
        d.low <<= 8;
    }
}

}  // namespace

void EncodeFile(MEM_CTX* ctx, PPMDStream* encoded, PPMDStream* decoded, int maxOrder, int method) {
    PPM_DATA d;
    startRun(d, ctx, maxOrder, method);
    // The end of the input (-1) is coded as the end marker.
    while (encodeSymbol(d, encoded, decoded->get())) {
    }
    encodeFinal(d, encoded);
}

// The stream and the pool are only pointed to and have to outlive the encoder.
PpmdEncoder::PpmdEncoder(MEM_CTX* ctx, PPMDStream* encoded, int maxOrder, int method)
    : d(new PPM_DATA), encoded(encoded) {
    startRun(*d, ctx, maxOrder, method);
}

PpmdEncoder::~PpmdEncoder() = default;

bool PpmdEncoder::encode(uint8_t const* data, size_t count) {
    PPM_DATA& state = *d;
    for (size_t i = 0; i < count; ++i)
        if (!encodeSymbol(state, encoded, data[i])) return false;
    return true;
}

// Comes once and last: encodeFinal shifts low out, after which nothing more can be coded.
void PpmdEncoder::finish() {
    encodeSymbol(*d, encoded, -1);
    encodeFinal(*d, encoded);
}

PpmdDecodeEnd DecodeFile(MEM_CTX* ctx, PPMDStream* decoded, PPMDStream* encoded, int maxOrder,
                         int method, uint64_t limit) {
    PPM_DATA d;
    startRun(d, ctx, maxOrder, method);
    MEM_CTX const& m = *ctx;
    if (limit == 0) return PpmdDecodeEnd::Limit;
    d.code = 0;
    for (int i = 0; i < 4; ++i)
        d.code = (d.code << 8) | static_cast<uint32_t>(encoded->get());
    uint64_t written = 0;
    PPM_CONTEXT* MinContext = d.MaxContext;
    for (;;) {
        if (MinContext->NumStats)
            MinContext->decodeSymbol1(d);
        else
            MinContext->decodeBinSymbol(d);
        if (d.Broken) return PpmdDecodeEnd::Broken;
        ariRemoveSubrange(d);
        while (!d.FoundState) {
            decNormalize(d, encoded);
            do {
                ++d.OrderFall;
                if (!MinContext->Suffix) return PpmdDecodeEnd::EndMarker;
                MinContext = contextAt(m, MinContext->Suffix);
            } while (MinContext->NumStats == d.NumMasked || MinContext->NumStats == 0);
            MinContext->decodeSymbol2(d);
            if (d.Broken) return PpmdDecodeEnd::Broken;
            ariRemoveSubrange(d);
        }
        // The symbol must be put out before nextContext, which may rework the array that
        // FoundState points into.
        decoded->put(d.FoundState->Symbol);
        // At the limit the model is not updated and the end marker is not read, so an item of
        // exactly this size ends as Limit, not as EndMarker.
        if (++written == limit) return PpmdDecodeEnd::Limit;
        nextContext(d, MinContext, decoded, encoded);
        MinContext = d.MaxContext;
        decNormalize(d, encoded);
    }
}
