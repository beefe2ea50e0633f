// The list-view record and its "view" element.
#include "options/settings/ViewOptionData.h"

#include <algorithm>
#include <cstring>

#include "foundation/object/QzException.h"
#include "options/xml/XMLRecordFields.h"

namespace {

constexpr uint32_t kDefaultViewMode = 0x80001;

// The default columns by id; the first six are shown.
constexpr QzViewOptionData::ColumnInfo kDefaultColumns[] = {
    {1, 0, 0},  {1, 1, 0},  {1, 2, 0},  {1, 4, 0},  {1, 5, 0},  {1, 12, 0},
    {0, 3, 0},  {0, 16, 0}, {0, 6, 0},  {0, 7, 0},  {0, 8, 0},  {0, 9, 0},
    {0, 10, 0}, {0, 11, 0}, {0, 13, 0}, {0, 14, 0}, {0, 15, 0},
};

}  // namespace

// The private constructor runs reset(), so a new record already holds the default columns and is
// clean.
QzPtr<ViewOptionData> ViewOptionData::create() {
    return QzPtr<ViewOptionData>(new ViewOptionData);
}

void* ViewOptionData::getInterface(unsigned int id) {
    return qzAnswer<QzPart<ViewOptionData, QzIid::ViewOptionData, QzIid::ViewOptionDataClass>>(this,
                                                                                               id);
}

void ViewOptionData::reset() {
    contextMenuFlags = 0;
    sort = 0;
    splitPos = 0;
    viewMode = kDefaultViewMode;
    // Must come before setDefaultColumns(), which appends: without it a second reset would leave
    // 34 columns instead of 17.
    columns.clear();
    setDefaultColumns();
}

void ViewOptionData::setDefaultColumns() {
    columns.insert(columns.end(), std::begin(kDefaultColumns), std::end(kDefaultColumns));
}

// Asking for 20 entries of a 17-column list writes 17 and leaves the last three of the caller's
// array untouched. A null array is ignored.
void ViewOptionData::getColumns(unsigned int count, ColumnInfo* out) {
    if (!out) return;
    size_t const n = std::min<size_t>(count, columns.size());
    std::copy_n(columns.begin(), n, out);
}

void ViewOptionData::setColumns(unsigned int count, ColumnInfo const* in) {
    // A null array gives an empty range, so it empties the list whatever the count is.
    columns.assign(in, in ? in + count : in);
    dirty = true;
}

bool ViewOptionData::loadXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    // Starts from the defaults so that nothing from the record's earlier content survives into the
    // loaded one.
    reset();
    qzReadUINT32Field(e, "context_menu_flags", contextMenuFlags);
    qzReadUINT32Field(e, "sort", sort);
    qzReadUINT32Field(e, "split_pos", splitPos);
    qzReadUINT32Field(e, "mode", viewMode);
    unsigned int const children = e->getElementCount();
    // An element without children keeps the default columns. One child of any name is enough to
    // drop them, after which the list holds just the "column" children, in document order.
    if (children != 0) {
        columns.clear();
        for (unsigned int i = 0; i < children; ++i) {
            QzPtr<QzXMLElement> child = e->getElement(i);
            if (!child) throw QzException(QzErr::MissingObject);
            char const* name = child->getName();
            if (!name || std::strcmp(name, "column") != 0) continue;
            ColumnInfo column{0, 0, 0};
            qzReadUINT32Field(child.get(), "id", column.id);
            qzReadUINT32Field(child.get(), "flags", column.flags);
            qzReadUINT32Field(child.get(), "width", column.width);
            columns.push_back(column);
        }
    }
    // Cleared last, so an exception above leaves the flag as it was.
    dirty = false;
    return true;
}

void ViewOptionData::saveXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    e->addAttributeUINT32("context_menu_flags", contextMenuFlags, 16);
    e->addAttributeUINT32("sort", sort, 10);
    e->addAttributeUINT32("split_pos", splitPos, 10);
    e->addAttributeUINT32("mode", viewMode, 16);
    // Removes old columns one at a time until none is left; otherwise saving twice into the same
    // element would double the list.
    while (e->removeElement("column")) {
    }
    for (ColumnInfo const& column : columns) {
        QzPtr<QzXMLElement> child = e->addElement("column", false);
        if (!child) throw QzException(QzErr::MissingObject);
        child->addAttributeUINT32("id", column.id, 10);
        child->addAttributeUINT32("flags", column.flags, 16);
        child->addAttributeUINT32("width", column.width, 10);
    }
    dirty = false;
}
