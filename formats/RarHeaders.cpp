#include "formats/RarHeaders.h"

#include <sys/stat.h>
#include <cstdio>
#include <cstring>

#include "crypto/CrcTable.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzException.h"

namespace {

constexpr unsigned char kSignature4[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr unsigned char kSignature5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// A self-extractor's program stands in front of the signature.
constexpr uint32_t kSignatureSearch = 1u << 20;
// unrar's own limits on one header.
constexpr uint32_t kMaxHeader5 = 2u << 20;
constexpr size_t kMaxFiles = 1u << 20;

// RAR 4 block types and flags.
constexpr uint8_t kMainHead = 0x73;
constexpr uint8_t kFileHead = 0x74;
constexpr uint8_t kNewSubHead = 0x7A;
constexpr uint8_t kEndArcHead = 0x7B;
constexpr uint16_t kLongBlock = 0x8000;
constexpr uint16_t kMainPassword = 0x0080;
constexpr uint16_t kFileLarge = 0x0100;
constexpr uint16_t kFileWindowMask = 0x00E0;
constexpr uint16_t kEndNextVolume = 0x0001;
constexpr uint32_t kFileFixed4 = 32 - 7;  // the file header's fields after the generic 7 bytes

// RAR 5 header types and flags.
constexpr uint64_t kType5File = 2;
constexpr uint64_t kType5Crypt = 4;
constexpr uint64_t kType5End = 5;
constexpr uint64_t kFlag5Extra = 0x1;
constexpr uint64_t kFlag5Data = 0x2;
constexpr uint64_t kFlag5SplitBefore = 0x8;
constexpr uint64_t kFlag5SplitAfter = 0x10;
constexpr uint64_t kFile5Folder = 0x1;
constexpr uint64_t kFile5Time = 0x2;
constexpr uint64_t kFile5Crc = 0x4;
constexpr uint64_t kExtra5Crypt = 0x1;
constexpr uint64_t kExtra5Hash = 0x2;
constexpr uint64_t kHash5Blake2 = 0;
constexpr uint64_t kEnd5NotLast = 0x1;
constexpr uint32_t kHost5Windows = 0;
constexpr uint32_t kHostWindows = 2;  // unrar's numbers
constexpr uint32_t kHostUnix = 3;

// A RAR 5 variable-length number: 7 bits a byte, low first, at most 10
// bytes. A number that does not end in the record throws 104.
uint64_t loadVint(unsigned char const*& p, uint32_t& remaining) {
    uint64_t value = 0;
    for (unsigned int shift = 0; shift < 70; shift += 7) {
        uint8_t byte = 0;
        p = qzLoadVerifyBYTE(p, remaining, byte);
        if (shift < 64) value |= uint64_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80)) return value;
    }
    throw QzException(QzErr::InvalidArgument);
}

class Walker {
  public:
    Walker(RarReadAt const& reader, uint64_t length) : read(reader), size(length) {}

    RarVolumeInfo walk() {
        uint64_t start = 0;
        bool rar5 = false;
        if (!findSignature(start, rar5)) return info;
        info.recognised = true;
        info.rar5 = rar5;
        bool ended = false;
        try {
            ended = rar5 ? walk5(start + sizeof kSignature5) : walk4(start + sizeof kSignature4);
        } catch (QzException const&) {
            // Damage: what was read before it stands.
        }
        if (!ended && !info.headersEncrypted) info.cutAt = cutAt;
        return info;
    }

    bool findSignature(uint64_t& start, bool& rar5) {
        uint32_t const window =
            static_cast<uint32_t>(size < kSignatureSearch ? size : kSignatureSearch);
        if (!fill(0, window)) return false;
        for (uint32_t i = 0; i + sizeof kSignature4 <= window; ++i) {
            unsigned char const* const p = block.data() + i;
            if (std::memcmp(p, kSignature4, 6) != 0) continue;
            if (p[6] == 0x00) {
                start = i;
                rar5 = false;
                return true;
            }
            if (i + sizeof kSignature5 <= window &&
                std::memcmp(p, kSignature5, sizeof kSignature5) == 0) {
                start = i;
                rar5 = true;
                return true;
            }
        }
        return false;
    }

  private:
    bool fill(uint64_t offset, uint32_t count) {
        if (offset > size || count > size - offset) return false;
        block.resize(count);
        return count == 0 || read(offset, block.data(), count) == count;
    }

    // Each walk answers whether the volume ended as it should; when it did
    // not, cutAt is where it stopped.
    bool walk4(uint64_t offset) {
        while (offset < size) {
            cutAt = offset;
            if (!fill(offset, 7)) return false;
            uint32_t left = 7;
            unsigned char const* p = block.data() + 2;
            uint8_t type = 0;
            uint16_t flags = 0, headSize = 0;
            p = qzLoadVerifyBYTE(p, left, type);
            p = qzLoadVerifyUINT16(p, left, flags, true);
            p = qzLoadVerifyUINT16(p, left, headSize, true);
            if (headSize < 7 || !fill(offset, headSize)) return false;
            uint64_t dataSize = 0;
            bool const carriesSize =
                (flags & kLongBlock) || type == kFileHead || type == kNewSubHead;
            if (carriesSize && headSize >= 11) dataSize = qzLoadUINT32(block.data() + 7);
            if (type == kMainHead && (flags & kMainPassword)) {
                info.headersEncrypted = true;
                return false;
            }
            if (type == kEndArcHead) {
                info.continues = (flags & kEndNextVolume) ? 1 : 0;
                return true;
            }
            if (type == kFileHead) dataSize = readFile4(flags, headSize);
            uint64_t const next = offset + headSize + dataSize;
            if (next <= offset) return false;
            if (type == kFileHead) noteFile(flags & 0x07u, offset, next);
            cutAt = offset + headSize;
            offset = next;
        }
        if (offset > size) return false;
        // No end block: a whole last block is how the oldest writers ended.
        cutAt = size;
        return true;
    }

    // The file header in block; its data size.
    uint64_t readFile4(uint16_t flags, uint16_t headSize) {
        uint32_t left = headSize - 7u;
        if (left < kFileFixed4) throw QzException(QzErr::InvalidArgument);
        unsigned char const* p = block.data() + 7;
        uint32_t pack = 0, unp = 0, crc = 0, time = 0, attributes = 0;
        uint8_t host = 0, version = 0, method = 0;
        uint16_t nameSize = 0;
        p = qzLoadVerifyUINT32(p, left, pack, true);
        p = qzLoadVerifyUINT32(p, left, unp, true);
        p = qzLoadVerifyBYTE(p, left, host);
        p = qzLoadVerifyUINT32(p, left, crc, true);
        p = qzLoadVerifyUINT32(p, left, time, true);
        p = qzLoadVerifyBYTE(p, left, version);
        p = qzLoadVerifyBYTE(p, left, method);
        p = qzLoadVerifyUINT16(p, left, nameSize, true);
        p = qzLoadVerifyUINT32(p, left, attributes, true);
        uint64_t packSize = pack, unpSize = unp;
        if (flags & kFileLarge) {
            uint32_t highPack = 0, highUnp = 0;
            p = qzLoadVerifyUINT32(p, left, highPack, true);
            p = qzLoadVerifyUINT32(p, left, highUnp, true);
            packSize |= uint64_t{highPack} << 32;
            unpSize |= uint64_t{highUnp} << 32;
        }
        bool const splitAfter = (flags & 0x02) != 0;
        bool const encrypted = (flags & 0x04) != 0;
        // A Unicode name follows its plain form after a NUL.
        std::string name(reinterpret_cast<char const*>(p), left < nameSize ? left : nameSize);
        name.resize(std::strlen(name.c_str()));
        if ((flags & 0x01) && !splitAfter && !encrypted && info.files.empty()) {
            info.endsSplitFile = true;
            info.splitFileEnd.crc = crc;
            info.splitFileEnd.crcKnown = true;
        }
        if (!(flags & 0x01)) {
            RarFileInfo file;
            file.flags = flags & 0x07u;
            file.packSize = packSize;
            file.unpSize = unpSize;
            file.hostOS = host;
            file.crc = crc;
            file.crcKnown = !splitAfter && !encrypted;
            file.dosTime = time;
            file.method = method;
            file.attributes = attributes;
            file.folder = (flags & kFileWindowMask) == kFileWindowMask;
            file.name = name;
            add(file);
        }
        lastFile = RarFileInfo{};
        lastFile.packSize = packSize;
        lastFile.unpSize = unpSize;
        lastFile.method = method;
        lastFile.hostOS = host;
        lastFile.dosTime = time;
        lastFile.attributes = attributes;
        lastFile.name = name;
        return packSize;
    }

    // After the file block from begin to end whose header is lastFile, with
    // the split flags (1 before, 2 after) and 4 when encrypted.
    void noteFile(uint32_t flags, uint64_t begin, uint64_t end) {
        lastFile.flags = flags;
        info.runsOn = (flags & 0x02) ? lastFile.name : std::string();
        bool const first = !fileSeen;
        fileSeen = true;
        if (!first || !(flags & 0x01)) return;
        info.lead.present = true;
        info.lead.begin = begin;
        info.lead.end = end;
        info.lead.file = lastFile;
    }

    bool walk5(uint64_t offset) {
        while (offset < size) {
            cutAt = offset;
            // CRC32, then the header size as at most 3 bytes of a number.
            if (!fill(offset, size - offset < 7 ? static_cast<uint32_t>(size - offset) : 7))
                return false;
            uint32_t left = static_cast<uint32_t>(block.size());
            if (left < 5) return false;
            uint32_t const storedCrc = qzLoadUINT32(block.data());
            unsigned char const* p = block.data() + 4;
            left -= 4;
            uint32_t const before = left;
            uint64_t const headerSize = loadVint(p, left);
            uint32_t const sizeBytes = before - left;
            if (headerSize == 0 || headerSize > kMaxHeader5) return false;
            uint32_t const sizeCrc = qzcrc32(block.data() + 4, sizeBytes, 0xFFFFFFFFu);
            uint64_t const headerStart = offset + 4 + sizeBytes;
            if (!fill(headerStart, static_cast<uint32_t>(headerSize))) return false;
            // The CRC covers the header from its size on: one that differs
            // is damage there, whatever the header says.
            if ((qzcrc32(block.data(), static_cast<uint32_t>(headerSize), sizeCrc) ^ 0xFFFFFFFFu) !=
                storedCrc)
                return false;
            p = block.data();
            left = static_cast<uint32_t>(headerSize);
            uint64_t const type = loadVint(p, left);
            uint64_t const flags = loadVint(p, left);
            uint64_t extraSize = 0, dataSize = 0;
            if (flags & kFlag5Extra) extraSize = loadVint(p, left);
            if (flags & kFlag5Data) dataSize = loadVint(p, left);
            if (extraSize > left) return false;
            if (type == kType5Crypt) {
                info.headersEncrypted = true;
                return false;
            }
            if (type == kType5End) {
                // An end block without its flags is taken as the last.
                info.continues = (left != 0 && (loadVint(p, left) & kEnd5NotLast)) ? 1 : 0;
                return true;
            }
            if (type == kType5File) {
                lastFile = RarFileInfo{};
                try {
                    readFile5(p, left, flags, dataSize, block.data() + (headerSize - extraSize),
                              static_cast<uint32_t>(extraSize));
                } catch (QzException const&) {
                    // A continuation is read only for its CRC: the walk goes on
                    // without it.
                    if (!(flags & kFlag5SplitBefore)) throw;
                }
            }
            uint64_t const next = headerStart + headerSize + dataSize;
            if (next <= offset || next < headerStart) return false;
            if (type == kType5File) {
                uint32_t const split = ((flags & kFlag5SplitBefore) ? 0x01u : 0u) |
                                       ((flags & kFlag5SplitAfter) ? 0x02u : 0u);
                noteFile(split | (lastFile.flags & 0x04u), offset, next);
            }
            cutAt = headerStart + headerSize;
            offset = next;
        }
        // RAR 5 always ends with its end block.
        if (offset == size) cutAt = size;
        return false;
    }

    void readFile5(unsigned char const* p, uint32_t left, uint64_t flags, uint64_t dataSize,
                   unsigned char const* extra, uint32_t extraLeft) {
        uint64_t const fileFlags = loadVint(p, left);
        RarFileInfo file;
        file.unpSize = loadVint(p, left);
        file.attributes = static_cast<uint32_t>(loadVint(p, left));
        if (fileFlags & kFile5Time) {
            uint32_t mtime = 0;
            p = qzLoadVerifyUINT32(p, left, mtime, true);
        }
        if (fileFlags & kFile5Crc) p = qzLoadVerifyUINT32(p, left, file.crc, true);
        uint64_t const compression = loadVint(p, left);
        uint64_t const host = loadVint(p, left);
        // The name, where the header holds it whole; the walk needs it only
        // to tell the parts of one file across volumes.
        try {
            uint64_t const nameSize = loadVint(p, left);
            if (nameSize <= left)
                file.name.assign(reinterpret_cast<char const*>(p), static_cast<size_t>(nameSize));
        } catch (QzException const&) {
        }
        file.packSize = dataSize;
        file.method = 0x30u + static_cast<uint32_t>((compression >> 7) & 0x7);
        file.hostOS = host == kHost5Windows ? kHostWindows : kHostUnix;
        file.folder = (fileFlags & kFile5Folder) != 0;
        if (flags & kFlag5SplitAfter) file.flags |= 0x02;
        bool const crcKnown = (fileFlags & kFile5Crc) && !(flags & kFlag5SplitAfter);
        while (extraLeft > 0) {
            uint64_t const recordSize = loadVint(extra, extraLeft);
            if (recordSize == 0 || recordSize > extraLeft) break;
            unsigned char const* record = extra;
            uint32_t recordLeft = static_cast<uint32_t>(recordSize);
            uint64_t const recordType = loadVint(record, recordLeft);
            if (recordType == kExtra5Crypt) file.flags |= 0x04;
            if (recordType == kExtra5Hash && loadVint(record, recordLeft) == kHash5Blake2 &&
                recordLeft >= file.blake2.size()) {
                std::memcpy(file.blake2.data(), record, file.blake2.size());
                file.blake2Known = !(flags & kFlag5SplitAfter);
            }
            extra += recordSize;
            extraLeft -= static_cast<uint32_t>(recordSize);
        }
        file.crcKnown = crcKnown && !(file.flags & 0x04);
        file.blake2Known = file.blake2Known && !(file.flags & 0x04);
        lastFile = file;
        if (flags & kFlag5SplitBefore) {
            if ((file.crcKnown || file.blake2Known) && info.files.empty()) {
                info.endsSplitFile = true;
                info.splitFileEnd = file;
            }
            return;
        }
        add(file);
    }

    void add(RarFileInfo const& file) {
        if (info.files.size() >= kMaxFiles) throw QzException(QzErr::InvalidArgument);
        info.files.push_back(file);
    }

    RarReadAt const& read;
    uint64_t size;
    RarVolumeInfo info;
    bool fileSeen = false;  // a file block has been walked
    RarFileInfo lastFile;   // the header of the last file block walked
    // The block being read; once its header has been read, its data.
    uint64_t cutAt = 0;
    std::vector<unsigned char> block;
};

}  // namespace

RarVolumeInfo qzRarScanVolume(RarReadAt const& read, uint64_t size) {
    return Walker(read, size).walk();
}

bool qzRarFindStart(RarReadAt const& read, uint64_t size, uint64_t& start) {
    bool rar5 = false;
    return Walker(read, size).findSignature(start, rar5);
}

RarVolumeInfo qzRarScanBytes(unsigned char const* data, uint64_t size) {
    return qzRarScanVolume(
        [&](uint64_t offset, unsigned char* buffer, uint32_t count) -> uint32_t {
            if (offset >= size) return 0;
            uint64_t const n = size - offset < count ? size - offset : count;
            std::memcpy(buffer, data + offset, static_cast<size_t>(n));
            return static_cast<uint32_t>(n);
        },
        size);
}

RarVolumeInfo qzRarScanFile(char const* path) {
    FILE* const file = std::fopen(path, "rbe");
    if (!file) return {};
    struct stat status {};
    RarVolumeInfo info;
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
        info = qzRarScanVolume(
            [&](uint64_t offset, unsigned char* buffer, uint32_t count) -> uint32_t {
                if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
                return static_cast<uint32_t>(std::fread(buffer, 1, count, file));
            },
            static_cast<uint64_t>(status.st_size));
    }
    std::fclose(file);
    return info;
}
