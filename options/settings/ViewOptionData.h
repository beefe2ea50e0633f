#pragma once
// The windowed program's archive list view: context-menu flags, sort order,
// splitter position, view mode and the columns with their flags and widths.
// The command line never acts on them; it keeps them so that the windowed
// program's document and the policies carrying it lose nothing.
#include <cstdint>
#include <vector>

#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzObjBase.h"
#include "options/xml/QzXMLElement.h"

class QzViewOptionData : public QzObject {
  public:
    struct ColumnInfo {
        uint32_t flags;
        uint32_t id;
        uint32_t width;
    };
    virtual unsigned int getContextMenuFlags() = 0;
    virtual void setContextMenuFlags(unsigned int value) = 0;
    // word = (word without mask) with value.
    virtual void setContextMenuFlags(unsigned int value, unsigned int mask) = 0;
    virtual unsigned int getSort() = 0;
    virtual void setSort(unsigned int value) = 0;
    virtual unsigned int getSplitPos() = 0;
    virtual void setSplitPos(unsigned int value) = 0;
    virtual unsigned int getViewMode() = 0;
    virtual void setViewMode(unsigned int value) = 0;
    virtual unsigned int getColumnCount() = 0;
    // The first min(count, columns) entries.
    virtual void getColumns(unsigned int count, ColumnInfo* out) = 0;
    virtual void setColumns(unsigned int count, ColumnInfo const* in) = 0;
    virtual bool isDirty() = 0;
    virtual void setDirty(bool dirty) = 0;

  protected:
    ~QzViewOptionData() = default;
};

class ViewOptionData final : public QzImplements<QzViewOptionData> {
  public:
    static QzPtr<ViewOptionData> create();
    // 2009 and 2111.
    void* getInterface(unsigned int id) override;

    unsigned int getContextMenuFlags() override { return contextMenuFlags; }
    void setContextMenuFlags(unsigned int value) override { set(contextMenuFlags, value); }
    void setContextMenuFlags(unsigned int value, unsigned int mask) override {
        set(contextMenuFlags, (contextMenuFlags & ~mask) | value);
    }
    unsigned int getSort() override { return sort; }
    void setSort(unsigned int value) override { set(sort, value); }
    unsigned int getSplitPos() override { return splitPos; }
    void setSplitPos(unsigned int value) override { set(splitPos, value); }
    unsigned int getViewMode() override { return viewMode; }
    void setViewMode(unsigned int value) override { set(viewMode, value); }
    unsigned int getColumnCount() override { return static_cast<unsigned int>(columns.size()); }
    void getColumns(unsigned int count, ColumnInfo* out) override;
    void setColumns(unsigned int count, ColumnInfo const* in) override;
    bool isDirty() override { return dirty; }
    void setDirty(bool value) override { dirty = value; }

    // The defaults; the dirty flag stays.
    void reset();
    // Appends the 17 default columns after those in the list.
    void setDefaultColumns();
    // The "view" element. Null element: 104. Both leave the record clean.
    bool loadXML(QzXMLElement* element, unsigned int flags);
    void saveXML(QzXMLElement* element, unsigned int flags);

  private:
    ViewOptionData() { reset(); }
    ~ViewOptionData() override = default;
    void set(uint32_t& field, uint32_t value) {
        field = value;
        dirty = true;
    }

    bool dirty = false;
    uint32_t contextMenuFlags = 0;
    uint32_t sort = 0;
    uint32_t splitPos = 0;
    uint32_t viewMode = 0;
    std::vector<ColumnInfo> columns;
};
