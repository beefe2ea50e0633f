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

// What one record's system use areas give: the first name entry it holds
// itself (what the library reads), the name and a link's target in full,
// with the entries of its continuation areas, and its relocation entries.
struct RecordNames {
    bool named = false;
    std::string first;
    std::string whole;
    std::string linkTarget;
    bool linkContinued = false;  // part of the target lies in a continuation area
    bool childLink = false;      // CL: the folder itself stands elsewhere
    uint64_t childExtent = 0;
    bool relocated = false;  // RE: a folder relocated here from its place
    bool damaged = false;
};

// A name, or a link target's component, never holds a slash or a NUL.
bool cleanPiece(Byte const* text, size_t size) {
    return std::none_of(text, text + size, [](Byte c) { return c == '/' || c == 0; });
}

class UseAreaReader {
  public:
    UseAreaReader(IsoReadAt const& read, uint64_t size) : readAt(read), imageSize(size) {}

    RecordNames names(Byte const* area, size_t size) {
        RecordNames result;
        bool continues = true;
        // A link's target: seen, going on in the next SL entry, the text
        // between its last component and the next one.
        bool linked = false;
        bool linkOpen = false;
        char const* separator = "";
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
                        Byte const* const text = entry + 5;
                        std::string const piece(reinterpret_cast<char const*>(text), length - 5);
                        if (inRecord && !result.named) result.first = piece;
                        result.named = true;
                        if (!cleanPiece(text, length - 5) ||
                            result.whole.size() + piece.size() > kMostNameBytes)
                            return refused(std::move(result));
                        result.whole += piece;
                        continues = (flags & kNameContinues) != 0;
                    }
                } else if (entry[0] == 'S' && entry[1] == 'L' && length >= 5 &&
                           (!linked || linkOpen)) {
                    linked = true;
                    linkOpen = (entry[4] & kNameContinues) != 0;
                    if (!inRecord) result.linkContinued = true;
                    if (!linkPieces(entry + 5, length - 5, result.linkTarget, separator))
                        return refused(std::move(result));
                } else if (entry[0] == 'C' && entry[1] == 'E' && length >= 28) {
                    nextBlock = le32(entry + 4);
                    nextOffset = le32(entry + 12);
                    nextLength = le32(entry + 20);
                    next = true;
                } else if (entry[0] == 'C' && entry[1] == 'L' && length >= 12) {
                    result.childLink = true;
                    result.childExtent = le32(entry + 4);
                } else if (entry[0] == 'R' && entry[1] == 'E') {
                    result.relocated = true;
                }
                at += length;
            }
            // What the record still lacks: the rest of its name or target,
            // or, with neither begun, whatever the next area holds.
            bool const unfinished = continues || linkOpen;
            if (!next || !(unfinished || !linked)) {
                if (hop > 0 && unfinished && (result.named || linkOpen))
                    return refused(std::move(result));
                return result;
            }
            uint64_t const offset = nextBlock * kSector + nextOffset;
            if (hop >= kMostContinuations || nextLength == 0 || nextLength > kSector ||
                !inImage(offset, nextLength, imageSize) ||
                !seen.insert({nextBlock, nextOffset}).second)
                return unfinished ? refused(std::move(result)) : result;
            more.assign(nextLength, 0);
            if (!readAt(offset, more.data(), static_cast<uint32_t>(nextLength)))
                return unfinished ? refused(std::move(result)) : result;
            area = more.data();
            size = more.size();
            inRecord = false;
        }
    }

  private:
    // The library's own name stays; the target is not given.
    static RecordNames refused(RecordNames result) {
        result.damaged = true;
        result.whole = result.first;
        result.linkTarget.clear();
        result.linkContinued = false;
        return result;
    }

    // The components of one SL entry onto target; false for a component cut
    // off by the entry's end, one holding a slash, or a target too long.
    static bool linkPieces(Byte const* data, size_t size, std::string& target,
                           char const*& separator) {
        constexpr Byte kComponentContinues = 0x01;
        constexpr Byte kComponentCurrent = 0x02;
        constexpr Byte kComponentParent = 0x04;
        constexpr Byte kComponentRoot = 0x08;
        for (size_t at = 0; at + 2 <= size;) {
            Byte const flags = data[at];
            size_t const length = data[at + 1];
            if (length > size - at - 2) return false;
            Byte const* const text = data + at + 2;
            at += 2 + length;
            target += separator;
            separator = "/";
            if (flags & kComponentRoot) {
                target += '/';
                separator = "";
            } else if (flags & kComponentParent) {
                target += "..";
            } else if (flags & kComponentCurrent) {
                target += '.';
            } else {
                if (!cleanPiece(text, length)) return false;
                target.append(reinterpret_cast<char const*>(text), length);
                if (flags & kComponentContinues) separator = "";
            }
            if (target.size() > kMostNameBytes) return false;
        }
        return true;
    }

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

// A child link or a relocated folder, held until the whole tree is read:
// a child link takes the relocated folder of its extent into its place.
struct Relocation {
    Folder folder;            // the record's own path; for a child link, the extent it names
    std::string parent;       // the library's path of the folder holding the record
    IsoRockRidgeEntry entry;  // what the record gives when it stays where it is
    bool differs = false;     // entry differs from what the library gives
    bool claimed = false;
    bool placed = false;  // a relocated folder that a child link took
};

using Entries = std::map<std::string, std::vector<IsoRockRidgeEntry>>;

}  // namespace

Entries qzIsoRockRidgeEntries(IsoReadAt const& readAt, uint64_t imageSize) {
    Entries entries;
    Byte sector[kSector];
    Byte root[34] = {};
    bool primary = false;
    for (unsigned int n = 0; n < kMostDescriptors && !primary; ++n) {
        uint64_t const at = (kFirstDescriptor + n) * kSector;
        if (!inImage(at, kSector, imageSize) || !readAt(at, sector, kSector)) return entries;
        if (std::memcmp(sector + 1, "CD001", 5) != 0 || sector[0] == 255) return entries;
        if (sector[0] == 1) {
            std::memcpy(root, sector + kRootRecordAt, sizeof root);
            primary = true;
        }
    }
    if (!primary) return entries;

    UseAreaReader useArea(readAt, imageSize);
    std::set<uint64_t> visited;
    std::deque<Folder> folders{{le32(root + 2), le32(root + 10), "", "", 0}};
    std::vector<Relocation> childLinks, relocated;
    // Per folder of the root, by the library's path: its entries.
    std::map<std::string, size_t> rootFolderEntries;
    // Bytes at the start of every system use area that precede its entries,
    // as the root's "." record declares.
    unsigned int skip = 0;
    bool first = true;
    while (!folders.empty() && visited.size() < kMostFolders) {
        while (!folders.empty() && visited.size() < kMostFolders) {
            Folder const folder = std::move(folders.front());
            folders.pop_front();
            if (!visited.insert(folder.extent).second) continue;
            uint64_t const start = folder.extent * kSector;
            if (!inImage(start, folder.size, imageSize)) continue;
            for (uint64_t done = 0; done < folder.size; done += kSector) {
                size_t const end =
                    static_cast<size_t>(std::min<uint64_t>(kSector, folder.size - done));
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
                    if (folder.depth == 1) ++rootFolderEntries[folder.firstPath];
                    RecordNames names;
                    if (useAt + skip < length)
                        names = useArea.names(record + useAt + skip, length - useAt - skip);
                    if (!names.named)
                        names.first = names.whole = plainName(record + 33, nameLength);
                    std::string firstPath = folder.firstPath.empty()
                                                ? names.first
                                                : folder.firstPath + '/' + names.first;
                    std::string wholePath = folder.wholePath.empty()
                                                ? names.whole
                                                : folder.wholePath + '/' + names.whole;
                    bool const differs =
                        firstPath != wholePath || names.damaged || names.linkContinued;
                    IsoRockRidgeEntry entry{wholePath, names.linkContinued ? names.linkTarget : "",
                                            names.damaged};
                    bool const folderRecord = (flags & kDirectoryFlag) != 0;
                    if (names.childLink && !folderRecord) {
                        childLinks.push_back({{names.childExtent, 0, std::move(firstPath),
                                               std::move(wholePath), folder.depth + 1},
                                              folder.firstPath,
                                              std::move(entry),
                                              differs});
                        continue;
                    }
                    if (names.relocated && folderRecord) {
                        relocated.push_back(
                            {{le32(record + 2), le32(record + 10), std::move(firstPath),
                              std::move(wholePath), folder.depth + 1},
                             folder.firstPath,
                             std::move(entry),
                             differs});
                        continue;
                    }
                    if (differs) entries[firstPath].push_back(std::move(entry));
                    if (folderRecord && folder.depth + 1 < kMostDepth)
                        folders.push_back({le32(record + 2), le32(record + 10),
                                           std::move(firstPath), std::move(wholePath),
                                           folder.depth + 1});
                }
            }
        }
        // A child link takes its relocated folder into its place, with what
        // that holds; the link's stand-in and the folder where it was put
        // are left out. The others stay as the library gives them.
        for (Relocation& link : childLinks) {
            if (link.claimed) continue;
            link.claimed = true;
            auto const found = std::find_if(relocated.begin(), relocated.end(), [&](auto& r) {
                return !r.claimed && r.folder.extent == link.folder.extent;
            });
            if (found == relocated.end() || visited.count(found->folder.extent) ||
                link.folder.depth >= kMostDepth) {
                // A link to no relocated folder (past the image, to the root,
                // to a folder on its own way up) is damage: its folder's
                // contents stay where the library puts them, and the
                // stand-in fails rather than pass as the folder.
                IsoRockRidgeEntry refused = link.entry;
                refused.linkTarget.clear();
                refused.damaged = true;
                entries[link.folder.firstPath].push_back(std::move(refused));
                continue;
            }
            found->claimed = found->placed = true;
            entries[link.folder.firstPath].push_back({});
            entries[found->folder.firstPath].push_back({link.folder.wholePath, "", false});
            folders.push_back({found->folder.extent, found->folder.size, found->folder.firstPath,
                               link.folder.wholePath, link.folder.depth});
        }
        if (!folders.empty()) continue;
        for (Relocation& folder : relocated) {
            if (folder.claimed) continue;
            folder.claimed = true;
            if (folder.differs) entries[folder.folder.firstPath].push_back(folder.entry);
            if (folder.folder.depth < kMostDepth) folders.push_back(folder.folder);
        }
    }
    // The relocation folder: one of the root that held relocated folders
    // only, all taken into their places.
    std::map<std::string, size_t> taken;
    for (Relocation const& folder : relocated)
        if (folder.placed && folder.folder.depth == 2) ++taken[folder.parent];
    for (auto const& [path, count] : taken)
        if (rootFolderEntries[path] == count) entries[path].assign(1, {});
    return entries;
}
