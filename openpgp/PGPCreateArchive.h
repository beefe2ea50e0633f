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
// The writer is split by concern: the object, items, save and abort here
// (PGPCreateArchive.cpp); the layers (PGPCreateArchiveLayers.cpp).
//
// Signing and encryption are not written yet: archive options that ask for
// either fail the first item with 100 and a text naming what was asked.
#include <cstdint>

#include "codec/CompressStream.h"
#include "formats/SingleItemCreateArchive.h"
#include "foundation/HashStream.h"
#include "foundation/ProgressStream.h"
#include "openpgp/PGPAlgorithms.h"
#include "openpgp/PGPArchiveItem.h"
#include "openpgp/SegmentedStream.h"

class PGPCreateArchive final : public SingleItemCreateArchive {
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
    // item, an output that is not reopened, no context).
    QzPtr<QzExtractArchive> save(QzArchiveContext* context) override;

  private:
    PGPCreateArchive() = default;
    ~PGPCreateArchive() override = default;

    // Layers (PGPCreateArchiveLayers.cpp). initPGP builds them once.
    void initPGP(QzArchiveContext* context, wchar_t const* name, Qz_CONTENT_TYPE contentType,
                 QzCompressMethod const& method);
    void refuseNotYetWritten();
    void writeArmourHeader(wchar_t const* comment);
    // The compressed data packet's header and algorithm octet into out;
    // sets compressedPacket, compressor and compressedInput.
    void makeCompressedStream(QzStream* out, PGPCompression const& algorithm);
    // The literal data packet's header and literal header into out; the
    // stream for the item's data.
    QzPtr<SegmentedStream> makeLiteralStream(QzStream* out, wchar_t const* name,
                                             Qz_CONTENT_TYPE contentType);
    // The compressed data's end: the compressor closed, the ZLIB trailer,
    // the packet's last length; then the armour's last lines.
    void finishLayers();
    void releaseLayers() noexcept;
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
    QzPtr<SegmentedStream> literalPacket;  // the top: the item's data goes here
    QzPtr<ProgressStream> progressStream;
};
