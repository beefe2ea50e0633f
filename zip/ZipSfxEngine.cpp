// A stub of the self-extractor stub library: its engine record, its
// platform, and the stub written out.
#include "zip/ZipSfxEngine.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "archive/model/QzArchiveItem.h"
#include "crypto/CrcTable.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/MemoryStream.h"
#include "zip/ZipExtractArchive.h"
#include "zip/ZipSfxOptions.h"

namespace {

// Platform codes by the beginning of an item name, sorted by name: the
// lookup stops at the first entry that sorts after the name.
constexpr struct {
    wchar_t const* name;
    uint32_t code;
} kPlatforms[] = {
    {L"AIX4X", QzSfxPlatform::Aix},
    {L"AIX5X", QzSfxPlatform::Aix},
    {L"DEC", QzSfxPlatform::OtherUnix},
    {L"DOS", QzSfxPlatform::Dos},
    {L"HPUX", QzSfxPlatform::HpUx},
    {L"LNX2X_AXP", QzSfxPlatform::LinuxAlpha},
    {L"LNX2X_PPC", QzSfxPlatform::LinuxPpc},
    {L"LNX2X_X86", QzSfxPlatform::LinuxX86},
    {L"NT351", QzSfxPlatform::Win32},
    {L"SCO", QzSfxPlatform::OtherUnix},
    {L"SOL2X_SPC", QzSfxPlatform::SolarisSparc},
    {L"SOL2X_X86", QzSfxPlatform::SolarisX86},
    {L"WIN16", QzSfxPlatform::Win16},
    {L"WIN32", QzSfxPlatform::Win32},
    {L"WIN64", QzSfxPlatform::Win64},
};

// Engines of the two Windows families with every option their record
// leaves out.
constexpr wchar_t kGuiFamily[] = L"WIN32_X86_G";
constexpr wchar_t kConsoleFamily[] = L"WIN32_X86_C";
constexpr uint32_t kGuiFlags = 0xfff3;
constexpr uint32_t kConsoleFlags = 0x1233;
// Ids from here on carry their platform already.
constexpr uint32_t kPlatformShift = 16;
constexpr uint32_t kPlainIds = 0x10000;
constexpr wchar_t kUnstampedDos[] = L"DOSJR";
// Decrypted and decoded, through the reader's checks.
constexpr unsigned int kExtractFlags = 0xE;

// Where an executable's header takes the marker, by its first bytes.
struct StampRow {
    unsigned char bytes[4];
    uint32_t length;  // how many of bytes to compare
    uint32_t offset;
};
constexpr StampRow kStamps[] = {
    {{0x4D, 0x5A}, 2, 32},             // DOS or Windows
    {{0x7F, 0x45, 0x4C, 0x46}, 4, 8},  // ELF
    {{0x02, 0x10, 0x01, 0x08}, 4, 8},  // PA-RISC SOM
    {{0x02, 0x0B, 0x01, 0x08}, 4, 8},  // PA-RISC SOM
    {{0x83, 0x01}, 2, 8},              // Alpha COFF
    {{0x01, 0xDF}, 2, 4},              // XCOFF
};

uint32_t numberOf(wchar_t const* text, int base) {
    return static_cast<uint32_t>(std::wcstoul(text, nullptr, base));
}

}  // namespace

QzPtr<ZipSfxEngine> ZipSfxEngine::create(QzArchiveContext* context, QzExtractArchive* archive,
                                         QzArchiveItem* item) {
    if (!context || !archive || !item) throw QzException(QzErr::InvalidArgument);
    QzPtr<ZipSfxEngine> engine = qzMake<ZipSfxEngine>(context, archive, item);
    engine->parse();
    return engine;
}

ZipSfxEngine::~ZipSfxEngine() {
    item = nullptr;
    archive = nullptr;
    context = nullptr;
}

void* ZipSfxEngine::getInterface(unsigned int which) {
    if (void* own = qzAnswer<QzPart<QzZipSfxEngine, QzIid::ZipSfxEngine, QzIid::ZipSfxEngineClass,
                                    QzIid::SfxEngine>>(this, which))
        return own;
    return item ? item->getInterface(which) : nullptr;
}

wchar_t const* ZipSfxEngine::getName() {
    if (!item) throw QzException(QzErr::MissingObject);
    return item->getName();
}

uint64_t ZipSfxEngine::getSize() {
    if (!item) throw QzException(QzErr::MissingObject);
    return item->getSize();
}

void ZipSfxEngine::parse() {
    // Every field the comment ends with a bar, in order; text after the last
    // bar and fields after the fifth are ignored.
    std::wstring const record = item->getComment() ? item->getComment() : L"";
    size_t start = 0;
    for (unsigned int field = 1; field <= 5; ++field) {
        size_t const bar = record.find(L'|', start);
        if (bar == std::wstring::npos) break;
        std::wstring const piece = record.substr(start, bar - start);
        start = bar + 1;
        switch (field) {
            case 1:
                description = piece.c_str();
                break;
            case 2:
                id = numberOf(piece.c_str(), 16);
                break;
            case 3:
                version = numberOf(piece.c_str(), 10);
                break;
            case 4:
                flags = numberOf(piece.c_str(), 10);
                break;
            default:
                if (flags & QzSfxEngineFlag::Options) platformText = piece.c_str();
                break;
        }
    }

    wchar_t const* const name = item->getName() ? item->getName() : L"";
    platformCode = platformOfName(name);
    if (id < kPlainIds) {
        id += platformCode << kPlatformShift;
        if (std::wcsncmp(name, kGuiFamily, 11) == 0)
            flags |= kGuiFlags;
        else if (std::wcsncmp(name, kConsoleFamily, 11) == 0)
            flags |= kConsoleFlags;
    }
}

uint32_t ZipSfxEngine::platformOfName(wchar_t const* name) noexcept {
    if (!name) return 0;
    for (auto const& entry : kPlatforms) {
        size_t i = 0;
        while (entry.name[i] && name[i] == entry.name[i])
            ++i;
        if (!entry.name[i]) return entry.code;
        if (name[i] < entry.name[i]) return 0;
    }
    return 0;
}

void ZipSfxEngine::unscramble(unsigned char* stub, uint32_t n) noexcept {
    uint32_t const m = n < kScrambled ? n : kScrambled;
    auto key = static_cast<unsigned char>(m);
    for (uint32_t i = 0; i < m; ++i)
        stub[i] ^= key--;
}

void ZipSfxEngine::stamp(unsigned char* stub, uint32_t n, wchar_t const* name) noexcept {
    for (StampRow const& row : kStamps) {
        if (n < row.length || std::memcmp(stub, row.bytes, row.length) != 0) continue;
        if (row.offset == 32 && name && std::wcsncmp(name, kUnstampedDos, 5) == 0) return;
        if (n >= row.offset + sizeof kMarker)
            std::memcpy(stub + row.offset, kMarker, sizeof kMarker);
        return;
    }
}

void ZipSfxEngine::save(QzStream* out) {
    if (!out || !item || !archive) throw QzException(QzErr::MissingObject);
    auto const n = static_cast<uint32_t>(item->getSize());
    if (n == 0) throw QzException(QzErr::InvalidArgument);
    QzBuffer stub;
    stub.allocate(n, false);
    QzPtr<QzStream> memory = MemoryStream::create(stub.getData(), n);

    QzPtr<QzStream> data = archive->extractStream(context.get(), item.get(), kExtractFlags);
    if (!data) throw QzException(QzErr::MissingObject);
    uint64_t got = 0;
    data->copyTo(memory.get(), n, &got, nullptr);
    // The item's CRC covers the stub as stored: a cut or damaged stub goes
    // nowhere.
    if (got != n) throw QzException(QzZipExtractErr::Truncated);
    if ((~qzcrc32(stub.getData(), n, 0xFFFFFFFFu)) != item->getCheckSum())
        throw QzException(QzErr::CheckValue);

    unscramble(stub.getData(), n);
    // What a wrong scrambling leaves is no executable.
    if (qzSfxExecutablePlatform(stub.getData(), n) == 0) throw QzException(QzErr::WrongKind);
    stamp(stub.getData(), n, item->getName());
    if (out->write(stub.getData(), n) != n) throw QzException(QzErr::ShortWrite);
}
