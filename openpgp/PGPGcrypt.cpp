#include "openpgp/PGPGcrypt.h"

#include <gcrypt.h>

#include <mutex>

#include "foundation/object/QzException.h"
#include "openpgp/PGPErrors.h"

namespace {

// Room for a few private keys of 4096 bits and their expressions at once.
constexpr int kSecurePool = 65536;

}  // namespace

void qzInitGcrypt() {
    static std::once_flag once;
    static bool usable = false;
    std::call_once(once, [] {
        // Another part of the process may have started it already.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            usable = true;
            return;
        }
        if (!gcry_check_version(GCRYPT_VERSION)) return;
        // Where memory cannot be locked the pool still wipes; the library
        // need not say so on standard error.
        gcry_control(GCRYCTL_DISABLE_SECMEM_WARN, 0);
        gcry_control(GCRYCTL_INIT_SECMEM, kSecurePool, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        usable = true;
    });
    if (!usable) throw QzException(QzPGPErr::UnsupportedAlgorithm);
}
