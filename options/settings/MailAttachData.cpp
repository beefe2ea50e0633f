// The mail attachment settings record.
#include "options/settings/MailAttachData.h"

#include <string>

#include "foundation/object/QzException.h"
#include "options/xml/XMLRecordFields.h"

namespace {
constexpr uint32_t kDefaultFlags = 0xE08DF;
constexpr wchar_t const* kDefaultSkip = L"*.zip;*.gif;*.jpeg;*.jpg;*.png";
constexpr wchar_t const* kDefaultName = L"Marlix Attachments";
}  // namespace

QzPtr<MailAttachData> MailAttachData::create() {
    return QzPtr<MailAttachData>(new MailAttachData);
}

void* MailAttachData::getInterface(unsigned int id) {
    return qzAnswer<
        QzPart<MailAttachData, QzIid::MailAttach, QzIid::MailAttach2, QzIid::MailAttachDataClass>>(
        this, id);
}

void MailAttachData::reset() {
    flags = kDefaultFlags;
    minSize = 0;
    skipPatterns = kDefaultSkip;
    compressPatterns.truncate(0);
    name = kDefaultName;
    extension = L"zip";
}

void MailAttachData::setList(QzString& field, wchar_t const* text) {
    std::wstring out;
    bool pending = false;
    for (; text && *text; ++text) {
        if (*text == L';') {
            pending = !out.empty();
            continue;
        }
        if (pending) out += L';';
        pending = false;
        out += *text;
    }
    field = out.c_str();
    dirty = true;
}

wchar_t const* MailAttachData::getFilter(Qz_MAIL_FILTER kind) {
    switch (kind) {
        case Qz_MAIL_SKIP_PATTERN:
            return getSkipPattern();
        case Qz_MAIL_COMPRESS_PATTERN:
            return getCompressPattern();
        case Qz_MAIL_SKIP_DOMAIN:
            return skipDomains;
        case Qz_MAIL_COMPRESS_DOMAIN:
            return compressDomains;
    }
    return nullptr;
}

void MailAttachData::setFilter(Qz_MAIL_FILTER kind, wchar_t const* text) {
    switch (kind) {
        case Qz_MAIL_SKIP_PATTERN:
            setList(skipPatterns, text);
            break;
        case Qz_MAIL_COMPRESS_PATTERN:
            setList(compressPatterns, text);
            break;
        case Qz_MAIL_SKIP_DOMAIN:
            setList(skipDomains, text);
            break;
        case Qz_MAIL_COMPRESS_DOMAIN:
            setList(compressDomains, text);
            break;
    }
}

bool MailAttachData::loadXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    reset();
    qzReadUINT32Field(e, "flags", flags);
    unsigned long long size = 0;
    if (qzReadUINT64Attribute(e, "min_size", size)) minSize = size;
    // A list written empty is read empty; one not written keeps its value.
    for (auto [attribute, field] :
         {std::pair{"skip", &skipPatterns}, std::pair{"compress", &compressPatterns},
          std::pair{"skip_domain", &skipDomains}, std::pair{"compress_domain", &compressDomains}}) {
        QzPtr<QzXMLAttribute> a = e->findAttribute(attribute);
        if (!a) continue;
        field->truncate(0);
        if (a->getValue()) qzDecodeUTF8(*field, a->getValue());
    }
    QzString text;
    if (qzReadTextAttribute(e, "name", text) && !text.isEmpty()) name = text;
    if (qzReadTextAttribute(e, "extension", text) && !text.isEmpty()) extension = text;
    dirty = false;
    return true;
}

void MailAttachData::saveXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    e->addAttributeUINT32("flags", flags, 16);
    char size[24];
    qzWriteUINT64(size, minSize, 10);
    e->addAttribute("min_size", size);
    for (auto [attribute, field] :
         {std::pair{"skip", &skipPatterns}, std::pair{"compress", &compressPatterns},
          std::pair{"skip_domain", &skipDomains}, std::pair{"compress_domain", &compressDomains},
          std::pair{"name", &name}, std::pair{"extension", &extension}})
        qzWriteTextAttribute(e, attribute, *field);
    dirty = false;
}
