#pragma once
// ZipCreateArchive (class 166): the writer of ZIP archives (archive type 0).
// initialize fixes the output mode once, in the writer flags:
// - direct (neither 0x8 nor 0x200): room for each local header is reserved
//   and the header written into it after the data (on a plain file, a
//   small entry is compressed aside and its header written ahead of it);
// - temporary buffer (0x8): the output cannot be positioned back (a pipe, a
//   volume set), so an entry's data is compressed aside before its header;
// - streamed (0x200, always with 0x8): headers with general-purpose bit 3,
//   a data descriptor after the data.
// An archive that starts in one of the last two modes, with no
// self-extractor in front, begins with the marker 0x30304b50.
//
// Entries go in through addItem / addItemEx (data pulled from a stream),
// addItemBegin / addItemBeginEx and addItemEnd (data pushed by the caller),
// and addFolder. Each entry is one ZipCreateItemData record, which carries
// the entry, its compressor and hash stream from insertion to the end of its
// data. An entry that fails with a critical code (qzIsCriticalCreateError)
// gives the whole archive up (abort); any other failure withdraws only that
// entry (rollbackItem) and the writer goes on.
//
// Encryption: an entry to be encrypted (traditional, WinZip AES, strong)
// has its cipher stream stacked under the compressor in every mode, so no
// clear byte of it reaches the output, a temporary buffer's spill file or
// a pooled buffer. Traditional entries carry general-purpose bit 3 and a
// data descriptor: their check byte comes from the time, known before the
// data. An entry whose encryption was asked and that gets no passphrase
// fails (8); it is never stored unencrypted.
//
// An encrypted central directory (archive options asking for a strong
// method) gets its method at initialize, by passphrase or for recipients;
// every entry is then encrypted with that method, its local header masked
// (numbered, without name, time, CRC or size), and save writes the
// directory compressed and encrypted as one block behind its decryption
// header, described by a version 2 ZIP64 end record. No passphrase or
// recipient for it: 8, before a byte of an entry is written.
//
// The writer coordinates; the bytes are written by three writers of their
// own, each handed what it needs: ZipEntryWriter (local headers, data out of
// a temporary buffer, data descriptors), ZipCopyWriter (entries of a source
// archive read and copied) and ZipDirectoryWriter (central directory and
// its end-record values). Compression, encryption, hashing and signing stay
// here, as does the entry tree.
//
// One thread at a time; the multi-threaded writer derives from this class,
// replaces the hooks (insertItem, saveItem, setupStrongEncryption, signHash,
// writeCopy, writeFolder, rollbackItem, entryOutput and the holding of
// copies) and serialises what its workers share.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/model/QzCreateArchiveAltStream.h"
#include "archive/update/CreateArchive.h"
#include "archive/update/QzArchiveAddFile.h"
#include "codec/CompressStream.h"
#include "codec/QzCompressMethod.h"
#include "crypto/QzEncryptMethod.h"
#include "foundation/QzCertServices.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/QzStream.h"
#include "zip/QzZipEvidenceRecordList.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipCentralExtraData.h"
#include "zip/ZipCreateItemData.h"
#include "zip/ZipDirectoryWriter.h"
#include "zip/ZipEntryWriter.h"

class HashStream;
class ObjectVector;
class ProgressStream;
class ZipCentralDirEnd;
class ZipCopyWriter;

// Archive-flag bits of the ZIP writer, beside those of QzWriterFlag.
namespace ZipWriterFlag {
constexpr unsigned int TempBuffer = 0x8;  // = QzWriterFlag::Sequential
constexpr unsigned int MultiThreaded = 0x100;
constexpr unsigned int Streamed = 0x200;  // always with TempBuffer
}  // namespace ZipWriterFlag

// Header flags of the writer, handed to the header code with every header.
namespace ZipHeaderFlag {
constexpr uint32_t EncryptedDirectory = 0x2;  // masked local headers, numbered entries
constexpr uint32_t CanReserve = 0x4;          // room can be reserved in the current segment
constexpr uint32_t ForceZip64 = 0x8;          // per entry only, never stored in the writer
}  // namespace ZipHeaderFlag

// Error codes of writing.
namespace QzZipWriteErr {
// Encryption asked and no passphrase obtained (no context or listener, an
// empty or declining answer): the entry or directory is not written.
constexpr uint32_t NoPassword = 8;
constexpr uint32_t NoItem = 105;            // a writing record without its entry
constexpr uint32_t ForeignException = 109;  // reported for an exception of another type
constexpr uint32_t NoOutput = 1003;
constexpr uint32_t DuplicateName = 1005;
constexpr uint32_t NotSigned = 1120;  // every file was to be signed and one was not
}  // namespace QzZipWriteErr

// Bits of ZipSignState::centralFlags that the reader passes on.
namespace ZipCentralStatus {
constexpr uint32_t Record = 0x01;       // the archive carries a central record (0x0016)
constexpr uint32_t Usable = 0x04;       // the record loaded
constexpr uint32_t HashValid = 0x08;    // its hash algorithm may be used
constexpr uint32_t Verified = 0x20;     // the signature verified
constexpr uint32_t HashRefused = 0x80;  // its hash algorithm is barred in FIPS mode
}  // namespace ZipCentralStatus

// The per-file signature field and the stores' field ids.
constexpr uint16_t kZipSignatureField = 0x0015;
constexpr uint16_t kZipSignerStoreField = 0x0014;
constexpr uint16_t kZipRecipientStoreField = 0x0019;

// The named object of the archive context that carries the method of an
// encrypted central directory from one writer of an operation to the next.
constexpr wchar_t kZipCentralMethodName[] = L"qz_CentralMethod";

class QzHashStream;
class ZipEntrySignatures;

// The archive's signature state as the writer and the reader use it: the
// signer and recipient stores written with the central directory, the
// evidence record, the per-file and central signing, and the reading and
// verifying of what a signed archive carries. The certificates layer
// supplies the real one through qzSetZipSignStateFactory; until it does,
// the writer keeps this base, which holds the stores and signs nothing,
// and the reader one that verifies nothing.
class ZipSignState {
  public:
    ZipSignState() = default;
    ZipSignState(ZipSignState const&) = delete;
    ZipSignState& operator=(ZipSignState const&) = delete;
    virtual ~ZipSignState();

    // Prepares the signing of an archive from the archive options.
    virtual void signInit(ArchiveContext* context, QzArchiveOptions* options);
    // 68 the evidence record while there is one; null otherwise.
    virtual void* getInterface(unsigned int id);
    // One per-file signature of certificate over digest (hashId): the saved
    // signature-method record into record, its signature value zeroed when
    // blank, and the certificate added to the archive's signer certificates.
    // False when this certificate cannot sign at all (it is then skipped
    // without a report); failures throw and are reported by the writer.
    virtual bool signItem(QzSession* session, QzCertificate* certificate, uint16_t hashId,
                          QzHash* digest, bool blank, QzBuffer& record);

    // Writing the central directory. signCentralInit fills record with the
    // central record (field 0x0016) and hashId with its digest, and returns
    // the record's size, or 0 when the directory is not signed (nothing
    // else is then asked of the state). signCentral runs after the last
    // central header: it signs the digest the stream kept and writes the
    // signature records to out, returning their size (0: none written).
    // clearSignatureCertCache lets go of every signer's private key.
    virtual uint32_t signCentralInit(ArchiveContext* context, QzArchiveRootFolder* root,
                                     QzArchiveOptions* options, QzBuffer& record, uint16_t& hashId);
    virtual uint32_t signCentral(ArchiveContext* context, QzArchiveRootFolder* root,
                                 QzHashStream* hashes, QzStream* out);
    virtual void clearSignatureCertCache();

    // Reading. parseItem takes the certificate fields of one central header
    // (0x0014, 0x0016: removed from the item once read), parseCentral those
    // of the archive extra data record; centralHashId is the digest the
    // directory must be hashed with for verifyCentralDS, 0 for none (the
    // directory carries no usable central record). verifyCentralDS reads the
    // signature records at stream's position; reportCentralDS tells the
    // verdict; signerOf gives the central signer and whether the signature
    // and the signer's chain both verified. entrySignatures is what checks
    // the per-file signatures (null: the reader's own unverified checks).
    virtual void parseItem(ZipArchiveItem* item);
    virtual void parseCentral(ZipCentralExtraData* record);
    virtual uint16_t centralHashId();
    virtual void verifyCentralDS(ArchiveContext* context, QzArchiveRootFolder* root,
                                 QzStream* stream, QzHash* digest);
    virtual void reportCentralDS(ArchiveContext* context, QzArchiveRootFolder* root);
    virtual QzCertificatePtr signerOf(bool& valid);
    // The signer of one signature record in the signer store, or in the
    // given store, by the record's issuer and serial; empty when the record
    // does not read or the store lacks it (the plain state: always).
    virtual QzCertificatePtr recordSigner(unsigned char const* record, uint32_t size);
    // What reading and verifying the central signature found (the bits of
    // ZipCentralStatus), and the hash algorithm of its record (0: none).
    virtual uint32_t centralFlags();
    virtual uint16_t centralHashAlgorithm();
    // Puts certificate, then its issuers up to the root, into the signer
    // store (made when there is none yet), unless the store holds it
    // already. A certificate that is not the system's throws 104; the
    // plain state has no store to add to: 102.
    virtual void addCertificate(QzCertificate* certificate);
    virtual QzCertificatePtr recordSigner(QzCertificateStore* store, unsigned char const* record,
                                          uint32_t size);
    virtual ZipEntrySignatures* entrySignatures();
    // A reader's state over an archive just written: what the writer's
    // state signed and stamped (its central record and evidence record).
    virtual void takeWritten(ZipSignState& writer);

    // One entry's signature records (0x0015 blocks) on their own, for the
    // entry's signer list. recordNames: whether record (loaded, trailing
    // bytes allowed) is of hashId and, when certificate is given, names it
    // by issuer and serial; a certificate that is not the system's throws
    // 104, a record of another version 1111, one cut short 104.
    // signDigest: a new record of the given version by signer over a
    // digest handed in, its signer (and issuers) put into the signer store;
    // 104 for a signer that is not the system's certificate, 500 when it
    // cannot hash with hashId. The plain state can do neither: 102.
    virtual bool recordNames(unsigned char const* record, uint32_t size, QzCertificate* certificate,
                             uint16_t hashId);
    virtual void signDigest(QzSession* session, QzCertificate* signer, uint16_t hashId,
                            unsigned char const* digest, uint32_t size, uint8_t version,
                            QzBuffer& record);

    QzCertificateStorePtr signerStore;     // field 0x0014, may be empty
    QzCertificateStorePtr recipientStore;  // field 0x0019, may be empty
};

// Makes the signature state of a new writer's archive. Null: the plain base.
using ZipSignStateFactory = std::unique_ptr<ZipSignState> (*)(QzSession* session);
// Registered once from above at start-up; returns the factory it replaces.
ZipSignStateFactory qzSetZipSignStateFactory(ZipSignStateFactory factory) noexcept;
// The registered factory, or null.
ZipSignStateFactory qzZipSignStateFactory() noexcept;

class ZipCreateArchive : public CreateArchive,
                         public QzCreateArchiveAltStream,
                         public QzZipEvidenceRecordList {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ZipCreateArchive> kIid{QzIid::ZipCreateArchiveClass};

    // A new writer; no memory: 101.
    static QzPtr<ZipCreateArchive> create();

    int32_t addRef() override { return CreateArchive::addRef(); }
    int32_t release() override { return CreateArchive::release(); }
    // 68 asked of the signature state (null without one); 63 the
    // alternate-stream face; 69 the evidence-record face; 166 the writer;
    // the rest as CreateArchive answers.
    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_ZIP; }

    // Set-up. flags become the writer flags (0x208 added for archive option
    // flag 0x80). A null session or output, or foreign options: 104; a
    // central directory asked to be strong-encrypted without an
    // ArchiveContext: 8; encryption of the directory (not built): 100.
    void initialize(QzSession* session, QzArchiveContext* context, QzStream* output,
                    QzArchiveOptions* options, unsigned int flags) override;
    // Lets go of the cached compressor and its target and of the open
    // entry, then deletes what was written. The entries stay in the tree.
    unsigned int abort(QzArchiveContext* context) override;

    // Adding entries. Each returns the entry as the tree holds it
    // (borrowed). No output: 1003; a duplicate name: 1005.
    QzArchiveItem* addItem(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                           QzStream* source, QzItemOptions* options) override;
    QzArchiveItem* addItemEx(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                             wchar_t const* path, QzStream* source, QzItemOptions* options,
                             unsigned int flags) override;
    QzArchiveItem* addItemBegin(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                                QzPtr<QzStream>& out, QzItemOptions* options) override;
    // out receives the stream the caller writes the entry's data into;
    // empty for a folder that only became a tree folder. An entry still
    // open is finished first, as by addItemEnd(context, true).
    QzArchiveItem* addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                  QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                  QzItemOptions* options, unsigned int flags) override;
    // completed false withdraws the open entry.
    void addItemEnd(QzArchiveContext* context, bool completed) override;
    // The folder's QzArchiveFolderItem face, or null.
    QzArchiveFolderItem* addFolder(QzArchiveContext* context, QzStat& status,
                                   QzArchiveFolder* folder, QzItemOptions* options) override;
    // Takes an entry of source over: a ZIP entry is inserted as a copy of
    // itself and written by writeCopy, then its alternate streams through
    // addExistingItemAltStream; an entry of another format is read and
    // added as a new one (addItemEx). Answers the new entry, or for a folder
    // the tree folder that holds it. A failed copy follows the failure
    // protocol of the add operations, except that a timestamped archive is
    // given up (1120) rather than lose an entry. No output: 1003; no item or
    // source, or a ZIP source whose reader or item lacks its ZIP face: 104.
    QzArchiveItem* addExistingItem(QzArchiveContext* context, QzExtractArchive* source,
                                   QzArchiveItem* item, QzArchiveFolder* folder, QzStat* status,
                                   QzItemOptions* options) override;
    // Finishing the archive: the central directory, the end records, and a
    // reader over the finished archive (empty when the output cannot be
    // reopened). No output: 1003; archive option flag 0x4 and no entry
    // written: abort, then 1012. A directory to be compressed, encrypted or
    // signed is refused with 100 until those are built, before anything is
    // written. A failure while writing reports the end of phase 11 with its
    // code, aborts (the partial archive is deleted) and passes on.
    QzPtr<QzExtractArchive> save(QzArchiveContext* context) override;

    // Alternate streams: entries of their own, general-purpose bit 14 and the
    // main entry's name with the kind's marker, linked into the main entry's
    // chain and never into the tree. Each returns the new stream entry
    // (borrowed). main must be an entry of this writer that is no stream
    // itself; kind 1 (named stream) or 3 (resource fork): an access list
    // (2) would get neither bit 14 nor its marker in its headers. A stream
    // name that is empty, already in the chain, or holds "/", ".." or NUL:
    // 104. No output: 1003. A stream whose entry fails is taken back out of
    // the chain, as the failure protocol takes back its bytes.
    QzArchiveItem* addItemAltStream(QzArchiveContext* context, QzArchiveItem* main,
                                    wchar_t const* streamName, unsigned int kind, QzStream* data,
                                    QzItemOptions* options, unsigned int flags);
    // QzCreateArchiveAltStream: a ZIP source stream entry is copied without
    // recompression through writeCopy; one of another format is read
    // through the source archive and written by addItemAltStream.
    QzArchiveItem* addExistingItemAltStream(QzArchiveContext* context, QzExtractArchive* source,
                                            QzArchiveItem* sourcePseudoItem,
                                            QzArchiveItem* newEntry, wchar_t const* streamName,
                                            unsigned int kind, QzItemOptions* options,
                                            unsigned int flags) override;

    // QzZipEvidenceRecordList: 0 or 1 records, the signature state's.
    unsigned int getEvidenceRecordCount() const override;
    QzPtr<QzObject> getEvidenceRecord(unsigned int index) const override;

    // Presets the archive's signer (0x14) or recipient (0x19) store with an
    // independent copy of store; any other id, or a store without
    // certificates, changes nothing. Null store: 104.
    void setCertificateStore(unsigned short id, QzCertificateStore* store);
    // Set by the archive layer's save when the source archive carried an
    // authenticity stamp.
    void setAuthenticityFlag(bool value) noexcept { authenticity = value; }

    // Hooks, always called virtually.
    // Makes the entry for status (or a copy of source) in folder (null:
    // the root) and puts it into the tree; a folder that is only to be a
    // tree folder gets no entry (record->item stays empty). Null record, or
    // neither source nor status: 104. The record is cleared first.
    virtual QzArchiveItem* insertItem(ZipArchiveItem* source, QzStat* status,
                                      QzArchiveFolder* folder, QzItemOptions* options,
                                      unsigned int flags, ZipCreateItemData* record);
    // Writes the record's entry with its data from source (null: none).
    // No record: 104; a record without item: 105.
    virtual QzArchiveItem* saveItem(QzArchiveContext* context, QzCompressMethod& method,
                                    QzStream* source, QzItemOptions* options,
                                    ZipCreateItemData* record);
    // The two halves of insertItem for an entry: whether status (or source)
    // asks only for a folder of the tree, without an entry; the new entry,
    // not yet in the tree (touches nothing the writer shares); the record's
    // entry put into folder (null: the root) and counted. A duplicate name:
    // 1005, the record cleared.
    bool onlyTreeFolder(ZipArchiveItem* source, QzStat* status, QzItemOptions* options);
    QzPtr<ZipArchiveItem> makeEntry(ZipArchiveItem* source, QzStat* status, QzItemOptions* options,
                                    unsigned int flags);
    QzArchiveItem* placeEntry(QzArchiveFolder* folder, ZipCreateItemData* record);
    // Strong encryption of an entry, or of the central directory for a
    // record without item.
    virtual bool setupStrongEncryption(ArchiveContext* context, Qz_ENCRYPT_METHOD method,
                                       unsigned int bits, unsigned int flags,
                                       QzCertificateStore* recipients, ZipCreateItemData* record);
    // Writes the record's decryption header into out and answers the
    // strong cipher stream over out. Null out or record: 104.
    QzPtr<QzStream> getStrongEncryptStream(ArchiveContext* context, QzStream* out,
                                           ZipCreateItemData* record);
    // Signs the record's entry for every signer of the record: one 0x0015
    // field each. The count of fields appended.
    virtual unsigned int signHash(ArchiveContext* context, ZipCreateItemData* record);
    // Writes the record's entry as a copy of record->sourceItem of
    // record->sourceArchive, as record->itemOptions ask (option flags 0x1000
    // re-encrypt, 0x2000 recompress, 0x4000 sign, 0x8000 without the
    // source's local extra fields); otherwise the stored bytes as they are.
    // Catches nothing: the caller withdraws the entry or gives the archive
    // up. Keeps its state in the record and changes nothing of the writer
    // but the output (and, through signHash, the signing), so the
    // multi-threaded writer runs it on its output thread. Missing source, entry or options:
    // 104; no item: 105; stored bytes that end short: 1112; content read for
    // a new CRC or signatures that does not match the source's: 1002.
    // source, sourceItem and options are stored into the record first.
    virtual QzArchiveItem* writeCopy(ArchiveContext* context, QzExtractArchive* source,
                                     ZipArchiveItem* sourceItem, QzItemOptions* options,
                                     ZipCreateItemData* record);
    // The local header of a folder entry at the current output position.
    virtual void writeFolder(ZipCreateItemData* record);

    // Takes the entry out of the tree again (lowering the entry count) and,
    // where the output can be positioned back, cuts its bytes off.
    virtual void rollbackItem(ZipCreateItemData* record) noexcept;
    // The method for status: the options' compression profile's choice,
    // else the options' own method. Null options: the writer's.
    QzCompressMethod getCompressMethod(QzStat const& status, QzItemOptions* options);
    // The compress stream of method over target: a fresh counting stream
    // for Store, else the one keptCompressor gives. expectedSize is what
    // the source should give (LZMA sizes its dictionary by it).
    QzPtr<QzCompressStream> getCompressStream(ArchiveContext* context, QzStream* target,
                                              QzCompressMethod const& method,
                                              uint64_t expectedSize = kQzUnknownSize);
    // The compressor of setup over target that getCompressStream answers:
    // the cached one restarted when it has the method, else a new one kept
    // in its place; a fresh one each time when the writer is multi-threaded
    // and keeps no compressor per thread.
    virtual QzPtr<QzCompressStream> keptCompressor(QzStream* target, QzCodecSetup const& setup);

    // Encryption set-up of an entry from the item options: traditional or
    // WinZip AES with the passphrase the context's listener gives (asked
    // once per entry), strong encryption through setupStrongEncryption.
    // Encryption asked and no passphrase obtained (no context or listener,
    // an empty answer, a declining one): 8; the listener's abort: 4. With
    // an encrypted directory, the directory's method, whatever the options
    // ask. Null record or options: 104; no item: 105.
    void setEncryptMethod(ArchiveContext* context, QzItemOptions* options,
                          ZipCreateItemData* record);
    // Asks the context's listener for the passphrase of item (null: the
    // central directory) into passphrase; false when none was given. The
    // listener's abort: 4.
    bool askPassphrase(ArchiveContext* context, QzArchiveItem* item, Qz_ENCRYPT_METHOD method,
                       unsigned int wanted, SimpleSecureBuffer& passphrase,
                       QzPtr<QzCertificateStore>* recipients);
    // Announces every certificate of rejected (may be null) as a recipient
    // that could not be used: progress result 33 with its display text and
    // result 5.
    void reportRejectedRecipients(ArchiveContext* context, ZipArchiveItem* item,
                                  QzCertificateStore* rejected);
    // The directory's method at initialize: the context's from an earlier
    // writer, else a new one from the options' strong request, whose
    // options then carry the method's flags. Header flag 0x2 when the
    // directory is to be encrypted.
    void setUpCentralEncryption(ArchiveContext* context, ArchiveOptions& options);
    // A WinZip AES entry with recipients: its stream made now, with the
    // keys wrapped for them into field 0x0021 (which the local header
    // then carries); without one, any such field is removed.
    void setupAesRecipients(ArchiveContext* context, ZipCreateItemData* record,
                            QzCertificateStore* recipients, int strength);
    // The entry's cipher stream over sink, its encryption header (or
    // decryption header) written into sink at once; sink itself for an
    // entry without encryption. Kept in the record until finishEntryCipher.
    QzStream* openEntryCipher(ArchiveContext* context, QzStream* sink, ZipCreateItemData* record);
    // Finishes the record's cipher stream (last block, MAC or WinZip AES
    // code written) and lets go of it.
    static void finishEntryCipher(ZipCreateItemData* record);

    // Hashing: the record's hash stream over stream (null: a sink that only
    // hashes), with the CRC-32 and every signer's digest; nothing for a
    // folder. Null record: 104; no item: 105; no archive options: 102.
    void setupHash(ArchiveContext* context, QzStream* stream, QzItemOptions* options,
                   ZipCreateItemData* record);
    // After the data: CRC-32 and content type into the entry, signatures,
    // hash stream released. An archive that demands a signature on every
    // file and got none is aborted with 1120.
    void saveHash(ArchiveContext* context, ZipCreateItemData* record);

    // Entry data (the data writers). writeStatic and writeStaticTemp answer
    // false when compression did not pay and nothing of the attempt
    // remains in the output.
    bool writeStatic(ArchiveContext* context, QzStream* source, QzItemOptions* options,
                     QzCompressMethod const& method, ZipCreateItemData* record);
    bool writeStaticTemp(ArchiveContext* context, QzStream* source, QzItemOptions* options,
                         QzCompressMethod const& method, ZipCreateItemData* record);
    QzPtr<QzStream> writeDynamicStart(ArchiveContext* context, QzItemOptions* options,
                                      QzCompressMethod const& method, ZipCreateItemData* record);
    void writeDynamicEnd(ArchiveContext* context, ZipCreateItemData* record);

    // State read by the next steps (entry data, central directory, save).
    uint32_t getHeaderFlags() const noexcept { return headerFlags; }
    unsigned int getNameCodePage() const noexcept { return nameCodePage; }
    uint64_t getEntryCount() const noexcept { return entryCount; }
    bool getAuthenticityFlag() const noexcept { return authenticity; }
    ZipSignState* getSignState() const noexcept { return signState.get(); }
    // The named object whose method encrypts the central directory, or null.
    QzObject* getCentralMethod() const noexcept { return centralMethod.get(); }

    // The central directory, written by ZipDirectoryWriter over the
    // writer's entries and records. Modes: kDirectoryReserve keeps each header
    // inside one segment; kDirectoryCompressed and kDirectoryEncrypted put
    // the archive-wide fields into the archive extra data record in front
    // of the headers (a plain directory carries them in its first header).
    // itemCount: in, the count for progress; out, the headers written.
    // segmentItemCount: out, the headers on the last segment. The bytes
    // written into stream, 64-bit: a directory may pass 4 GiB. Null stream:
    // 104; a header that cannot be given room or a short write: 202; a
    // listener's 4: 4.
    static constexpr unsigned int kDirectoryReserve = ZipDirectoryWriter::kReserve;
    static constexpr unsigned int kDirectoryCompressed = ZipDirectoryWriter::kCompressed;
    static constexpr unsigned int kDirectoryEncrypted = ZipDirectoryWriter::kEncrypted;
    uint64_t writeCentralHeaders(ArchiveContext* context, QzStream* stream, unsigned int segment,
                                 unsigned long long offset, unsigned long long& itemCount,
                                 unsigned long long& segmentItemCount, unsigned int mode);
    // A signed central directory (ZipCentralSign.cpp). Its stored bytes
    // (decryption header, ciphertext and MAC trailer when encrypted) are
    // written aside first, through the digest of the central record's
    // algorithm over the plain directory, and placed behind the signature
    // records once signed: every other reader takes the bytes after the
    // last central header for the end records.
    struct SignedDirectory {
        QzPtr<QzStream> held;  // where the stored directory goes first
        uint16_t hashId = 0;   // the central record's digest
        // Where the placed directory starts, and the headers on its last
        // segment.
        uint64_t offset = 0;
        uint32_t segment = 0;
        unsigned long long segmentItemCount = 0;
    };
    // Whether the directory of itemCount entries is signed: the central
    // record is prepared (written into the directory as field 0x0016) and
    // aside.held made. Write the headers into aside.held with offset 0 and
    // no reservation.
    bool beginSignedDirectory(ArchiveContext* context, uint64_t itemCount, SignedDirectory& aside);
    // Signs the digest that hashed holds, writes the signature records to
    // output, then the held directory of storedSize bytes; with
    // kDirectoryReserve in mode each header of a plain directory is kept
    // inside one segment. The headers' positions follow them. The bytes of
    // the records; a signature asked for and not made: 1120.
    uint64_t placeSignedDirectory(ArchiveContext* context, SignedDirectory& aside,
                                  HashStream* hashed, QzStream* output, uint64_t storedSize,
                                  unsigned int mode);
    // The fields of the archive extra data record, from the source
    // archive's record (no bytes or size 0: 104).
    void setCentralExtraData(void const* bytes, uint32_t size);
    ZipCentralExtraData& getCentralExtraData() noexcept { return centralExtraData; }

  protected:
    ZipCreateArchive();
    ~ZipCreateArchive() override;

    // The archive output as the entry steps reach it. The multi-threaded
    // writer answers for the thread asking: its output thread alone owns
    // the output while it runs.
    QzStream* getOutput() const noexcept { return entryOutput(); }
    virtual QzStream* entryOutput() const noexcept { return CreateArchive::getOutput(); }

    // A copied entry and the alternate streams copied behind it are one
    // group. Between holdCopies and handOverCopies the multi-threaded writer
    // keeps the records its writeCopy is given on this thread, and hands
    // them on together, in their order: until then the entry is still the
    // caller's, to chain its streams into and to report. dropCopies lets go
    // of what is held, unwritten (the group failed; after a hand-over it
    // finds nothing). This writer writes each copy at once: all three do
    // nothing.
    virtual void holdCopies() {}
    virtual void handOverCopies() {}
    virtual void dropCopies() noexcept {}

    // The record's entry. Null record: 104; no entry: 105.
    static ZipArchiveItem* requireItem(ZipCreateItemData* record);
    // Begin of phase 9 for item with its size; an answer of 4 throws 4.
    void beginAddPhase(ArchiveContext* context, QzArchiveItem* item);
    void endPhase(ArchiveContext* context, QzArchiveItem* item, Qz_PROGRESS phase,
                  unsigned int result);
    // The local header of an entry without data at the current position.
    void writeEmptyEntryHeader(ZipArchiveItem& item);
    // A folder or an entry without data: stored, unencrypted, version 1.0,
    // the storing phase ended; a file's (empty) hash saved. Its header is
    // then all there is to write.
    void prepareEmptyEntry(ArchiveContext* context, ZipArchiveItem* item, QzCompressMethod& method,
                           QzItemOptions* options, ZipCreateItemData* record);
    // The record's keep-compressed bit from item option flag 0x0100.
    static void takeKeepCompressed(QzItemOptions* options, ZipCreateItemData* record);
    ArchiveOptions& requireOptions() const;
    // A new alternate-stream entry (ZipCreateArchiveAltStream.cpp): named,
    // dated as main, starting at the output's end, linked into main's chain
    // as kind, counted, and made the record's entry.
    void startAltStream(ZipArchiveItem& main, ZipArchiveItem* stream, wchar_t const* name,
                        unsigned int kind, ZipCreateItemData* record);

    // The record's compressor of method over target, through a gate of the
    // record's own: an entry that fails has it cut from target, so that the
    // compressor, kept for the next entry, never finishes into the output.
    void attachCompressor(ArchiveContext* context, QzStream* target, QzCompressMethod const& method,
                          ZipCreateItemData* record);
    // The entry writer over the output as the calling thread owns it.
    // No output: 102; no archive options: 102.
    ZipEntryWriter entryWriter() const;
    // The folder of temporary buffers: the archive options', else the
    // system's.
    QzString tempFolder() const;

    // The copies of writeCopy that do not take the stored bytes as they are
    // (ZipCreateArchiveCopy.cpp): decrypted and laid out anew, still
    // compressed; decompressed and written with the options' method, stored
    // when compression does not pay.
    void writeReencryptedCopy(ArchiveContext* context, ZipCopyWriter& copy,
                              ZipCreateItemData* record);
    void writeRecompressedCopy(ArchiveContext* context, ZipCopyWriter& copy, QzStat const& status,
                               ZipCreateItemData* record);

    // Entry data (ZipCreateArchiveData.cpp). Bytes that passed the
    // compressor, and bytes read from the source.
    struct DataCounts {
        uint64_t normal = 0;
        uint64_t compressed = 0;
        uint64_t read = 0;
    };
    // Pushes up to limit bytes of source through progress, translation,
    // hash and the record's compressor, which is closed behind the last
    // byte.
    DataCounts feedEntry(ArchiveContext* context, QzStream* source, QzItemOptions* options,
                         ZipCreateItemData* record, ProgressStream* progress, Qz_PROGRESS phase,
                         uint64_t limit);
    // Sizes, version needed, CRC-32 and signatures into the entry.
    void finishEntryData(ArchiveContext* context, ZipCreateItemData* record,
                         DataCounts const& counts);
    // The header with the final sizes, then the record's temporary buffer
    // copied behind it and let go; the output flushed.
    void copyOutTempBuffer(ProgressStream* progress, ZipCreateItemData* record);
    // The two halves of copyOutTempBuffer, without the flush: the header
    // laid out into record->header once the data is final (any thread that
    // owns the record), then written with the buffer behind it (the thread
    // that owns the output).
    void layOutFinalHeader(ZipCreateItemData* record);
    void writeLaidOutEntry(ProgressStream* progress, ZipCreateItemData* record);
    // Where writeStatic compresses item's data aside, emptied, so that its
    // laid-out header is written once in front of it; null where the data
    // goes straight to the output behind room left for the header.
    QzStream* smallEntryAside(ZipArchiveItem& item);

    uint32_t headerFlags = 0;
    // The output is a plain seekable file (direct mode): room for headers
    // is not reserved, only the end records cut the file at its end.
    bool plainFileOutput = false;
    unsigned int nameCodePage = 1;
    // Entries in the tree: raised on insertion, lowered when one is taken
    // back out. Atomic: the multi-threaded writer's workers withdraw their
    // entries on their own threads.
    std::atomic<uint64_t> entryCount{0};
    bool authenticity = false;
    std::unique_ptr<ZipSignState> signState;
    // Field 0x0016 of the first central header while a signed directory
    // is written; empty otherwise.
    QzBuffer centralRecordField;
    QzPtr<ObjectVector> methodCache;
    QzPtr<QzObject> centralMethod;  // the QzCryptoMethod of the directory
    std::vector<QzCertificateStorePtr> sourceStores;
    QzPtr<QzCompressStream> cachedCompressor;
    QzPtr<ZipCreateItemData> openEntry;
    // smallEntryAside's buffer, kept from entry to entry.
    QzPtr<QzStream> smallEntryBuffer;
    // The archive extra data record's fields, written with the directory.
    ZipCentralExtraData centralExtraData;

  private:
    // A copied entry whose signatures stay (the save signs): its source's
    // signer store joins this archive's, each source's once, so that the
    // signatures name a signer the new archive carries.
    void keepSourceSigners(QzExtractArchive* source, ZipArchiveItem* original,
                           QzItemOptions* options);
    // Entries of the tree that get a central header.
    uint64_t countWrittenEntries();
    // After the end records: the tree's segment count set, the signers'
    // keys let go of, and a reader over the finished archive that knows what
    // was written (its records, signatures, the directory's method), or
    // empty when the output cannot be reopened.
    QzPtr<QzExtractArchive> readerOverWritten(QzArchiveContext* context, ArchiveOptions& options,
                                              ZipCentralDirEnd const& end,
                                              QzObject* directoryMethod);

    // A compressed or encrypted directory (ZipCreateArchiveFinish.cpp):
    // the streams the directory options ask for over below (the decryption
    // header written there at once), and the directory mode. The directory
    // writer finishes them and describes them in the end record.
    unsigned int openDirectoryStack(ArchiveContext* context, ArchiveOptions& options,
                                    ZipCreateItemData& record, ZipDirectoryStack& stack,
                                    unsigned int mode, QzStream* below);
};

// The writer's create function for the writer factory's ZIP row.
QzPtr<CreateArchive> qzCreateZipWriter(Qz_ARCHIVE_TYPE type);
