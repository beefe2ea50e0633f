#pragma once
// The compression filter object: an item filter paired with the method of
// the items it selects.
#include "archive/options/QzCompressProfile.h"
#include "codec/QzCompressMethod.h"
#include "foundation/QzArchiveServices.h"

class CompressFilter final : public QzImplements<QzCompressFilter> {
    friend struct QzMaker;

  public:
    // Holds filter, or a new empty item filter when it is null; 101 without
    // memory.
    static QzPtr<CompressFilter> create(QzItemFilter* filter);

    void* getInterface(unsigned int id) override;

    QzCompressMethod const& getCompressMethod() const override { return method; }
    void setCompressMethod(QzCompressMethod const& value) override;
    void setCompressMethod(Qz_COMPRESS_METHOD id, unsigned short level,
                           unsigned short options) override;
    QzItemFilter* getItemFilter() override { return itemFilter.get(); }
    void setItemFilter(QzItemFilter* filter) override;

    // The record, little-endian: version 1 (16 bits), the method's record,
    // then the item filter's own record.
    unsigned int sizeMax(unsigned int flags) const override;
    // Starts from deflate with its default level and a new empty item filter
    // (a filter that was shared is left alone), then reads. A version other
    // than 1 or a record that ends inside a field throws 104: such a filter
    // must not stand as one that selects everything.
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;

  private:
    CompressFilter() = default;
    ~CompressFilter() override = default;

    QzCompressMethod method;
    QzPtr<QzItemFilter> itemFilter;
};
