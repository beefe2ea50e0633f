/*
 * Reads a stream packet by packet into a list in memory. For each header it opens a
 * SegmentedStream over the body, drains it, checks the count against a definite length and wraps
 * the octets in a PGPPacket. An error discards what was gathered, so a caller gets the full list
 * or an exception. The memory overload puts a stream over its octets and takes the same path.
 */
#include "openpgp/PGPPacketReader.h"

#include <algorithm>
#include <vector>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/MemoryStream.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPPacket.h"
#include "openpgp/PGPPacketHeader.h"
#include "openpgp/SegmentedStream.h"

namespace {

constexpr uint32_t kReadBlock = 65536;

}  // namespace

QzPGPPacketList qzReadPGPPackets(QzStream* in, uint64_t limit) {
    if (!in) throw QzException(QzErr::MissingObject);
    QzPGPPacketList packets;
    for (;;) {
        uint32_t length = 0;
        bool final = true;
        bool foreign = false;
        uint8_t const tag = qzGetPGPPacketType(in, false, length, final, &foreign);
        if (tag == 0) {
            if (foreign) throw QzException(QzErr::InvalidArgument);
            return packets;
        }
        // A body of indeterminate length runs to the end of in, so it is the last packet of the
        // list.
        uint64_t const bodyLength =
            final && length == kPGPIndeterminate ? SegmentedStream::kToEnd : length;
        QzPtr<SegmentedStream> const body = SegmentedStream::createBody(in, bodyLength, final);
        body->setLimit(limit);
        // Secret-key bodies may hold their integers in the clear.
        bool const secret = tag == QzPGPTag::SecretKey || tag == QzPGPTag::SecretSubkey;
        std::vector<unsigned char> octets;
        if (final && length != kPGPIndeterminate) {
            // A definite length over the limit is refused before its body is read; the other forms
            // show their size only as they arrive and rely on the limit set on body.
            if (length > limit) throw QzException(QzErr::FileTooLarge);
            // The length is the input's word: room grows with what arrives.
            octets.reserve(std::min<uint32_t>(length, kReadBlock));
        }
        unsigned char block[kReadBlock];
        for (uint32_t n; (n = body->read(block, sizeof block)) > 0;)
            octets.insert(octets.end(), block, block + n);
        if (secret) qzCleanseMemory(block, sizeof block);
        // A stream that ends early only yields fewer octets: a header that says 100 with 60
        // delivered is caught here.
        if (final && length != kPGPIndeterminate && octets.size() != length)
            throw QzException(QzPGPErr::DataCut);
        QzBuffer held;
        SimpleSecureBuffer secureHeld;
        QzBuffer& target = secret ? secureHeld : held;
        if (!octets.empty()) target.assign(octets.data(), static_cast<uint32_t>(octets.size()));
        if (secret && !octets.empty())
            qzCleanseMemory(octets.data(), static_cast<uint32_t>(octets.size()));
        packets.push_back(QzPtr<QzPGPPacket>(PGPPacket::create(tag, std::move(target)).get()));
    }
}

QzPGPPacketList qzReadPGPPackets(unsigned char const* data, uint32_t size, uint64_t limit) {
    // Size 0 gives an empty list even for null data.
    if (size == 0) return {};
    if (!data) throw QzException(QzErr::MissingObject);
    QzPtr<QzStream> const in = MemoryStream::create(const_cast<unsigned char*>(data), size);
    return qzReadPGPPackets(in.get(), limit);
}
