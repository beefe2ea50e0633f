#pragma once
// A format descriptor: all the archive layer knows of one archive format.
// The format's own folder fills one constant descriptor (its type codes,
// the extensions of its names, its bid for detection, its reader and
// writer, what a save from it to itself carries over, and its volume sets),
// and qzRegisterFormats() (library/QzRegisterFormats.h) hands every
// descriptor to the registry at start-up. The archive layer names no format:
// detection, opening, creating, updating and volume sets all go through the
// rows of the registry (archive/FormatRegistry.h), and tests/check_layers.py
// fails on a format word in archive/ outside this header.
//
// Reading follows the usual shape of an archive reader: the bid decides
// whether bytes are the format's, then the reader (made by `reader`) reads
// the headers (ExtractArchive::initializeStream and loadDirectory), the data
// of an entry (extractStream), skips what is not asked for, and cleans up
// when its last reference goes.
//
// Adding a format:
//  1. In the format's folder, a file <Name>Format.cpp with one descriptor
//     per type code, e.g.
//        QzFormatDescriptor const kArjFormat = {
//            .type = Qz_ARCHIVE_ARJ,
//            .flags = QzFormatFlag::Reads,
//            .extensions = kArjExtensions,        // {L"arj", nullptr}
//            .bid = {.value = QzBid::signature(3), .claim = &claimArj},
//            .reader = &createArjReader,
//            .loadFailure = 1251,
//        };
//     declared in the folder's descriptor header (formats/FormatDescriptors.h,
//     zip/ZipFormat.h); fill only the slots the format has, and say with
//     the flags how the archive layer treats it (one stream, updates in
//     place, volume sets ...). The formats whose readers are still to come
//     have their descriptor already, with detection and extensions: fill
//     its reader (and writer) slots, and move it where the reader lives.
//  2. One line in the list of library/FormatList.cpp (a new folder also in
//     library/CMakeLists.txt).
//  3. Its class ids in foundation/QzInterfaceIds.h.
// Nothing in archive/ changes. The bid decides where the format stands
// against the others: see QzBid below.
#include <cstdint>

#include "codec/QzCompressMethod.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// The readers, writers and options of the slots below stand on higher
// floors of archive/; the slots only name them.
class CreateArchive;
class ExtractArchive;
class FileFormat;
class QzArchiveItem;
class QzArchiveOptions;
class QzCreateArchive;
class QzExtractArchive;
enum class LineEnds : uint8_t;  // archive/extract/ExtractOutput.h

// What a format is and does. Reads and Writes say that the format has a
// reader or writer, even where it is not built yet (its slot still empty):
// tests may put one of their own in such a slot, and a slot the format does
// not have refuses them.
namespace QzFormatFlag {
constexpr uint32_t Reads = 0x1;
constexpr uint32_t Writes = 0x2;
// A group of formats (the text encodings), which detection reports by its
// members and which is never opened itself: opening it throws 102.
constexpr uint32_t Group = 0x4;
// A type the name can suggest but detection never reports (an executable
// that may hold an archive): no answer of the extension lookup.
constexpr uint32_t NameOnly = 0x8;
// Read as a volume set only when the archive context has a split listener;
// with WritesVolumes also written as one (split by segment size, or spanned
// over removable disks).
constexpr uint32_t VolumesWithListener = 0x10;
constexpr uint32_t WritesVolumes = 0x20;
// Opened shared whatever the archive options ask: its reader opens the file
// again by name.
constexpr uint32_t SharedRead = 0x40;
// An item of an outer layer wrapped around this format is named with the
// format's first extension ("backup.tar" inside "backup.tgz").
constexpr uint32_t NamesWrappedItem = 0x80;
// The type's own reader reads its archives whole, also one written as the
// outer layer of a compound type (tar in an OpenPGP message), where other
// layers are decoded and the inner archive read by its reader.
constexpr uint32_t ReadsWrapped = 0x100;
// An archive holds one stream and no folders.
constexpr uint32_t OneStream = 0x200;
// An update rewrites entries' records without their data: a changed status
// needs no new entry, and an archive left without entries is still updated
// in place.
constexpr uint32_t EditsInPlace = 0x400;
// The writer may encrypt the directory (the archive options' directory
// method); the reader answers QzCentralDirMethod with how it is.
constexpr uint32_t EncryptedDirectory = 0x800;
// A folder entry is verified once it is made: its record has a checksum.
// Its checks need no data, and an entry whose data cannot be read fails
// them (104) where they are asked for.
constexpr uint32_t VerifiesFolders = 0x1000;
// The format's entries (those answering entryClass) carry signers, which a
// changed entry keeps as its current ones.
constexpr uint32_t SignsEntries = 0x2000;
// The format's entries carry alternate streams, extracted beside the file.
constexpr uint32_t AltStreams = 0x4000;
// A failure to copy an entry of the format into an archive of the format
// ends the save instead of skipping the entry.
constexpr uint32_t SavesWhole = 0x8000;
// An archive of the format is read front to back, and an entry may name
// one stored before it (a hard link names its target): a save of it into
// the format writes the entries it holds in the order it stores them, and
// the new ones after them.
constexpr uint32_t KeepsStoredOrder = 0x10000;
}  // namespace QzFormatFlag

// Detection: every registered claim that could win is asked, highest bid
// first, and the first one that recognises the bytes wins. So the bid is the
// order of preference where two formats could both claim the same bytes.
namespace QzBid {
// The name's extension is one of the types the bid is named for: its claim
// goes before every other. Given to formats whose evidence is weaker than a
// leading signature (an end record, lines of text, a packet tag).
constexpr uint32_t Named = 0x40000;
// A signature at a fixed place near the start. Of two signatures, the one
// checked in fewer bytes bids higher (signature(3) above signature(512)).
constexpr uint32_t Signature = 0x30000;
constexpr uint32_t signature(uint32_t bytesNeeded) {
    return Signature - bytesNeeded;
}
// Records found at the end of the file, or headers found anywhere in it.
constexpr uint32_t EndRecord = 0x20000;
// Lines of text that an encoding begins with.
constexpr uint32_t Text = 0x10000;
}  // namespace QzBid

// The type the probed bytes are (the format's own code, or another code it
// claims for them, such as tar in gzip for a gzip member that names a tar
// file), or Qz_ARCHIVE_UNKNOWN when they are not the format's. The probe
// gives the stream, its first bytes and the name (FileFormat.h). A failing
// read may throw: detection then answers unknown.
using QzFormatClaim = Qz_ARCHIVE_TYPE (*)(FileFormat& probe);

struct QzFormatBid {
    // What the claim is worth when the name does not name it; 0: the claim
    // is asked only when it is named.
    uint32_t value = 0;
    QzFormatClaim claim = nullptr;
    // The types (ended by Qz_ARCHIVE_UNKNOWN) whose extensions raise the
    // bid to QzBid::Named; null: none.
    Qz_ARCHIVE_TYPE const* namedFor = nullptr;
};

// A new, not yet initialised reader or writer of type (the whole type code
// of the row, which a format of several codes keeps). No memory throws 101.
using QzReaderCreate = QzPtr<ExtractArchive> (*)(Qz_ARCHIVE_TYPE type);
using QzWriterCreate = QzPtr<CreateArchive> (*)(Qz_ARCHIVE_TYPE type);

// An outer layer around another archive (tar in gzip): the inner archive's
// stream, decoded from input read from the start of the layer. A damaged
// layer header throws the format's own code.
using QzLayerOpen = QzPtr<QzStream> (*)(QzSession* session, QzStream* input);

// What a reader of the format tells of the whole archive once entries of it
// have been extracted or tested (the verdicts on an authenticity stamp, then
// on its signatures), to context's listeners. A reader that is not the
// format's own is passed over.
using QzArchiveVerdicts = void (*)(QzExtractArchive* archive, QzArchiveContext* context);

// What a save from an archive of the format to a writer of the same format
// carries over before the entries (records of the archive beyond its
// entries). A source or writer that is not the format's own is passed over.
using QzCarryOver = void (*)(QzExtractArchive* source, QzCreateArchive* writer);

// Whether an entry of the format (one answering entryClass) carries a
// signature of hashAlgorithm by certificate, matched as the format names its
// signers (issuer and serial), not by certificate object: a signer loaded
// again from its file is the one the archive's signer store found.
using QzEntrySignedBy = bool (*)(QzObject* entry, QzCertificate* certificate,
                                 unsigned short hashAlgorithm);

// A format's own conversion of one entry's data into out (never null) for a
// line-end mode other than Keep: the converting stream, or empty to take the
// common one (archive/extract/ExtractOutput.h). Chosen for the entries that
// answer the descriptor's entry class.
using QzLineEndConvert = QzPtr<QzStream> (*)(QzArchiveItem* item, QzStream* out, LineEnds mode);

// The volume set of an archive (its segment files as one stream): for
// reading segmentSize is what the options hold (all ones: not given) and
// mode has no QzVolumeMode::Write; for writing mode says how
// (archive/extract/VolumeStream.h).
// The stream holds a counted reference to context and an uncounted pointer
// to root. Empty when nothing was made.
using QzVolumeCreate = QzPtr<QzStream> (*)(QzArchiveContext* context, wchar_t const* name,
                                           QzStat const* status, uint64_t segmentSize,
                                           uint16_t mode, QzArchiveRootFolder* root,
                                           QzArchiveOptions* options);

struct QzFormatDescriptor {
    // The type codes the row answers: type, or type to lastType for a
    // family of codes read and written alike (tar's header styles). A
    // compound code (an outer layer in the high byte) may have a row of its
    // own for its extensions.
    Qz_ARCHIVE_TYPE type = Qz_ARCHIVE_UNKNOWN;
    Qz_ARCHIVE_TYPE lastType = Qz_ARCHIVE_UNKNOWN;  // unknown: type alone
    uint32_t flags = 0;                             // QzFormatFlag
    // Lower case, without the dot, ended by null; null: none.
    wchar_t const* const* extensions = nullptr;
    // The class id (foundation/object/QzInterfaceIds.h) its entries answer, for
    // SignsEntries and AltStreams; 0: none.
    uint32_t entryClass = 0;
    // For SignsEntries: how its entries tell their signers.
    QzEntrySignedBy signedBy = nullptr;

    // Detection.
    QzFormatBid bid = {};

    // Reading.
    QzReaderCreate reader = nullptr;
    // Thrown when the reader's directory does not load; 0: 1009.
    uint32_t loadFailure = 0;
    // The format as the outer layer of a compound type.
    QzLayerOpen openLayer = nullptr;
    // The line-end conversion of its entries' extracted data where it is
    // not the common one (archive/extract/ExtractOutput.h); needs entryClass.
    QzLineEndConvert lineEnds = nullptr;
    // Reported after a set of its entries is extracted; null: nothing.
    QzArchiveVerdicts reportVerdicts = nullptr;

    // Writing.
    QzWriterCreate writer = nullptr;
    // The multi-threaded writer, chosen by writer flag 0x100 and by saves
    // of the delayed-update archive; a format without one ignores the flag.
    QzWriterCreate threadedWriter = nullptr;
    // The method new entries get.
    Qz_COMPRESS_METHOD defaultMethod = Qz_COMPRESS_STORE;
    // The type written in the format's place when a tree of folders or
    // several files is saved to a format that holds one file; unknown: not
    // so.
    Qz_ARCHIVE_TYPE severalAs = Qz_ARCHIVE_UNKNOWN;

    // Updates.
    QzCarryOver carryOver = nullptr;

    // Volume sets. Without VolumesWithListener a format with a maker reads
    // every archive through it, or with volumeSuffix only names that end
    // so (".001").
    QzVolumeCreate volumes = nullptr;
    wchar_t const* volumeSuffix = nullptr;
};
