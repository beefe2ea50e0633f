// The self-extractor options block: settings, the block written and read,
// the trimming to an engine, the platform of an executable.
#include "zip/ZipSfxOptions.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"

namespace {

// Record types by text, in the texts' (written) order; type 0 ends a list.
constexpr uint16_t kRecordType[ZipSfxOptions::kTextCount] = {1, 3, 4, 5, 2, 6};
// Where the scramble starts, and the bytes read with the header chunk.
constexpr uint32_t kPlainBytes = 8;
// These 12 bytes hold the signature, the word at offset 4, the version and the block size. The
// same number is the alignment in save and the step in findSignVer, so the two must change
// together.
constexpr uint32_t kChunk = 12;
// The value of the word at offset 4.
constexpr uint16_t kMadeBy = 21;
// The 32-bit length and the 16-bit type. The stored length counts the type but not itself: a text
// of 5 bytes has length 7 and takes 11 bytes in the block.
constexpr uint32_t kRecordHeader = 6;
constexpr uint32_t kEndMarker = 4;
// The fixed record lengths of the four texts an older block always holds.
constexpr uint32_t kOldLengths[] = {0x1003, 0x403, 0x403, 0x403};
// The order matters: test pairs entry n here with entry n of kOldLengths, so ProgramGroups must
// stay first to meet 0x1003.
constexpr unsigned int kCheckedTexts[] = {ZipSfxOptions::ProgramGroups, ZipSfxOptions::Extensions,
                                          ZipSfxOptions::Title, ZipSfxOptions::RunAfter};
// Blocks are read in pieces of this size, so that a size field from outside
// allocates no more than the stream really holds.
constexpr uint32_t kReadPiece = 0x10000;
// One write takes at most this many bytes.
constexpr uint64_t kLargestWrite = 0x3FFFFFFE;

// XORs n bytes with the low byte of key, key + 1, ...
void scramble(unsigned char* p, uint32_t n, uint64_t key) noexcept {
    // XOR undoes itself, so the same call with the same key both scrambles and restores.
    for (uint32_t i = 0; i < n; ++i)
        p[i] ^= static_cast<unsigned char>(key + i);
}

// The key depends on where the block stands in its stream, so a block copied to another offset
// decodes only if it moved by a multiple of 256. Example: a block at 24 has key 24 + 8 + 59 = 91
// for its byte 8 and 95 for byte 12, which is why load can restart at byte 12 after findSignVer
// has decoded bytes 8 to 11.
uint64_t keyAt(uint64_t blockStart, uint32_t offset) noexcept {
    return blockStart + offset + ZipSfxOptions::kScrambleOffset;
}

// Reads up to p[19] without a check of its own; the caller has made sure of 40 bytes.
uint32_t elfPlatform(unsigned char const* p) noexcept {
    uint16_t machine = 0;
    // Byte 5 of an ELF header gives the byte order, and the machine number at offset 18 must be
    // put together accordingly: bytes 00 02 mean 2 when p[5] is 2, but 0x200 when it is 1.
    if (p[5] == 1)
        machine = static_cast<uint16_t>(p[18] | (p[19] << 8));
    else if (p[5] == 2)
        machine = static_cast<uint16_t>((p[18] << 8) | p[19]);
    else
        return QzSfxPlatform::OtherUnix;
    switch (machine) {
        case 3:
        case 6:
            switch (p[7]) {
                case 6:
                    return QzSfxPlatform::SolarisX86;
                case 9:
                    return QzSfxPlatform::LinuxMips;
                default:
                    return QzSfxPlatform::LinuxX86;
            }
        case 50:
            return QzSfxPlatform::Ia64;
        case 2:
        case 18:
        case 43:
            return QzSfxPlatform::SolarisSparc;
        case 20:
            return QzSfxPlatform::LinuxPpc;
        case 41:
            return QzSfxPlatform::LinuxAlpha;
        case 22:
            return QzSfxPlatform::S390;
        default:
            return QzSfxPlatform::OtherUnix;
    }
}

}  // namespace

uint32_t qzSfxExecutablePlatform(unsigned char const* p, uint32_t count) noexcept {
    if (!p || count < 40) return 0;
    if (p[0] == 0x01 && p[1] == 0xDF) return QzSfxPlatform::Aix;
    if (p[0] == 0x83 && p[1] == 0x01) return QzSfxPlatform::OtherUnix;
    // Put together with the first byte on top, whatever the host's byte order, so the constants
    // below read like the bytes in the file.
    uint32_t const word =
        (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    static constexpr uint32_t kSom[] = {0x02100107, 0x02100108, 0x020b0107, 0x020b0108,
                                        0x02110107, 0x02110108, 0x02140107, 0x02140108};
    for (uint32_t const som : kSom)
        if (word == som) return QzSfxPlatform::HpUx;
    if (word == 0xfeedface) return QzSfxPlatform::MacOS;
    if (word == 0x7F454C46) return elfPlatform(p);
    // Windows executables begin with these two bytes as well, so they also give Dos here;
    // getPlatform tells them apart by its kind argument.
    if (p[0] == 0x4D && p[1] == 0x5A) return QzSfxPlatform::Dos;
    return 0;
}

QzPtr<ZipSfxOptions> ZipSfxOptions::create() {
    return qzMake<ZipSfxOptions>();
}

QzPtr<QzZipSfxOptions> qzCreateZipSfxOptions() {
    return QzPtr<QzZipSfxOptions>(ZipSfxOptions::create().get());
}

void* ZipSfxOptions::getInterface(unsigned int id) {
    return qzAnswer<
        QzPart<ZipSfxOptions, QzIid::SfxOptions, QzIid::ZipSfxOptions, QzIid::ZipSfxOptionsClass>>(
        this, id);
}

// The constructor and load both start from this state. The loaded lengths go with the texts,
// because test compares the two.
void ZipSfxOptions::clear() {
    flags = QzSfxOptionFlag::Utf8;
    headerLength = 2;
    for (Field& field : texts) {
        field.text.truncate(0);
        field.loaded = 0;
    }
    endValue = 0;
}

void ZipSfxOptions::emptyText(unsigned int index) {
    texts[index].text.truncate(0);
    texts[index].loaded = 0;
}

// The flags decide how text becomes bytes, so load must read them before the first record, and
// changing them between getSize and save can change the size.
unsigned int ZipSfxOptions::codePage() const noexcept {
    return (flags & QzSfxOptionFlag::Utf8) ? QZ_CP_UTF8 : QZ_CP_LOCALE;
}

// getSize and save both ask this, which keeps the announced size equal to the bytes laid down.
// Three texts also need their flag: one that is set without it is left out of the block without an
// error.
bool ZipSfxOptions::writes(unsigned int index) const noexcept {
    if (texts[index].text.isEmpty()) return false;
    switch (index) {
        case ProgramGroups:
            return (flags & QzSfxOptionFlag::ProgramGroups) != 0;
        case Extensions:
            return (flags & QzSfxOptionFlag::Extensions) != 0;
        case RunAfter:
            return (flags & QzSfxOptionFlag::RunAfter) != 0;
        default:
            return true;
    }
}

uint32_t ZipSfxOptions::textBytes(unsigned int index, QzBuffer& out) const {
    unsigned int length = 0;
    // A text that cannot be converted counts as 0 bytes; its record is still written, with length
    // 2 and no text.
    if (!qzUnicode2Code(out, texts[index].text.c_str(), QZ_COUNT_ALL, &length, codePage()))
        return 0;
    return length;
}

uint32_t ZipSfxOptions::getSize() {
    // Summed in 64 bits so that long texts cannot wrap the total before the limit is checked. With
    // just the title "Demo" in UTF-8 the size is 2 + 12 + 2 + 4 = 20, plus 6 + 4 for the record,
    // so 30. The padding that save puts in front is not counted.
    uint64_t size = uint64_t{headerBytes()} + kChunk + 2 + kEndMarker;
    for (unsigned int i = 0; i < kTextCount; ++i) {
        if (!writes(i)) continue;
        QzBuffer bytes;
        size += kRecordHeader + textBytes(i, bytes);
    }
    if (size > kLargestWrite) throw QzException(QzErr::WriteTooLarge);
    return static_cast<uint32_t>(size);
}

void ZipSfxOptions::save(QzStream* out) {
    if (!out) throw QzException(QzErr::InvalidArgument);
    uint64_t const position = out->tell();
    // The outer remainder turns 12 into 0 for a position that is already aligned. At position 100
    // the padding is 8 and the block starts at 108; at 96 there is none.
    uint32_t const align = static_cast<uint32_t>((kChunk - position % kChunk) % kChunk);
    uint32_t const size = getSize();
    std::vector<unsigned char> buffer(size_t{align} + size, 0);
    unsigned char* const block = buffer.data() + align;

    unsigned char* p = qzStoreUINT32(block, kSignature);
    p = qzStoreUINT16(p, kMadeBy);
    p = qzStoreUINT16(p, kVersion);
    p = qzStoreUINT32(p, size);
    p = qzStoreUINT16(p, headerLength);
    qzStoreUINT16(p, flags);
    // The flags word just stored is the start of the header data, so the records begin behind
    // headerBytes(), counted from the length word.
    p = block + kChunk + 2 + headerBytes();
    for (unsigned int i = 0; i < kTextCount; ++i) {
        if (!writes(i)) continue;
        QzBuffer bytes;
        uint32_t const count = textBytes(i, bytes);
        // The title "Demo" becomes length 6, type 5 and four text bytes.
        p = qzStoreUINT32(p, count + 2);
        p = qzStoreUINT16(p, kRecordType[i]);
        if (count) std::memcpy(p, bytes.getData(), count);
        p += count;
    }
    // The end marker stays 0 from the zeroed buffer.
    scramble(block + kPlainBytes, size - kPlainBytes, keyAt(position + align, kPlainBytes));
    uint32_t const total = static_cast<uint32_t>(buffer.size());
    if (out->write(buffer.data(), total) != total) throw QzException(QzErr::ShortWrite);
}

uint32_t ZipSfxOptions::findSignVer(QzStream* in, uint32_t signature, int* version) {
    if (!in) throw QzException(QzErr::InvalidArgument);
    unsigned char chunk[kChunk];
    // The search starts where the stream stands and sees a block only at a multiple of 12 bytes
    // from there. It gives up after 100000 chunks, that is 1,200,000 bytes.
    for (uint32_t n = 0; n < kSearchChunks; ++n) {
        if (qzStreamReadFull(in, chunk, kChunk) != kChunk) return 0;
        if (qzLoadUINT32(chunk) != signature) continue;
        uint16_t const found = qzLoadUINT16(chunk + 6);
        // A matching signature with a newer version does not end the search; a later block may
        // still fit.
        if (found > kVersion) continue;
        if (version) *version = found == kVersion ? 1 : 0;
        uint64_t const start = in->tell() - kChunk;
        // The signature and version are stored in clear so that they can be compared first; the
        // size is the first scrambled field.
        scramble(chunk + kPlainBytes, 4, keyAt(start, kPlainBytes));
        return qzLoadUINT32(chunk + kPlainBytes);
    }
    return 0;
}

bool ZipSfxOptions::load(QzStream* in) {
    if (!in) throw QzException(QzErr::InvalidArgument);
    clear();
    int version = 0;
    uint32_t const size = findSignVer(in, kSignature, &version);
    if (size == 0) return false;
    uint64_t const start = in->tell() - kChunk;
    // Format 21 counts the whole block, older ones what follows the chunk.
    if (version == 1 && size < kChunk) return false;
    // A format 21 block of size 30 leaves 18 bytes to read, an older one with the same number 30.
    uint32_t const rest = version == 1 ? size - kChunk : size;

    std::vector<unsigned char> data;
    while (data.size() < rest) {
        size_t const have = data.size();
        // For 150000 bytes the pieces are 65536, 65536 and 18928. A stream that ends early stops
        // the loop at the piece it cannot fill.
        uint32_t const piece = std::min<uint32_t>(kReadPiece, rest - static_cast<uint32_t>(have));
        data.resize(have + piece);
        if (qzStreamReadFull(in, data.data() + have, piece) != piece) {
            clear();
            return false;
        }
    }
    scramble(data.data(), rest, keyAt(start, kChunk));

    unsigned char const* p = data.data();
    uint32_t remaining = rest;
    p = qzLoadVerifyUINT16(p, remaining, headerLength, true);
    if (headerLength != 2) return false;
    p = qzLoadVerifyUINT16(p, remaining, flags, true);

    uint32_t lastData = 0;
    endValue = 0;
    bool valid = true;
    for (;;) {
        if (remaining < 4) {
            // The block ended without a marker. Unless exactly two bytes are left, the last
            // record's data length becomes the end value, and test refuses any value but 0.
            endValue = remaining == 2 ? 0 : lastData;
            break;
        }
        uint32_t length = 0;
        p = qzLoadVerifyUINT32(p, remaining, length, true);
        if (length == 0) {
            endValue = 0;
            break;
        }
        uint16_t type = 0;
        p = qzLoadVerifyUINT16(p, remaining, type, true);
        // A record that claims more than the block holds is no record.
        if (length < 2 || length - 2 > remaining) {
            valid = false;
            break;
        }
        // The check above has ruled out lengths below 2, so this cannot wrap.
        uint32_t const dataLength = length - 2;
        if (type == 0) {
            endValue = dataLength;
            break;
        }
        // A repeated type replaces the earlier text, and an unknown type matches nothing and is
        // stepped over by its length.
        for (unsigned int i = 0; i < kTextCount; ++i) {
            if (kRecordType[i] != type) continue;
            texts[i].text.truncate(0);
            if (dataLength)
                texts[i].text.append(reinterpret_cast<char const*>(p), dataLength, codePage());
            texts[i].loaded = dataLength + 2;
        }
        p += dataLength;
        remaining -= dataLength;
        lastData = dataLength;
        // Older blocks keep a spare byte behind every record but the last.
        if (version == 0 && type != 6 && remaining > 0) {
            // An older record of length 0x403 has 1025 text bytes and so takes 4 + 2 + 1025 + 1 =
            // 1032 bytes.
            ++p;
            --remaining;
        }
    }
    // A refused block leaves the defaults behind, not a half-read mixture.
    if (!valid || !test(version)) {
        clear();
        return false;
    }
    return true;
}

// Meaningful right after load: the setters change a text but not its loaded length.
bool ZipSfxOptions::test(int version) {
    if (headerLength != 2 || endValue != 0) return false;
    if (version == 1) {
        bool const utf8 = (flags & QzSfxOptionFlag::Utf8) != 0;
        for (unsigned int const i : kCheckedTexts) {
            uint32_t const length = texts[i].text.length();
            uint32_t const expected = length == 0 ? 0 : length + 2;
            // UTF-8 needs at least one byte per character, so more bytes than characters are fine:
            // "é" loads with length 4 where 3 is expected. Otherwise one byte per character is
            // required.
            if (utf8 ? texts[i].loaded < expected : texts[i].loaded != expected) return false;
        }
        return true;
    }
    if (version == 0) {
        for (unsigned int n = 0; n < 4; ++n)
            if (texts[kCheckedTexts[n]].loaded != kOldLengths[n]) return false;
        return true;
    }
    return false;
}

void ZipSfxOptions::validate(QzZipSfxEngine* engine) {
    if (!engine) throw QzException(QzErr::InvalidArgument);
    uint32_t const can = engine->getFlags();
    // One row per capability: the flags and the text it takes with it.
    static constexpr struct {
        uint32_t engineFlag;
        uint16_t clears;
        // kTextCount in this column means that the row has no text to empty.
        unsigned int text;
    } kTrim[] = {
        {QzSfxEngineFlag::UIType, 0, UIType},
        {QzSfxEngineFlag::Title, 0, Title},
        {QzSfxEngineFlag::Destination, 0, Destination},
        {QzSfxEngineFlag::RunAfter, 0x40, RunAfter},
        {QzSfxEngineFlag::Behaviour, 0x2 | 0x4 | 0x8 | 0x1000 | 0x2000, kTextCount},
        {QzSfxEngineFlag::Option10, 0x10, kTextCount},
        {QzSfxEngineFlag::Option20, 0x20, kTextCount},
        {QzSfxEngineFlag::Option1, 0x1, kTextCount},
        {QzSfxEngineFlag::ProgramGroups, QzSfxOptionFlag::ProgramGroups, ProgramGroups},
        {QzSfxEngineFlag::Extensions, QzSfxOptionFlag::Extensions, Extensions},
    };
    for (auto const& row : kTrim) {
        if (can & row.engineFlag) continue;
        // An engine without Behaviour loses 0x300E in all, so flags of 0x300F become 0x0001.
        flags = static_cast<uint16_t>(flags & ~row.clears);
        if (row.text != kTextCount) emptyText(row.text);
        if (row.text == ProgramGroups) {
            groupNameDisplay.truncate(0);
            groupItemsDisplay.truncate(0);
        } else if (row.text == Extensions) {
            extensionsDisplay.truncate(0);
        }
    }
    // The encoding follows the engine, whatever was set before, and with it the bytes that getSize
    // and save produce next.
    if (can & QzSfxEngineFlag::Utf8)
        flags = static_cast<uint16_t>(flags | QzSfxOptionFlag::Utf8);
    else
        flags = static_cast<uint16_t>(flags & ~(QzSfxOptionFlag::Utf8 | 0x80));
}

uint32_t ZipSfxOptions::getPlatform(QzStream* stream, unsigned int kind) {
    switch (kind & 0xFFFF) {
        case 0x4550:
            return QzSfxPlatform::Win32;
        case 0x5a4d:
            return QzSfxPlatform::Dos;
        case 0x454e:
            return QzSfxPlatform::Win16;
        default:
            break;
    }
    if (!stream) throw QzException(QzErr::InvalidArgument);
    // The stream is left behind the bytes read, not where the caller had it.
    stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    unsigned char head[40];
    uint32_t const got = qzStreamReadFull(stream, head, sizeof head);
    return qzSfxExecutablePlatform(head, got);
}

wchar_t const* ZipSfxOptions::getProgramGroupName() {
    std::wstring const all(static_cast<wchar_t const*>(texts[ProgramGroups].text));
    // With no bar, find gives npos and the whole text is the name. The returned pointer belongs to
    // the member and is replaced by the next call.
    groupNameDisplay = all.substr(0, all.find(L'|')).c_str();
    return groupNameDisplay;
}

namespace {

// One part of an item "(name,target)", its double quotes dropped; pos moves
// past the part and the comma or bracket that ends it.
std::wstring itemPart(std::wstring const& item, size_t& pos, wchar_t end) {
    // A quoted part may contain the end character: in ("A,B",x.exe) the name is A,B. Anything
    // between the closing quote and the end character is dropped, and a missing closing quote
    // takes the rest of the item. pos never passes item.size(), so a missing second part comes out
    // empty.
    std::wstring part;
    if (pos < item.size() && item[pos] == L'"') {
        size_t const close = item.find(L'"', pos + 1);
        size_t const stop = close == std::wstring::npos ? item.size() : close;
        part = item.substr(pos + 1, stop - pos - 1);
        pos = stop == item.size() ? stop : stop + 1;
        size_t const after = item.find(end, pos);
        pos = after == std::wstring::npos ? item.size() : after + 1;
        return part;
    }
    size_t const stop = item.find(end, pos);
    part = item.substr(pos, (stop == std::wstring::npos ? item.size() : stop) - pos);
    pos = stop == std::wstring::npos ? item.size() : stop + 1;
    return part;
}

}  // namespace

wchar_t const* ZipSfxOptions::getProgramGroupItems() {
    std::wstring const all(static_cast<wchar_t const*>(texts[ProgramGroups].text));
    std::wstring lines;
    // A group name and a second field come before the items.
    size_t pos = all.find(L'|');
    if (pos != std::wstring::npos) pos = all.find(L'|', pos + 1);
    while (pos != std::wstring::npos) {
        size_t const begin = pos + 1;
        size_t const bar = all.find(L'|', begin);
        // An item counts only when a bar closes it, and an empty one ends the list.
        // "Tools|x|(A,b)|" gives the single line "A, b". Stopping at an empty item also makes
        // item[0] below valid.
        if (bar == std::wstring::npos || bar == begin) break;
        std::wstring const item = all.substr(begin, bar - begin);
        size_t at = item[0] == L'(' ? 1 : 0;
        std::wstring const name = itemPart(item, at, L',');
        std::wstring const target = itemPart(item, at, L')');
        lines += name + L", " + target + L"\r\n";
        pos = bar;
    }
    groupItemsDisplay = lines.c_str();
    return groupItemsDisplay;
}

wchar_t const* ZipSfxOptions::getRegisterExtensionsDisplay() {
    std::wstring const all(static_cast<wchar_t const*>(texts[Extensions].text));
    std::wstring shown;
    size_t pos = 0;
    // Each entry runs from behind its ^ or $ to the next bar or the end of the text: "^zip|$tar|"
    // is shown as "zip, tar". Text before a mark is skipped.
    while ((pos = all.find_first_of(L"^$", pos)) != std::wstring::npos) {
        size_t const begin = pos + 1;
        size_t const bar = all.find(L'|', begin);
        size_t const end = bar == std::wstring::npos ? all.size() : bar;
        if (!shown.empty()) shown += L", ";
        shown += all.substr(begin, end - begin);
        pos = end;
    }
    extensionsDisplay = shown.c_str();
    return extensionsDisplay;
}
