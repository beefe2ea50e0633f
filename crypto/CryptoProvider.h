#pragma once
// The crypto provider over OpenSSL and the one table of ciphers and hashes the
// system may use. The session, every certificate and the process-wide default
// provider derive from CryptoProvider and supply the reference count (through
// QzImplements). Free functions answer questions about the table without a
// provider.
#include <array>
#include <atomic>
#include <cstdint>

#include "crypto/QzCryptoProvider.h"
#include "crypto/QzDataTransform.h"
#include "crypto/QzEncryptMethod.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class CryptoKey;

class CryptoProvider : public QzCryptoProvider {
  public:
    static constexpr QzIidOf<CryptoProvider> kIid{QzIid::CryptoProviderClass};

    // One row of the algorithm table. Its OpenSSL handle is not part of the
    // constant row: it lives in the process-wide handle slots, filled while
    // providers exist (rowHandle).
    struct QzAlg {
        wchar_t const* name;
        uint32_t id;
        uint32_t bits;  // key length; for a hash the digest length
        uint32_t flags;
        uint32_t version;  // ZIP version needed to extract, major * 10 + minor
        uint8_t slot;      // index of the row's handle slot
    };
    static constexpr unsigned int kAlgCount = 22;
    static std::array<QzAlg, kAlgCount> const g_algs;

    CryptoProvider(CryptoProvider const&) = delete;
    CryptoProvider& operator=(CryptoProvider const&) = delete;

    // 15 gives the provider; every other number null.
    void* getInterface(unsigned int id) override;
    QzCryptoAlgIteratorPtr algorithmIterator(unsigned int kind) override;
    QzCryptoAlgPtr createAlgorithm(unsigned int id, unsigned int bits) override;
    int getRandom(void* buffer, unsigned int size) override;
    // As getRandom, from OpenSSL's private generator: for keys and other
    // secrets, so that they never share a stream with public IVs and salts.
    int getPrivateRandom(void* buffer, unsigned int size);

    // A digest of the table: createAlgorithm(id, 0), then a CryptoHash.
    QzHashPtr createHash(unsigned int id);

    // A key of that algorithm derived from a provider hash (CryptoKey::derive;
    // random key bytes when hash is null). keyDataSet is recorded in the key.
    QzPtr<CryptoKey, CryptoKey> createKey(unsigned int algId, QzHash* hash, unsigned int bits,
                                          bool keyDataSet);
    // A key of that algorithm from raw bytes (CryptoKey::setKeyData).
    QzPtr<CryptoKey, CryptoKey> createKey(unsigned int algId, unsigned char const* data,
                                          unsigned int size, unsigned int bits, int mode);
    // An encrypting (true) or decrypting transform over key, with iv stored
    // in the key when given. No key 102.
    QzDataTransformPtr createTransform(bool encrypt, CryptoKey* key, void const* iv,
                                       unsigned int ivSize, void const* extra,
                                       unsigned int extraSize);

    // Enables all rows, then ANDs in the first mask word when masks and a
    // non-zero count are given (one word holds every row).
    void initAlgs(unsigned int const* masks, unsigned int count);
    bool isEnabled(unsigned int row) const noexcept {
        return row < kAlgCount && (enabled.load(std::memory_order_relaxed) >> row) & 1u;
    }

    // The mode 0 handle of a row while providers exist; null when no provider
    // lives or this OpenSSL cannot serve the row.
    static void const* rowHandle(unsigned int row);

  protected:
    CryptoProvider();
    virtual ~CryptoProvider();

  private:
    friend class CryptoAlgIterator;
    // A new algorithm object of the row with the row's current handles.
    static QzCryptoAlgPtr makeAlgorithm(unsigned int row);

    std::atomic<uint32_t> enabled{0};
};

using CryptoProviderPtr = QzPtr<CryptoProvider, CryptoProvider>;

// The process-wide default provider with all rows enabled, made on first use
// and released at exit.
CryptoProviderPtr qzGetDefaultProvider();

// The library's FIPS flag: set once FIPS mode was switched on, never cleared.
bool qzIsFIPS() noexcept;
void qzSetFIPS() noexcept;

// The OpenSSL side of switching FIPS 140 mode on: true when OpenSSL now
// fetches from its FIPS provider (the table's handles are then taken from it).
// False, with nothing changed, when this OpenSSL has no working FIPS provider.
// The library's flag is left to the caller (qzSetFIPS).
bool qzEnterFIPSMode();

// Whether an algorithm may be used now: true for a row allowed in FIPS mode,
// otherwise only while FIPS mode (the flag, or the given fips argument) is off.
bool qzIsAlgorithmValid(QzCryptoAlg* alg) noexcept;
bool qzIsAlgorithmValid(QzCryptoAlg* alg, bool fips) noexcept;
bool qzIsAlgorithmValid(CryptoProvider::QzAlg const& row) noexcept;
bool qzIsAlgorithmValid(CryptoProvider::QzAlg const& row, bool fips) noexcept;
// By id, judged on the first row with that id; false for an unknown id.
bool qzIsAlgorithmValid(unsigned int id, bool fips) noexcept;
// As above with the FIPS flag; stores the row (or null) when row is given.
bool qzIsAlgorithmValid(unsigned int id, CryptoProvider::QzAlg const** row = nullptr) noexcept;

// True when the algorithm has an OpenSSL handle. The last two arguments are
// not used.
bool qzIsAlgData(QzCryptoAlg* alg, bool keyDataSet = false, int mode = 0) noexcept;

// The name of the first row of that id whose id alone names it or whose bits
// match; null when none.
wchar_t const* qzGetCryptoAlgName(unsigned int id, unsigned int bits) noexcept;
// The display name of an encryption method, written into out and returned.
wchar_t const* qzGetCryptoMethodName(QzString& out, Qz_ENCRYPT_METHOD method, unsigned int bits);
