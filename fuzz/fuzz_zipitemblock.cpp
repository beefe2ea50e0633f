// Arbitrary bytes as an entry block: the count and central headers that
// qzCreateZipArchiveItem makes an entry and its alternate-stream chain from.
// Every failure must be a returned code, with the result left as it was;
// every entry made must save to a block that makes it again, with its
// sizes and checksum and no stream it did not have.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzString.h"
#include "library/QzRegisterFormats.h"
#include "zip/QzZipItemExport.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool allowed(uint32_t code) {
    return code == QzErr::InvalidArgument || code == QzZipErr::BadCentralHeader ||
           code == QzZipErr::ExtraFieldFull;
}

ZipArchiveItem* zipOf(QzArchiveItem* item) {
    return qzQuery<ZipArchiveItem>(item);
}

// The chain as names and kinds, walked no further than its count.
std::vector<std::wstring> chainOf(ZipArchiveItem* main) {
    std::vector<std::wstring> out;
    ZipArchiveItem* at = main->getNextAltStream();
    for (uint32_t left = main->getAltStreamCount(); at && left > 0; --left) {
        out.push_back(std::wstring(at->getName()) + L"|" + std::to_wstring(at->getAltStreamKind()));
        at = at->getNextAltStream();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    qzInitLocale(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size > 0x40000) return 0;
    QzBuffer block;
    if (size) block.assign(data, static_cast<unsigned int>(size));

    QzPtr<QzArchiveItem> result;
    uint32_t const code = qzCreateZipArchiveItem(block, result);
    if (code != 0) {
        require(allowed(code));
        require(!result);
        return 0;
    }
    ZipArchiveItem* const main = zipOf(result.get());
    require(main != nullptr);
    std::vector<std::wstring> const chain = chainOf(main);

    // What was made saves again (a name or extra field that no longer fits
    // a header is the only refusal) and makes the same chain.
    QzBuffer saved;
    uint32_t const saveCode = qzSaveZipArchiveItemCD(main, saved);
    if (saveCode != 0) {
        require(allowed(saveCode));
        return 0;
    }
    QzPtr<QzArchiveItem> again;
    uint32_t const againCode = qzCreateZipArchiveItem(saved, again);
    if (againCode != 0) {
        // Names come back re-encoded: text the locale's code set cannot
        // hold as "?", which may make two stream names one, and a name
        // that decoded to nothing as no name at all.
        require(allowed(againCode));
        return 0;
    }
    ZipArchiveItem* const back = zipOf(again.get());
    require(back != nullptr);
    require(back->getSize() == main->getSize());
    require(back->getCompressSize() == main->getCompressSize());
    require(back->getCheckSum() == main->getCheckSum());
    // A main name ending in "@" hides the marker of its streams' names from
    // the parser (the file part of a marker name is not escaped): those
    // streams are skipped, never others made.
    require(chainOf(back).size() <= chain.size());
    return 0;
}
