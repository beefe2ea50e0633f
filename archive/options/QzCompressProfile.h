#pragma once
// Compression filters and profiles: a profile chooses the compression method
// of each item from the item's file status. It is a named, ordered list of
// compression filters, each pairing an item filter with a method, plus a
// default method for the items that no filter selects.
#include "archive/model/QzArchiveIids.h"
#include "codec/QzCompressMethod.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzObjBase.h"

class QzItemFilter;
class QzStat;

// Interface 38; its QzPersistMemory part answers 35 and the held item filter
// answers 39. sizeMax is exactly the length that save writes.
class QzCompressFilter : public QzPersistMemory, public QzObject {
  public:
    static constexpr QzIidOf<QzCompressFilter> kIid{QzIid::CompressFilter};

    virtual QzCompressMethod const& getCompressMethod() const = 0;
    // Copies id, level and options as they are.
    virtual void setCompressMethod(QzCompressMethod const& method) = 0;
    // Through QzCompressMethod::setMethod, which normalises level and options.
    virtual void setCompressMethod(Qz_COMPRESS_METHOD method, unsigned short level,
                                   unsigned short options) = 0;
    // Borrowed; never null.
    virtual QzItemFilter* getItemFilter() = 0;
    // Holds the given filter; null holds a new empty one.
    virtual void setItemFilter(QzItemFilter* filter) = 0;

  protected:
    ~QzCompressFilter() = default;
};

using QzCompressFilterPtr = QzPtr<QzCompressFilter, QzCompressFilter>;
using QzCompressFilterIterator = QzObjectIterator<QzCompressFilterPtr>;

// Interface 40; its QzPersistMemory part answers 35. sizeMax is exactly the
// length that save writes.
class QzCompressProfile : public QzPersistMemory, public QzObject {
  public:
    static constexpr QzIidOf<QzCompressProfile> kIid{QzIid::CompressProfile};

    // Null while never set (or set empty).
    virtual wchar_t const* getName() const = 0;
    virtual void setName(wchar_t const* name) = 0;
    virtual wchar_t const* getDescription() const = 0;
    virtual void setDescription(wchar_t const* description) = 0;
    // The default method, for the items that no filter selects.
    virtual QzCompressMethod const& getCompressMethod() const = 0;
    // Copies id, level and options as they are.
    virtual void setCompressMethod(QzCompressMethod const& method) = 0;
    // Appends with a reference of its own; null throws 104. The same filter
    // may be added more than once.
    virtual void addFilter(QzCompressFilter* filter) = 0;
    // A snapshot of the list: later changes do not reach it.
    virtual QzPtr<QzCompressFilterIterator> getFilterIterator() = 0;
    virtual void clearFilterList() = 0;
    // The method of the first filter whose item filter matches the status,
    // else the default. The reference stays valid while the profile and its
    // filters live.
    virtual QzCompressMethod const& getCompressMethod(QzStat const& stat) = 0;

  protected:
    ~QzCompressProfile() = default;
};

// A new, empty profile (one reference); 101 without memory.
QzPtr<QzCompressProfile> qzCreateCompressProfile();
// A new filter holding the given item filter, or a new empty one when it is
// null (one reference); 101 without memory.
QzCompressFilterPtr qzCreateCompressFilter(QzItemFilter* filter);
