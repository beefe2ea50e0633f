#pragma once
// ZipSfxEngine (class 185): one stub of the self-extractor stub library, an
// encrypted item of the library archive whose data is the scrambled stub and
// whose comment is the engine record "description|id (hex)|version|flags|
// platform|". save extracts the item, checks it, undoes the scrambling of
// its first bytes, stamps the marker into the executable's header and writes
// the stub.
#include <cstdint>

#include "archive/extract/QzExtractArchive.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/object/QzString.h"
#include "zip/QzZipSfx.h"

class ZipSfxEngine final : public QzImplements<QzZipSfxEngine> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ZipSfxEngine> kIid{QzIid::ZipSfxEngineClass};

    // How many leading bytes of a stub are scrambled.
    static constexpr uint32_t kScrambled = 65535;
    // The marker stamped into a stub's header (little-endian 0x30304b50).
    static constexpr unsigned char kMarker[4] = {0x50, 0x4B, 0x30, 0x30};

    // Made and parsed from the item's name and comment. A null argument:
    // 104; out of memory: 101.
    static QzPtr<ZipSfxEngine> create(QzArchiveContext* context, QzExtractArchive* archive,
                                      QzArchiveItem* item);

    // 49, 185 and 31 give the engine; anything else is asked of its item.
    void* getInterface(unsigned int id) override;
    // The item's uncompressed size.
    uint64_t getSize() override;
    // Writes the ready stub with one write. Output, item or archive missing,
    // or no data from the item: 102; an empty stub: 104; a stub whose CRC
    // does not check: 1002; one that unscrambles to no executable known
    // here: 103. Nothing is written in any of these cases.
    void save(QzStream* out) override;
    uint32_t getID() override { return id; }
    uint32_t getVersion() override { return version; }
    uint32_t getFlags() override { return flags; }
    wchar_t const* getName() override;
    wchar_t const* getDescription() override { return description; }
    wchar_t const* getPlatform() override { return platformText; }
    uint32_t getPlatformCode() const noexcept { return platformCode; }

    // Undoes (and, being an XOR, also makes) the scrambling of a stub of n
    // bytes in place.
    static void unscramble(unsigned char* stub, uint32_t n) noexcept;
    // Stamps the marker into the header of the executable kinds that carry
    // it; a name beginning "DOSJR" keeps its DOS stub unstamped.
    static void stamp(unsigned char* stub, uint32_t n, wchar_t const* name) noexcept;
    // The platform code that an engine's item name begins with, 0 for none.
    static uint32_t platformOfName(wchar_t const* name) noexcept;

  private:
    ZipSfxEngine(QzArchiveContext* c, QzExtractArchive* a, QzArchiveItem* i)
        : context(c), archive(a), item(i) {}
    // Releases the item, the archive and the context, in that order.
    ~ZipSfxEngine() override;
    void parse();

    QzPtr<QzArchiveContext> context;
    QzPtr<QzExtractArchive> archive;
    QzPtr<QzArchiveItem> item;
    uint32_t id = 0;
    uint32_t version = 0;
    uint32_t flags = 0;
    QzString description;
    QzString platformText;
    uint32_t platformCode = 0;
};
