#include "archive/FileFormat.h"

#include <atomic>
#include <cstring>
#include <cwctype>
#include <iterator>

#include "foundation/FileStream.h"
#include "foundation/LineStream.h"
#include "foundation/QzErrors.h"
#include "foundation/QzException.h"
#include "foundation/QzString.h"

namespace {

struct ExtensionRow {
    wchar_t const* extension;
    uint16_t type;
};

// Sorted by extension: the lookup stops at the first row past the wanted
// first character. Ended by the row without an extension.
constexpr ExtensionRow kExtensions[] = {
    {L"001", Qz_ARCHIVE_7Z},       {L"7z", Qz_ARCHIVE_7Z},        {L"arj", Qz_ARCHIVE_ARJ},
    {L"asc", Qz_ARCHIVE_PGP},
    {L"bz", Qz_ARCHIVE_BZIP2},     {L"bz2", Qz_ARCHIVE_BZIP2},    {L"cab", Qz_ARCHIVE_CAB},
    {L"cdr", Qz_ARCHIVE_ISO},      {L"ear", Qz_ARCHIVE_ZIP},      {L"exe", Qz_ARCHIVE_EXE},
    {L"gpg", Qz_ARCHIVE_PGP},      {L"gz", Qz_ARCHIVE_GZIP},      {L"hfs", Qz_ARCHIVE_HSFS},
    {L"hqx", Qz_ARCHIVE_BINHEX},
    {L"img", Qz_ARCHIVE_ISO},      {L"iso", Qz_ARCHIVE_ISO},      {L"jar", Qz_ARCHIVE_ZIP},
    {L"lha", Qz_ARCHIVE_LHA},      {L"lzh", Qz_ARCHIVE_LHA},      {L"pgp", Qz_ARCHIVE_PGP},
    {L"rar", Qz_ARCHIVE_RAR},      {L"tar", Qz_ARCHIVE_TAR},      {L"tbz", Qz_ARCHIVE_TAR_BZIP2},
    {L"tgz", Qz_ARCHIVE_TAR_GZIP}, {L"uue", Qz_ARCHIVE_UUE},      {L"war", Qz_ARCHIVE_ZIP},
    {L"xxe", Qz_ARCHIVE_XXE},      {L"z", Qz_ARCHIVE_COMPRESS},   {L"zip", Qz_ARCHIVE_ZIP},
    {L"zipx", Qz_ARCHIVE_ZIP},     {nullptr, Qz_ARCHIVE_UNKNOWN},
};
constexpr unsigned int kMaxExtension = 9;

constexpr uint32_t kImageProbeSize = 0x9900;
constexpr uint32_t kCabSearchStart = 0x5000;
constexpr uint32_t kCabSearchSize = 0x10000;
constexpr uint32_t kTarBlock = 512;
// How far a run of zero blocks is followed before it is no longer taken for
// an empty tar archive (an empty GNU archive is one record of 10240 bytes).
constexpr uint64_t kEmptyTarLimit = 1 << 20;
constexpr uint32_t kTextLines = 50;
constexpr uint32_t kLineSize = 1024;
constexpr char kBinHexBanner[] = "(This file must be converted with BinHex 4.0)";
constexpr uint32_t kBannerLength = sizeof kBinHexBanner - 1;
constexpr char kArmourLine[] = "-----BEGIN PGP MESSAGE-----";
constexpr uint32_t kArmourLength = sizeof kArmourLine - 1;

std::atomic<QzZipEndProbe> g_zipEndProbe{nullptr};
std::atomic<QzTarHeaderProbe> g_tarHeaderProbe{nullptr};

bool startsWith(unsigned char const* data, char const* text, size_t length) {
    return std::memcmp(data, text, length) == 0;
}

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t';
}

bool allZero(unsigned char const* data, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (data[i] != 0) return false;
    return true;
}

bool isLhaMethod(unsigned char const* b) {
    if (b[2] != '-' || b[3] != 'l' || b[6] != '-') return false;
    if (b[4] == 'h') return (b[5] >= '0' && b[5] <= '8') || b[5] == 'd';
    if (b[4] == 'z') return b[5] == 's' || b[5] == '4';
    return false;
}

// The characters of the uuencode alphabet that xxencode lacks.
bool isUuOnly(unsigned char c) {
    return std::strchr("!\"#$%&'()*,./:;<=>?@[\\]^_`", c) != nullptr && c != 0;
}

}  // namespace

QzZipEndProbe qzSetZipEndProbe(QzZipEndProbe probe) noexcept {
    return g_zipEndProbe.exchange(probe);
}

QzTarHeaderProbe qzSetTarHeaderProbe(QzTarHeaderProbe probe) noexcept {
    return g_tarHeaderProbe.exchange(probe);
}

FileFormat::~FileFormat() = default;

Qz_ARCHIVE_TYPE FileFormat::getFormatByExtend(wchar_t const* extension) {
    if (!extension) return Qz_ARCHIVE_UNKNOWN;
    while (*extension == L'.')
        ++extension;
    unsigned int const length = QzString::length(extension);
    if (length > kMaxExtension) return Qz_ARCHIVE_UNKNOWN;
    wchar_t wanted[kMaxExtension + 1] = {};
    for (unsigned int i = 0; i < length; ++i)
        wanted[i] = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(extension[i])));
    for (ExtensionRow const* row = kExtensions; row->extension; ++row) {
        if (row->extension[0] < wanted[0]) continue;
        if (row->extension[0] > wanted[0]) break;
        if (std::wcscmp(row->extension + 1, wanted + 1) == 0)
            return static_cast<Qz_ARCHIVE_TYPE>(row->type);
    }
    return Qz_ARCHIVE_UNKNOWN;
}

Qz_ARCHIVE_TYPE FileFormat::extensionType(wchar_t const* name, unsigned int length) {
    for (unsigned int i = length; i-- > 0;) {
        if (name[i] == L'/' || name[i] == L'\\') break;
        if (name[i] == L'.') {
            QzString extension;
            extension.append(name + i + 1, length - i - 1);
            return getFormatByExtend(extension);
        }
    }
    return Qz_ARCHIVE_UNKNOWN;
}

Qz_ARCHIVE_TYPE FileFormat::getFormatByExtension(wchar_t const* name, unsigned int length) {
    if (!name || length == 0) return Qz_ARCHIVE_UNKNOWN;
    if (length == QZ_COUNT_ALL) length = QzString::length(name);
    Qz_ARCHIVE_TYPE const type = extensionType(name, length);
    return type == Qz_ARCHIVE_EXE ? Qz_ARCHIVE_UNKNOWN : type;
}

Qz_ARCHIVE_TYPE FileFormat::getFormat(bool details, wchar_t const* name, unsigned int length,
                                      QzStream* in) {
    bool const named = name && length != 0;
    if (!in && !named) return Qz_ARCHIVE_UNKNOWN;
    // Every failure of a test, a damaged stream or exhausted memory alike,
    // only means the format was not recognised.
    try {
        stream = nullptr;
        header.release();
        headerCount = 0;

        QzString nameText;
        Qz_ARCHIVE_TYPE firstGuess = Qz_ARCHIVE_UNKNOWN;
        if (named) {
            if (length == QZ_COUNT_ALL) length = QzString::length(name);
            nameText.append(name, length);
            firstGuess = extensionType(nameText, nameText.length());
        }
        if (in) {
            stream = in;
        } else {
            unsigned int error = 0;
            stream = FileStream::create(nameText, 1, 1, 3, &error, nullptr, 0);
            if (!stream) return firstGuess == Qz_ARCHIVE_EXE ? Qz_ARCHIVE_UNKNOWN : firstGuess;
        }

        Qz_ARCHIVE_TYPE const result = runTests(details, firstGuess);
        if (named && (result == Qz_ARCHIVE_BZIP2 || result == Qz_ARCHIVE_GZIP)) {
            nameText.toLower();
            if (result == Qz_ARCHIVE_BZIP2 &&
                (nameText.endsWith(L".tbz") || nameText.endsWith(L".tar.bz") ||
                 nameText.endsWith(L".tar.bz2")))
                return Qz_ARCHIVE_TAR_BZIP2;
            if (result == Qz_ARCHIVE_GZIP &&
                (nameText.endsWith(L".tgz") || nameText.endsWith(L".tar.gz")))
                return Qz_ARCHIVE_TAR_GZIP;
        }
        return result;
    } catch (...) {
        return Qz_ARCHIVE_UNKNOWN;
    }
}

Qz_ARCHIVE_TYPE FileFormat::runTests(bool details, Qz_ARCHIVE_TYPE firstGuess) {
    enum Test { Zip, Header, Text, Pgp, Cab };
    static constexpr Test kZipFirst[] = {Zip, Header, Text};
    static constexpr Test kTextFirst[] = {Text, Header, Zip};
    static constexpr Test kPgpFirst[] = {Pgp, Header, Zip, Text};
    static constexpr Test kCabFirst[] = {Cab, Header, Zip, Text};
    static constexpr Test kOthers[] = {Header, Zip, Text};

    Test const* order = kOthers;
    size_t count = std::size(kOthers);
    switch (firstGuess) {
        case Qz_ARCHIVE_ZIP:
            order = kZipFirst;
            count = std::size(kZipFirst);
            break;
        case Qz_ARCHIVE_UUE:
        case Qz_ARCHIVE_XXE:
        case Qz_ARCHIVE_BINHEX:
            order = kTextFirst;
            count = std::size(kTextFirst);
            break;
        case Qz_ARCHIVE_PGP:
            order = kPgpFirst;
            count = std::size(kPgpFirst);
            break;
        case Qz_ARCHIVE_EXE:
            order = kCabFirst;
            count = std::size(kCabFirst);
            break;
        default:
            break;
    }
    for (size_t i = 0; i < count; ++i) {
        Qz_ARCHIVE_TYPE result = Qz_ARCHIVE_UNKNOWN;
        switch (order[i]) {
            case Zip:
                result = checkZip(details);
                break;
            case Header:
                result = checkHeader(firstGuess);
                break;
            case Text:
                result = checkEncoding(firstGuess);
                break;
            case Pgp:
                result = checkPGP(firstGuess);
                break;
            case Cab:
                result = checkCab(stream.get(), nullptr);
                break;
        }
        if (result != Qz_ARCHIVE_UNKNOWN) return result;
    }
    return Qz_ARCHIVE_UNKNOWN;
}

void FileFormat::loadHeaderBuffer(FileFormat& format) {
    if (!format.stream) throw QzException(QzErr::MissingObject);
    auto* const data = static_cast<unsigned char*>(format.header.allocate(kHeaderSize, true));
    format.headerCount = 0;
    format.stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    format.headerCount = qzStreamReadFull(format.stream.get(), data, kHeaderSize);
}

void FileFormat::readHeader() {
    if (header.isEmpty()) loadHeaderBuffer(*this);
}

Qz_ARCHIVE_TYPE FileFormat::checkZip(bool details) {
    QzZipEndFacts end;
    QzZipEndProbe const probe = g_zipEndProbe.load();
    bool const found = probe && probe(stream.get(), details, end);
    if (found && details) {
        uint32_t const version = end.versionToExtract;
        detailFlags = version;
        if ((version & 0xFF) > 65) detailFlags |= QzDetect::NewerVersion;
        if (end.segment != 0) detailFlags |= QzDetect::OtherSegment;
        if (end.encryptMethod != 0) detailFlags |= QzDetect::EncryptedDir;
        encryptMethod = end.encryptMethod;
        encryptBits = end.encryptBits;
        encryptFlags = end.encryptFlags;
    }
    if (found) return Qz_ARCHIVE_ZIP;

    readHeader();
    if (headerCount <= 3) return Qz_ARCHIVE_UNKNOWN;
    unsigned char const* const data = header.getData();
    // The data-descriptor signature also opens the first segment of a split
    // or spanned archive.
    if (BufferUtil::findSignature(data, headerCount, 0x08074b50, true)) return Qz_ARCHIVE_ZIP;
    if (BufferUtil::findSignature(data, headerCount, 0x04034b50, true)) return Qz_ARCHIVE_ZIP_LOCAL;
    return Qz_ARCHIVE_UNKNOWN;
}

Qz_ARCHIVE_TYPE FileFormat::gzipType() const {
    unsigned char const* const b = header.getData();
    uint32_t const n = headerCount;
    // The name stored in the header, where it lies without an extra field.
    if (n <= 10 || b[10] == 0) return Qz_ARCHIVE_GZIP;
    uint32_t end = 10;
    while (end < n && b[end] != 0)
        ++end;
    uint32_t const length = end - 10;
    if (length <= 4) return Qz_ARCHIVE_GZIP;
    unsigned char const* const tail = b + end - 4;
    bool const tar = tail[0] == '.' && (tail[1] | 0x20) == 't' && (tail[2] | 0x20) == 'a' &&
                     (tail[3] | 0x20) == 'r';
    return tar ? Qz_ARCHIVE_TAR_GZIP : Qz_ARCHIVE_GZIP;
}

bool FileFormat::isEmptyTar() {
    unsigned char const* const b = header.getData();
    if (!allZero(b, headerCount)) return false;
    // A short header buffer is the whole stream.
    if (headerCount < kHeaderSize) return headerCount % kTarBlock == 0;
    stream->seek(kHeaderSize, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzBuffer chunk;
    auto* const data = static_cast<unsigned char*>(chunk.allocate(0x8000, false));
    uint64_t total = headerCount;
    for (;;) {
        uint32_t const got = qzStreamReadFull(stream.get(), data, 0x8000);
        if (!allZero(data, got)) return false;
        total += got;
        if (total > kEmptyTarLimit) return false;
        if (got < 0x8000) break;
    }
    return total % kTarBlock == 0;
}

Qz_ARCHIVE_TYPE FileFormat::checkImage() {
    QzBuffer buffer;
    auto* const data = static_cast<unsigned char*>(buffer.allocate(kImageProbeSize, false));
    stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    if (qzStreamReadFull(stream.get(), data, kImageProbeSize) < kImageProbeSize)
        return Qz_ARCHIVE_UNKNOWN;
    if (startsWith(data + 0x8008, "CDROM", 5)) return Qz_ARCHIVE_HSFS;
    if (!startsWith(data + 0x8001, "CD001", 5)) return Qz_ARCHIVE_UNKNOWN;
    if (startsWith(data + 0x9801, "NSR0", 4) || startsWith(data + 0x9801, "BEA0", 4))
        return Qz_ARCHIVE_UDF;
    return Qz_ARCHIVE_ISO;
}

Qz_ARCHIVE_TYPE FileFormat::checkHeader(Qz_ARCHIVE_TYPE /*firstGuess*/) {
    readHeader();
    unsigned char const* const b = header.getData();
    uint32_t const n = headerCount;
    // Each test needs more bytes than the one before it.
    if (n >= 3) {
        if (b[0] == 0x60 && b[1] == 0xEA) return Qz_ARCHIVE_ARJ;
        if (b[0] == 0x1F && b[1] == 0x8B) return gzipType();
        if (b[0] == 0x1F && b[1] == 0x9D) return Qz_ARCHIVE_COMPRESS;
    }
    if (n >= 5 && b[0] == 'B' && b[1] == 'Z' && b[3] >= '1' && b[3] <= '9') return Qz_ARCHIVE_BZIP2;
    if (n >= 6 && startsWith(b, "Rar!\x1A", 5)) return Qz_ARCHIVE_RAR;
    if (n >= 7 && startsWith(b, "7z\xBC\xAF\x27\x1C", 6)) return Qz_ARCHIVE_7Z;
    if (n >= 8 && isLhaMethod(b)) return Qz_ARCHIVE_LHA;
    if (n >= 41 && startsWith(b, "MSCF", 4)) return Qz_ARCHIVE_CAB;
    QzTarHeaderProbe const tarHeader = g_tarHeaderProbe.load();
    if (n >= kTarBlock && tarHeader && tarHeader(b)) return Qz_ARCHIVE_TAR;
    if (n >= 2 * kTarBlock && isEmptyTar()) return Qz_ARCHIVE_TAR;
    // An HFS+ or HFSX volume header at 1024 (signature and version).
    if (n >= 0x404 &&
        (startsWith(b + 0x400, "H+\0\x04", 4) || startsWith(b + 0x400, "HX\0\x05", 4)))
        return Qz_ARCHIVE_HSFS;
    return checkImage();
}

Qz_ARCHIVE_TYPE FileFormat::checkCab(QzStream* in, unsigned int* offset) {
    try {
        if (!in) throw QzException(QzErr::MissingObject);
        unsigned char head[4] = {};
        in->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        if (qzStreamReadFull(in, head, 4) < 4 || head[0] != 'M') return Qz_ARCHIVE_UNKNOWN;
        if (startsWith(head, "MSCF", 4)) {
            if (offset) *offset = 0;
            return Qz_ARCHIVE_CAB;
        }
        if (head[1] != 'Z') return Qz_ARCHIVE_UNKNOWN;
        if (in->seek(kCabSearchStart, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT) != kCabSearchStart)
            return Qz_ARCHIVE_UNKNOWN;
        QzBuffer buffer;
        auto* const data = static_cast<unsigned char*>(buffer.allocate(kCabSearchSize, false));
        uint32_t const got = qzStreamReadFull(in, data, kCabSearchSize);
        uint32_t from = 0;
        while (from + 4 <= got) {
            unsigned char const* hit =
                BufferUtil::findSignature(data + from, got - from, 0x4643534D, true);
            if (!hit) break;
            uint32_t const at = static_cast<uint32_t>(hit - data);
            if (got - at < 8) break;
            // The cabinet header's first reserved field is zero.
            if (allZero(hit + 4, 4)) {
                if (offset) *offset = kCabSearchStart + at;
                return Qz_ARCHIVE_CAB;
            }
            from = at + 8;
        }
        return Qz_ARCHIVE_UNKNOWN;
    } catch (QzException const&) {
        return Qz_ARCHIVE_UNKNOWN;
    }
}

Qz_ARCHIVE_TYPE FileFormat::checkEncoding(Qz_ARCHIVE_TYPE firstGuess) {
    stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<QzStream> const lines = LineStream::create(stream.get(), QzLineFlags::SkipEmpty, 4096);
    unsigned char line[kLineSize];
    for (uint32_t examined = 0; examined < kTextLines; ++examined) {
        uint32_t const n = lines->read(line, kLineSize);
        if (n == 0) return Qz_ARCHIVE_UNKNOWN;
        for (uint32_t i = 0; i < n; ++i)
            if (line[i] < 9 || line[i] > 0x7F) return Qz_ARCHIVE_UNKNOWN;
        if (n <= 5) continue;
        if (startsWith(line, "begin", 5)) {
            uint32_t at = 5;
            bool base64 = false;
            if (n - at >= 7 && startsWith(line + at, "-base64", 7)) {
                at += 7;
                base64 = true;
            }
            // "beginning of the text" and the like are text: the search
            // goes on.
            if (at >= n || !isBlank(line[at])) continue;
            if (at + 1 < n) {
                // The body decides: characters only the uuencode alphabet
                // has, or lower-case letters, which only xxencode uses. A
                // Base64 body has both and stays with uudecode.
                for (;;) {
                    uint32_t const m = lines->read(line, kLineSize);
                    if (m == 0) break;
                    for (uint32_t i = 0; i < m; ++i) {
                        if (isUuOnly(line[i])) return Qz_ARCHIVE_UUE;
                        if (line[i] >= 'a' && line[i] <= 'z')
                            return base64 ? Qz_ARCHIVE_UUE : Qz_ARCHIVE_XXE;
                    }
                }
                return firstGuess == Qz_ARCHIVE_UUE || firstGuess == Qz_ARCHIVE_XXE
                           ? firstGuess
                           : Qz_ARCHIVE_UNKNOWN;
            }
        }
        if (n > kBannerLength - 1 && startsWith(line, kBinHexBanner, kBannerLength))
            return Qz_ARCHIVE_BINHEX;
        if (n > kBannerLength && startsWith(line + n - kBannerLength, kBinHexBanner, kBannerLength))
            return Qz_ARCHIVE_BINHEX;
    }
    return Qz_ARCHIVE_UNKNOWN;
}

Qz_ARCHIVE_TYPE FileFormat::checkPGP(Qz_ARCHIVE_TYPE type) {
    if (type != Qz_ARCHIVE_PGP) return type;
    readHeader();
    unsigned char const* const b = header.getData();
    if (headerCount <= 7) return Qz_ARCHIVE_UNKNOWN;
    if (b[0] & 0x80) return Qz_ARCHIVE_PGP;  // a binary packet tag
    if (headerCount > kArmourLength - 1 && startsWith(b, kArmourLine, kArmourLength))
        return Qz_ARCHIVE_PGP;
    return Qz_ARCHIVE_UNKNOWN;
}
