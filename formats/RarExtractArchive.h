#pragma once
// The reader of RAR archives (type 8), RAR 4 and RAR 5, solid and in
// volumes, through the unrar calls (formats/Unrar.h). It never parses RAR
// data: the headers become items of the tree, and an item's data is
// extracted by unrar into a new temporary file (O_EXCL, O_NOFOLLOW) in a
// folder of the reader's own (0700), read back as the item's stream, never
// through a link. Encrypted RAR is not offered: such a file ends with 6, an
// archive with encrypted headers does not open (6, with the text
// kEncryptionText).
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "archive/extract/ExtractArchive.h"
#include "foundation/fs/RunFolder.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"

struct RARHeaderDataEx;
class RarContext;

namespace QzRarError {
constexpr uint32_t Encrypted = 6;      // an encrypted file or archive
constexpr uint32_t NoListener = 8;     // a passphrase was wanted, no password listener
constexpr uint32_t NoPassword = 11;    // the listener gave no usable passphrase
constexpr uint32_t BadArchive = 1226;  // not a RAR archive, or damaged headers
constexpr uint32_t NoFileName = 1228;  // the input stream has no file name
}  // namespace QzRarError

class RarExtractArchive final : public ExtractArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<RarExtractArchive> kIid{QzIid::RarExtractArchiveClass};
    static constexpr wchar_t const* kEncryptionText = L"RAR encryption is not offered";

    // No memory throws 101.
    static QzPtr<RarExtractArchive> create();

    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_RAR; }
    // The archive's file name: the stream's, else its status's (none: 1228).
    bool initializeStream(QzStream* stream) override;
    // Lists every header; a header that cannot be read (a cut or damaged
    // archive) fails the listing with its code.
    bool loadDirectory(QzArchiveContext* context) override;
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int flags) override;

    // Wipes and forgets the passphrase, deletes the temporary folder.
    void cleanup();

    // What the unrar callback keeps in the reader: the archive's passphrase
    // (no terminator) and the file name of each volume that had to be
    // looked for, by volume index (0 the archive itself).
    SimpleSecureBuffer passphrase;
    std::vector<QzString> volumeNames;
    // The indexes of the volumes that were asked for and did not come (input
    // ended with no answer): they are not asked for again.
    std::set<uint32_t> missingVolumes;

    // The reader's item of a header ordinal, or null.
    QzArchiveItem* findItemByOffset(uint64_t ordinal);

  private:
    RarExtractArchive();
    ~RarExtractArchive() override;

    QzPtr<QzArchiveItem> createItem(RARHeaderDataEx const& header, uint64_t ordinal);
    // The temporary file's name for the handle of key, the folder made on
    // first use.
    QzString temporaryName(intptr_t key);
    // The extracted file, deleted when the stream closes; never opened
    // through a link.
    QzPtr<QzStream> openTemporary(QzString const& name);
    // The item's data, read by handle with record's callback: 405 when it
    // runs into, or begins in, a volume that did not come.
    QzPtr<QzStream> extractFile(void* handle, RarContext& record, QzArchiveItem* item);
    [[noreturn]] void reportError(int code, wchar_t const* name);

    QzString archiveName;
    std::mutex tempMutex;  // guards the folder, its name and the count
    RunFolder runFolder;
    QzString tempFolder;
    uint64_t tempCount = 0;
    std::vector<QzArchiveItem*> byOrdinal;
};
