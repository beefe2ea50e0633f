// The ASCII armour around a message or a key block, opened.
#include "openpgp/PGPArmourReader.h"

#include <cstring>

#include "foundation/streams/DecodeStream.h"
#include "foundation/streams/LineStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr char const* kBeginLines[] = {
    "-----BEGIN PGP MESSAGE-----",
    "-----BEGIN PGP PUBLIC KEY BLOCK-----",
    "-----BEGIN PGP PRIVATE KEY BLOCK-----",
};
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

bool isBeginLine(char const* line, uint32_t length, bool firstOctetTaken) {
    uint32_t const skip = firstOctetTaken ? 1 : 0;
    for (char const* begin : kBeginLines) {
        uint32_t const expected = static_cast<uint32_t>(std::strlen(begin)) - skip;
        if (length == expected && std::memcmp(line, begin + skip, expected) == 0) return true;
    }
    return false;
}

}  // namespace

QzPtr<QzStream> qzDecodePGPArmour(QzStream* stream, bool firstOctetTaken, QzString& comment) {
    if (!stream) throw QzException(QzErr::MissingObject);
    QzPtr<QzStream> const lines =
        LineStream::create(stream, QzLineFlags::TrimBlanks | QzLineFlags::ArmourSplit, kLineInput);
    char line[kLineRead + 1];
    uint32_t length = 0;
    if (!nextLine(lines.get(), line, length) || !isBeginLine(line, length, firstOctetTaken))
        throw QzException(QzErr::InvalidArgument);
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
    return DecodeStream::create(lines.get(), Qz_ENCODE_ARMOR, kDecodeChunk);
}
