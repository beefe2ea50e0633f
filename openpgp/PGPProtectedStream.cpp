/*
 * Encrypts or decrypts the body of an encrypted data packet as it streams through, with a SHA-1
 * code over the plain octets. Sealing writes a random prefix at creation, hashes and encrypts each
 * write, and appends the code packet in finish. Opening checks the prefix at the first read, then
 * decrypts through a window that holds back the last octets until the body ends and they can be
 * judged as the code. A legacy stream has no code. Cipher and hash run on from call to call, so
 * octets must pass in stream order.
 */
#include "openpgp/PGPProtectedStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPErrors.h"

namespace {

constexpr uint32_t kRepeat = 2;  // the prefix repeats its last two random octets
constexpr unsigned char kCodeHeader[2] = {0xD3, 0x14};  // tag 19, length 20
constexpr uint32_t kCodeDigest = 20;
constexpr uint32_t kCodeSize = sizeof kCodeHeader + kCodeDigest;
constexpr uint32_t kChunk = 16384;
constexpr uint32_t kLongestBlock = 16;
// Room for the 22 octets held back and a full chunk after them.
constexpr uint32_t kWindow = kChunk + kCodeSize;

}  // namespace

// blockSize is read through key, so it must be initialized before sessionKey, which empties key.
// Members are initialized in the order the class declares them, whatever the order of this list.
PGPProtectedStream::PGPProtectedStream(QzPtr<PGPSessionKey> key, QzStream* body, bool seal,
                                       bool unprotected)
    : FilteredStream(body),
      blockSize(key->cipher().blockSize),
      sealing(seal),
      legacy(unprotected),
      sessionKey(std::move(key)) {}

PGPProtectedStream::~PGPProtectedStream() = default;

QzPtr<PGPProtectedStream> PGPProtectedStream::seal(QzPtr<PGPSessionKey> key, QzStream* body) {
    if (!key || !body) throw QzException(QzErr::MissingObject);
    QzPtr<PGPProtectedStream> held = qzMake<PGPProtectedStream>(std::move(key), body, true, false);
    held->cipher = held->sessionKey->createTransform(true, nullptr);
    held->code = qzGetDefaultProvider()->createHash(QzAlgId::SHA1);
    if (!held->code) throw QzException(QzCryptoErr::OpenSSL);
    held->writePrefix();
    return held;
}

QzPtr<PGPProtectedStream> PGPProtectedStream::open(QzPtr<PGPSessionKey> key, QzStream* body,
                                                   bool legacy) {
    if (!key || !body) throw QzException(QzErr::MissingObject);
    QzPtr<PGPProtectedStream> held =
        qzMake<PGPProtectedStream>(std::move(key), body, false, legacy);
    held->window.allocate(kWindow, true);
    // The legacy transform cannot be made yet: its start value comes from the encrypted prefix,
    // which readPrefix takes at the first read.
    if (!legacy) {
        held->cipher = held->sessionKey->createTransform(false, nullptr);
        held->code = qzGetDefaultProvider()->createHash(QzAlgId::SHA1);
        if (!held->code) throw QzException(QzCryptoErr::OpenSSL);
    }
    return held;
}

void PGPProtectedStream::writePrefix() {
    started = true;
    unsigned char prefix[kLongestBlock + kRepeat];
    qzGetDefaultProvider()->getRandom(prefix, blockSize);
    // With 16-octet blocks, octets 14 and 15 are repeated at 16 and 17, making 18 octets in all.
    prefix[blockSize] = prefix[blockSize - 2];
    prefix[blockSize + 1] = prefix[blockSize - 1];
    code->calculate(prefix, blockSize + kRepeat);
    encryptOut(prefix, blockSize + kRepeat);
}

void PGPProtectedStream::encryptOut(unsigned char const* plain, uint32_t size) {
    QzStream* const body = requireInner();
    unsigned char out[kChunk + kLongestBlock];
    while (size > 0) {
        uint32_t const n = std::min(size, kChunk);
        uint32_t const made = cipher->transform(plain, n, out, sizeof out, false);
        // The cipher must give one octet out for each octet in; another count would put the body
        // out of step.
        if (made != n) throw QzException(QzCryptoErr::OpenSSL);
        if (body->write(out, n) < n) throw QzException(QzErr::ShortWrite);
        plain += n;
        size -= n;
    }
}

uint32_t PGPProtectedStream::write(void const* data, uint32_t count) {
    if (!sealing || finished) throw QzException(QzErr::InvalidArgument);
    if (!data && count) throw QzException(QzErr::MissingObject);
    if (count == 0) return 0;
    code->calculate(data, count);
    encryptOut(static_cast<unsigned char const*>(data), count);
    passed += count;
    return count;
}

void PGPProtectedStream::finish() {
    if (!sealing || finished) return;
    // Set before the work, so that close does not start a second code after a failure here.
    finished = true;
    // The code packet's header is hashed after the data, its digest is not; checkCode has to
    // repeat this order.
    code->calculate(kCodeHeader, sizeof kCodeHeader);
    QzBuffer digest;
    code->getHashValue(digest);
    unsigned char packet[kCodeSize];
    std::memcpy(packet, kCodeHeader, sizeof kCodeHeader);
    std::memcpy(packet + sizeof kCodeHeader, digest.getData(), kCodeDigest);
    encryptOut(packet, kCodeSize);
    cipher = nullptr;
}

bool PGPProtectedStream::readExactly(unsigned char* out, uint32_t size) {
    QzStream* const body = requireInner();
    while (size > 0) {
        uint32_t const got = body->read(out, size);
        if (got == 0) return false;
        out += got;
        size -= got;
    }
    return true;
}

void PGPProtectedStream::readPrefix() {
    started = true;
    unsigned char sealed[kLongestBlock + kRepeat];
    unsigned char prefix[kLongestBlock + kRepeat];
    uint32_t const size = blockSize + kRepeat;
    if (!readExactly(sealed, size)) throw QzException(QzPGPErr::Integrity);
    if (legacy) {
        // Its own run from a zero IV; the data resumes CFB from the last
        // block of the encrypted prefix.
        sessionKey->apply(false, nullptr, sealed, prefix, size);
        // With 16-octet blocks the start value is octets 2 to 17 of the 18 sealed ones.
        cipher = sessionKey->createTransform(false, sealed + kRepeat);
    } else if (cipher->transform(sealed, size, prefix, sizeof prefix, false) != size) {
        throw QzException(QzCryptoErr::OpenSSL);
    }
    // A wrong key shows here, before any octet is handed out.
    if (prefix[blockSize - 2] != prefix[blockSize] ||
        prefix[blockSize - 1] != prefix[blockSize + 1])
        throw QzException(QzPGPErr::Integrity);
    keyFits = true;
    if (code) code->calculate(prefix, size);
}

bool PGPProtectedStream::fill() {
    if (windowStart > 0) {
        std::memmove(window.getData(), window.getData() + windowStart, windowEnd - windowStart);
        windowEnd -= windowStart;
        windowStart = 0;
    }
    // At most 22 octets remain when read calls this, so room is a full 16384 and never 0, which
    // would pass for the end of the body.
    uint32_t const room = std::min(kWindow - windowEnd, kChunk);
    unsigned char sealed[kChunk];
    uint32_t const got = requireInner()->read(sealed, room);
    if (got == 0) return false;
    if (cipher->transform(sealed, got, window.getData() + windowEnd, kWindow - windowEnd, false) !=
        got)
        throw QzException(QzCryptoErr::OpenSSL);
    windowEnd += got;
    return true;
}

void PGPProtectedStream::checkCode() {
    unsigned char const* const rest = window.getData() + windowStart;
    // No code where it belongs (the data cut, or damaged) is damage; a
    // code that is there and differs means the data was changed.
    if (windowEnd - windowStart != kCodeSize ||
        std::memcmp(rest, kCodeHeader, sizeof kCodeHeader) != 0) {
        // Remembered so that later reads throw the same error again.
        failed = true;
        throw QzException(QzPGPErr::Integrity);
    }
    code->calculate(kCodeHeader, sizeof kCodeHeader);
    QzBuffer digest;
    code->getHashValue(digest);
    if (!qzHashValueEquals(digest, rest + sizeof kCodeHeader, kCodeDigest)) {
        failed = true;
        modified = true;
        throw QzException(QzPGPErr::Modified);
    }
}

// With a code, octets are handed out before it is judged: only a read that returns less than count
// has reached the end and passed the check.
uint32_t PGPProtectedStream::read(void* buffer, uint32_t count) {
    if (sealing) throw QzException(QzErr::InvalidArgument);
    if (failed) throw QzException(modified ? QzPGPErr::Modified : QzPGPErr::Integrity);
    if (!buffer && count) throw QzException(QzErr::MissingObject);
    if (!started) readPrefix();
    auto* const out = static_cast<unsigned char*>(buffer);
    uint32_t const held = code ? kCodeSize : 0;
    uint32_t given = 0;
    while (given < count) {
        uint32_t const ready = windowEnd - windowStart;
        // While a code is expected, 22 octets stay back: 100 ready octets give out 78.
        if (ready > held) {
            uint32_t const n = std::min(ready - held, count - given);
            unsigned char const* const from = window.getData() + windowStart;
            if (code) code->calculate(from, n);
            std::memcpy(out + given, from, n);
            windowStart += n;
            given += n;
            continue;
        }
        if (ended) break;
        if (!fill()) {
            ended = true;
            if (code) checkCode();
        }
    }
    passed += given;
    return given;
}

// Reads and drops the remaining data to reach the code. A result of 0 also covers streams with
// nothing to judge: sealing, legacy, or a prefix that has not passed. A missing code and a
// differing one both give Modified; other errors keep their own code.
uint32_t PGPProtectedStream::settle() {
    if (sealing || !code || !keyFits) return 0;
    try {
        unsigned char rest[kChunk];
        while (read(rest, sizeof rest) != 0) {
        }
    } catch (QzException const& e) {
        return failed ? QzPGPErr::Modified : e.code;
    }
    return 0;
}

uint64_t PGPProtectedStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) {
    // passed counts data octets only, without the prefix and the code packet.
    if (offset == 0 && origin == Qz_SEEK_CURRENT) return passed;
    throw QzException(QzErr::SeekNotPossible);
}

void PGPProtectedStream::close() {
    // finish writes through the inner stream, so it has to run before FilteredStream::close.
    if (sealing && !finished && inner) finish();
    window.zeroMemory();
    FilteredStream::close();
}
