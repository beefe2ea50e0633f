/*
 * Represents a packet whose body is read elsewhere as a stream: create fixes the header values,
 * append collects the packets found inside, and the iterator is made from that list.
 */
#include "openpgp/PGPPartialPacket.h"

#include <new>
#include <utility>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

PGPPartialPacket::PGPPartialPacket(uint8_t packetTag, QzBuffer&& packetData, uint32_t headerLength,
                                   bool headerFinal) noexcept
    : tag(packetTag), consumed(std::move(packetData)), length(headerLength), final(headerFinal) {}

PGPPartialPacket::~PGPPartialPacket() = default;

// length and final are the header's word and are not compared with consumed, which may hold just
// the start of the body.
QzPtr<PGPPartialPacket> PGPPartialPacket::create(uint8_t tag, QzBuffer&& consumed, uint32_t length,
                                                 bool final) {
    return qzMake<PGPPartialPacket>(tag, std::move(consumed), length, final);
}

void* PGPPartialPacket::getInterface(unsigned int id) {
    return qzAnswer<QzPGPPacket>(this, id);
}

QzPtr<QzObjectIterator<QzPtr<QzPGPPacket>>> PGPPartialPacket::getIterator() {
    QzPtr<QzObjectIterator<QzPtr<QzPGPPacket>>, QzObjectIterator<QzPtr<QzPGPPacket>>> made;
    qzCreateIterator(made, children);
    return QzPtr<QzObjectIterator<QzPtr<QzPGPPacket>>>(made.get());
}

void PGPPartialPacket::append(QzPGPPacket* child) {
    try {
        // A failed growth becomes the library's own exception, so callers need not handle
        // std::bad_alloc.
        children.emplace_back(child);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}
