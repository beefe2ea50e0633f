/*
 * Keeps the table of archive formats and answers questions about a type code or an entry from it.
 * qzAddFormat appends a row and then raises the count; lookups go through qzFormatRows, which
 * shows only the rows counted so far. Rows are not moved or removed, so pointers to them stay
 * valid.
 */
#include "archive/FormatRegistry.h"

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Room for every type code of the archive type table and its compound
// codes, with some to spare.
constexpr size_t kMaxFormats = 48;

FormatRow g_rows[kMaxFormats];
std::atomic<size_t> g_count{0};

Qz_ARCHIVE_TYPE lastOf(QzFormatDescriptor const& format) {
    return format.lastType == Qz_ARCHIVE_UNKNOWN ? format.type : format.lastType;
}

}  // namespace

bool FormatRow::holds(Qz_ARCHIVE_TYPE type) const noexcept {
    return type >= format->type && type <= lastOf(*format);
}

void qzAddFormat(QzFormatDescriptor const& format) {
    size_t const count = g_count.load(std::memory_order_acquire);
    if (count == kMaxFormats || lastOf(format) < format.type)
        throw QzException(QzErr::InvalidArgument);
    for (size_t i = 0; i < count; ++i) {
        QzFormatDescriptor const& other = *g_rows[i].format;
        // Two inclusive ranges overlap when each starts no later than the other ends: 5 to 8 meets
        // 8 to 10, but 5 to 7 does not. Without overlaps, a type has at most one row.
        if (format.type <= lastOf(other) && other.type <= lastOf(format))
            throw QzException(QzErr::InvalidArgument);
    }
    FormatRow& row = g_rows[count];
    // Only the address is kept, so the descriptor must outlive the table's use.
    row.format = &format;
    row.reader.store(format.reader);
    row.writer.store(format.writer);
    row.threadedWriter.store(format.threadedWriter);
    row.volumes.store(format.volumes);
    // Stored last, with release order: a thread that reads the new count also sees the finished
    // row. Calls to qzAddFormat must not overlap, as both would fill the same row.
    g_count.store(count + 1, std::memory_order_release);
}

FormatRow* qzFindFormat(Qz_ARCHIVE_TYPE type) noexcept {
    for (FormatRow& row : qzFormatRows())
        if (row.holds(type)) return &row;
    return nullptr;
}

std::span<FormatRow> qzFormatRows() noexcept {
    return {g_rows, g_count.load(std::memory_order_acquire)};
}

QzLayerOpen qzOuterLayer(Qz_ARCHIVE_TYPE type) noexcept {
    // A compound code carries its outer type above the low 8 bits: 0x0705 gives 7, while a plain
    // code such as 0x05 gives 0 and has no outer layer.
    int32_t const outer = static_cast<int32_t>(type) >> 8;
    if (outer <= 0) return nullptr;
    FormatRow const* const row = qzFindFormat(static_cast<Qz_ARCHIVE_TYPE>(outer));
    return row ? row->format->openLayer : nullptr;
}

uint32_t qzFormatFlags(Qz_ARCHIVE_TYPE type) noexcept {
    FormatRow const* const row = qzFindFormat(type);
    return row ? row->format->flags : 0;
}

bool qzIsEntryOf(QzObject* object, uint32_t flag) {
    if (!object) return false;
    for (FormatRow const& row : qzFormatRows())
        if (row.has(flag) && row.format->entryClass && object->getInterface(row.format->entryClass))
            return true;
    return false;
}

bool qzEntrySignedBy(QzObject* entry, QzCertificate* certificate, unsigned short hashAlgorithm) {
    if (!entry) return false;
    for (FormatRow const& row : qzFormatRows())
        if (row.has(QzFormatFlag::SignsEntries) && row.format->signedBy && row.format->entryClass &&
            entry->getInterface(row.format->entryClass))
            return row.format->signedBy(entry, certificate, hashAlgorithm);
    return false;
}

Qz_COMPRESS_METHOD qzDefaultMethod(Qz_ARCHIVE_TYPE type) noexcept {
    FormatRow const* const row = qzFindFormat(type);
    return row ? row->format->defaultMethod : Qz_COMPRESS_STORE;
}
