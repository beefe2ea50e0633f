/*
 * Builds whole packets around a body moved in from the caller and answers interface queries as
 * QzPGPPacket.
 */
#include "openpgp/PGPPacket.h"

#include <new>
#include <utility>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

PGPPacket::PGPPacket(uint8_t packetTag, QzBuffer&& packetBody) noexcept
    : tag(packetTag), body(std::move(packetBody)) {}

QzPtr<PGPPacket> PGPPacket::create(uint8_t tag, QzBuffer&& body) {
    return qzMake<PGPPacket>(tag, std::move(body));
}

void* PGPPacket::getInterface(unsigned int id) {
    return qzAnswer<QzPGPPacket>(this, id);
}
