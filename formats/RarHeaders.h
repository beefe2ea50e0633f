#pragma once
// A walk over the blocks of one RAR volume (RAR 1.5 to 4 and RAR 5) that
// reads what libarchive does not report: which files are encrypted, their
// packed size, CRC, host system, method and DOS attributes, whether the
// headers themselves are encrypted, and whether the volume's end record
// announces a next volume, and the CRC-32 that a file's data must have.
// Only block headers are read, each bounded; the walk stops quietly at the
// first block that does not parse, keeping what it found before.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RarFileInfo {
    uint32_t flags = 0;  // unrar's header flags: 1 split before, 2 split after, 4 encrypted
    uint64_t packSize = 0;
    uint64_t unpSize = 0;
    uint32_t hostOS = 0;
    uint32_t crc = 0;
    // crc is the CRC-32 of the whole file's data: the header has one, the
    // file is not encrypted (RAR 5 then keeps a keyed form) and does not go
    // on in the next volume (there a part's CRC covers its packed bytes;
    // the last part's header has the file's).
    bool crcKnown = false;
    // RAR 5's BLAKE2sp of the file's data, on the same terms as crc.
    bool blake2Known = false;
    std::array<uint8_t, 32> blake2{};
    uint32_t dosTime = 0;  // RAR 4 only: MS-DOS date and time, 0 otherwise
    uint32_t method = 0;   // '0' (0x30) stored to '5' best
    uint32_t attributes = 0;
    bool folder = false;
    // The name as the header holds it (RAR 4: its bytes before a NUL,
    // RAR 5: UTF-8).
    std::string name;
};

struct RarVolumeInfo {
    bool recognised = false;        // a RAR signature was found
    bool rar5 = false;              // of RAR 5, whose names are UTF-8
    bool headersEncrypted = false;  // the file headers cannot be read without a password
    int continues = -1;             // 1 a next volume follows, 0 the last, -1 unknown
    // The file headers in order, continuations of a file split from the
    // volume before left out.
    std::vector<RarFileInfo> files;
    // The volume begins with the last part of a file split from the volume
    // before: that part's header, which holds the file's checks (crcKnown,
    // crc, blake2Known, blake2).
    bool endsSplitFile = false;
    RarFileInfo splitFileEnd;
    // The volume's first file block is a part of a file split from the
    // volume before (flags 1, and 2 when it goes on in the next volume):
    // its header, where its block begins and where its data ends. A reader
    // that did not read the file's start passes over it.
    struct Lead {
        bool present = false;
        uint64_t begin = 0;
        uint64_t end = 0;
        RarFileInfo file;
    };
    Lead lead;
    // The name of the file whose data goes on in the next volume (the last
    // file block is split after), or empty.
    std::string runsOn;
    // Where the volume stops short of its end block: the offset of the
    // first block cut off or not parsed, or of the data a cut cuts off;
    // kRarWhole when it ends as a volume ends, with its end block or, in
    // RAR 4 (whose oldest writers left it out), after a whole last block.
    // Not known (kRarWhole) when the headers are encrypted.
    static constexpr uint64_t kRarWhole = ~uint64_t{0};
    uint64_t cutAt = kRarWhole;
};

// Reads count bytes at offset into buffer; the bytes read (fewer at the
// end).
using RarReadAt = std::function<uint32_t(uint64_t offset, unsigned char* buffer, uint32_t count)>;

// Where the archive in a volume of size bytes starts: at 0, or after the
// program of a self-extractor (within the first megabyte). False when there
// is no RAR signature.
bool qzRarFindStart(RarReadAt const& read, uint64_t size, uint64_t& start);

// The walk over a volume of size bytes.
RarVolumeInfo qzRarScanVolume(RarReadAt const& read, uint64_t size);

// The same over a file; a file that cannot be opened is not recognised.
RarVolumeInfo qzRarScanFile(char const* path);
// Over bytes in memory (for tests and fuzzing).
RarVolumeInfo qzRarScanBytes(unsigned char const* data, uint64_t size);
