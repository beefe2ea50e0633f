/*
 * Holds one complete packet that does not change after creation: create moves the body in, and the
 * getters hand out the tag and that body.
 */
#pragma once
// A packet read whole: its tag and its body.
#include "openpgp/QzPGPPacket.h"

class PGPPacket final : public QzImplements<QzPGPPacket> {
    friend struct QzMaker;

  public:
    // Takes body over. No memory throws 101.
    static QzPtr<PGPPacket> create(uint8_t tag, QzBuffer&& body);

    void* getInterface(unsigned int id) override;
    // A whole packet is a leaf: the iterator is empty and getList gives null, so callers must test
    // before use.
    QzPtr<QzObjectIterator<QzPtr<QzPGPPacket>>> getIterator() override { return {}; }
    uint8_t getType() override { return tag; }
    uint32_t getSize() override { return body.getSize(); }
    QzBuffer const& getData() override { return body; }
    bool isFinal() override { return true; }
    QzPGPPacketList* getList() override { return nullptr; }

  private:
    PGPPacket(uint8_t packetTag, QzBuffer&& packetBody) noexcept;
    ~PGPPacket() override = default;

    uint8_t tag;
    QzBuffer body;
};
