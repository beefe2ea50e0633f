#pragma once
// Tar blocks for tests: a valid 512-byte header in either checksum layout.
#include <cstdio>
#include <cstring>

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

}  // namespace testsupport
