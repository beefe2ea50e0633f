#pragma once
// Tar blocks for tests: a valid 512-byte header in either checksum layout.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/FileBytes.h"

namespace testsupport {

// A 512-byte tar header for a file "a.txt" in the given checksum layout.
inline Bytes tarHeader(bool gnuChecksum = true) {
    Bytes h(512, 0);
    std::memcpy(h.data(), "a.txt", 5);
    std::memcpy(h.data() + 100, "0000644", 7);
    std::memcpy(h.data() + 108, "0001750", 7);
    std::memcpy(h.data() + 116, "0001750", 7);
    std::memcpy(h.data() + 124, "00000000012", 11);
    std::memcpy(h.data() + 136, "14540700000", 11);
    h[156] = '0';
    std::memcpy(h.data() + 257, "ustar  ", 8);
    unsigned sum = 8 * ' ';
    for (int i = 0; i < 512; ++i)
        if (i < 148 || i >= 156) sum += h[i];
    char field[9];
    if (gnuChecksum)
        std::snprintf(field, sizeof field, "%06o", sum);  // 6 digits, NUL, blank
    else
        std::snprintf(field, sizeof field, "%07o", sum);  // 7 digits, NUL
    std::memcpy(h.data() + 148, field, gnuChecksum ? 7 : 8);
    if (gnuChecksum) h[155] = ' ';
    return h;
}

// A GNU tar header of one entry: type '0' file, '1' hard link, '2' symbolic
// link, '3' character device, '6' FIFO. name and link fit in 100 bytes.
inline std::string tarEntryHeader(std::string const& name, unsigned int permissions, char type,
                                  std::string const& link, unsigned long long size,
                                  unsigned int major = 0, unsigned int minor = 0) {
    std::string h(512, '\0');
    // value in width octal digits and a NUL; a value too wide keeps its low digits.
    auto octal = [&](std::size_t at, std::size_t width, unsigned long long value) {
        for (std::size_t i = width; i-- > 0; value >>= 3)
            h[at + i] = static_cast<char>('0' + (value & 7));
        h[at + width] = '\0';
    };
    std::memcpy(&h[0], name.data(), name.size() < 100 ? name.size() : 100);
    octal(100, 7, permissions);
    octal(108, 7, 0);
    octal(116, 7, 0);
    octal(124, 11, size);
    octal(136, 11, 1614834367ull);
    h[156] = type;
    std::memcpy(&h[157], link.data(), link.size() < 100 ? link.size() : 100);
    std::memcpy(&h[257], "ustar  ", 8);
    octal(329, 7, major);
    octal(337, 7, minor);
    unsigned sum = 8 * ' ';
    for (int i = 0; i < 512; ++i)
        if (i < 148 || i >= 156) sum += static_cast<unsigned char>(h[i]);
    std::snprintf(&h[148], 8, "%06o", sum);
    h[155] = ' ';
    return h;
}

}  // namespace testsupport
