#pragma once
// The OpenPGP reader over arbitrary bytes, as the fuzz targets of the
// armour, the packets and the compressed packets drive it: once from a
// seekable input (directory, then the item through extractStream with its
// checks) and once read once (extractArchive), with a bound on the
// item's size so that a compression bomb ends early.
//
// The seeds are messages that gpg --store (zip, zlib, bzip2, -z 0, --armor)
// and velborc -add (deflate, armoured, two files as a tar) wrote of small
// text files: the armour seeds without their BEGIN line, the compressed
// seeds the packet's body after its one header octet; keys.gpg is a key gpg
// --export wrote followed by a gpg --store -z 0 message. Beside them stand
// damaged messages that once passed or failed unnamed: a literal packet
// whose length 0xFFFFFFFF runs past its end, armour without its END line,
// with a wrong checksum or without its checksum line, signed data changed,
// and an encrypted message cut and flipped. Keys the message holds are
// judged after each reading.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/ArchiveContext.h"
#include "archive/options/QzArchiveOptions.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "openpgp/PGPExtractArchive.h"

namespace fuzzpgp {

constexpr uint64_t kSizeLimit = 8u << 20;
constexpr unsigned int kReadOnce = 0x2;

inline unsigned int dropData(QzArchiveContext*, QzArchiveItem*, unsigned int, QzPtr<QzStream>&,
                             unsigned int, void*) {
    return 0;
}

inline void readMessage(std::string bytes) {
    static QzSessionPtr const session = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    if (bytes.empty()) return;
    for (bool const once : {false, true}) {
        QzPtr<ArchiveContext> const context = ArchiveContext::create(session.get());
        QzPtr<QzArchiveOptions> const options = qzCreateArchiveOptions(Qz_ARCHIVE_PGP);
        options->setItemSizeLimit(kSizeLimit);
        if (once) options->setFlags(options->getFlags() | kReadOnce);
        QzPtr<QzStream> const input = qzCreateMemoryStream(
            reinterpret_cast<unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        QzPtr<PGPExtractArchive> const reader = PGPExtractArchive::create();
        try {
            reader->initialize(session.get(), options.get(), nullptr, nullptr, nullptr);
            if (!reader->initializeStream(input.get())) continue;
            if (once) {
                reader->extractArchive(context.get(), &dropData, nullptr, 0x0E);
                reader->getKeyRing();
                continue;
            }
            reader->loadDirectory(context.get());
            reader->getKeyRing();
            QzArchiveItem* const item = reader->getItem(0, QzItemKind::Files);
            if (!item) continue;
            QzPtr<QzStream> const data =
                reader->extractStream(context.get(), item, 0x0E | QzExtractFlag::Checked);
            if (data) data->copyTo(nullptr, ~uint64_t{0}, nullptr, nullptr);
        } catch (QzException const&) {
        }
    }
}

}  // namespace fuzzpgp
