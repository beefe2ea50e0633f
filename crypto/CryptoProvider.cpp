/*
 * Maps the ids of one constant algorithm table to OpenSSL digests and ciphers, and builds
 * algorithms, hashes, keys and transforms from them. The handle slots are process-wide and guarded
 * by g_tableMutex; the mask of enabled rows belongs to each provider. Asking for a row handle or
 * an algorithm fills the slots if need be, and the last provider's destructor empties them.
 * createAlgorithm picks an enabled row, checks it against the FIPS flag and copies the handles
 * into a new object, on which createHash builds. The free lookup functions read the table without
 * any provider's mask.
 */
#include "crypto/CryptoProvider.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslconf.h>
#include <openssl/rand.h>

#include <climits>
#include <mutex>
#include <string>

#include "crypto/CryptoAlgIterator.h"
#include "crypto/CryptoAlgorithm.h"
#include "crypto/CryptoCrypt.h"
#include "crypto/CryptoHash.h"
#include "crypto/CryptoKey.h"
#include "crypto/InitOpenSSL.h"
#include "foundation/object/QzErrors.h"

namespace {

constexpr uint32_t kErrOpenSSL = 500;
constexpr uint32_t kErrUnknownAlgorithm = 509;
constexpr uint32_t kErrNotInFips = 510;

// Handle slots: one digest per hash, a pair (mode 0 CBC, mode 1 CFB) per
// distinct cipher. The getters give OpenSSL's static method tables, which
// resolve through the loaded providers when a context is initialised.
struct SlotSource {
    // Getter addresses, not their results, so the table can be constexpr and calls nothing in
    // OpenSSL until fillSlotsLocked.
    EVP_MD const* (*digest)();
    EVP_CIPHER const* (*cipher[2])();
};

// The values index kSlotSources and g_slots and are stored in the g_algs rows, so a new entry must
// take the same position here and in kSlotSources.
enum Slot : uint8_t {
    kSha1,
    kSha256,
    kSha384,
    kSha512,
    kMd5,
    kAes256,
    kAes192,
    kAes128,
    kDes3,
    kDes2,
    kDes,
    kRc2_128,
    kRc2_64,
    kRc2_40,
    kRc4,
    kCast5,
    kIdea,
    kSlotCount
};

constexpr SlotSource kSlotSources[kSlotCount] = {
    {EVP_sha1, {nullptr, nullptr}},
    {EVP_sha256, {nullptr, nullptr}},
    {EVP_sha384, {nullptr, nullptr}},
    {EVP_sha512, {nullptr, nullptr}},
    {EVP_md5, {nullptr, nullptr}},
    {nullptr, {EVP_aes_256_cbc, EVP_aes_256_cfb128}},
    {nullptr, {EVP_aes_192_cbc, EVP_aes_192_cfb128}},
    {nullptr, {EVP_aes_128_cbc, EVP_aes_128_cfb128}},
    {nullptr, {EVP_des_ede3_cbc, EVP_des_ede3_cfb64}},
    {nullptr, {EVP_des_ede_cbc, nullptr}},
    {nullptr, {EVP_des_cbc, nullptr}},
    {nullptr, {EVP_rc2_cbc, nullptr}},
    {nullptr, {EVP_rc2_64_cbc, nullptr}},
    {nullptr, {EVP_rc2_40_cbc, nullptr}},
    {nullptr, {EVP_rc4, nullptr}},
    {nullptr, {EVP_cast5_cbc, EVP_cast5_cfb64}},
#ifndef OPENSSL_NO_IDEA
    {nullptr, {EVP_idea_cbc, EVP_idea_cfb64}},
#else
    {nullptr, {nullptr, nullptr}},  // compiled out of this OpenSSL: the row stays unavailable
#endif
};

// The process-wide table state. All of it is trivially destructible, so a
// provider that outlives static destruction still finds it in order.
std::mutex g_tableMutex;
unsigned int g_providerCount = 0;                     // live providers
bool g_rowsFilled = false;                            // the slots hold what OpenSSL serves
CryptoAlgorithm::Handles g_slots[kSlotCount];         // filled on first use while providers live
void const* g_rowHandles[CryptoProvider::kAlgCount];  // mode 0 handle of each row, or null
// Separate from OpenSSL's own FIPS property: qzEnterFIPSMode switches that one and leaves this
// flag to qzSetFIPS.
std::atomic<bool> g_fipsFlag{false};

// A getter's method counts only when the loaded providers can fetch it under
// the current default properties.
EVP_MD const* availableDigest(EVP_MD const* (*getter)()) {
    if (!getter) return nullptr;
    EVP_MD const* md = getter();
    // The fetch is only a probe. Null properties mean the current defaults, so the answer can
    // change once FIPS fetching is on. The fetched object is freed below; the static method
    // returned instead needs no freeing.
    EVP_MD* fetched = md ? EVP_MD_fetch(nullptr, EVP_MD_get0_name(md), nullptr) : nullptr;
    if (!fetched) {
        // A refused algorithm is an ordinary result here, and its errors must not stay in the
        // thread's queue for a later, unrelated OpenSSL call to report.
        ERR_clear_error();
        return nullptr;
    }
    EVP_MD_free(fetched);
    return md;
}

// A cipher that "default" does not serve is asked of "legacy", which is
// loaded for it.
EVP_CIPHER const* availableCipher(EVP_CIPHER const* (*getter)()) {
    if (!getter) return nullptr;
    EVP_CIPHER const* cipher = getter();
    if (!cipher) return nullptr;
    EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, EVP_CIPHER_get0_name(cipher), nullptr);
    if (!fetched) {
        ERR_clear_error();
        if (InitOpenSSL::loadLegacy())
            fetched = EVP_CIPHER_fetch(nullptr, EVP_CIPHER_get0_name(cipher), nullptr);
    }
    if (!fetched) {
        ERR_clear_error();
        return nullptr;
    }
    EVP_CIPHER_free(fetched);
    return cipher;
}

// Caller holds g_tableMutex.
void fillSlotsLocked() {
    for (unsigned int s = 0; s < kSlotCount; ++s) {
        g_slots[s].digest = availableDigest(kSlotSources[s].digest);
        g_slots[s].cipher[0] = availableCipher(kSlotSources[s].cipher[0]);
        g_slots[s].cipher[1] = availableCipher(kSlotSources[s].cipher[1]);
    }
    // Row handles are copies of slot pointers, so they are rebuilt whenever the slots are. A hash
    // row takes its digest; a cipher row has none and takes its mode 0 cipher.
    for (unsigned int r = 0; r < CryptoProvider::kAlgCount; ++r) {
        CryptoAlgorithm::Handles const& slot = g_slots[CryptoProvider::g_algs[r].slot];
        g_rowHandles[r] = slot.digest ? static_cast<void const*>(slot.digest)
                                      : static_cast<void const*>(slot.cipher[0]);
    }
}

// Caller holds g_tableMutex. The table is filled when a row is first asked
// for, not when the first provider is made: a process that never encrypts
// or hashes through it (every session is a provider) never starts OpenSSL.
void ensureRowsLocked() {
    if (g_rowsFilled || g_providerCount == 0) return;
    InitOpenSSL::init();
    fillSlotsLocked();
    g_rowsFilled = true;
}

// Caller holds g_tableMutex. Algorithm objects keep their own copies.
void clearRowsLocked() {
    for (void const*& handle : g_rowHandles)
        handle = nullptr;
    for (CryptoAlgorithm::Handles& slot : g_slots)
        slot = CryptoAlgorithm::Handles();
    g_rowsFilled = false;
}

// Fills the whole buffer and returns 1, or throws; the result never signals a failure. After a
// throw, earlier chunks may already be written.
int fillRandom(void* buffer, unsigned int size, int (*generate)(unsigned char*, int)) {
    if (!buffer || size == 0) throw QzException(QzErr::InvalidArgument);
    InitOpenSSL::init();
    auto* out = static_cast<unsigned char*>(buffer);
    // RAND_bytes counts in int; a 32-bit size may exceed it.
    constexpr unsigned int kChunk = 1u << 30;
    // A size of 0xC0000000 does not fit an int, so it goes out as three calls of 0x40000000 bytes.
    // A size of 0x40000001 takes two calls, the second for one byte.
    while (size > 0) {
        unsigned int const n = size < kChunk ? size : kChunk;
        if (generate(out, static_cast<int>(n)) != 1) {
            ERR_clear_error();
            throw QzException(kErrOpenSSL);
        }
        out += n;
        size -= n;
    }
    return 1;
}

}  // namespace

// Flags: see QzAlgFlag. Rows sharing a slot (the RC2 families, the three RC4
// lengths) share one handle pair.
std::array<CryptoProvider::QzAlg, CryptoProvider::kAlgCount> const CryptoProvider::g_algs = {{
    {L"SHA-1", 0x8004, 160, 0x054, 40, kSha1},
    {L"SHA-256", 0x800C, 256, 0x0F0, 63, kSha256},
    {L"SHA-384", 0x800D, 384, 0x0F0, 63, kSha384},
    {L"SHA-512", 0x800E, 512, 0x0F0, 63, kSha512},
    {L"MD5", 0x8003, 128, 0x014, 40, kMd5},
    {L"AES (256-bit)", 0x6610, 256, 0x45B, 51, kAes256},
    {L"AES (192-bit)", 0x660F, 192, 0x45B, 51, kAes192},
    {L"AES (128-bit)", 0x660E, 128, 0x45B, 51, kAes128},
    {L"3DES (168-bit)", 0x6603, 168, 0x457, 50, kDes3},
    {L"3DES (112-bit)", 0x6609, 112, 0x015, 50, kDes2},
    {L"DES", 0x6601, 56, 0x015, 50, kDes},
    {L"RC2 (128-bit)", 0x6702, 128, 0x005, 51, kRc2_128},
    {L"RC2 (64-bit)", 0x6702, 64, 0x005, 52, kRc2_64},
    {L"RC2 (40-bit)", 0x6702, 40, 0x005, 51, kRc2_40},
    {L"RC2 (128-bit)", 0x6602, 128, 0x005, 50, kRc2_128},
    {L"RC2 (64-bit)", 0x6602, 64, 0x005, 50, kRc2_64},
    {L"RC2 (40-bit)", 0x6602, 40, 0x005, 50, kRc2_40},
    {L"RC4 (128-bit)", 0x6801, 128, 0x005, 50, kRc4},
    {L"RC4 (64-bit)", 0x6801, 64, 0x005, 50, kRc4},
    {L"RC4 (40-bit)", 0x6801, 40, 0x005, 50, kRc4},
    {L"CAST 5 (128-bit)", 0x6706, 128, 0x411, 51, kCast5},
    {L"IDEA (128-bit)", 0x6705, 128, 0x411, 51, kIdea},
}};

// The enabled mask starts at 0, so createAlgorithm finds no row until initAlgs has run.
CryptoProvider::CryptoProvider() {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    ++g_providerCount;
}

CryptoProvider::~CryptoProvider() {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (g_providerCount > 0 && --g_providerCount == 0) clearRowsLocked();
}

void* CryptoProvider::getInterface(unsigned int id) {
    return qzAnswer<QzCryptoProvider>(this, id);
}

void CryptoProvider::initAlgs(unsigned int const* masks, unsigned int count) {
    // With 22 rows this is 0x3FFFFF, one bit per row in table order. A masks[0] of 0x21 leaves
    // rows 0 and 5, SHA-1 and 256-bit AES, and bits 22 and up drop out. Reordering g_algs
    // therefore changes what a given mask selects. The form holds for at most 31 rows, as shifting
    // a 32-bit value by 32 is undefined.
    uint32_t bits = (1u << kAlgCount) - 1;
    if (masks && count > 0) bits &= masks[0];
    enabled.store(bits, std::memory_order_relaxed);
}

void const* CryptoProvider::rowHandle(unsigned int row) {
    if (row >= kAlgCount) return nullptr;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    ensureRowsLocked();
    return g_rowHandles[row];
}

// The caller guarantees row < kAlgCount. The lock covers only the copying of the handles; the
// object is created after it is released.
QzCryptoAlgPtr CryptoProvider::makeAlgorithm(unsigned int row) {
    CryptoAlgorithm::Handles handles;
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        ensureRowsLocked();
        // Without a mode 0 handle both modes stay empty, even if the slot has a CFB cipher, and
        // the row still goes on to create.
        if (g_rowHandles[row]) handles = g_slots[g_algs[row].slot];
    }
    return QzCryptoAlgPtr(CryptoAlgorithm::create(g_algs[row], handles).get());
}

QzCryptoAlgIteratorPtr CryptoProvider::algorithmIterator(unsigned int kind) {
    return qzMake<CryptoAlgIterator>(this, kind);
}

QzCryptoAlgPtr CryptoProvider::createAlgorithm(unsigned int id, unsigned int bits) {
    for (unsigned int row = 0; row < kAlgCount; ++row) {
        QzAlg const& alg = g_algs[row];
        if (!isEnabled(row) || alg.id != id) continue;
        // Id 0x6702 stands in three rows of 128, 64 and 40 bits; unless the row is flagged IdOnly,
        // bits picks between them.
        if (!(alg.flags & QzAlgFlag::IdOnly) && alg.bits != bits) continue;
        // The first match decides: if FIPS mode bars it, the search ends with 510 and later rows
        // are not tried.
        if (!qzIsAlgorithmValid(alg)) throw QzException(kErrNotInFips);
        return makeAlgorithm(row);
    }
    // An unknown id, an unlisted key length and a row disabled by the mask all end here with the
    // same code.
    throw QzException(kErrUnknownAlgorithm);
}

int CryptoProvider::getRandom(void* buffer, unsigned int size) {
    return fillRandom(buffer, size, RAND_bytes);
}

int CryptoProvider::getPrivateRandom(void* buffer, unsigned int size) {
    return fillRandom(buffer, size, RAND_priv_bytes);
}

QzHashPtr CryptoProvider::createHash(unsigned int id) {
    // No row has 0 bits, so a length of 0 matches only rows flagged IdOnly; a hash row added to
    // the table needs that flag to be found.
    QzCryptoAlgPtr algorithm = createAlgorithm(id, 0);
    return QzHashPtr(CryptoHash::create(this, algorithm.get()).get());
}

QzPtr<CryptoKey, CryptoKey> CryptoProvider::createKey(unsigned int algId, QzHash* hash,
                                                      unsigned int bits, bool keyDataSet) {
    QzPtr<CryptoKey, CryptoKey> key = qzMake<CryptoKey>(this, nullptr);
    key->setKeyDataSet(keyDataSet);
    key->derive(algId, hash, bits);
    return key;
}

QzPtr<CryptoKey, CryptoKey> CryptoProvider::createKey(unsigned int algId, unsigned char const* data,
                                                      unsigned int size, unsigned int bits,
                                                      int mode) {
    QzPtr<CryptoKey, CryptoKey> key = qzMake<CryptoKey>(this, nullptr);
    key->setKeyData(true, algId, data, size, bits, mode);
    return key;
}

QzDataTransformPtr CryptoProvider::createTransform(bool encrypt, CryptoKey* key, void const* iv,
                                                   unsigned int ivSize, void const* extra,
                                                   unsigned int extraSize) {
    if (!key) throw QzException(QzErr::MissingObject);
    QzPtr<CryptoCrypt> made;
    if (encrypt) {
        made = qzMake<CryptoEncrypt>(key);
    } else {
        // 3 stays for a key without an OpenSSL handle or cipher. Otherwise the block size chooses:
        // 16 gives 5, and 1, as for a stream cipher, gives 1.
        unsigned int bits = 3;
        if (qzIsAlgData(key->getAlgorithm()) && key->cipher())
            bits = key->getBlockSize() > 1 ? 5 : 1;
        made = qzMake<CryptoDecrypt>(key, bits);
    }
    QzDataTransformPtr transform(made);
    made->init(iv, ivSize, extra, extraSize);
    return transform;
}

bool qzIsFIPS() noexcept {
    return g_fipsFlag.load();
}

void qzSetFIPS() noexcept {
    g_fipsFlag.store(true);
}

bool qzEnterFIPSMode() {
    if (!InitOpenSSL::enterFIPS()) return false;
    // Handles taken before the switch were judged by the default provider.
    std::lock_guard<std::mutex> lock(g_tableMutex);
    // Tested after the switch and under the lock, so rows another thread filled meanwhile are
    // probed again. Unfilled rows can wait for ensureRowsLocked, which then probes under the new
    // properties. Refilling may turn handles null where the FIPS provider lacks the algorithm, as
    // with MD5.
    if (g_rowsFilled) fillSlotsLocked();
    return true;
}

bool qzIsAlgorithmValid(QzCryptoAlg* alg) noexcept {
    return qzIsAlgorithmValid(alg, qzIsFIPS());
}

bool qzIsAlgorithmValid(QzCryptoAlg* alg, bool fips) noexcept {
    if (!alg) return false;
    return (alg->flags() & QzAlgFlag::Fips) || !fips;
}

bool qzIsAlgorithmValid(CryptoProvider::QzAlg const& row) noexcept {
    return qzIsAlgorithmValid(row, qzIsFIPS());
}

bool qzIsAlgorithmValid(CryptoProvider::QzAlg const& row, bool fips) noexcept {
    return (row.flags & QzAlgFlag::Fips) || !fips;
}

// Judging one row is enough while rows sharing an id carry equal flags, as the RC2 and RC4 rows
// do; keep them equal when editing the table.
bool qzIsAlgorithmValid(unsigned int id, bool fips) noexcept {
    for (CryptoProvider::QzAlg const& row : CryptoProvider::g_algs)
        if (row.id == id) return qzIsAlgorithmValid(row, fips);
    return false;
}

bool qzIsAlgorithmValid(unsigned int id, CryptoProvider::QzAlg const** found) noexcept {
    // Both an unknown id and one barred by FIPS mode return false; found tells them apart, since a
    // barred row is still stored.
    if (found) *found = nullptr;
    for (CryptoProvider::QzAlg const& row : CryptoProvider::g_algs) {
        if (row.id != id) continue;
        if (found) *found = &row;
        return qzIsAlgorithmValid(row);
    }
    return false;
}

bool qzIsAlgData(QzCryptoAlg* alg, bool, int) noexcept {
    return alg && alg->data();
}

wchar_t const* qzGetCryptoAlgName(unsigned int id, unsigned int bits) noexcept {
    for (CryptoProvider::QzAlg const& row : CryptoProvider::g_algs)
        if (row.id == id && ((row.flags & QzAlgFlag::IdOnly) || row.bits == bits)) return row.name;
    return nullptr;
}

wchar_t const* qzGetCryptoMethodName(QzString& out, Qz_ENCRYPT_METHOD method, unsigned int bits) {
    out.truncate(0);
    switch (method) {
        case Qz_ENCRYPT_NONE:
            break;
        case Qz_ENCRYPT_TRADITIONAL:
            out.append(L"Traditional");
            break;
        case Qz_ENCRYPT_AE1:
        case Qz_ENCRYPT_AE2:
            // AE1 with 256 bits gives "AE-1 (256-bit)".
            out.append(method == Qz_ENCRYPT_AE1 ? L"AE-1 (" : L"AE-2 (");
            out.append(std::to_wstring(bits).c_str());
            out.append(L"-bit)");
            break;
        default:
            // Other methods are looked up as algorithm ids: 0x6610 with 256 gives "AES (256-bit)",
            // and an id without a matching row leaves out empty.
            if (wchar_t const* name = qzGetCryptoAlgName(method, bits)) out.append(name);
            break;
    }
    return out;
}
