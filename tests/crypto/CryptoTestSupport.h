#pragma once
// Helpers of the crypto tests: a double session that is its own crypto
// provider, a hash's value and an iterator's names, and whether a FIPS
// module is there.
#include <openssl/crypto.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crypto/CryptoProvider.h"
#include "foundation/QzHash.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "tests/support/SessionDouble.h"
#include "tests/support/TestText.h"

namespace cryptotest {

// Answers 123 (and 15) with its provider side, as the session does. With
// provider false it answers no provider at all.
class DoubleSession final : public testsupport::SessionDoubleOf<CryptoProvider> {
  public:
    explicit DoubleSession(bool provider = true) : hasProvider(provider) { initAlgs(nullptr, 0); }

    void* getInterface(unsigned int id) override {
        if (id == QzIid::Session) return static_cast<QzSession*>(this);
        if (!hasProvider) return nullptr;
        if (id == QzIid::CryptoProviderClass) return static_cast<CryptoProvider*>(this);
        if (id == QzIid::CryptoProvider) return static_cast<QzCryptoProvider*>(this);
        return nullptr;
    }

  private:
    ~DoubleSession() override = default;
    bool hasProvider;
};

using SessionPtr = QzPtr<DoubleSession, DoubleSession>;

inline SessionPtr makeSession(bool provider = true) {
    return SessionPtr(new DoubleSession(provider));
}

// The hash's value as lower-case hex.
inline std::string valueOf(QzHash& hash) {
    QzBuffer out;
    hash.getHashValue(out);
    return testsupport::toHex(out);
}

using Names = std::vector<std::wstring>;

// The names an iterator yields, in order.
inline Names namesOf(QzCryptoAlgIteratorPtr const& iterator) {
    Names names;
    while (QzCryptoAlgPtr alg = iterator->next())
        names.push_back(alg->name().c_str());
    return names;
}

// Whether this OpenSSL has a FIPS provider module on disk, judged without
// loading anything.
inline bool fipsModulePresent() {
    char const* dir = OPENSSL_info(OPENSSL_INFO_MODULES_DIR);
    if (!dir) return false;
    std::string module = std::string(dir) + "/fips.so";
    return access(module.c_str(), R_OK) == 0;
}

}  // namespace cryptotest
