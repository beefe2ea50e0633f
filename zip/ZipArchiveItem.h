#pragma once
// ZipArchiveItem (class 168): one entry of a ZIP archive in memory. It holds
// what the local and central headers carry (methods, versions, flags,
// checksum, sizes, positions, name, comment, extra data), the chain of its
// alternate streams, and answers the generic entry interfaces (3, 4, 108),
// QzZipArchiveItem (33) with its signer list (44), QzSHLink (51) and, while
// it has alternate streams, QzItemCollection (64).
//
// The entry never touches the file system: names are decoded text inside the
// archive, which the extraction driver confines.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/model/BaseArchiveItem.h"
#include "archive/model/SHLink.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"
#include "zip/QzZipArchiveItem.h"

class QzCompressMethod;
class ZipSignState;
class QzStream;
enum Qz_CONTENT_TYPE : uint32_t;

// Item flags this class sets or tests beyond those of QzItemFlag.
namespace ZipItemFlag {
constexpr uint32_t Compressed = 0x100;  // method not 0
constexpr uint32_t Encrypted = 0x200;
constexpr uint32_t Signed = 0x400;         // a 0x0015 block, or internal attribute 0x0004
constexpr uint32_t Text = 0x800;           // internal attribute bit 0
constexpr uint32_t Existing = 0x1000;      // taken over from an existing archive
constexpr uint32_t ExtraChanged = 0x2000;  // the headers must be written anew
}  // namespace ZipItemFlag

// General-purpose flag bits.
namespace ZipGpFlag {
constexpr uint16_t Encrypted = 0x0001;
constexpr uint16_t DeflateOptions = 0x0006;
constexpr uint16_t DataDescriptor = 0x0008;
constexpr uint16_t Patched = 0x0020;
constexpr uint16_t StrongEncryption = 0x0040;  // always with Encrypted
constexpr uint16_t Utf8 = 0x0800;
constexpr uint16_t MaskedHeader = 0x2000;  // only in a local header as written
constexpr uint16_t AltStream = 0x4000;
}  // namespace ZipGpFlag

// Code pages of header text: those of QzString (0 or 1 the locale's code
// set, 65001 UTF-8) and 437, the original IBM PC set of names stored
// without general-purpose bit 11.
constexpr unsigned int QZ_CP_IBM437 = 437;

// Flags of getStat beside QZ_ITEM_STAT_FULL_NAME: move the extended dates by
// their distance from the header date when it is an hour or more (the header
// holds local time); take the header date and attributes only.
constexpr unsigned short QZ_ITEM_STAT_ALIGN_DATES = 0x2;
constexpr unsigned short QZ_ITEM_STAT_NO_EXTRA = 0x4;

// The method value of a WinZip AES entry, whose real method sits in its 0x9901
// block.
constexpr uint32_t kZipMethodWinZipAes = 99;

class ZipArchiveItem final : public BaseArchiveItem,
                             public QzZipArchiveItem,
                             public SHLink,
                             public QzItemCollection {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ZipArchiveItem> kIid{QzIid::ZipArchiveItemClass};

    // The layout of one local or central header, filled by the sizing members
    // of the header code and read by its writing members.
    struct HeaderInfo {
        uint32_t totalSize = 0;  // bytes of the whole header
        QzBuffer nameBytes;      // the name as encoded for the header
        uint16_t nameLength = 0;
        QzBuffer commentBytes;  // central headers only
        uint16_t commentLength = 0;
        uint16_t extraLength = 0;  // bytes of the entry's extra data written
        uint16_t zip64Length = 0;  // length of the ZIP64 block written, 0 for none
        // Bit 0: write extra data; bit 1: all of it, else only the local-only
        // blocks.
        uint16_t extraMode = 5;
        // 0x2 masked local header, 0x4 reserve room first, 0x8 force ZIP64.
        uint32_t flags = 0;
    };

    // A new entry: method 8, version needed 10, made by 0x0041, item flags
    // 0x81, nothing else. No memory throws 101.
    static QzPtr<ZipArchiveItem> create();
    // A copy for another archive: every field but the alternate-stream chain,
    // item flag 0x1000 added, general-purpose bit 3 kept only for traditional
    // or WinZip AES encryption.
    static QzPtr<ZipArchiveItem> create(ZipArchiveItem const& source);

    // The blocks written into a local header when only local data is asked
    // for: 0x0010, 0x0020, 0x0021 and 0x9901.
    static bool isLocalExtraData(uint16_t id) noexcept;

    // Header text in a code page (QZ_CP_UTF8, QZ_CP_LOCALE or 1, QZ_CP_IBM437):
    // decodeText appends count bytes (up to a NUL) to out; encodeText gives
    // the bytes in out and their count, a character the page lacks as "?".
    // Another page throws 104.
    static void decodeText(QzString& out, char const* bytes, uint32_t count, unsigned int codePage);
    static void encodeText(QzBuffer& out, uint32_t& count, wchar_t const* text,
                           unsigned int codePage);
    // Whether encodeText gives every character of text in the page (only
    // the IBM PC page lacks any).
    static bool textFits(wchar_t const* text, unsigned int codePage) noexcept;

    // QzObject.
    int32_t addRef() override { return BaseArchiveItem::addRef(); }
    int32_t release() override { return BaseArchiveItem::release(); }
    // 3, 4, 108, 168 the entry; 33 and 44 its ZIP face; 51 its link face; 64
    // its collection face while it has alternate streams (item flag 0x80000).
    void* getInterface(unsigned int id) override;

    // QzArchiveItem. An alternate stream climbs through its main entry.
    QzArchiveRootFolder* getArchive() override;
    unsigned int getCheckSum() override { return crc; }
    // Null when there is none.
    wchar_t const* getComment() override {
        return rare && !rare->comment.isEmpty() ? rare->comment.c_str() : nullptr;
    }
    // The real method: a WinZip AES entry's from its 0x9901 block.
    Qz_COMPRESS_METHOD getCompressMethodID() override;
    // The method's name; deflate and deflate64 add one of "NXFS" for the
    // option bits 1-2.
    wchar_t const* getCompressMethodName(QzString& out, unsigned int) override;
    // 0 none, 1 traditional, 2 AE-1, 3 AE-2, else the strong-encryption
    // algorithm id; 0xFFFF when it cannot be told. bits: key length, flags:
    // request flags. A damaged 0x0017 block throws 1102.
    Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int* bits, unsigned int* flags) override;
    wchar_t const* getEncryptMethodName(QzString& out, unsigned int) override;
    // An alternate stream (0x40000) answers its marker name built from its
    // main entry's full name.
    bool getFullName(QzString& out, QzArchiveFolder* relativeTo, bool clear) override;
    // which 0x1000: the central header's position and segment; else the
    // local header's.
    uint64_t getStreamOffset(unsigned short which) override;
    unsigned int getStreamSegment(unsigned short which) override;
    // 0x3F007F; 0x3A005F (no sizes, no checksum) for an entry known only from
    // a local header whose sizes follow in a data descriptor.
    unsigned int getUsageMask() override;

    // QzArchiveItemUpdate.
    // A WinZip AES entry's method goes into its 0x9901 block. Sets or clears
    // item flag 0x100.
    void setCompressMethodID(Qz_COMPRESS_METHOD method) override;
    void setComment(wchar_t const* text) override;
    // Flags and extra data for the method; AES methods add the 0x9901 block
    // (104 for a key length it cannot hold, 1109 when the extra data is
    // full). The strong-encryption block is added by the encryption set-up.
    void setEncryptMethod(Qz_ENCRYPT_METHOD method, unsigned int bits, unsigned int) override;
    // Setting 0x10 makes a folder: method 0, attribute 0x10, Unix type
    // directory (mode 0777 when there was none); 0x800 in set or clear sets
    // or clears internal attribute bit 0.
    unsigned int setFlags(unsigned int set, unsigned int clear) override;
    // Method, option bits and encryption bits from the options; an entry
    // taken over (0x1000) only where the option flags 0x2000 and 0x1000 say.
    // Null throws 104.
    void setOptions(QzItemOptions* options) override;
    void setStreamPosition(uint64_t offset, unsigned int segment, unsigned short which) override;

    // QzZipArchiveItem.
    uint16_t getAuthMethod() override;
    uint16_t getGeneralFlags() override { return generalFlags; }
    uint16_t getInternalAttributes() override { return internalAttributes; }
    uint16_t getVersionCreatedBy() override { return versionMadeBy; }
    uint16_t getVersionToExtract() override { return versionNeeded; }
    unsigned char const* getExtraData() override;
    uint32_t getExtraSize() override { return extraLength; }
    unsigned char const* parseExtraField(unsigned char const* block, uint16_t& id, uint16_t& size,
                                         uint32_t& left) override;
    void addExtraField(uint16_t id, void const* data, uint32_t size) override;
    void appendExtraField(uint16_t id, void const* data, uint32_t size) override;
    void delExtraField(uint16_t id) override;

    // QzSignatureList over the 0x0015 blocks, in their order among the
    // entry's blocks. getSignature looks the signer up in the signer store
    // of the reader the entry belongs to; its status is the record's
    // verification marks (0x04 only while the entry is to be written anew,
    // 0x10 added for a hash the algorithm table refuses now). addSignature
    // signs a digest handed in for an entry of a reader: 104 without signer
    // or digest, or for a signer that is not the system's certificate; 103
    // for an entry of no reader; 500 when the signer cannot hash with the
    // algorithm; a signer that signed with that algorithm already adds
    // nothing. Every change marks the entry changed (0x2000); a throw leaves
    // the extra data as it was.
    unsigned int addSignature(QzCertificate* signer, unsigned short hashAlgorithm,
                              unsigned char const* digest, unsigned int size) override;
    unsigned int getSignatureCount() override;
    QzCertificatePtr getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                  unsigned short* status) override;
    void removeSignature(unsigned int index) override;
    void clearSignatureList() override;
    bool isSignedBy(QzCertificate* certificate, unsigned short hashAlgorithm) override;
    QzCertificateIteratorPtr certificateIterator() override;
    // The form above asks the signer store of the reader the entry belongs
    // to.
    QzCertificatePtr getSignature(QzCertificateStore* store, unsigned int index,
                                  unsigned short* hashAlgorithm, unsigned short* status) override;
    // Read from the extra data in memory; malformed blocks never throw.
    unsigned int getRecipientHashData(uint16_t* hashAlgorithm, uint16_t* hashSize,
                                      QzBuffer& hashes) override;
    // Sets the verification marks (the second byte, kept in memory only) of
    // the index-th 0x0015 record; the verification of its signature does.
    void setSignatureStatus(unsigned int index, uint8_t marks);

    // QzItemCollection over the alternate-stream chain, in chain order; only
    // while item flag 0x80000 is set and kinds has 0x80. Borrowed results.
    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override;
    unsigned int itemCount(unsigned int kinds, bool recursive) override;
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override;
    // The first stream whose own name equals name exactly.
    QzArchiveItem* findItem(wchar_t const* name, unsigned int kinds) override;

    // QzSHLink. isLink: 1 symbolic, 2 hard, 0 none; only a UNIX block with a
    // target or an Info-ZIP Unix block confirms what the attributes say.
    unsigned int isLink() override;
    // The target from the UNIX block (0x000d).
    unsigned int getLinkInfo(QzString& target) override;
    QzArchiveItem* getLinkedItem(unsigned int flags) override;

    // Dates, attributes and file status from the header date and attributes
    // and the system extra fields: NTFS 0x000a, UNIX 0x000d, Info-ZIP 0x5455,
    // 0x5855, 0x7855 and 0x7875. The NTFS field wins over the UNIX field; the
    // header date is the modification date when neither is there.
    QzDate getDate(Qz_DATE_TYPE type) override;
    // An entry without a Unix half gains one derived from its DOS bits and
    // keeps it; an entry with the authenticity mark gives its low 8 bits.
    unsigned int getAttributes() override;
    // The fields that record's mask asks for; flags QZ_ITEM_STAT_*.
    void getStat(QzStat& record, unsigned short flags, QzArchiveFolder* base) override;
    // Takes record's valid fields; with QZ_ITEM_STAT_NO_EXTRA only DOS bits
    // 0x3F and no extra field. Marks the headers changed (0x2000).
    void setStat(QzStat const& record, unsigned short flags) override;
    // The dates of mask (0x4, 0x8, 0x10) from the NTFS time attribute;
    // false without one. An empty time gives no date.
    bool getExtraNTFS(unsigned int mask, QzStat& record) const;
    void setExtraNTFS(QzStat const& record);
    // Times and ids of mask (0x4, 0x8, 0x80, 0x100, 0x400) and the device
    // numbers or link name from the UNIX field; false without one. Ids come
    // from a 0x7875 field instead when there is one, and an id it holds that
    // does not fit 32 bits is not given at all.
    bool getExtraUnix(unsigned int mask, QzStat& record);
    // Writes the UNIX field; an id beyond 16 bits goes into a 0x7875 field
    // beside it, its 16-bit slot holding 0xFFFF.
    void setExtraUnix(QzStat const& record);
    // Converts the Info-ZIP fields of the local header (read from archive)
    // into the UNIX or NTFS field without marking the entry changed. A
    // symbolic link's target is read from the data only when stored
    // unencrypted, complete and below PATH_MAX bytes. Moves the stream; null
    // throws 104, a local header that cannot be read 1101.
    void resolveInfoZIPUnix(QzStream* archive);
    // Entries on the alternate-stream chain, each counted once: a chain
    // that came back on itself would be cut where it closes.
    uint32_t getAltStreamCount() const noexcept;

    // Plain fields.
    uint32_t getRawAttributes() { return BaseArchiveItem::getAttributes(); }
    // The attribute word as the headers hold it: without the Unix half
    // that getAttributes derived in memory from the MS-DOS bits.
    uint32_t getStoredAttributes() {
        return modeDerived ? getRawAttributes() & 0xFFFF : getRawAttributes();
    }
    // Whether a central header was read into the entry (not only a local one).
    bool hasCentralHeader() const noexcept { return centralHeaderRead; }
    // Whether the raw name bytes of the last central header read (the name,
    // or the name of its Unicode path field) hold a NUL.
    bool centralNameHoldsNul() const noexcept { return centralNameNul; }
    // Whether the name bytes the entry's headers are written with hold a
    // NUL: a copy carries them into its own central header.
    bool storedNameHoldsNul() const noexcept {
        return storedNameLength && storedNameBytes &&
               std::memchr(storedNameBytes.get(), 0, storedNameLength) != nullptr;
    }
    // A copy of an entry read from an archive: its headers give back the
    // name bytes and UTF-8 bit it was stored with while its full name is
    // still fullName, the one it had there.
    void keepStoredName(QzString const& fullName);
    // Whether the entry's full name is still what its stored name bytes say
    // once the tree's "." and empty components are left out: not renamed,
    // neither by the tree (a duplicate, a ".." or leading "/" cleaned away,
    // MS-DOS "\" turned into "/") nor by an update. fullName receives it.
    bool nameIsStoredName(QzString& fullName);
    void setCheckSum(uint32_t value) noexcept { crc = value; }
    // The method field as stored (99 for WinZip AES).
    uint32_t getStoredMethod() const noexcept { return method; }
    void setStoredMethod(uint32_t value) noexcept { method = value; }
    void setGeneralFlags(uint16_t value) noexcept { generalFlags = value; }
    void setInternalAttributes(uint16_t value) noexcept { internalAttributes = value; }
    void setVersionCreatedBy(uint16_t value) noexcept { versionMadeBy = value; }
    void setVersionToExtract(uint16_t value) noexcept { versionNeeded = value; }
    // Takes the first length bytes of a header's extra field as the entry's
    // extra data (length 0 empties it). length beyond 65535 throws 1109.
    void setExtraData(unsigned char const* data, uint32_t length);
    // The modification date as DOS date (high half) and time, local time; a
    // year before 1980 is stored 100 years later.
    uint32_t getRawDosDateTime();
    // The DOS date (high half) and time words as the central header holds
    // them (read or last written), independent of the time zone; an entry
    // without a header yet gives its date in DOS form.
    uint32_t getHeaderDosDateTime();

    // Names and comment from header bytes. set_Name drops one trailing "/"
    // (and makes the entry a folder when its size and CRC-32 are 0) and
    // appends the decoded rest to the name; set_Comment appends to the
    // comment. Nothing for null bytes or length 0.
    void set_Name(char const* bytes, uint32_t length, unsigned int codePage);
    void set_Comment(char const* bytes, uint32_t length, unsigned int codePage);

    // Recomputes item flags 0x100, 0x200, 0x400, 0x800 (and clears 0x2000)
    // from method, flags, extra data and internal attributes, and 0x40000 and
    // 0x80000 from the alternate-stream kind and chain.
    void resetFlags();

    // Methods, encryption and version needed.
    // setCompressMethodID, then the deflate option bits from the level.
    void setCompressMethod(QzCompressMethod const& compressMethod);
    bool isEncrypted() const noexcept { return (generalFlags & ZipGpFlag::Encrypted) != 0; }
    bool isStrongEncrypted() const noexcept;
    bool isPatched() const noexcept { return (generalFlags & ZipGpFlag::Patched) != 0; }
    bool isWinZipAES() const noexcept { return method == kZipMethodWinZipAes; }
    // False only for an AE-2 entry whose CRC-32 is 0.
    bool isCRC32Valid();
    // The version needed to extract from minimum, method, encryption, sizes
    // and kind; version made by becomes 0x0041.
    void setVersion(uint16_t minimum);
    void setContentType(Qz_CONTENT_TYPE type);

    // The alternate-stream chain: kind 0 a main entry, 1 named NTFS stream, 2
    // NTFS access list, 3 Mac resource fork.
    uint8_t getAltStreamKind() const noexcept { return altStreamKind; }
    ZipArchiveItem* getNextAltStream() const noexcept { return nextAltStream.get(); }
    // Links stream into this main entry's chain, sorted by name, and makes
    // this entry its parent. 104 for a null stream, the entry itself, a kind
    // outside 1-3, a stream already in a chain or with one of its own, an
    // entry that is itself an alternate stream, or a name already in the
    // chain. So a chain never holds a cycle.
    bool addAltStream(ZipArchiveItem* stream, unsigned int kind);
    // Takes stream out of this entry's chain again (a stream whose entry
    // could not be written): it becomes a plain entry of kind 0 without
    // parent. False when it is not in the chain.
    bool removeAltStream(ZipArchiveItem* stream) noexcept;

    // Local header and data descriptor. flags are HeaderInfo's; code page as
    // for decodeText. A name or comment beyond 65535 bytes throws 104, extra
    // data that would take the extra-field length past 65535 throws 1109,
    // when sizing. Writers check that the layout still fits the entry (104
    // when sizes grew past 32 bits after a sizing without ZIP64) and throw 202
    // for a short write.
    static constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
    static constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
    static constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
    static constexpr uint32_t kLocalHeaderSize = 30;  // without name and extra field
    static constexpr uint32_t kCentralHeaderSize = 46;
    uint32_t getLocalHeaderSize(HeaderInfo& info, uint16_t extraMode, uint32_t growth,
                                uint32_t flags, unsigned int codePage);
    uint32_t writeLocalHeader(QzStream* stream, HeaderInfo const& info);
    uint32_t writeLocalHeader(QzStream* stream, uint16_t extraMode, uint32_t flags,
                              unsigned int codePage);
    // The given extra blocks in place of the entry's; their ZIP64 blocks are
    // deleted in place first.
    uint32_t writeLocalHeaderExtra(QzStream* stream, unsigned char* extra, uint32_t length,
                                   uint32_t flags, unsigned int codePage);
    // flags bit 0: the signature has been read. 1101 when short or unsigned.
    void readLocalHeader(QzStream* stream, uint32_t flags, unsigned int codePage);
    uint32_t skipLocalHeader(QzStream* stream, bool check);
    uint32_t readLocalExtraData(QzStream* stream, QzBuffer& out);
    // 12 to 24 bytes consumed, 0 (entry unchanged) when it cannot be read in
    // full.
    uint32_t readDataDescriptor(QzStream* stream, bool zip64, QzBuffer* raw);
    uint32_t getZip64Size(bool central, uint32_t growth, uint32_t flags);
    // Writes exactly length bytes; a length other than the layout's throws
    // 104.
    unsigned char* writeZip64(unsigned char* out, uint16_t length, bool central, uint32_t flags);
    // Whether the last header loaded carried a ZIP64 block: its data
    // descriptor then has 64-bit sizes even when the header's fields are not
    // saturated.
    bool hadZip64Field() const noexcept { return zip64FieldSeen; }

    // Central header. readCentralHeader throws 1102 when short, unsigned or
    // nameless. loadData applies and removes the ZIP64, Unicode path and
    // Unicode comment blocks, then takes the raw name and comment where no
    // Unicode block replaced them.
    uint32_t getCentralHeaderSize(HeaderInfo& info, uint16_t extraMode, uint32_t flags,
                                  unsigned int codePage);
    // The sizing of a header that stands on its own: full ZIP64 block, the
    // locale's code set unless bit 11 is set.
    uint32_t getCentralHeaderSizeAlone(HeaderInfo& info);
    unsigned char* writeCentralHeader(unsigned char* out, HeaderInfo const& info);
    void readCentralHeader(QzStream* stream, uint32_t flags, unsigned int codePage);
    // Takes from central what only a central header holds (the system and
    // version that made the entry, its internal and external attributes,
    // its comment) into this entry, read from its local header.
    void takeCentralOnlyFields(ZipArchiveItem& central);
    void loadData(char const* name, uint32_t nameLength, char const* comment,
                  uint32_t commentLength, unsigned int codePage);

  private:
    ZipArchiveItem() = default;
    ZipArchiveItem(ZipArchiveItem const& source);
    ~ZipArchiveItem() override;

    // The entry that holds this one in its chain, or null.
    ZipArchiveItem* mainEntry();
    // The 7-byte 0x9901 block, or null.
    unsigned char* aesBlock();
    // Adopts a list built by the block functions; empty throws 1109.
    void adoptExtra(QzBuffer&& list, uint32_t length);
    void markExtraChanged(uint16_t id);
    // The signature state of the reader the entry belongs to (an inner
    // archive's for a stamped wrapper), null when it has none; an entry of
    // no reader throws 103.
    ZipSignState* readerSignState();
    // The same without throwing: the reader's state, else a plain one of
    // its own made into own; null only when none can be made.
    ZipSignState* anySignState(std::unique_ptr<ZipSignState>& own);
    bool hasAltStreams(unsigned int kinds) const noexcept;
    // Header code: the bytes of the local-only blocks; the entry's name as
    // a header holds it; count header bytes read, fewer only where the
    // stream ends.
    uint32_t localExtraBytes();
    void headerName(QzString& out, uint32_t flags);
    static uint32_t readHeaderBytes(QzStream* stream, unsigned char* out, uint32_t count);

    // The fields few entries have, held apart so that an entry without them
    // pays one pointer: a comment, the full name a copy was read under, the
    // comment bytes as stored with the text and code page they were read
    // as, and the verification marks of the 0x0015 records by their index
    // (set in memory by the verification of their signatures, never
    // written).
    struct RareFields {
        QzString comment;
        QzString storedFullName;
        std::vector<unsigned char> storedCommentBytes;
        QzString storedCommentText;
        unsigned int storedCommentPage = 0;
        std::vector<uint8_t> signatureMarks;
    };
    // Made on first use.
    RareFields& rareFields();
    wchar_t const* commentText() const noexcept { return rare ? rare->comment.c_str() : nullptr; }
    void clearSignatureMarks() noexcept {
        if (rare) rare->signatureMarks.clear();
    }

    // Narrow fields first, then the wide ones, so that no padding sits
    // between them.
    uint64_t centralPosition = 0;
    uint32_t centralSegment = 0;
    uint32_t method = 8;
    uint32_t crc = 0;
    uint16_t versionMadeBy = 0x0041;
    uint16_t versionNeeded = 10;
    uint16_t generalFlags = 0;
    uint16_t internalAttributes = 0;
    uint32_t headerDosDateTime = 0;
    uint32_t extraLength = 0;  // at most extraData's size and 65535
    unsigned int storedNamePage = 0;
    uint16_t storedNameLength = 0;
    bool headerDateKnown = false;
    uint8_t altStreamKind = 0;
    bool zip64FieldSeen = false;
    // The Unix half of the attributes was derived by getAttributes, not
    // stored by the writer.
    bool modeDerived = false;
    bool centralHeaderRead = false;
    bool centralNameNul = false;
    // With storedNameBytes below.
    bool storedNameUtf8 = false;
    bool nameFromStoredBytes = false;
    QzBuffer extraData;
    QzPtr<ZipArchiveItem> nextAltStream;
    // The name bytes of the last header read, as stored, with the header's
    // UTF-8 bit; the local header must hold the same as the central one. A
    // copy writes them back while its full name is still storedFullName
    // (the update did not rename it) and the name came from these bytes
    // (no Unicode path field): names of any code page, and "./x", stay.
    std::unique_ptr<unsigned char[]> storedNameBytes;  // storedNameLength of them
    std::unique_ptr<RareFields> rare;
    // Keeps length bytes as the stored name bytes (none for 0); no memory
    // throws 101.
    void setStoredNameBytes(unsigned char const* bytes, uint16_t length);
    bool keepsStoredName(QzString const& name, uint32_t flags) const;
    void useStoredName(HeaderInfo& info, uint32_t& nameLength);
    // The code page of the header text once the name is laid out: UTF-8
    // with bit 11, else the stored name's page where its bytes are kept,
    // else codePage.
    unsigned int headerTextPage(bool storedName, unsigned int codePage) const noexcept;
    // The comment's header bytes in page: the stored ones while the text and
    // page are those they were read as, else the text encoded.
    void layOutComment(HeaderInfo& info, uint32_t& commentLength, unsigned int page);
};
