#include "crypto/InitOpenSSL.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <mutex>

namespace {

struct Unload {
    void operator()(OSSL_PROVIDER* provider) const noexcept { OSSL_PROVIDER_unload(provider); }
};
using ProviderHandle = std::unique_ptr<OSSL_PROVIDER, Unload>;

// The providers this library loaded. A provider still loaded when OpenSSL
// cleans up at exit leaks what it fetched, so they are unloaded first: the
// holder is made after the loads have started OpenSSL (which registers its
// clean-up then), so its destructor runs before that clean-up.
struct LoadedProviders {
    ProviderHandle defaultProvider;
    ProviderHandle legacyProvider;
    ProviderHandle fipsProvider;  // set by enterFIPS, under g_fipsMutex
};

// "legacy" comes later, when a row needs it; loading any provider
// explicitly turns off the implicit "default", so that one is loaded first.
LoadedProviders loadProviders() {
    LoadedProviders loaded;
    loaded.defaultProvider.reset(OSSL_PROVIDER_load(nullptr, "default"));
    ERR_clear_error();
    return loaded;
}

// The initialisation of a function-local static is the once-control.
LoadedProviders& providers() {
    static LoadedProviders loaded = loadProviders();
    return loaded;
}

std::mutex g_fipsMutex;
std::once_flag g_legacyOnce;

}  // namespace

void InitOpenSSL::init() {
    providers();
}

bool InitOpenSSL::loadLegacy() {
    LoadedProviders& loaded = providers();
    std::call_once(g_legacyOnce, [&loaded] {
        loaded.legacyProvider.reset(OSSL_PROVIDER_load(nullptr, "legacy"));
        ERR_clear_error();
    });
    return loaded.legacyProvider != nullptr;
}

bool InitOpenSSL::legacyLoaded() {
    return loadLegacy();
}

bool InitOpenSSL::isFIPS() {
    init();
    return EVP_default_properties_is_fips_enabled(nullptr) != 0;
}

bool InitOpenSSL::enterFIPS() {
    LoadedProviders& loaded = providers();
    std::lock_guard<std::mutex> lock(g_fipsMutex);
    if (EVP_default_properties_is_fips_enabled(nullptr)) return true;

    ProviderHandle fips(OSSL_PROVIDER_try_load(nullptr, "fips", 1));
    if (!fips || !OSSL_PROVIDER_self_test(fips.get()) ||
        !EVP_default_properties_enable_fips(nullptr, 1)) {
        ERR_clear_error();
        return false;
    }
    // The mode counts as on only when the provider really serves a digest.
    EVP_MD* probe = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!probe) {
        EVP_default_properties_enable_fips(nullptr, 0);
        ERR_clear_error();
        return false;
    }
    EVP_MD_free(probe);
    loaded.fipsProvider = std::move(fips);
    return true;
}
