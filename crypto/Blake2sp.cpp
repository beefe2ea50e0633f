/*
 * Hashes a byte stream with eight BLAKE2s leaves and a root that digests their results. update
 * cuts the input at 64-byte boundaries and passes each piece through feed to the leaf whose turn
 * it is. The turn is kept in position between calls, so how the input is split into calls does not
 * change the digest. final closes the leaves in order, feeds their digests to the root and closes
 * the root.
 */
#include "crypto/Blake2sp.h"

#include <cstring>

namespace {

constexpr std::array<uint32_t, 8> kIv = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                         0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

constexpr size_t kBlock = 64;
constexpr uint32_t kFanout = 8;
constexpr uint32_t kDepth = 2;

uint32_t rotr(uint32_t x, unsigned int n) noexcept {
    return (x >> n) | (x << (32 - n));
}

uint32_t load32(uint8_t const* p) noexcept {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The caller adds this block's bytes to s.count before the call, because the count is mixed into
// v[12] and v[13] here.
void compress(Blake2sp::State& s, uint8_t const* block, bool last) noexcept {
    uint32_t m[16];
    for (size_t i = 0; i < 16; ++i)
        m[i] = load32(block + 4 * i);
    uint32_t v[16];
    for (size_t i = 0; i < 8; ++i) {
        v[i] = s.h[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= static_cast<uint32_t>(s.count);
    v[13] ^= static_cast<uint32_t>(s.count >> 32);
    if (last) {
        v[14] = ~v[14];
        // This second flag marks the last node of a level; the constructor sets it for leaf 7 and
        // for the root.
        if (s.lastNode) v[15] = ~v[15];
    }
    auto const g = [&](int a, int b, int c, int d, uint32_t x, uint32_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + y;
        v[d] = rotr(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 7);
    };
    for (auto const& r : kSigma) {
        g(0, 4, 8, 12, m[r[0]], m[r[1]]);
        g(1, 5, 9, 13, m[r[2]], m[r[3]]);
        g(2, 6, 10, 14, m[r[4]], m[r[5]]);
        g(3, 7, 11, 15, m[r[6]], m[r[7]]);
        g(0, 5, 10, 15, m[r[8]], m[r[9]]);
        g(1, 6, 11, 12, m[r[10]], m[r[11]]);
        g(2, 7, 8, 13, m[r[12]], m[r[13]]);
        g(3, 4, 9, 14, m[r[14]], m[r[15]]);
    }
    for (size_t i = 0; i < 8; ++i)
        s.h[i] ^= v[i] ^ v[i + 8];
}

// A node of the tree: digest 32, no key, fanout 8, depth 2, inner length
// 32, at offset and depth given.
void startNode(Blake2sp::State& s, uint32_t offset, uint32_t nodeDepth, bool lastNode) noexcept {
    s = Blake2sp::State{};
    s.h = kIv;
    // The first parameter word is 32 | 8 << 16 | 2 << 24 = 0x02080020; the key length in bits 8 to
    // 15 stays 0.
    s.h[0] ^= Blake2sp::kDigestSize | (kFanout << 16) | (kDepth << 24);
    s.h[2] ^= offset;
    // A leaf gets 0x20000000 here and the root 0x20010000.
    s.h[3] ^= (nodeDepth << 16) | (Blake2sp::kDigestSize << 24);
    s.lastNode = lastNode;
}

void feed(Blake2sp::State& s, uint8_t const* p, size_t size) noexcept {
    while (size > 0) {
        // A full block is compressed only when more follows: the last one
        // carries the final flags.
        if (s.filled == kBlock) {
            s.count += kBlock;
            compress(s, s.block.data(), false);
            s.filled = 0;
        }
        // With 40 bytes held and 100 given, the passes take 24, 64 and 12 bytes; two blocks are
        // compressed and 12 bytes stay held.
        size_t const take = size < kBlock - s.filled ? size : kBlock - s.filled;
        std::memcpy(s.block.data() + s.filled, p, take);
        s.filled += take;
        p += take;
        size -= take;
    }
}

void finish(Blake2sp::State& s, uint8_t* digest) noexcept {
    // The count takes in the held bytes but not the zeros that pad the block. A leaf without input
    // compresses one zero block with count 0.
    s.count += s.filled;
    std::memset(s.block.data() + s.filled, 0, kBlock - s.filled);
    compress(s, s.block.data(), true);
    for (size_t i = 0; i < 8; ++i)
        for (size_t b = 0; b < 4; ++b)
            digest[4 * i + b] = static_cast<uint8_t>(s.h[i] >> (8 * b));
}

}  // namespace

Blake2sp::Blake2sp() {
    for (size_t i = 0; i < kLeaves; ++i)
        startNode(leaves[i], static_cast<uint32_t>(i), 0, i == kLeaves - 1);
    startNode(root, 0, 1, true);
}

void Blake2sp::update(void const* data, size_t size) noexcept {
    auto const* p = static_cast<uint8_t const*>(data);
    while (size > 0) {
        size_t const leaf = position / kBlock;
        // At position 500, 100 bytes are split into 12 for leaf 7, 64 for leaf 0 and 24 for leaf
        // 1.
        size_t const take = size < kBlock - position % kBlock ? size : kBlock - position % kBlock;
        feed(leaves[leaf], p, take);
        position = (position + take) % (kLeaves * kBlock);
        p += take;
        size -= take;
    }
}

Blake2sp::Digest Blake2sp::final() noexcept {
    uint8_t leafDigests[kLeaves * kDigestSize];
    for (size_t i = 0; i < kLeaves; ++i)
        finish(leaves[i], leafDigests + i * kDigestSize);
    // The root takes 256 bytes whatever the message length, since leaves that got no input deliver
    // a digest too.
    feed(root, leafDigests, sizeof leafDigests);
    Digest digest{};
    finish(root, digest.data());
    return digest;
}
