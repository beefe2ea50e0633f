#pragma once
// The registry of format descriptors: one row per registered format, filled
// once at start-up (qzRegisterFormats) before any archive is opened, and
// read by detection, the reader and writer factories and the volume opener.
// A row copies the descriptor's slots so that tests can put a reader,
// writer or volume maker of their own in a row (qzSwapReaderCreate,
// qzSwapWriterCreate, qzSwapVolumeCreate) and take it out again.
#include <atomic>
#include <cstdint>
#include <span>

#include "archive/QzFormatDescriptor.h"

struct FormatRow {
    QzFormatDescriptor const* format = nullptr;
    std::atomic<QzReaderCreate> reader{nullptr};
    std::atomic<QzWriterCreate> writer{nullptr};
    std::atomic<QzWriterCreate> threadedWriter{nullptr};
    std::atomic<QzVolumeCreate> volumes{nullptr};

    bool holds(Qz_ARCHIVE_TYPE type) const noexcept;
    bool has(uint32_t flag) const noexcept { return (format->flags & flag) != 0; }
};

// Adds the row of format. A format whose codes overlap a registered row's,
// or one more than the table holds, throws 104.
void qzAddFormat(QzFormatDescriptor const& format);

// The format of a type's low byte: the inner format of a compound type.
inline Qz_ARCHIVE_TYPE qzInnerType(Qz_ARCHIVE_TYPE type) noexcept {
    return static_cast<Qz_ARCHIVE_TYPE>(static_cast<int32_t>(type) & 0xFF);
}

// The row whose codes hold the whole type code, or null.
FormatRow* qzFindFormat(Qz_ARCHIVE_TYPE type) noexcept;

// Every registered row, in the order of registration.
std::span<FormatRow> qzFormatRows() noexcept;

// The decoder of a compound type's outer layer (tar in gzip: the gzip
// layer), or null: not a compound type, or one whose outer format reads it
// whole (tar in OpenPGP).
QzLayerOpen qzOuterLayer(Qz_ARCHIVE_TYPE type) noexcept;

// The flags of the row holding type; 0 for a type without one.
uint32_t qzFormatFlags(Qz_ARCHIVE_TYPE type) noexcept;

// True when object is an entry (answers entryClass) of a format with flag.
bool qzIsEntryOf(QzObject* object, uint32_t flag);

// Whether entry, an entry of a format that signs entries, carries a
// signature of hashAlgorithm by certificate, as its format's signedBy slot
// tells; false for any other object.
bool qzEntrySignedBy(QzObject* entry, QzCertificate* certificate, unsigned short hashAlgorithm);

// The method new entries of an archive of type get: the format's default,
// stored for a type without a row.
Qz_COMPRESS_METHOD qzDefaultMethod(Qz_ARCHIVE_TYPE type) noexcept;
