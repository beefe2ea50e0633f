#pragma once
// The reader of tar archives (types 4 to 7, and tar under an inflating or
// bzip2 stream): the walk over the 512-byte blocks, the entries' data found
// again by seeking, by starting a forward-only input over, or in a
// temporary copy of the whole archive, and a one-pass extraction for inputs
// that can be read only once.
#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractArchive.h"

class TarArchiveItem;

class TarExtractArchive final : public ExtractArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<TarExtractArchive> kIid{QzIid::TarExtractArchiveClass};

    // No memory throws 101.
    static QzPtr<TarExtractArchive> create();

    void* getInterface(unsigned int id) override;
    // 4, or 0x304 over an inflating stream, 0x104 over a bzip2 one.
    Qz_ARCHIVE_TYPE getArchiveType() override;
    // A GNU or pax sparse member throws QzTarError::Sparse: its data is not
    // the file's.
    // With QzExtractFlag::Checked: 1207 when fewer bytes than the entry's
    // size came, and a damaged compressed layer reported in phase 18 and
    // thrown (1002).
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int flags) override;
    // Lists what can be read: a damaged or cut archive keeps the entries
    // before the damage, and its code is the result of phase 10.
    bool loadDirectory(QzArchiveContext* context) override;
    // An entry's blocks as they are stored (its header records, header and
    // data with their padding), for copying it unchanged into a new tar.
    QzPtr<QzStream> storedBlocks(QzArchiveContext* context, TarArchiveItem* item);

  private:
    TarExtractArchive() = default;
    ~TarExtractArchive() override = default;

    // Passes over an entry's data, rounded up to whole blocks; the bytes
    // passed over.
    uint64_t skipEntry(QzStream* input, uint64_t size, bool randomAccess);
    void reportRefused(ArchiveContext* context, TarArchiveItem* item);
    QzPtr<QzStream> temporaryCopy(QzArchiveContext* context, QzStream* source);
    // The archive's input at offset: sought, started over and read forward,
    // or in the temporary copy.
    QzPtr<QzStream> positioned(QzArchiveContext* context, QzPtr<QzStream> source, uint64_t offset);

    // A compressed layer whose check failed (or that ended in damage) once
    // the listing read it to its end: every entry it carried fails its
    // checksum with it, reported for item; 1002 then, else 0.
    unsigned int checkLayer(ArchiveContext* context, QzArchiveItem* item);
    // The result of a member of such a layer that the walk does not hand
    // on (one made from its header alone): it fails its checksum.
    void reportFailedMember(ArchiveContext* context, QzArchiveItem* item);
    // The failure of the compressed layer when the listing ended on code:
    // code itself, or for damage of the tar the layer's own result.
    unsigned int layerCode(QzStream* input, unsigned int code);

    uint64_t fileCount = 0;
    unsigned int layerFailure = 0;
    QzPtr<QzStream> ownCopy;
};
