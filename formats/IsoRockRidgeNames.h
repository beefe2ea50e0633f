#pragma once
// The whole Rock Ridge tree of an ISO 9660 image, as far as the codec
// library does not read it: a name or a link target continued in another
// sector (the library reads only what a directory record holds itself, so
// these come out cut), and folders relocated below the depth of 8 (the
// library shows the child link as an empty file and the folder under the
// relocation folder). This walks the primary tree for names only and tells,
// for every path the library gives, what the entry is in full.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Reads size bytes at offset of the image; false when it cannot.
using IsoReadAt = std::function<bool(uint64_t offset, unsigned char* data, uint32_t size)>;

struct IsoRockRidgeEntry {
    // The whole path (UTF-8, '/' between the names); empty: the entry is
    // left out (a child link's stand-in, a relocated folder in its place of
    // relocation, the relocation folder).
    std::string path;
    // A link's target when part of it lies in a continuation area; else empty.
    std::string linkTarget;
    // The name or the target was refused (a continuation area that loops,
    // lies outside the image or goes on too long; a slash in a name): the
    // path is the library's own.
    bool damaged = false;
    bool operator==(IsoRockRidgeEntry const&) const = default;
};

// Per path as the library gives it, the entries of that path in the tree's
// order, for the entries that differ from what the library gives only.
// Loops and entries outside the image are refused.
std::map<std::string, std::vector<IsoRockRidgeEntry>> qzIsoRockRidgeEntries(IsoReadAt const& readAt,
                                                                            uint64_t imageSize);
