/*
 * Reads, writes and applies the encryption header of an archive, in record formats up to 4. A
 * header method gets its settings from init or load and its key from deriveKey. adjustKey then
 * combines it with an item's IV into a child method, which has its own key and verification data
 * and asks its parent for algorithm and flags. The child's encryptor or decryptor carries that
 * item's data. In state, bit 0 stands for a password still needed and bit 1 for a certificate,
 * which status reports as 6 and 7.
 */
#include "crypto/CryptoMethod.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "crypto/CrcTable.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoHMAC.h"
#include "crypto/Pbkdf2.h"
#include "foundation/object/QzErrors.h"

namespace {

bool isAes(uint32_t id) {
    return id >= QzAlgId::AES128 && id <= 0x6611;
}

// Bounded little-endian reading of a record: running out is 1115.
struct RecordReader {
    unsigned char const* p;
    uint32_t left;
    uint16_t u16() {
        need(2);
        uint16_t const v = static_cast<uint16_t>(p[0] | p[1] << 8);
        p += 2;
        left -= 2;
        return v;
    }
    uint32_t u32() {
        need(4);
        // The top byte is made unsigned before the shift, so a value of 0x80 or more does not run
        // into the sign bit of an int.
        uint32_t const v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        p += 4;
        left -= 4;
        return v;
    }
    // A count of 0 leaves out as it was, so callers pass buffers that start empty.
    void bytes(QzBuffer& out, uint32_t n) {
        need(n);
        if (n) out.assign(p, n);
        p += n;
        left -= n;
    }
    // Tests without advancing, which lets isEqual compare bytes in place and move the pointer
    // itself.
    void need(uint32_t n) const {
        if (left < n) throw QzException(QzCryptoErr::BadRecord);
    }
};

// Writes little-endian fields with no bounds test of its own: save must compare the buffer with
// sizeMax first. start is kept apart from p so that a child, whose p begins behind the parent's
// bytes, still gets the length of the whole record.
struct RecordWriter {
    unsigned char* p;
    unsigned char* start;
    void u16(uint32_t v) {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p += 2;
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void bytes(QzBuffer const& b) {
        if (b.getSize()) std::memcpy(p, b.getData(), b.getSize());
        p += b.getSize();
    }
    unsigned int length() const { return static_cast<unsigned int>(p - start); }
};

// The low byte names what opens the archive: 1 password, 2 certificates, 3 either of them. With 0
// nothing could supply a key, and values above 3 are not supported.
bool flagsRefused(uint32_t f) {
    uint32_t const mode = f & 0xFF;
    return (f & QzMethodFlag::Refused) || mode < 1 || mode > 3;
}

}  // namespace

CryptoMethod::CryptoMethod(QzSession* s) : session(s), provider(qzGetDefaultProvider()) {}

CryptoMethod::~CryptoMethod() = default;  // the key wipes its own bytes

CryptoMethodPtr CryptoMethod::create(QzSession* s) {
    return qzMake<CryptoMethod>(s);
}

void* CryptoMethod::getInterface(unsigned int id) {
    return qzAnswer<QzCryptoMethod>(this, id);
}

// Walks up to the method that has no parent, where the settings of the whole header are kept.
CryptoMethod const* CryptoMethod::header() const noexcept {
    CryptoMethod const* m = this;
    while (m->parent)
        m = m->parent.get();
    return m;
}

CryptoProvider* CryptoMethod::requireProvider(uint32_t code) const {
    if (!provider) throw QzException(code);
    return provider.get();
}

// Must mirror save field by field, because save relies on it as the only limit on its writes. A
// field added there has to be counted here as well. Kinds other than 1 and 2 are counted as the
// full record.
unsigned int CryptoMethod::sizeMax(unsigned int kind) const {
    if (parent) {
        unsigned int const base = parent->sizeMax(kind);
        // Only the full record of a child carries verification data, a 2-byte size and the bytes.
        // Kinds 1 and 2 are the header's own.
        return kind == 1 || kind == 2 ? base : base + 2 + verifyData.getSize();
    }
    if (kind == 1) return 8;
    // The 12 bytes are four 16-bit fields and the 32-bit count. Two recipients with 20-byte hashes
    // give 16 + 2 * 20 = 56.
    if (kind == 2)
        return recipients.empty()
                   ? 12
                   : 16 + recipientHashSize * static_cast<unsigned int>(recipients.size());
    // The 14 bytes are the four leading fields, the ERD size and the recipient count. A Format 4
    // password header with a 40-byte ERD and a 32-byte salt comes to 14 + 40 + 6 + 32 + 2 = 94.
    unsigned int size = 14 + erd.getSize();
    if (!recipients.empty()) {
        size += 4;
        for (QzBuffer const& r : recipients)
            size += 2 + r.getSize();
    }
    if ((flags & QzMethodFlag::Format4) && (flags & QzMethodFlag::Password))
        size += 6 + salt.getSize();
    if (flags & QzMethodFlag::Format4) size += 2;
    return size;
}

unsigned int CryptoMethod::save(void* buffer, unsigned int size, unsigned int kind) const {
    if (kind == 0) kind = 3;
    if (kind > 3) throw QzException(QzErr::InvalidArgument);
    if (!buffer) throw QzException(QzErr::MissingObject);
    if (size < sizeMax(kind)) throw QzException(QzErr::InvalidArgument);
    // A child writes its parent's record first and appends its verification data, so one call
    // gives the complete record of the item. That data has to exist by then, from createEncryptor,
    // adjustKey or setVerificationInfo.
    if (parent) {
        unsigned int const n = parent->save(buffer, size, kind);
        if (kind != 3) return n;
        if (verifyData.isEmpty()) throw QzException(QzErr::WrongKind);
        RecordWriter w{static_cast<unsigned char*>(buffer) + n,
                       static_cast<unsigned char*>(buffer)};
        w.u16(verifyData.getSize());
        w.bytes(verifyData);
        return w.length();
    }
    if (!algorithm) throw QzException(QzErr::WrongKind);
    if (kind == 3 && (flags & QzMethodFlag::Certificates) && recipients.empty())
        throw QzException(QzErr::WrongKind);
    if (kind == 3 && erd.isEmpty())
        throw QzException(QzErr::WrongKind);  // before any byte is written
    RecordWriter w{static_cast<unsigned char*>(buffer), static_cast<unsigned char*>(buffer)};
    // The number 4 is written only for the full record; kinds 1 and 2 keep their own number even
    // when the Format4 flag is set. load turns the 4 back into that flag.
    w.u16(kind == 3 && (flags & QzMethodFlag::Format4) ? 4 : kind);
    w.u16(algorithm->id() & 0xFFFF);
    w.u16(algorithm->length() & 0xFFFF);
    w.u16(flags & 0xFFFF);
    if (kind == 1) return w.length();
    if (kind == 2) {
        w.u32(static_cast<uint32_t>(recipients.size()));
        if (recipients.empty()) return w.length();
        w.u16(recipientHashAlg);
        w.u16(recipientHashSize);
        for (QzBuffer const& r : recipients) {
            // The short record takes only the leading hash of each entry and no entry size, so
            // every entry must hold at least recipientHashSize bytes. load refuses shorter ones.
            std::memcpy(w.p, r.getData(), recipientHashSize);
            w.p += recipientHashSize;
        }
        return w.length();
    }
    w.u16(erd.getSize());
    w.bytes(erd);
    w.u32(static_cast<uint32_t>(recipients.size()));
    if (!recipients.empty()) {
        w.u16(recipientHashAlg);
        w.u16(recipientHashSize);
        for (QzBuffer const& r : recipients) {
            w.u16(r.getSize());
            w.bytes(r);
        }
    }
    if ((flags & QzMethodFlag::Format4) && (flags & QzMethodFlag::Password)) {
        if (!prfAlgorithm) throw QzException(QzErr::MissingObject);
        w.u16(iterationExponent);
        w.u16(prfAlgorithm->id() & 0xFFFF);
        w.u16(salt.getSize());
        w.bytes(salt);
    }
    if (flags & QzMethodFlag::Format4) {
        if (!macAlgorithm) throw QzException(QzErr::WrongKind);
        w.u16(macAlgorithm->id() & 0xFFFF);
    }
    return w.length();
}

unsigned int CryptoMethod::load(void const* data, unsigned int size, unsigned int kind) {
    if (!data) throw QzException(QzErr::MissingObject);
    // A method that already has a key cannot be loaded again, as the key would no longer belong to
    // the settings.
    if (!provider || key) throw QzException(QzErr::WrongKind);
    if (size < 2) throw QzException(QzErr::InvalidArgument);
    RecordReader r{static_cast<unsigned char const*>(data), size};
    uint16_t const format = r.u16();
    // Kind 0 accepts whichever format the record names; any other kind must match it exactly.
    if (format > 4 || (kind != 0 && format != kind)) throw QzException(QzCryptoErr::UnknownFormat);
    uint16_t const algId = r.u16();
    uint16_t const bitlen = r.u16();
    uint32_t readFlags = r.u16();
    if (format == 4) readFlags |= QzMethodFlag::Format4;
    if (flagsRefused(readFlags)) throw QzException(QzCryptoErr::BadRecord);

    // The record is read into locals and the members are assigned only after the last field, so a
    // record that ends early leaves the method unchanged.
    QzBuffer readErd, readSalt, readVerify;
    uint16_t hashAlg = 0, hashSize = 0, exponent = 0, prfId = 0, macId = 0;
    std::vector<QzBuffer> readRecipients;
    bool const f4 = readFlags & QzMethodFlag::Format4;
    if (format == 2) {
        uint32_t const count = r.u32();
        if (count > 0) {
            hashAlg = r.u16();
            hashSize = r.u16();
            // A key hash of no bytes names nobody; and every count is
            // weighed against the bytes left before anything is allocated.
            if (hashSize == 0) throw QzException(QzCryptoErr::BadRecord);
            // The product is formed in 64 bits: 0x10000000 entries of 16 bytes would wrap to 0 in
            // 32 bits and pass the test.
            if (static_cast<uint64_t>(count) * hashSize > r.left)
                throw QzException(QzCryptoErr::BadRecord);
            readRecipients.resize(count);
            for (QzBuffer& entry : readRecipients)
                r.bytes(entry, hashSize);
        }
    } else if (format >= 3) {
        r.bytes(readErd, r.u16());
        uint32_t const count = r.u32();
        if (count > 0) {
            hashAlg = r.u16();
            hashSize = r.u16();
            // Each entry takes at least its 2-byte size and the hash, 22 bytes for a 20-byte hash,
            // which bounds the count before the resize.
            if (hashSize == 0 || static_cast<uint64_t>(count) * (2 + hashSize) > r.left)
                throw QzException(QzCryptoErr::BadRecord);
            readRecipients.resize(count);
            for (QzBuffer& entry : readRecipients) {
                uint16_t const entrySize = r.u16();
                if (entrySize < hashSize) throw QzException(QzCryptoErr::BadRecord);
                r.bytes(entry, entrySize);
            }
        }
        // The order is the one save writes: the password group first, then the MAC id, then the
        // verification size. The exponent is taken as read here and is bounded in deriveKey.
        if (f4 && (readFlags & QzMethodFlag::Password)) {
            exponent = r.u16();
            prfId = r.u16();
            r.bytes(readSalt, r.u16());
        }
        if (f4) macId = r.u16();
        uint16_t const vsize = r.u16();
        if (vsize) r.bytes(readVerify, vsize);
    }
    // The record may be followed by other data; the caller learns from this count where it ends.
    unsigned int const used = size - r.left;

    if (readFlags & QzMethodFlag::TripleDesErd)
        erdAlgorithm = provider->createAlgorithm(QzAlgId::TripleDES168, 0);
    else
        erdAlgorithm = nullptr;
    algorithm = provider->createAlgorithm(algId, bitlen);
    flags = readFlags;
    // After reading, everything the mode names is still missing; deriveKey clears the bits as keys
    // are found.
    state = flags & 3;
    erd = std::move(readErd);
    if (f4 && (flags & QzMethodFlag::Password)) {
        salt = std::move(readSalt);
        iterationExponent = exponent;
        QzCryptoAlgPtr prf = provider->createAlgorithm(prfId, 0);
        auto* row = dynamic_cast<CryptoAlgorithm*>(prf.get());
        // The PRF must be a hash row of the table, because deriveKey passes its digest to PBKDF2.
        if (!row || !row->isHash()) throw QzException(QzCryptoErr::UnknownAlgorithm);
        prfAlgorithm = row;
    } else {
        salt.release();
        iterationExponent = 0;
        prfAlgorithm = nullptr;
    }
    if (f4) {
        macAlgorithm = provider->createAlgorithm(macId, 0);
        if (!macAlgorithm) throw QzException(QzCryptoErr::UnknownAlgorithm);
    } else {
        macAlgorithm = nullptr;
    }
    verifyData = std::move(readVerify);
    if (format >= 2) {
        recipientHashAlg = readRecipients.empty() ? 0 : hashAlg;
        recipientHashSize = readRecipients.empty() ? 0 : hashSize;
    }
    if (format >= 3 || recipients.empty()) recipients = std::move(readRecipients);
    return used;
}

void CryptoMethod::init(unsigned int initFlags, unsigned int algorithmId, unsigned int bits) {
    if (!provider) throw QzException(QzErr::WrongKind);
    QzCryptoAlgPtr alg = provider->createAlgorithm(algorithmId, bits);
    init(initFlags, alg.get());
}

void CryptoMethod::init(unsigned int initFlags, QzCryptoAlg* alg) {
    if (!alg) throw QzException(QzErr::MissingObject);
    // A method is set up once. A further call returns without changing anything, whatever flags it
    // brings.
    if (algorithm) return;
    if (!provider) throw QzException(QzErr::WrongKind);
    if (flagsRefused(initFlags)) throw QzException(QzErr::InvalidArgument);
    uint32_t f = initFlags;
    // Flags that do not go together are dropped, not refused. TripleDesErd and Pkcs1 make sense
    // only with certificates, so a password-only header loses both, and an algorithm with
    // OwnRandomData loses TripleDesErd.
    if (f & QzMethodFlag::Certificates) {
        if (alg->flags() & QzAlgFlag::OwnRandomData) f &= ~QzMethodFlag::TripleDesErd;
    } else {
        f &= ~(QzMethodFlag::TripleDesErd | QzMethodFlag::Pkcs1);
    }
    // Format 4 exists only for AES, where the file key is wrapped and there is no ERD cipher to
    // choose. With another algorithm the request falls back to format 3.
    if (isAes(alg->id())) {
        if (f & QzMethodFlag::Format4) f &= ~QzMethodFlag::TripleDesErd;
    } else {
        f &= ~QzMethodFlag::Format4;
    }
    if (f & QzMethodFlag::TripleDesErd)
        erdAlgorithm = provider->createAlgorithm(QzAlgId::TripleDES168, 0);
    algorithm = alg;
    flags = f;
    state = f & 3;
    if (f & QzMethodFlag::Format4) {
        QzCryptoAlgPtr prf = provider->createAlgorithm(QzAlgId::SHA256, 0);
        auto* row = dynamic_cast<CryptoAlgorithm*>(prf.get());
        if (!row) throw QzException(QzCryptoErr::UnknownAlgorithm);
        prfAlgorithm = row;
        // The exponent counts from 2^10, so 4 means 2^14 = 16384 PBKDF2 rounds.
        iterationExponent = 4;
        macAlgorithm = provider->createAlgorithm(QzAlgId::SHA256, 0);
        if (!macAlgorithm) throw QzException(QzCryptoErr::UnknownAlgorithm);
        salt.allocate(32, false);
        provider->getRandom(salt.getData(), 32);
    }
    // Marks a header that is being written. deriveKey then makes keys for recipients instead of
    // searching for one, and adjustKey replaces a wrapped key for each item.
    newHeader = true;
}

// Gives a missing setup back as a code and does not throw. A child has no algorithm of its own and
// passes through its parent; its state is 0, so it reports 0.
unsigned int CryptoMethod::status(unsigned int* out) const {
    if (!algorithm) {
        if (!parent) return QzErr::WrongKind;
    }
    if (out) *out = flags;
    // The certificate is asked for first: with both bits set the answer is 7, and 6 follows once
    // bit 1 is cleared.
    if (state & 2) return 7;
    if (state & 1) return 6;
    return 0;
}

QzCryptoAlgPtr CryptoMethod::getAlgorithm() const {
    return parent ? parent->getAlgorithm() : algorithm;
}

unsigned int CryptoMethod::getFlags() const {
    return parent ? parent->getFlags() : flags & 0xFFFF;
}

unsigned int CryptoMethod::versionToExtract() const {
    if (parent) return parent->versionToExtract();
    if (!algorithm) throw QzException(QzErr::WrongKind);
    // Takes the highest demand: an algorithm with version 51 gives 65 under Format 4, and nothing
    // goes below 50.
    unsigned int v = algorithm->version();
    if (flags & QzMethodFlag::Format4) v = std::max(v, 65u);
    if (flags & QzMethodFlag::Pkcs1) v = std::max(v, 61u);
    return std::max(v, 50u);
}

// Compares a kind 2 record with this method without loading it. A record that ends early makes the
// reader throw, which counts as unequal.
bool CryptoMethod::isEqual(void const* data, unsigned int size, unsigned int kind) const {
    if (!data || kind != 2 || !algorithm) return false;
    try {
        RecordReader r{static_cast<unsigned char const*>(data), size};
        if (r.u16() != 2) return false;
        if (r.u16() != (algorithm->id() & 0xFFFF) || r.u16() != (algorithm->length() & 0xFFFF))
            return false;
        if (r.u16() != flags) return false;
        uint32_t const count = r.u32();
        if (count != recipients.size()) return false;
        if (count == 0) return true;
        if (r.u16() != recipientHashAlg || r.u16() != recipientHashSize) return false;
        for (QzBuffer const& entry : recipients) {
            r.need(recipientHashSize);
            if (std::memcmp(r.p, entry.getData(), recipientHashSize) != 0) return false;
            r.p += recipientHashSize;
            r.left -= recipientHashSize;
        }
        return true;
    } catch (QzException const&) {
        return false;
    }
}

// Tries to get the header's key and returns what is still missing, 0 when nothing is. For a header
// that was read, certificates come first and the password second. For a new one the key comes from
// the password or from random bytes and is then saved for the recipients.
unsigned int CryptoMethod::deriveKey(void const* password, unsigned int size) {
    bool const withPassword = password && size > 0;
    uint32_t const mode = flags & 0xFF;
    if (mode == 1 && !withPassword) throw QzException(QzErr::InvalidArgument);
    if (!algorithm || !provider) throw QzException(QzErr::WrongKind);
    bool const certificates = flags & QzMethodFlag::Certificates;
    if (certificates) {
        if (!recipientStore) {
            // Without a store, certificates cannot help now. Mode 2 stops here with its status,
            // while mode 3 goes on to the password.
            if (mode != 3) return status(nullptr);
        } else if (!recipients.empty() && !newHeader) {
            key = findKey();
            if (key) {
                // Either way of opening is enough, so a key found by certificate also ends the
                // wait for a password.
                state &= ~3u;
                return 0;
            }
            // Still waiting for a certificate; mode 3 goes on with the
            // password.
            state |= 2;
            if (mode != 3) return status(nullptr);
        }
    }
    // The cipher that protects the ERD can differ from the one for file data. Up to format 3 the
    // header key belongs to this cipher, and the item keys use algorithm.
    QzCryptoAlg* erdCipher = erdAlgorithm ? erdAlgorithm.get() : algorithm.get();
    // Once a password was used, bit 0 is clear and a further call does not derive the key again.
    // Whether the password was right shows only later, in the ERD or the verification data.
    if ((state & 1) && withPassword) {
        if (flags & QzMethodFlag::Format4) {
            // A read header's exponent is bounded: 2^(e+10) rounds of a
            // hostile header must not hold the process for hours.
            if (salt.isEmpty() || !prfAlgorithm || iterationExponent == 0 ||
                iterationExponent > kMaxIterationExponent)
                throw QzException(QzErr::WrongKind);
            unsigned int const length = algorithm->length() / 8;
            SimpleSecureBuffer bytes;
            bytes.allocate(length, true);
            if (!qzPbkdf2(prfAlgorithm->digest(), password, size, salt.getData(), salt.getSize(),
                          uint32_t(1) << (iterationExponent + 10), bytes.getData(), length))
                throw QzException(QzCryptoErr::OpenSSL);
            key = provider->createKey(algorithm->id(), bytes.getData(), length, algorithm->length(),
                                      0);
        } else {
            QzHashPtr sha1 = provider->createHash(QzAlgId::SHA1);
            if (!sha1) throw QzException(QzErr::MissingObject);
            // In the older formats the password's SHA-1 hash is the source of the key, with no
            // salt and no rounds.
            sha1->calculate(password, size);
            key = provider->createKey(erdCipher->id(), sha1.get(), erdCipher->length(), false);
        }
        state &= ~1u;
    }
    if (certificates && recipientStore && (recipients.empty() || newHeader)) {
        // With certificates alone nothing dictates the key, so the null hash asks for a random
        // one. In mode 3 the password's key is needed here, so that both ways open the same
        // archive.
        if (!key && mode != 3)
            key = provider->createKey(erdCipher->id(), static_cast<QzHash*>(nullptr),
                                      erdCipher->length(), false);
        if (key) {
            saveKey(key.get());
            if (!recipients.empty()) {
                state &= ~2u;
            } else {
                // If saveKey left no recipients, the store is dropped and bit 1 is set again. In
                // mode 3 the header then becomes password-only: the low byte of flags goes from 3
                // to 1 and state from 2 to 0.
                setRecipientInfo(1, nullptr);
                if (mode & QzMethodFlag::Password) {
                    flags = (flags & ~0xFFu) | 1;
                    state &= 1;
                }
            }
        }
    }
    unsigned int const now = status(nullptr);
    // No key and nothing asked for: a certificate method that found none.
    return now == 0 && !key ? 7 : now;
}

void CryptoMethod::setRecipientInfo(unsigned int kind, QzObject* store) {
    if (kind == 4) {
        rejectStore = store;
        return;
    }
    // Bits 0x8002 are ignored in the kind, so 0 to 3 and 0x8000 to 0x8003 set the recipient store.
    // Any other kind, such as 5, returns without effect.
    if ((kind & ~0x8002u) > 1) return;
    if (!(flags & QzMethodFlag::Certificates)) throw QzException(QzErr::InvalidArgument);
    // Giving a store ends the wait for certificates for now. deriveKey sets the bit again if no
    // key is found with it.
    recipientStore = store;
    if (store)
        state &= ~2u;
    else
        state |= 2;
}

// Makes the child method for one item from its IV. Up to format 3 the item key is the hash of the
// IV and the ERD's plain bytes; in Format 4 it is a random key, wrapped under the header key. A
// call on a child goes to its header.
CryptoMethodPtr CryptoMethod::adjustKey(void const* iv, unsigned int ivSize) {
    if (parent) return parent->adjustKey(iv, ivSize);
    if (flags == 0 || !provider || !key) throw QzException(QzErr::WrongKind);
    if (!iv || ivSize == 0) throw QzException(QzErr::InvalidArgument);
    CryptoMethodPtr item = create(session.get());
    if (!(flags & QzMethodFlag::Format4)) {
        SimpleSecureBuffer rd;
        unsigned int n = 0;
        if (!erd.isEmpty()) {
            QzCryptoAlg* keyAlg = key->getAlgorithm();
            if (keyAlg && keyAlg->id() == QzAlgId::RC2Old && keyAlg->length() > 40) {
                try {
                    n = drd(rd, iv, ivSize);
                } catch (QzException const& first) {
                    // Only a bad final block hints at the wrong effective key size. Any other
                    // failure goes straight to the caller.
                    if (first.code != QzCryptoErr::BadFinalBlock) throw;
                    // Archives written with full-length RC2 keys under the
                    // older id: try the newer id once.
                    QzCryptoAlgPtr newer =
                        provider->createAlgorithm(QzAlgId::RC2, keyAlg->length());
                    QzCryptoAlgPtr old = key->switchAlgorithm(newer.get());
                    try {
                        n = drd(rd, iv, ivSize);
                    } catch (...) {
                        // The key gets its old algorithm back and the first error is the one
                        // reported, so a failed second try leaves no trace.
                        key->switchAlgorithm(old.get());
                        throw QzException(first.code);
                    }
                    // Once the newer id has worked it is kept in the header too, so later items
                    // decrypt at the first try and the item keys use it as well.
                    if (erdAlgorithm && erdAlgorithm->id() == QzAlgId::RC2Old) erdAlgorithm = newer;
                    if (algorithm->id() == QzAlgId::RC2Old) algorithm = newer;
                }
            } else {
                n = drd(rd, iv, ivSize);
            }
        } else {
            // The first item of a new header finds no ERD. 128 secret random bytes are made, their
            // encrypted form is stored as erd, and later items get them back through drd.
            rd.allocate(128, false);
            provider->getPrivateRandom(rd.getData(), 128);
            QzDataTransformPtr t = createEncryptor(iv, ivSize);
            if (!t) throw QzException(QzErr::MissingObject);
            unsigned int const in = std::max(1u, t->inputBlockSize()),
                               out = std::max(1u, t->outputBlockSize());
            // Block ciphers need one more block for padding: with 16-byte blocks this is 16 * 8 +
            // 16 = 144. A stream cipher with blocks of 1 stays at 128.
            unsigned int const erdSize = out * (128 / in) + ((in > 1 || out > 1) ? out : 0);
            QzBuffer work;
            work.allocate(erdSize + 2 * std::max(in, out), true);
            unsigned int const made =
                t->transform(rd.getData(), 128, work.getData(), work.getSize(), true);
            erd.allocate(erdSize, true);
            std::memcpy(erd.getData(), work.getData(), std::min(made, erdSize));
            n = 128;
        }
        QzHashPtr sha1 = provider->createHash(QzAlgId::SHA1);
        if (!sha1) throw QzException(QzErr::MissingObject);
        // The IV is hashed before the ERD's bytes. Reading and writing share this order, and
        // changing it would give different keys for existing archives.
        sha1->calculate(iv, ivSize);
        sha1->calculate(rd.getData(), std::min(n, rd.getSize()));
        item->derive(sha1.get(), this);
        if (!verifyData.isEmpty()) item->verifyData = verifyData;
    } else {
        // In Format 4 the erd is the wrapped key of a single item. While writing, the last item's
        // is dropped so that wrap makes a new one and stores it in this header, from where save
        // writes it.
        if (newHeader) erd.release();
        if (!erd.isEmpty())
            item->unwrap(erd, static_cast<unsigned char const*>(iv), ivSize, key.get(), this);
        else
            item->wrap(erd, static_cast<unsigned char const*>(iv), ivSize, key.get(), this);
        if (!verifyData.isEmpty()) {
            item->verifyData = verifyData;
            // initMAC reads both the item's key and its verification data, so it follows their
            // assignment. The header then shares the item's MAC object.
            item->initMAC(iv, ivSize);
            mac = item->mac;
        }
    }
    return item;
}

// Gives the method for items added to an existing archive. A header already being written serves
// itself; one that was read is copied, with its key, into a new header that waits for nothing.
CryptoMethodPtr CryptoMethod::forNewItems() {
    if (parent) return parent->forNewItems();
    if (newHeader) return CryptoMethodPtr(this);
    if (!algorithm || !key || !provider) throw QzException(QzErr::WrongKind);
    CryptoMethodPtr copy = create(session.get());
    copy->provider = provider;
    copy->algorithm = algorithm;
    copy->erdAlgorithm = erdAlgorithm;
    // Both methods refer to the same key object, so the rule of one transform at a time per key
    // covers them together.
    copy->key = key;
    copy->flags = flags;
    copy->state = 0;
    // Format 3 derives every file key from the one ERD and the item's IV;
    // Format 4 wraps a fresh file key per item.
    if (!(flags & QzMethodFlag::Format4)) copy->erd = erd;
    copy->salt = salt;
    copy->iterationExponent = iterationExponent;
    copy->prfAlgorithm = prfAlgorithm;
    copy->macAlgorithm = macAlgorithm;
    copy->recipientHashAlg = recipientHashAlg;
    copy->recipientHashSize = recipientHashSize;
    copy->recipients = recipients;
    copy->newHeader = true;
    return copy;
}

void CryptoMethod::derive(QzHash* hash, CryptoMethod* from) {
    if (!hash || !from) throw QzException(QzErr::InvalidArgument);
    QzCryptoAlgPtr alg = from->getAlgorithm();
    if (!alg) throw QzException(QzErr::MissingObject);
    // The key is made first, so a failure leaves the method without a parent. The child's own
    // flags and state are 0 because its getters ask the parent.
    key = requireProvider(QzErr::MissingObject)->createKey(alg->id(), hash, alg->length(), true);
    parent = from;
    flags = 0;
    state = 0;
}

unsigned int CryptoMethod::drd(SimpleSecureBuffer& out, void const* iv, unsigned int ivSize) {
    QzDataTransformPtr t = createDecryptor(iv, ivSize);
    if (!t) throw QzException(QzErr::MissingObject);
    unsigned int const in = std::max(1u, t->inputBlockSize()),
                       outBlock = std::max(1u, t->outputBlockSize());
    // The ERD is rounded up to whole blocks with two more as slack: 144 bytes in 16-byte blocks
    // give 16 * 9 + 32 = 176. The returned count is smaller once padding is removed, and the
    // caller hashes only that many bytes.
    unsigned int const size =
        outBlock * ((erd.getSize() + in - 1) / in) + 2 * std::max(in, outBlock);
    out.allocate(size, true);
    return t->transform(erd.getData(), erd.getSize(), out.getData(), out.getSize(), true);
}

void CryptoMethod::wrap(QzBuffer& out, unsigned char const* iv, unsigned int ivSize, CryptoKey* kek,
                        CryptoMethod* from) {
    if (!from) throw QzException(QzErr::MissingObject);
    QzCryptoAlgPtr alg = from->getAlgorithm();
    if (!alg) throw QzException(QzErr::MissingObject);
    // The null hash asks for a random file key, which is then wrapped under kek into out.
    CryptoKeyPtr fileKey =
        requireProvider(QzErr::MissingObject)
            ->createKey(alg->id(), static_cast<QzHash*>(nullptr), alg->length(), true);
    if (!fileKey) throw QzException(QzErr::MissingObject);
    key = fileKey;
    parent = from;
    flags = 0;
    state = 0;
    fileKey->wrap(out, iv, ivSize, kek);
}

void CryptoMethod::unwrap(QzBuffer const& in, unsigned char const* iv, unsigned int ivSize,
                          CryptoKey* kek, CryptoMethod* from) {
    if (!from) throw QzException(QzErr::MissingObject);
    QzCryptoAlgPtr alg = from->getAlgorithm();
    // The key starts without an algorithm; CryptoKey::unwrap sets it together with the bytes. This
    // method's own fields change only after that succeeded.
    CryptoKeyPtr fileKey(new CryptoKey(requireProvider(QzErr::MissingObject), nullptr));
    fileKey->unwrap(in, iv, ivSize, alg.get(), kek);
    parent = from;
    flags = 0;
    state = 0;
    key = fileKey;
}

void CryptoMethod::setVerificationInfo(void const* data, unsigned int size) {
    if (data && size) verifyData.assign(data, size);
}

QzDataTransformPtr CryptoMethod::createDecryptor(void const* iv, unsigned int ivSize) {
    if (!provider || !key) throw QzException(QzErr::WrongKind);
    return provider->createTransform(false, key.get(), iv, ivSize, iv, ivSize);
}

QzDataTransformPtr CryptoMethod::createEncryptor(void const* iv, unsigned int ivSize) {
    if (!provider || !key) throw QzException(QzErr::WrongKind);
    QzDataTransformPtr t = provider->createTransform(true, key.get(), iv, ivSize, iv, ivSize);
    // On a header the encryptor only serves the ERD. What follows is for items, which start with
    // verification data.
    if (!parent) return t;
    unsigned int const in = std::max(1u, t->inputBlockSize()),
                       out = std::max(1u, t->outputBlockSize());
    // Takes the largest whole number of blocks within 128 bytes. With 16-byte blocks n is 128: 124
    // random bytes and their CRC in the last 4.
    unsigned int n = (128 / in) * in;
    if (n == 0) n = in;
    SimpleSecureBuffer plain;
    plain.allocate(n, true);
    provider->getRandom(plain.getData(), n - 4);
    uint32_t const crc = qzStandardCrc32(plain.getData(), n - 4);
    for (int i = 0; i < 4; ++i)
        plain.getData()[n - 4 + i] = static_cast<unsigned char>(crc >> (8 * i));
    unsigned int const vsize = out * (n / in);
    QzBuffer work;
    work.allocate(vsize + 2 * std::max(in, out), true);
    // The stream is left open, so the item's data continues behind the verification data in the
    // same transform. The returned transform must therefore go on to encrypt the item and not be
    // restarted.
    t->transform(plain.getData(), n, work.getData(), work.getSize(), false);
    verifyData.assign(work.getData(), vsize);
    // Comes after verifyData is set, because initMAC feeds it to the MAC and throws when it is
    // empty.
    initMAC(iv, ivSize);
    return t;
}

// Checks the key by decrypting the verification data and comparing its CRC. The transform must be
// fresh, and it has moved past these bytes afterwards, ready for the item's data.
bool CryptoMethod::isValid(QzDataTransform* t, unsigned int size, unsigned char const* data) const {
    if (!t) throw QzException(QzErr::InvalidArgument);
    if (verifyData.getSize() <= 4) throw QzException(QzErr::WrongKind);
    unsigned int const v = verifyData.getSize();
    unsigned int const block = std::max(1u, t->outputBlockSize());
    SimpleSecureBuffer buffer;
    buffer.allocate(v + 2 * block + (data ? size : 0), true);
    unsigned int got =
        t->transform(verifyData.getData(), v, buffer.getData(), buffer.getSize(), false);
    // A decryptor may hold back its last block until more input comes. The caller's following data
    // pushes it out, and only if bytes are still missing is the answer false.
    if (got < v && data && size)
        got += t->transform(data, size, buffer.getData() + got, buffer.getSize() - got, false);
    if (got < v) return false;
    unsigned char const* p = buffer.getData();
    // Of 128 verification bytes, the first 124 are covered by the CRC and bytes 124 to 127 hold
    // it, low byte first as createEncryptor wrote it.
    uint32_t const stored =
        p[v - 4] | p[v - 3] << 8 | p[v - 2] << 16 | static_cast<uint32_t>(p[v - 1]) << 24;
    QzBuffer crc;
    crc.allocate(4, false);
    uint32_t const computed = qzStandardCrc32(p, v - 4);
    for (int i = 0; i < 4; ++i)
        crc.getData()[i] = static_cast<unsigned char>(computed >> (8 * i));
    unsigned char storedBytes[4] = {
        static_cast<unsigned char>(stored), static_cast<unsigned char>(stored >> 8),
        static_cast<unsigned char>(stored >> 16), static_cast<unsigned char>(stored >> 24)};
    return qzHashValueEquals(crc, storedBytes, 4);
}

QzCryptoAlgPtr CryptoMethod::getAlgorithmMAC() const {
    return header()->macAlgorithm;
}

// Starts the item's HMAC. Its key is the SHA-512 hash of the IV followed by the file key, and it
// is first fed the identifiers of digest and cipher and the verification data. Both the order and
// the content are part of the result, so a change makes existing values fail to match.
void CryptoMethod::initMAC(void const* iv, unsigned int ivSize) {
    QzCryptoAlgPtr digest = parent ? parent->getAlgorithmMAC() : macAlgorithm;
    // Without a MAC algorithm, as in formats below 4, or without a key there is nothing to start,
    // and the method returns quietly.
    if (!digest || !key) return;
    CryptoProvider* p = requireProvider(QzErr::MissingObject);
    QzHashPtr h = p->createHash(QzAlgId::SHA512);
    if (!h) throw QzException(QzErr::MissingObject);
    h->calculate(iv, ivSize);
    QzCryptoAlg* keyAlg = key->getAlgorithm();
    if (!keyAlg) throw QzException(QzErr::MissingObject);
    unsigned int const length = keyAlg->length() / 8;
    // The length comes from the algorithm, so the stored key must hold at least that many bytes
    // before they are hashed.
    if (!key->getKeyData() || key->getKeySize() < length) throw QzException(QzErr::MissingObject);
    h->calculate(key->getKeyData(), length);
    SimpleSecureBuffer value;
    h->getHashValue(value);
    mac = QzHashPtr(
        CryptoHMAC::create(digest.get(), value.getData(), std::min(64u, value.getSize())).get());
    h->reset();  // the digest of the key leaves the hash's state
    if (!mac) return;
    unsigned int oidSize = 0;
    unsigned char const* oid = qzGet_HMAC_DER_OID(digest->id(), oidSize);
    if (!oid) throw QzException(QzCryptoErr::UnknownAlgorithm);
    mac->calculate(oid, oidSize);
    QzCryptoAlgPtr cipher = getAlgorithm();
    if (!cipher) throw QzException(QzErr::MissingObject);
    oid = qzGet_HMAC_DER_OID(cipher->id(), oidSize);
    if (!oid) throw QzException(QzCryptoErr::UnknownAlgorithm);
    mac->calculate(oid, oidSize);
    if (verifyData.isEmpty()) throw QzException(QzErr::WrongKind);
    mac->calculate(verifyData.getData(), verifyData.getSize());
}

void qzRegisterCryptoMethod() {
    qzRegisterCryptoMethodFactory(
        [](QzSession* s) { return QzCryptoMethodPtr(CryptoMethod::create(s).get()); });
}

// Returns a pointer into static tables that the caller must not free. An id without an entry gives
// null and a size of 0.
unsigned char const* qzGet_HMAC_DER_OID(unsigned int id, unsigned int& size) noexcept {
    static unsigned char const hmac[4][8] = {
        {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x07},
        {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x09},
        {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x0A},
        {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x0B},
    };
    static unsigned char const aes[3][9] = {
        {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02},
        {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x16},
        {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A},
    };
    size = 0;
    // HmacBit is masked out for the hashes, so the plain and the HMAC id share an entry. The AES
    // test below uses the id as given.
    switch (id & ~QzAlgId::HmacBit) {
        case QzAlgId::SHA1:
            size = 8;
            return hmac[0];
        case QzAlgId::SHA256:
            size = 8;
            return hmac[1];
        case QzAlgId::SHA384:
            size = 8;
            return hmac[2];
        case QzAlgId::SHA512:
            size = 8;
            return hmac[3];
        default:
            break;
    }
    if (id >= QzAlgId::AES128 && id <= QzAlgId::AES256) {
        size = 9;
        // Indexing relies on the three AES ids being consecutive, with AES128 as row 0 and AES256
        // as row 2.
        return aes[id - QzAlgId::AES128];
    }
    return nullptr;
}
