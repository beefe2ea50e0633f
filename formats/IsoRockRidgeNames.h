#pragma once
// The whole Rock Ridge names of an ISO 9660 image. The codec library reads
// only the name entry a directory record holds itself, so a longer name,
// continued in another sector, comes out cut. This walks the primary tree
// for names only and tells, for every path the library gives, the path in
// full.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Reads size bytes at offset of the image; false when it cannot.
using IsoReadAt = std::function<bool(uint64_t offset, unsigned char* data, uint32_t size)>;

// Per path as the library gives it (UTF-8, '/' between the names), the
// whole paths in the tree's order, for the paths that differ only. Damaged
// input gives what could be read; loops and entries outside the image are
// refused.
std::map<std::string, std::vector<std::string>> qzIsoRockRidgeLongNames(IsoReadAt const& readAt,
                                                                        uint64_t imageSize);
