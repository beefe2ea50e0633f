// ZipFix (class 176): the repair of damaged ZIP archives behind QzZipFix.
//
// The input is read by the local-header reader in its repair mode, which
// goes on past headers it cannot read and lets a central header it meets
// stand for the entry of its local header. Its entries are then taken in
// the order of their local headers: each entry's stored data must lie
// inside the input, an entry with a data descriptor gets its sizes and CRC
// from the descriptor found behind its data, and the data are checked
// against the CRC-32 and size (an encrypted entry's with the run's key).
// An entry whose central header disagrees with its local header, or fails
// the check, is read again as the local header tells it. An entry that can
// be located is copied into the writer as it is stored (the writer's raw
// copy keeps the local extra fields, ZIP64 sizes and the encryption
// header), also when its data fail the check: its CRC then tells every
// reader that it is damaged. A local header met inside the stored data of
// an entry already recovered is part of that data, not an entry. What
// fails, or was kept without a sound check, is reported by name.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzExtractArchive.h"
#include "archive/model/ArchiveFolder.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/update/ArchiveReplace.h"
#include "archive/update/QzArchiveAddFile.h"
#include "archive/update/QzCreateArchive.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoMethod.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "foundation/streams/ProgressStream.h"
#include "zip/QzZipFix.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipCentralDirEnd.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"
#include "zip/ZipExtractArchive.h"
#include "zip/ZipLocalExtractArchive.h"
#include "zip/ZipMultiStream.h"

namespace {

constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint32_t kScanBlock = 0x10000;
// The longest data descriptor: signature, CRC-32 and two 64-bit sizes.
constexpr uint32_t kLongestDescriptor = 24;
// Traditional encryption's header; WinZip AES and strong encryption need
// more.
constexpr uint64_t kShortestEncryptionHeader = 12;
constexpr unsigned int kNotListed = QzItemFlag::StateDeleted | QzItemFlag::VirtualFolder;

// A data descriptor found behind an entry's data.
struct Descriptor {
    uint64_t length;  // its own bytes, signature included
    uint32_t crc;
    uint64_t compressSize;
    uint64_t size;
};

bool isHeaderSignature(unsigned char const* p) {
    if (p[0] != 0x50 || p[1] != 0x4B) return false;
    // Local and central headers, the end records and a following descriptor.
    return (p[2] == 3 && p[3] == 4) || (p[2] == 1 && p[3] == 2) || (p[2] == 5 && p[3] == 6) ||
           (p[2] == 6 && p[3] == 6) || (p[2] == 6 && p[3] == 7) || (p[2] == 7 && p[3] == 8);
}

// The data descriptor of an entry whose stored data start at dataStart: the
// first place behind it where a descriptor's compressed size equals the
// distance from dataStart. A descriptor with its signature may stand
// anywhere; one without it (the signature is optional) is only taken where
// a header or the end of the input follows it, so that data bytes are not
// mistaken for one. 32-bit sizes are tried before 64-bit ones.
std::optional<Descriptor> findDescriptor(QzStream* input, uint64_t dataStart) {
    input->seek(static_cast<int64_t>(dataStart), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    std::vector<unsigned char> window;
    uint64_t base = dataStart;  // offset of window[0]
    size_t next = 0;            // the next place to look at
    bool atEnd = false;
    for (;;) {
        size_t const had = window.size();
        window.resize(had + kScanBlock);
        uint32_t const got = qzStreamReadFull(input, window.data() + had, kScanBlock);
        window.resize(had + got);
        atEnd = got < kScanBlock;
        // Without the end in the window, only places with a whole
        // descriptor behind them are looked at.
        size_t const last =
            atEnd ? window.size()
                  : (window.size() > kLongestDescriptor ? window.size() - kLongestDescriptor : 0);
        unsigned char const* const w = window.data();
        for (; next <= last && (atEnd || next < last); ++next) {
            uint64_t const at = base + next;
            size_t const left = window.size() - next;
            if (left >= 16 && qzLoadUINT32(w + next) == kDescriptorSignature) {
                if (qzLoadUINT32(w + next + 8) == at - dataStart)
                    return Descriptor{16, qzLoadUINT32(w + next + 4), at - dataStart,
                                      qzLoadUINT32(w + next + 12)};
                if (left >= 24 && qzLoadUINT64(w + next + 8) == at - dataStart)
                    return Descriptor{24, qzLoadUINT32(w + next + 4), at - dataStart,
                                      qzLoadUINT64(w + next + 16)};
            }
            bool const followed = left == 0 || (left >= 4 && isHeaderSignature(w + next));
            if (!followed) continue;
            if (next >= 12 && at >= dataStart + 12 &&
                qzLoadUINT32(w + next - 8) == at - 12 - dataStart)
                return Descriptor{12, qzLoadUINT32(w + next - 12), at - 12 - dataStart,
                                  qzLoadUINT32(w + next - 4)};
            if (next >= 20 && at >= dataStart + 20 &&
                qzLoadUINT64(w + next - 16) == at - 20 - dataStart)
                return Descriptor{20, qzLoadUINT32(w + next - 20), at - 20 - dataStart,
                                  qzLoadUINT64(w + next - 8)};
        }
        if (atEnd) return std::nullopt;
        // Keep what a descriptor without signature ending at next can reach.
        size_t const drop = next > kLongestDescriptor ? next - kLongestDescriptor : 0;
        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(drop));
        base += drop;
        next -= drop;
    }
}

// Whether a data descriptor that tells crc and the sizes stands at offset
// (in the current segment), with or without its signature, with 32- or
// 64-bit sizes.
bool descriptorTells(QzStream* input, uint64_t offset, uint32_t crc, uint64_t compressSize,
                     uint64_t size) {
    unsigned char bytes[kLongestDescriptor];
    input->seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    uint32_t left = qzStreamReadFull(input, bytes, sizeof bytes);
    unsigned char const* p = bytes;
    if (left >= 4 && qzLoadUINT32(p) == kDescriptorSignature) {
        p += 4;
        left -= 4;
    }
    if (left < 12 || qzLoadUINT32(p) != crc) return false;
    bool const narrow = compressSize <= UINT32_MAX && size <= UINT32_MAX &&
                        qzLoadUINT32(p + 4) == compressSize && qzLoadUINT32(p + 8) == size;
    return narrow ||
           (left >= 20 && qzLoadUINT64(p + 4) == compressSize && qzLoadUINT64(p + 12) == size);
}

// Where each segment of the input starts among the bytes of the whole set
// (one segment at 0 for a plain stream); the whole length goes to length.
std::vector<uint64_t> segmentStarts(QzStream* input, uint64_t& length) {
    ZipMultiStream* const volumes = ZipMultiStream::from(input);
    if (!volumes) return {0};
    std::vector<uint64_t> starts;
    length = 0;
    for (uint32_t n = 0; n < volumes->getSegmentCount(); ++n) {
        starts.push_back(length);
        length += volumes->segmentFileSize(n);
    }
    return starts;
}

// A name a split set is given by: its last segment's ".zip" or its first
// segment's ".z01" (in any case). Any other file is read alone, never in
// place of a "name.zip" beside it.
bool namesASet(wchar_t const* name) {
    size_t const n = std::wcslen(name);
    if (n < 4) return false;
    for (wchar_t const* ext : {L".zip", L".z01"})
        if (QzString::compareIgnoreCase(name + (n - 4), ext) == 0) return true;
    return false;
}

// One place of the input where a local header starts: an entry the reader
// made of it, or a header it could not read. source is the reader whose
// entry it is: the scan's, or for a masked local header the reader of the
// encrypted central directory.
struct Candidate {
    uint64_t offset;
    uint32_t segment;
    ZipArchiveItem* item;                                  // null for a damaged header
    ZipLocalExtractArchive::DamagedHeader const* damaged;  // null for an entry
    ZipExtractArchive* source;
};

class ZipFix final : public QzImplements<QzZipFix> {
  public:
    explicit ZipFix(QzSession* owner) : session(owner) {}

    void* getInterface(unsigned int id) override {
        if (id == QzIid::ZipFix || id == QzIid::ZipFixClass) return static_cast<QzZipFix*>(this);
        return nullptr;
    }

    uint32_t fixArchive(QzArchiveContext* context, QzStream* input, QzStream* output) override {
        return convert(context, input, output, nullptr);
    }

    uint32_t fixArchiveFile(QzArchiveContext* context, wchar_t const* input,
                            wchar_t const* output) override;

    unsigned int inputSignatures() const override { return foundSignatures; }

  private:
    ~ZipFix() override = default;

    uint32_t convert(QzArchiveContext* context, QzStream* input, QzStream* output,
                     QzArchiveOptions* options);

    QzPtr<QzSession> session;
    unsigned int foundSignatures = 0;
};

// The end notice that names an entry that was not recovered; a listener's
// abort stops the repair.
void reportLost(ArchiveContext* context, QzArchiveRootFolder* writer, QzString const& name,
                uint64_t offset, uint32_t code) {
    if (!context) return;
    QzString shown = name;
    if (shown.isEmpty()) {
        // A header cut before its name: the place is all there is to name.
        std::string const place =
            "(no name, local header at offset " + std::to_string(offset) + ")";
        shown = qzfs::wide(place);
    }
    if (context->notifyProgressEnd(writer, nullptr, Qz_PROGRESS_ADD_ITEM, shown.c_str(), code) ==
        QzErr::Aborted)
        throw QzException(QzErr::Aborted);
}

QzString fullNameOf(ZipArchiveItem& item) {
    QzString name;
    item.getFullName(name, nullptr, true);
    return name;
}

// A name as entries are matched by it: a folder's "/" (which a full name
// may carry twice) left out.
std::wstring withoutFolderMark(QzString const& name) {
    std::wstring text = name.c_str() ? name.c_str() : L"";
    while (!text.empty() && text.back() == L'/')
        text.pop_back();
    return text;
}

// The scan of the input by the local-header reader in its repair mode.
// It reports nothing itself: its warnings (lost end records, data running
// past the end) are what this repair answers entry by entry.
QzPtr<ZipLocalExtractArchive> scanLocalHeaders(QzSession* session, QzStream* input) {
    QzPtr<ZipLocalExtractArchive> reader =
        ZipLocalExtractArchive::create(ZipLocalExtractArchive::kKeepScanning);
    reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(input);
    reader->loadDirectory(nullptr);
    return reader;
}

// Every ZIP entry of a reader's tree, files and folders.
std::vector<ZipArchiveItem*> entriesOf(ZipExtractArchive& reader) {
    std::vector<ZipArchiveItem*> entries;
    QzPtr<QzIterator> all =
        reader.itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, kNotListed);
    if (!all) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* found = all->next()) {
        QzArchiveItem* real = found;
        if (auto* node = qzQuery<ArchiveFolderItem>(found))
            real = qzQuery<QzArchiveItem>(node->getRealItem());
        if (auto* const zip = qzQuery<ZipArchiveItem>(real)) entries.push_back(zip);
    }
    return entries;
}

// Every place a local header starts, entries and damaged headers alike, in
// the order of the input.
std::vector<Candidate> candidatesOf(ZipLocalExtractArchive& reader) {
    std::vector<Candidate> candidates;
    for (ZipArchiveItem* zip : entriesOf(reader))
        candidates.push_back(
            {zip->getStreamOffset(0), zip->getStreamSegment(0), zip, nullptr, &reader});
    for (auto const& damaged : reader.damagedHeaders())
        candidates.push_back({damaged.offset, damaged.segment, nullptr, &damaged, &reader});
    std::stable_sort(
        candidates.begin(), candidates.end(), [](Candidate const& a, Candidate const& b) {
            return a.segment != b.segment ? a.segment < b.segment : a.offset < b.offset;
        });
    return candidates;
}

bool masked(Candidate const& c) {
    return c.item && (c.item->getGeneralFlags() & ZipGpFlag::MaskedHeader);
}

// An archive whose central directory is encrypted masks its local headers
// (numbered names, no CRC or sizes): only that directory names the entries.
// It is read with the key the run gives (checks: the context with the
// run's passphrase listener), its entries take the places of the masked
// ones, and the method that opened it goes to the writer through the
// run's context, so that the repaired archive hides its names under the
// same key. Without the key the repair fails with the decryption's code; a
// directory that cannot be read (cut off, damaged) with 1113.
QzPtr<ZipExtractArchive> openHiddenDirectory(QzSession* session, ArchiveContext* checks,
                                             ArchiveContext* context, QzStream* input,
                                             std::vector<Candidate>& candidates) {
    // Without its end record (a cut tail) the directory is gone: it is not
    // looked for further, in volumes nobody has.
    ZipCentralDirEnd end(1);
    unsigned long long position = 0;
    unsigned int length = 0;
    if (!end.find(input, &position, &length)) throw QzException(QzZipExtractErr::MaskedHeader);
    QzPtr<ZipExtractArchive> directory = ZipExtractArchive::create();
    directory->initialize(session, nullptr, nullptr, nullptr, nullptr);
    directory->initializeStream(input);
    bool loaded = false;
    try {
        loaded = directory->loadDirectory(checks);
    } catch (QzException const& failure) {
        if (failure.code == QzErr::Aborted || qzZipFixNoKey(failure.code)) throw;
    }
    QzObject* const method = directory->getOpeningMethod();
    if (!loaded || !method || !context) throw QzException(QzZipExtractErr::MaskedHeader);
    context->setObject(kZipCentralMethodName, method);

    std::map<std::pair<uint32_t, uint64_t>, ZipArchiveItem*> byPlace;
    for (ZipArchiveItem* zip : entriesOf(*directory))
        byPlace.emplace(std::pair{zip->getStreamSegment(0), zip->getStreamOffset(0)}, zip);
    for (Candidate& c : candidates) {
        auto const found = masked(c) ? byPlace.find({c.segment, c.offset}) : byPlace.end();
        if (found == byPlace.end()) continue;
        c.item = found->second;
        c.source = directory.get();
    }
    return directory;
}

// The comment of the input's end record, empty where none is found.
QzString archiveComment(QzStream* input) {
    ZipCentralDirEnd end(1);
    unsigned long long position = 0;
    unsigned int length = 0;
    try {
        if (!end.find(input, &position, &length)) return {};
        QzBuffer record;
        auto* const bytes = static_cast<unsigned char*>(record.allocate(length, false));
        input->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        if (qzStreamReadFull(input, bytes, length) != length) return {};
        end.readZip32(bytes, length, true);
    } catch (QzException const&) {
        return {};
    }
    return QzString(end.getComment());
}

// The writer the recovered entries are copied into; the archive keeps the
// input's comment.
QzPtr<ZipCreateArchive> openCopy(QzSession* session, QzArchiveContext* ctx, QzStream* output,
                                 QzArchiveOptions* options, QzString const& comment) {
    QzPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
    if (!writer) throw QzException(QzErr::MissingObject);
    writer->initialize(session, ctx, output, options,
                       QzWriterFlag::CaseSensitive | QzWriterFlag::NoReopen);
    // An entry stored twice keeps both copies: the second under a counted
    // name, as the reader has named it.
    writer->setTreeFlags(writer->getTreeFlags() | QzAddItem::Rename);
    if (!comment.isEmpty()) writer->setComment(comment.c_str());
    return writer;
}

// A strongly encrypted entry read from its local header alone lacks the
// 0x0017 field where its writer put the field in the central header only:
// the decryption header in front of its data holds the same record, and
// the field is made again from it. data stands at the entry's data, of
// stored bytes (all that is left of the input for an entry whose size
// lies behind its data). An entry whose record cannot be read stays as it
// is: its data are copied all the same.
void restoreStrongField(QzSession* session, ZipArchiveItem& item, QzStream* data, uint64_t stored) {
    uint32_t size = 0;
    if (!item.isStrongEncrypted() ||
        qzGetExtraFieldData(QzExtraId::StrongEncryption, size, item.getExtraData(),
                            item.getExtraSize(), 2))
        return;
    try {
        unsigned char field[4];
        if (stored < 2 || qzStreamReadFull(data, field, 2) != 2) return;
        uint64_t const ivSize = qzLoadUINT16(field);
        if (stored < 2 + ivSize + 4) return;
        data->seek(static_cast<int64_t>(ivSize), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
        if (qzStreamReadFull(data, field, 4) != 4) return;
        uint64_t const recordSize = qzLoadUINT32(field);
        if (recordSize == 0 || recordSize > kMaxExtraField16 ||
            stored - 2 - ivSize - 4 < recordSize)
            return;
        QzBuffer record;
        record.allocate(static_cast<uint32_t>(recordSize), false);
        if (qzStreamReadFull(data, record.getData(), record.getSize()) != record.getSize()) return;
        CryptoMethodPtr const method = CryptoMethod::create(session);
        if (!method) return;
        method->load(record.getData(), record.getSize(), 0);
        unsigned int const n = method->sizeMax(2);
        if (n + item.getExtraSize() > kMaxExtraField16) return;
        QzBuffer bytes;
        bytes.allocate(n, true);
        unsigned int const saved = method->save(bytes.getData(), n, 2);
        item.addExtraField(QzExtraId::StrongEncryption, bytes.getData(), saved);
    } catch (QzException const&) {
    }
}

// How the check of an entry that can be copied ended.
enum class Verdict {
    Sound,      // its data decode to its CRC-32 and size
    Damaged,    // they do not: it is kept, and its own CRC tells every reader so
    Unchecked,  // no key opened it, or its method has no decoder here
};

// What one reading of an entry (as its central header or its local header
// tells it) found.
struct Outcome {
    bool located = false;  // its header and bounds hold: it can be copied
    Verdict verdict = Verdict::Sound;
    uint32_t code = 0;  // why it was not located, is damaged or unchecked
    uint64_t end = 0;   // the flat end of its stored data and descriptor
};

// One repair between the scan and the save. Offsets of candidates are
// within the segment they name; bounds and overlaps are weighed on the
// bytes of the whole set (flat offsets). Invariants: a candidate below
// coveredEnd lies inside an entry already copied; `recovered` holds the
// names (folder marks left out) of the entries copied, `told` those of the
// entries reported lost.
class Repair {
  public:
    Repair(QzSession* session, ArchiveContext* context, QzArchiveContext* ctx,
           ArchiveContext* checks, QzStream* input, ZipLocalExtractArchive* reader,
           ZipCreateArchive* writer, uint64_t inputLength)
        : session(session),
          context(context),
          ctx(ctx),
          checks(checks),
          input(input),
          reader(reader),
          writer(writer),
          totalLength(inputLength),
          starts(segmentStarts(input, totalLength)),
          // Decoded data of the checks goes nowhere: a progress stream
          // without an inner stream only counts it.
          sink(ProgressStream::create(nullptr, nullptr)) {}

    void take(Candidate const& c);
    void reportUnlisted();
    uint32_t copied() const { return written; }

  private:
    uint64_t flat(uint32_t segment, uint64_t offset) const {
        return (segment < starts.size() ? starts[segment] : starts.back()) + offset;
    }
    Outcome attempt(ZipExtractArchive* source, ZipArchiveItem& item, uint64_t offset, uint64_t at);
    uint64_t locate(ZipArchiveItem& item, uint64_t offset, uint64_t at);
    std::pair<Verdict, uint32_t> verify(ZipExtractArchive* source, ZipArchiveItem& item);
    ZipArchiveItem* asLocalHeaderTellsIt(ZipArchiveItem& entry);
    void keep(ZipExtractArchive* source, ZipArchiveItem& item, QzString const& name, uint64_t at,
              Outcome const& outcome);
    QzArchiveItem* copy(ZipExtractArchive* source, ZipArchiveItem& item, QzString const& name,
                        uint64_t at);
    void lose(QzString const& name, uint64_t at, uint32_t code);

    QzSession* const session;
    ArchiveContext* const context;
    QzArchiveContext* const ctx;
    ArchiveContext* const checks;
    QzStream* const input;
    ZipLocalExtractArchive* const reader;
    ZipCreateArchive* const writer;
    uint64_t totalLength;
    std::vector<uint64_t> const starts;
    QzPtr<ProgressStream> const sink;
    std::unordered_set<std::wstring> recovered;
    std::unordered_set<std::wstring> told;
    uint32_t written = 0;
    uint64_t coveredEnd = 0;
    // Once no key opened an encrypted entry, nobody is asked again: the
    // later ones are copied unchecked for the same reason.
    uint32_t noKey = 0;
};

// One candidate: copied when it can be, else reported. An entry whose
// central header replaced its local one is read as the central header
// tells it; where that fails, as its local header tells it (a central
// header with one wrong field), and that reading is kept when it checks,
// or when only it can be copied at all.
void Repair::take(Candidate const& c) {
    // A header inside the stored data of an entry recovered before it
    // belongs to that data.
    uint64_t const at = flat(c.segment, c.offset);
    if (at < coveredEnd) return;
    if (c.damaged) {
        lose(c.damaged->name, at, c.damaged->code);
        return;
    }
    ZipArchiveItem& entry = *c.item;
    QzString const name = fullNameOf(entry);
    if (masked(c)) {
        // Named by nothing but its number in a directory that is gone.
        lose(name, at, QzZipExtractErr::MaskedHeader);
        return;
    }
    Outcome const first = attempt(c.source, entry, c.offset, at);
    if (first.located && first.verdict != Verdict::Damaged) {
        keep(c.source, entry, name, at, first);
        return;
    }
    if (ZipArchiveItem* const local = asLocalHeaderTellsIt(entry)) {
        Outcome const second = attempt(c.source, *local, c.offset, at);
        if (second.located && (second.verdict != Verdict::Damaged || !first.located)) {
            keep(c.source, *local, name, at, second);
            return;
        }
    }
    if (first.located)
        keep(c.source, entry, name, at, first);
    else
        lose(name, at, first.code);
}

// The entry as the local header that its central header replaced tells
// it, with what only the central header holds (attributes, comment, the
// system that made it); null where no local header was replaced.
ZipArchiveItem* Repair::asLocalHeaderTellsIt(ZipArchiveItem& entry) {
    ZipArchiveItem* const local = reader->replacedLocal(&entry);
    if (local) local->takeCentralOnlyFields(entry);
    return local;
}

Outcome Repair::attempt(ZipExtractArchive* source, ZipArchiveItem& item, uint64_t offset,
                        uint64_t at) {
    Outcome outcome;
    try {
        outcome.end = locate(item, offset, at);
    } catch (QzException const& failure) {
        if (failure.code == QzErr::Aborted) throw;
        outcome.code = failure.code;
        return outcome;
    }
    outcome.located = true;
    std::tie(outcome.verdict, outcome.code) = verify(source, item);
    return outcome;
}

// Where the stored data of an entry whose local header starts at offset
// (in its segment; at in the whole set) lie: the flat end of its stored
// data and descriptor. Throws the code its loss is reported with: a local
// header that disagrees with the central header read for it, data that
// run past the input, a descriptor not found.
uint64_t Repair::locate(ZipArchiveItem& item, uint64_t offset, uint64_t at) {
    uint32_t const header = item.skipLocalHeader(input, item.hasCentralHeader());
    uint64_t const dataStart = offset + header;  // in its segment
    uint64_t const flatData = at + header;
    bool const file = !(item.getFlags() & QzItemFlag::Folder);
    bool const sizesBehind =
        (item.getGeneralFlags() & ZipGpFlag::DataDescriptor) && !item.hasCentralHeader();
    if (file && flatData <= totalLength)
        restoreStrongField(session, item, input,
                           sizesBehind ? totalLength - flatData : item.getCompressSize());
    uint64_t descriptorLength = 0;
    if (sizesBehind) {
        std::optional<Descriptor> const d = findDescriptor(input, dataStart);
        if (!d) throw QzException(QzZipExtractErr::NoDescriptorEnd);
        item.setCheckSum(d->crc);
        item.setCompressSize(d->compressSize);
        item.setSize(d->size);
        descriptorLength = d->length;
    }
    uint64_t const stored = item.getCompressSize();
    if (stored > totalLength || flatData > totalLength - stored)
        throw QzException(QzZipExtractErr::Truncated);
    // A central header of an entry whose sizes follow its data must tell
    // what the descriptor there tells: one that stands elsewhere disagrees.
    if ((item.getGeneralFlags() & ZipGpFlag::DataDescriptor) && item.hasCentralHeader() &&
        !descriptorTells(input, dataStart + stored, item.getCheckSum(), stored, item.getSize()) &&
        findDescriptor(input, dataStart))
        throw QzException(QzZipErr::BadLocalHeader);
    // Encrypted data must at least hold the shortest encryption header.
    if (file && item.isEncrypted() && stored < kShortestEncryptionHeader)
        throw QzException(QzCryptoErr::ShortHeaderRead);
    // The copy's central header carries the stored name bytes: one with a
    // NUL in it would be refused on every read.
    if (file && item.storedNameHoldsNul()) throw QzException(QzZipExtractErr::InvalidName);
    return flatData + stored + descriptorLength;
}

// The check of an entry's data, read as its headers say: decoded (and
// decrypted with the key the run gives) to its CRC-32 and size.
std::pair<Verdict, uint32_t> Repair::verify(ZipExtractArchive* source, ZipArchiveItem& item) {
    if (item.getFlags() & QzItemFlag::Folder) return {Verdict::Sound, 0};
    if (item.isEncrypted() && noKey) return {Verdict::Unchecked, noKey};
    if (!item.isEncrypted())
        // The copy writes the sizes and CRC into the headers and keeps bit 3
        // only with encryption: the entry is checked as it will be read
        // then, its data exactly the size it states, never read on to the
        // end as a descriptor's size of 0 would have it.
        item.setGeneralFlags(
            static_cast<uint16_t>(item.getGeneralFlags() & ~ZipGpFlag::DataDescriptor));
    try {
        source->extractToStream(item.isEncrypted() ? checks : nullptr, &item, sink.get(),
                                QzExtractFlag::Verify);
    } catch (QzException const& failure) {
        if (failure.code == QzErr::Aborted) throw;
        if (item.isEncrypted() && qzZipFixNoKey(failure.code)) {
            noKey = failure.code;
            return {Verdict::Unchecked, failure.code};
        }
        if (failure.code == QzZipReadErr::NoDecoder) return {Verdict::Unchecked, failure.code};
        return {Verdict::Damaged, failure.code};
    }
    return {Verdict::Sound, 0};
}

// The entry copied; one kept without a sound check is told as such (a
// phase-18 result on its copy).
void Repair::keep(ZipExtractArchive* source, ZipArchiveItem& item, QzString const& name,
                  uint64_t at, Outcome const& outcome) {
    QzArchiveItem* const placed = copy(source, item, name, at);
    if (!placed) return;
    recovered.insert(withoutFolderMark(name));
    ++written;
    coveredEnd = outcome.end;
    if (outcome.verdict != Verdict::Sound && context &&
        context->notifyProgressResult(writer, placed, Qz_PROGRESS_CHECKSUM, name.c_str(),
                                      outcome.code) == QzErr::Aborted)
        throw QzException(QzErr::Aborted);
}

// The entry into the writer as it is stored; null (reported) when the
// writer refused it alone, else the writer's entry.
QzArchiveItem* Repair::copy(ZipExtractArchive* source, ZipArchiveItem& item, QzString const& name,
                            uint64_t at) {
    // A folder is copied as its header alone: bytes its header claimed
    // behind it must not be claimed in the new directory.
    if (item.getFlags() & QzItemFlag::Folder) {
        item.setCompressSize(0);
        item.setSize(0);
        item.setCheckSum(0);
    }
    QzStat status;
    status.setUsageMask(0xFFFF);
    item.getStat(status, QZ_ITEM_STAT_FULL_NAME, nullptr);
    try {
        QzArchiveItem* const placed =
            writer->addExistingItem(ctx, source, &item, nullptr, &status, nullptr);
        if (!placed) throw QzException(QzErr::MissingObject);
        return placed;
    } catch (QzException const& failure) {
        // A critical failure has given the whole output up.
        if (failure.code == QzErr::Aborted || qzIsCriticalCreateError(failure.code)) throw;
        lose(name, at, failure.code);
        return nullptr;
    }
}

void Repair::lose(QzString const& name, uint64_t at, uint32_t code) {
    if (!name.isEmpty()) told.insert(withoutFolderMark(name));
    reportLost(context, writer, name, at, code);
}

// Entries the old central directory names whose local header was never
// found (or was found only inside another entry's data).
void Repair::reportUnlisted() {
    for (QzString const& listed : reader->centralNames()) {
        std::wstring const key = withoutFolderMark(listed);
        if (recovered.count(key) || !told.insert(key).second) continue;
        bool const folder = key.size() != listed.length();
        reportLost(context, writer, QzString((key + (folder ? L"/" : L"")).c_str()), 0,
                   QzZipErr::BadLocalHeader);
    }
}

uint32_t ZipFix::convert(QzArchiveContext* ctx, QzStream* input, QzStream* output,
                         QzArchiveOptions* options) {
    foundSignatures = 0;
    if (!input || !output) throw QzException(QzErr::InvalidArgument);
    if (!(input->getStat(nullptr) & Qz_STREAM_SEEK)) throw QzException(QzErr::SeekNotPossible);
    ArchiveContext* const context = ArchiveContext::from(ctx);
    // Entries are checked, and an encrypted directory read, in a context of
    // their own: the run's passphrase listener, none of its progress.
    QzPtr<ArchiveContext> const checks = ArchiveContext::create(session.get());
    if (context) checks->setPasswordListener(context->getPasswordListener().get());

    uint64_t const inputLength = input->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    input->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<ZipLocalExtractArchive> const reader = scanLocalHeaders(session.get(), input);
    // The central headers the scan met tell of the signatures; the copies
    // are written without them, as no signer takes part in a repair.
    foundSignatures =
        reader->getAuthMethod() & (QzZipAuth::SignedEntries | QzZipAuth::SignedDirectory);
    std::vector<Candidate> candidates = candidatesOf(*reader);
    QzPtr<ZipExtractArchive> hidden;
    if (std::any_of(candidates.begin(), candidates.end(), masked))
        hidden = openHiddenDirectory(session.get(), checks.get(), context, input, candidates);
    QzPtr<ZipCreateArchive> const writer =
        openCopy(session.get(), ctx, output, options, archiveComment(input));

    Repair repair(session.get(), context, ctx, checks.get(), input, reader.get(), writer.get(),
                  inputLength);
    // The hidden directory's method serves this writer alone.
    auto forgetMethod = [&] {
        if (hidden && context) context->setObject(kZipCentralMethodName, nullptr);
    };
    try {
        for (Candidate const& c : candidates)
            repair.take(c);
        repair.reportUnlisted();
        if (repair.copied() == 0) {
            writer->abort(ctx);
            forgetMethod();
            return QzZipFixResult::NothingFound;
        }
        writer->save(ctx);
    } catch (...) {
        writer->abort(ctx);
        forgetMethod();
        throw;
    }
    forgetMethod();
    return QzZipFixResult::Repaired;
}

uint32_t ZipFix::fixArchiveFile(QzArchiveContext* ctx, wchar_t const* input,
                                wchar_t const* output) {
    if (!input || !output || !*input || !*output) throw QzException(QzErr::InvalidArgument);
    // Writing over the input would destroy what is being repaired, whatever
    // name (a link, "./") leads to it.
    if (qzIsSameFile(input, output)) return QzZipFixResult::OutputIsInput;

    QzPtr<QzStream> in =
        qzCreateFileStream(input, Qz_FILE_READ, 1, Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
    if (!in) throw QzFileException(QzErr::FileNotFound, input, 0);
    // A set is read with its length unknown: on through its numbered
    // segments to the one under the final name (a single file is that one
    // itself). A program of the same base name beside it is not taken for
    // its first segment.
    if (namesASet(input)) {
        in->close();
        QzPtr<ZipMultiStream> const volumes = ZipMultiStream::create(
            ctx, input, nullptr, UINT64_MAX, ZipMultiFlag::OpenEnded, nullptr, nullptr);
        volumes->setSfx(false);
        in = QzPtr<QzStream>(static_cast<QzStream*>(static_cast<MultiStream*>(volumes.get())));
    }

    struct stat existing {};
    bool const outputExists = ::lstat(qzfs::narrow(output).c_str(), &existing) == 0;
    QzString tempName;
    QzPtr<QzStream> temp = qzCreateTempBeside(output, tempName);
    auto giveUp = [&] {
        if (temp) temp->close();
        temp = nullptr;
        ::unlink(qzfs::narrow(tempName.c_str()).c_str());
    };
    try {
        uint32_t const result = convert(ctx, in.get(), temp.get(), nullptr);
        in->close();
        if (result != QzZipFixResult::Repaired) {
            giveUp();
            return result;
        }
        temp->close();
        temp = nullptr;
        // A new file gets the mode any new file gets; one in place keeps
        // the old file's.
        QzStat mode;
        mode.setUsageMask(0);
        if (!outputExists)
            mode.setAttributes(static_cast<uint32_t>(0666 & ~qzFileCreationMask()) << 16);
        qzReplaceArchiveFile(ArchiveContext::from(ctx), nullptr, output, tempName.c_str(),
                             outputExists ? nullptr : &mode, Qz_FILE_WIPE_NONE, 0);
        return result;
    } catch (...) {
        giveUp();
        throw;
    }
}

}  // namespace

bool qzZipFixNoKey(uint32_t code) {
    switch (code) {
        case QzZipDecryptErr::WrongPassphrase:
        case QzZipDecryptErr::NoKey:
        case QzZipDecryptErr::NoPasswordListener:
        case QzZipDecryptErr::WrongPassphraseOrKey:
        case QzZipDecryptErr::NoPassphrase:
        case QzZipDecryptErr::KeyKindRefused:
        case QzCryptoErr::UnknownAlgorithm:
            return true;
        default:
            return false;
    }
}

QzPtr<QzZipFix> qzCreateZipFix(QzSession* session) {
    if (!session) throw QzException(QzErr::InvalidArgument);
    return qzMake<ZipFix>(session);
}
