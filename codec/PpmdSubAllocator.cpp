// The PPMd sub-allocator: units of 12 bytes in 38 size classes, handed out
// from free lists, from the free gap of the units area, or from the top of
// the text area, with free blocks merged now and then.
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "codec/PpmdInternal.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

using namespace ppmd;

void BLK_NODE::insert(uint8_t* poolStart, void* block, int units) {
    auto* const p = static_cast<MEM_BLK*>(block);
    p->Stamp = FREE_STAMP;
    p->next = next;
    p->NU = static_cast<uint32_t>(units);
    next = static_cast<uint32_t>(static_cast<uint8_t*>(block) - poolStart);
    ++Stamp;
}

void* BLK_NODE::remove(uint8_t* poolStart) {
    auto* const p = reinterpret_cast<MEM_BLK*>(poolStart + next);
    next = p->next;
    --Stamp;
    return p;
}

namespace ppmd {

void InitSubAllocator(MEM_CTX& m) {
    std::memset(m.FreeList, 0, sizeof m.FreeList);
    m.pText = m.HeapStart;
    m.HiUnit = m.HeapStart + m.SubAllocatorSize;
    // Seven eighths of the pool, in whole units, for the units area.
    uint32_t const units = U2B(m.SubAllocatorSize / 8 / UNIT_SIZE * 7);
    m.LoUnit = m.UnitsStart = m.HiUnit - units;
    m.GlueCount = 0;
}

void UnitsCpy(void* to, void const* from, unsigned units) {
    std::memmove(to, from, U2B(units));
}

void SplitBlock(MEM_CTX& m, void* block, unsigned oldIndx, unsigned newIndx) {
    unsigned diff = m.Indx2Units[oldIndx] - m.Indx2Units[newIndx];
    uint8_t* p = static_cast<uint8_t*>(block) + U2B(m.Indx2Units[newIndx]);
    unsigned i = m.Units2Indx[diff - 1];
    if (m.Indx2Units[i] != diff) {
        // No class of that size: a block of the next smaller class and the
        // rest (at most 3 units) behind it.
        unsigned const k = m.Indx2Units[--i];
        m.FreeList[diff - k - 1].insert(m.HeapStart, p + U2B(k), static_cast<int>(diff - k));
        diff = k;
    }
    m.FreeList[i].insert(m.HeapStart, p, static_cast<int>(m.Indx2Units[i]));
}

// Merges runs of adjacent free blocks and sorts them into the lists again.
// The lists are walked class by class, each from its head; a block that
// absorbed its neighbours keeps its place, an absorbed one drops out (NU 0).
void GlueFreeBlocks(MEM_CTX& m) {
    uint8_t* const base = m.HeapStart;
    uint8_t* const poolEnd = m.end();
    // The free gap ends the merging from below; the order-0 context, always
    // the top unit, ends it at the top.
    if (m.LoUnit != m.HiUnit) reinterpret_cast<MEM_BLK*>(m.LoUnit)->Stamp = 0;

    uint32_t head = 0;
    uint32_t* tail = &head;
    for (unsigned i = 0; i < N_INDEXES; ++i) {
        uint32_t next = m.FreeList[i].next;
        m.FreeList[i].next = 0;
        m.FreeList[i].Stamp = 0;
        while (next != 0) {
            auto* const p = reinterpret_cast<MEM_BLK*>(base + next);
            uint32_t const following = p->next;
            if (p->NU != 0) {
                *tail = next;
                tail = &p->next;
                for (;;) {
                    uint8_t* const q = reinterpret_cast<uint8_t*>(p) + U2B(p->NU);
                    if (q + UNIT_SIZE > poolEnd) break;
                    auto* const p1 = reinterpret_cast<MEM_BLK*>(q);
                    if (p1->Stamp != FREE_STAMP || p1->NU == 0) break;
                    p->NU += p1->NU;
                    p1->NU = 0;
                }
            }
            next = following;
        }
    }
    *tail = 0;

    while (head != 0) {
        auto* p = reinterpret_cast<MEM_BLK*>(base + head);
        head = p->next;
        uint32_t sz = p->NU;
        if (sz == 0) continue;
        for (; sz > 128; sz -= 128, p += 128)
            m.FreeList[N_INDEXES - 1].insert(base, p, 128);
        unsigned i = m.Units2Indx[sz - 1];
        if (m.Indx2Units[i] != sz) {
            unsigned const k = sz - m.Indx2Units[--i];
            m.FreeList[k - 1].insert(base, p + (sz - k), static_cast<int>(k));
        }
        m.FreeList[i].insert(base, p, m.Indx2Units[i]);
    }
    m.GlueCount = 1u << 13;
}

void* AllocUnitsRare(MEM_CTX& m, unsigned indx) {
    if (m.GlueCount == 0) {
        GlueFreeBlocks(m);
        if (m.FreeList[indx].avail()) return m.FreeList[indx].remove(m.HeapStart);
    }
    unsigned i = indx;
    do {
        if (++i == N_INDEXES) {
            --m.GlueCount;
            uint32_t const bytes = U2B(m.Indx2Units[indx]);
            // At least one byte of text room must stay.
            if (static_cast<uint32_t>(m.UnitsStart - m.pText) > bytes) return m.UnitsStart -= bytes;
            return nullptr;
        }
    } while (!m.FreeList[i].avail());
    void* const block = m.FreeList[i].remove(m.HeapStart);
    SplitBlock(m, block, i, indx);
    return block;
}

void* AllocUnits(MEM_CTX& m, unsigned units) {
    unsigned const indx = m.Units2Indx[units - 1];
    if (m.FreeList[indx].avail()) return m.FreeList[indx].remove(m.HeapStart);
    uint32_t const bytes = U2B(m.Indx2Units[indx]);
    if (bytes <= static_cast<uint32_t>(m.HiUnit - m.LoUnit)) {
        void* const block = m.LoUnit;
        m.LoUnit += bytes;
        return block;
    }
    return AllocUnitsRare(m, indx);
}

void* AllocContext(MEM_CTX& m) {
    if (m.HiUnit != m.LoUnit) return m.HiUnit -= UNIT_SIZE;
    if (m.FreeList[0].avail()) return m.FreeList[0].remove(m.HeapStart);
    return AllocUnitsRare(m, 0);
}

void* ExpandUnits(MEM_CTX& m, void* array, unsigned oldUnits) {
    unsigned const i0 = m.Units2Indx[oldUnits - 1];
    unsigned const i1 = m.Units2Indx[oldUnits];
    if (i0 == i1) return array;
    void* const block = AllocUnits(m, oldUnits + 1);
    if (block) {
        UnitsCpy(block, array, oldUnits);
        m.FreeList[i0].insert(m.HeapStart, array, m.Indx2Units[i0]);
    }
    return block;
}

void* ShrinkUnits(MEM_CTX& m, void* array, unsigned oldUnits, unsigned newUnits) {
    unsigned const i0 = m.Units2Indx[oldUnits - 1];
    unsigned const i1 = m.Units2Indx[newUnits - 1];
    if (i0 == i1) return array;
    if (m.FreeList[i1].avail()) {
        void* const block = m.FreeList[i1].remove(m.HeapStart);
        UnitsCpy(block, array, newUnits);
        m.FreeList[i0].insert(m.HeapStart, array, m.Indx2Units[i0]);
        return block;
    }
    SplitBlock(m, array, i0, i1);
    return array;
}

void FreeUnits(MEM_CTX& m, void* block, unsigned units) {
    unsigned const indx = m.Units2Indx[units - 1];
    m.FreeList[indx].insert(m.HeapStart, block, m.Indx2Units[indx]);
}

void SpecialFreeUnit(MEM_CTX& m, void* unit) {
    if (static_cast<uint8_t*>(unit) != m.UnitsStart) {
        m.FreeList[0].insert(m.HeapStart, unit, 1);
    } else {
        *static_cast<uint32_t*>(unit) = FREE_STAMP;
        m.UnitsStart += UNIT_SIZE;
    }
}

void* MoveUnitsUp(MEM_CTX& m, void* array, unsigned units) {
    unsigned const indx = m.Units2Indx[units - 1];
    if (static_cast<uint8_t*>(array) > m.UnitsStart + 16 * 1024 ||
        m.offsetOf(array) > m.FreeList[indx].next)
        return array;
    void* const block = m.FreeList[indx].remove(m.HeapStart);
    UnitsCpy(block, array, units);
    if (static_cast<uint8_t*>(array) != m.UnitsStart)
        m.FreeList[indx].insert(m.HeapStart, array, m.Indx2Units[indx]);
    else
        m.UnitsStart += U2B(m.Indx2Units[indx]);
    return block;
}

void ExpandTextArea(MEM_CTX& m) {
    uint32_t count[N_INDEXES] = {};
    if (m.LoUnit != m.HiUnit) reinterpret_cast<MEM_BLK*>(m.LoUnit)->Stamp = 0;
    // The free blocks at the units start become text room; they are marked
    // (stamp 0) and then taken out of their lists.
    for (;;) {
        if (m.UnitsStart + UNIT_SIZE > m.end()) break;
        auto* const p = reinterpret_cast<MEM_BLK*>(m.UnitsStart);
        if (p->Stamp != FREE_STAMP || p->NU == 0) break;
        m.UnitsStart += U2B(p->NU);
        ++count[m.Units2Indx[(p->NU - 1) & 127]];
        p->Stamp = 0;
    }
    for (unsigned i = 0; i < N_INDEXES; ++i) {
        BLK_NODE* p = &m.FreeList[i];
        while (count[i] != 0 && p->next != 0) {
            while (p->next != 0 && m.at<MEM_BLK>(p->next)->Stamp == 0) {
                p->next = m.at<MEM_BLK>(p->next)->next;
                --m.FreeList[i].Stamp;
                if (--count[i] == 0) break;
            }
            if (count[i] == 0 || p->next == 0) break;
            p = m.at<BLK_NODE>(p->next);
        }
    }
}

}  // namespace ppmd

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
// Mapped past the pool's end: the model's searches read whole groups of
// states, up to 48 bytes beyond the last one.
constexpr size_t kSlack = 4096;
}  // namespace

MEM_CTX* StartSubAllocator(unsigned int size) {
    if (size < kPpmdMinMemory || size > kPpmdMaxMemory) throw QzException(QzErr::InvalidArgument);
    auto* const ctx = static_cast<MEM_CTX*>(std::calloc(1, sizeof(MEM_CTX)));
    if (!ctx) throw QzException(QzErr::OutOfMemory);
    size_t const bytes = size_t{size} << 20;
    // The model reads the pool all over: on huge pages (where the system
    // grants them) its contexts cost far fewer translation misses. Mapped
    // memory is zeroed, so nothing a run reads depends on what was there
    // before, and pages are only taken as the model reaches them.
    void* const mapped = mmap(nullptr, bytes + kHugePage + kSlack, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        std::free(ctx);
        throw QzException(QzErr::OutOfMemory);
    }
    auto* const base = static_cast<uint8_t*>(mapped);
    auto* const pool = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~uintptr_t{kHugePage - 1});
    if (pool != base) munmap(base, static_cast<size_t>(pool - base));
    size_t const tail = static_cast<size_t>(base + kHugePage - pool);
    if (tail != 0) munmap(pool + bytes + kSlack, tail);
    madvise(pool, bytes, MADV_HUGEPAGE);
    ctx->HeapStart = pool;
    ctx->SubAllocatorSize = static_cast<uint32_t>(bytes);
    return ctx;
}

void StopSubAllocator(MEM_CTX* ctx) {
    if (!ctx) return;
    if (ctx->SubAllocatorSize != 0) munmap(ctx->HeapStart, ctx->SubAllocatorSize + kSlack);
    std::free(ctx);
}

uint32_t GetUsedMemory(MEM_CTX* ctx) {
    if (!ctx) return 0;
    uint32_t used = ctx->SubAllocatorSize - static_cast<uint32_t>(ctx->HiUnit - ctx->LoUnit) -
                    static_cast<uint32_t>(ctx->UnitsStart - ctx->pText);
    for (unsigned i = 0; i < N_INDEXES; ++i)
        used -= U2B(ctx->Indx2Units[i]) * ctx->FreeList[i].Stamp;
    return used;
}
