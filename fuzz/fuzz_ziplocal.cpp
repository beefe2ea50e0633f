// Arbitrary bytes walked as a sequence of local headers: once by the reader
// that builds its directory from local headers (the first byte picks its
// skip flag and whether a context listens), and once header by header as a
// walk in order does it - read the header, verify a stored entry's data
// with whatever sizes it claims, read a data descriptor behind it. Every
// position must stay inside the input and every step must advance.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "foundation/streams/SubStream.h"
#include "library/QzRegisterFormats.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipLocalExtractArchive.h"
#include "zip/ZipVerify.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

void scan(QzSession* session, unsigned char mode, std::vector<unsigned char>& bytes) {
    QzPtr<QzStream> stream =
        qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QzPtr<ArchiveContext> context = ArchiveContext::create(session);
    QzPtr<ZipLocalExtractArchive> reader = ZipLocalExtractArchive::create(mode & 0x1);
    try {
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory((mode & 0x2) ? context.get() : nullptr);
    } catch (QzException const&) {
        // A damaged header ends the scan with its code; what loaded stays.
    }
    QzPtr<QzIterator> items = reader->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* item = items->next()) {
        require(item->getStreamOffset(0) + 4 <= bytes.size());
        QzString name;
        item->getFullName(name, nullptr, true);
    }
}

void walk(QzSession* session, std::vector<unsigned char>& bytes) {
    uint64_t const size = bytes.size();
    QzPtr<QzStream> stream = qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(size));
    ZipVerifyServices services;
    services.session = session;
    services.signatures = &qzZipUnverifiedSignatures();
    uint64_t at = 0;
    while (at + 4 <= size) {
        stream->seek(static_cast<int64_t>(at), Qz_SEEK_BEGIN, 0);
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        try {
            item->readLocalHeader(stream.get(), 0, 1);
        } catch (QzException const&) {
            ++at;  // no header here: look one byte further
            continue;
        }
        uint64_t const data = stream->tell();
        require(data > at && data <= size);
        // The data as far as the input holds it: a claimed size never makes
        // the walk read or keep more than there is.
        uint64_t const stored = item->getCompressSize();
        uint64_t const present = stored < size - data ? stored : size - data;
        if (item->getStoredMethod() == 0) {
            QzPtr<QzStream> content = SubStream::create(stream.get(), present);
            try {
                uint64_t const decoded =
                    qzZipExtractVerify(services, nullptr, item.get(), content.get(), nullptr);
                require(decoded <= present);
            } catch (QzException const&) {
                // A check that fails ends in its code.
            }
        }
        uint64_t next = data + present;
        if (item->getGeneralFlags() & ZipGpFlag::DataDescriptor) {
            stream->seek(static_cast<int64_t>(next), Qz_SEEK_BEGIN, 0);
            next += item->readDataDescriptor(stream.get(), item->hadZip64Field(), nullptr);
        }
        require(next > at && next <= size);
        at = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 2 || size > 0x100000) return 0;
    static QzPtr<QzSession> session = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    std::vector<unsigned char> bytes(data + 1, data + size);
    scan(session.get(), data[0], bytes);
    walk(session.get(), bytes);
    return 0;
}
