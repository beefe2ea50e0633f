#pragma once
// BLAKE2sp (RFC 7693's BLAKE2s, eight leaves in parallel, 32-byte digest):
// the file hash of RAR 5. Unkeyed. The message goes to the leaves in
// 64-byte blocks, round robin; the root hashes the eight leaf digests.
#include <array>
#include <cstddef>
#include <cstdint>

class Blake2sp {
  public:
    static constexpr size_t kDigestSize = 32;
    using Digest = std::array<uint8_t, kDigestSize>;

    Blake2sp();
    void update(void const* data, size_t size) noexcept;
    // The digest of all bytes given; the hash is not used after.
    Digest final() noexcept;

    // One BLAKE2s of the tree: its chain value, the block kept back (the
    // last block is compressed with the final flags) and the byte count.
    struct State {
        std::array<uint32_t, 8> h{};
        std::array<uint8_t, 64> block{};
        size_t filled = 0;
        uint64_t count = 0;
        bool lastNode = false;
    };

  private:
    static constexpr size_t kLeaves = 8;
    static constexpr size_t kBlock = 64;

    std::array<State, kLeaves> leaves;
    State root;
    size_t position = 0;  // bytes given so far modulo kLeaves * kBlock
};
