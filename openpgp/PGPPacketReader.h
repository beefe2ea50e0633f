#pragma once
// Whole packets of a stream: each header and its body, a body in partial
// lengths joined into one. For what is read whole (key rings, session-key
// packets, signatures, the encrypted data that is opened in memory).
#include <cstdint>

#include "foundation/streams/QzStream.h"
#include "openpgp/QzPGPPacket.h"

// The packets of in up to its end, in order. A body over limit octets
// throws 318, one cut short 5, an octet that opens no header 104.
QzPGPPacketList qzReadPGPPackets(QzStream* in, uint64_t limit);
// The same over size octets in memory.
QzPGPPacketList qzReadPGPPackets(unsigned char const* data, uint32_t size, uint64_t limit);
