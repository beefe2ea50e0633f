#pragma once
// The copy writer: one entry of a source ZIP archive taken into the new
// archive for an update - its source read (the stored bytes as they are,
// decrypted, or the content checked against the source's CRC-32 and size),
// its local extra fields carried over, and the raw copy written through the
// entry writer. What a copy decides (re-encrypt, recompress, sign) and the
// compressor and cipher it then runs through stay with the archive.
#include <cstdint>

#include "archive/ArchiveContext.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipEntryWriter.h"

class ProgressStream;
class QzExtractArchive;

class ZipCopyWriter {
  public:
    // entry of source (a ZIP reader) is copied through writer. Null source or
    // entry: 104.
    ZipCopyWriter(ArchiveContext* context, QzSession* session, QzExtractArchive* source,
                  ZipArchiveItem* entry, ZipEntryWriter const& writer);

    // Leaves out of status the dates, attributes, owners, device and link
    // fields that only repeat entry's own (see the .cpp for why).
    static void leaveOutRepeats(QzStat& status, ZipArchiveItem& entry);

    // item (the new entry, a copy of the source's) gets its central Info-ZIP
    // fields back as the source's directory holds them, where loading had
    // replaced them and the update changed nothing of them.
    void restoreInfoZipFields(ZipArchiveItem& item);
    // The source's local extra fields, kept for the copy's local header.
    void takeLocalExtra();
    // Drops a field from the kept local extra fields.
    void dropLocalField(uint16_t id);

    // The source entry's content, checked against its CRC-32 and size as it
    // is read (1002); the entry's compressed bytes, decrypted; its stored
    // bytes as they are. Empty where the source gives no stream.
    QzPtr<QzStream> content();
    QzPtr<QzStream> decrypted();

    // item's local header with the source's local extra fields, where the
    // output stands.
    void writeHeader(ZipArchiveItem& item);
    // The raw copy: the header, the stored bytes through progress (1112
    // when they end short; none read for a folder without them), the data
    // descriptor where bit 3 is set.
    void writeRaw(ZipArchiveItem& item, ProgressStream* progress);

    // count bytes from source into target; a source that ends before them
    // is a truncated entry (1112).
    static void copyExactly(QzStream* source, QzStream* target, uint64_t count);

  private:
    ArchiveContext* context;
    QzSession* session;
    QzExtractArchive* source;
    ZipArchiveItem* entry;
    ZipEntryWriter writer;
    QzBuffer local;
    uint32_t localLength = 0;
};
