#include "openpgp/PGPArchiveItem.h"

#include <iterator>
#include <new>

#include "formats/FormatSupport.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr qzformat::ExtensionRule kNameRules[] = {{L"pgp", nullptr}, {L"gpg", nullptr}};

}  // namespace

QzPtr<PGPArchiveItem> PGPArchiveItem::create() {
    return qzMake<PGPArchiveItem>();
}

void* PGPArchiveItem::getInterface(unsigned int id) {
    return qzAnswerOrBase<BaseArchiveItem, PGPArchiveItem>(this, id);
}

wchar_t const* PGPArchiveItem::getCompressMethodName(QzString& out, unsigned int) {
    out = QzString(QzCompressMethod::getName(method));
    return out.c_str();
}

void PGPArchiveItem::setSize(uint64_t value) {
    BaseArchiveItem::setSize(value);
    usageMask |= QzStatMask::Size;
}

void SetPGPItemData(QzStream* stream, QzArchiveItemUpdate* item) {
    qzformat::setSingleItemData(stream, item, kNameRules, std::size(kNameRules));
}
