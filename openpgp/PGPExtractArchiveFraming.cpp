// PGPExtractArchive: packets taken off the wire (the packet objects, the
// bodies read or passed over) and the ASCII armour around a message.
#include <cstring>
#include <iterator>

#include "foundation/DecodeStream.h"
#include "foundation/LineStream.h"
#include "foundation/QzErrors.h"
#include "foundation/QzException.h"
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

constexpr char const* kBeginLines[] = {
    "-----BEGIN PGP MESSAGE-----",
    "-----BEGIN PGP PUBLIC KEY BLOCK-----",
    "-----BEGIN PGP PRIVATE KEY BLOCK-----",
};
constexpr char kCommentKey[] = "Comment: ";
constexpr uint32_t kLineRead = 1024;
constexpr uint32_t kLineInput = 4096;
constexpr uint32_t kDecodeChunk = 4096;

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

// The next line that is not empty, of up to kLineRead octets (NUL ended).
// False at the end of the input.
bool nextLine(QzStream* lines, char (&line)[kLineRead + 1], uint32_t& length) {
    for (;;) {
        length = lines->read(line, kLineRead);
        line[length] = 0;
        if (length != 0) return true;
        if (lines->getStat(nullptr) & Qz_STREAM_END) return false;
    }
}

bool isBeginLine(char const* line, uint32_t length, bool firstOctetTaken) {
    uint32_t const skip = firstOctetTaken ? 1 : 0;
    for (char const* begin : kBeginLines) {
        uint32_t const expected = static_cast<uint32_t>(std::strlen(begin)) - skip;
        if (length == expected && std::memcmp(line, begin + skip, expected) == 0) return true;
    }
    return false;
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
    if (!stream) throw QzException(QzErr::MissingObject);
    QzPtr<QzStream> const lines =
        LineStream::create(stream, QzLineFlags::TrimBlanks | QzLineFlags::ArmourSplit, kLineInput);
    char line[kLineRead + 1];
    uint32_t length = 0;
    if (!nextLine(lines.get(), line, length) || !isBeginLine(line, length, firstOctetTaken))
        throw QzException(QzErr::InvalidArgument);
    // The header lines end at the first empty line, or at the first line of
    // the body when no empty line comes before it.
    QzString comment;
    for (;;) {
        length = lines->read(line, kLineRead);
        line[length] = 0;
        if (length == 0) break;
        uint32_t const key = sizeof kCommentKey - 1;
        if (length < key || std::memcmp(line, kCommentKey, key) != 0) continue;
        try {
            comment.append(line + key, length - key, 0);
        } catch (QzException const&) {
            // A comment that is not text in the locale's code set is left out.
        }
    }
    if (!comment.isEmpty()) rootFolder().setComment(comment.c_str());
    return DecodeStream::create(lines.get(), Qz_ENCODE_ARMOR, kDecodeChunk);
}
