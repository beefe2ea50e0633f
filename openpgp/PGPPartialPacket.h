#pragma once
// A packet whose body the reader reads as a stream (containers, literal
// data, the bodies it skips): its tag, the header's length and final flag,
// the octets already taken from the body, and the packets found inside.
#include "openpgp/QzPGPPacket.h"

class PGPPartialPacket final : public QzImplements<QzPGPPacket> {
    friend struct QzMaker;

  public:
    // Takes consumed over. No memory throws 101.
    static QzPtr<PGPPartialPacket> create(uint8_t tag, QzBuffer&& consumed, uint32_t length,
                                          bool final);

    void* getInterface(unsigned int id) override;
    // A snapshot of the list.
    QzPtr<QzObjectIterator<QzPtr<QzPGPPacket>>> getIterator() override;
    uint8_t getType() override { return tag; }
    uint32_t getSize() override { return length; }
    QzBuffer const& getData() override { return consumed; }
    bool isFinal() override { return final; }
    QzPGPPacketList* getList() override { return &children; }

    // Appends child to the list, which holds a reference. A list that
    // cannot grow throws 101.
    void append(QzPGPPacket* child);

  private:
    PGPPartialPacket(uint8_t packetTag, QzBuffer&& packetData, uint32_t headerLength,
                     bool headerFinal) noexcept;
    ~PGPPartialPacket() override;

    uint8_t tag;
    QzBuffer consumed;
    uint32_t length;
    bool final;
    QzPGPPacketList children;
};
