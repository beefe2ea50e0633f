/*
 * Answers the certificate interface from two stored values: a key object, which may be shared, and
 * an index into its user IDs. Nothing derived from the key is cached here, so usage and validity
 * are worked out again at every call against the current time. Signing passes through unlock,
 * which opens the key material and may ask for a passphrase; verifying and saving use public data
 * only. As certificates of one key share its material, unlocking or locking through one of them
 * shows in the others. qzPGPCertsOf turns a whole ring into certificates by way of create.
 */
#include "openpgp/PGPCert.h"

#include <cstring>
#include <cwctype>
#include <new>

#include "certs/CertConstants.h"
#include "certs/CertificateID.h"
#include "certs/ZRAPIPW.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Passphrases asked for one key before it counts as locked.
constexpr int kUnlockTries = 3;
constexpr uint32_t kOpenPGPKeyRequest = 0x600;
constexpr uint32_t kEncryptionUsage = 0x1;
constexpr uint32_t kSigningUsage = 0x2;

uint64_t now() {
    return static_cast<uint64_t>(QzDate::currentTime().getStdTime64());
}

QzString wideOf(std::string const& utf8) {
    return QzString(utf8.data(), static_cast<unsigned int>(utf8.size()), QZ_CP_UTF8);
}

// An empty part matches nothing. The size test up front also keeps the indexing in range: for "ab"
// in "xAB" the start runs over 0 and 1 and matches at 1.
bool containsCaseBlind(std::wstring const& text, std::wstring const& part) {
    if (part.empty() || part.size() > text.size()) return false;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < part.size() && std::towlower(text[at + i]) == std::towlower(part[i]))
            ++i;
        if (i == part.size()) return true;
    }
    return false;
}

}  // namespace

PGPCertPtr PGPCert::create(QzPtr<PGPKey> key, std::size_t identity) {
    // userId() indexes the list without a check of its own, so the index must be proved here. A
    // key without user IDs fails for every index.
    if (!key || identity >= key->userIds().size()) throw QzException(QzErr::MissingObject);
    QzPtr<PGPCert> const made = qzMake<PGPCert>(std::move(key), identity);
    made->enableAllAlgorithms();
    return PGPCertPtr(made);
}

void* PGPCert::getInterface(unsigned int id) {
    return qzAnswerOrBase<BaseCert, PGPCert>(this, id);
}

// The order of the tests keeps prompts to a minimum: a missing, already open or unprotected secret
// part is settled before the session is asked for anything.
bool PGPCert::unlock(QzSession* session) {
    PGPKeyMaterial& material = pgpKey->material();
    if (!material.hasSecret()) return false;
    if (material.isUnlocked()) return true;
    if (!material.isProtected()) return material.unlock("");
    QzString name;
    getText(name, QzCertProp::DisplayName);
    ZRAPIPW request(session, name, kOpenPGPKeyRequest);
    for (int attempt = 0; attempt < kUnlockTries; ++attempt) {
        SimpleSecureBuffer passphrase;
        // A refused request ends the attempts at once; only a wrong passphrase moves on to the
        // next try.
        if (!request.ask(QzKeyRequest::Existing, passphrase)) return false;
        if (material.unlock(reinterpret_cast<char const*>(passphrase.getData()))) return true;
    }
    return false;
}

bool PGPCert::getBlob(QzBuffer& out, unsigned int property) {
    PGPKeyMaterial const& material = pgpKey->material();
    switch (property & QzCertProp::KindMask) {
        case QzCertProp::KeyID:
            out.assign(material.keyId(), PGPKeyMaterial::kKeyIdSize);
            return true;
        case QzCertProp::SecondKeyID:
            secondKeyId(out);
            return true;
        case QzCertProp::PublicKey:
            out.assign(material.publicPart(), material.publicSize());
            return true;
        case QzCertProp::UsageFlags: {
            // A key able to do both now gives 3. One that can do neither gives 0, and the call
            // still returns true.
            uint32_t const usage =
                (isEncryptionKey() ? kEncryptionUsage : 0) | (isSigningKey() ? kSigningUsage : 0);
            out.assign(&usage, sizeof usage);
            return true;
        }
        case QzCertProp::One: {
            uint32_t const one = 1;
            out.assign(&one, sizeof one);
            return true;
        }
        default:
            return false;
    }
}

void PGPCert::secondKeyId(QzBuffer& out) const {
    // A subkey names the primary key it belongs to; a primary key names
    // none (eight zero octets), so both make one recipient and a search by
    // the primary key's ID finds the subkeys too.
    static unsigned char const none[PGPKeyMaterial::kKeyIdSize] = {};
    out.assign(pgpKey->isPrimary() ? none : pgpKey->primaryKeyId(), PGPKeyMaterial::kKeyIdSize);
}

bool PGPCert::getDate(QzDate& out, unsigned int kind) {
    if (kind == QzCertProp::NotBefore) {
        out = static_cast<unsigned long long>(pgpKey->material().created());
        return true;
    }
    // An expiry of 0 stands for a key that does not expire, so it is reported as no date instead
    // of as time zero.
    if (kind == QzCertProp::NotAfter && pgpKey->expires() != 0) {
        out = static_cast<unsigned long long>(pgpKey->expires());
        return true;
    }
    return false;
}

bool PGPCert::getText(QzString& out, unsigned int property) {
    uint32_t const kind = property & QzCertProp::KindMask;
    if (kind == QzCertProp::KeyAlgorithm) {
        out = pgpKey->material().algorithmName();
        return true;
    }
    if (kind == QzCertProp::DisplayName || kind == QzCertProp::Subject) {
        out = wideOf(userId());
        return true;
    }
    if (kind == QzCertProp::Email) {
        std::string const& name = userId();
        std::size_t const open = name.rfind('<');
        std::size_t const close = name.rfind('>');
        if (open == std::string::npos || close == std::string::npos || close < open) return false;
        out = wideOf(name.substr(open + 1, close - open - 1));
        return true;
    }
    return BaseCert::getText(out, property);
}

unsigned int PGPCert::check(unsigned int, unsigned int* extra) {
    if (extra) *extra = 0;
    unsigned int status = 0;
    if (pgpKey->isRevoked()) status |= QzCertStatus::Revoked;
    uint64_t const at = now();
    // The creation time is inside the period and the expiry outside: with 100 and 200, the key is
    // valid at 100 and 199 but not at 200. Revocation is recorded separately, so both bits can be
    // set.
    if (at < pgpKey->material().created() || (pgpKey->expires() != 0 && at >= pgpKey->expires()))
        status |= QzCertStatus::NotTimeValid;
    return status;
}

bool PGPCert::isEqual(QzCertificate* other) {
    PGPCert* const them = qzPGPCert(other);
    if (!them) return false;
    PGPKeyMaterial const& mine = pgpKey->material();
    PGPKeyMaterial const& theirs = them->pgpKey->material();
    // Sizes are compared first because std::equal takes its length from this key alone and would
    // read past a shorter one. The user ID counts too, so two certificates of one key can differ.
    return mine.publicSize() == theirs.publicSize() &&
           std::equal(mine.publicPart(), mine.publicPart() + mine.publicSize(),
                      theirs.publicPart()) &&
           userId() == them->userId();
}

bool PGPCert::isEncryptionKey() {
    return pgpKey->canEncryptAt(now());
}

bool PGPCert::isSigningKey() {
    return pgpKey->canSignAt(now());
}

unsigned int PGPCert::sizeMax(unsigned int) {
    return pgpKey->publicPackets().getSize();
}

unsigned int PGPCert::save(void* buffer, unsigned int size, unsigned int) {
    QzBuffer const& packets = pgpKey->publicPackets();
    // With nothing to write, 0 is returned before the buffer is looked at, so a null buffer is
    // accepted in that case only.
    if (packets.getSize() == 0) return 0;
    if (!buffer) throw QzException(QzErr::MissingObject);
    if (size < packets.getSize()) throw QzException(QzErr::InvalidArgument);
    std::memcpy(buffer, packets.getData(), packets.getSize());
    return packets.getSize();
}

bool PGPCert::hasPrivateKey() {
    // True for a locked key as well; signHash can still return false when the passphrase is not
    // given.
    return pgpKey->material().hasSecret();
}

bool PGPCert::hasName(wchar_t const* name, unsigned int) {
    if (!name || !*name) return false;
    std::wstring wanted(name);
    if (containsCaseBlind(wideOf(userId()).c_str(), wanted)) return true;
    if (wanted.size() > 2 && wanted[0] == L'0' && (wanted[1] == L'x' || wanted[1] == L'X'))
        wanted.erase(0, 2);
    if (wanted.size() != 8 && wanted.size() != 16) return false;
    QzString hex;
    BaseCert::encodeBase16(hex, pgpKey->keyId(), PGPKeyMaterial::kKeyIdSize, 0);
    std::wstring const full(hex.c_str());
    // Both sides have the same length here, so this is an equality test against the last digits:
    // for key ID 0011223344556677, "0x44556677" is cut to eight digits and matches.
    return containsCaseBlind(full.substr(full.size() - wanted.size()), wanted);
}

// Built from key IDs alone, so certificates that differ only in user ID get the same identifier. A
// subkey has its primary key's ID as issuer and its own as serial.
void PGPCert::getCertificateID(CertificateID& id) {
    id.setIssuer(pgpKey->primaryKeyId(), PGPKeyMaterial::kKeyIdSize);
    id.setSerial(pgpKey->keyId(), PGPKeyMaterial::kKeyIdSize);
}

bool PGPCert::signHash(QzSession* session, QzHash* hash, QzBuffer& signature, unsigned int) {
    if (!hash) throw QzException(QzErr::MissingObject);
    // The hash is read only once the key is open; on failure the signature buffer is left
    // untouched.
    if (!unlock(session)) return false;
    QzBuffer digest;
    hash->getHashValue(digest);
    pgpKey->material().sign(hash->getAlgorithmID(), digest, signature);
    return true;
}

bool PGPCert::verifyHash(QzSession*, QzHash* hash, unsigned char const* signature,
                         unsigned int size, unsigned int) {
    if (!hash || !signature) throw QzException(QzErr::MissingObject);
    QzBuffer digest;
    hash->getHashValue(digest);
    // Judges the signature alone; revocation and the validity period are left to check.
    return pgpKey->material().verify(hash->getAlgorithmID(), digest, signature, size);
}

void PGPCert::exportKey(QzSession*, CryptoKey*, QzBuffer&, unsigned int) {
    throw QzException(QzErr::NotSupported);
}

CryptoKeyPtr PGPCert::importKey(QzSession*, unsigned char const*, unsigned int, unsigned int) {
    throw QzException(QzErr::NotSupported);
}

void PGPCert::clearPrivateKey() {
    pgpKey->material().lock();
}

uint32_t PGPCert::getHashMapId() {
    unsigned char const* const id = pgpKey->keyId();
    // Each octet is widened before its shift, so the top one does not run into a sign bit. An ID
    // ending in 44 55 66 77 gives 0x44556677.
    return (uint32_t{id[4]} << 24) | (uint32_t{id[5]} << 16) | (uint32_t{id[6]} << 8) | id[7];
}

std::vector<PGPCertPtr> qzPGPCertsOf(PGPKeyRing const& ring) {
    std::vector<PGPCertPtr> certificates;
    std::vector<QzPtr<PGPKey>> const& keys = ring.keys();
    try {
        // One primary key and the subkeys after it at a time; a subkey
        // carries its primary key's user IDs.
        for (std::size_t first = 0; first < keys.size();) {
            // Starting past first guarantees progress, even when the group opens with a subkey.
            std::size_t end = first + 1;
            while (end < keys.size() && !keys[end]->isPrimary())
                ++end;
            for (std::size_t k = first; k < end; ++k)
                if (!keys[k]->userIds().empty())
                    certificates.push_back(PGPCert::create(keys[k], 0));
            for (std::size_t k = first; k < end; ++k)
                for (std::size_t u = 1; u < keys[k]->userIds().size(); ++u)
                    certificates.push_back(PGPCert::create(keys[k], u));
            first = end;
        }
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    return certificates;
}
