// The road of an embedded archive over arbitrary bytes: the bytes are
// detected and opened as an archive; while it holds a single entry whose
// name is an archive's, that entry's data is read whole and taken apart in
// turn, at most eight levels deep as the driver goes; the entries of the
// last level are read to their ends. Damage at any level must end in a code.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzArchiveOpen.h"
#include "archive/extract/QzExtractArchive.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzString.h"
#include "library/QzRegisterFormats.h"

namespace {

constexpr int kDepthLimit = 8;
constexpr uint32_t kContent = 0x6;
constexpr size_t kInnerLimit = 0x400000;
constexpr Qz_ARCHIVE_TYPE kNoType = static_cast<Qz_ARCHIVE_TYPE>(0xff);

// The item's data, up to the limit; false when it is longer.
bool readWhole(QzStream* stream, std::vector<unsigned char>& out) {
    unsigned char buffer[4096];
    out.clear();
    while (uint32_t const got = stream->read(buffer, sizeof buffer)) {
        if (out.size() + got > kInnerLimit) return false;
        out.insert(out.end(), buffer, buffer + got);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > kInnerLimit) return 0;
    static QzPtr<QzSession> session = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    std::vector<unsigned char> level(data, data + size);
    QzString name(L"outer.zip");
    for (int depth = 0; depth <= kDepthLimit; ++depth) {
        std::vector<unsigned char> inner;
        try {
            QzPtr<QzStream> stream =
                qzCreateMemoryStream(level.data(), static_cast<uint32_t>(level.size()));
            QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
            Qz_ARCHIVE_TYPE const type =
                qzDetectArchiveFile(session.get(), name.c_str(), stream.get());
            if (type == kNoType) return 0;
            stream->seek(0, Qz_SEEK_BEGIN, 0);
            QzPtr<QzExtractArchive> reader =
                qzOpenArchiveStream(session.get(), context.get(), stream.get(), type, nullptr);
            QzArchiveItem* const single = reader->itemCount(QzItemKind::All, true) == 1
                                              ? reader->getItem(0, QzItemKind::All)
                                              : nullptr;
            bool const embedded = single && single->getName() &&
                                  !(single->getFlags() & QzItemFlag::Folder) &&
                                  qzDetectArchiveFileExt(single->getName()) != kNoType;
            if (!embedded || depth == kDepthLimit) {
                QzPtr<QzIterator> items =
                    reader->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
                while (QzArchiveItem* item = items ? items->next() : nullptr) {
                    try {
                        if (QzPtr<QzStream> content =
                                reader->extractStream(context.get(), item, kContent))
                            readWhole(content.get(), inner);
                    } catch (QzException const&) {
                    }
                }
                return 0;
            }
            QzPtr<QzStream> content = reader->extractStream(context.get(), single, kContent);
            if (!content || !readWhole(content.get(), inner)) return 0;
            name = QzString(single->getName());
        } catch (QzException const&) {
            return 0;
        }
        level.swap(inner);
        if (level.empty()) return 0;
    }
    return 0;
}
