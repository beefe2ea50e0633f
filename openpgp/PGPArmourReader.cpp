// The ASCII armour around a message or a key block, opened.
#include "openpgp/PGPArmourReader.h"

#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "foundation/QzHash.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/DecodeStream.h"
#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/LineStream.h"
#include "openpgp/PGPErrors.h"

namespace {

constexpr char const* kBeginLines[] = {
    "-----BEGIN PGP MESSAGE-----",
    "-----BEGIN PGP PUBLIC KEY BLOCK-----",
    "-----BEGIN PGP PRIVATE KEY BLOCK-----",
};
constexpr char const* kEndLines[] = {
    "-----END PGP MESSAGE-----",
    "-----END PGP PUBLIC KEY BLOCK-----",
    "-----END PGP PRIVATE KEY BLOCK-----",
};
constexpr char kDashes[] = "-----";
constexpr uint32_t kChecksumChars = 4;
constexpr uint32_t kChecksumOctets = 3;
constexpr char kCommentKey[] = "Comment: ";
constexpr uint32_t kLineRead = 1024;
constexpr uint32_t kLineInput = 4096;
constexpr uint32_t kDecodeChunk = 4096;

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

// The index of the BEGIN line in kBeginLines, or -1.
int beginLineKind(char const* line, uint32_t length, bool firstOctetTaken) {
    uint32_t const skip = firstOctetTaken ? 1 : 0;
    for (int kind = 0; kind < static_cast<int>(std::size(kBeginLines)); ++kind) {
        char const* const begin = kBeginLines[kind];
        uint32_t const expected = static_cast<uint32_t>(std::strlen(begin)) - skip;
        if (length == expected && std::memcmp(line, begin + skip, expected) == 0) return kind;
    }
    return -1;
}

bool startsWith(unsigned char const* text, uint32_t length, char const* prefix) {
    uint32_t const n = static_cast<uint32_t>(std::strlen(prefix));
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

// The Base64 lines of the armour's body, one per read, for the decoder; it
// ends before the checksum line or the END line, whichever comes first.
// Those tail lines are then read by finish.
class ArmourBody final : public FilteredStream {
    friend struct ::QzMaker;

  public:
    static QzPtr<ArmourBody> create(QzStream* lines) { return qzMake<ArmourBody>(lines); }

    uint32_t read(void* buffer, uint32_t count) override {
        if (!buffer || count == 0) throw QzException(QzErr::InvalidArgument);
        if (tailMet) return 0;
        auto* const out = static_cast<unsigned char*>(buffer);
        uint32_t const got = bodyLine(out, count);
        if (got == 0) return 0;
        // The rest of a line longer than the buffer is body whatever it
        // starts with.
        bool const piece = inLongLine;
        inLongLine = got == count;
        if (!piece && (out[0] == '=' || startsWith(out, got, kDashes))) {
            tail.assign(reinterpret_cast<char const*>(out), got);
            tailMet = true;
            return 0;
        }
        return got;
    }
    uint32_t write(void const*, uint32_t) override { throw QzException(QzErr::WriteOnReadOnly); }
    QzPtr<QzStream> clone() override { return {}; }

    // After the decoder has ended: the optional checksum line (its three
    // octets into checksum; false without one) and the END line that
    // answers the BEGIN line. Octets of the body the decoder left unread
    // are damage (104), a malformed checksum line 1002, and armour that
    // ends without its END line was cut (5).
    bool finish(int kind, unsigned char (&checksum)[kChecksumOctets]) {
        unsigned char line[kLineRead + 1];
        while (!tailMet) {
            uint32_t const got = bodyLine(line, kLineRead);
            if (got == 0) throw QzException(QzPGPErr::DataCut);
            if (line[0] != '=' && !startsWith(line, got, kDashes))
                throw QzException(QzErr::InvalidArgument);
            tail.assign(reinterpret_cast<char const*>(line), got);
            tailMet = true;
        }
        bool withChecksum = false;
        if (tail[0] == '=') {
            QzBuffer octets;
            if (tail.size() != 1 + kChecksumChars ||
                qzBase64Decode(octets, tail.data() + 1, kChecksumChars) != kChecksumOctets)
                throw QzException(QzErr::CheckValue);
            std::memcpy(checksum, octets.getData(), kChecksumOctets);
            withChecksum = true;
            uint32_t const got = bodyLine(line, kLineRead);
            tail.assign(reinterpret_cast<char const*>(line), got);
        }
        if (tail.empty()) throw QzException(QzPGPErr::DataCut);
        if (tail != kEndLines[kind]) throw QzException(QzErr::InvalidArgument);
        return withChecksum;
    }

  private:
    explicit ArmourBody(QzStream* lines) : FilteredStream(lines) {}

    // The next line that is not empty, or 0 at the end of the input.
    uint32_t bodyLine(unsigned char* out, uint32_t count) {
        QzStream* const lines = requireInner();
        for (;;) {
            uint32_t const got = lines->read(out, count);
            if (got != 0) return got;
            if (lines->getStat(nullptr) & Qz_STREAM_END) return 0;
        }
    }

    bool tailMet = false;
    bool inLongLine = false;
    std::string tail;  // the first line after the body
};

// The decoded octets of the armour. Once the decoder has ended, closing
// reads the armour's tail: the END line must come, and the CRC-24 of the
// octets must match the checksum line where there is one (the checksum is
// optional; other readers take armour without it).
class ArmourStream final : public FilteredStream {
    friend struct ::QzMaker;

  public:
    static QzPtr<QzStream> create(QzPtr<ArmourBody> body, int kind) {
        QzPtr<QzStream> const decoder =
            DecodeStream::create(body.get(), Qz_ENCODE_BASE64, kDecodeChunk);
        QzPtr<ArmourStream> const made = qzMake<ArmourStream>(decoder.get(), std::move(body), kind);
        QzPtr<QzStream> result(made);
        made->crc = qzCreateHash(nullptr, QzHashId::Crc24);
        if (!made->crc) throw QzException(QzErr::MissingObject);
        return result;
    }

    uint32_t read(void* buffer, uint32_t count) override {
        uint32_t const got = requireInner()->read(buffer, count);
        if (got == 0)
            ended = true;
        else
            crc->calculate(buffer, got);
        return got;
    }
    uint32_t write(void const*, uint32_t) override { throw QzException(QzErr::WriteOnReadOnly); }
    QzPtr<QzStream> clone() override { return {}; }

    // Read only partly, nothing is checked.
    void close() override {
        if (!inner) return;
        QzPtr<ArmourBody> const tail = std::move(body);
        inner->close();
        FilteredStream::close();
        if (!ended || !tail) return;
        unsigned char checksum[kChecksumOctets] = {};
        if (!tail->finish(kind, checksum)) return;
        QzBuffer expected;
        crc->getHashValue(expected);
        if (expected.getSize() != kChecksumOctets ||
            std::memcmp(expected.getData(), checksum, kChecksumOctets) != 0)
            throw QzException(QzErr::CheckValue);
    }

  private:
    ArmourStream(QzStream* decoder, QzPtr<ArmourBody> lines, int beginKind)
        : FilteredStream(decoder), body(std::move(lines)), kind(beginKind) {}

    QzPtr<ArmourBody> body;
    int kind;
    QzHashPtr crc;
    bool ended = false;
};

}  // namespace

QzPtr<QzStream> qzDecodePGPArmour(QzStream* stream, bool firstOctetTaken, QzString& comment) {
    if (!stream) throw QzException(QzErr::MissingObject);
    QzPtr<QzStream> const lines =
        LineStream::create(stream, QzLineFlags::TrimBlanks | QzLineFlags::ArmourSplit, kLineInput);
    char line[kLineRead + 1];
    uint32_t length = 0;
    int const kind =
        nextLine(lines.get(), line, length) ? beginLineKind(line, length, firstOctetTaken) : -1;
    if (kind < 0) throw QzException(QzErr::InvalidArgument);
    // The header lines end at the first empty line, or at the first line of
    // the body when no empty line comes before it.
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
    return ArmourStream::create(ArmourBody::create(lines.get()), kind);
}
