#pragma once
// The scrambling of a self-extractor stub as the maker of a stub library
// applies it: the first min(n, 65535) bytes XORed with a one-byte counter
// that starts at that count (mod 256) and goes down by one per byte. A
// shift moves the counter's start, as a library made wrongly would.
#include <algorithm>
#include <cstddef>
#include <string>

namespace testsupport {

inline std::string scrambledStub(std::string stub, int shift = 0) {
    size_t const m = std::min<size_t>(stub.size(), 65535);
    auto key = static_cast<unsigned char>(m + static_cast<size_t>(shift));
    for (size_t i = 0; i < m; ++i)
        stub[i] = static_cast<char>(static_cast<unsigned char>(stub[i]) ^ key--);
    return stub;
}

}  // namespace testsupport
