#pragma once
// DataLinkFile (class 125): the data of a pending entry is a file on disk,
// named by its path. Placing it runs the writer base's file-adding pipeline
// (CreateArchive::performAddFile), which reads, compresses and encrypts the
// file as the item options say. Persists as the record
//   type 1 (1 byte), byte count N (2), the path as N bytes of UTF-16LE;
// the link flags are not part of it.
#include <cstdint>
#include <memory>

#include "archive/datalink/DataLinkEx.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class DataLinkFile final : public QzImplements<DataLinkEx, QzPersistMemory> {
  public:
    static constexpr QzIidOf<DataLinkFile> kIid{QzIid::DataLinkFileClass};
    // Bit of the link flags: the file is opened for reading with write
    // sharing.
    static constexpr uint8_t kShareWrite = 0x40;

    // path null: empty. Keeps the low 8 bits of flags, which reach
    // performAddFile whole. No memory: 101.
    static QzPtr<DataLinkFile> create(wchar_t const* path, unsigned int flags);

    // 19, 125, 217: the link; 35: its record; any other number null.
    void* getInterface(unsigned int id) override;

    // The path.
    QzString& getName(QzString& name) const override;
    unsigned int getType() const override { return QzDataLinkType::File; }
    // The file opened for reading; it must be a regular file itself, not a
    // link to one (else the file system's QzFileException, 302 for a missing
    // file, 103 for another kind). context and flags are not used.
    QzPtr<QzStream> getStream(QzArchiveContext* context, unsigned int flags) override;
    // The file opened for reading as it was found with the status found,
    // under the item option bits (SourceFile::open); a failure or a file
    // swapped since is the QzFileException of its code.
    QzPtr<QzStream> openFound(QzStat const& found, uint16_t optionBits);
    // writer must be a CreateArchive (class 118), else 104; then
    // processLinkEx with state 2 (added).
    unsigned int processLink(QzArchiveContext* context, QzCreateArchive* writer, QzStat& status,
                             QzArchiveFolder* folder, QzItemOptions* options,
                             QzArchiveItem** item) override;
    // performAddFile of the path with flags and the link flags; its result,
    // or the code of a non-critical exception (the links' failure rule).
    unsigned int processLinkEx(QzArchiveContext* context, CreateArchive* writer, QzStat& status,
                               QzArchiveFolder* folder, QzItemOptions* options, unsigned int flags,
                               QzArchiveItem** item) override;

    // The record; flags are ignored.
    unsigned int sizeMax(unsigned int flags) const override;
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;

    QzString getPath() const;
    uint8_t getLinkFlags() const noexcept { return linkFlags; }

  private:
    DataLinkFile(wchar_t const* path, unsigned int flags);
    ~DataLinkFile() override = default;

    void setPath(wchar_t const* text);

    // A link waits for every file added until the archive is saved, so the
    // path is kept small: its folder part (through the last "/"), shared
    // with the links made before it for the same folder, and the rest, one
    // byte a character when every character is below 0x100, else a cell
    // each.
    QzPtr<QzStringObject, QzStringObject> folder;  // null: no folder part
    std::unique_ptr<unsigned char[]> leaf;
    uint32_t leafLength = 0;  // in characters
    bool leafWide = false;
    uint8_t linkFlags;
};
