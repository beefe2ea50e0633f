// Arbitrary bytes as a data-link record: through qzLoadDataLink, and into a
// file link and a moniker link directly. A load may refuse the bytes
// (QzException: 100 for a type that does not persist, 102, 104) but must not
// crash, and may consume no more than it was given. What loads must save
// into exactly sizeMax bytes (and be refused one byte shorter), and the
// saved record must load again, whole, and save to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/update/DataLinkFile.h"
#include "archive/update/DataLinkMoniker.h"
#include "archive/update/DataLinks.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "library/QzRegisterFormats.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::vector<unsigned char> saved(QzPersistMemory& record) {
    unsigned int const size = record.sizeMax(0);
    // Names read from a record fit their 16-bit counts again.
    std::vector<unsigned char> bytes(size);
    require(record.save(bytes.data(), size, 0) == size);
    try {
        record.save(bytes.data(), size - 1, 0);
        require(false);
    } catch (QzException const& e) {
        require(e.code == QzErr::InvalidArgument);
    }
    return bytes;
}

QzPersistMemory& persistOf(QzDataLink* link) {
    auto* persist = qzQuery<QzPersistMemory>(link);
    require(persist != nullptr);
    return *persist;
}

void checkLoaded(QzDataLink* link, unsigned int consumed, size_t size) {
    require(consumed <= size);
    std::vector<unsigned char> const once = saved(persistOf(link));
    QzPtr<QzDataLink> again;
    require(qzLoadDataLink(again, once.data(), static_cast<unsigned int>(once.size())) ==
            once.size());
    require(again->getType() == link->getType());
    require(saved(persistOf(again.get())) == once);
}

template <class Link>
void checkDirect(QzPtr<Link> link, uint8_t const* data, size_t size) {
    unsigned int consumed = 0;
    try {
        consumed = link->load(data, static_cast<unsigned int>(size), 0);
    } catch (QzException const& e) {
        require(e.code == QzErr::InvalidArgument || e.code == QzErr::MissingObject);
        return;
    }
    checkLoaded(link.get(), consumed, size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    qzInitLocale(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x30000) return 0;
    QzPtr<QzDataLink> link;
    try {
        unsigned int const consumed = qzLoadDataLink(link, data, static_cast<unsigned int>(size));
        checkLoaded(link.get(), consumed, size);
    } catch (QzException const& e) {
        require(e.code == QzErr::NotSupported || e.code == QzErr::InvalidArgument);
        // Only a type that persists leaves a link behind.
        require((e.code == QzErr::NotSupported) == !link);
    }
    checkDirect(DataLinkFile::create(nullptr, 0), data, size);
    checkDirect(DataLinkMoniker::create(nullptr, nullptr), data, size);
    return 0;
}
