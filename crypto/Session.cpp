// The session: creation, locale, paths, flags and FIPS mode, the key
// passphrase listener, the compression-method and algorithm registries and
// the objects it makes. Its stores are in SessionStores.cpp.
#include "crypto/Session.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr unsigned int kPathCount = 3;
// Bits that setFlags may clear, and bits that it may set.
constexpr uint32_t kClearable = 0xFFFF7C7Fu;
constexpr uint32_t kSettable = 0xFFFF7FFFu;

std::atomic<QzCompressMethodLister> g_compressMethodLister{nullptr};
std::atomic<QzCryptoMethodFactory> g_cryptoMethodFactory{nullptr};

struct FreeMalloc {
    void operator()(char* p) const noexcept { std::free(p); }
};

std::string resolvedPath(char const* path) {
    std::unique_ptr<char, FreeMalloc> real(realpath(path, nullptr));
    return real ? std::string(real.get()) : std::string();
}

// path as an absolute folder: taken from the current folder when relative,
// resolved by realpath where it exists, else normalised by its text alone.
QzString absoluteFolder(wchar_t const* path) {
    QzString joined;
    if (path[0] != L'/') {
        int error = 0;
        std::string const current = qzfs::currentFolder(error);
        // A folder that cannot be made absolute is refused, not kept relative.
        if (current.empty()) qzfs::throwError(error, path);
        joined = qzfs::wide(current);
        joined.append(L"/");
    }
    joined.append(path);

    std::string const real = resolvedPath(qzfs::narrow(joined.c_str()).c_str());
    if (!real.empty()) return qzfs::wide(real);
    QzString out;
    qzFileNameTrimName(out, joined.c_str(), Qz_OS_LOCAL, QZ_TRIM_TRAILING_SLASH);
    if (out.isEmpty()) out = L"/";
    return out;
}

bool openSSLInFIPSMode() {
    return EVP_default_properties_is_fips_enabled(nullptr) != 0;
}

// Looks for a FIPS provider that passes its self-test, in a library context
// of its own so that the process's default context stays as it is.
bool probeFIPSProvider() {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (!context) return false;
    // The provider's module settings come from the configuration.
    if (char* config = CONF_get1_default_config_file()) {
        OSSL_LIB_CTX_load_config(context, config);
        OPENSSL_free(config);
    }
    OSSL_PROVIDER* fips = OSSL_PROVIDER_try_load(context, "fips", 1);
    bool const usable = fips && OSSL_PROVIDER_self_test(fips) == 1;
    if (fips) OSSL_PROVIDER_unload(fips);
    OSSL_LIB_CTX_free(context);
    ERR_clear_error();
    return usable;
}

}  // namespace

// ---- build text, factories ------------------------------------------------

char const* qzGetBuildStringTessel() {
    return "@(#)velborc archive library 0.1.0 build 1";
}

QzSessionPtr qzCreateSession(wchar_t const* locale) {
    [[maybe_unused]] static char const* const buildText = qzGetBuildStringTessel();
    return QzSessionPtr(Session::create(locale).get());
}

QzCompressMethodLister qzSetCompressMethodLister(QzCompressMethodLister lister) noexcept {
    return g_compressMethodLister.exchange(lister);
}

QzCryptoMethodFactory qzRegisterCryptoMethodFactory(QzCryptoMethodFactory factory) {
    return g_cryptoMethodFactory.exchange(factory);
}

bool qzResolveProgramFolder(QzString& out, char const* program) {
    out = QzString();
    if (!program || !*program) return false;
    std::string const real = resolvedPath(program);
    if (real.empty()) return false;
    // realpath's answer is absolute: there is always a "/".
    size_t const slash = real.rfind('/');
    out = qzfs::wide(slash == 0 ? std::string("/") : real.substr(0, slash));
    return true;
}

// ---- certificate stack ----------------------------------------------------

void STACK_OF_X509_Auto::clear() noexcept {
    if (!stack) return;
    if (owns)
        sk_X509_pop_free(stack, X509_free);
    else
        sk_X509_free(stack);
    stack = nullptr;
}

void STACK_OF_X509_Auto::reset(STACK_OF(X509) * taken) noexcept {
    if (taken == stack) return;
    clear();
    stack = taken;
}

STACK_OF(X509) * STACK_OF_X509_Auto::release() noexcept {
    STACK_OF(X509)* handed = stack;
    stack = nullptr;
    return handed;
}

// ---- lifecycle ------------------------------------------------------------

Session::Session(wchar_t const* localeText) : locale(localeText) {
    if (auto const make = qzGetCertServices().createDatabase) database = make();
}

// Members go in reverse order: the database first, then the trust material,
// the store cache, the listener, the paths and the locale; then the weak
// pointer is cleared (QzImplements), and the provider goes last.
Session::~Session() = default;

QzPtr<Session, Session> Session::create(wchar_t const* locale) {
    QzPtr<Session, Session> session = qzMake<Session>(locale);

    session->setFlags(QzSessionFlag::KeyRings | QzSessionFlag::Started, 0);
    (void)session->getCryptoAlgIterator(0);  // enables the whole algorithm table
    // Made now, before anyone else can ask for it from another thread.
    auto const weak = session->getWeakPoiner();
    if (session->database) session->database->setSession(weak);

    QzString folder;
    if (qzResolveProgramFolder(folder)) {
        QzCriticalSection hold(session->lock);
        session->paths[0] = std::move(folder);
    }
    return session;
}

void* Session::getInterface(unsigned int id) {
    return qzAnswer<QzSession, Session, QzCryptoProvider, CryptoProvider>(this, id);
}

wchar_t const* Session::getLocale() const {
    return locale.c_str();
}

// ---- registries -----------------------------------------------------------

QzCompressMethodIteratorPtr Session::getCompressMethodIterator(unsigned int mask) {
    QzCriticalSection hold(lock);
    QzCompressMethodIteratorPtr result;
    try {
        std::vector<QzCompressMethod const*> offered;
        if (QzCompressMethodLister const list = g_compressMethodLister.load()) list(mask, offered);
        qzCreateIterator(result, offered);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    return result;
}

QzCryptoAlgIteratorPtr Session::getCryptoAlgIterator(unsigned int kind) {
    QzCriticalSection hold(lock);
    initAlgs(nullptr, 0);
    return algorithmIterator(kind);
}

// ---- paths ----------------------------------------------------------------

wchar_t const* Session::getPath(unsigned int index) const {
    if (index >= kPathCount) throw QzException(QzErr::InvalidArgument);
    QzCriticalSection hold(lock);
    return paths[index].c_str();
}

void Session::setPath(wchar_t const* path, unsigned int index) {
    if (index >= kPathCount) throw QzException(QzErr::InvalidArgument);
    // Later subsystems read option files and load a codec library from the
    // program's folder: it is never relative, so never depends on where the
    // program happens to be started.
    QzString value;
    if (path && *path) value = index == 0 ? absoluteFolder(path) : QzString(path);
    QzCriticalSection hold(lock);
    paths[index] = std::move(value);
}

// ---- flags and FIPS mode --------------------------------------------------

uint32_t Session::reportedFlags(uint32_t stored) const {
    if (checkFIPS140Mode()) return (stored & ~QzSessionFlag::FIPSFailed) | 0x180u;
    stored &= ~(QzSessionFlag::FIPS | QzSessionFlag::FIPSCapable);
    return isFIPS140Capable() ? stored | QzSessionFlag::FIPSCapable : stored;
}

uint32_t Session::changedFlags(uint32_t stored, unsigned int value, unsigned int mask) const {
    uint32_t next = (stored & ~(mask & kClearable)) | (value & kSettable);
    if (next & QzSessionFlag::FIPS) {
        if (!openSSLInFIPSMode() && !qzEnterFIPSMode())
            next |= QzSessionFlag::FIPSFailed;
        else if (openSSLInFIPSMode())
            qzSetFIPS();
    }
    // A request, never a stored state; clearing it never leaves FIPS mode.
    return next & ~QzSessionFlag::FIPS;
}

uint32_t Session::getFlags() const {
    QzCriticalSection hold(lock);
    return reportedFlags(flags.load());
}

void Session::setFlags(unsigned int value, unsigned int mask) {
    QzCriticalSection hold(lock);
    flags.store(changedFlags(flags.load(), value, mask));
}

uint32_t Session::getRealFlags() const {
    return reportedFlags(flags.load());
}

void Session::setRealFlags(unsigned int value, unsigned int mask) {
    flags.store(changedFlags(flags.load(), value, mask));
}

unsigned int Session::setFIPS140Mode(unsigned short on) {
    if (on != 1) return 0;
    if (!openSSLInFIPSMode() && !qzEnterFIPSMode()) return 3;
    if (!openSSLInFIPSMode()) return 0;
    qzSetFIPS();
    return 1;
}

bool Session::checkFIPS140Mode() {
    return openSSLInFIPSMode() && qzIsFIPS();
}

bool Session::isFIPS140Capable() {
    static bool const capable = probeFIPSProvider();
    return capable || checkFIPS140Mode();
}

// ---- listener and objects -------------------------------------------------

void Session::setKeyPasswordListener(QzPasswordListener* listener) {
    QzPtr<QzPasswordListener, QzPasswordListener> previous;
    {
        QzCriticalSection hold(lock);
        previous = std::move(keyPasswordListener);
        keyPasswordListener = listener;
    }
}

QzPasswordListener* Session::getKeyPasswordListener() const {
    QzCriticalSection hold(lock);
    return keyPasswordListener.get();
}

QzPtr<QzObject, QzObject> Session::createObject(unsigned int id, void*) {
    switch (id) {
        case QzIid::CertificateStore: {
            QzCertificateStorePtr store = createMemStore(nullptr, Qz_STORE_KIND_MEMORY);
            return QzPtr<QzObject, QzObject>(store.get());
        }
        case QzIid::CertificateLdap: {
            auto const make = qzGetCertServices().createLdap;
            if (!make) return QzPtr<QzObject, QzObject>();
            QzCertificateLdapPtr source = make(this);
            return QzPtr<QzObject, QzObject>(source.get());
        }
        default:
            return QzPtr<QzObject, QzObject>();
    }
}

QzCryptoMethodPtr Session::createMethod() {
    QzCryptoMethodFactory const make = g_cryptoMethodFactory.load();
    return make ? make(this) : QzCryptoMethodPtr();
}
