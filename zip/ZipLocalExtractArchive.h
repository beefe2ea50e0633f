#pragma once
// ZipLocalExtractArchive (class 179): the ZIP reader of archive type 17,
// for archives whose directory cannot be taken from the central directory
// (no end record): it scans the whole stream for local headers and makes an
// entry of each; a central header met on the way replaces the entry of the
// local header it describes. Everything else is the ordinary reader's, and
// it reports archive type 0.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/object/QzString.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtractArchive.h"

class ZipLocalExtractArchive final : public ZipExtractArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ZipLocalExtractArchive> kIid{QzIid::ZipLocalExtractArchiveClass};

    // Creation flags.
    static constexpr unsigned int kSkipData = 0x1;
    // For repair: a local or central header that cannot be read does not
    // end the scan; the scan goes on right after its signature, and the
    // local ones are noted in damagedHeaders.
    static constexpr unsigned int kKeepScanning = 0x2;

    // A local header that could not be read: where it starts, the name as
    // far as it was read (may be empty) and the code of the failure.
    struct DamagedHeader {
        uint64_t offset;
        uint32_t segment;
        QzString name;
        uint32_t code;
    };

    // flags bit 0 (kSkipData): read past each entry's stored data before
    // scanning on (the factory passes 0, so the scan also runs through entry
    // data). No memory: 101.
    static QzPtr<ZipLocalExtractArchive> create(unsigned int flags);

    // 179 the object; the rest as ZipExtractArchive answers.
    void* getInterface(unsigned int id) override;
    // True when the tree holds a file or folder afterwards. An archive read
    // this way has lost its end records: once entries were found the load
    // reports 1103 (a warning, with no item) as a phase-10 result, and 1112
    // for each entry whose stored data runs past the end. A cut or damaged
    // header ends the scan as listing damage at its offset (the reader is
    // marked ListingDamaged, the phase-10 end notice carries the code and
    // the place); the entries found before it stay in the tree. An abort,
    // a failure under kKeepScanning and an exception of another kind (as
    // 109) end the phase with their code and are thrown on.
    bool loadDirectory(QzArchiveContext* context) override;
    // One local or central header whose signature the scan has consumed.
    // Null stream: 104.
    void loadLocal(ArchiveContext* context, QzStream* stream);
    void loadCentral(ArchiveContext* context, QzStream* stream);

    // With kKeepScanning: the local headers that could not be read, and the
    // names of every central header read, in the order the scan met them.
    std::vector<DamagedHeader> const& damagedHeaders() const noexcept { return damaged; }
    std::vector<QzString> const& centralNames() const noexcept { return centralSeen; }
    // With kKeepScanning: the entry read from the local header that central
    // replaced, null when central replaced none.
    ZipArchiveItem* replacedLocal(ZipArchiveItem const* central) const noexcept;

  private:
    explicit ZipLocalExtractArchive(unsigned int createFlags) : flags(createFlags) {}
    ~ZipLocalExtractArchive() override = default;

    uint32_t flags;
    uint64_t entriesSeen = 0;
    // The entries found and where their stored data ends (sizes in the
    // local header), to tell those the archive cuts off.
    std::vector<std::pair<QzPtr<QzArchiveItem>, uint64_t>> dataEnds;
    std::vector<DamagedHeader> damaged;
    std::vector<QzString> centralSeen;
    // With kKeepScanning: the local entry each central entry replaced.
    std::unordered_map<ZipArchiveItem const*, QzPtr<ZipArchiveItem>> replaced;
};
