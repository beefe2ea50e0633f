#include "formats/IsoRockRidgeNames.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <utility>

namespace {

using Byte = unsigned char;

constexpr uint64_t kSector = 2048;
constexpr uint64_t kFirstDescriptor = 16;
constexpr unsigned int kMostDescriptors = 32;
constexpr unsigned int kRootRecordAt = 156;
constexpr Byte kDirectoryFlag = 0x02;
constexpr Byte kMoreExtentsFlag = 0x80;
// A name entry's flags: the name goes on in the next name entry; the entry
// names "." or "..".
constexpr Byte kNameContinues = 0x01;
constexpr Byte kNameCurrent = 0x02;
constexpr Byte kNameParent = 0x04;
// Bounds of the walk: a name, the continuation areas of one record, the
// depth of the tree, the folders read.
constexpr size_t kMostNameBytes = 4096;
constexpr unsigned int kMostContinuations = 8;
constexpr unsigned int kMostDepth = 64;
constexpr size_t kMostFolders = size_t{1} << 16;

uint32_t le32(Byte const* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

// Whether [offset, offset + size) lies in the image.
bool inImage(uint64_t offset, uint64_t size, uint64_t imageSize) {
    return offset <= imageSize && size <= imageSize - offset;
}

// The names one record gives: the first name entry it holds itself (what
// the library reads) and the name in full, with the entries of its
// continuation areas.
struct RecordNames {
    bool named = false;
    std::string first;
    std::string whole;
};

class UseAreaReader {
  public:
    UseAreaReader(IsoReadAt const& read, uint64_t size) : readAt(read), imageSize(size) {}

    RecordNames names(Byte const* area, size_t size) {
        RecordNames result;
        bool continues = true;
        bool inRecord = true;
        std::set<std::pair<uint64_t, uint64_t>> seen;
        std::vector<Byte> more;
        for (unsigned int hop = 0;; ++hop) {
            uint64_t nextBlock = 0, nextOffset = 0, nextLength = 0;
            bool next = false;
            size_t at = 0;
            while (at + 4 <= size) {
                Byte const* const entry = area + at;
                unsigned int const length = entry[2];
                if (length < 4 || length > size - at) break;
                if (entry[0] == 'S' && entry[1] == 'T') break;
                if (entry[0] == 'N' && entry[1] == 'M' && length >= 5 && continues) {
                    Byte const flags = entry[4];
                    if (!(flags & (kNameCurrent | kNameParent))) {
                        std::string const piece(reinterpret_cast<char const*>(entry + 5),
                                                length - 5);
                        if (inRecord && !result.named) result.first = piece;
                        result.named = true;
                        if (result.whole.size() + piece.size() > kMostNameBytes) return result;
                        result.whole += piece;
                        continues = (flags & kNameContinues) != 0;
                    }
                } else if (entry[0] == 'C' && entry[1] == 'E' && length >= 28) {
                    nextBlock = le32(entry + 4);
                    nextOffset = le32(entry + 12);
                    nextLength = le32(entry + 20);
                    next = true;
                }
                at += length;
            }
            if (!next || !continues || hop >= kMostContinuations) return result;
            uint64_t const offset = nextBlock * kSector + nextOffset;
            if (nextLength == 0 || nextLength > kSector ||
                !inImage(offset, nextLength, imageSize) ||
                !seen.insert({nextBlock, nextOffset}).second)
                return result;
            more.assign(nextLength, 0);
            if (!readAt(offset, more.data(), static_cast<uint32_t>(nextLength))) return result;
            area = more.data();
            size = more.size();
            inRecord = false;
        }
    }

  private:
    IsoReadAt const& readAt;
    uint64_t imageSize;
};

// The name the library gives a record without a Rock Ridge name: the
// identifier without its version and a trailing dot.
std::string plainName(Byte const* identifier, size_t size) {
    std::string name(reinterpret_cast<char const*>(identifier), size);
    if (size_t const semicolon = name.find(';'); semicolon != std::string::npos)
        name.resize(semicolon);
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

struct Folder {
    uint64_t extent;
    uint64_t size;
    std::string firstPath;
    std::string wholePath;
    unsigned int depth;
};

}  // namespace

std::map<std::string, std::vector<std::string>> qzIsoRockRidgeLongNames(IsoReadAt const& readAt,
                                                                        uint64_t imageSize) {
    std::map<std::string, std::vector<std::string>> longNames;
    Byte sector[kSector];
    Byte root[34] = {};
    bool primary = false;
    for (unsigned int n = 0; n < kMostDescriptors && !primary; ++n) {
        uint64_t const at = (kFirstDescriptor + n) * kSector;
        if (!inImage(at, kSector, imageSize) || !readAt(at, sector, kSector)) return longNames;
        if (std::memcmp(sector + 1, "CD001", 5) != 0 || sector[0] == 255) return longNames;
        if (sector[0] == 1) {
            std::memcpy(root, sector + kRootRecordAt, sizeof root);
            primary = true;
        }
    }
    if (!primary) return longNames;

    UseAreaReader useArea(readAt, imageSize);
    std::set<uint64_t> visited;
    std::deque<Folder> folders{{le32(root + 2), le32(root + 10), "", "", 0}};
    // Bytes at the start of every system use area that precede its entries,
    // as the root's "." record declares.
    unsigned int skip = 0;
    bool first = true;
    while (!folders.empty() && visited.size() < kMostFolders) {
        Folder const folder = std::move(folders.front());
        folders.pop_front();
        if (!visited.insert(folder.extent).second) continue;
        uint64_t const start = folder.extent * kSector;
        if (!inImage(start, folder.size, imageSize)) continue;
        for (uint64_t done = 0; done < folder.size; done += kSector) {
            size_t const end = static_cast<size_t>(std::min<uint64_t>(kSector, folder.size - done));
            if (!readAt(start + done, sector, static_cast<uint32_t>(end))) break;
            for (size_t at = 0; at + 34 <= end;) {
                Byte const* const record = sector + at;
                unsigned int const length = record[0];
                if (length < 34 || length > end - at) break;
                at += length;
                unsigned int const nameLength = record[32];
                if (33 + nameLength > length) continue;
                unsigned int const useAt = 33 + nameLength + ((nameLength & 1) ? 0 : 1);
                if (first) {
                    // The root's "." record: SP, with the bytes to skip.
                    first = false;
                    if (useAt + 7 <= length && record[useAt] == 'S' && record[useAt + 1] == 'P')
                        skip = record[useAt + 6];
                }
                if (nameLength == 1 && record[33] <= 1) continue;  // "." and ".."
                Byte const flags = record[25];
                if (flags & kMoreExtentsFlag) continue;
                RecordNames names;
                if (useAt + skip < length)
                    names = useArea.names(record + useAt + skip, length - useAt - skip);
                if (!names.named) names.first = names.whole = plainName(record + 33, nameLength);
                std::string firstPath =
                    folder.firstPath.empty() ? names.first : folder.firstPath + '/' + names.first;
                std::string wholePath =
                    folder.wholePath.empty() ? names.whole : folder.wholePath + '/' + names.whole;
                if (firstPath != wholePath) longNames[firstPath].push_back(wholePath);
                if ((flags & kDirectoryFlag) && folder.depth + 1 < kMostDepth)
                    folders.push_back({le32(record + 2), le32(record + 10), std::move(firstPath),
                                       std::move(wholePath), folder.depth + 1});
            }
        }
    }
    return longNames;
}
