/*
 * Turns a passphrase into a cipher key by the specifier that travels with it. The packet route
 * finds the cipher, measures the specifier, hashes out as many octets as that cipher needs and
 * hands them to PGPSessionKey::create. The specifier's length is checked before salt or count is
 * read from it. Nothing is kept between calls.
 */
#include "openpgp/PGPS2K.h"

#include <algorithm>
#include <cstring>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPAlgorithms.h"

namespace {

constexpr unsigned char kSimple = 0;
constexpr unsigned char kSalted = 1;
constexpr unsigned char kReserved = 2;
constexpr unsigned char kIterated = 3;
constexpr uint32_t kSaltLength = 8;
constexpr uint32_t kMostContexts = 8;
// Salt and passphrase repeated into one block fed at a time: the coded
// count reaches 65 MB, fed in blocks rather than octet runs.
constexpr uint32_t kFeedBlock = 65536;

struct Lengths {
    unsigned char type;
    uint32_t octets;
};
constexpr Lengths kLengths[] = {{kSimple, 2}, {kSalted, 10}, {kIterated, 11}};

// RFC 4880 3.7.1.3: the octets hashed for a coded count.
uint64_t decodeCount(unsigned char coded) noexcept {
    // The low four bits give a factor from 16 to 31, the high four a shift from 6 to 21: 0xA8 is
    // 24 << 16 = 1,572,864, and 0xFF is 31 << 21 = 65,011,712.
    return uint64_t{16u + (coded & 15u)} << ((coded >> 4) + 6);
}

}  // namespace

uint32_t qzS2KLength(unsigned char const* spec, uint32_t available) {
    if (!spec || available == 0 || spec[0] == kReserved) throw QzException(QzErr::InvalidArgument);
    // Type and hash octet; a type without a row in kLengths keeps this length.
    uint32_t needed = 2;
    for (Lengths const& row : kLengths)
        if (row.type == spec[0]) needed = row.octets;
    if (available < needed) throw QzException(QzErr::InvalidArgument);
    return needed;
}

void qzDecodeS2K(unsigned char const* spec, uint32_t size, char const* passphrase,
                 unsigned char* key, uint32_t keyLength) {
    if (!spec || !passphrase || !key) throw QzException(QzErr::MissingObject);
    uint32_t const length = qzS2KLength(spec, size);
    uint32_t digestLength = 0;
    uint16_t const hashId = qzPGPHash2CALG(spec[1], &digestLength);
    // Rounded up: a 32-octet key from 20-octet digests takes two contexts.
    uint32_t const contexts = (keyLength + digestLength - 1) / digestLength;
    if (contexts > kMostContexts) throw QzException(QzErr::InvalidArgument);
    bool const salted = spec[0] == kSalted || spec[0] == kIterated;
    uint32_t const passLength = static_cast<uint32_t>(std::strlen(passphrase));

    // The material once: salt (when salted) and passphrase.
    SimpleSecureBuffer material;
    uint32_t const unit = (salted ? kSaltLength : 0) + passLength;
    if (unit) {
        material.allocate(unit, false);
        if (salted) std::memcpy(material.getData(), spec + 2, kSaltLength);
        if (passLength)
            std::memcpy(material.getData() + (salted ? kSaltLength : 0), passphrase, passLength);
    }
    uint64_t total = unit;
    // Salt and passphrase go in whole at least once, even when the count is smaller: coded 0 means
    // 1,024 octets, but a unit of 2,008 is hashed in full.
    if (spec[0] == kIterated && length == 11)
        total = std::max<uint64_t>(decodeCount(spec[10]), unit);
    SimpleSecureBuffer block;
    uint32_t blockFill = 0;
    if (unit) {
        uint64_t const wanted = std::min<uint64_t>(total, kFeedBlock);
        // Rounded up to whole units, so that each block begins at the start of the material and
        // blocks fed back to back continue the repetition: a unit of 18 gives 3,641 units, 65,538
        // octets.
        uint32_t const units = static_cast<uint32_t>((wanted + unit - 1) / unit);
        blockFill = units * unit;
        block.allocate(blockFill, false);
        for (uint32_t i = 0; i < units; ++i)
            std::memcpy(block.getData() + i * unit, material.getData(), unit);
    }

    CryptoProviderPtr const provider = qzGetDefaultProvider();
    unsigned char const zeros[kMostContexts] = {};
    for (uint32_t c = 0; c < contexts; ++c) {
        QzHashPtr const hash = provider->createHash(hashId);
        if (!hash) throw QzException(QzCryptoErr::OpenSSL);
        // Context c starts with c zero octets, which makes its digest differ from the others over
        // the same material. The limit on contexts keeps c within zeros.
        if (c) hash->calculate(zeros, c);
        // Whole blocks of salt and passphrase, then the rest of the count,
        // which may end inside one.
        for (uint64_t left = total; left > 0;) {
            // With no salt and an empty passphrase total is 0 and the loop is not entered;
            // blockFill is 0 then and would never bring left down.
            uint32_t const n = static_cast<uint32_t>(std::min<uint64_t>(left, blockFill));
            hash->calculate(block.getData(), n);
            left -= n;
        }
        SimpleSecureBuffer digest;
        hash->getHashValue(digest);
        if (digest.getSize() != digestLength) throw QzException(QzCryptoErr::OpenSSL);
        uint32_t const offset = c * digestLength;
        // The last digest is cut to what the key still lacks: 20 and then 12 octets for a key of
        // 32.
        std::memcpy(key + offset, digest.getData(), std::min(digestLength, keyLength - offset));
    }
}

QzPtr<PGPSessionKey> qzGetPGPPassKey(unsigned char const* body, uint32_t size,
                                     char const* passphrase, uint32_t& used) {
    if (!body || !passphrase) throw QzException(QzErr::MissingObject);
    if (size < 3) throw QzException(QzErr::InvalidArgument);
    PGPCipher const& cipher = qzFindPGPCipher(body[1]);
    uint32_t const specLength = qzS2KLength(body + 2, size - 2);
    SimpleSecureBuffer key;
    key.allocate(cipher.keyLength, true);
    qzDecodeS2K(body + 2, specLength, passphrase, key.getData(), cipher.keyLength);
    // The 2 are the version and cipher octets, so body + used is where an encrypted session key
    // would begin.
    used = specLength + 2;
    return PGPSessionKey::create(cipher, key.getData(), cipher.keyLength);
}
