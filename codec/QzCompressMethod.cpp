#include "codec/QzCompressMethod.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include "codec/BZip2CompressStream.h"
#include "codec/BZip2ExtractStream.h"
#include "codec/CmpscExtractStream.h"
#include "codec/CompressLZWExtractStream.h"
#include "codec/CompressStream.h"
#include "codec/DeflateCompressStream.h"
#include "codec/DeflateExtractStream.h"
#include "codec/LZMACompressStream.h"
#include "codec/LZMAExtractStream.h"
#include "codec/PpmdCompressStream.h"
#include "codec/PpmdExtractStream.h"
#include "codec/ShrunkExtractStream.h"
#include "codec/StreamingDeflateStream.h"
#include "codec/VKTExtractStream.h"
#include "codec/VKTImplodeCompressStream.h"
#include "codec/VKTImplodeExtractStream.h"
#include "codec/WavPackExtractStream.h"
#include "crypto/Session.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzException.h"

namespace {

// Each method's create functions, one per direction, named in its row
// below; the only place a method's stream classes are chosen.

QzPtr<QzCompressStream> createStoredCompress(QzStream* stream, QzCodecSetup const&) {
    return CompressStream::createStored(stream, true);
}

QzPtr<QzCompressStream> createStoredExtract(QzStream* stream, QzCodecSetup const&) {
    return CompressStream::createStored(stream, false);
}

// Methods 8, 9 and 10: the options bit 2 asks for the streaming variant,
// which compresses over the engine stream interface and, when extracting,
// reads piece by piece.
constexpr uint16_t kStreamingOption = 0x2;
constexpr uint32_t kStreamingBufferSize = 0x8000;

QzPtr<QzCompressStream> createDeflateCompress(QzStream* stream, QzCodecSetup const& setup) {
    if (setup.options & kStreamingOption)
        return StreamingDeflateStream::create(stream, setup.id, setup.level, 0,
                                              kStreamingBufferSize);
    return DeflateCompressStream::create(stream, setup.id, setup.level);
}

// Read-driven, the inflater stops where a copy of the entry's size stops; a
// whole run would expand everything the data holds. Without a size it runs
// whole unless the streaming variant is asked for.
QzPtr<QzCompressStream> createDeflateExtract(QzStream* stream, QzCodecSetup const& setup) {
    bool const readDriven = (setup.options & kStreamingOption) != 0 || setup.size != kQzUnknownSize;
    return DeflateExtractStream::create(stream, setup.id, readDriven,
                                        (setup.flags & QzCodecFlag::EndsWithInput) != 0);
}

// Method 10: options bit 1 is the text mode, the level the dictionary size
// (which the block-interface compressor takes only as 1024, 2048 or 4096).
constexpr uint16_t kTextModeOption = 0x1;

QzPtr<QzCompressStream> createImplodeCompress(QzStream* stream, QzCodecSetup const& setup) {
    if (setup.options & kStreamingOption)
        return StreamingDeflateStream::create(
            stream, setup.id, setup.level, setup.options & kTextModeOption, kStreamingBufferSize);
    return VKTImplodeCompressStream::create(stream, setup.level,
                                            (setup.options & kTextModeOption) != 0);
}

QzPtr<QzCompressStream> createImplodeExtract(QzStream* stream, QzCodecSetup const& setup) {
    if ((setup.options & kStreamingOption) || (setup.flags & QzCodecFlag::Piecewise))
        return VKTExtractStream::create(stream, setup.id, kStreamingBufferSize);
    return VKTImplodeExtractStream::create(stream, setup.id, 0, setup.size);
}

// Method 6 takes its dictionary size and its number of trees from the
// entry's general-purpose flags.
QzPtr<QzCompressStream> createExplode6Extract(QzStream* stream, QzCodecSetup const& setup) {
    return VKTImplodeExtractStream::create(stream, setup.id, setup.generalFlags, setup.size);
}

QzPtr<QzCompressStream> createShrunkExtract(QzStream* stream, QzCodecSetup const& setup) {
    return ShrunkExtractStream::create(stream, setup.size);
}

QzPtr<QzCompressStream> createBZip2Compress(QzStream* stream, QzCodecSetup const& setup) {
    return BZip2CompressStream::create(stream, setup.level, setup.bufferSize);
}

QzPtr<QzCompressStream> createBZip2Extract(QzStream* stream, QzCodecSetup const& setup) {
    return BZip2ExtractStream::create(stream, setup.bufferSize);
}

QzPtr<QzCompressStream> createLZMACompress(QzStream* stream, QzCodecSetup const& setup) {
    return LZMACompressStream::create(stream, setup.level, setup.options, setup.size);
}

QzPtr<QzCompressStream> createLZMAExtract(QzStream* stream, QzCodecSetup const& setup) {
    return LZMAExtractStream::create(stream, setup.size);
}

QzPtr<QzCompressStream> createCMPSCExtract(QzStream* stream, QzCodecSetup const& setup) {
    return CmpscExtractStream::create(stream, setup.size);
}

QzPtr<QzCompressStream> createWavPackExtract(QzStream* stream, QzCodecSetup const& setup) {
    return WavPackExtractStream::create(stream, setup.size);
}

QzPtr<QzCompressStream> createPPMdCompress(QzStream* stream, QzCodecSetup const& setup) {
    return PPMdCompressStream::create(stream, setup.level, setup.options);
}

QzPtr<QzCompressStream> createPPMdExtract(QzStream* stream, QzCodecSetup const& setup) {
    return PPMdExtractStream::create(stream, setup.size);
}

QzPtr<QzCompressStream> createUnixCompressExtract(QzStream* stream, QzCodecSetup const&) {
    return CompressLZWExtractStream::create(stream);
}

using Rule = QzLevelRule;
constexpr uint32_t kFullCaps = QzCompressCaps::Compress | QzCompressCaps::Offered |
                               QzCompressCaps::CentralDirectory | QzCompressCaps::Piecewise;
constexpr uint32_t kWholeItemCaps = QzCompressCaps::Compress | QzCompressCaps::Offered;

// Every id the system knows. Ids without a row are "Unknown", version 0, no
// capabilities, raw level and no streams.
constexpr QzCompressMethodInfo kMethods[] = {
    // id, name, version, capabilities, level rule, default, min, max, memory flag,
    // compress, extract
    {Qz_COMPRESS_STORE, L"Store", 10, 0, Rule::Range, 0, 0, 0, false, createStoredCompress,
     createStoredExtract},
    {Qz_COMPRESS_SHRINK, L"Shrunk", 0, 0, Rule::Raw, 0, 0, 0, false, nullptr, createShrunkExtract},
    {Qz_COMPRESS_REDUCE1, L"Reduce", 0, 0, Rule::Raw, 0, 0, 0, false, nullptr, nullptr},
    {Qz_COMPRESS_REDUCE2, L"Reduce", 0, 0, Rule::Raw, 0, 0, 0, false, nullptr, nullptr},
    {Qz_COMPRESS_REDUCE3, L"Reduce", 0, 0, Rule::Raw, 0, 0, 0, false, nullptr, nullptr},
    {Qz_COMPRESS_REDUCE4, L"Reduce", 0, 0, Rule::Raw, 0, 0, 0, false, nullptr, nullptr},
    {Qz_COMPRESS_IMPLODE, L"Implode", 10, QzCompressCaps::Offered, Rule::Dictionary, 0, 0, 0, false,
     nullptr, createExplode6Extract},
    {Qz_COMPRESS_TOKENIZE, L"Tokenize", 0, 0, Rule::Raw, 0, 0, 0, false, nullptr, nullptr},
    {Qz_COMPRESS_DEFLATE, L"Deflate", 20, kFullCaps, Rule::Range, 5, 1, 9, false,
     createDeflateCompress, createDeflateExtract},
    {Qz_COMPRESS_DEFLATE64, L"Deflate64", 21, kFullCaps, Rule::Range, 5, 1, 9, false,
     createDeflateCompress, createDeflateExtract},
    {Qz_COMPRESS_VKT_IMPLODE, L"VKT Implode", 25, kFullCaps, Rule::Dictionary, 0, 0, 0, false,
     createImplodeCompress, createImplodeExtract},
    {Qz_COMPRESS_BZIP2, L"BZip2", 46, kFullCaps, Rule::Range, 9, 1, 9, false, createBZip2Compress,
     createBZip2Extract},
    {Qz_COMPRESS_LZMA, L"LZMA", 63, kWholeItemCaps, Rule::Raw, 0, 0, 0, false, createLZMACompress,
     createLZMAExtract},
    {Qz_COMPRESS_IBMCMPSC, L"IBMCMPSC", 64, 0, Rule::Raw, 0, 0, 0, false, nullptr,
     createCMPSCExtract},
    {Qz_COMPRESS_WAVPACK, L"WavPack", 63, 0, Rule::Raw, 0, 0, 0, false, nullptr,
     createWavPackExtract},
    {Qz_COMPRESS_PPMD, L"PPMd", 63, kWholeItemCaps, Rule::Range, 16, 2, 16, true,
     createPPMdCompress, createPPMdExtract},
    {Qz_COMPRESS_UNIX_COMPRESS, nullptr, 0, 0, Rule::Raw, 0, 0, 0, false, nullptr,
     createUnixCompressExtract},
};

// One row per id: the lookup takes the first match.
constexpr bool idsAreUnique() {
    for (size_t i = 0; i < std::size(kMethods); ++i)
        for (size_t j = i + 1; j < std::size(kMethods); ++j)
            if (kMethods[i].id == kMethods[j].id) return false;
    return true;
}
static_assert(idsAreUnique());

constexpr uint8_t kMemoryFlag = 0x80;
constexpr unsigned int kKiB = 1024;

// The level byte a method keeps for a requested level.
uint8_t normaliseLevel(QzCompressMethodInfo const* info, uint16_t value) {
    if (!info) return static_cast<uint8_t>(value);
    switch (info->levelRule) {
        case QzLevelRule::Range:
            if (value == 0) return info->defaultLevel;
            return static_cast<uint8_t>(
                std::clamp<uint16_t>(value, info->minimumLevel, info->maximumLevel));
        case QzLevelRule::Dictionary:
            // The byte holds the dictionary size in KiB.
            if (value == 1 * kKiB) return 1;
            if (value == 2 * kKiB) return 2;
            return 4;
        case QzLevelRule::Raw:
            break;
    }
    return static_cast<uint8_t>(value);
}

unsigned char* storeUint16(unsigned char* p, uint16_t value) {
    p[0] = static_cast<unsigned char>(value & 0xFF);
    p[1] = static_cast<unsigned char>(value >> 8);
    return p + 2;
}

}  // namespace

QzCompressMethodInfo const* qzFindCompressMethod(Qz_COMPRESS_METHOD id) noexcept {
    auto const it = std::find_if(std::begin(kMethods), std::end(kMethods),
                                 [id](QzCompressMethodInfo const& row) { return row.id == id; });
    return it == std::end(kMethods) ? nullptr : &*it;
}

QzCompressMethod::QzCompressMethod() noexcept : id(Qz_COMPRESS_DEFLATE), level(5), options(0) {}

QzCompressMethod::QzCompressMethod(Qz_COMPRESS_METHOD method) noexcept
    : id(0), level(0), options(0) {
    setMethod(method, 0, 0);
}

uint16_t QzCompressMethod::getLevel() const noexcept {
    QzCompressMethodInfo const* const info = qzFindCompressMethod(getMethodID());
    if (!info) return level;
    if (info->levelRule == QzLevelRule::Dictionary)
        return static_cast<uint16_t>((level & 0x3F) * kKiB);
    if (info->memoryFlagInLevel) return level & static_cast<uint8_t>(~kMemoryFlag);
    return level;
}

void QzCompressMethod::setLevel(uint16_t value) noexcept {
    level = normaliseLevel(qzFindCompressMethod(getMethodID()), value);
}

uint16_t QzCompressMethod::getOptions() const noexcept {
    QzCompressMethodInfo const* const info = qzFindCompressMethod(getMethodID());
    if (info && info->memoryFlagInLevel && (level & kMemoryFlag)) return options + 256;
    return options;
}

void QzCompressMethod::setOptions(uint16_t value) noexcept {
    QzCompressMethodInfo const* const info = qzFindCompressMethod(getMethodID());
    if (info && info->memoryFlagInLevel) {
        // 256 MiB and more do not fit the options byte.
        if (value >= 256) {
            options = 0;
            level |= kMemoryFlag;
        } else {
            options = static_cast<uint8_t>(value);
            level &= static_cast<uint8_t>(~kMemoryFlag);
        }
        return;
    }
    options = static_cast<uint8_t>(value);
}

void QzCompressMethod::setMethod(Qz_COMPRESS_METHOD method, uint16_t levelValue,
                                 uint16_t optionsValue) noexcept {
    setMethodID(method);
    setLevel(levelValue);
    setOptions(optionsValue);
}

wchar_t const* QzCompressMethod::getName(Qz_COMPRESS_METHOD method) noexcept {
    QzCompressMethodInfo const* const info = qzFindCompressMethod(method);
    return info && info->name ? info->name : L"Unknown";
}

uint16_t QzCompressMethod::getVersion(Qz_COMPRESS_METHOD method) noexcept {
    QzCompressMethodInfo const* const info = qzFindCompressMethod(method);
    return info ? info->version : 0;
}

uint32_t QzCompressMethod::getCapabilities(Qz_COMPRESS_METHOD method) noexcept {
    QzCompressMethodInfo const* const info = qzFindCompressMethod(method);
    return info ? info->capabilities : 0;
}

unsigned int QzCompressMethod::sizeMax(unsigned int /*flags*/) const {
    return kRecordSize;
}

unsigned int QzCompressMethod::load(void const* data, unsigned int size, unsigned int /*flags*/) {
    if (!data || size == 0) throw QzException(QzErr::MissingObject);
    auto const* p = static_cast<unsigned char const*>(data);
    uint32_t remaining = size;
    uint16_t method = 0;
    uint16_t levelValue = 0;
    uint16_t optionsValue = 0;
    p = qzLoadVerifyUINT16(p, remaining, method, true);
    p = qzLoadVerifyUINT16(p, remaining, levelValue, true);
    qzLoadVerifyUINT16(p, remaining, optionsValue, true);
    // All three fields are read before any is applied, so a short record
    // leaves the method as it was.
    setMethod(static_cast<Qz_COMPRESS_METHOD>(method), levelValue, optionsValue);
    return kRecordSize;
}

unsigned int QzCompressMethod::save(void* buffer, unsigned int size, unsigned int /*flags*/) const {
    if (!buffer || size == 0) throw QzException(QzErr::MissingObject);
    if (size < kRecordSize) throw QzException(QzErr::InvalidArgument);
    auto* p = static_cast<unsigned char*>(buffer);
    p = storeUint16(p, static_cast<uint16_t>(getMethodID()));
    p = storeUint16(p, getLevel());
    storeUint16(p, getOptions());
    return kRecordSize;
}

// ---- the methods the session offers ---------------------------------------

namespace {

// In the order the session offers them, closed by the list's end.
QzCompressMethod const g_offeredMethods[] = {
    QzCompressMethod(Qz_COMPRESS_IMPLODE),   QzCompressMethod(Qz_COMPRESS_DEFLATE),
    QzCompressMethod(Qz_COMPRESS_DEFLATE64), QzCompressMethod(Qz_COMPRESS_VKT_IMPLODE),
    QzCompressMethod(Qz_COMPRESS_BZIP2),     QzCompressMethod(Qz_COMPRESS_LZMA),
    QzCompressMethod(Qz_COMPRESS_PPMD),      QzCompressMethod(Qz_COMPRESS_LIST_END),
};

void listOfferedMethods(unsigned int mask, std::vector<QzCompressMethod const*>& offered) {
    for (QzCompressMethod const& method : g_offeredMethods) {
        if (method.getMethodID() == Qz_COMPRESS_LIST_END) break;
        if (mask == 0 || (method.getCapabilities() & mask) != 0) offered.push_back(&method);
    }
}

}  // namespace

void qzRegisterCompressMethods() {
    qzSetCompressMethodLister(&listOfferedMethods);
}
