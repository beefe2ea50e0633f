#pragma once
// The persistent form of one item filter of the option data: loaded from and
// saved into one "filter" element, with the kind under which other records
// look the filter up.
#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzInterfaceIds.h"
#include "options/xml/QzXMLElement.h"

class ItemFilterData final : public QzImplements<QzObject> {
  public:
    static constexpr QzIidOf<ItemFilterData> kIid{QzIid::ItemFilterDataClass};

    // A null filter gets a new empty one.
    static QzPtr<ItemFilterData> create(QzItemFilter* filter);

    // 39 the filter, 2105 the record.
    void* getInterface(unsigned int id) override;

    // Resets the filter's criteria and reads them; the element is remembered.
    // A null element throws 104.
    bool loadXML(QzXMLElement* element, unsigned int flags);
    // Writes into the element (remembered unless flag 0x1).
    void saveXML(QzXMLElement* element, unsigned int flags);

    // The criteria of a "filter" element. Both write the modification,
    // creation and access dates, each in its own child.
    static void loadFilter(QzXMLElement* element, QzItemFilter* filter);
    static void saveFilter(QzXMLElement* element, QzItemFilter* filter);
    static void loadDateFilter(QzXMLElement* element, QzItemFilter* filter, Qz_DATE_TYPE type);

    QzItemFilter* getFilter() const noexcept { return filter.get(); }
    QzXMLElement* getElement() const noexcept { return element.get(); }

    unsigned int kind = 1;

  private:
    explicit ItemFilterData(QzItemFilter* f) : filter(f) {}
    ~ItemFilterData() override = default;

    QzPtr<QzItemFilter> filter;
    QzPtr<QzXMLElement> element;
};
