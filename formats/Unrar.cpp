#include "formats/Unrar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "crypto/Blake2sp.h"
#include "crypto/CrcTable.h"
#include "formats/RarHeaders.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"
#include "foundation/text/QzBoundedString.h"

using namespace unrar;

namespace {

constexpr size_t kReadBlock = 64 * 1024;
// No set has more volumes; a listener that keeps answering ends here.
constexpr size_t kMaxVolumes = 100000;
// Behind a volume no one brought, the set goes on only where one of the
// next ones is there.
constexpr size_t kGapReach = 99;
constexpr size_t kNoFile = ~size_t{0};
// Seconds between 1601-01-01 and 1970-01-01, FILETIME ticks per second.
constexpr uint64_t kEpochSeconds = 11644473600ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

struct Volume {
    std::string path;
    // Announced by the volume before, not found under its name: asked for
    // when the reading gets there.
    bool missing = false;
    // Asked for, and no one brought it: the reading goes on behind it.
    bool leftOut = false;
    // What the walk found (once the volume is there): whether a next volume
    // follows, the file whose data goes on in it (empty: none), whether
    // libarchive is given that file (the reading then runs on into the next
    // volume), and the index in files of the volume's first file.
    bool continues = false;
    std::string runsOn;
    bool joinsNext = false;
    size_t firstFile = 0;
    // The rest of a file whose start is not read (behind a volume left
    // out, or in the volume opened): libarchive is not given its block,
    // skipBegin to skipEnd (equal: none), and it is told as a header of
    // its own.
    uint64_t skipBegin = 0;
    uint64_t skipEnd = 0;
    RarFileInfo lead;
    bool rar5 = false;
};

struct RarHandle {
    std::string firstName;
    unsigned int mode = RAR_OM_LIST;
    UNRARCALLBACK callback = nullptr;
    RarParam userData = 0;
    archive* reader = nullptr;
    // The set as libarchive reads it: one stream, the volumes one after the
    // other (its RAR readers take the next volume's signature as it comes
    // while a file goes on into it). A volume found only once the reading
    // gets there cannot become a client data node of libarchive (those are
    // fixed when it opens), so the set is one node and the volumes are
    // passed here. One reader reads a run of volumes joined by files split
    // over them: libarchive does not read on past an end block where no
    // file goes on, so the volume after it gets a reader of its own, and so
    // does the one behind a volume left out.
    std::vector<Volume> volumes;
    size_t from = 0;          // the first volume of the reader's run
    size_t current = 0;       // the volume being read
    int fd = -1;              // its descriptor, -1 while it is not open
    uint64_t position = 0;    // in it, as libarchive is given it
    bool passLead = true;     // the next volume walked begins with a rest to pass over
    bool gapPending = false;  // a volume was left out: the next header read goes on behind it
    bool setEnded = false;    // no volume is there behind the one left out
    // The rest of a file whose start is not read, to be told next; and
    // whether the current header is such a one.
    std::optional<RarFileInfo> lead;
    bool leadRar5 = false;
    bool currentCut = false;
    // What the block walk found of the files, in archive order.
    std::vector<RarFileInfo> files;
    size_t nextFile = 0;
    bool started = false;
    bool headersEncrypted = false;
    // Where the last volume walked stops short of its end block, if it does,
    // in the set's bytes (its volumes one after the other, as libarchive
    // reads them), and whether libarchive's reading ended there.
    uint64_t cutAt = RarVolumeInfo::kRarWhole;
    uint64_t walkedBefore = 0;  // the bytes of the volumes before the last one walked
    bool endedAtCut = false;
    bool broken = false;  // no further header can be read
    // A file's data failed for good: libarchive's reader is not used again
    // (it may keep pointers into what failed); the next header read starts
    // a new one and passes over the headers it had read.
    bool restart = false;
    uint64_t headersRead = 0;  // by the current reader
    bool dataPending = false;  // the current entry's data has not been passed
    // The size its header gives (libarchive may end a damaged file's data
    // early without an error: fewer bytes than this are damage).
    std::optional<uint64_t> currentSize;
    bool currentEncrypted = false;
    bool refusedEncrypted = false;  // libarchive itself refuses the data
    // A file without a name: its data is never read (libarchive's decoder
    // has been seen to read freed memory on such damaged entries).
    bool currentUnnamed = false;
    bool currentFolder = false;
    bool currentLink = false;
    // A symbolic link: its data is its target, these bytes.
    bool currentSymlink = false;
    std::string linkData;
    // The walk's record of the file whose data is checked against its
    // CRC-32 and BLAKE2sp (kNoFile: none). They are read from it once the
    // data has passed: a file split over volumes has its checks in its last
    // part, which the walk reaches only when a volume asked for on the way
    // is found.
    size_t checkedFile = kNoFile;
    unsigned char buffer[kReadBlock];  // what the volumes give libarchive
    unsigned char data[kReadBlock];    // what libarchive gives out of a file

    ~RarHandle() {
        if (reader) archive_read_free(reader);
        closeCurrent();
    }
    void closeCurrent() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::string narrow(wchar_t const* text) {
    if (!text) return {};
    QzBuffer out;
    unsigned int length = 0;
    char const* const bytes = qzUnicode2Code(out, text, QZ_COUNT_ALL, &length, QZ_CP_LOCALE);
    return bytes ? std::string(bytes, length) : std::string();
}

std::wstring widen(char const* text) {
    QzString const wide(text ? text : "", QZ_COUNT_ALL, QZ_CP_LOCALE);
    return wide.c_str() ? std::wstring(wide.c_str()) : std::wstring();
}

bool exists(std::string const& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

uint64_t sizeOf(std::string const& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// ---- volumes ------------------------------------------------------------

void appendVolume(RarHandle& h, std::string const& path, bool missing) {
    h.volumes.push_back(Volume{.path = path, .missing = missing});
}

std::string nextVolumeName(std::string const& path) {
    std::wstring const next = qzRarNextVolumeName(widen(path.c_str()));
    return next.empty() ? std::string() : narrow(next.c_str());
}

// Walks the last volume known and adds the ones it announces, found under
// their names; a next one that is not there is added as missing and the
// walk stops there.
void followVolumes(RarHandle& h) {
    while (h.volumes.size() < kMaxVolumes) {
        std::string const last = h.volumes.back().path;
        RarVolumeInfo const info = qzRarScanFile(last.c_str());
        if (h.volumes.size() == 1) h.headersEncrypted = info.headersEncrypted;
        Volume& walked = h.volumes.back();
        walked.continues = info.continues == 1;
        walked.runsOn = info.runsOn;
        walked.firstFile = h.files.size();
        walked.rar5 = info.rar5;
        // A rest whose start is not read is passed over, and so is each
        // further part of it.
        bool const passOver = h.passLead && info.lead.present;
        h.passLead = passOver && (info.lead.file.flags & RHDF_SPLITAFTER);
        walked.joinsNext = !info.runsOn.empty() && !h.passLead;
        if (passOver) {
            walked.skipBegin = info.lead.begin;
            walked.skipEnd = info.lead.end;
            walked.lead = info.lead.file;
        }
        // The last part of a file split from the volume before carries the
        // checks of the whole file.
        if (!passOver && info.endsSplitFile && !h.files.empty() &&
            (h.files.back().flags & RHDF_SPLITAFTER) && !(h.files.back().flags & RHDF_ENCRYPTED)) {
            RarFileInfo& split = h.files.back();
            split.crc = info.splitFileEnd.crc;
            split.crcKnown = info.splitFileEnd.crcKnown;
            split.blake2 = info.splitFileEnd.blake2;
            split.blake2Known = info.splitFileEnd.blake2Known;
        }
        h.files.insert(h.files.end(), info.files.begin(), info.files.end());
        h.cutAt = info.cutAt == RarVolumeInfo::kRarWhole ? info.cutAt : h.walkedBefore + info.cutAt;
        if (info.continues != 1) return;
        h.walkedBefore += sizeOf(last);
        std::string const name = nextVolumeName(last);
        if (name.empty()) return;
        bool const found = exists(name);
        appendVolume(h, name, !found);
        if (!found) return;
    }
}

// The name the callback gives for a volume that is not where it should be;
// empty when it gives none.
std::string askForVolume(RarHandle& h, std::string name) {
    while (!exists(name)) {
        if (!h.callback || name.size() >= kRarVolumeNameSize) return {};
        char asked[kRarVolumeNameSize] = {};
        std::memcpy(asked, name.data(), name.size());
        if (h.callback(UCM_CHANGEVOLUME, h.userData, reinterpret_cast<RarParam>(asked),
                       RAR_VOL_ASK) < 0)
            return {};
        asked[kRarVolumeNameSize - 1] = '\0';
        name = asked;
    }
    char told[kRarVolumeNameSize] = {};
    qzstrncpy_s(told, kRarVolumeNameSize, name.c_str(), 0xFFFFFFFFu);
    h.callback(UCM_CHANGEVOLUME, h.userData, reinterpret_cast<RarParam>(told), RAR_VOL_NOTIFY);
    return name;
}

// The current volume open (asked for first when it was missing; the ones
// it announces then follow it). One that no one brings is left out: what
// runs into it ends there, and the next header read goes on behind it.
int openCurrent(archive* a, RarHandle& h) {
    if (h.fd >= 0) return ARCHIVE_OK;
    if (h.volumes[h.current].missing && !h.volumes[h.current].leftOut) {
        std::string const found = askForVolume(h, h.volumes[h.current].path);
        if (found.empty()) {
            h.volumes[h.current].leftOut = true;
        } else {
            h.volumes[h.current].path = found;
            h.volumes[h.current].missing = false;
            if (h.current + 1 == h.volumes.size()) followVolumes(h);
        }
    }
    if (h.volumes[h.current].leftOut) {
        h.gapPending = true;
        archive_set_error(a, ENOENT, "a volume of the set is missing");
        return ARCHIVE_FATAL;
    }
    h.fd = ::open(h.volumes[h.current].path.c_str(), O_RDONLY | O_CLOEXEC);
    if (h.fd < 0) {
        archive_set_error(a, errno, "cannot open volume");
        return ARCHIVE_FATAL;
    }
    h.position = 0;
    return ARCHIVE_OK;
}

// At the end of the current volume: on to the next one, if the set has it
// and a file goes on in it.
bool nextVolume(RarHandle& h) {
    if (h.current + 1 >= h.volumes.size() || !h.volumes[h.current].joinsNext) return false;
    h.closeCurrent();
    ++h.current;
    return true;
}

// The size of the current volume as libarchive is given it (a rest passed
// over is not).
uint64_t givenSize(RarHandle const& h, uint64_t size) {
    Volume const& volume = h.volumes[h.current];
    uint64_t const passed = volume.skipEnd - volume.skipBegin;
    return volume.skipEnd <= size ? size - passed : volume.skipBegin;
}

ssize_t readSet(archive* a, void* data, void const** buffer) {
    RarHandle& h = *static_cast<RarHandle*>(data);
    for (;;) {
        if (openCurrent(a, h) != ARCHIVE_OK) return -1;
        Volume const& volume = h.volumes[h.current];
        uint64_t at = h.position;
        size_t wanted = sizeof h.buffer;
        if (at < volume.skipBegin)
            wanted = static_cast<size_t>(std::min<uint64_t>(wanted, volume.skipBegin - at));
        else
            at += volume.skipEnd - volume.skipBegin;
        ssize_t const got = ::pread(h.fd, h.buffer, wanted, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            archive_set_error(a, errno, "cannot read volume");
            return -1;
        }
        h.position += static_cast<uint64_t>(got);
        if (got == 0 && nextVolume(h)) continue;
        *buffer = h.buffer;
        return got;
    }
}

// Skips within the current volume; what it cannot skip libarchive reads
// (and so goes on to the next volume).
int64_t skipSet(archive* a, void* data, int64_t request) {
    RarHandle& h = *static_cast<RarHandle*>(data);
    if (openCurrent(a, h) != ARCHIVE_OK || request < 0) return 0;
    struct stat status {};
    if (::fstat(h.fd, &status) != 0 || status.st_size < 0) return 0;
    uint64_t const size = givenSize(h, static_cast<uint64_t>(status.st_size));
    uint64_t const left = size > h.position ? size - h.position : 0;
    uint64_t const step = std::min<uint64_t>(static_cast<uint64_t>(request), left);
    h.position += step;
    return static_cast<int64_t>(step);
}

int closeSet(archive*, void* data) {
    static_cast<RarHandle*>(data)->closeCurrent();
    return ARCHIVE_OK;
}

int openReader(RarHandle& h) {
    h.closeCurrent();
    h.current = h.from;
    archive_read_set_callback_data(h.reader, &h);
    archive_read_set_read_callback(h.reader, &readSet);
    archive_read_set_skip_callback(h.reader, &skipSet);
    archive_read_set_close_callback(h.reader, &closeSet);
    if (archive_read_open1(h.reader) != ARCHIVE_OK) return ERAR_BAD_ARCHIVE;
    return ERAR_SUCCESS;
}

archive* newReader() {
    archive* const reader = archive_read_new();
    if (!reader) return nullptr;
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    return reader;
}

// A new reader whose run begins at volume first.
int readerAt(RarHandle& h, size_t first) {
    if (h.reader) archive_read_free(h.reader);
    h.reader = newReader();
    if (!h.reader) return ERAR_NO_MEMORY;
    h.from = first;
    h.headersRead = 0;
    return openReader(h);
}

// The rest of a file whose start is not read that the reader's first
// volume begins with is told next, unless it is the rest of name (the file
// that ran into a volume left out, told already).
void tellLead(RarHandle& h, std::string const& name) {
    Volume const& first = h.volumes[h.from];
    if (first.skipEnd > first.skipBegin && first.lead.name != name) {
        h.lead = first.lead;
        h.leadRar5 = first.rar5;
    }
}

int start(RarHandle& h) {
    h.started = true;
    appendVolume(h, h.firstName, false);
    // The first volume's blocks now: encrypted headers and the volumes it
    // announces are known before libarchive reads a byte.
    followVolumes(h);
    if (h.headersEncrypted) return ERAR_BAD_DATA;
    int const opened = readerAt(h, 0);
    tellLead(h, std::string());
    return opened;
}

// Whether one of the kGapReach volumes after the one at index is there.
bool laterVolumeThere(RarHandle const& h, size_t index) {
    std::string name = h.volumes[index].path;
    for (size_t i = 0; i < kGapReach; ++i) {
        name = nextVolumeName(name);
        if (name.empty()) return false;
        if (exists(name)) return true;
    }
    return false;
}

// Behind the volume left out (the current one) the set goes on at the next
// one, when a later one is there: a new reader's run begins there, past the
// rest of a file begun before it. ERAR_END_ARCHIVE when the set ends there.
int readOn(RarHandle& h) {
    h.restart = false;
    h.dataPending = false;
    size_t const before = h.current;  // the volume left out
    while (h.gapPending) {
        h.gapPending = false;
        size_t const gap = h.current;
        if (!laterVolumeThere(h, gap) || gap + 1 >= kMaxVolumes) {
            h.setEnded = true;
            return ERAR_END_ARCHIVE;
        }
        if (gap + 1 == h.volumes.size()) {
            std::string const name = nextVolumeName(h.volumes[gap].path);
            appendVolume(h, name, !exists(name));
            h.passLead = true;
            if (!h.volumes.back().missing) followVolumes(h);
        }
        int const opened = readerAt(h, gap + 1);
        if (h.gapPending) continue;  // the next one is left out as well
        if (opened != ERAR_SUCCESS) return opened;
    }
    h.nextFile = h.volumes[h.from].firstFile;
    // The file that ran into the gap ran on from the last volume read.
    size_t last = before;
    while (last > 0 && h.volumes[last].leftOut)
        --last;
    tellLead(h, h.volumes[last].leftOut ? std::string() : h.volumes[last].runsOn);
    return ERAR_SUCCESS;
}

// A new reader over the reader's run, past the headers it had read.
int restart(RarHandle& h) {
    h.restart = false;
    uint64_t const passed = h.headersRead;
    if (int const opened = readerAt(h, h.from); opened != ERAR_SUCCESS) return opened;
    h.headersRead = passed;
    for (uint64_t i = 0; i < passed; ++i) {
        archive_entry* entry = nullptr;
        if (archive_read_next_header(h.reader, &entry) < ARCHIVE_WARN ||
            archive_read_data_skip(h.reader) != ARCHIVE_OK)
            return ERAR_BAD_ARCHIVE;
    }
    return ERAR_SUCCESS;
}

// A libarchive failure as unrar's code.
int failureCode(archive* a) {
    int const error = archive_errno(a);
    if (error == ENOMEM) return ERAR_NO_MEMORY;
    // The volumes' own failures; libarchive's format errors are bad data.
    if (error == EIO || error == ENOENT || error == EACCES || error == EISDIR) return ERAR_EREAD;
    return ERAR_BAD_DATA;
}

void fillTime(RARHeaderDataEx& header, archive_entry* entry, RarFileInfo const* file) {
    if (file && file->dosTime) header.FileTime = file->dosTime;
    if (!archive_entry_mtime_is_set(entry)) return;
    time_t const seconds = archive_entry_mtime(entry);
    if (seconds >= -static_cast<time_t>(kEpochSeconds)) {
        uint64_t const ticks = (static_cast<uint64_t>(seconds) + kEpochSeconds) * kTicksPerSecond +
                               static_cast<uint64_t>(archive_entry_mtime_nsec(entry)) / 100;
        header.MtimeLow = static_cast<unsigned int>(ticks);
        header.MtimeHigh = static_cast<unsigned int>(ticks >> 32);
    }
    if (header.FileTime == 0) {
        struct tm local {};
        if (localtime_r(&seconds, &local) && local.tm_year >= 80) {
            unsigned int const date = static_cast<unsigned int>(
                ((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
            unsigned int const clock = static_cast<unsigned int>(
                (local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
            header.FileTime = (date << 16) | clock;
        }
    }
}

void copyWide(wchar_t* field, unsigned int cells, wchar_t const* text) {
    if (text) qzwcsncpy_s(field, cells, text, 0xFFFFFFFFu);
}

// Writes size bytes to fd (none when fd < 0).
bool writeAll(int fd, unsigned char const* p, size_t left) {
    while (fd >= 0 && left > 0) {
        ssize_t const put = ::write(fd, p, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        left -= static_cast<size_t>(put);
    }
    return true;
}

// The checks of one file's data as it passes.
class DataChecks {
  public:
    explicit DataChecks(RarHandle const& handle) : h(handle) {
        if (h.checkedFile == kNoFile) return;
        RarFileInfo const& file = h.files[h.checkedFile];
        // A file that goes on in the next volume learns its checks there.
        bool const later = (file.flags & RHDF_SPLITAFTER) && !(file.flags & RHDF_ENCRYPTED);
        withCrc = file.crcKnown || later;
        withBlake2 = file.blake2Known || later;
    }
    void add(unsigned char const* p, size_t size) {
        if (withCrc) crc = qzcrc32(p, static_cast<uint32_t>(size), crc);
        if (withBlake2) blake2.update(p, size);
    }
    // Its CRC-32 and BLAKE2sp against the header's, as unrar answers a
    // mismatch.
    int result() {
        if (h.checkedFile == kNoFile) return ERAR_SUCCESS;
        RarFileInfo const& file = h.files[h.checkedFile];
        if (withCrc && file.crcKnown && (crc ^ 0xFFFFFFFFu) != file.crc) return ERAR_BAD_DATA;
        if (withBlake2 && file.blake2Known && blake2.final() != file.blake2) return ERAR_BAD_DATA;
        return ERAR_SUCCESS;
    }

  private:
    RarHandle const& h;
    bool withCrc = false;
    bool withBlake2 = false;
    uint32_t crc = 0xFFFFFFFFu;
    Blake2sp blake2;
};

int checkBytes(RarHandle const& h, std::string const& bytes) {
    DataChecks checks(h);
    checks.add(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
    return checks.result();
}

int passData(RarHandle& h, int fd) {
    h.dataPending = false;
    DataChecks checks(h);
    uint64_t passed = 0;
    for (;;) {
        la_ssize_t const got = archive_read_data(h.reader, h.data, sizeof h.data);
        if (got == 0) {
            if (h.currentSize && passed != *h.currentSize) return ERAR_BAD_DATA;
            return checks.result();
        }
        if (got < 0) {
            h.restart = true;
            return failureCode(h.reader);
        }
        checks.add(h.data, static_cast<size_t>(got));
        passed += static_cast<uint64_t>(got);
        if (!writeAll(fd, h.data, static_cast<size_t>(got))) return ERAR_EWRITE;
    }
}

// libarchive's reading failed: no further header can be read, unless a
// volume left out stopped it (the next header read goes on behind it).
// unrar's code for the failure.
int readingFailed(RarHandle& h) {
    if (!h.gapPending) h.broken = true;
    return failureCode(h.reader);
}

// A symbolic link's data: its target, checked where the header's CRC-32
// covers it (RAR 4 stores the target as the file's data).
int passLink(RarHandle& h, int fd) {
    h.dataPending = false;
    if (archive_read_data_skip(h.reader) != ARCHIVE_OK) return readingFailed(h);
    auto const* const bytes = reinterpret_cast<unsigned char const*>(h.linkData.data());
    if (!writeAll(fd, bytes, h.linkData.size())) return ERAR_EWRITE;
    return checkBytes(h, h.linkData);
}

}  // namespace

bool qzRarEndedAtCut(void* handle, uint64_t& offset) {
    auto const* const h = static_cast<RarHandle const*>(handle);
    if (!h || !h->endedAtCut) return false;
    offset = h->cutAt;
    return true;
}

std::wstring qzRarNextVolumeName(std::wstring const& name) {
    size_t const slash = name.rfind(L'/');
    size_t const base = slash == std::wstring::npos ? 0 : slash + 1;
    size_t const dot = name.rfind(L'.');
    if (dot == std::wstring::npos || dot < base) return {};
    std::wstring extension = name.substr(dot + 1);
    for (wchar_t& c : extension)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    std::wstring next = name;
    if (extension == L"rar") {
        // "name.partN.rar": N counted up in its width (or one more digit).
        size_t const end = dot;
        size_t digits = end;
        while (digits > base && std::iswdigit(static_cast<wint_t>(next[digits - 1])))
            --digits;
        bool numbered = digits < end && digits >= base + 4;
        for (size_t i = 0; numbered && i < 4; ++i)
            numbered = std::towlower(static_cast<wint_t>(next[digits - 4 + i])) ==
                       static_cast<wint_t>(L"part"[i]);
        if (numbered) {
            size_t i = end;
            while (i > digits) {
                --i;
                if (next[i] != L'9') {
                    ++next[i];
                    return next;
                }
                next[i] = L'0';
            }
            next.insert(digits, 1, L'1');
            return next;
        }
        return next.substr(0, dot + 1) + L"r00";
    }
    // ".r00" ... ".r99", then ".s00": the two digits count, the letter
    // carries.
    if (extension.size() == 3 && std::iswalpha(static_cast<wint_t>(extension[0])) &&
        std::iswdigit(static_cast<wint_t>(extension[1])) &&
        std::iswdigit(static_cast<wint_t>(extension[2]))) {
        unsigned int const number = (extension[1] - L'0') * 10u + (extension[2] - L'0') + 1;
        wchar_t letter = next[dot + 1];
        if (number == 100) {
            if (letter == L'z' || letter == L'Z') return {};
            ++letter;
        }
        next[dot + 1] = letter;
        next[dot + 2] = static_cast<wchar_t>(L'0' + (number % 100) / 10);
        next[dot + 3] = static_cast<wchar_t>(L'0' + number % 10);
        return next;
    }
    return {};
}

void* RAROpenArchiveEx(RAROpenArchiveDataEx* data) {
    if (!data) return nullptr;
    data->OpenResult = ERAR_SUCCESS;
    data->CmtSize = 0;
    data->CmtState = 0;
    std::string const name =
        data->ArcNameW ? narrow(data->ArcNameW) : std::string(data->ArcName ? data->ArcName : "");
    if (name.empty() || !exists(name)) {
        data->OpenResult = ERAR_EOPEN;
        return nullptr;
    }
    auto* const h = new (std::nothrow) RarHandle;
    if (!h) {
        data->OpenResult = ERAR_NO_MEMORY;
        return nullptr;
    }
    h->firstName = name;
    h->mode = data->OpenMode;
    return h;
}

int RARCloseArchive(void* handle) {
    auto* const h = static_cast<RarHandle*>(handle);
    if (!h) return ERAR_ECLOSE;
    delete h;
    return ERAR_SUCCESS;
}

void RARSetCallback(void* handle, UNRARCALLBACK callback, RarParam userData) {
    auto* const h = static_cast<RarHandle*>(handle);
    if (!h) return;
    h->callback = callback;
    h->userData = userData;
}

namespace {

// The rest of a file whose start is not read, told as a header of its own
// from what the walk found of it: its data is not given out.
void fillLead(RarHandle& h, RARHeaderDataEx& header) {
    RarFileInfo const file = *h.lead;
    h.lead.reset();
    QzString const wide(file.name.data(), static_cast<unsigned int>(file.name.size()),
                        h.leadRar5 ? QZ_CP_UTF8 : QZ_CP_LOCALE);
    copyWide(header.FileNameW, kRarNameCells, wide.c_str());
    qzstrncpy_s(header.FileName, kRarNameCells, narrow(wide.c_str()).c_str(), 0xFFFFFFFFu);
    header.Flags = file.flags;
    header.PackSize = static_cast<unsigned int>(file.packSize);
    header.PackSizeHigh = static_cast<unsigned int>(file.packSize >> 32);
    header.Method = file.method;
    header.UnpSize = static_cast<unsigned int>(file.unpSize);
    header.UnpSizeHigh = static_cast<unsigned int>(file.unpSize >> 32);
    header.HostOS = file.hostOS;
    header.FileAttr = file.attributes;
    header.FileTime = file.dosTime;
    h.currentCut = true;
    h.dataPending = false;
}

// The next entry of libarchive's reading, which goes on behind a volume
// left out and from one run of volumes to the next: ARCHIVE_OK with entry,
// or unrar's code for why there is none.
int nextEntry(RarHandle& h, archive_entry*& entry) {
    for (;;) {
        if (h.gapPending) {
            if (int const on = readOn(h); on != ERAR_SUCCESS) {
                if (on != ERAR_END_ARCHIVE) h.broken = true;
                return on;
            }
        } else if (h.restart) {
            h.dataPending = false;
            if (int const again = restart(h); again != ERAR_SUCCESS) {
                if (h.gapPending) continue;
                h.broken = true;
                return again;
            }
        }
        if (h.lead) return ERAR_SUCCESS;
        if (h.dataPending) {
            h.dataPending = false;
            if (archive_read_data_skip(h.reader) != ARCHIVE_OK) {
                int const failed = readingFailed(h);
                if (h.gapPending) continue;
                return failed;
            }
        }
        entry = nullptr;
        int const r = archive_read_next_header(h.reader, &entry);
        // libarchive may take a volume left out for the end of its bytes.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN && h.gapPending) continue;
        if (r == ARCHIVE_EOF) {
            // The run's last volume ends; the set goes on in the next one.
            if (h.volumes[h.current].continues && h.current + 1 < h.volumes.size()) {
                int const opened = readerAt(h, h.current + 1);
                if (h.gapPending) continue;
                if (opened != ERAR_SUCCESS) {
                    h.broken = true;
                    return opened;
                }
                h.nextFile = h.volumes[h.from].firstFile;
                continue;
            }
            // Without its end block the set is cut.
            if (h.cutAt != RarVolumeInfo::kRarWhole) {
                h.broken = true;
                h.endedAtCut = true;
                return ERAR_BAD_ARCHIVE;
            }
            return ERAR_END_ARCHIVE;
        }
        if (r < ARCHIVE_WARN || !entry) {
            h.broken = true;
            return r == ARCHIVE_FATAL ? ERAR_BAD_ARCHIVE : failureCode(h.reader);
        }
        return ERAR_SUCCESS;
    }
}

}  // namespace

int RARReadHeaderEx(void* handle, RARHeaderDataEx* header) {
    auto* const h = static_cast<RarHandle*>(handle);
    if (!h || !header) return ERAR_BAD_DATA;
    if (!h->started) {
        int const opened = start(*h);
        if (opened != ERAR_SUCCESS && !h->gapPending) {
            h->broken = true;
            return opened;
        }
    }
    if (h->broken) return ERAR_BAD_ARCHIVE;
    if (h->setEnded) return ERAR_END_ARCHIVE;
    h->currentCut = false;
    archive_entry* entry = nullptr;
    if (int const next = nextEntry(*h, entry); next != ERAR_SUCCESS) return next;
    char* const comment = header->CmtBuf;
    unsigned int const commentSize = header->CmtBufSize;
    *header = RARHeaderDataEx{};
    header->CmtBuf = comment;
    header->CmtBufSize = commentSize;
    if (h->lead) {
        fillLead(*h, *header);
        return ERAR_SUCCESS;
    }

    // The walk's record of this file, when its size agrees (libarchive
    // gives a symbolic link no size: RAR 4 keeps the target as its data).
    bool const symlink = archive_entry_filetype(entry) == AE_IFLNK;
    RarFileInfo const* file = nullptr;
    size_t const fileIndex = h->nextFile;
    if (h->nextFile < h->files.size()) {
        file = &h->files[h->nextFile++];
        if (archive_entry_size_is_set(entry) &&
            file->unpSize != static_cast<uint64_t>(archive_entry_size(entry)) && !file->folder &&
            !symlink)
            file = nullptr;
    }
    // A link without stored data (RAR 5 keeps the target in the header):
    // its checks are of no bytes, not of the target.
    bool const stored = file && !(symlink && file->packSize == 0);
    h->checkedFile = stored ? fileIndex : kNoFile;
    copyWide(header->FileNameW, kRarNameCells, archive_entry_pathname_w(entry));
    if (char const* const narrowName = archive_entry_pathname(entry))
        qzstrncpy_s(header->FileName, kRarNameCells, narrowName, 0xFFFFFFFFu);
    uint64_t const size =
        archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    h->currentSize.reset();
    if (archive_entry_size_is_set(entry)) h->currentSize = size;
    header->UnpSize = static_cast<unsigned int>(size);
    header->UnpSizeHigh = static_cast<unsigned int>(size >> 32);
    if (file) {
        header->Flags = file->flags;
        header->PackSize = static_cast<unsigned int>(file->packSize);
        header->PackSizeHigh = static_cast<unsigned int>(file->packSize >> 32);
        header->FileCRC = file->crc;
        header->Method = file->method;
    }
    h->refusedEncrypted = archive_entry_is_data_encrypted(entry) != 0;
    if (h->refusedEncrypted) header->Flags |= RHDF_ENCRYPTED;
    // The mode libarchive made of the header's attributes, as a Unix host.
    header->HostOS = HOST_UNIX;
    header->FileAttr = archive_entry_mode(entry);
    fillTime(*header, entry, file);
    h->currentSymlink = symlink;
    char const* const linkTarget = archive_entry_symlink(entry);
    h->linkData = symlink && linkTarget ? linkTarget : "";
    // A target that fails the CRC of the data it was read from is no link
    // to be made: the entry stays a file whose data fails its check.
    bool const linkDamaged = symlink && checkBytes(*h, h->linkData) != ERAR_SUCCESS;
    wchar_t const* const target = linkDamaged ? nullptr : archive_entry_symlink_w(entry);
    if (target) {
        header->RedirType = REDIR_UNIXSYMLINK;
        copyWide(header->RedirName, kRarRedirCells, target);
    } else if (wchar_t const* const linked = archive_entry_hardlink_w(entry)) {
        header->RedirType = REDIR_HARDLINK;
        copyWide(header->RedirName, kRarRedirCells, linked);
    }
    h->currentEncrypted = (header->Flags & RHDF_ENCRYPTED) != 0;
    h->currentFolder = archive_entry_filetype(entry) == AE_IFDIR;
    h->currentLink = header->RedirType != REDIR_NONE;
    wchar_t const* const entryName = archive_entry_pathname_w(entry);
    h->currentUnnamed = !entryName || !*entryName;
    h->dataPending = true;
    ++h->headersRead;
    return ERAR_SUCCESS;
}

int RARProcessFile(void* handle, int operation, char*, char* destName) {
    auto* const h = static_cast<RarHandle*>(handle);
    if (!h || !h->started || h->broken) return ERAR_BAD_ARCHIVE;
    // Its data begins in a volume that was not read.
    if (h->currentCut) return operation == RAR_SKIP ? ERAR_SUCCESS : ERAR_EOPEN;
    if (operation == RAR_SKIP || h->currentFolder || (h->currentLink && !h->currentSymlink)) {
        if (!h->dataPending) return ERAR_SUCCESS;
        h->dataPending = false;
        if (archive_read_data_skip(h->reader) == ARCHIVE_OK) return ERAR_SUCCESS;
        return readingFailed(*h);
    }
    if (!h->dataPending) return ERAR_BAD_DATA;
    if (h->currentUnnamed) {
        h->dataPending = false;
        h->restart = true;
        return ERAR_BAD_DATA;
    }
    if (h->refusedEncrypted) {
        // Not offered: libarchive cannot decrypt RAR data. A file only the
        // block walk marks is tried all the same: its data may be plain.
        h->dataPending = false;
        if (archive_read_data_skip(h->reader) != ARCHIVE_OK) readingFailed(*h);
        return ERAR_BAD_DATA;
    }
    if (operation == RAR_TEST) return h->currentSymlink ? passLink(*h, -1) : passData(*h, -1);
    if (operation != RAR_EXTRACT || !destName) return ERAR_ECREATE;
    int const fd =
        ::open(destName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        h->dataPending = false;
        if (archive_read_data_skip(h->reader) != ARCHIVE_OK) readingFailed(*h);
        return ERAR_ECREATE;
    }
    int result = h->currentSymlink ? passLink(*h, fd) : passData(*h, fd);
    if (::close(fd) != 0 && result == ERAR_SUCCESS) result = ERAR_EWRITE;
    if (result != ERAR_SUCCESS) ::unlink(destName);
    return result;
}

int RARProcessFileW(void* handle, int operation, wchar_t* destPath, wchar_t* destName) {
    std::string path = narrow(destPath);
    std::string name = narrow(destName);
    return RARProcessFile(handle, operation, destPath ? path.data() : nullptr,
                          destName ? name.data() : nullptr);
}
