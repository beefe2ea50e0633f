#pragma once
// Interface 75: one packet of an OpenPGP message as the reader parsed it.
// The packets of a message form a tree: a container packet (compressed
// data, literal data) lists the packets read from its body.
#include <cstdint>
#include <vector>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzObjBase.h"

class QzPGPPacket;
using QzPGPPacketList = std::vector<QzPtr<QzPGPPacket>>;

class QzPGPPacket : public QzObject {
  public:
    static constexpr QzIidOf<QzPGPPacket> kIid{QzIid::PGPPacket};

    // The packets read from this packet's body, in order; empty (null) for
    // a packet that lists none.
    virtual QzPtr<QzObjectIterator<QzPtr<QzPGPPacket>>> getIterator() = 0;
    virtual uint8_t getType() = 0;  // the tag
    // A packet read whole: its body's length; any other: the header's
    // length (the first chunk's for a partial length).
    virtual uint32_t getSize() = 0;
    // The body octets read into the packet (all of a packet read whole,
    // the literal header of literal data, else none).
    virtual QzBuffer const& getData() = 0;
    // False only for a header with a partial length.
    virtual bool isFinal() = 0;
    // The list of a container packet, null for the others.
    virtual QzPGPPacketList* getList() = 0;

  protected:
    ~QzPGPPacket() = default;
};
