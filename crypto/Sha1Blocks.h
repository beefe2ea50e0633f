#pragma once
// SHA-1's compression function alone, over up to four independent states in
// lockstep: the PBKDF2 block chains of one derivation advance together, so
// the long latency of the SHA extensions' round instruction is spent on
// several chains at once. Padding and byte order are the caller's.
#include <cstddef>
#include <cstdint>

namespace sha1 {

constexpr size_t kMaxLanes = 4;

// The chaining value: a, b, c, d, e.
struct State {
    uint32_t h[5];
};

// One 64-byte message block as SHA-1 reads it: sixteen big-endian words,
// already read into native ones.
struct Block {
    uint32_t w[16];
};

constexpr State kInitial = {{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}};

// Compresses block[i] into state[i] for i below lanes; up to kMaxLanes
// run in lockstep.
using Compress = void (*)(State* state, Block const* block, size_t lanes) noexcept;

// Plain C++, on any CPU.
void compressPortable(State* state, Block const* block, size_t lanes) noexcept;
// The SHA extensions; only where shaExtensionsAvailable() says so.
void compressShaExtensions(State* state, Block const* block, size_t lanes) noexcept;
bool shaExtensionsAvailable() noexcept;

// The fastest this CPU runs, chosen once.
Compress bestCompress() noexcept;

}  // namespace sha1
