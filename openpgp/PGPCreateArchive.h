#pragma once
// PGPCreateArchive (class 215): the writer of archive type 25, one OpenPGP
// message that carries one item (or, as the outer writer of tar inside
// OpenPGP, the tar archive that another writer writes into its item).
//
// The message comes out of a stack of filter streams that the first item
// builds, from the output up: the armour encoder (when armoured), the
// compressed data packet with its compressor, the literal data packet, into
// which the item's data is written. The literal packet ends with the item;
// save ends the compressed packet and the armour from the inside out, so
// that each layer writes its last octets before the one beneath it.
//
// Encryption and signing add two layers. Encrypted, the message begins
// with a session-key packet for every OpenPGP key among the recipients and
// one for the passphrase, and everything after them goes into one
// integrity-protected data packet (tag 18 with its modification detection
// code, whatever the cipher). Signed by the first OpenPGP key of the
// signer list, the compressed packet holds a one-pass signature packet,
// the literal data (hashed as it is written) and the signature packet.
//
// The writer is split by concern: the object, items, save and abort here
// (PGPCreateArchive.cpp); the layers (PGPCreateArchiveLayers.cpp); the
// encrypt and sign layers (PGPCreateArchiveProtect.cpp).
#include <cstdint>

#include "codec/CompressStream.h"
#include "formats/SingleItemCreateArchive.h"
#include "foundation/streams/HashStream.h"
#include "foundation/streams/ProgressStream.h"
#include "openpgp/PGPAlgorithms.h"
#include "openpgp/PGPArchiveItem.h"
#include "openpgp/PGPCert.h"
#include "openpgp/PGPProtectedStream.h"
#include "openpgp/PGPSessionKey.h"
#include "openpgp/SegmentedStream.h"

class PGPCreateArchive final : public SingleItemCreateArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<PGPCreateArchive> kIid{QzIid::PGPCreateArchiveClass};

    // No memory throws 101.
    static QzPtr<PGPCreateArchive> create();

    // 215 the writer; else as the base.
    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_PGP; }
    // Begins the item (its name without folders; the caller's record is
    // changed) and hands out the stream its data is written into; the first
    // item builds the layers. A second item throws 1005.
    QzArchiveItem* addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                  QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                  QzItemOptions* options, unsigned int flags) override;
    // Begins the item, copies source into it and ends it. Data is written as
    // text (format "t", CR LF line ends) when the options ask for line-end
    // translation of text and it is text; else unchanged, as binary data.
    QzArchiveItem* addItemEx(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                             wchar_t const* path, QzStream* source, QzItemOptions* options,
                             unsigned int flags) override;
    // Ends the literal data packet; completed false withdraws the item and
    // cuts the output to nothing.
    void addItemEnd(QzArchiveContext* context, bool completed) override;
    // The source item's decoded data through addItem.
    QzArchiveItem* addExistingItem(QzArchiveContext* context, QzExtractArchive* source,
                                   QzArchiveItem* sourceItem, QzArchiveFolder* folder,
                                   QzStat* status, QzItemOptions* options) override;
    // Drops the layers without finishing them and deletes the output.
    unsigned int abort(QzArchiveContext* context) override;
    // Finishes the message; the message read back as type 25, or empty (no
    // item, an output that is not reopened, no context, a message encrypted
    // for keys alone, which only their secret keys open).
    QzPtr<QzExtractArchive> save(QzArchiveContext* context) override;

  private:
    PGPCreateArchive() = default;
    ~PGPCreateArchive() override = default;

    // Layers (PGPCreateArchiveLayers.cpp). initPGP builds them once.
    void initPGP(QzArchiveContext* context, wchar_t const* name, Qz_CONTENT_TYPE contentType,
                 QzCompressMethod const& method, QzItemOptions* itemOptions);
    void writeArmourHeader(wchar_t const* comment);
    // The compressed data packet's header and algorithm octet into out,
    // its data compressed at level; sets compressedPacket, compressor and
    // compressedInput.
    void makeCompressedStream(QzStream* out, PGPCompression const& algorithm, uint16_t level);
    // The literal data packet's header and literal header into out; the
    // stream for the item's data.
    QzPtr<SegmentedStream> makeLiteralStream(QzStream* out, wchar_t const* name,
                                             Qz_CONTENT_TYPE contentType);
    // The compressed data's end: the compressor closed, the ZLIB trailer,
    // the packet's last length; then the armour's last lines.
    void finishLayers();
    void releaseLayers() noexcept;

    // Encrypt and sign layers (PGPCreateArchiveProtect.cpp).
    // The session key and its session-key packets into out when the
    // options ask for encryption: recipients from the item options, else
    // from the password listener, with the passphrase it gives. Asked for
    // and neither given: 104; a recipient none of whose keys takes session
    // keys: 505; the listener's abort 4. Without a passphrase the message
    // is not reopened once saved.
    void setupEncryption(QzArchiveContext* context, QzStream* out, QzItemOptions* itemOptions);
    // The encrypted data packet begun in out; the stream the rest of the
    // message goes into (out itself when not encrypting).
    QzStream* encryptedStreamBegin(QzStream* out);
    // The code packet and the packet's last length.
    void encryptedStreamEnd();
    // The signer and its hash chosen, the key unlocked, the one-pass
    // signature packet written into out; nothing without an OpenPGP signer.
    // MD5 509; a key that may not sign now 509; one that cannot be
    // unlocked 103.
    void signedStreamBegin(QzStream* out);
    // The signature packet over the literal data into out.
    void signedStreamEnd(QzStream* out);
    void dropItem() override;

    QzPtr<PGPArchiveItem> item;
    bool pgpStarted = false;
    bool armoured = false;
    PGPCompression const* compression = nullptr;
    QzPtr<QzStream> armourStream;  // the armour encoder over the output
    QzPtr<SegmentedStream> compressedPacket;
    QzPtr<QzCompressStream> compressor;    // its counts give the item's sizes
    QzPtr<HashStream> zlibCheck;           // the Adler-32 of ZLIB data
    QzPtr<QzStream> compressedInput;       // what the packets inside are written into
    QzPtr<SegmentedStream> literalPacket;  // the literal data packet
    QzPtr<QzStream> literalInput;          // the top: the item's data goes here
    QzPtr<PGPSessionKey> sessionKey;       // until the encrypted packet takes it
    QzPtr<SegmentedStream> encryptedPacket;
    QzPtr<PGPProtectedStream> encryptedStream;
    PGPCertPtr signerKey;
    QzCertificatePtr signedBy;        // the signer, kept for the reading back
    QzPtr<HashStream> signatureHash;  // over the literal packet
    uint16_t signatureHashId = 0;
    QzPtr<ProgressStream> progressStream;
};
