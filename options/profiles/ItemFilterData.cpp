// Item filter records of the option data.
#include "options/profiles/ItemFilterData.h"

#include <vector>

#include "archive/options/ItemFilter.h"
#include "foundation/object/QzException.h"
#include "options/xml/XMLRecordFields.h"

namespace {

// The date children, in the order they are read and written.
struct DateChild {
    char const* name;
    Qz_DATE_TYPE type;
};
constexpr DateChild kDateChildren[] = {
    {"modify_date", static_cast<Qz_DATE_TYPE>(2)},
    {"create_date", static_cast<Qz_DATE_TYPE>(4)},
    {"access_date", static_cast<Qz_DATE_TYPE>(1)},
};

void readPatterns(QzXMLElement* element, char const* name, QzItemFilter* filter, bool include) {
    QzString packed;
    if (!qzReadTextAttribute(element, name, packed)) return;
    unsigned int cells = qzMultiStringDecode(nullptr, packed, L';');
    std::vector<wchar_t> list(cells + 1, L'\0');
    qzMultiStringDecode(list.data(), packed, L';');
    if (include)
        filter->setIncludePattern(list.data());
    else
        filter->setExcludePattern(list.data());
}

void writePatterns(QzXMLElement* element, char const* name, wchar_t const* list) {
    if (!list || !*list) {
        element->addAttribute(name, "");
        return;
    }
    unsigned int cells = qzMultiStringEncode(nullptr, list, L';');
    std::vector<wchar_t> packed(cells + 1, L'\0');
    qzMultiStringEncode(packed.data(), list, L';');
    qzWriteTextAttribute(element, name, packed.data());
}

void writeDate(QzXMLElement* element, char const* name, QzDate const& date) {
    char text[20] = "";
    if (date.isSet()) qzWriteDate(text, date);
    element->addAttribute(name, text);
}

void writeSpan(QzXMLElement* element, char const* name, QzDateSpan const& span) {
    char text[24];
    qzWriteUINT64(text, static_cast<unsigned long long>(span.getTotalSeconds()), 10);
    element->addAttribute(name, text);
}

}  // namespace

QzPtr<ItemFilterData> ItemFilterData::create(QzItemFilter* filter) {
    QzPtr<QzItemFilter> held(filter);
    if (!held) held = qzCreateItemFilter();
    if (!held) throw QzException(QzErr::MissingObject);
    return QzPtr<ItemFilterData>(new ItemFilterData(held.get()));
}

void* ItemFilterData::getInterface(unsigned int id) {
    if (id == QzIid::ItemFilter) return filter.get();
    return qzAnswer<ItemFilterData>(this, id);
}

bool ItemFilterData::loadXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    element = e;
    loadFilter(e, filter.get());
    kind = e->getAttributeUINT32("type", 1);
    return true;
}

void ItemFilterData::saveXML(QzXMLElement* e, unsigned int flags) {
    qzRequireElement(e);
    qzRememberElement(element, e, flags);
    saveFilter(e, filter.get());
    e->addAttributeUINT32("type", kind, 16);
}

void ItemFilterData::loadFilter(QzXMLElement* e, QzItemFilter* f) {
    if (!e || !f) throw QzException(QzErr::InvalidArgument);
    f->reset();
    QzString text;
    if (qzReadTextAttribute(e, "name", text)) f->setName(text);
    if (qzReadTextAttribute(e, "description", text)) f->setDescription(text);
    unsigned int number = 0;
    if (char const* v = e->getAttributeValue("flags"); v && qzReadUINT32(v, number))
        f->setFilterFlags(number);
    readPatterns(e, "include", f, true);
    readPatterns(e, "exclude", f, false);
    if (char const* v = e->getAttributeValue("include_filetypes"); v && qzReadUINT32(v, number))
        f->setIncludeFileTypes(number);
    if (char const* v = e->getAttributeValue("exclude_filetypes"); v && qzReadUINT32(v, number))
        f->setExcludeFileTypes(number);
    unsigned long long size = 0;
    if (qzReadUINT64Attribute(e, "min_size", size)) f->setMinSize(size);
    if (qzReadUINT64Attribute(e, "max_size", size)) f->setMaxSize(size);
    for (DateChild const& d : kDateChildren)
        if (QzPtr<QzXMLElement> child = e->findElement(d.name))
            loadDateFilter(child.get(), f, d.type);
    // The usage mask, read last, says which of the stored criteria are in force.
    if (char const* v = e->getAttributeValue("usage"); v && qzReadUINT32(v, number))
        f->setUsageMask(number);
}

void ItemFilterData::loadDateFilter(QzXMLElement* e, QzItemFilter* f, Qz_DATE_TYPE type) {
    if (!e || !f) throw QzException(QzErr::InvalidArgument);
    QzDate date;
    if (char const* v = e->getAttributeValue("min"); v && qzReadDate(v, date))
        f->setMinDate(date, type);
    if (char const* v = e->getAttributeValue("max"); v && qzReadDate(v, date))
        f->setMaxDate(date, type);
    unsigned long long seconds = 0;
    if (qzReadUINT64Attribute(e, "older", seconds))
        f->setOlderDate(QzDateSpan(static_cast<long long>(seconds)), type);
    if (qzReadUINT64Attribute(e, "newer", seconds))
        f->setNewerDate(QzDateSpan(static_cast<long long>(seconds)), type);
}

void ItemFilterData::saveFilter(QzXMLElement* e, QzItemFilter* f) {
    if (!e || !f) throw QzException(QzErr::InvalidArgument);
    if (wchar_t const* name = f->getName(); name && *name) qzWriteTextAttribute(e, "name", name);
    if (wchar_t const* d = f->getDescription(); d && *d) qzWriteTextAttribute(e, "description", d);
    e->addAttributeUINT32("flags", f->getFilterFlags(), 16);
    e->addAttributeUINT32("usage", f->getUsageMask(), 16);
    writePatterns(e, "include", f->getIncludePattern());
    writePatterns(e, "exclude", f->getExcludePattern());
    e->addAttributeUINT32("include_filetypes", f->getIncludeFileTypes(), 16);
    e->addAttributeUINT32("exclude_filetypes", f->getExcludeFileTypes(), 16);
    qzWriteUINT64Attribute(e, "min_size", f->getMinSize(), 0);
    qzWriteUINT64Attribute(e, "max_size", f->getMaxSize(), ~0ull);
    for (DateChild const& d : kDateChildren) {
        QzPtr<QzXMLElement> child = e->addElement(d.name, true);
        if (!child) throw QzException(QzErr::MissingObject);
        writeDate(child.get(), "min", f->getMinDate(d.type));
        writeDate(child.get(), "max", f->getMaxDate(d.type));
        writeSpan(child.get(), "older", f->getOlderDate(d.type));
        writeSpan(child.get(), "newer", f->getNewerDate(d.type));
    }
}
