#pragma once
// The first entry of a ZIP archive a peer wrote, read straight from its
// local header: enough for the crypto tests to decrypt the entry's bytes
// with our streams, without the ZIP reader.
#include <cstdint>
#include <string>

namespace cryptotest {

struct ZipEntryBytes {
    bool found = false;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dosDateTime = 0;  // date high, time low
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    std::string extra;
    std::string data;  // the compressedSize bytes after the header
};

inline uint32_t le(std::string const& s, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The first local header of archive. A data descriptor's sizes are taken
// from the central directory entry of the same item.
inline ZipEntryBytes firstEntry(std::string const& archive) {
    ZipEntryBytes e;
    if (archive.size() < 30 || le(archive, 0, 4) != 0x04034b50) return e;
    e.flags = static_cast<uint16_t>(le(archive, 6, 2));
    e.method = static_cast<uint16_t>(le(archive, 8, 2));
    e.dosDateTime = le(archive, 12, 2) << 16 | le(archive, 10, 2);
    e.crc = le(archive, 14, 4);
    e.compressedSize = le(archive, 18, 4);
    uint32_t const nameLength = le(archive, 26, 2), extraLength = le(archive, 28, 2);
    if (e.flags & 0x0008) {
        size_t const central = archive.find("PK\x01\x02");
        if (central == std::string::npos) return e;
        e.crc = le(archive, central + 16, 4);
        e.compressedSize = le(archive, central + 20, 4);
    }
    size_t const start = 30 + nameLength + extraLength;
    if (start + e.compressedSize > archive.size()) return e;
    e.extra = archive.substr(30 + nameLength, extraLength);
    e.data = archive.substr(start, e.compressedSize);
    e.found = true;
    return e;
}

}  // namespace cryptotest
