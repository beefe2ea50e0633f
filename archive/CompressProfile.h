#pragma once
// The compression profile object. So far it keeps what its record holds
// for a profile without filters: name, description and default method.
#include "archive/QzCompressProfile.h"
#include "codec/QzCompressMethod.h"
#include "foundation/QzString.h"

class CompressProfile final : public QzImplements<QzCompressProfile> {
  public:
    static QzPtr<CompressProfile> create();

    void* getInterface(unsigned int id) override;

    // The record: version 1 (16 bits), name and description (each a 16-bit
    // byte length and UTF-16LE), the default method's record, the number of
    // filters and their records.
    unsigned int sizeMax(unsigned int flags) const override;
    // A version other than 1 stops after it (2 bytes, nothing else read). A
    // record with filters throws 100: they are not supported yet.
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;

  private:
    CompressProfile() = default;
    ~CompressProfile() override = default;

    QzString name;
    QzString description;
    QzCompressMethod method;
};
