#pragma once
// The writing record of one entry of the ZIP writer (ZipCreateItemData),
// which carries the entry, its compressor, cipher and hash streams from
// insertion to the end of its data, and the gate (CutOffStream) through
// which its compressor and cipher write, so that a failed entry can be cut
// off from the output.
#include <cstdint>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzExtractArchive.h"
#include "archive/options/QzItemOptions.h"
#include "codec/CompressStream.h"
#include "foundation/QzCertServices.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/QzStream.h"
#include "zip/ZipArchiveItem.h"

// Stands between a compressor and the stream it writes into, so that the
// compressor can be cut from that stream: once cut, whatever it still writes
// (the end of a method that was never finished) is taken and dropped. Class
// 140 as a FilteredStream.
class CutOffStream final : public FilteredStream {
    friend struct QzMaker;

  public:
    // Null target: 104; no memory: 101.
    static QzPtr<CutOffStream> create(QzStream* target);
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    void flush() override;
    QzPtr<QzStream> clone() override { return {}; }
    // Lets go of the target; no byte reaches it any more.
    void cut() noexcept;
    // The bytes the target took.
    uint64_t bytesPassed() const noexcept { return passed; }

  private:
    explicit CutOffStream(QzStream* target) : FilteredStream(target) {}
    ~CutOffStream() override = default;
    uint64_t passed = 0;
};

// The writing record of one entry (or, without item, of the central
// directory). Counted atomically: the multi-threaded writer hands it from a
// worker to its output thread. clear empties it for reuse.
class ZipCreateItemData final : public QzSmartObject<QzObject> {
    friend struct QzMaker;

  public:
    // One signer of the entry: the hash algorithm and the certificate.
    struct Signer {
        uint16_t hashId = 0;
        QzCertificatePtr certificate;
    };

    // Record flags.
    static constexpr uint8_t kTraditional = 0x1;     // traditional encryption
    static constexpr uint8_t kKeepCompressed = 0x2;  // never fall back to Store; forced ZIP64
    static constexpr uint8_t kBlankSignature = 0x4;  // signature values stored as zeros

    // No memory: 101.
    static QzPtr<ZipCreateItemData> create();

    // Back to the empty state, in this order: context and hash stream; the
    // compressor, cut from the stream it writes into first (compressorGate)
    // so that letting it go cannot write; the cipher stream, cut likewise
    // (cipherGate); cipher and crypto method; the
    // decryption header and overhead; the passphrase, wiped; the signers
    // (the vector keeps its storage); source archive, source item and item
    // options; the three flags; last the buffer, the item and the AES
    // stream. The header and the MAC byte are left: each entry lays its
    // header out anew.
    void clear() noexcept;

    QzPtr<ArchiveContext> context;
    QzPtr<QzCompressStream> compressor;
    QzPtr<QzStream> hashStream;  // a HashStream
    QzPtr<QzStream> tempBuffer;  // the multi-threaded writer's pool buffer
    QzPtr<ZipArchiveItem> item;
    ZipArchiveItem::HeaderInfo header;
    QzPtr<QzObject> cryptoMethod;  // strong encryption: the QzCryptoMethod
    QzPtr<QzObject> cipher;        // and the transform made from it
    QzBuffer decryptionHeader;
    uint32_t encryptionOverhead = 0;
    SimpleSecureBuffer passphrase;
    // WinZip AES: the recipients the listener gave with the passphrase,
    // kept with it for a second set-up of the entry.
    QzPtr<QzCertificateStore> aesRecipients;
    QzPtr<QzStream> aesStream;
    std::vector<Signer> signers;
    QzPtr<QzExtractArchive> sourceArchive;
    QzPtr<ZipArchiveItem> sourceItem;
    QzPtr<QzItemOptions> itemOptions;
    uint8_t flags = 0;
    uint8_t macFlag = 0;
    // Set where the compressor writes through a gate of its own.
    QzPtr<CutOffStream> compressorGate;
    // The entry's open cipher stream (traditional or WinZip AES, or the
    // strong transform stream) and the gate it writes through: an entry
    // that fails has it cut, so that its trailer never lands anywhere.
    QzPtr<QzStream> cipherStream;
    QzPtr<CutOffStream> cipherGate;
    // Everything the finished cipher stream wrote (its headers, the padded
    // ciphertext, its trailer): the entry's stored size. kNoCipher while
    // the entry has none.
    static constexpr uint64_t kNoCipher = ~uint64_t{0};
    uint64_t cipherOutput = kNoCipher;

  private:
    ZipCreateItemData() = default;
    ~ZipCreateItemData() override;
};
