// PGPExtractArchive: packets taken off the wire (the packet objects, the
// bodies read or passed over) and the ASCII armour around a message.
#include <cstring>
#include <iterator>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPArmourReader.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPExtractArchive.h"
#include "openpgp/PGPPacket.h"
#include "openpgp/PGPPacketHeader.h"

namespace {

constexpr uint8_t kLiteralTag = 11;
constexpr uint32_t kLiteralFixed = 6;
// The packets the parser needs whole: session keys, signatures, one-pass
// signatures and the modification detection code. Their bodies are small;
// a length beyond this bound is no such packet and is refused before
// anything is allocated for it.
constexpr uint8_t kWholeTags[] = {1, 2, 3, 4, 19};
constexpr uint32_t kWholeLimit = 1u << 20;
// The packets whose bodies are read as streams (containers, keys and what
// goes with them) or passed over.
constexpr uint8_t kStreamTags[] = {5, 6, 7, 8, 9, 12, 13, 14, 17, 18};
// Other packets (marker, unassigned tags) are kept whole up to this length.
constexpr uint32_t kOtherWholeLimit = 0xFFFE;

template <std::size_t N>
bool listed(uint8_t const (&tags)[N], uint8_t tag) {
    for (uint8_t t : tags)
        if (t == tag) return true;
    return false;
}

QzBuffer readExactly(QzStream* stream, uint32_t length, uint32_t shortCode) {
    QzBuffer body;
    body.allocate(length, false);
    if (qzStreamReadFull(stream, body.getData(), length) != length) throw QzException(shortCode);
    return body;
}

}  // namespace

QzPtr<QzPGPPacket> PGPExtractArchive::readPacket(QzPGPPacket* parent, QzStream* stream, uint8_t tag,
                                                 uint32_t length, bool final) {
    if (!stream || tag == 0 || tag == kPGPArmourTag) return {};
    QzPtr<QzPGPPacket> packet;
    if (tag == kLiteralTag) {
        if (length < kLiteralFixed) throw QzException(QzErr::InvalidArgument);
        unsigned char start[2];
        if (qzStreamReadFull(stream, start, 2) != 2) throw QzException(QzPGPErr::DataCut);
        uint32_t const nameLength = start[1];
        if (length < nameLength + kLiteralFixed) throw QzException(QzErr::InvalidArgument);
        QzBuffer header;
        header.allocate(nameLength + kLiteralFixed, false);
        std::memcpy(header.getData(), start, 2);
        if (qzStreamReadFull(stream, header.getData() + 2, nameLength + 4) != nameLength + 4)
            throw QzException(QzPGPErr::DataCut);
        packet = QzPtr<QzPGPPacket>(
            PGPPartialPacket::create(tag, std::move(header), length, final).get());
    } else if (listed(kWholeTags, tag)) {
        if (length == 0 || length > kWholeLimit) throw QzException(QzErr::InvalidArgument);
        packet = QzPtr<QzPGPPacket>(
            PGPPacket::create(tag, readExactly(stream, length, QzErr::InvalidArgument)).get());
    } else if (!listed(kStreamTags, tag) && final && length >= 1 && length <= kOtherWholeLimit) {
        packet = QzPtr<QzPGPPacket>(
            PGPPacket::create(tag, readExactly(stream, length, QzPGPErr::DataCut)).get());
    } else {
        packet = QzPtr<QzPGPPacket>(PGPPartialPacket::create(tag, QzBuffer(), length, final).get());
    }
    if (auto* const container = dynamic_cast<PGPPartialPacket*>(parent))
        container->append(packet.get());
    return packet;
}

QzPtr<SegmentedStream> PGPExtractArchive::getBody(QzStream* stream, uint64_t length, bool final) {
    if (length == kPGPIndeterminate) length = SegmentedStream::kToEnd;
    return SegmentedStream::createBody(stream, length, final);
}

void PGPExtractArchive::skipData(QzStream* stream, uint32_t length, bool final) {
    QzPtr<SegmentedStream> const body = getBody(stream, length, final);
    body->copyTo(nullptr, SegmentedStream::kToEnd, nullptr, nullptr);
}

QzPtr<QzStream> PGPExtractArchive::decodeStream(QzStream* stream, bool firstOctetTaken) {
    QzString comment;
    QzPtr<QzStream> decoded = qzDecodePGPArmour(stream, firstOctetTaken, comment);
    if (!comment.isEmpty()) rootFolder().setComment(comment.c_str());
    return decoded;
}
