#include "formats/Unrar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr size_t kNoFile = ~size_t{0};
// Seconds between 1601-01-01 and 1970-01-01, FILETIME ticks per second.
constexpr uint64_t kEpochSeconds = 11644473600ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

struct Volume {
    std::string path;
    // Announced by the volume before, not found under its name: asked for
    // when the reading gets there.
    bool missing = false;
};

struct RarHandle {
    std::string firstName;
    unsigned int mode = RAR_OM_LIST;
    UNRARCALLBACK callback = nullptr;
    RarParam userData = 0;
    archive* reader = nullptr;
    // The set as libarchive reads it: one stream, the volumes one after the
    // other (its RAR readers take the next volume's signature as it comes).
    // A volume found only once the reading gets there cannot become a
    // client data node of libarchive (those are fixed when it opens), so
    // the set is one node and the volumes are passed here.
    std::vector<Volume> volumes;
    size_t current = 0;  // the volume being read
    int fd = -1;         // its descriptor, -1 while it is not open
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
    // a new one and passes over the headers already read.
    bool restart = false;
    uint64_t headersRead = 0;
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

// Walks the last volume known and adds the ones it announces, found under
// their names; a next one that is not there is added as missing and the
// walk stops there.
void followVolumes(RarHandle& h) {
    while (h.volumes.size() < kMaxVolumes) {
        std::string const last = h.volumes.back().path;
        RarVolumeInfo const info = qzRarScanFile(last.c_str());
        if (h.volumes.size() == 1) h.headersEncrypted = info.headersEncrypted;
        // The last part of a file split from the volume before carries the
        // checks of the whole file.
        if (info.endsSplitFile && !h.files.empty() && (h.files.back().flags & RHDF_SPLITAFTER) &&
            !(h.files.back().flags & RHDF_ENCRYPTED)) {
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
        std::wstring const next = qzRarNextVolumeName(widen(last.c_str()));
        if (next.empty()) return;
        std::string const name = narrow(next.c_str());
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
// it announces then follow it).
int openCurrent(archive* a, RarHandle& h) {
    if (h.fd >= 0) return ARCHIVE_OK;
    Volume& volume = h.volumes[h.current];
    if (volume.missing) {
        std::string const found = askForVolume(h, volume.path);
        if (found.empty()) {
            archive_set_error(a, ENOENT, "a volume of the set is missing");
            return ARCHIVE_FATAL;
        }
        volume.path = found;
        volume.missing = false;
        if (h.current + 1 == h.volumes.size()) followVolumes(h);
    }
    h.fd = ::open(h.volumes[h.current].path.c_str(), O_RDONLY | O_CLOEXEC);
    if (h.fd < 0) {
        archive_set_error(a, errno, "cannot open volume");
        return ARCHIVE_FATAL;
    }
    return ARCHIVE_OK;
}

// At the end of the current volume: on to the next one, if the set has it.
bool nextVolume(RarHandle& h) {
    if (h.current + 1 >= h.volumes.size()) return false;
    h.closeCurrent();
    ++h.current;
    return true;
}

ssize_t readSet(archive* a, void* data, void const** buffer) {
    RarHandle& h = *static_cast<RarHandle*>(data);
    for (;;) {
        if (openCurrent(a, h) != ARCHIVE_OK) return -1;
        ssize_t const got = ::read(h.fd, h.buffer, sizeof h.buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            archive_set_error(a, errno, "cannot read volume");
            return -1;
        }
        if (got == 0 && nextVolume(h)) continue;
        *buffer = h.buffer;
        return got;
    }
}

// Skips within the current volume; what it cannot skip libarchive reads
// (and so goes on to the next volume).
int64_t skipSet(archive* a, void* data, int64_t request) {
    RarHandle& h = *static_cast<RarHandle*>(data);
    if (openCurrent(a, h) != ARCHIVE_OK) return 0;
    off_t const here = ::lseek(h.fd, 0, SEEK_CUR);
    struct stat status {};
    if (here < 0 || ::fstat(h.fd, &status) != 0) return 0;
    int64_t const left = status.st_size > here ? status.st_size - here : 0;
    int64_t const step = request < left ? request : left;
    if (::lseek(h.fd, static_cast<off_t>(step), SEEK_CUR) < 0) return 0;
    return step;
}

int closeSet(archive*, void* data) {
    static_cast<RarHandle*>(data)->closeCurrent();
    return ARCHIVE_OK;
}

int openReader(RarHandle& h) {
    h.closeCurrent();
    h.current = 0;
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

int start(RarHandle& h) {
    h.started = true;
    h.reader = newReader();
    if (!h.reader) return ERAR_NO_MEMORY;
    appendVolume(h, h.firstName, false);
    // The first volume's blocks now: encrypted headers and the volumes it
    // announces are known before libarchive reads a byte.
    followVolumes(h);
    if (h.headersEncrypted) return ERAR_BAD_DATA;
    return openReader(h);
}

// A new reader over the set from its first volume, past the headers read so far.
int restart(RarHandle& h) {
    h.restart = false;
    archive_read_free(h.reader);
    h.reader = newReader();
    if (!h.reader) return ERAR_NO_MEMORY;
    if (int const opened = openReader(h); opened != ERAR_SUCCESS) return opened;
    for (uint64_t i = 0; i < h.headersRead; ++i) {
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

// A symbolic link's data: its target, checked where the header's CRC-32
// covers it (RAR 4 stores the target as the file's data).
int passLink(RarHandle& h, int fd) {
    h.dataPending = false;
    if (archive_read_data_skip(h.reader) != ARCHIVE_OK) {
        h.broken = true;
        return failureCode(h.reader);
    }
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

int RARReadHeaderEx(void* handle, RARHeaderDataEx* header) {
    auto* const h = static_cast<RarHandle*>(handle);
    if (!h || !header) return ERAR_BAD_DATA;
    if (!h->started) {
        int const opened = start(*h);
        if (opened != ERAR_SUCCESS) {
            h->broken = true;
            return opened;
        }
    }
    if (h->broken) return ERAR_BAD_ARCHIVE;
    if (h->restart) {
        h->dataPending = false;
        if (int const again = restart(*h); again != ERAR_SUCCESS) {
            h->broken = true;
            return again;
        }
    }
    if (h->dataPending) {
        h->dataPending = false;
        if (archive_read_data_skip(h->reader) != ARCHIVE_OK) {
            h->broken = true;
            return failureCode(h->reader);
        }
    }
    archive_entry* entry = nullptr;
    int const r = archive_read_next_header(h->reader, &entry);
    // libarchive ends a set wherever its bytes end; without its end block
    // the set is cut.
    if (r == ARCHIVE_EOF && h->cutAt != RarVolumeInfo::kRarWhole) {
        h->broken = true;
        h->endedAtCut = true;
        return ERAR_BAD_ARCHIVE;
    }
    if (r == ARCHIVE_EOF) return ERAR_END_ARCHIVE;
    if (r < ARCHIVE_WARN || !entry) {
        h->broken = true;
        return r == ARCHIVE_FATAL ? ERAR_BAD_ARCHIVE : failureCode(h->reader);
    }
    char* const comment = header->CmtBuf;
    unsigned int const commentSize = header->CmtBufSize;
    *header = RARHeaderDataEx{};
    header->CmtBuf = comment;
    header->CmtBufSize = commentSize;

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
    if (operation == RAR_SKIP || h->currentFolder || (h->currentLink && !h->currentSymlink)) {
        if (!h->dataPending) return ERAR_SUCCESS;
        h->dataPending = false;
        if (archive_read_data_skip(h->reader) == ARCHIVE_OK) return ERAR_SUCCESS;
        h->broken = true;
        return failureCode(h->reader);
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
        if (archive_read_data_skip(h->reader) != ARCHIVE_OK) h->broken = true;
        return ERAR_BAD_DATA;
    }
    if (operation == RAR_TEST) return h->currentSymlink ? passLink(*h, -1) : passData(*h, -1);
    if (operation != RAR_EXTRACT || !destName) return ERAR_ECREATE;
    int const fd =
        ::open(destName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        h->dataPending = false;
        if (archive_read_data_skip(h->reader) != ARCHIVE_OK) h->broken = true;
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
