#include "crypto/CrcTable.h"

#include <immintrin.h>
#include <zlib.h>

#include <type_traits>

static_assert(sizeof(z_crc_t) == sizeof(uint32_t), "zlib's table entries are 32 bits");

uint32_t const* CrcTable::entries() noexcept {
    static uint32_t const* const table = reinterpret_cast<uint32_t const*>(get_crc_table());
    return table;
}

namespace {

// zlib's crc32 inverts the register on entry and exit; undoing both gives the
// raw step over its multi-byte loop.
uint32_t zlibStep(unsigned char const* data, uint32_t size, uint32_t reg) noexcept {
    return ~static_cast<uint32_t>(crc32(~reg & 0xFFFFFFFFu, data, size));
}

// Carry-less multiplication folding (the reflected CRC over GF(2)): four
// 128-bit accumulators move 64 bytes ahead per step, multiplied by
// x^(512+32) and x^(512-32) mod P; they are then folded into one by the
// 128-bit distance constants, cut to 64 and 32 bits, and reduced by
// Barrett's method with P and floor(x^64 / P). With 512-bit registers four
// accumulators of four lanes move 256 bytes a step (the 2048-bit distance)
// and are folded into the four 128-bit ones. Each constant is the remainder
// bit-reflected into 33 bits.
constexpr long long kFold2048Low = 0x11542778a;
constexpr long long kFold2048High = 0x1322d1430;
constexpr long long kFold512Low = 0x154442bd4;
constexpr long long kFold512High = 0x1c6e41596;
constexpr long long kFold128Low = 0x1751997d0;
constexpr long long kFold128High = 0x0ccaa009e;
constexpr long long kFold64 = 0x163cd6124;
constexpr long long kPolynomial = 0x1db710641;
constexpr long long kBarrettMu = 0x1f7011641;
constexpr uint32_t kFoldMinimum = 64;
constexpr uint32_t kWideMinimum = 512;

#define QZ_CRC_NARROW __attribute__((target("pclmul,sse4.1")))
#define QZ_CRC_WIDE __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

QZ_CRC_NARROW inline __m128i fold(__m128i value, __m128i constants, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(value, constants, 0x00),
                                       _mm_clmulepi64_si128(value, constants, 0x11)),
                         next);
}

QZ_CRC_NARROW inline __m128i load(unsigned char const* at) {
    return _mm_loadu_si128(reinterpret_cast<__m128i const*>(at));
}

// The four accumulators stand for the bytes before p; the bytes after the
// last whole 16 go through zlib.
QZ_CRC_NARROW uint32_t finish(__m128i x0, __m128i x1, __m128i x2, __m128i x3,
                              unsigned char const* p, uint32_t size) noexcept {
    __m128i const by512 = _mm_set_epi64x(kFold512High, kFold512Low);
    __m128i const by128 = _mm_set_epi64x(kFold128High, kFold128Low);
    while (size >= 64) {
        x0 = fold(x0, by512, load(p));
        x1 = fold(x1, by512, load(p + 16));
        x2 = fold(x2, by512, load(p + 32));
        x3 = fold(x3, by512, load(p + 48));
        p += 64;
        size -= 64;
    }
    x0 = fold(x0, by128, x1);
    x0 = fold(x0, by128, x2);
    x0 = fold(x0, by128, x3);
    while (size >= 16) {
        x0 = fold(x0, by128, load(p));
        p += 16;
        size -= 16;
    }
    __m128i const low32 = _mm_set_epi32(0, 0, 0, -1);
    // 128 to 64 bits, which also appends the 32 zero bits of the remainder.
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, by128, 0x10));
    // 64 to 32 bits.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), _mm_set_epi64x(0, kFold64), 0x00);
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 4), t);
    __m128i const barrett = _mm_set_epi64x(kBarrettMu, kPolynomial);
    t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10), low32);
    t = _mm_clmulepi64_si128(t, barrett, 0x00);
    x0 = _mm_xor_si128(x0, t);
    uint32_t const folded = static_cast<uint32_t>(_mm_extract_epi32(x0, 1));
    return size != 0 ? zlibStep(p, size, folded) : folded;
}

// size >= kFoldMinimum.
QZ_CRC_NARROW uint32_t foldStep(unsigned char const* p, uint32_t size, uint32_t reg) noexcept {
    __m128i const x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    return finish(x0, load(p + 16), load(p + 32), load(p + 48), p + 64, size - 64);
}

QZ_CRC_WIDE inline __m512i foldWide(__m512i value, __m512i constants, __m512i next) {
    // 0x96: the three-way exclusive or.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(value, constants, 0x00),
                                     _mm512_clmulepi64_epi128(value, constants, 0x11), next, 0x96);
}

// size >= kWideMinimum.
QZ_CRC_WIDE uint32_t wideStep(unsigned char const* p, uint32_t size, uint32_t reg) noexcept {
    __m512i const by2048 =
        _mm512_set_epi64(kFold2048High, kFold2048Low, kFold2048High, kFold2048Low, kFold2048High,
                         kFold2048Low, kFold2048High, kFold2048Low);
    __m512i const by512 = _mm512_set_epi64(kFold512High, kFold512Low, kFold512High, kFold512Low,
                                           kFold512High, kFold512Low, kFold512High, kFold512Low);
    __m512i const start = _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg)));
    __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(p), start);
    __m512i z1 = _mm512_loadu_si512(p + 64);
    __m512i z2 = _mm512_loadu_si512(p + 128);
    __m512i z3 = _mm512_loadu_si512(p + 192);
    p += 256;
    size -= 256;
    while (size >= 256) {
        z0 = foldWide(z0, by2048, _mm512_loadu_si512(p));
        z1 = foldWide(z1, by2048, _mm512_loadu_si512(p + 64));
        z2 = foldWide(z2, by2048, _mm512_loadu_si512(p + 128));
        z3 = foldWide(z3, by2048, _mm512_loadu_si512(p + 192));
        p += 256;
        size -= 256;
    }
    z0 = foldWide(z0, by512, z1);
    z0 = foldWide(z0, by512, z2);
    z0 = foldWide(z0, by512, z3);
    // The zero-masked lane extraction: the plain one leaves gcc warning of
    // its undefined pass-through operand.
    return finish(_mm512_maskz_extracti32x4_epi32(0xF, z0, 0),
                  _mm512_maskz_extracti32x4_epi32(0xF, z0, 1),
                  _mm512_maskz_extracti32x4_epi32(0xF, z0, 2),
                  _mm512_maskz_extracti32x4_epi32(0xF, z0, 3), p, size);
}

enum class Folding { None, Narrow, Wide };

Folding folding() noexcept {
    static Folding const best = [] {
        if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("sse4.1"))
            return Folding::None;
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq"))
            return Folding::Wide;
        return Folding::Narrow;
    }();
    return best;
}

}  // namespace

uint32_t qzcrc32(void const* data, uint32_t size, uint32_t reg) noexcept {
    if (!data || size == 0) return reg;
    auto const* const bytes = static_cast<unsigned char const*>(data);
    if (size >= kFoldMinimum) {
        Folding const how = folding();
        if (how == Folding::Wide && size >= kWideMinimum) return wideStep(bytes, size, reg);
        if (how != Folding::None) return foldStep(bytes, size, reg);
    }
    return zlibStep(bytes, size, reg);
}
