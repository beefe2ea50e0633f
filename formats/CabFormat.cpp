// The cabinet format's descriptors: a cabinet file, and an executable that
// may hold one (a name-only guess). Neither reader is built.
#include <cstring>

#include "archive/FileFormat.h"
#include "formats/FormatDescriptors.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzException.h"

namespace {

constexpr char kSignature[] = "MSCF";
constexpr uint32_t kSignatureValue = 0x4643534D;
// The cabinet header up to its file count.
constexpr uint32_t kHeaderBytes = 41;
constexpr uint32_t kSearchStart = 0x5000;
constexpr uint32_t kSearchSize = 0x10000;

Qz_ARCHIVE_TYPE claimCab(FileFormat& probe) {
    return probe.headerStartsWith(kSignature, 4, kHeaderBytes) ? Qz_ARCHIVE_CAB
                                                               : Qz_ARCHIVE_UNKNOWN;
}

Qz_ARCHIVE_TYPE claimExecutable(FileFormat& probe) {
    return qzFindCabinet(probe.stream(), nullptr);
}

constexpr wchar_t const* kCabExtensions[] = {L"cab", nullptr};
constexpr wchar_t const* kExeExtensions[] = {L"exe", nullptr};
constexpr Qz_ARCHIVE_TYPE kExeNames[] = {Qz_ARCHIVE_EXE, Qz_ARCHIVE_UNKNOWN};

}  // namespace

Qz_ARCHIVE_TYPE qzFindCabinet(QzStream* in, unsigned int* offset) {
    try {
        if (!in) throw QzException(QzErr::MissingObject);
        unsigned char head[4] = {};
        in->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        if (qzStreamReadFull(in, head, 4) < 4 || head[0] != 'M') return Qz_ARCHIVE_UNKNOWN;
        if (std::memcmp(head, kSignature, 4) == 0) {
            if (offset) *offset = 0;
            return Qz_ARCHIVE_CAB;
        }
        if (head[1] != 'Z') return Qz_ARCHIVE_UNKNOWN;
        if (in->seek(kSearchStart, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT) != kSearchStart)
            return Qz_ARCHIVE_UNKNOWN;
        QzBuffer buffer;
        auto* const data = static_cast<unsigned char*>(buffer.allocate(kSearchSize, false));
        uint32_t const got = qzStreamReadFull(in, data, kSearchSize);
        uint32_t from = 0;
        while (from + 4 <= got) {
            unsigned char const* hit =
                BufferUtil::findSignature(data + from, got - from, kSignatureValue, true);
            if (!hit) break;
            uint32_t const at = static_cast<uint32_t>(hit - data);
            if (got - at < 8) break;
            // The cabinet header's first reserved field is zero.
            if (std::memcmp(hit + 4, "\0\0\0\0", 4) == 0) {
                if (offset) *offset = kSearchStart + at;
                return Qz_ARCHIVE_CAB;
            }
            from = at + 8;
        }
        return Qz_ARCHIVE_UNKNOWN;
    } catch (QzException const&) {
        return Qz_ARCHIVE_UNKNOWN;
    }
}

// Its reader opens the file again by name.
QzFormatDescriptor const kCabFormat = {
    .type = Qz_ARCHIVE_CAB,
    .flags = QzFormatFlag::SharedRead,
    .extensions = kCabExtensions,
    .bid = {.value = QzBid::signature(kHeaderBytes), .claim = &claimCab},
};

// Searched for a cabinet only when the name says executable.
QzFormatDescriptor const kExeFormat = {
    .type = Qz_ARCHIVE_EXE,
    .flags = QzFormatFlag::NameOnly,
    .extensions = kExeExtensions,
    .bid = {.claim = &claimExecutable, .namedFor = kExeNames},
};
