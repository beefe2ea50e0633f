// The OpenPGP descriptors: a message (type 25), read and written, and tar
// in a message, which the message's reader reads whole (the archive layer
// pairs the message writer with the tar writer for it).
#include "openpgp/PGPFormat.h"

#include <cstring>

#include "archive/FileFormat.h"
#include "foundation/object/QzBuffer.h"
#include "openpgp/PGPCreateArchive.h"
#include "openpgp/PGPExtractArchive.h"
#include "openpgp/PGPPacketHeader.h"

namespace {

QzPtr<ExtractArchive> createReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(PGPExtractArchive::create().get());
}

QzPtr<CreateArchive> createWriter(Qz_ARCHIVE_TYPE) {
    return QzPtr<CreateArchive>(PGPCreateArchive::create().get());
}

constexpr char kArmourLine[] = "-----BEGIN PGP MESSAGE-----";
constexpr uint32_t kArmourLength = sizeof kArmourLine - 1;

// A binary packet tag, or an armoured message.
Qz_ARCHIVE_TYPE claimPgp(FileFormat& probe) {
    uint32_t const n = probe.readHeader();
    unsigned char const* const b = probe.headerBytes();
    if (n <= 7) return Qz_ARCHIVE_UNKNOWN;
    if (b[0] & 0x80) return Qz_ARCHIVE_PGP;
    if (probe.headerStartsWith(kArmourLine, kArmourLength, kArmourLength)) return Qz_ARCHIVE_PGP;
    return Qz_ARCHIVE_UNKNOWN;
}

constexpr wchar_t const* kExtensions[] = {L"pgp", L"gpg", L"asc", nullptr};
constexpr Qz_ARCHIVE_TYPE kNames[] = {Qz_ARCHIVE_PGP, Qz_ARCHIVE_UNKNOWN};

// The first octet of the body of a packet a message can begin with, as its
// writers make it: the version, the compression algorithm, the literal
// format. Legacy encrypted data has none to tell it by and is not taken.
bool opensMessage(uint8_t tag, unsigned char first) {
    switch (tag) {
        case QzPGPTag::PublicKeySessionKey:
        case QzPGPTag::OnePassSignature:
            return first == 3;
        case QzPGPTag::Signature:
            return first == 3 || first == 4;
        case QzPGPTag::PassSessionKey:
            return first == 4 || first == 5;
        case QzPGPTag::Compressed:
            return first <= 3;
        case QzPGPTag::Literal:
            return first != 0 && std::strchr("btul1m", first) != nullptr;
        case QzPGPTag::ProtectedEncrypted:
            return first == 1;
        default:
            return false;
    }
}

}  // namespace

bool qzStartsPGPMessage(unsigned char const* bytes, uint32_t count) {
    if (!bytes || count <= 7) return false;
    if (count >= kArmourLength && std::memcmp(bytes, kArmourLine, kArmourLength) == 0) return true;
    if (!(bytes[0] & 0x80)) return false;
    try {
        QzBuffer copy;
        auto* const octets = static_cast<unsigned char*>(copy.allocate(count, false));
        std::memcpy(octets, bytes, count);
        QzPtr<QzStream> const packets = qzCreateMemoryStream(octets, count);
        uint32_t length = 0;
        bool final = true;
        uint8_t const tag = qzGetPGPPacketType(packets.get(), false, length, final);
        bool const streamed = !final || length == kPGPIndeterminate;
        // Only data packets run on in chunks or to the end.
        if (streamed && tag != QzPGPTag::Compressed && tag != QzPGPTag::Literal &&
            tag != QzPGPTag::ProtectedEncrypted)
            return false;
        uint64_t const at = packets->tell();
        if (length == 0 || at >= count || !opensMessage(tag, octets[at])) return false;
        uint64_t const next = at + length;
        return streamed || next >= count || (octets[next] & 0x80) != 0;
    } catch (...) {
        // A header cut short is no message start.
        return false;
    }
}

// A packet tag is one bit: the claim is asked only when the name says
// OpenPGP. A message holds one file: a tree of folders or several files is
// saved as tar in a message.
QzFormatDescriptor const kPgpFormat = {
    .type = Qz_ARCHIVE_PGP,
    .flags = QzFormatFlag::Reads | QzFormatFlag::Writes | QzFormatFlag::ReadsWrapped |
             QzFormatFlag::SavesWhole,
    .extensions = kExtensions,
    .bid = {.claim = &claimPgp, .namedFor = kNames},
    .reader = &createReader,
    .writer = &createWriter,
    .severalAs = Qz_ARCHIVE_TAR_PGP,
};

QzFormatDescriptor const kTarPgpFormat = {
    .type = Qz_ARCHIVE_TAR_PGP,
    .flags = QzFormatFlag::Reads | QzFormatFlag::ReadsWrapped,
    .reader = &createReader,
};
