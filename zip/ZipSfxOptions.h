#pragma once
// ZipSfxOptions (class 186): the options block that follows the stub of a
// self-extracting archive. It holds the settings, writes them as the block
// (aligned to 12 bytes, partly scrambled), finds and reads such a block in a
// file, trims the settings to what an engine supports and tells the platform
// of an executable from its first bytes.
//
// Block layout, little-endian: signature 0x0a094b50, 21, format version 21,
// block size (from the signature to the end of the end marker), header data
// length 2, flags, then records (32-bit length = text bytes + 2, 16-bit
// type, text bytes without terminator) and a 32-bit end marker 0. Every byte
// from block offset 8 on is XORed with the low byte of (S + k + c): S the
// stream offset of the block, k the byte's offset in it, c kScrambleOffset.
#include <cstdint>

#include "foundation/object/QzString.h"
#include "zip/QzZipSfx.h"

class QzStream;

// The platform code of an executable by its first bytes (at least 40 of
// them; fewer give 0). 0 for anything that is no executable known here.
uint32_t qzSfxExecutablePlatform(unsigned char const* bytes, uint32_t count) noexcept;

class ZipSfxOptions final : public QzImplements<QzZipSfxOptions> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ZipSfxOptions> kIid{QzIid::ZipSfxOptionsClass};

    static constexpr uint32_t kSignature = 0x0a094b50;
    static constexpr uint16_t kVersion = 21;
    // The fixed part c of the scramble key, the same for writing and reading.
    static constexpr uint8_t kScrambleOffset = 0x3B;
    // How far findSignVer looks: chunks of 12 bytes.
    static constexpr uint32_t kSearchChunks = 100000;

    // Out of memory: 101.
    static QzPtr<ZipSfxOptions> create();

    // 47, 48 and 186.
    void* getInterface(unsigned int id) override;

    bool load(QzStream* in) override;
    void save(QzStream* out) override;
    uint32_t getPlatform(QzStream* stream, unsigned int kind) override;
    uint16_t getFlags() override { return flags; }
    void setFlags(uint16_t value) override { flags = value; }
    wchar_t const* getDestination() override { return texts[Destination].text; }
    void setDestination(wchar_t const* text) override { texts[Destination].text = text; }
    wchar_t const* getProgramGroups() override { return texts[ProgramGroups].text; }
    wchar_t const* getProgramGroupName() override;
    wchar_t const* getProgramGroupItems() override;
    void setProgramGroups(wchar_t const* text) override { texts[ProgramGroups].text = text; }
    wchar_t const* getRegisterExtensions() override { return texts[Extensions].text; }
    wchar_t const* getRegisterExtensionsDisplay() override;
    void setRegisterExtensions(wchar_t const* text) override { texts[Extensions].text = text; }
    wchar_t const* getTitle() override { return texts[Title].text; }
    void setTitle(wchar_t const* text) override { texts[Title].text = text; }
    wchar_t const* getRunAfter() override { return texts[RunAfter].text; }
    void setRunAfter(wchar_t const* text) override { texts[RunAfter].text = text; }
    wchar_t const* getUIType() override { return texts[UIType].text; }
    void setUIType(wchar_t const* text) override { texts[UIType].text = text; }
    uint32_t getSize() override;

    // Finds a block header from the stream's position, in chunks of 12
    // bytes; its size (0: none), with the version flag (1 for format 21, 0
    // for an older one) in version. The stream is left after the chunk.
    uint32_t findSignVer(QzStream* in, uint32_t signature, int* version);
    // Whether the loaded settings are consistent (version: the flag above).
    bool test(int version);
    // Trims the settings to the engine's capabilities. A null engine: 104.
    void validate(QzZipSfxEngine* engine);
    // The defaults; the display texts are kept.
    void clear();

    // The record length read by load for a text (0 when not loaded), in
    // the order of the texts below.
    uint32_t getLoadedLength(unsigned int index) const { return texts[index].loaded; }
    uint32_t getEndValue() const noexcept { return endValue; }
    uint16_t getHeaderLength() const noexcept { return headerLength; }

    // The texts in written order; the record type of each is kRecordType.
    enum Text : unsigned int {
        Destination,
        ProgramGroups,
        Extensions,
        Title,
        RunAfter,
        UIType,
        kTextCount
    };

  private:
    ZipSfxOptions() { clear(); }
    ~ZipSfxOptions() override = default;

    // The code page of the block's texts.
    unsigned int codePage() const noexcept;
    // Whether save writes the record of this text.
    bool writes(unsigned int index) const noexcept;
    // The text's bytes in the block's code page into out; their count.
    uint32_t textBytes(unsigned int index, QzBuffer& out) const;
    // The bytes of the header data, the flags word included.
    uint32_t headerBytes() const noexcept { return headerLength < 2 ? 2u : headerLength; }
    void emptyText(unsigned int index);

    struct Field {
        QzString text;
        uint32_t loaded = 0;
    };

    uint16_t flags = 0;
    uint16_t headerLength = 0;
    Field texts[kTextCount];
    uint32_t endValue = 0;
    QzString groupNameDisplay;
    QzString groupItemsDisplay;
    QzString extensionsDisplay;
};
