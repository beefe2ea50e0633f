#include "crypto/DefCryptoProvider.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "foundation/object/QzErrors.h"

namespace {

std::mutex g_defaultMutex;

CryptoProviderPtr& defaultProvider() {
    static CryptoProviderPtr provider;
    return provider;
}

void releaseDefaultProvider() {
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    defaultProvider() = nullptr;
}

}  // namespace

CryptoProviderPtr qzGetDefaultProvider() {
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    // The holder exists before the handler is registered, so the handler runs
    // first at exit and the holder's own destructor then finds it empty.
    CryptoProviderPtr& provider = defaultProvider();
    static bool const registered = (std::atexit(releaseDefaultProvider), true);
    (void)registered;
    if (!provider) {
        CryptoProviderPtr held = qzMake<DefCryptoProvider>();
        held.get()->initAlgs(nullptr, 0);
        provider = held;
    }
    return provider;
}
