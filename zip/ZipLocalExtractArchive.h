#pragma once
// ZipLocalExtractArchive (class 179): the ZIP reader of archive type 17,
// for archives whose directory cannot be taken from the central directory
// (no end record): it scans the whole stream for local headers and makes an
// entry of each; a central header met on the way replaces the entry of the
// local header it describes. Everything else is the ordinary reader's, and
// it reports archive type 0.
#include <cstdint>

#include "zip/ZipExtractArchive.h"

class ZipLocalExtractArchive final : public ZipExtractArchive {
  public:
    // flags bit 0: read past each entry's stored data before scanning on
    // (the factory passes 0, so the scan also runs through entry data). No
    // memory: 101.
    static QzPtr<ZipLocalExtractArchive> create(unsigned int flags);

    // 179 the object; the rest as ZipExtractArchive answers.
    void* getInterface(unsigned int id) override;
    // True when the tree holds a file or folder afterwards. A failure while
    // scanning (a cut or damaged header) ends the scan: it is reported in
    // the phase-10 end notice and thrown on (109 for an exception of another
    // kind); the entries found before it stay in the tree.
    bool loadDirectory(QzArchiveContext* context) override;
    // One local or central header whose signature the scan has consumed.
    // Null stream: 104.
    void loadLocal(ArchiveContext* context, QzStream* stream);
    void loadCentral(ArchiveContext* context, QzStream* stream);

  private:
    explicit ZipLocalExtractArchive(unsigned int createFlags) : flags(createFlags) {}
    ~ZipLocalExtractArchive() override = default;

    uint32_t flags;
    uint64_t entriesSeen = 0;
};
