#include "crypto/Sha1Blocks.h"

#include <cpuid.h>
#include <immintrin.h>

#include <utility>

namespace sha1 {
namespace {

constexpr uint32_t rol(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Twenty rounds of one function and constant. The message schedule is kept
// in sixteen words: W[i] is written over W[i - 16].
template <int First, typename F>
inline void twentyRounds(uint32_t (&v)[5], uint32_t (&w)[16], uint32_t k, F f) {
#pragma GCC unroll 20
    for (int i = First; i < First + 20; ++i) {
        if (i >= 16)
            w[i & 15] = rol(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        uint32_t const t = rol(v[0], 5) + f(v[1], v[2], v[3]) + v[4] + k + w[i & 15];
        v[4] = v[3];
        v[3] = v[2];
        v[2] = rol(v[1], 30);
        v[1] = v[0];
        v[0] = t;
    }
}

void compressOne(State& state, Block const& block) noexcept {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = block.w[i];
    uint32_t v[5] = {state.h[0], state.h[1], state.h[2], state.h[3], state.h[4]};
    auto choose = [](uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); };
    auto parity = [](uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; };
    auto majority = [](uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); };
    twentyRounds<0>(v, w, 0x5A827999, choose);
    twentyRounds<20>(v, w, 0x6ED9EBA1, parity);
    twentyRounds<40>(v, w, 0x8F1BBCDC, majority);
    twentyRounds<60>(v, w, 0xCA62C1D6, parity);
    for (int i = 0; i < 5; ++i)
        state.h[i] += v[i];
}

// The SHA extensions keep a, b, c, d in one register (a in the top lane) and
// e in the top lane of another; message words go in with the first word on
// top. Each group of four rounds is written once and run over every lane
// before the next group, so the lanes' round instructions overlap.
#define SHA_TARGET __attribute__((target("sha,sse4.1"), always_inline)) inline

struct Lane {
    __m128i abcd, e, previous;
    __m128i w[4];
};

template <int Group, size_t N>
SHA_TARGET void roundGroup(Lane (&lane)[N], Block const* block) {
    for (size_t k = 0; k < N; ++k) {
        Lane& l = lane[k];
        __m128i& w = l.w[Group % 4];
        if constexpr (Group < 4) {
            w = _mm_shuffle_epi32(
                _mm_loadu_si128(reinterpret_cast<__m128i const*>(block[k].w + 4 * Group)), 0x1B);
        } else {
            // w[i] = msg2(msg1(w[i-4], w[i-3]) ^ w[i-2], w[i-1])
            w = _mm_sha1msg2_epu32(
                _mm_xor_si128(_mm_sha1msg1_epu32(w, l.w[(Group + 1) % 4]), l.w[(Group + 2) % 4]),
                l.w[(Group + 3) % 4]);
        }
        __m128i const e = Group == 0 ? _mm_add_epi32(l.e, w) : _mm_sha1nexte_epu32(l.previous, w);
        l.previous = l.abcd;
        l.abcd = _mm_sha1rnds4_epu32(l.abcd, e, Group / 5);
    }
}

template <size_t N, int... Group>
SHA_TARGET void allGroups(Lane (&lane)[N], Block const* block,
                          std::integer_sequence<int, Group...>) {
    (roundGroup<Group>(lane, block), ...);
}

template <size_t N>
__attribute__((target("sha,sse4.1"))) void compressLanes(State* state, Block const* block) {
    Lane lane[N];
    for (size_t k = 0; k < N; ++k) {
        Lane& l = lane[k];
        l.abcd =
            _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(state[k].h)), 0x1B);
        l.e = _mm_set_epi32(static_cast<int>(state[k].h[4]), 0, 0, 0);
    }
    allGroups(lane, block, std::make_integer_sequence<int, 20>());
    for (size_t k = 0; k < N; ++k) {
        Lane& l = lane[k];
        // The feed-forward adds the state as it came in, read again.
        __m128i const abcdIn = _mm_loadu_si128(reinterpret_cast<__m128i const*>(state[k].h));
        __m128i const e = _mm_sha1nexte_epu32(
            l.previous, _mm_set_epi32(static_cast<int>(state[k].h[4]), 0, 0, 0));
        __m128i const abcd = _mm_add_epi32(_mm_shuffle_epi32(l.abcd, 0x1B), abcdIn);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(state[k].h), abcd);
        state[k].h[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
    }
}

#undef SHA_TARGET

}  // namespace

void compressPortable(State* state, Block const* block, size_t lanes) noexcept {
    for (size_t k = 0; k < lanes; ++k)
        compressOne(state[k], block[k]);
}

void compressShaExtensions(State* state, Block const* block, size_t lanes) noexcept {
    for (; lanes >= 4; lanes -= 4, state += 4, block += 4)
        compressLanes<4>(state, block);
    switch (lanes) {
        case 1:
            return compressLanes<1>(state, block);
        case 2:
            return compressLanes<2>(state, block);
        case 3:
            return compressLanes<3>(state, block);
        default:
            return;
    }
}

bool shaExtensionsAvailable() noexcept {
    // CPUID leaf 7's EBX bit 29 read directly: not every compiler's
    // __builtin_cpu_supports knows "sha".
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 29))) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}

Compress bestCompress() noexcept {
    static Compress const best =
        shaExtensionsAvailable() ? compressShaExtensions : compressPortable;
    return best;
}

}  // namespace sha1
