// The session's certificate stores, with doubles of the certificates
// subsystem registered as its hooks: choosing a store by type word or name,
// composites and the cache with its lock, the OpenPGP key-ring files, the
// trust material built from the ROOT and CA stores, and the session's
// lifetime against the stores that point back to it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypto/Session.h"
#include "foundation/QzCertServices.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace {

using testsupport::ScopedEnv;

// Widens byte by byte, which is right for ASCII alone: where char is signed, a byte of 0x80 or
// more would turn into a very different wide character. The temporary paths compared through it
// must therefore be ASCII.
std::wstring W(std::string const& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// Gives null a visible spelling, so that an unset path or name can be compared and printed like a
// string. Tests that expect null compare with L"<null>".
std::wstring text(wchar_t const* p) {
    return p ? std::wstring(p) : std::wstring(L"<null>");
}

// With a null buffer realpath allocates its result with malloc, hence free as the deleter. A path
// that cannot be resolved gives an empty string.
std::string realPathOf(std::string const& path) {
    std::unique_ptr<char, decltype(&std::free)> r(realpath(path.c_str(), nullptr), &std::free);
    return r ? std::string(r.get()) : std::string();
}

// Runs f and turns a thrown QzException into its code. 0 stands for no exception, so a table row
// with code 0 expects success. Exceptions of other types pass through to the test.
uint32_t codeOf(std::function<void()> const& f) {
    try {
        f();
    } catch (QzException const& e) {
        return e.code;
    }
    return 0;
}

class TempFolder {
  public:
    explicit TempFolder(testsupport::Reach reach = testsupport::Reach::Owner) {
        std::string pattern = testsupport::tempBase(reach) + "/qzstores-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of the
        // string, and pattern holds the real name afterwards.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        // Resolved at once, so that paths built from root still compare equal to resolved ones
        // when the temporary base lies behind a symbolic link.
        root = realPathOf(pattern);
    }
    ~TempFolder() {
        // The overload with an error code reports failure without throwing, which a destructor
        // must not do while a failed test unwinds.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string path(std::string const& rel) const { return root + "/" + rel; }
    std::string write(std::string const& rel, std::string const& content) const {
        std::string const full = path(rel);
        // Lets rel name a file in a folder that does not exist yet, such as ".gnupg/pubring.gpg".
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        // The stream is a temporary, destroyed at the end of this statement, so the content is
        // flushed and the file closed before the path is handed out.
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
    std::string root;  // resolved
};

// ---- doubles of the certificates subsystem --------------------------------

class FakeCert final : public QzImplements<QzCertificate> {
  public:
    // Takes over x509 (null: a certificate of another kind).
    explicit FakeCert(X509* owned) : x509(owned) {}
    // Hands out this as a FakeCert pointer behind void*, and hookCertificateX509 casts back to
    // exactly that type; the two must change together. Without an X509 the answer is null, which
    // is how a certificate of another kind looks to the session.
    void* getInterface(unsigned int id) override {
        return id == QzIid::X509CertOpenSSL && x509 ? this : nullptr;
    }
    X509* x509;

  private:
    // Private, so a test cannot put a certificate on the stack or delete it directly. X509_free
    // accepts null, so the certificate of another kind needs no special case.
    ~FakeCert() override { X509_free(x509); }
};

class FakeCRL final : public QzImplements<QzCRL> {
  public:
    explicit FakeCRL(X509_CRL* owned) : crl(owned) {}
    // No interface is offered: hookCrlX509 finds the X509_CRL by a dynamic_cast on the object
    // instead.
    void* getInterface(unsigned int) override { return nullptr; }
    X509_CRL* crl;

  private:
    ~FakeCRL() override { X509_CRL_free(crl); }
};

// What the hooks did, for the tests to look at.
struct World {
    // Guards the record while hooks run on several threads at once. Tests set the fields without
    // it, but before they start any thread.
    std::mutex mutex;
    // Counts calls of the database hook, including those that go on to throw or to answer empty.
    std::map<uint32_t, int> databaseMade;  // by kind
    int collectionsMade = 0;
    int ringsMade = 0;
    // Slept by the database hook outside the lock, to stretch the time in which another thread can
    // ask for the same store.
    std::chrono::milliseconds databaseDelay{0};
    std::set<uint32_t> failingKinds;    // the database hook throws QzException 302
    std::set<uint32_t> foreignFailure;  // ... a std::runtime_error
    // The call that finds its kind here also removes it, so the next call for that kind makes a
    // store.
    std::set<uint32_t> emptyOnce;       // ... answers empty once
    // Copied into a store when the hook makes it. A test has to fill these before the first
    // request for the kind, because a store already made does not see later changes.
    std::map<uint32_t, std::vector<QzCertificatePtr>> certificates;  // of database kinds
    std::map<uint32_t, std::vector<QzCRLPtr>> crls;
    std::vector<std::string> destroyed;  // store origins
    int resolvedWhileGoing = 0;          // stores that found their session alive as they went
    std::vector<std::wstring> namesSeen;

    void reset() {
        // Certificates and CRLs may be released while this lock is held, because their destructors
        // do not take it. A FakeStore released here would try to lock the mutex a second time.
        std::lock_guard<std::mutex> hold(mutex);
        databaseMade.clear();
        collectionsMade = ringsMade = 0;
        databaseDelay = std::chrono::milliseconds(0);
        failingKinds.clear();
        foreignFailure.clear();
        emptyOnce.clear();
        certificates.clear();
        crls.clear();
        destroyed.clear();
        resolvedWhileGoing = 0;
        namesSeen.clear();
    }
};
World g_world;

// Every store the hooks make. It reaches its session only through the weak
// pointer, as the session's cached stores must, and resolves it as it goes.
class FakeStore final : public QzImplements<QzCertificateStore, QzCertificateStoreUpdate> {
  public:
    FakeStore(QzSession* session, std::string what, uint32_t typeWord)
        : origin(std::move(what)), type(typeWord) {
        // A null session, or one that is no weak source, leaves weak null, and the destructor
        // checks for that before resolving.
        if (auto* source = dynamic_cast<QzWeakSource<QzSession>*>(session))
            weak = source->getWeakPoiner();
    }
    // Each cast moves the pointer to the right base before it becomes void*. The two interfaces
    // sit at different places in the object, so returning plain this would give callers a pointer
    // they cannot use.
    void* getInterface(unsigned int id) override {
        if (id == QzIid::CertificateStore) return static_cast<QzCertificateStore*>(this);
        if (id == QzIid::CertificateStoreUpdate)
            return static_cast<QzCertificateStoreUpdate*>(this);
        return nullptr;
    }
    // The session never adds certificates to a store.
    QzCertificatePtr add(QzCertificate*, unsigned int, unsigned int*) override {
        throw QzException(QzErr::NotSupported);
    }
    // Keeps the order of the calls, which memberOrigins reports and the composite tests compare.
    void append(QzCertificateStore* store) override { members.emplace_back(store); }
    // The argument is ignored and the whole list is offered, certificates of another kind
    // included, so sorting those out is left to the session.
    QzCertificateIteratorPtr getIterator(unsigned int) override {
        QzCertificateIteratorPtr it;
        qzCreateIterator(it, certificates);
        return it;
    }
    // Ignores which certificate is asked about and offers every CRL of the store.
    QzCRLIteratorPtr getCRL(QzCertificate*, unsigned int) override {
        QzCRLIteratorPtr it;
        qzCreateIterator(it, crls);
        return it;
    }

    // The origins of the members, in order.
    std::vector<std::string> memberOrigins() const;

    std::string origin;
    uint32_t type;
    std::vector<QzCertificateStorePtr> members;
    std::vector<QzCertificatePtr> certificates;
    std::vector<QzCRLPtr> crls;
    // A counted pointer here would close a circle from the session through its cache to the store
    // and back, and neither would ever be destroyed.
    QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> weak;

  private:
    ~FakeStore() override {
        // Resolved before the mutex is taken, so that no session code runs while the record is
        // locked.
        bool const alive = weak && weak->resolve();
        std::lock_guard<std::mutex> hold(g_world.mutex);
        if (alive) ++g_world.resolvedWhileGoing;
        g_world.destroyed.push_back(origin);
    }
};

// An unchecked cast, valid because the stores in these tests come from the hooks below, which make
// nothing but FakeStore. A null store gives a null pointer, so callers test for an empty result
// first.
FakeStore* fake(QzCertificateStorePtr const& store) {
    return static_cast<FakeStore*>(store.get());
}

// Defined after the class because it goes through fake(), which is not declared until then.
std::vector<std::string> FakeStore::memberOrigins() const {
    std::vector<std::string> origins;
    for (QzCertificateStorePtr const& member : members)
        origins.push_back(fake(member)->origin);
    return origins;
}

// Lower case without a prefix, so kind 0x20 becomes "20" and its collection is called
// "collection:20". Eight digits and the terminator fit the buffer.
std::string hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

// Counts the call and names the store by its kind alone. The full type word stays in the store's
// type field, but composites of the same kind, such as 0x40002 and 0xF0002, get the same origin
// and differ only in their members.
QzCertificateStorePtr hookCollection(QzSession* session, uint32_t type) {
    {
        std::lock_guard<std::mutex> hold(g_world.mutex);
        ++g_world.collectionsMade;
    }
    return QzCertificateStorePtr(
        new FakeStore(session, "collection:" + hex(type & Qz_STORE_KIND_MASK), type));
}

QzCertificateStorePtr hookKeyRing(QzSession* session, QzStream* ring, uint32_t type) {
    // Reads the ring once, up to 64 bytes, and puts what it read into the origin. This shows a
    // test which file was really opened, as in "ring:1:SECRET", so ring files written by the tests
    // must stay short.
    std::string content(64, '\0');
    // Cuts the buffer to the number of bytes read; otherwise the zero padding would become part of
    // the origin.
    content.resize(ring->read(content.data(), static_cast<uint32_t>(content.size())));
    {
        std::lock_guard<std::mutex> hold(g_world.mutex);
        ++g_world.ringsMade;
    }
    return QzCertificateStorePtr(
        new FakeStore(session, "ring:" + hex(type & Qz_STORE_KIND_MASK) + ":" + content, type));
}

// Counts the call and notes the name before it looks at the planned failures, so failed calls are
// counted too. The failures are tried in a fixed order: the system's exception, the foreign one,
// then the empty answer.
QzCertificateStorePtr hookDatabase(QzSession* session, uint32_t type, wchar_t const* name) {
    uint32_t const kind = type & Qz_STORE_KIND_MASK;
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> hold(g_world.mutex);
        ++g_world.databaseMade[kind];
        g_world.namesSeen.push_back(text(name));
        delay = g_world.databaseDelay;
        // Thrown with the lock held; the guard releases it as the exception leaves the block.
        if (g_world.failingKinds.count(kind))
            throw QzFileException(QzErr::FileNotFound, L"certificates.db", 2);
        if (g_world.foreignFailure.count(kind)) throw std::runtime_error("not ours");
        if (g_world.emptyOnce.erase(kind)) return QzCertificateStorePtr();
    }
    // The lock is free during the wait. Were it held, the double itself would put concurrent calls
    // in line, and a session that made a store twice could go unnoticed.
    std::this_thread::sleep_for(delay);
    // Declared before the second guard, so the guard goes first on leaving. Should filling the
    // store throw, the mutex is free again by the time the store's destructor locks it.
    QzPtr<FakeStore, FakeStore> store(new FakeStore(session, "db:" + hex(kind), type));
    std::lock_guard<std::mutex> hold(g_world.mutex);
    // Indexing adds an empty list for a kind no test has filled, so such a store simply has no
    // certificates. The list is copied, not shared with g_world.
    store->certificates = g_world.certificates[kind];
    store->crls = g_world.crls[kind];
    return QzCertificateStorePtr(store.get());
}

// part must be what FakeCert::getInterface returned. The X509 is lent without a new reference, so
// a caller that keeps it longer than the certificate object has to take its own.
X509* hookCertificateX509(void* part) {
    return static_cast<FakeCert*>(part)->x509;
}

// Null both for a CRL of another class and for a FakeCRL made without an X509_CRL, so callers see
// one answer for "nothing to use".
X509_CRL* hookCrlX509(QzCRL* crl) {
    auto* ours = dynamic_cast<FakeCRL*>(crl);
    return ours ? ours->crl : nullptr;
}

// Returns a fresh set each time, so a test can clear one hook in its copy and register that, as
// the in-memory store test does with createCollection.
QzCertServices allHooks() {
    QzCertServices services;
    services.createCollection = hookCollection;
    services.createKeyRingCollection = hookKeyRing;
    services.createDatabaseStore = hookDatabase;
    services.certificateX509 = hookCertificateX509;
    services.crlX509 = hookCrlX509;
    return services;
}

class SessionStoresTest : public testing::Test {
  protected:
    void SetUp() override {
        // The record is cleared and the hooks are registered before the session exists, so nothing
        // it does can reach an earlier test's settings or hooks.
        g_world.reset();
        previous = qzRegisterCertServices(allHooks());
        session = Session::create(L"C");
    }
    void TearDown() override {
        // The session goes first, taking its cached stores with it while these hooks are still
        // registered. The set found at the start is put back afterwards, also when a test
        // registered another one meanwhile.
        session = nullptr;
        qzRegisterCertServices(previous);
    }

    // The origin of what createStore gives, "" for an empty result.
    std::string originOf(unsigned int type, wchar_t const* name = nullptr) {
        // The store is held only for this call. A refusal is thrown on to the caller, which is why
        // the tests wrap this in codeOf.
        QzCertificateStorePtr store = session->createStore(type, name);
        return store ? fake(store)->origin : std::string();
    }
    int databaseMade(uint32_t kind) {
        std::lock_guard<std::mutex> hold(g_world.mutex);
        // A kind the hook was never asked for is added with 0, so this can be compared without a
        // check for presence.
        return g_world.databaseMade[kind];
    }

    QzCertServices previous;
    QzPtr<Session, Session> session;
    // Key rings come from these files unless a test says otherwise, never
    // from the home folder of whoever runs the tests.
    TempFolder rings;
    // The order of these members matters: the files exist before the variables name them, and
    // members are destroyed in reverse, so the environment is restored before the folder is
    // deleted. Both are in place before SetUp creates the session.
    std::string const secretRing = rings.write("secret.skr", "SECRET");
    std::string const publicRing = rings.write("public.pkr", "PUBLIC");
    ScopedEnv secretEnv{"Qz_OPENPGP_SECRET_RING", secretRing};
    ScopedEnv publicEnv{"Qz_OPENPGP_PUBLIC_RING", publicRing};
};

// ---- choosing a store -----------------------------------------------------

TEST_F(SessionStoresTest, TypeWordOrNameChoosesTheStore) {
    // Names are matched without regard to case but otherwise exactly: "my" gives kind 1, while "MY
    // " with its trailing space is refused. With kind 0, a null or empty name gives an in-memory
    // collection, not an error.
    struct Case {
        uint32_t type;
        wchar_t const* name;
        std::string origin;  // "" with a code: refused
        uint32_t code;
    } const cases[] = {
        {1, nullptr, "db:1", 0},
        {2, nullptr, "db:2", 0},
        {4, nullptr, "db:4", 0},
        {5, nullptr, "db:5", 0},
        {0, L"MY", "db:1", 0},
        {0, L"my", "db:1", 0},
        {0, L"addressbook", "db:2", 0},
        {0, L"ADDRESSBOOK", "db:2", 0},
        {0, L"Ca", "db:4", 0},
        {0, L"root", "db:5", 0},
        {2, L"ROOT", "db:2", 0},  // a kind given wins over the name
        {0x10001, nullptr, "db:1", 0},
        {0x20005, nullptr, "db:5", 0},
        {0x30004, nullptr, "db:4", 0},
        {0x40001, nullptr, "db:1", 0},  // a composite of one member
        {0x40004, nullptr, "db:4", 0},
        {0xC0004, nullptr, "db:4", 0},  // no CA key ring: the database alone
        {0xF0005, nullptr, "db:5", 0},
        {0x80001, nullptr, "ring:1:SECRET", 0},
        {0, nullptr, "collection:20", 0},
        {0, L"", "collection:20", 0},
        {0x20, L"MY", "collection:20", 0},
        {0x40020, nullptr, "collection:20", 0},
        {3, nullptr, "", QzErr::InvalidArgument},
        {6, nullptr, "", QzErr::InvalidArgument},
        {0x21, nullptr, "", QzErr::InvalidArgument},
        {0xFFFF, nullptr, "", QzErr::InvalidArgument},
        {0, L"nobody", "", QzErr::InvalidArgument},
        {0, L"MY ", "", QzErr::InvalidArgument},
        {0x80004, nullptr, "", QzErr::InvalidArgument},  // CA and ROOT exist in the database only
        {0x80005, nullptr, "", QzErr::InvalidArgument},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << " " << text(c.name).c_str());
        // Assigned only when originOf returns, so a refused request leaves it empty. Every row
        // thus checks the code and the origin together.
        std::string origin;
        EXPECT_EQ(codeOf([&] { origin = originOf(c.type, c.name); }), c.code);
        EXPECT_EQ(origin, c.origin);
    }
    // Refused requests made nothing.
    for (uint32_t kind : {0u, 3u, 6u, 0x21u, 0xFFFFu})
        EXPECT_EQ(databaseMade(kind), 0) << kind;
}

// Compares addresses, not origins, because two separately made stores of one kind would have the
// same origin. my and book stay held throughout, so the plain pointers in the table remain valid.
TEST_F(SessionStoresTest, EachStoreIsMadeOnceAndCachedUnderItsKey) {
    QzCertificateStorePtr const my = session->createStore(1, nullptr);
    QzCertificateStorePtr const book = session->createStore(2, nullptr);
    ASSERT_TRUE(my);
    ASSERT_TRUE(book);
    struct Case {
        uint32_t type;
        wchar_t const* name;
        QzCertificateStore* same;
    } const cases[] = {
        {1, nullptr, my.get()},          {0, L"my", my.get()},
        {0x10001, nullptr, my.get()},    {0x40001, nullptr, my.get()},
        {2, nullptr, book.get()},        {0, L"addressbook", book.get()},
        {0, L"AddressBook", book.get()}, {0x30002, nullptr, book.get()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        EXPECT_EQ(session->createStore(c.type, c.name).get(), c.same);
    }
    EXPECT_EQ(databaseMade(1), 1);
    EXPECT_EQ(databaseMade(2), 1);

    // In-memory stores are new every time and not cached.
    QzCertificateStorePtr const a = session->createStore(0, nullptr);
    // a is still alive here, so a different address really means a different object. Had it been
    // released, the allocator could have given out the same address again.
    QzCertificateStorePtr const b = session->createStore(0, nullptr);
    EXPECT_NE(a.get(), b.get());
    // addRef returns the new count: 1 for a and 1 for this call make 2. A reference held by the
    // cache would have made it 3.
    EXPECT_EQ(a->addRef(), 2);  // the caller's and this one
    a->release();
}

TEST_F(SessionStoresTest, EmptyDatabaseAnswerIsTriedAgain) {
    // Three requests follow but the hook is called twice: the first answer is empty and must not
    // be cached, the second makes the store, and the third is served from the cache.
    g_world.emptyOnce = {1};
    EXPECT_FALSE(session->createStore(1, nullptr));
    QzCertificateStorePtr const second = session->createStore(1, nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(session->createStore(1, nullptr).get(), second.get());
    EXPECT_EQ(databaseMade(1), 2);
}

TEST_F(SessionStoresTest, DatabaseErrorsOfADirectRequestPassThrough) {
    // A request for one store has nothing to fall back on, so either kind of exception reaches the
    // caller. Composites treat the two differently.
    g_world.failingKinds = {1};
    EXPECT_EQ(codeOf([&] { session->createStore(1, nullptr); }), QzErr::FileNotFound);
    g_world.foreignFailure = {2};
    EXPECT_THROW(session->createStore(2, nullptr), std::runtime_error);
}

TEST_F(SessionStoresTest, WithoutTheCertificatesSubsystemNoStoreCanBeMade) {
    // Registers a set without hooks. Valid requests then come back empty, while an unknown kind or
    // name is still refused, so the request is checked whether or not a hook could serve it.
    qzRegisterCertServices(QzCertServices());
    for (uint32_t type : {1u, 2u, 4u, 5u, 0x80001u, 0xF0001u, 0xF0002u, 0u})
        EXPECT_FALSE(session->createStore(type, nullptr)) << std::hex << type;
    EXPECT_EQ(codeOf([&] { session->createStore(3, nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { session->createStore(0, L"nobody"); }), QzErr::InvalidArgument);
    // Starts null to show that getStoreCA sets it. Even with no store to read, both results must
    // be real but empty objects.
    STACK_OF(X509)* chain = nullptr;
    X509_STORE* anchors = session->getStoreCA(chain);
    ASSERT_NE(anchors, nullptr);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(sk_X509_num(chain), 0);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(anchors)), 0);
}

// ---- composites -----------------------------------------------------------

TEST_F(SessionStoresTest, CompositesJoinDatabaseStoresAndKeyRingsInOrder) {
    // In these rows 0x40000 brings in the database stores and 0x80000 the key rings, database
    // first. Kind 2 takes in kind 1 as well, so 0x40002 gives db:1 and db:2, while 0xC0001 gives
    // db:1 and the secret ring.
    struct Case {
        uint32_t type;
        std::vector<std::string> members;
    } const cases[] = {
        {0xF0001, {"db:1", "ring:1:SECRET"}},
        {0xC0001, {"db:1", "ring:1:SECRET"}},
        {0xF0002, {"db:1", "db:2", "ring:1:SECRET", "ring:2:PUBLIC"}},
        {0x40002, {"db:1", "db:2"}},
        {0x80002, {"ring:1:SECRET", "ring:2:PUBLIC"}},
    };
    // The first two rows share a cache entry, because 0xC0001 with 0x30000 added is 0xF0001. The
    // member list is compared besides the origin, since the three composites of kind 2 are all
    // called "collection:2".
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        QzCertificateStorePtr composite = session->createStore(c.type, nullptr);
        ASSERT_TRUE(composite);
        EXPECT_EQ(fake(composite)->origin, "collection:" + hex(c.type & 0xFFFF));
        EXPECT_EQ(fake(composite)->memberOrigins(), c.members);
        EXPECT_EQ(session->createStore(c.type, nullptr).get(), composite.get());
        // 0x30000 is cleared first: the same cache entry.
        EXPECT_EQ(session->createStore(c.type | 0x30000, nullptr).get(), composite.get());
    }
    // Members are the cached stores themselves: each was made once.
    QzCertificateStorePtr const all = session->createStore(0xF0002, nullptr);
    // Members 0 and 2 are the first database store and the first ring. Asking for each by its own
    // type word must give the same object, not merely one with the same content.
    EXPECT_EQ(fake(all)->members[0].get(), session->createStore(1, nullptr).get());
    EXPECT_EQ(fake(all)->members[2].get(), session->createStore(0x80001, nullptr).get());
    EXPECT_EQ(databaseMade(1), 1);
    EXPECT_EQ(databaseMade(2), 1);
    EXPECT_EQ(g_world.ringsMade, 2);
}

// The key rings of AddressBook and the public ring alone are different
// stores, whichever is asked for first.
TEST_F(SessionStoresTest, RingCompositeAndTheRingItHoldsAreCachedApart) {
    // This local name hides the fixture's folder of ring files for the rest of the test.
    QzCertificateStorePtr const rings = session->createStore(0x80002, nullptr);
    ASSERT_TRUE(rings);
    ASSERT_EQ(fake(rings)->memberOrigins(),
              (std::vector<std::string>{"ring:1:SECRET", "ring:2:PUBLIC"}));
    QzCertificateStorePtr const all = session->createStore(0xF0002, nullptr);
    ASSERT_EQ(fake(all)->memberOrigins(),
              (std::vector<std::string>{"db:1", "db:2", "ring:1:SECRET", "ring:2:PUBLIC"}));
    EXPECT_EQ(fake(all)->members[3].get(), fake(rings)->members[1].get());
    EXPECT_EQ(session->createStore(0x80002, nullptr).get(), rings.get());

    // A second session has an empty cache, so the same two requests can be made in the opposite
    // order. If the public ring were cached under the key of the composite, the second request
    // would give "ring:2:PUBLIC" instead of a collection.
    QzPtr<Session, Session> other = Session::create(nullptr);
    QzCertificateStorePtr const first = other->createStore(0xF0002, nullptr);
    QzCertificateStorePtr const second = other->createStore(0x80002, nullptr);
    EXPECT_EQ(fake(second)->origin, "collection:2");
    ASSERT_EQ(fake(second)->members.size(), 2u);
    EXPECT_EQ(fake(second)->members[1].get(), fake(first)->members[3].get());
    EXPECT_EQ(g_world.ringsMade, 4);  // two per session
}

TEST_F(SessionStoresTest, MembersThatCannotBeMadeAreLeftOut) {
    // The database hook throws the system's exception for kind 2. The composite swallows it and
    // keeps db:1, where a direct request for kind 2 would have failed.
    g_world.failingKinds = {2};
    QzCertificateStorePtr composite = session->createStore(0x40002, nullptr);
    ASSERT_TRUE(composite);
    EXPECT_EQ(fake(composite)->memberOrigins(), (std::vector<std::string>{"db:1"}));

    // A missing public ring: the collection still comes, with what there is,
    // and the ring's name is kept.
    std::string const missing = rings.path("no-such-ring.pkr");
    // Takes the place of the fixture's variable until the end of this test.
    ScopedEnv publicMissing("Qz_OPENPGP_PUBLIC_RING", missing);
    QzCertificateStorePtr bothRings = session->createStore(0x80002, nullptr);
    ASSERT_TRUE(bothRings);
    EXPECT_EQ(fake(bothRings)->memberOrigins(), (std::vector<std::string>{"ring:1:SECRET"}));
    EXPECT_EQ(text(session->getPath(2)), W(missing));
    EXPECT_EQ(text(session->getPath(1)), W(secretRing));

    // Only the system's exceptions are caught per member.
    g_world.failingKinds.clear();
    g_world.foreignFailure = {2};
    // The first session already has the composite 0x40002 in its cache and would answer without
    // calling the hook. A new one has to make the members and so meets the foreign exception.
    QzPtr<Session, Session> fresh = Session::create(nullptr);
    EXPECT_THROW(fresh->createStore(0x40002, nullptr), std::runtime_error);
}

TEST_F(SessionStoresTest, KeyRingRequestsNeedSessionFlag2000) {
    // Switches the flag off. The ring part of each type word is then disregarded: 0xF0002 shrinks
    // to its two database stores, and 0x80004, refused while the flag is on, becomes an ordinary
    // request.
    session->setFlags(0, QzSessionFlag::KeyRings);
    struct Case {
        uint32_t type;
        std::string origin;
    } const cases[] = {
        {0x80004, "db:4"},  // no longer refused: the plain CA store
        {0x80001, "db:1"},
        {0xF0001, "db:1"},
        {0xF0002, "collection:2"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        EXPECT_EQ(originOf(c.type), c.origin);
    }
    EXPECT_EQ(fake(session->createStore(0xF0002, nullptr))->memberOrigins(),
              (std::vector<std::string>{"db:1", "db:2"}));
    EXPECT_EQ(g_world.ringsMade, 0);
    EXPECT_EQ(session->getPath(1), nullptr);  // no ring was looked for
}

// ---- concurrency ----------------------------------------------------------

TEST_F(SessionStoresTest, ConcurrentRequestsMakeEachStoreOnce) {
    // With 20 ms inside the hook, the threads' requests for one store overlap instead of finding
    // it finished.
    g_world.databaseDelay = std::chrono::milliseconds(20);
    constexpr int threadCount = 8;
    uint32_t const types[] = {1, 0, 2, 0xF0002};  // 0: the name "ROOT"
    // One list per entry of types. Plain pointers are enough, because the session's cache keeps
    // these stores alive until the test ends.
    std::vector<QzCertificateStore*> seen[std::size(types)];
    std::mutex seenMutex;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // Holds every thread back until all have been started, so that the first requests fall
            // close together.
            while (!go.load())
                std::this_thread::yield();
            for (size_t i = 0; i < std::size(types); ++i) {
                // Each thread starts one entry further on: thread 1 asks for entries 1, 2, 3, 0
                // and thread 4 begins at 0 again. The composite 0xF0002 is therefore being made
                // while other threads ask for its members 1 and 2 directly.
                size_t const which = (i + static_cast<size_t>(t)) % std::size(types);
                QzCertificateStorePtr store =
                    session->createStore(types[which], types[which] ? nullptr : L"ROOT");
                std::lock_guard<std::mutex> hold(seenMutex);
                seen[which].push_back(store.get());
            }
        });
    }
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();

    // Equal pointers show that all threads got one store, and the counts below show that no spare
    // one was made and dropped. The single collection is the composite, whose members add no
    // second database call.
    for (size_t i = 0; i < std::size(types); ++i) {
        ASSERT_EQ(seen[i].size(), static_cast<size_t>(threadCount));
        for (QzCertificateStore* store : seen[i]) {
            EXPECT_NE(store, nullptr);
            EXPECT_EQ(store, seen[i][0]) << i;
        }
    }
    EXPECT_EQ(databaseMade(1), 1);
    EXPECT_EQ(databaseMade(2), 1);
    EXPECT_EQ(databaseMade(5), 1);
    EXPECT_EQ(g_world.ringsMade, 2);
    EXPECT_EQ(g_world.collectionsMade, 1);
}

// ---- key-ring files -------------------------------------------------------

TEST_F(SessionStoresTest, KeyRingsComeFromThePathsOrTheEnvironment) {
    // Number 1 is the secret ring and 2 the public one, for getPath as for the kinds. The path is
    // kept by the session once a request has looked for the ring.
    EXPECT_EQ(originOf(0x80001), "ring:1:SECRET");
    EXPECT_EQ(text(session->getPath(1)), W(secretRing));
    EXPECT_EQ(originOf(0x80002), "collection:2");  // AddressBook: both rings
    EXPECT_EQ(text(session->getPath(2)), W(publicRing));

    // A path set beforehand wins over the environment.
    QzPtr<Session, Session> other = Session::create(nullptr);
    std::string const mine = rings.write("mine.skr", "MINE");
    // Set before the first request for a ring. The variable still names the secret file, so "MINE"
    // in the origin proves which of the two was used.
    other->setPath(W(mine).c_str(), 1);
    EXPECT_EQ(fake(other->createStore(0x80001, nullptr))->origin, "ring:1:MINE");
    EXPECT_EQ(text(other->getPath(1)), W(mine));

    // The open stream is the session's only as long as the store is made.
    QzPtr<QzStream, QzStream> stream = other->getKeyRingPGP(2);
    ASSERT_TRUE(stream);
    char head[6] = {};
    EXPECT_EQ(stream->read(head, 6), 6u);
    EXPECT_EQ(std::string(head, 6), "PUBLIC");
    // Kinds without a ring of their own give an empty stream, not an exception.
    for (uint32_t kind : {0u, 3u, 4u, 5u, 0x20u})
        EXPECT_FALSE(other->getKeyRingPGP(kind)) << kind;
}

TEST_F(SessionStoresTest, KeyRingNamesAreFilesTakenLiterally) {
    // Each refused name would betray itself if it were interpreted: a command that ran would give
    // "ring:1:SECRET", and an expanded variable would open the public ring. The folder and the
    // device do exist, but must not be taken for ring files.
    struct Case {
        char const* what;
        std::string file;  // made with content "LITERAL"; "" makes nothing
        std::string named;
        std::string origin;
    } const cases[] = {
        {"shell characters", "a $HOME `id` |x;y", rings.path("a $HOME `id` |x;y"),
         "ring:1:LITERAL"},
        {"a tilde folder", "~/secring.skr", rings.path("~/secring.skr"), "ring:1:LITERAL"},
        {"a command", "", "|echo SECRET", ""},
        {"a variable", "", "$Qz_OPENPGP_PUBLIC_RING", ""},
        {"a folder", "", rings.root, ""},
        {"a device", "", "/dev/zero", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.file.empty()) rings.write(c.file, "LITERAL");
        // Set anew in each round together with a fresh session, because a session keeps the first
        // path it decided on.
        ScopedEnv named("Qz_OPENPGP_SECRET_RING", c.named);
        QzPtr<Session, Session> fresh = Session::create(nullptr);
        QzCertificateStorePtr ring = fresh->createStore(0x80001, nullptr);
        EXPECT_EQ(ring ? fake(ring)->origin : std::string(), c.origin);
        EXPECT_EQ(text(fresh->getPath(1)), W(c.named));  // kept even when it did not open
    }
}

TEST_F(SessionStoresTest, KeyRingThatIsAFifoDoesNotBlockTheSession) {
    // Opening a FIFO for reading normally waits for a writer, and none will come here.
    std::string const fifo = rings.path("ring.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ScopedEnv named("Qz_OPENPGP_SECRET_RING", fifo);
    // Run in a child with a limit of 10 seconds, so that a blocked open ends the child and not the
    // whole test run. The lambda's result comes back as the status: 1 if the FIFO was taken for a
    // ring, 2 if the session gave no store afterwards.
    int const status = testsupport::inTimedChild(
        [&] {
            QzPtr<Session, Session> fresh = Session::create(nullptr);
            if (fresh->createStore(0x80001, nullptr)) return 1;
            return fresh->createStore(1, nullptr) ? 0 : 2;  // the lock was given back
        },
        10);
    EXPECT_EQ(status, 0) << "128 + 14: opening the FIFO blocked";
}

TEST_F(SessionStoresTest, RingThatAppearsLaterIsFoundUnderTheKeptName) {
    std::string const later = rings.path("later.skr");
    ScopedEnv named("Qz_OPENPGP_SECRET_RING", later);
    QzPtr<Session, Session> fresh = Session::create(nullptr);
    // The failed request leaves two marks to check: the name is kept, but the missing store is not
    // cached, so the same request succeeds once the file exists.
    EXPECT_FALSE(fresh->createStore(0x80001, nullptr));
    rings.write("later.skr", "LATER");
    {
        // The kept path is used, not the environment.
        ScopedEnv elsewhere("Qz_OPENPGP_SECRET_RING", secretRing);
        // "LATER" comes from the kept path. Reading the environment again would have given
        // "ring:1:SECRET".
        EXPECT_EQ(fake(fresh->createStore(0x80001, nullptr))->origin, "ring:1:LATER");
    }
}

TEST_F(SessionStoresTest, HomeFolderIsNeededOnlyForTheDefaults) {
    ScopedEnv noSecret("Qz_OPENPGP_SECRET_RING", nullptr);
    ScopedEnv noPublic("Qz_OPENPGP_PUBLIC_RING", "");  // empty counts as unset
    // Holds the file system while the global pointer is null, so the same object can be put back.
    QzPtr<FileSystem> const saved = g_pFileSystem;
    g_pFileSystem = nullptr;
    EXPECT_EQ(codeOf([&] { session->createStore(0x80001, nullptr); }), QzErr::MissingObject);
    // Inside a composite the member is left out.
    QzCertificateStorePtr composite = session->createStore(0xF0002, nullptr);
    // Restored before the assertion below, because a failed ASSERT returns at once and would leave
    // the later tests without a file system.
    g_pFileSystem = saved;
    ASSERT_TRUE(composite);
    EXPECT_EQ(fake(composite)->memberOrigins(), (std::vector<std::string>{"db:1", "db:2"}));
    // No default name could be formed without a home folder, so no path was kept either.
    EXPECT_EQ(session->getPath(1), nullptr);
}

// The defaults under the home folder. The home folder comes from the password
// database first, so the child becomes a user without an entry, whose home
// folder is HOME.
TEST_F(SessionStoresTest, DefaultRingsUnderTheHomeFolderAreTriedInOrder) {
    // Only root may switch to an arbitrary user. A user with a password entry would get the home
    // folder from there and not from HOME, so both conditions skip the test instead of failing it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
    uid_t const stranger = 54321;
    if (getpwuid(stranger)) GTEST_SKIP() << "uid " << stranger << " has a password entry";

    struct Case {
        char const* what;
        std::vector<std::string> files;    // under the home folder
        std::vector<std::string> folders;  // under the home folder
        std::string secret;                // expected path 1, "" for none
        std::string pub;                   // expected path 2
    } const cases[] = {
        {"only the GnuPG public ring", {".gnupg/pubring.gpg"}, {}, "", ".gnupg/pubring.gpg"},
        {"PGP before GnuPG",
         {".pgp/pubring.pkr", ".gnupg/pubring.gpg", ".pgp/secring.skr", ".gnupg/secring.gpg"},
         {},
         ".pgp/secring.skr",
         ".pgp/pubring.pkr"},
        {"only the GnuPG secret ring", {".gnupg/secring.gpg"}, {}, ".gnupg/secring.gpg", ""},
        {"a folder in the first place",
         {".gnupg/pubring.gpg"},
         {".pgp/pubring.pkr"},
         "",
         ".gnupg/pubring.gpg"},
        {"none", {}, {}, "", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder home{testsupport::Reach::AnyUser};
        // mkdtemp creates the folder for its owner alone. The child runs as another user and could
        // not enter it otherwise; the entries below get their modes set for the same reason.
        chmod(home.root.c_str(), 0755);
        // Each file contains its own relative name, so an origin such as
        // "ring:2:.gnupg/pubring.gpg" tells which file was opened.
        for (std::string const& file : c.files)
            home.write(file, file);
        for (std::string const& folder : c.folders)
            std::filesystem::create_directories(home.path(folder));
        for (auto const& entry : std::filesystem::recursive_directory_iterator(home.root))
            chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);

        // The change of user, the environment and the new global file system stay in the child and
        // do not touch this process or the next case.
        int const status = testsupport::inTimedChild([&] {
            // Real, effective and saved ids all change, so the child keeps no way back to root and
            // file access is checked for the stranger.
            if (setresuid(stranger, stranger, stranger) != 0) return 80;
            unsetenv("Qz_OPENPGP_SECRET_RING");
            unsetenv("Qz_OPENPGP_PUBLIC_RING");
            setenv("HOME", home.root.c_str(), 1);
            g_pFileSystem = FileSystem::create();  // a fresh home-folder cache
            QzPtr<Session, Session> fresh = Session::create(nullptr);
            QzCertificateStorePtr found = fresh->createStore(0x80002, nullptr);
            // A composite is expected even when no ring was found: the case "none" must give a
            // collection without members.
            if (!found) return 1;
            std::vector<std::string> expected;
            if (!c.secret.empty()) expected.push_back("ring:1:" + c.secret);
            if (!c.pub.empty()) expected.push_back("ring:2:" + c.pub);
            // The comparisons return different numbers because an expectation that failed in the
            // child would not be counted here; the exit status is what the parent gets to see.
            if (fake(found)->memberOrigins() != expected) return 2;
            // Uses the spelling that text() gives a null path, so one comparison covers both a
            // found ring and none.
            std::wstring const secret = c.secret.empty() ? L"<null>" : W(home.path(c.secret));
            std::wstring const pub = c.pub.empty() ? L"<null>" : W(home.path(c.pub));
            if (text(fresh->getPath(1)) != secret) return 3;
            if (text(fresh->getPath(2)) != pub) return 4;
            return 0;
        });
        EXPECT_EQ(status, 0) << "80 setresuid, 1 no store, 2 members, 3 path 1, 4 path 2";
    }
}

// ---- in-memory stores -----------------------------------------------------

TEST_F(SessionStoresTest, MemStoreIsNewAndEmptyUnlessBit31AsksForAStore) {
    QzCertificateStorePtr const my = session->createStore(1, nullptr);
    QzCertificateStorePtr const plain = session->createMemStore(my.get(), Qz_STORE_KIND_MEMORY);
    ASSERT_TRUE(plain);
    EXPECT_NE(plain.get(), my.get());
    EXPECT_TRUE(fake(plain)->members.empty());  // nothing read from the store given
    EXPECT_NE(session->createMemStore(nullptr, 0x20).get(), plain.get());

    // Bit 31 turns the rest of the word, here 1, into a request for a store, and the result is a
    // new collection around it. Its one member is the store cached as my.
    QzCertificateStorePtr const joined = session->createMemStore(nullptr, 0x80000001u);
    ASSERT_TRUE(joined);
    ASSERT_EQ(fake(joined)->members.size(), 1u);
    EXPECT_EQ(fake(joined)->members[0].get(), my.get());

    // Without the collection hook the two forms differ: the plain one comes back empty, while the
    // one with bit 31 throws, because there is nothing to put the store into.
    QzCertServices withoutCollections = allHooks();
    withoutCollections.createCollection = nullptr;
    qzRegisterCertServices(withoutCollections);
    EXPECT_FALSE(session->createMemStore(nullptr, 0x20));
    EXPECT_EQ(codeOf([&] { session->createMemStore(nullptr, 0x80000001u); }), QzErr::MissingObject);
}

// ---- trust material -------------------------------------------------------

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Elliptic-curve keys take far less time to generate than RSA keys, and the fixture makes four for
// every test.
Key newKey() {
    return Key(EVP_EC_gen("P-256"));
}

// Returns void because a fatal ASSERT may only be used in such a function. It leaves this helper
// alone, so the caller goes on and the test is marked as failed.
void addExtension(X509* cert, X509* issuer, int nid, char const* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    ASSERT_NE(extension, nullptr);
    // X509_add_ext stores a copy, so the extension made here still has to be freed. Position -1
    // appends it.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for name and key, signed by issuer (itself when null).
X509* makeCert(char const* name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
    // Counts up over all tests, so no two certificates of one issuer share a serial number.
    static long serial = 1;
    X509* cert = X509_new();
    // The field counts from zero: 2 means version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Valid from an hour ago until tomorrow, so that a small clock difference does not make
    // verification fail.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<unsigned char const*>(name), -1, -1, 0);
    // The subject must be set by now, because a self-signed certificate copies its own subject as
    // the issuer.
    X509_set_issuer_name(cert, X509_get_subject_name(issuer ? issuer : cert));
    addExtension(cert, issuer ? issuer : cert, NID_basic_constraints,
                 ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    // A CA with a key-usage extension must have keyCertSign for its certificates to verify, and
    // cRLSign covers its CRLs.
    if (ca)
        addExtension(cert, issuer ? issuer : cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Signed last, since the signature covers every field set above and a later change would break
    // it. The caller owns the result.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// Makes an empty but signed CRL, current for one day. The caller owns it, and the tests pass it on
// to a FakeCRL.
X509_CRL* makeCrl(X509* issuer, EVP_PKEY* key) {
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
    ASN1_TIME* now = ASN1_TIME_set(nullptr, std::time(nullptr));
    ASN1_TIME* later = ASN1_TIME_adj(nullptr, std::time(nullptr), 1, 0);
    // The set1 functions copy the time, so both local objects are freed afterwards.
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, later);
    ASN1_TIME_free(now);
    ASN1_TIME_free(later);
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, key, EVP_sha256());
    return crl;
}

std::string commonName(X509* cert) {
    char buffer[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buffer, sizeof buffer);
    return buffer;
}

// True when a chain from leaf to a certificate in anchors can be built and checked. Those in
// untrusted may serve as links but cannot end the chain; null means there are none.
bool verifies(X509_STORE* anchors, STACK_OF(X509) * untrusted, X509* leaf) {
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, anchors, leaf, untrusted);
    bool const ok = X509_verify_cert(context) == 1;
    X509_STORE_CTX_free(context);
    return ok;
}

// A null stack reports a size of -1, so the loop does not run and the result is empty.
std::vector<std::string> namesIn(STACK_OF(X509) * stack) {
    std::vector<std::string> names;
    for (int i = 0; i < sk_X509_num(stack); ++i)
        names.push_back(commonName(sk_X509_value(stack, i)));
    return names;
}

// The certificates and CRLs of an OpenSSL store.
std::pair<std::vector<std::string>, int> contentsOf(X509_STORE* store) {
    std::vector<std::string> names;
    int crls = 0;
    // This list belongs to the store and is only looked at, so it must not be freed.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
        if (X509_OBJECT_get_type(object) == X509_LU_X509)
            names.push_back(commonName(X509_OBJECT_get0_X509(object)));
        else if (X509_OBJECT_get_type(object) == X509_LU_CRL)
            ++crls;
    }
    return {names, crls};
}

QzCertificatePtr certOf(X509* taken) {
    return QzCertificatePtr(new FakeCert(taken));
}

}  // namespace

class SessionTrustTest : public SessionStoresTest {
  protected:
    // Issuers are made before what they sign, because makeCert reads the issuer's subject. The
    // chain is root, intermediate, leaf; rogue is self-signed and stands apart. Both leaves share
    // a key, so they differ by name and issuer.
    void SetUp() override {
        SessionStoresTest::SetUp();
        root = makeCert("root", rootKey.get(), nullptr, nullptr, true);
        intermediate = makeCert("intermediate", caKey.get(), root, rootKey.get(), true);
        leaf = makeCert("leaf", leafKey.get(), intermediate, caKey.get(), false);
        rogue = makeCert("rogue", rogueKey.get(), nullptr, nullptr, true);
        rogueLeaf = makeCert("rogue leaf", leafKey.get(), rogue, rogueKey.get(), false);
    }
    void TearDown() override {
        // Releases the fixture's own references. Certificates given out through shared() have
        // their own, so the order relative to the session's end does not matter.
        for (X509* cert : {root, intermediate, leaf, rogue, rogueLeaf})
            X509_free(cert);
        SessionStoresTest::TearDown();
    }
    // A certificate object holding its own reference to cert.
    static QzCertificatePtr shared(X509* cert) {
        // FakeCert releases one reference when it goes; without this extra one, TearDown would
        // free the certificate a second time.
        X509_up_ref(cert);
        return certOf(cert);
    }

    Key rootKey = newKey(), caKey = newKey(), leafKey = newKey(), rogueKey = newKey();
    X509* root = nullptr;
    X509* intermediate = nullptr;
    X509* leaf = nullptr;
    X509* rogue = nullptr;
    X509* rogueLeaf = nullptr;
};

TEST_F(SessionTrustTest, OnlyRootCertificatesAreAnchorsAndCACertificatesIntermediates) {
    // certOf(nullptr) plays a certificate that is not X.509. It must be skipped without disturbing
    // the others in its store.
    g_world.certificates[QzCertDatabase::ROOT] = {shared(root), certOf(nullptr)};
    g_world.certificates[QzCertDatabase::CA] = {shared(intermediate), shared(rogue),
                                                certOf(nullptr)};

    STACK_OF(X509)* chain = nullptr;
    X509_STORE* anchors = session->getStoreCA(chain);
    ASSERT_NE(anchors, nullptr);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(contentsOf(anchors).first, (std::vector<std::string>{"root"}));
    EXPECT_EQ(namesIn(chain), (std::vector<std::string>{"intermediate", "rogue"}));

    // A chain through a CA intermediate to a root verifies; a self-signed
    // certificate of the CA store is no anchor, so what it issued does not.
    EXPECT_TRUE(verifies(anchors, chain, leaf));
    // rogue is in chain and can link to this leaf, but the path ends in a certificate that is not
    // among the anchors.
    EXPECT_FALSE(verifies(anchors, chain, rogueLeaf));
    EXPECT_FALSE(verifies(anchors, chain, rogue));
    EXPECT_FALSE(verifies(anchors, nullptr, leaf));  // the intermediate is not in the store
    EXPECT_TRUE(verifies(anchors, nullptr, intermediate));

    // Built once: later changes to the stores do not reach it.
    g_world.certificates[QzCertDatabase::CA].push_back(shared(leaf));
    // Changes the store the session has already cached, whereas the line above changed what a
    // newly made store would get. Neither a second reading of the cached store nor a new database
    // call may show up in the result.
    fake(session->createStore(4, nullptr))->certificates.push_back(shared(rogueLeaf));
    fake(session->createStore(5, nullptr))->certificates.push_back(shared(rogue));
    STACK_OF(X509)* again = nullptr;
    // The same two objects come back. They belong to the session, which is why no test frees them.
    EXPECT_EQ(session->getStoreCA(again), anchors);
    EXPECT_EQ(again, chain);
    EXPECT_EQ(namesIn(again), (std::vector<std::string>{"intermediate", "rogue"}));
    EXPECT_EQ(contentsOf(anchors).first, (std::vector<std::string>{"root"}));
    EXPECT_EQ(databaseMade(4), 1);
    EXPECT_EQ(databaseMade(5), 1);
}

TEST_F(SessionTrustTest, CRLsComeFromStoresThatGaveCertificates) {
    g_world.certificates[QzCertDatabase::ROOT] = {shared(root)};
    // The second CRL has no X509_CRL behind it and must be skipped, so this store adds one CRL and
    // not two.
    g_world.crls[QzCertDatabase::ROOT] = {QzCRLPtr(new FakeCRL(makeCrl(root, rootKey.get()))),
                                          QzCRLPtr(new FakeCRL(nullptr))};
    // The CA store has no X.509 certificate: its CRLs stay out.
    g_world.certificates[QzCertDatabase::CA] = {certOf(nullptr)};
    // A real CRL that would raise the count to 2 if it were read. It is left out because the only
    // certificate of its store could not be used.
    g_world.crls[QzCertDatabase::CA] = {QzCRLPtr(new FakeCRL(makeCrl(intermediate, caKey.get())))};

    STACK_OF(X509)* chain = nullptr;
    X509_STORE* anchors = session->getStoreCA(chain);
    EXPECT_EQ(contentsOf(anchors), std::make_pair(std::vector<std::string>{"root"}, 1));
    EXPECT_EQ(sk_X509_num(chain), 0);
}

TEST_F(SessionTrustTest, CRLsOfTheCAStoreJoinTheAnchorsStore) {
    // The intermediate lands in chain and not among the anchors, yet it counts as a usable
    // certificate, so the CRL of its store is taken into the anchors' store.
    g_world.certificates[QzCertDatabase::CA] = {shared(intermediate)};
    g_world.crls[QzCertDatabase::CA] = {QzCRLPtr(new FakeCRL(makeCrl(intermediate, caKey.get())))};
    STACK_OF(X509)* chain = nullptr;
    X509_STORE* anchors = session->getStoreCA(chain);
    EXPECT_EQ(contentsOf(anchors), std::make_pair(std::vector<std::string>(), 1));
    EXPECT_EQ(namesIn(chain), (std::vector<std::string>{"intermediate"}));
}

TEST_F(SessionTrustTest, IntermediatesOutliveTheCertificateObjectsTheyCameFrom) {
    // The certificate object holds the only reference to its X509.
    g_world.certificates[QzCertDatabase::CA] = {
        certOf(makeCert("held by its object", caKey.get(), root, rootKey.get(), true))};
    STACK_OF(X509)* chain = nullptr;
    session->getStoreCA(chain);
    // The object is referred to from here and from the cached store's copy of the list. Both must
    // be cleared before the certificate object is gone and the chain's own reference is put to the
    // test.
    g_world.certificates.clear();
    fake(session->createStore(4, nullptr))->certificates.clear();  // the object goes
    ASSERT_EQ(sk_X509_num(chain), 1);
    EXPECT_EQ(commonName(sk_X509_value(chain, 0)), "held by its object");
}

// ---- lifetime -------------------------------------------------------------

TEST_F(SessionStoresTest, CachedStoresNeitherKeepNorReviveTheSession) {
    // These requests leave seven stores in the cache: database kinds 1, 2, 4 and 5, the two rings,
    // and the composite 0xF0002. The count of destroyed stores below relies on this sum.
    for (uint32_t type : {1u, 2u, 4u, 5u, 0x80001u, 0xF0002u})
        ASSERT_TRUE(session->createStore(type, nullptr)) << std::hex << type;
    STACK_OF(X509)* chain = nullptr;
    session->getStoreCA(chain);
    // Taken while the session lives. A weak pointer does not count as a reference, so the count
    // checked next is the fixture's 1 plus the one just added.
    QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> weak = session->getWeakPoiner();
    EXPECT_EQ(session->addRef(), 2);  // the cache holds no reference to the session
    session->release();

    // Drops the last reference, so the session and its cache are destroyed before the next
    // statement runs.
    session = nullptr;
    // Every cached store went with the session, and none of them, resolving
    // its weak pointer as it went, found the session alive again.
    EXPECT_EQ(g_world.destroyed.size(), 7u);
    EXPECT_EQ(g_world.resolvedWhileGoing, 0);
    EXPECT_FALSE(weak->resolve());
}

}  // namespace
