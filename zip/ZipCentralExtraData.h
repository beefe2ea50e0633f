#pragma once
// The archive extra data record (signature 0x08064b50, a 4-byte block length,
// the block) that stands in front of a central directory: fields about the
// directory as a whole (signer certificates, the central certificate ID, the
// recipient list). Its block list has 4-byte size fields.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// Interface 56.
class QzZipCentralExtraData : public QzObject {
  public:
    static constexpr QzIidOf<QzZipCentralExtraData> kIid{QzIid::ZipCentralExtraData};

    // The block, null when empty; its used length.
    virtual unsigned char const* getExtraData() const = 0;
    virtual uint32_t getExtraSize() const = 0;
    // One field's data behind its 6-byte header; remaining loses the header.
    // Null when field is null, the header does not fit or the data runs past
    // what remains.
    virtual unsigned char const* parseExtraField(unsigned char const* field, uint16_t& id,
                                                 uint32_t& size, uint32_t& remaining) const = 0;
    // Replaces every field with id by one at the end. No data, or a block
    // that cannot be built: 1109, the block unchanged.
    virtual void addExtraField(uint16_t id, unsigned char const* data, uint32_t size) = 0;
    // One more field at the end, keeping those there; as above.
    virtual void appendExtraField(uint16_t id, unsigned char const* data, uint32_t size) = 0;
    // Removes every field with id; nothing changes without one.
    virtual void delExtraField(uint16_t id) = 0;

  protected:
    ~QzZipCentralExtraData() = default;
};

// Not reference-counted: it lives inside its owner (a reader or writer),
// which answers 56 for it. 56 and 35 answer the object.
class ZipCentralExtraData final : public QzZipCentralExtraData, public QzPersistMemory {
  public:
    static constexpr uint32_t kSignature = 0x08064b50;
    static constexpr uint32_t kHeadSize = 8;  // signature and length

    ZipCentralExtraData() = default;
    ZipCentralExtraData(ZipCentralExtraData const&) = delete;
    ZipCentralExtraData& operator=(ZipCentralExtraData const&) = delete;
    ~ZipCentralExtraData() = default;

    int32_t addRef() override { return 0; }
    int32_t release() override { return 0; }
    void* getInterface(unsigned int id) override;

    unsigned char const* getExtraData() const override;
    uint32_t getExtraSize() const override { return used; }
    unsigned char const* parseExtraField(unsigned char const* field, uint16_t& id, uint32_t& size,
                                         uint32_t& remaining) const override;
    void addExtraField(uint16_t id, unsigned char const* data, uint32_t size) override;
    void appendExtraField(uint16_t id, unsigned char const* data, uint32_t size) override;
    void delExtraField(uint16_t id) override;

    // QzPersistMemory: the block itself. sizeMax is the used length (0 =
    // none); save copies only when out is given and capacity holds it and
    // answers the used length either way; load takes a copy of size bytes
    // (none or 0: empty) and answers size.
    unsigned int sizeMax(unsigned int kind) const override;
    unsigned int load(void const* data, unsigned int size, unsigned int kind) override;
    unsigned int save(void* out, unsigned int capacity, unsigned int kind) const override;

    // The stream stands behind the record's length field: replaces the block
    // by up to size bytes read from it and answers the count read. The
    // buffer grows with the bytes that come, so a stated size beyond the
    // data allocates nothing for the missing part. Size 0 or no stream: 104.
    uint32_t read(QzStream* stream, uint32_t size);
    // The record with the block; 0 and nothing written when it is empty.
    // The bytes written (the caller compares them with 8 + getExtraSize()).
    // No stream: 104.
    uint32_t write(QzStream* stream) const;

  private:
    // Adopts a block built by the list functions; an empty one is 1109.
    void adopt(QzBuffer&& built, uint32_t length);

    QzBuffer block;
    uint32_t used = 0;
};
