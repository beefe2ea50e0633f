#pragma once
// Session (class 156): the QzSession of the process, its crypto provider,
// and the cache of the certificate stores it hands out - the stores of the
// local certificate database, the user's OpenPGP key rings read as stores,
// composites of them and empty in-memory stores - with the trust material
// built from the CA and ROOT stores for chain building.
//
// One non-recursive lock guards paths, flags, listener and stores; it is held
// for the whole of an operation, store creation included. Nothing called
// under it may call a locking operation of the session again.
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "crypto/CryptoProvider.h"
#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzString.h"
#include "foundation/object/QzWeakPointer.h"

class QzStream;

// Interface 14, the strong-encryption method of an item. Only its QzObject
// part stands here; the encryption subsystem completes it and registers the
// factory of its CryptoMethod.
class QzCryptoMethod : public QzObject {
  public:
    static constexpr QzIidOf<QzCryptoMethod> kIid{QzIid::CryptoMethod};

  protected:
    ~QzCryptoMethod() = default;
};

using QzCryptoMethodPtr = QzPtr<QzCryptoMethod, QzCryptoMethod>;
// CryptoMethod(session) with one reference; 101 when memory runs out.
using QzCryptoMethodFactory = QzCryptoMethodPtr (*)(QzSession* session);
// Installs the factory of Session::createMethod and returns the one it
// replaces. Called from above at start-up.
QzCryptoMethodFactory qzRegisterCryptoMethodFactory(QzCryptoMethodFactory factory);

// The compression methods the session offers come from the codec layer,
// which registers its lister here at start-up. The lister appends the
// methods whose capabilities share a bit with mask (0: all), in the order
// offered, as pointers into its process-wide table. Without one the session
// offers none. Returns the lister it replaces.
using QzCompressMethodLister = void (*)(unsigned int mask,
                                        std::vector<QzCompressMethod const*>& offered);
QzCompressMethodLister qzSetCompressMethodLister(QzCompressMethodLister lister) noexcept;

// Gives the foundation the hash factory (checksums by their small ids,
// every other hash through the session's crypto provider); called once at
// start-up (qzRegisterFormats).
void qzRegisterHashFactory();

// An OpenSSL certificate stack; with owns set it holds a reference to each
// element and frees them with it.
class STACK_OF_X509_Auto {
  public:
    explicit STACK_OF_X509_Auto(bool ownsElements) noexcept : owns(ownsElements) {}
    STACK_OF_X509_Auto(STACK_OF_X509_Auto const&) = delete;
    STACK_OF_X509_Auto& operator=(STACK_OF_X509_Auto const&) = delete;
    ~STACK_OF_X509_Auto() { clear(); }

    STACK_OF(X509) * get() const noexcept { return stack; }
    // Frees the stack (and, when owned, its elements); empty afterwards.
    void clear() noexcept;
    // Takes over a stack whose elements are held as owns says.
    void reset(STACK_OF(X509) * taken) noexcept;
    // Hands the stack to the caller; empty afterwards.
    STACK_OF(X509) * release() noexcept;

  private:
    STACK_OF(X509) * stack = nullptr;
    bool owns;
};

// The folder of the program file that program names, absolute and with
// every symbolic link and "." or ".." resolved (realpath). The running
// program's own file is "/proc/self/exe", whatever name it was started by.
// False, with out empty, when the file cannot be resolved.
bool qzResolveProgramFolder(QzString& out, char const* program = "/proc/self/exe");

class Session final : public QzImplements<QzSession, CryptoProvider, WeakSource<QzSession>> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<Session> kIid{QzIid::SessionClass};

    // A new session with one reference for the caller; its program folder
    // (path 0) is the running program's. Out of memory: 101.
    static QzPtr<Session, Session> create(wchar_t const* locale);

    // 30 and 156 give the session, 15 and 123 its crypto-provider side.
    void* getInterface(unsigned int id) override;

    wchar_t const* getLocale() const override;
    QzCompressMethodIteratorPtr getCompressMethodIterator(unsigned int mask) override;
    QzCryptoAlgIteratorPtr getCryptoAlgIterator(unsigned int kind) override;
    wchar_t const* getPath(unsigned int index) const override;
    // Path 0 is kept as an absolute folder: a relative text is taken from the
    // current folder, symbolic links are resolved where the folder exists,
    // "." and ".." components and a trailing "/" go. Other paths are kept as
    // given. A null or empty path leaves it unset.
    void setPath(wchar_t const* path, unsigned int index) override;
    uint32_t getFlags() const override;
    void setFlags(unsigned int value, unsigned int mask) override;
    // The previous listener is released after the lock is given up, so that
    // its destruction may use the session.
    void setKeyPasswordListener(QzPasswordListener* listener) override;
    QzPtr<QzObject, QzObject> createObject(unsigned int id, void* param) override;

    // Borrowed (no reference added); null when none is set.
    QzPasswordListener* getKeyPasswordListener() const;
    // A new strong-encryption method bound to this session; empty until the
    // encryption subsystem has registered its factory.
    QzCryptoMethodPtr createMethod();
    // The certificate database; null when none was registered.
    QzCertDatabase* getDatabase() const noexcept { return database.get(); }

    // getFlags and setFlags without the lock.
    uint32_t getRealFlags() const;
    void setRealFlags(unsigned int value, unsigned int mask);
    // 0 unless on is 1; 3 when FIPS mode cannot be entered; 1 when it is on.
    static unsigned int setFIPS140Mode(unsigned short on);
    // OpenSSL's FIPS mode is on and the library's FIPS flag is set.
    static bool checkFIPS140Mode();
    // Whether this OpenSSL has a FIPS provider that passes its self-test.
    static bool isFIPS140Capable();

    // Stores. createStore takes the lock; getStore and getKeyRingPGP expect
    // it held by their caller.
    QzCertificateStorePtr createStore(unsigned int type, wchar_t const* name);
    QzCertificateStorePtr getStore(unsigned int type, wchar_t const* name);
    QzPtr<QzStream, QzStream> getKeyRingPGP(unsigned int type);
    // The public key ring files a lookup reads, for a message: the one
    // named (by the path or the environment), else the defaults under the
    // home folder, joined by " or ".
    static QzString publicKeyRingsSearched(wchar_t const* named);
    // The trust material for chain building, built once from the ROOT and CA
    // stores and owned by the session. The store returned holds the ROOT
    // store's certificates, the only trust anchors, and the CRLs of both
    // stores; intermediates receives the CA store's certificates, which a
    // verification may use only as untrusted intermediates.
    X509_STORE* getStoreCA(STACK_OF(X509) * &intermediates);
    // A new empty in-memory store; with bit 31 of type, createStore(type,
    // null) is appended to it. Nothing is read from store.
    QzCertificateStorePtr createMemStore(QzCertificateStore* store, unsigned int type);

  private:
    struct X509StoreFree {
        void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
    };

    explicit Session(wchar_t const* localeText);
    ~Session() override;

    uint32_t reportedFlags(uint32_t stored) const;
    uint32_t changedFlags(uint32_t stored, unsigned int value, unsigned int mask) const;
    QzCertificateStorePtr makeCollection(uint32_t type);

    mutable QzAutoCriticalSection lock;
    std::atomic<uint32_t> flags{QzSessionFlag::Started};
    QzString locale;
    std::array<QzString, 3> paths;
    QzPtr<QzPasswordListener, QzPasswordListener> keyPasswordListener;
    std::map<uint32_t, QzCertificateStorePtr> storeCache;
    std::unique_ptr<X509_STORE, X509StoreFree> trustAnchors;
    STACK_OF_X509_Auto intermediates{true};
    std::unique_ptr<QzCertDatabase> database;  // last: destroyed first
};
