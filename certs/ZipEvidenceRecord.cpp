// Evidence records: the first time stamp, renewals, the DER of the record
// in both directions, and the verification of the whole chain of tokens.
#include "certs/ZipEvidenceRecord.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <new>

#include "crypto/Session.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr unsigned char kSequence = 0x30;
// Tag numbers as readHeader gives them, without the class and constructed bits: 0x30 & 0x1F is 16.
constexpr unsigned int kTagSequence = 16;
constexpr unsigned int kTagInteger = 2;
constexpr unsigned char kVersionOne[] = {0x02, 0x01, 0x01};
constexpr unsigned int kLongestLength = 4;  // octets of a long-form length

// The length octets of n in the shortest form.
unsigned int lengthSize(uint32_t n) {
    // 0x7F takes one octet, 200 takes two (81 C8) and 300 takes three (82 01 2C).
    if (n < 0x80) return 1;
    unsigned int octets = 1;
    // The bound is tested first, so the shift stays below 32 bits, past which it would be
    // undefined.
    while (octets < kLongestLength && (n >> (8 * octets)) != 0)
        ++octets;
    return 1 + octets;
}

// Writes tag and length and returns the place where the content goes: n = 300 under tag 0x30 gives
// 30 82 01 2C. Nothing checks the room left, so the caller must have sized the buffer with
// lengthSize.
unsigned char* putHeader(unsigned char* at, unsigned char tag, uint32_t n) {
    *at++ = tag;
    unsigned int const size = lengthSize(n);
    if (size == 1) {
        *at++ = static_cast<unsigned char>(n);
        return at;
    }
    *at++ = static_cast<unsigned char>(0x80 | (size - 1));
    // The most significant octet goes first, as DER wants it.
    for (unsigned int i = size - 1; i > 0; --i)
        *at++ = static_cast<unsigned char>(n >> (8 * (i - 1)));
    return at;
}

// One element header read within [at, end): the tag number (low five
// bits), the content length, and where the content starts. The header
// must lie within the data; an indefinite length (0x80) is not part of
// the format. Otherwise 104.
struct Element {
    unsigned int tag;
    uint32_t length;
    unsigned char const* content;
    // Header and content together, the step from one element to the next: 300 content bytes after
    // a four-byte header give 304.
    uint32_t whole() const noexcept { return length + static_cast<uint32_t>(content - start); }
    unsigned char const* start;
};

// Checks the header alone; length may still point past end, so callers that touch the content use
// readWhole instead.
Element readHeader(unsigned char const* at, unsigned char const* end) {
    if (end - at < 2) throw QzException(QzErr::InvalidArgument);
    Element element{static_cast<unsigned int>(at[0] & 0x1F), 0, nullptr, at};
    unsigned char const first = at[1];
    at += 2;
    if (first < 0x80) {
        element.length = first;
    } else {
        unsigned int const octets = first & 0x7F;
        // At most four octets are accepted, so the length built below cannot overflow its 32 bits:
        // 82 01 2C gives 0x01, then 0x012C = 300.
        if (octets == 0 || octets > kLongestLength || end - at < static_cast<ptrdiff_t>(octets))
            throw QzException(QzErr::InvalidArgument);
        for (unsigned int i = 0; i < octets; ++i)
            element.length = (element.length << 8) | *at++;
    }
    element.content = at;
    return element;
}

// A header whose whole element must also lie within the data.
Element readWhole(unsigned char const* at, unsigned char const* end, unsigned int tag) {
    Element const element = readHeader(at, end);
    // The length is compared with the bytes that remain, not added to the pointer, so a huge
    // length cannot carry a pointer past the data.
    if (element.tag != tag || static_cast<uint64_t>(end - element.content) < element.length)
        throw QzException(QzErr::InvalidArgument);
    return element;
}

// The DER AlgorithmIdentifier of a hash id, NULL parameters; empty when
// OpenSSL cannot make it.
QzBuffer algorithmOf(uint32_t hashAlgId) {
    QzBuffer out;
    EVP_MD const* digest = qzTimestampDigest(hashAlgId);
    X509_ALGOR* algorithm = digest ? X509_ALGOR_new() : nullptr;
    if (algorithm &&
        X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(digest)), V_ASN1_NULL, nullptr)) {
        // With a null pointer to start from, i2d allocates the output itself, which is why it is
        // freed with OPENSSL_free after the copy.
        unsigned char* der = nullptr;
        int const length = i2d_X509_ALGOR(algorithm, &der);
        if (length > 0) out.assign(der, static_cast<unsigned int>(length));
        OPENSSL_free(der);
    }
    X509_ALGOR_free(algorithm);
    ERR_clear_error();
    return out;
}

}  // namespace

ZipEvidenceRecord::ZipEvidenceRecord(QzSession* owner) : session(owner) {}

void* ZipEvidenceRecord::getInterface(unsigned int id) {
    return qzAnswer<QzZipEvidenceRecord>(this, id);
}

ZipEvidenceRecordPtr ZipEvidenceRecord::make(QzSession* session) {
    // Refused here because digestOf and the time stamps need the full Session behind the
    // interface.
    if (!qzQuery<Session>(session)) throw QzException(QzErr::InvalidArgument);
    return qzMake<ZipEvidenceRecord>(session);
}

ZipEvidenceRecordPtr ZipEvidenceRecord::create(QzSession* session, uint32_t hashAlgId,
                                               QzBuffer const& hash, wchar_t const* url,
                                               char const* policy, unsigned int flags,
                                               unsigned int timeout) {
    ZipEvidenceRecordPtr made = make(session);
    // Tested before the time stamp is requested, so bad arguments cause no network traffic.
    if (hash.getSize() == 0 || !url || !qzTimestampDigest(hashAlgId))
        throw QzException(QzErr::InvalidArgument);
    ZipTimestampPtr first =
        ZipTimestamp::create(session, hashAlgId, hash, url, policy, flags, timeout);
    made->timestamps.push_back(first);
    made->encoding.release();
    // The record takes over the version of its first token; encode and verify accept only 1.
    made->version = first->getVersion();
    // A token that fails its verification does not stop the creation; the reason is left in the
    // status. Later calls of update do not change it.
    made->status = first->getStatus();
    return made;
}

// Reads without verifying: status stays 0 until setStatus is called, and whether the tokens hold
// is for verify to say.
ZipEvidenceRecordPtr ZipEvidenceRecord::create(QzSession* session, QzBuffer const& data) {
    ZipEvidenceRecordPtr made = make(session);
    made->decode(data);
    return made;
}

QzPtr<QzZipTimestamp> ZipEvidenceRecord::getTimestamp(unsigned int index) const {
    if (index >= timestamps.size()) return QzPtr<QzZipTimestamp>();
    return QzPtr<QzZipTimestamp>(static_cast<QzZipTimestamp*>(timestamps[index].get()));
}

// Hashes the token's whole DER, as kept by the time stamp. update and verify must both use this
// digest, or a renewal would not match the token it renews.
QzBuffer ZipEvidenceRecord::digestOf(uint32_t hashAlgId, QzBuffer const& token) {
    Session* owner = qzQuery<Session>(session.get());
    QzHashPtr hash = owner ? owner->createHash(hashAlgId) : QzHashPtr();
    if (!hash) throw QzException(QzErr::MissingObject);
    hash->calculate(token.getData(), token.getSize());
    QzBuffer digest;
    hash->getHashValue(digest);
    return digest;
}

void ZipEvidenceRecord::update(uint32_t hashAlgId, wchar_t const* url, char const* policy,
                               unsigned int flags, unsigned int timeout) {
    if (timestamps.empty() || !url) throw QzException(QzErr::InvalidArgument);
    // One hash id serves the whole record: encode writes a single algorithm and verify takes a
    // single id for all tokens, so a renewal under another hash could not be checked.
    for (ZipTimestampPtr const& each : timestamps) {
        if (!each) throw QzException(QzErr::MissingObject);
        if (each->getHashAlgID() != hashAlgId) throw QzException(QzErr::InvalidArgument);
    }
    if (!qzQuery<Session>(session.get())) throw QzException(QzErr::WrongKind);
    // With tokens t0 and t1 present, the renewal t2 covers the digest of t1, which itself covers
    // the digest of t0.
    QzBuffer const digest = digestOf(hashAlgId, timestamps.back()->getToken());
    ZipTimestampPtr renewal =
        ZipTimestamp::create(session.get(), hashAlgId, digest, url, policy, flags, timeout);
    // Reached only when the request did not throw, so a failed renewal leaves the record as it
    // was.
    timestamps.push_back(renewal);
    // The kept DER lacks the new token; releasing it makes encode build it again.
    encoding.release();
}

QzBuffer const& ZipEvidenceRecord::encode() {
    if (version != 1) throw QzException(QzErr::InvalidArgument);
    // The DER is built once and kept. After decode this gives back the very bytes that were read.
    // The reference is to the member, so its content changes with a later update or decode.
    if (!encoding.isEmpty()) return encoding;
    if (timestamps.empty()) throw QzException(QzErr::MissingObject);
    uint64_t tokens = 0;
    for (ZipTimestampPtr const& each : timestamps) {
        if (!each || each->getToken().getSize() == 0) throw QzException(QzErr::MissingObject);
        tokens += each->getToken().getSize();
    }
    QzBuffer const algorithm = algorithmOf(timestamps.front()->getHashAlgID());
    // An algorithm that cannot be encoded gives an empty buffer, not an exception.
    if (algorithm.getSize() == 0) return encoding;
    // Lengths from the inside out: the archive timestamp holds the tokens,
    // the chain holds it, the sequence holds the chain, the record holds
    // the version, the algorithm and the sequence.
    auto wrapped = [](uint64_t content) { return 1 + lengthSize(uint32_t(content)) + content; };
    // For one token of 1000 bytes and a SHA-256 algorithm of 15: stamp 1000, chain 1004, sequence
    // 1008, record 3 + 15 + 1012 = 1030, total 1034.
    uint64_t const stamp = tokens;
    uint64_t const chain = wrapped(stamp);
    uint64_t const sequence = wrapped(chain);
    uint64_t const record = sizeof kVersionOne + algorithm.getSize() + wrapped(sequence);
    uint64_t const total = wrapped(record);
    // total is at least as large as any content inside it, so this one test also catches a content
    // that the casts to 32 bits would have cut.
    if (total > UINT32_MAX) throw QzException(QzErr::InvalidArgument);

    // The headers are now written from the outside in, with the lengths computed above; they must
    // agree exactly, since the buffer has no spare room.
    encoding.allocate(static_cast<unsigned int>(total), true);
    unsigned char* at = putHeader(encoding.getData(), kSequence, uint32_t(record));
    std::memcpy(at, kVersionOne, sizeof kVersionOne);
    at += sizeof kVersionOne;
    std::memcpy(at, algorithm.getData(), algorithm.getSize());
    at += algorithm.getSize();
    at = putHeader(at, kSequence, uint32_t(sequence));
    at = putHeader(at, kSequence, uint32_t(chain));
    at = putHeader(at, kSequence, uint32_t(stamp));
    for (ZipTimestampPtr const& each : timestamps) {
        QzBuffer const& token = each->getToken();
        std::memcpy(at, token.getData(), token.getSize());
        at += token.getSize();
    }
    return encoding;
}

void ZipEvidenceRecord::decode(QzBuffer const& data) {
    if (data.getSize() == 0) throw QzException(QzErr::InvalidArgument);
    // The pointers below run through this copy, so encoding must not be changed until the parse is
    // done.
    encoding.assign(data.getData(), data.getSize());
    unsigned char const* const begin = encoding.getData();
    unsigned char const* const end = begin + encoding.getSize();

    Element const record = readWhole(begin, end, kTagSequence);
    unsigned char const* const recordEnd = record.content + record.length;
    Element const versionField = readWhole(record.content, recordEnd, kTagInteger);
    // Another version is not refused here: the record can still be read, but encode throws and
    // verify gives false.
    version = 0;
    for (uint32_t i = 0; i < versionField.length; ++i)
        version = (version << 8) | versionField.content[i];
    unsigned char const* at = versionField.content + versionField.length;

    Element const algorithmField = readWhole(at, recordEnd, kTagSequence);
    // d2i moves the pointer it is given, so it gets one of its own; at still marks the start of
    // the algorithm.
    unsigned char const* p = at;
    // When this fails, the method ends with version and encoding kept and no time stamps, so
    // verify gives false.
    X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &p, recordEnd - at);
    ERR_clear_error();
    // Another shape (the SEQUENCE OF of RFC 4998): no time stamps.
    if (!algorithm) return;
    ASN1_OBJECT const* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    // The hash only has to be a known one; it is not stored, because each time stamp carries its
    // own hash id.
    bool const known = qzTimestampHashOf(OBJ_obj2nid(oid)) != 0;
    X509_ALGOR_free(algorithm);
    if (!known) throw QzException(QzErr::InvalidArgument);
    at = algorithmField.content + algorithmField.length;

    // The sequence and the chain: only their headers.
    for (int i = 0; i < 2; ++i) {
        // Steps into the element by moving to its content, not past it; the lengths of these two
        // are not compared with the data.
        Element const outer = readHeader(at, recordEnd);
        if (outer.tag != kTagSequence) throw QzException(QzErr::InvalidArgument);
        at = outer.content;
    }
    Element const stamp = readWhole(at, recordEnd, kTagSequence);
    // An empty element would give a record without any token, so it counts as malformed.
    if (stamp.length == 0) throw QzException(QzErr::InvalidArgument);
    at = stamp.content;
    unsigned char const* const stampEnd = stamp.content + stamp.length;
    while (at < stampEnd) {
        Element const token = readWhole(at, stampEnd, kTagSequence);
        // The token is passed on with its header, since it is a complete DER object of its own.
        ZipTimestampPtr each = ZipTimestamp::create(session.get(), at, token.whole());
        timestamps.push_back(each);
        at += token.whole();
    }
}

bool ZipEvidenceRecord::verify(uint32_t hashAlgId, QzBuffer const& hash, QzDate when) {
    // Nothing to prove is a plain false; a null entry, in contrast, throws below.
    if (hash.getSize() == 0 || version != 1 || timestamps.empty()) return false;
    for (ZipTimestampPtr const& each : timestamps)
        if (!each) throw QzException(QzErr::MissingObject);
    QzBuffer expected;
    expected.assign(hash.getData(), hash.getSize());
    for (size_t i = 0; i < timestamps.size(); ++i) {
        // A token is judged when the one that renewed it was made: past
        // that the renewal carries the proof.
        QzDate const at = i + 1 < timestamps.size() ? timestamps[i + 1]->getTime() : when;
        // With tokens t0 and t1, t0 must cover the caller's hash and is judged at the time t1
        // states; t1 must cover the digest of t0 and is judged at when. One failure fails the
        // whole record, since each later token only vouches for the one before it.
        if (!timestamps[i]->verify(hashAlgId, expected, at)) return false;
        expected = digestOf(hashAlgId, timestamps[i]->getToken());
    }
    return true;
}
