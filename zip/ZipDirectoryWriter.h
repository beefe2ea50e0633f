#pragma once
// The directory writer: the central directory of a new archive (the
// archive extra data record with the archive-wide certificate fields, then
// the central header of every entry) and the end records behind it. It is
// handed the entries, the record and the fields to write, and how headers
// are laid out; what the directory is written through (compressor, cipher,
// the digest of a signed directory) is built by the archive, which hands
// its parts in to be finished and described in the end record.
#include <cstdint>
#include <vector>

#include "archive/ArchiveContext.h"
#include "codec/CompressStream.h"
#include "foundation/QzCertServices.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzIterator.h"
#include "foundation/streams/QzStream.h"
#include "zip/ZipCentralExtraData.h"

class ArchiveOptions;
class CutOffStream;
class HashStream;
class ZipCentralDirEnd;
class ZipSignState;

// How the directory writer lays headers out, and whom it reports to.
struct ZipDirectoryLayout {
    ArchiveContext* context = nullptr;        // progress of phase 11; may be null
    QzArchiveRootFolder* reporter = nullptr;  // the archive the progress is of
    uint16_t extraSelection = 0;              // the archive options' extra-data choice
    uint32_t headerFlags = 0;                 // ZipHeaderFlag bits of the writer
    unsigned int nameCodePage = 1;
};

// The archive-wide fields of the directory, each the field's bytes or
// empty: the central record of a signed directory (0x0016), the signer
// store (0x0014) and, for an encrypted directory, the recipient store
// (0x0019).
struct ZipDirectoryFields {
    QzBuffer const& centralRecord;
    QzBuffer signerStore;
    QzBuffer recipientStore;
};

// The streams a compressed or encrypted directory is written through. The
// gate stands on the output: it counts what the directory stores there
// (decryption header, ciphertext, MAC trailer), and it is cut when the
// save fails, so that a cipher or compressor let go of then never writes
// behind the deleted archive.
struct ZipDirectoryStack {
    QzPtr<CutOffStream> gate;
    QzPtr<QzStream> cipher;
    QzPtr<QzCompressStream> compressor;
    // The hash kept over the plain directory (0: none).
    uint16_t hashId = 0;

    ZipDirectoryStack() = default;
    ZipDirectoryStack(ZipDirectoryStack const&) = delete;
    ZipDirectoryStack& operator=(ZipDirectoryStack const&) = delete;
    ~ZipDirectoryStack();
    // Where the plain directory is written.
    QzStream* top(QzStream* output) const;
};

// Where the directory was written and what it holds, for its end records.
struct ZipDirectoryFacts {
    uint64_t offset = 0;  // of its first header (behind any signature records)
    uint32_t segment = 0;
    unsigned long long itemCount = 0;
    unsigned long long segmentItemCount = 0;  // headers on the last segment
    uint64_t plainSize = 0;                   // the headers' bytes
    uint64_t storedSize = 0;                  // what the archive stores of them
};

class ZipDirectoryWriter {
  public:
    // Modes: kReserve keeps each header inside one segment; kCompressed and
    // kEncrypted put the archive-wide fields into the archive extra data
    // record in front of the headers (a plain directory carries them in its
    // first header).
    static constexpr unsigned int kReserve = 0x1;
    static constexpr unsigned int kCompressed = 0x2;
    static constexpr unsigned int kEncrypted = 0x4;

    explicit ZipDirectoryWriter(ZipDirectoryLayout const& layout) : layout(layout) {}

    // The signers of signed entries copied from other archives join the
    // archive's signer store (a store that linked them could not be saved).
    static void joinSourceSigners(ZipSignState& state,
                                  std::vector<QzCertificateStorePtr> const& sources);
    // A certificate store's field: the version 1 as two bytes, then the
    // store's own saved form; empty for no store.
    static QzBuffer storeField(QzCertificateStore* store);

    // The directory of every ZIP entry of items into stream, at offset in
    // segment: extra the archive extra data record, fields the archive-wide
    // fields. itemCount: in, the count for progress; out, the headers
    // written. segmentItemCount: out, the headers on the last segment. The
    // bytes written, 64-bit: a directory may pass 4 GiB. A header that cannot
    // be given room or a short write: 202; no memory: 101; a listener's 4: 4.
    uint64_t write(QzStream* stream, QzIterator& items, ZipCentralExtraData& extra,
                   ZipDirectoryFields const& fields, unsigned int segment, uint64_t offset,
                   unsigned long long& itemCount, unsigned long long& segmentItemCount,
                   unsigned int mode);

    // The stack's compressor closed and its cipher's last block written; the
    // bytes the directory stores (plainSize for a plain directory).
    static uint64_t closeStack(ZipDirectoryStack& stack, uint64_t plainSize);
    // The end records of the directory into end and then to output where it
    // stands (the ZIP64 end record and locator where needed, then the end
    // record with comment): the facts, and for a compressed or encrypted
    // directory the version 2 values - method and sizes, the cipher of
    // method (the directory's QzCryptoMethod) and the hash hashed kept over
    // the plain directory. reserve: the records are kept inside one
    // segment, or cut the file at its end.
    static void writeEnd(QzStream* output, ZipCentralDirEnd& end, wchar_t const* comment,
                         ZipDirectoryFacts const& facts, ArchiveOptions& options,
                         ZipDirectoryStack const& stack, QzObject* method, HashStream* hashed,
                         bool reserve);

  private:
    static void describe(ZipCentralDirEnd& end, ArchiveOptions& options,
                         ZipDirectoryStack const& stack, QzObject* method, HashStream* hashed,
                         uint64_t storedSize, uint64_t plainSize);
    // The archive extra data record in front of the headers; its size.
    uint64_t writeExtraRecord(QzStream* stream, ZipCentralExtraData& extra,
                              ZipDirectoryFields const& fields, unsigned int mode);

    ZipDirectoryLayout layout;
};
