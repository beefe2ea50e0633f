/*
 * Finds the archive type of a name or a stream. getFormat clears the state of the previous
 * detection, takes a guess from the name's extension, settles on a stream and lets runBids ask the
 * registered formats' claims in order of their bids. The claims get this object and read the name,
 * the guess and the shared header from it, so all of that must be set before runBids. The static
 * functions look at the extension alone.
 */
#include "archive/FileFormat.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <vector>

#include "archive/FormatRegistry.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// The longest extension looked up.
constexpr unsigned int kMaxExtension = 9;

// The list has to end with Qz_ARCHIVE_UNKNOWN, which is what stops the loop.
bool namedFor(QzFormatBid const& bid, Qz_ARCHIVE_TYPE guess) {
    if (!bid.namedFor || guess == Qz_ARCHIVE_UNKNOWN) return false;
    for (Qz_ARCHIVE_TYPE const* type = bid.namedFor; *type != Qz_ARCHIVE_UNKNOWN; ++type)
        if (*type == guess) return true;
    return false;
}

}  // namespace

FileFormat::~FileFormat() = default;

Qz_ARCHIVE_TYPE FileFormat::getFormatByExtend(wchar_t const* extension) {
    if (!extension) return Qz_ARCHIVE_UNKNOWN;
    while (*extension == L'.')
        ++extension;
    unsigned int const length = QzString::length(extension);
    if (length == 0 || length > kMaxExtension) return Qz_ARCHIVE_UNKNOWN;
    // One element longer than the longest extension and zeroed, so the lowered copy is always
    // terminated. Only this side is lowered; the registered extensions are compared as they stand.
    wchar_t wanted[kMaxExtension + 1] = {};
    for (unsigned int i = 0; i < length; ++i)
        wanted[i] = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(extension[i])));
    for (FormatRow const& row : qzFormatRows()) {
        wchar_t const* const* own = row.format->extensions;
        for (; own && *own; ++own)
            if (QzString::compare(*own, wanted, QZ_COUNT_ALL) == 0) return row.format->type;
    }
    return Qz_ARCHIVE_UNKNOWN;
}

Qz_ARCHIVE_TYPE FileFormat::extensionType(wchar_t const* name, unsigned int length) {
    // Searching from the end finds the last dot, so "a.tar.gz" gives "gz". A separator met first
    // ends the search: the dot in "dir.d/readme" belongs to the folder.
    for (unsigned int i = length; i-- > 0;) {
        if (name[i] == L'/' || name[i] == L'\\') break;
        if (name[i] == L'.') {
            QzString extension;
            extension.append(name + i + 1, length - i - 1);
            return getFormatByExtend(extension);
        }
    }
    return Qz_ARCHIVE_UNKNOWN;
}

namespace {

bool nameOnly(Qz_ARCHIVE_TYPE type) {
    FormatRow const* const row = qzFindFormat(type);
    return row && row->has(QzFormatFlag::NameOnly);
}

}  // namespace

Qz_ARCHIVE_TYPE FileFormat::getFormatByExtension(wchar_t const* name, unsigned int length) {
    if (!name || length == 0) return Qz_ARCHIVE_UNKNOWN;
    if (length == QZ_COUNT_ALL) length = QzString::length(name);
    Qz_ARCHIVE_TYPE const type = extensionType(name, length);
    return nameOnly(type) ? Qz_ARCHIVE_UNKNOWN : type;
}

Qz_ARCHIVE_TYPE FileFormat::getFormat(bool withDetails, wchar_t const* name, unsigned int length,
                                      QzStream* in) {
    bool const isNamed = name && length != 0;
    if (!in && !isNamed) return Qz_ARCHIVE_UNKNOWN;
    // Every failure of a claim, a damaged stream or exhausted memory alike,
    // only means the format was not recognised.
    try {
        input = nullptr;
        // readHeader takes a filled header as already read, so without this a second detection
        // would see the bytes of the previous stream.
        header.release();
        count = 0;
        lowerName.truncate(0);
        guess = Qz_ARCHIVE_UNKNOWN;
        details = withDetails;

        QzString nameText;
        if (isNamed) {
            if (length == QZ_COUNT_ALL) length = QzString::length(name);
            nameText.append(name, length);
            guess = extensionType(nameText, nameText.length());
            lowerName = nameText;
            lowerName.toLower();
        }
        if (in) {
            input = in;
        } else {
            unsigned int error = 0;
            input = FileStream::create(nameText, 1, 1, 3, &error, nullptr, 0);
            // A file that cannot be opened is judged by its name, unless the extension only
            // suggests the type and content would have to confirm it.
            if (!input) return nameOnly(guess) ? Qz_ARCHIVE_UNKNOWN : guess;
        }
        return runBids();
    } catch (...) {
        return Qz_ARCHIVE_UNKNOWN;
    }
}

Qz_ARCHIVE_TYPE FileFormat::runBids() {
    struct Bidder {
        uint32_t value;
        QzFormatClaim claim;
    };
    std::vector<Bidder> bidders;
    for (FormatRow const& row : qzFormatRows()) {
        QzFormatBid const& bid = row.format->bid;
        if (!bid.claim) continue;
        // A fitting name replaces the format's usual bid. A format whose own value is 0 is
        // therefore asked only when the name speaks for it.
        uint32_t const value = namedFor(bid, guess) ? QzBid::Named : bid.value;
        if (value != 0) bidders.push_back({value, bid.claim});
    }
    // Equal bids keep the order of registration.
    std::stable_sort(bidders.begin(), bidders.end(),
                     [](Bidder const& a, Bidder const& b) { return a.value > b.value; });
    // The first claim to return a type wins and the rest are not asked: bids of 10, 30 and 20 are
    // tried as 30, 20, 10. A claim that throws ends the whole detection, as getFormat catches it
    // outside this loop.
    for (Bidder const& bidder : bidders) {
        Qz_ARCHIVE_TYPE const type = bidder.claim(*this);
        if (type != Qz_ARCHIVE_UNKNOWN) return type;
    }
    return Qz_ARCHIVE_UNKNOWN;
}

uint32_t FileFormat::readHeader() {
    if (!header.isEmpty()) return count;
    if (!input) throw QzException(QzErr::MissingObject);
    auto* const data = static_cast<unsigned char*>(header.allocate(kHeaderSize, true));
    count = 0;
    // An earlier claim may have moved the stream, so the position is set rather than assumed.
    input->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    count = qzStreamReadFull(input.get(), data, kHeaderSize);
    return count;
}

bool FileFormat::headerStartsWith(char const* signature, uint32_t length, uint32_t needed) {
    // readHeader must come first, since it fills both count and header. With needed 30, a 20-byte
    // stream fails even if its signature matches.
    return readHeader() >= needed && count >= length &&
           std::memcmp(header.getData(), signature, length) == 0;
}
