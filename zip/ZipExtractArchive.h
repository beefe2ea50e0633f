#pragma once
// ZipExtractArchive (class 167): the reader of ZIP archives (archive type 0).
// It finds the end records, loads the central directory into ZipArchiveItem
// entries of its root folder, and opens the inner archive of a time-stamped
// wrapper, to which it then hands every item operation. Entry data is read by
// extractStream.
//
// Everything it reads from the archive is weighed against what the archive
// can hold before it is allocated or read: the end records' sizes and
// offsets, a version 2 directory's sizes, the archive extra data record's
// length. A directory that loads only in part is an error of loadDirectory,
// not only a progress notice. Names are decoded text handed on; the reader
// never makes a disk path.
#include <cstdint>
#include <memory>

#include "archive/ArchiveContext.h"
#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchive.h"
#include "archive/options/QzSignatureList.h"
#include "foundation/QzArchiveType.h"
#include "foundation/object/QzDate.h"
#include "zip/QzZipEvidenceRecordList.h"
#include "zip/QzZipExtractArchive.h"
#include "zip/ZipAV.h"
#include "zip/ZipCentralDirEnd.h"
#include "zip/ZipCentralExtraData.h"

class QzHashStream;
class ZipArchiveItem;
class ZipSignState;

// Error codes of reading the central directory.
namespace QzZipReadErr {
constexpr uint32_t DirectorySizes = 1100;  // stored sizes or offsets that do not hold
constexpr uint32_t NoDecoder = 1106;       // a method without a decoder
constexpr uint32_t NewerVersion = 1108;    // needs a version above 6.5
}  // namespace QzZipReadErr

// The records getArchiveStream positions at, beside the central header
// (kZipArchiveStreamDirectory).
namespace ZipRecordKind {
constexpr unsigned int LocalHeader = 0x0000;
constexpr unsigned int EndRecords = 0x2000;
constexpr unsigned int SignatureRecord = 0x3000;  // the end records when there is none
}  // namespace ZipRecordKind

// Extraction flags of the ZIP reader beside QzExtractFlag.
namespace ZipExtractFlag {
constexpr unsigned int Decrypt = 0x2;         // decrypted, still compressed (without Decode)
constexpr unsigned int Decode = 0x4;          // decrypted and decompressed
constexpr unsigned int StreamDecoder = 0x10;  // method 10 through the stream-driven decoder
}  // namespace ZipExtractFlag

// Codes of extraction: in the sequential walk.
namespace QzZipExtractErr {
constexpr uint32_t InvalidName = 1010;      // an entry name whose raw bytes hold a NUL
constexpr uint32_t Truncated = 1112;        // the archive ended inside an entry or before its end
constexpr uint32_t MaskedHeader = 1113;     // a local header whose values are masked
constexpr uint32_t NoDescriptorEnd = 1118;  // an entry with a data descriptor gave no data
}  // namespace QzZipExtractErr

class ZipExtractArchive : public ExtractArchive,
                          public QzZipExtractArchive,
                          public QzCentralDirMethod,
                          public QzSignatureList,
                          public QzZipEvidenceRecordList {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ZipExtractArchive> kIid{QzIid::ZipExtractArchiveClass};
    static constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
    // The highest version needed to extract that is read (6.5).
    static constexpr uint8_t kHighestVersion = 65;
    // Most bytes passed over in front of the first central header.
    static constexpr uint32_t kScanLimit = 0xFFFFF;
    // The largest version 2 directory decoded into memory.
    static constexpr uint64_t kInMemoryLimit = 0xFFFFFFFE;

    // A new reader; no memory throws 101.
    static QzPtr<ZipExtractArchive> create();

    int32_t addRef() override { return ExtractArchive::addRef(); }
    int32_t release() override { return ExtractArchive::release(); }
    // 34 and 44 its ZIP faces; 54, 55 the end records; 56 the archive extra
    // data; 68 the evidence record while the signature state holds one, 69
    // the list of it; 167 the object; the rest as ExtractArchive answers.
    void* getInterface(unsigned int id) override;

    // Item access goes to the inner reader while there is one.
    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override;
    unsigned int itemCount(unsigned int kinds, bool recursive) override;
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override;
    QzArchiveItem* findItem(wchar_t const* path, unsigned int kinds) override;
    uint64_t getSize() override;
    uint64_t getCompressSize() override;
    // Adds 0x02 for an archive of several segments, 0x82 when the volume
    // stream says it spans removable volumes.
    unsigned int getArchiveFlags() override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_ZIP; }

    // ---- Entry data and extraction (ZipExtractStream.cpp,
    // ZipExtractSequential.cpp). All of them go to the inner reader while
    // there is one, getDecompressStream and getDecryptStream excepted.
    //
    // The entry's data as flags ask (QzExtractFlag and kZipExtract*): the
    // stored bytes (0x1), decrypted only (0x2 alone), or decrypted and
    // decoded (0x4), in an ExtractArchiveItemStream that keeps the archive
    // stream read and the decryption stream. Empty for a folder, an entry
    // needing a version above 6.5 (reported in phase 23), and an encrypted
    // entry that cannot be decrypted. No item: the archive stream with flags
    // exactly 1, else 104; an item that is no ZIP item 104; a name whose raw
    // bytes hold a NUL, when decoded data is asked for, 1010; a local header
    // that is missing or disagrees with the central one 1101. Decoded data
    // asked for with QzExtractFlag::Checked carries the entry's checks
    // (ZipVerify.h); a folder entry then gives a stream of its checks alone.
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    // The entry's data into target; the bytes written. With its checks
    // when flags hold 0x4 and 0x8; with neither that nor a target nothing
    // is read. Null item 104.
    uint64_t extractToStream(QzArchiveContext* context, QzArchiveItem* item, QzStream* target,
                             unsigned int flags) override;
    // The checks of item's data read from in (null: a folder's), with the
    // reader's signature state and stamp, for a CheckedItemStream over in
    // (extractStream's with QzExtractFlag::Checked). 104 as qzZipEntryChecks.
    std::unique_ptr<QzItemChecks> entryChecks(QzArchiveContext* context, QzArchiveItem* item,
                                              QzStream* in);
    // A sequential archive is walked from its local headers (the others as
    // ExtractArchive walks them); the number of entries extracted. The walk
    // ends at the end record; an archive that ends before one is 1112.
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int flags) override;
    // One entry of the walk; stream stands just behind its local-header
    // signature. 0 extracted, 1 skipped, without data or failing its check
    // (the callback's phase 2 is given 1002 or 1107 then), 3 stop, 1112 the
    // archive ended inside the entry's data.
    unsigned int extractLocalItem(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                  QzStream* stream, unsigned int flags);
    // The decoder of the entry's method over stream, stopping at the entry's
    // size where that is known; stream itself for a stored entry. 104 for a
    // null stream or item or one that is no ZIP item, 1106 for a method
    // without a decoder.
    virtual QzPtr<QzStream> getDecompressStream(ArchiveContext* context, QzStream* stream,
                                                QzArchiveItem* item, unsigned int flags);
    // The decrypted data of an encrypted entry over its stored data; the
    // data itself for an entry that is not encrypted (ZipDecryptStream.cpp).
    // Passphrases are tried from the context's cache, then asked of its
    // listener (at most kMaxPassphraseAttempts times): 8 without a listener,
    // 11 when it offers none, 6 when every one offered was wrong, 4 when it
    // aborts; 510 for traditional and WinZip AES entries in FIPS mode.
    virtual QzPtr<QzStream> getDecryptStream(ArchiveContext* context, QzStream* data,
                                             QzArchiveItem* item);

    // Closes the inner reader and the input; idempotent.
    void closeStream() override;
    // The base's, then a new signature state.
    void initialize(QzSession* session, QzArchiveOptions* archiveOptions,
                    QzItemOptions* itemOptions, QzStream* stream, ArchiveRootFolder* root) override;
    // A stream without random access makes the archive sequential, read
    // through a 4096-byte buffer and window. Null: 104.
    bool initializeStream(QzStream* stream) override;
    bool loadDirectory(QzArchiveContext* context) override;
    // False when no end record is found. A directory that cannot be loaded
    // whole throws its code after the phase-10 end notice (which carries it
    // too); the items read so far stay in the tree. date: when the central
    // signature is to be verified, may be null.
    bool loadDirectoryEx(QzArchiveContext* context, QzDate const* date);
    // Reads every central header of the directory into the tree.
    void loadCentralDirectory(ArchiveContext* context, QzStream* stream, QzDate const* date);
    // Rebuilds the alternate-stream chains once every central header is in
    // the tree: an entry with general-purpose bit 14 whose leaf name carries
    // a marker leaves its folder and, under its stream name, joins the chain
    // of the entry its name is made from, in the same folder. It stays an
    // ordinary entry under its full name when that entry is missing, when
    // the chain already holds the name (the first in the directory wins),
    // when the stream name holds "/", ".." or NUL, and for an access list,
    // which the writer never makes. No root folder: 102.
    void loadAltStreams();
    // The stream of the central directory at its first byte: a buffered
    // stream over a plain directory, the decoded data of a version 2 one.
    QzPtr<QzStream> getCentralDirStream(ArchiveContext* context, QzStream* stream);
    // The decryption of strong encryption (ZipStrongDecrypt.cpp): data
    // stands at the entry's decryption header (item null: the encrypted
    // central directory, whose header must carry an IV). Never empty; the
    // failures are thrown with the codes of QzZipDecryptErr.
    virtual QzPtr<QzStream> getStrongDecryptStream(ArchiveContext* context, QzStream* data,
                                                   QzArchiveItem* item);

    // QzZipExtractArchive. Bits QzZipAuth; no signature state: 102.
    unsigned int getAuthMethod() override;
    // The results of the signature and stamp checks. A stamp is reported
    // (phase 19, 1104) whenever one was met: it is never verified.
    // The directory signatures go out inner archive first, then this
    // archive's own; nothing unless this archive's directory is signed.
    void reportQzDSStatus(QzArchiveContext* context) override;
    bool getQzDSInfo(QzCertificatePtr& signer) override;
    bool getQzAVInfo(QzString& first, QzString& second, QzString& third) override;
    // The innermost reader's stamp field (its data and one 0x00 byte) into
    // raw; false, raw untouched, when it holds no stamp.
    bool getQzAVExtraData(QzBuffer& raw) const;
    // The signer certificates the archive carries (field 0x0014) and those
    // addCertificate put there; empty when there are none.
    QzCertificateStorePtr getCertificateStore();
    void addCertificate(QzCertificate* certificate) override;
    QzCertificateStorePtr getRecipientList() override;
    // The signer of one signature record (a 0x0015 block) in that store;
    // empty when it is not there or the record does not load.
    QzCertificatePtr findSigner(unsigned char const* record, uint32_t size);
    void reportQzAVStatus(QzArchiveContext* context) override;
    // The stamp state again from every entry of the tree (a reader made over
    // a just-written archive loads no directory).
    void calculateQzAV();
    ZipAV const& getQzAV() const noexcept { return inner ? inner->getQzAV() : stamp; }
    // The archive stream at a record (kind ZipRecordKind): item's local
    // header (none: the archive's start), or the start of the end records or
    // of the signature record; with kZipArchiveStreamDirectory the central
    // directory's stream, at item's central header (none: its first byte). Empty for another kind,
    // and for the end or signature records when they were never located. No archive stream 102.
    QzPtr<QzStream> getArchiveStream(QzArchiveContext* context, QzArchiveItem* item,
                                     unsigned int flags) override;

    // QzSignatureList: the archive's central signature, read-only.
    // addSignature answers 3 and changes nothing; the count is 1 while the
    // central signature's hash algorithm is set (no state: 102).
    // getSignature gives the central signer whatever the index, the
    // record's hash algorithm (0: none) and the status bits
    // QzCentralSignStatus; with an inner archive, the inner one's.
    unsigned int addSignature(QzCertificate* certificate, unsigned short hashAlgorithm,
                              unsigned char const* data, unsigned int size) override;
    unsigned int getSignatureCount() override;
    QzCertificatePtr getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                  unsigned short* other) override;
    void removeSignature(unsigned int) override {}
    void clearSignatureList() override {}

    // QzZipEvidenceRecordList: the inner archive's records first, then the
    // one this archive's signature state read (or took from the writer of
    // an archive just written).
    unsigned int getEvidenceRecordCount() const override;
    QzPtr<QzObject> getEvidenceRecord(unsigned int index) const override;

    // The bytes in front of the first entry (a self-extractor stub, or data
    // put in front of the archive).
    uint32_t getSfxSize() { return rootFolder().getSfxSize(); }
    ZipCentralDirEnd const& getCentralDirEnd() const noexcept { return centralEnd; }
    // QzCentralDirMethod: the end records' encryption, and the method that
    // opened the directory (the inner reader's while there is one).
    uint16_t getEncryptMethod(unsigned int* keyBits, unsigned int* flags) override;
    QzObject* getOpeningMethod() override;
    // The writer that reopens what it wrote keeps the directory's method
    // here, as a reader that decrypted the directory would.
    void keepOpeningMethod(QzObject* method) { openingMethod = method; }
    ZipCentralExtraData const& getCentralExtraData() const noexcept { return extraData; }
    ZipExtractArchive* getInnerArchive() const noexcept { return inner.get(); }
    // For the writer that reopens what it wrote: the end records' values and
    // the archive extra data just written, so no directory loading is
    // needed to know them.
    void takeWrittenRecords(ZipCentralDirEnd const& end, ZipCentralExtraData const& extra);
    // And what the writer's signature state signed and stamped.
    void takeWrittenSignatures(ZipSignState& writer);
    // The certificates layer's signature state (null while none is set).
    ZipSignState* getSignState() const noexcept { return certificateState.get(); }
    bool isInnerArchive() const noexcept { return innerFlag; }
    // Whether a header's raw name bytes, or the name of its Unicode path
    // field, hold a NUL (which the decoded name does not show).
    static bool nameFieldsHoldNul(unsigned char const* name, uint32_t nameLength,
                                  unsigned char const* extra, uint32_t extraLength);

  protected:
    ZipExtractArchive();
    ~ZipExtractArchive() override;

    // What the directory's entries told of signature data, standing in for
    // the signature state of the certificates layer until it exists: its
    // flags and the hash algorithm of the central signature.
    struct SignatureState {
        uint32_t flags = 0;
        uint16_t centralHashAlgorithm = 0x8004;
    };
    // Flags of SignatureState, as the signature state answers them.
    static constexpr uint32_t kCentralSignatureSeen = 0x1;
    static constexpr uint32_t kFileSignatureSeen = 0x2;
    static constexpr uint32_t kTimeStampSeen = 0x400;
    static constexpr uint32_t kInfoZipSeen = 0x800;
    // The extra fields of a time-stamp record and of an authenticity stamp.
    static constexpr uint16_t kTimeStampFieldId = 0x0020;
    static constexpr uint16_t kStampFieldId = 0x0007;
    // Takes the signature data of one entry's extra fields; the flags so far.
    uint32_t parseItemSignature(ZipArchiveItem* item);

    SignatureState* signatureState() const noexcept { return signatures.get(); }
    // The certificates layer's view of the archive's signatures.
    ZipSignState* signState() const noexcept { return certificateState.get(); }
    // Reads the plain directory's bytes from start (in its segment) to
    // stream's position once more through hashes, with the central
    // record's digest, and verifies the signature records that end at
    // recordsEnd of archive (the stored directory's first byte).
    void verifyCentralSignature(ArchiveContext* context, QzStream* stream, QzHashStream* hashes,
                                uint64_t start, uint32_t segment, QzStream* archive,
                                uint64_t recordsEnd, uint32_t recordsSegment);
    // The signature records that end at the directory's start, in a
    // stream of their own (also when they begin in an earlier segment of a
    // volume set); empty when there are none.
    QzPtr<QzStream> signatureRecords(QzStream* stream, uint64_t start, uint32_t segment);
    static constexpr uint32_t kSignatureRecordMark = 0x05054b50;
    static constexpr uint32_t kEvidenceRecordMark = 0x04054b50;
    static constexpr uint32_t kSignatureHead = 6;  // mark and size
    static constexpr uint32_t kEvidenceHead = 10;  // mark, length and version
    // How far in front of the directory the records are looked for.
    static constexpr uint64_t kSignatureWindow = 0x100000;

  private:
    // The data of a stored entry of this archive, read straight behind its
    // local header (the time-stamped wrapper's inner archive).
    QzPtr<QzStream> storedEntryStream(ZipArchiveItem* item);
    // Where the stored central directory really starts when data was put in
    // front of the archive without adjusting its offsets: the shift, 0 when
    // the stored offset holds.
    uint64_t directoryShift(QzStream* stream);
    // Entries whose local data cannot all fit in front of the next entry or
    // of the central directory: 1100.
    void checkEntryExtents();

    // The steps of loading the central directory, in their order: the pass
    // over the headers (the records in front of the first, each entry read
    // and placed in the tree), the directory's signature, the size of the
    // data in front of the archive, what Info-ZIP keeps in the local headers
    // only, and the entries' extents.
    struct DirectoryPass;
    void readCentralHeaders(ArchiveContext* context, DirectoryPass& pass);
    // Before the first header: the archive extra data record, or data in
    // front of the archive that the offsets do not count; the signature
    // that follows them.
    uint32_t readLeadingRecords(DirectoryPass& pass, unsigned char (&bytes)[4], uint32_t signature);
    uint32_t readArchiveExtraData(DirectoryPass& pass, unsigned char (&bytes)[4]);
    uint32_t skipUncountedPrefix(DirectoryPass& pass, unsigned char (&bytes)[4],
                                 uint32_t signature);
    QzPtr<ZipArchiveItem> readCentralEntry(DirectoryPass& pass);
    void placeEntry(ArchiveContext* context, DirectoryPass& pass, ZipArchiveItem* item);
    void verifyDirectorySignature(ArchiveContext* context, DirectoryPass& pass, QzStream* stream);
    void setPrefixSize(DirectoryPass const& pass);
    // The number of links once the local headers were read (links when
    // they are not).
    unsigned int resolveInfoZipLocalFacts(QzStream* stream, unsigned int links);
    void checkLoadedExtents(DirectoryPass& pass);

    // Entry data: the archive stream an extraction reads from; whether the
    // raw name bytes of item's header hold a NUL (which the decoded name
    // does not show).
    QzPtr<QzStream> streamInUse(ArchiveContext* context);
    bool centralNameHoldsNul(ZipArchiveItem* item);
    // Whether the local header behind stream's position (its signature
    // read) names the entry with a NUL; stream is left where it was.
    static bool localNameHoldsNul(QzStream* stream);

    // The input of a sequential walk while it runs: entry data is read from
    // here, and look-ahead is handed back to it, never sought back.
    QzPtr<QzStream> walkInput;

    bool innerFlag = false;
    QzPtr<ZipExtractArchive> inner;
    std::unique_ptr<SignatureState> signatures;
    std::unique_ptr<ZipSignState> certificateState;
    ZipCentralDirEnd centralEnd{1};
    ZipCentralExtraData extraData;
    // The key-holding method that opened the encrypted directory.
    QzPtr<QzObject> openingMethod;
    ZipAV stamp;
    // Bytes the stored offsets of the directory's segment fall short by.
    uint64_t offsetShift = 0;
    // The start of the central directory as read, in its segment.
    uint64_t directoryStart = 0;
    uint32_t directorySegment = 0;
};
