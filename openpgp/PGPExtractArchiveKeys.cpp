// PGPExtractArchive: keys met in a message. Their packets are kept whole as
// they are met and judged as a key ring's when asked for; nothing here
// feeds the message's own checks.
#include <new>

#include "foundation/object/QzDate.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPExtractArchive.h"
#include "openpgp/PGPKeyMaterial.h"
#include "openpgp/PGPPacket.h"
#include "openpgp/PGPPacketHeader.h"

namespace {

// A key packet, user ID or signature is far below this; a photo ID too.
constexpr uint32_t kLargestKeyPacket = 1u << 20;
// As much key data as a key ring file may hold.
constexpr uint64_t kLargestKeyData = 64u << 20;

bool isKeyTag(uint8_t tag) noexcept {
    return tag == QzPGPTag::SecretKey || tag == QzPGPTag::PublicKey;
}

}  // namespace

void PGPExtractArchive::collectKeyPacket(QzStream* stream, QzPGPPacket* packet, uint8_t tag,
                                         uint32_t length, bool final) {
    if (!stream) throw QzException(QzErr::MissingObject);
    // Keys are written with definite lengths; an empty body is no packet
    // of a key.
    if (!final || length == 0 || length == kPGPIndeterminate || length > kLargestKeyPacket ||
        keyOctets + length > kLargestKeyData)
        throw QzException(QzErr::InvalidArgument);
    QzPtr<QzPGPPacket> whole;
    if (packet && packet->getData().getSize() == length) {
        whole = QzPtr<QzPGPPacket>(packet);
    } else {
        QzBuffer body;
        body.allocate(length, false);
        if (qzStreamReadFull(stream, body.getData(), length) != length)
            throw QzException(QzErr::InvalidArgument);
        whole = QzPtr<QzPGPPacket>(PGPPacket::create(tag, std::move(body)).get());
    }
    // A key body that does not parse fails the message where it stands.
    if (isKeyTag(tag)) {
        QzBuffer const& body = whole->getData();
        PGPKeyMaterial::parse(tag, body.getData(), body.getSize());
    }
    try {
        keyPackets.push_back(std::move(whole));
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    keyOctets += length;
}

std::vector<PGPCertPtr> const& PGPExtractArchive::getKeyRing() {
    if (keyListMade || keyPackets.empty()) return keyList;
    auto const now = static_cast<uint64_t>(QzDate::currentTime().getStdTime64());
    keyList = qzPGPCertsOf(PGPKeyRing::fromPackets(keyPackets, now));
    keyListMade = true;
    return keyList;
}
