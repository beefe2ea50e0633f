// ZipFix (class 176): the repair of damaged ZIP archives behind QzZipFix.
//
// The input is read by the local-header reader in its repair mode, which
// goes on past headers it cannot read. Its entries are then taken in the
// order of their local headers: each entry's stored data must lie inside
// the input, an entry with a data descriptor gets its sizes and CRC from the
// descriptor found behind its data, and an entry that is not encrypted must
// decode to its CRC-32 and size. Such an entry is copied into the writer as
// it is stored (the writer's raw copy keeps the local extra fields, ZIP64
// sizes and the encryption header); a local header met inside the stored
// data of an entry already recovered is part of that data, not an entry.
// What fails is reported by name; nothing is left out unreported.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzExtractArchive.h"
#include "archive/model/ArchiveFolder.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/update/ArchiveReplace.h"
#include "archive/update/QzArchiveAddFile.h"
#include "archive/update/QzCreateArchive.h"
#include "crypto/CryptoErrors.h"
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
#include "zip/ZipCreateArchive.h"
#include "zip/ZipErrors.h"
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
// made of it, or a header it could not read.
struct Candidate {
    uint64_t offset;
    uint32_t segment;
    ZipArchiveItem* item;                                  // null for a damaged header
    ZipLocalExtractArchive::DamagedHeader const* damaged;  // null for an entry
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

// Every place a local header starts, entries and damaged headers alike, in
// the order of the input.
std::vector<Candidate> candidatesOf(ZipLocalExtractArchive& reader) {
    std::vector<Candidate> candidates;
    QzPtr<QzIterator> all =
        reader.itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, kNotListed);
    if (!all) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* found = all->next()) {
        QzArchiveItem* real = found;
        if (auto* node = qzQuery<ArchiveFolderItem>(found))
            real = qzQuery<QzArchiveItem>(node->getRealItem());
        auto* const zip = qzQuery<ZipArchiveItem>(real);
        if (!zip) continue;
        candidates.push_back({zip->getStreamOffset(0), zip->getStreamSegment(0), zip, nullptr});
    }
    for (auto const& damaged : reader.damagedHeaders())
        candidates.push_back({damaged.offset, damaged.segment, nullptr, &damaged});
    std::stable_sort(
        candidates.begin(), candidates.end(), [](Candidate const& a, Candidate const& b) {
            return a.segment != b.segment ? a.segment < b.segment : a.offset < b.offset;
        });
    return candidates;
}

// The writer the recovered entries are copied into.
QzPtr<ZipCreateArchive> openCopy(QzSession* session, QzArchiveContext* ctx, QzStream* output,
                                 QzArchiveOptions* options) {
    QzPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
    if (!writer) throw QzException(QzErr::MissingObject);
    writer->initialize(session, ctx, output, options,
                       QzWriterFlag::CaseSensitive | QzWriterFlag::NoReopen);
    // An entry stored twice keeps both copies: the second under a counted
    // name, as the reader has named it.
    writer->setTreeFlags(writer->getTreeFlags() | QzAddItem::Rename);
    return writer;
}

// One repair between the scan and the save. Offsets of candidates are
// within the segment they name; bounds and overlaps are weighed on the
// bytes of the whole set (flat offsets). Invariants: a candidate below
// coveredEnd lies inside an entry already copied; `recovered` holds the
// names (folder marks left out) of the entries copied.
class Repair {
  public:
    Repair(ArchiveContext* context, QzArchiveContext* ctx, QzStream* input,
           ZipLocalExtractArchive* reader, ZipCreateArchive* writer, uint64_t inputLength)
        : context(context),
          ctx(ctx),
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
    uint64_t check(ZipArchiveItem& item, uint64_t offset, uint64_t at);
    bool copy(ZipArchiveItem& item, QzString const& name, uint64_t at);

    ArchiveContext* const context;
    QzArchiveContext* const ctx;
    QzStream* const input;
    ZipLocalExtractArchive* const reader;
    ZipCreateArchive* const writer;
    uint64_t totalLength;
    std::vector<uint64_t> const starts;
    QzPtr<ProgressStream> const sink;
    std::vector<std::wstring> recovered;
    uint32_t written = 0;
    uint64_t coveredEnd = 0;
};

// One candidate: reported when damaged or failing its checks, else copied.
void Repair::take(Candidate const& c) {
    // A header inside the stored data of an entry recovered before it
    // belongs to that data.
    uint64_t const at = flat(c.segment, c.offset);
    if (at < coveredEnd) return;
    if (c.damaged) {
        reportLost(context, writer, c.damaged->name, at, c.damaged->code);
        return;
    }
    ZipArchiveItem& item = *c.item;
    QzString const name = fullNameOf(item);
    uint64_t entryEnd = 0;
    try {
        entryEnd = check(item, c.offset, at);
    } catch (QzException const& failure) {
        if (failure.code == QzErr::Aborted) throw;
        reportLost(context, writer, name, at, failure.code);
        return;
    }
    if (!copy(item, name, at)) return;
    recovered.push_back(withoutFolderMark(name));
    ++written;
    coveredEnd = entryEnd;
}

// The checks of an entry whose local header starts at offset (in its
// segment; at in the whole set); the flat end of its stored data and
// descriptor. Throws the code its loss is reported with.
uint64_t Repair::check(ZipArchiveItem& item, uint64_t offset, uint64_t at) {
    uint32_t const header = item.skipLocalHeader(input, false);
    uint64_t const dataStart = offset + header;  // in its segment
    uint64_t descriptorLength = 0;
    if ((item.getGeneralFlags() & ZipGpFlag::DataDescriptor) && !item.hasCentralHeader()) {
        std::optional<Descriptor> const d = findDescriptor(input, dataStart);
        if (!d) throw QzException(QzZipExtractErr::NoDescriptorEnd);
        item.setCheckSum(d->crc);
        item.setCompressSize(d->compressSize);
        item.setSize(d->size);
        descriptorLength = d->length;
    }
    uint64_t const stored = item.getCompressSize();
    uint64_t const flatData = at + header;
    if (stored > totalLength || flatData > totalLength - stored)
        throw QzException(QzZipExtractErr::Truncated);
    // Encrypted data cannot be checked without its passphrase: it is copied
    // as it is stored, once it can at least hold the shortest encryption
    // header.
    bool const file = !(item.getFlags() & QzItemFlag::Folder);
    if (file && item.isEncrypted() && stored < kShortestEncryptionHeader)
        throw QzException(QzCryptoErr::ShortHeaderRead);
    // The copy's central header carries the stored name bytes: one with a
    // NUL in it would be refused on every read.
    if (file && item.storedNameHoldsNul()) throw QzException(QzZipExtractErr::InvalidName);
    if (file && !item.isEncrypted()) {
        // The copy writes the sizes and CRC into the headers and keeps bit 3
        // only with encryption: the entry is checked as it will be read
        // then, its data exactly the size it states, never read on to the
        // end as a descriptor's size of 0 would have it.
        item.setGeneralFlags(
            static_cast<uint16_t>(item.getGeneralFlags() & ~ZipGpFlag::DataDescriptor));
        reader->extractToStream(nullptr, &item, sink.get(), QzExtractFlag::Verify);
    }
    return flatData + stored + descriptorLength;
}

// The entry into the writer as it is stored; false (reported) when the
// writer refused it alone.
bool Repair::copy(ZipArchiveItem& item, QzString const& name, uint64_t at) {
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
        writer->addExistingItem(ctx, reader, &item, nullptr, &status, nullptr);
    } catch (QzException const& failure) {
        // A critical failure has given the whole output up.
        if (failure.code == QzErr::Aborted || qzIsCriticalCreateError(failure.code)) throw;
        reportLost(context, writer, name, at, failure.code);
        return false;
    }
    return true;
}

// Entries the old central directory names whose local header was never
// found (or was found only inside another entry's data).
void Repair::reportUnlisted() {
    for (QzString const& listed : reader->centralNames()) {
        std::wstring const key = withoutFolderMark(listed);
        if (std::find(recovered.begin(), recovered.end(), key) != recovered.end()) continue;
        recovered.push_back(key);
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

    uint64_t const inputLength = input->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    input->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<ZipLocalExtractArchive> const reader = scanLocalHeaders(session.get(), input);
    // The central headers the scan met tell of the signatures; the copies
    // are written without them, as no signer takes part in a repair.
    foundSignatures =
        reader->getAuthMethod() & (QzZipAuth::SignedEntries | QzZipAuth::SignedDirectory);
    std::vector<Candidate> const candidates = candidatesOf(*reader);
    QzPtr<ZipCreateArchive> const writer = openCopy(session.get(), ctx, output, options);

    Repair repair(context, ctx, input, reader.get(), writer.get(), inputLength);
    try {
        for (Candidate const& c : candidates)
            repair.take(c);
        repair.reportUnlisted();
    } catch (...) {
        writer->abort(ctx);
        throw;
    }
    if (repair.copied() == 0) {
        writer->abort(ctx);
        return QzZipFixResult::NothingFound;
    }
    writer->save(ctx);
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

QzPtr<QzZipFix> qzCreateZipFix(QzSession* session) {
    if (!session) throw QzException(QzErr::InvalidArgument);
    return qzMake<ZipFix>(session);
}
