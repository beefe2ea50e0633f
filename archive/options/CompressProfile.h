#pragma once
// The compression profile object: name, description, default method and the
// ordered list of compression filters.
#include <vector>

#include "archive/options/QzCompressProfile.h"
#include "codec/QzCompressMethod.h"
#include "foundation/object/QzString.h"

class CompressProfile final : public QzImplements<QzCompressProfile> {
    friend struct QzMaker;

  public:
    // Empty: no name, no filters, deflate with its default level.
    static QzPtr<CompressProfile> create();

    void* getInterface(unsigned int id) override;

    wchar_t const* getName() const override;
    void setName(wchar_t const* text) override;
    wchar_t const* getDescription() const override;
    void setDescription(wchar_t const* text) override;
    QzCompressMethod const& getCompressMethod() const override { return method; }
    void setCompressMethod(QzCompressMethod const& value) override { method = value; }
    void addFilter(QzCompressFilter* filter) override;
    QzPtr<QzCompressFilterIterator> getFilterIterator() override;
    void clearFilterList() override;
    // The first match wins: a filter that selects everything hides the ones
    // after it.
    QzCompressMethod const& getCompressMethod(QzStat const& stat) override;

    // The record, little-endian: version 1 (16 bits), name and description
    // (each a 16-bit byte length and UTF-16LE, characters above U+FFFF as
    // surrogate pairs), the default method's record, the number of filters
    // (16 bits) and their records in list order.
    unsigned int sizeMax(unsigned int flags) const override;
    // Empties name, description and filter list, then reads. A version
    // other than 1, a record that ends inside a field or a text longer than
    // the rest throws 104; what was read before stays (filters already
    // appended among it).
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;
    // Throws 104 for a buffer shorter than sizeMax, for a text too long for
    // its 16-bit length and for more filters than the 16-bit count holds;
    // nothing is written then.
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;

  private:
    CompressProfile() = default;
    ~CompressProfile() override = default;

    QzString name;
    QzString description;
    QzCompressMethod method;
    std::vector<QzCompressFilterPtr> filters;
};
