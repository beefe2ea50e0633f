#pragma once
// PGPExtractArchive (class 214): the reader of OpenPGP messages, archive
// type 25 and tar inside OpenPGP. The message's literal data is its one
// item, or, when the literal data is a tar archive, the tar archive's
// members are its items. A message is read front to back by one routine,
// the packet parser, which removes the armour, decompresses, and hands the
// literal data out as a stream; a second call after the data has been read
// finishes the message and checks what follows it.
//
// The reader is split by concern over several files: the object, its
// start-up, directory and item here (PGPExtractArchive.cpp); packet framing
// and armour (PGPExtractArchiveFraming.cpp); the parser
// (PGPExtractArchiveParse.cpp); compressed data (PGPExtractArchiveCompressed.cpp);
// extraction (PGPExtractArchiveExtract.cpp); decryption and signatures
// (PGPExtractArchiveProtect.cpp); keys met in a message
// (PGPExtractArchiveKeys.cpp).
//
// Encrypted data opens with the session key of the first session-key
// packet that gives one: a public-key packet for an OpenPGP key of the
// session's secret key ring, or a passphrase packet with the passphrase the
// password listener gives; data that no session-key packet precedes opens
// with the listener's passphrase as IDEA keyed by MD5. Only
// integrity-protected data (tag 18) is read, unless the options allow the
// unprotected kind (flag 0x400; tag 9 is otherwise error 9). Signatures
// are checked against the OpenPGP keys of the session's key rings and
// reported on the progress phases 20 (check: the signer's name, or result
// 1105 when no key verified it), 21 (0 valid, 5 invalid) and 22 (1: the
// signer's key is outside its validity period).
// With option flag 0x200 a message passes only with a valid signature and
// no invalid one (86 at its end otherwise). Without it, data that a
// signature fails by its signer's key fails its extraction or test (1130).
//
// Keys met in a message (a key packet and the packets that belong to it)
// are collected as they come and judged as a key ring is (getKeyRing). They
// never take part in the checks of the message they came with: a signature
// counts only by a key of the session's key rings, and decryption uses only
// the secret key ring, so a key sent beside a message vouches for nothing.
// The one other key: the writer of a message it reads back names its own
// signer in the context (kPGPWriterSignerName) while it does.
#include <cstdint>
#include <memory>

#include "archive/ArchiveContext.h"
#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchive.h"
#include "openpgp/PGPArchiveItem.h"
#include "openpgp/PGPCert.h"
#include "openpgp/PGPDataSignature.h"
#include "openpgp/PGPLayerStack.h"
#include "openpgp/PGPPartialPacket.h"
#include "openpgp/QzPGPExtractArchive.h"
#include "openpgp/SegmentedStream.h"

// The context object under which a message's writer leaves the store of
// its signer while it reads the message back.
constexpr wchar_t kPGPWriterSignerName[] = L"qz_PGPWriterSigner";

class PGPExtractArchive final : public ExtractArchive, public QzPGPExtractArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<PGPExtractArchive> kIid{QzIid::PGPExtractArchiveClass};

    // No memory throws 101.
    static QzPtr<PGPExtractArchive> create();

    // 73 the QzPGPExtractArchive part, 214 the reader; else as the base.
    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_PGP; }
    // The data of item (a member of the tar archive inside when that is what
    // it is), or null when the message holds no literal data. A null item
    // gives the archive stream with flags 1 (stored), else throws 104. On a
    // stream that can seek the message is parsed afresh from its start.
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    // The item, or the members of the tar archive inside, through the
    // callback in stored order; a sequential message is read once, front to
    // back. 1 when the item was extracted, else 0, or the tar reader's count.
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int flags) override;
    // True when stream begins with a packet header or with armour; the
    // header read (or the armour decoder) waits for the first parse.
    bool initializeStream(QzStream* stream) override;
    // A listing pass over the whole message: the item named, dated and
    // sized, or the tar archive inside listed as the reader's items.
    bool loadDirectory(QzArchiveContext* context) override;

    QzPtr<QzObjectIterator<QzPtr<QzPGPPacket>>> getPackets() override;
    uint32_t getCompressMethodID() const override { return compressMethod; }
    wchar_t const* getCompressMethodName(QzString& name, unsigned int flags) const override;
    uint32_t getEncryptMethod(unsigned int* algorithm, unsigned int* kind) const override;
    uint32_t getItemStateFlags() const override;

    // The statistics of a message about to be parsed.
    void initStats() noexcept;
    // The certificates of the keys met in the message, judged by their
    // self-signatures as a key ring's are (PGPKeyRing), made on the first
    // call once a parse met keys and kept from then on. Empty when none.
    std::vector<PGPCertPtr> const& getKeyRing();
    uint32_t getVerifiedSignatureCount() const override { return verifiedCount; }

  private:
    // The checks of the item's data read from source: the rest of the
    // message after it, with every check it carries (CheckedItemStream).
    std::unique_ptr<QzItemChecks> messageChecks(QzArchiveContext* context, QzStream* source);
    // source (an extractStream of this reader) into target (null: read and
    // dropped) with those checks.
    void checkedCopy(QzArchiveContext* context, QzStream* source, QzStream* target);

    class Parse;

    PGPExtractArchive();
    ~PGPExtractArchive() override;

    // Framing. The packet object of the header just read, appended to
    // parent's list: literal data with its header read, the packets the
    // parser uses whole, else an empty container; null for tag 0 and armour.
    QzPtr<QzPGPPacket> readPacket(QzPGPPacket* parent, QzStream* stream, uint8_t tag,
                                  uint32_t length, bool final);
    // A packet of a key met in the message (a key packet starts the next
    // key) whose header was read: its body read whole and kept for
    // getKeyRing. A key packet's key is parsed here (its errors thrown);
    // an empty, partial or over-long body, or more key data than a key
    // ring may hold, throws 104.
    // packet is the one readPacket made (kept when it holds the body whole).
    void collectKeyPacket(QzStream* stream, QzPGPPacket* packet, uint8_t tag, uint32_t length,
                          bool final);
    // Reads and drops the rest of a body.
    void skipData(QzStream* stream, uint32_t length, bool final);
    // A body as its header gave it (the old indeterminate length runs to the
    // end of stream).
    static QzPtr<SegmentedStream> getBody(QzStream* stream, uint64_t length, bool final);
    // The armour's BEGIN and header lines (their comments become the
    // archive comment); the stream of the decoded octets.
    QzPtr<QzStream> decodeStream(QzStream* stream, bool firstOctetTaken);

    // The packet parser: a listing pass (flags & 0x1F of 0) walks the whole
    // message; an extraction pass, and every pass over a sequential
    // message, stops at the literal data and returns it. Called again with
    // any stream at its end, it finishes that message. Null at the end of
    // the message. A null stream or context throws 102; after any failure
    // the message's parse state is gone.
    QzPtr<QzStream> parsePGPStream(QzArchiveContext* context, QzStream* stream, unsigned int flags);
    void clearParseState(QzArchiveContext* context) noexcept;

    // The expanding stream over a compressed data packet's body; inflater
    // receives its deflate stream, when it has one.
    QzPtr<QzStream> getCompressed(QzStream* body, QzPtr<DeflateExtractStream>& inflater);

    // The item as a literal data packet's header gives it; dataLength
    // receives the octets after the header (kPGPIndeterminate: to the end).
    QzPtr<PGPArchiveItem> loadPGPItem(QzPGPPacket* packet, uint32_t length, bool definite,
                                      uint32_t& dataLength, ArchiveContext* progress);
    // The tar reader over the literal data when the item names a tar archive.
    void openInnerArchive(QzArchiveContext* context, QzStream* data, bool listing);
    // Hands data to the tar reader, with the flags of a tar archive read
    // through this reader.
    void attachInnerArchive(QzStream* data);
    bool sequential();

    // Decryption and signatures (PGPExtractArchiveProtect.cpp).
    // The OpenPGP key stores of the session: the secret key ring, then
    // (unless secretOnly) the public key ring.
    std::vector<QzCertificateStorePtr> keyStores(bool secretOnly);
    // The session key of a public-key session-key packet from the first
    // secret key it fits that unlocks; null when none does.
    QzPtr<PGPSessionKey> unwrapKey(QzBuffer const& body);
    // The session key of a passphrase packet with the listener's
    // passphrase; null without a listener or an answer. Abort 4.
    QzPtr<PGPSessionKey> unwrapSymKey(QzArchiveContext* context, QzBuffer const& body);
    // The passphrase key of encrypted data that no session-key packet
    // precedes: IDEA by the simple S2K with MD5; skeskCount becomes 1. In
    // FIPS 140 mode 510, before anything is asked.
    QzPtr<PGPSessionKey> fallbackKey(QzArchiveContext* context);
    // The decrypting stream over an encrypted data packet's body, with the
    // fallback key when the message had no session-key packet. No session
    // key 9 (509 naming the cipher when a packet named one not read); tag 9
    // unless allowed 9; another version 9.
    QzPtr<PGPProtectedStream> openEncrypted(QzArchiveContext* context, PGPLayerStack& state,
                                            uint8_t tag, SegmentedStream* body);
    // A signature packet after the data, checked and reported: by the
    // session's key rings and the writer's signer the context names.
    void checkSignature(QzArchiveContext* context, PGPLayerStack& state, unsigned char const* body,
                        uint32_t size);
    // At the message's end: the leading signatures checked, the announced
    // ones that never came reported, and a required signature enforced
    // (86). Outside a listing, a signature whose key is at hand and that
    // fails over the data fails the item (1130).
    void finishSignatures(QzArchiveContext* context, PGPLayerStack& state, bool listing);
    // signature (when given) is the body of the signature reported, keyId
    // the key ID its signer was looked for by.
    void reportSignature(QzArchiveContext* context, PGPSignStatus status, PGPCert* signer,
                         PGPSignature const* signature = nullptr,
                         unsigned char const* keyId = nullptr);

    QzPtr<PGPArchiveItem> item;
    QzPtr<ExtractArchive> innerArchive;
    uint8_t pendingTag = 0;
    uint32_t pendingLength = 0;
    bool pendingFinal = false;
    bool tarInside = false;
    QzPtr<QzStream> armourStream;
    QzPtr<PGPPartialPacket> rootPacket;
    uint32_t skeskCount = 0;
    uint32_t pkeskCount = 0;
    uint32_t signatureCount = 0;
    uint32_t verifiedCount = 0;
    uint32_t encryptMethod = 0xFFFF;
    uint32_t encryptAlgorithm = 0;
    // The cipher a session-key packet named that messages are not read in:
    // the reason no key opened the message, when none did.
    QzString unreadCipher;
    uint32_t compressMethod = 0xFF;
    bool literalSeen = false;  // the parse met the literal data
    QzPGPPacketList keyPackets;
    uint64_t keyOctets = 0;
    std::vector<PGPCertPtr> keyList;
    bool keyListMade = false;
};
