// Reads arbitrary bytes as a split ZIP set: the input is cut into segment
// files (f.z01, f.z02, ..., f.zip) and opened through the volume stream, so
// that the end records' segment numbers, the directory's segment and size,
// and every entry's segment and offset meet segments of any size, missing
// ones included. Every entry that loaded is then extracted.
//
// Input: byte 0 the segment count (1 to 8, taken modulo 8), then for each
// segment but the last a 2-byte little-endian length; the rest of the bytes
// are the segments, the last taking what remains. A length of 0xFFFF leaves
// that segment out.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzException.h"
#include "library/QzRegisterFormats.h"
#include "zip/ZipExtractArchive.h"
#include "zip/ZipMultiStream.h"

namespace {

class GiveUp final : public QzImplements<QzSplitArchiveListener> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
    unsigned int onNeedDirectory(unsigned int, bool, wchar_t const*, QzString&) override {
        return 1;
    }
    unsigned int onDisplayError(unsigned short) override { return 0; }
    unsigned int askOverwrite(wchar_t const*, bool&) override { return 1; }
};

std::string const& folder() {
    static std::string const made = [] {
        char const* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_zipsplit-XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        return pattern;
    }();
    return made;
}

std::string segmentName(uint32_t n, uint32_t count) {
    char text[16];
    if (n + 1 == count)
        std::snprintf(text, sizeof text, "f.zip");
    else
        std::snprintf(text, sizeof text, "f.z%02u", n + 1);
    return folder() + "/" + text;
}

void writeSegments(uint8_t const* data, size_t size) {
    uint32_t const count = data[0] % 8 + 1;
    size_t at = 1 + 2 * (count - 1);
    // What an earlier input left: f.z01 .. f.z08 and f.zip.
    for (uint32_t n = 0; n < 9; ++n)
        unlink(segmentName(n, 10).c_str());
    unlink(segmentName(0, 1).c_str());
    for (uint32_t n = 0; n < count; ++n) {
        size_t length = size > at ? size - at : 0;
        bool skip = false;
        if (n + 1 < count) {
            size_t const field = 1 + 2 * n;
            uint32_t const stated = field + 1 < size ? data[field] | (data[field + 1] << 8) : 0;
            skip = stated == 0xFFFF;
            if (!skip && stated < length) length = stated;
            if (skip) length = 0;
        }
        if (skip) continue;
        FILE* const file = std::fopen(segmentName(n, count).c_str(), "wb");
        if (!file) abort();
        if (length && at < size) std::fwrite(data + at, 1, length, file);
        std::fclose(file);
        at += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x100000) return 0;
    static QzPtr<QzSession> session = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    static QzPtr<GiveUp> listener(new GiveUp());
    writeSegments(data, size);

    QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    context->setSplitListener(listener.get());
    std::string const name = folder() + "/f.zip";
    std::wstring const wide(name.begin(), name.end());
    QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    try {
        QzPtr<ZipMultiStream> set = ZipMultiStream::create(context.get(), wide.c_str(), nullptr,
                                                           ~uint64_t{0}, 0, nullptr, nullptr);
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(static_cast<QzStream*>(static_cast<MultiStream*>(set.get())));
        reader->loadDirectory(context.get());
    } catch (QzException const&) {
        // A damaged set ends in a code; what loaded is still read.
    }
    try {
        QzPtr<QzStream> sink = qzCreateFileStream(L"/dev/null", Qz_FILE_WRITE, 1,
                                                  Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
        QzPtr<QzIterator> items =
            reader->itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, 0);
        while (QzArchiveItem* item = items ? items->next() : nullptr) {
            try {
                reader->extractToStream(context.get(), item, sink.get(), QzExtractFlag::Verify);
            } catch (QzException const&) {
            }
        }
    } catch (QzException const&) {
    }
    reader->closeStream();
    return 0;
}
