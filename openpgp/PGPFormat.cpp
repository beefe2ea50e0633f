// The OpenPGP descriptors: a message (type 25), read and written, and tar
// in a message, which the message's reader reads whole (the archive layer
// pairs the message writer with the tar writer for it).
#include "openpgp/PGPFormat.h"

#include "archive/FileFormat.h"
#include "openpgp/PGPCreateArchive.h"
#include "openpgp/PGPExtractArchive.h"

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

}  // namespace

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
