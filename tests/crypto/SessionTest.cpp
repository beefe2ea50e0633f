// The session: what qzCreateSession makes, the program's folder, paths,
// flags and the FIPS failure path, the key passphrase listener, the method
// and algorithm registries, interface numbers and the objects it makes.
#include "crypto/Session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/CryptoProvider.h"
#include "foundation/QzCertServices.h"
#include "foundation/QzHash.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PasswordListenerDouble.h"
#include "tests/support/TestEnvironment.h"

namespace {

std::wstring W(std::string const& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// "<null>" stands for a null text.
std::wstring text(wchar_t const* p) {
    return p ? std::wstring(p) : std::wstring(L"<null>");
}

std::string realPathOf(std::string const& path) {
    std::unique_ptr<char, decltype(&std::free)> r(realpath(path.c_str(), nullptr), &std::free);
    return r ? std::string(r.get()) : std::string();
}

// The folder that holds this test program's file, found independently of
// the session.
std::string programFolder() {
    return std::filesystem::path(realPathOf("/proc/self/exe")).parent_path().string();
}

uint32_t codeOf(std::function<void()> const& f) {
    try {
        f();
    } catch (QzException const& e) {
        return e.code;
    }
    return 0;
}

int32_t countOf(QzObject* object) {
    int32_t const raised = object->addRef();
    object->release();
    return raised - 1;
}

Session* asSession(QzSessionPtr const& session) {
    return qzQuery<Session>(session);
}

class TempFolder {
  public:
    TempFolder() {
        char const* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qzsession-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root = realPathOf(pattern);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string path(std::string const& rel) const { return root + "/" + rel; }
    std::string root;  // resolved
};

class ScopedCwd {
  public:
    explicit ScopedCwd(std::string const& to) : old(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~ScopedCwd() { std::filesystem::current_path(old); }

  private:
    std::filesystem::path old;
};

// Installs hooks for a scope and puts back what was there.
class ScopedServices {
  public:
    explicit ScopedServices(QzCertServices const& services)
        : previous(qzRegisterCertServices(services)) {}
    ~ScopedServices() { qzRegisterCertServices(previous); }

  private:
    QzCertServices previous;
};

class ScopedMethodFactory {
  public:
    explicit ScopedMethodFactory(QzCryptoMethodFactory factory)
        : previous(qzRegisterCryptoMethodFactory(factory)) {}
    ~ScopedMethodFactory() { qzRegisterCryptoMethodFactory(previous); }

  private:
    QzCryptoMethodFactory previous;
};

class SessionTest : public testing::Test {
  protected:
    void SetUp() override {
        session = qzCreateSession(L"en_US.UTF-8");
        impl = asSession(session);
        ASSERT_NE(impl, nullptr);
    }

    uint32_t withCapability(uint32_t flags) const {
        return Session::isFIPS140Capable() ? flags | QzSessionFlag::FIPSCapable : flags;
    }

    QzSessionPtr session;
    Session* impl = nullptr;
};

// ---- doubles --------------------------------------------------------------

class RecordingDatabase final : public QzCertDatabase {
  public:
    explicit RecordingDatabase(std::vector<std::string>* log) : events(log) {}
    ~RecordingDatabase() override {
        if (events) events->push_back("database");
    }
    void setSession(QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> const& w) override {
        weak = w;
    }
    QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> weak;

  private:
    std::vector<std::string>* events;
};

std::vector<std::string>* g_events = nullptr;
RecordingDatabase* g_database = nullptr;

std::unique_ptr<QzCertDatabase> makeDatabase() {
    auto made = std::make_unique<RecordingDatabase>(g_events);
    g_database = made.get();
    return made;
}

class Listener final : public testsupport::PasswordListenerDouble {
  public:
    Listener(std::vector<std::string>* log, std::string tag, QzSession* user = nullptr)
        : events(log), name(std::move(tag)), session(user) {}

  private:
    ~Listener() override {
        // A listener may use the session while it goes.
        if (session) (void)session->getPath(0);
        if (events) events->push_back(name);
    }
    std::vector<std::string>* events;
    std::string name;
    QzSession* session;
};

class MemStore final : public QzImplements<QzCertificateStore> {
  public:
    explicit MemStore(uint32_t kindType) : type(kindType) {}
    void* getInterface(unsigned int id) override {
        return id == QzIid::CertificateStore ? static_cast<QzCertificateStore*>(this) : nullptr;
    }
    // The session never adds certificates to a store.
    QzCertificatePtr add(QzCertificate*, unsigned int, unsigned int*) override {
        throw QzException(QzErr::NotSupported);
    }
    void append(QzCertificateStore* store) override { appended.emplace_back(store); }
    QzCertificateIteratorPtr getIterator(unsigned int) override {
        QzCertificateIteratorPtr it;
        std::vector<QzCertificatePtr> none;
        qzCreateIterator(it, none);
        return it;
    }
    uint32_t type;
    std::vector<QzCertificateStorePtr> appended;

  private:
    ~MemStore() override = default;
};

QzCertificateStorePtr makeMemStore(QzSession*, uint32_t type) {
    return QzCertificateStorePtr(new MemStore(type));
}

class LdapSource final : public QzImplements<QzCertificateLdap> {
  public:
    explicit LdapSource(Session* owner) : session(owner) {}
    void* getInterface(unsigned int id) override {
        return id == QzIid::CertificateLdap ? static_cast<QzCertificateLdap*>(this) : nullptr;
    }
    bool open(wchar_t const*, unsigned int, wchar_t const*, wchar_t const*, unsigned int,
              unsigned int) override {
        return false;
    }
    void close() override {}
    wchar_t const* getDefaultBase() override { return L""; }
    void setDefaultBase(wchar_t const*) override {}
    QzCertificateIteratorPtr search(wchar_t const*, unsigned int, unsigned int, void const*,
                                    unsigned int) override {
        return {};
    }
    int getError() override { return 0; }
    std::vector<QzString> const& getRejected() override { return rejected; }
    QzBuffer const& getKeyBlock() override { return block; }
    Session* session;
    std::vector<QzString> rejected;
    QzBuffer block;

  private:
    ~LdapSource() override = default;
};

QzCertificateLdapPtr makeLdap(Session* session) {
    return QzCertificateLdapPtr(new LdapSource(session));
}

class Method final : public QzImplements<QzCryptoMethod> {
  public:
    explicit Method(QzSession* owner) : session(owner) {}
    void* getInterface(unsigned int id) override {
        return id == QzIid::CryptoMethod ? static_cast<QzCryptoMethod*>(this) : nullptr;
    }
    QzSession* session;

  private:
    ~Method() override = default;
};

QzCryptoMethodPtr makeMethod(QzSession* session) {
    return QzCryptoMethodPtr(new Method(session));
}

}  // namespace

// ---- creation -------------------------------------------------------------

TEST_F(SessionTest, NewSessionHoldsItsLocaleProgramFolderAndStartFlags) {
    EXPECT_EQ(text(session->getLocale()), L"en_US.UTF-8");
    EXPECT_EQ(text(session->getPath(0)), W(programFolder()));
    EXPECT_EQ(text(session->getPath(1)), L"<null>");
    EXPECT_EQ(text(session->getPath(2)), L"<null>");
    EXPECT_EQ(session->getFlags(), withCapability(0x2001));
    EXPECT_EQ(impl->getRealFlags(), withCapability(0x2001));
    EXPECT_EQ(impl->getKeyPasswordListener(), nullptr);
    EXPECT_EQ(countOf(session.get()), 1);  // the creator's reference only

    // The whole algorithm table is enabled.
    for (unsigned int row = 0; row < CryptoProvider::kAlgCount; ++row)
        EXPECT_TRUE(impl->isEnabled(row)) << row;

    for (wchar_t const* none : {static_cast<wchar_t const*>(nullptr), L""}) {
        QzSessionPtr bare = qzCreateSession(none);
        EXPECT_EQ(bare->getLocale(), nullptr);
    }
    // Every call makes a session of its own.
    QzSessionPtr other = qzCreateSession(L"C");
    EXPECT_NE(other.get(), session.get());
    EXPECT_EQ(text(session->getLocale()), L"en_US.UTF-8");
    EXPECT_NE(std::string(qzGetBuildStringTessel()).find("@(#)"), std::string::npos);
}

TEST_F(SessionTest, DatabaseReachesTheSessionWeaklyAndGoesFirst) {
    std::vector<std::string> events;
    g_events = &events;
    QzCertServices services;
    services.createDatabase = makeDatabase;
    ScopedServices scoped(services);

    QzSessionPtr made = qzCreateSession(nullptr);
    Session* owner = asSession(made);
    ASSERT_NE(owner->getDatabase(), nullptr);
    EXPECT_EQ(owner->getDatabase(), g_database);
    ASSERT_TRUE(g_database->weak);
    EXPECT_EQ(countOf(made.get()), 1);  // the weak pointer counts nothing
    EXPECT_EQ(g_database->weak->resolve().get(), made.get());

    auto weak = g_database->weak;
    made->setKeyPasswordListener(QzPtr<Listener>(new Listener(&events, "listener")).get());
    made = nullptr;
    // The database closes before the rest of the session goes.
    EXPECT_EQ(events, (std::vector<std::string>{"database", "listener"}));
    EXPECT_FALSE(weak->resolve());
    g_events = nullptr;
    g_database = nullptr;
}

// ---- interface numbers ----------------------------------------------------

TEST_F(SessionTest, AnswersItsNumbersAndItsProviderSide) {
    EXPECT_EQ(session->getInterface(QzIid::Session), static_cast<void*>(session.get()));
    EXPECT_EQ(session->getInterface(QzIid::SessionClass), static_cast<void*>(impl));
    EXPECT_EQ(session->getInterface(QzIid::CryptoProvider),
              static_cast<void*>(static_cast<QzCryptoProvider*>(impl)));
    EXPECT_EQ(session->getInterface(QzIid::CryptoProviderClass),
              static_cast<void*>(static_cast<CryptoProvider*>(impl)));
    for (unsigned int id :
         {0u, 8u, 13u, 14u, 22u, 26u, 27u, 50u, 101u, 122u, 124u, 155u, 157u, 0xFFFFFFFFu}) {
        EXPECT_EQ(session->getInterface(id), nullptr) << id;
    }

    // The provider side is live: digests come through 123.
    QzHashPtr sha256 = qzCreateHash(session.get(), QzAlgId::SHA256);
    ASSERT_TRUE(sha256);
    sha256->calculate("abc", 3);
    QzBuffer value;
    sha256->getHashValue(value);
    std::string hex;
    for (unsigned int i = 0; i < value.getSize(); ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", value.getData()[i]);
        hex += byte;
    }
    EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    sha256 = nullptr;  // it held the provider

    // The provider's count is the session's count.
    auto* provider = qzQuery<QzCryptoProvider>(session);
    EXPECT_EQ(provider->addRef(), 2);
    EXPECT_EQ(session->release(), 1);
}

// ---- the program's folder -------------------------------------------------

TEST(SessionProgramFolder, ResolverFollowsRelativeNamesAndSymbolicLinks) {
    TempFolder dir;
    std::filesystem::create_directories(dir.path("real/bin"));
    std::ofstream(dir.path("real/bin/prog")) << "x";
    std::filesystem::create_directories(dir.path("links"));
    std::filesystem::create_symlink("../real/bin/prog", dir.path("links/prog"));
    std::filesystem::create_symlink(dir.path("links/prog"), dir.path("links/again"));
    std::filesystem::create_symlink("real", dir.path("alias"));
    std::string const expected = dir.path("real/bin");

    ScopedCwd cwd(dir.root);
    struct Case {
        char const* program;
        std::string folder;  // empty: not resolved
    } const cases[] = {
        {"real/bin/prog", expected},
        {"./links/prog", expected},
        {"links/again", expected},
        {"alias/bin/../bin/./prog", expected},
        {"links/../real/bin/prog", expected},
        {"missing/prog", ""},
        {"", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.program);
        QzString out(L"stale");
        EXPECT_EQ(qzResolveProgramFolder(out, c.program), !c.folder.empty());
        EXPECT_EQ(text(out.c_str()), c.folder.empty() ? L"<null>" : W(c.folder));
    }
    QzString out(L"stale");
    std::string const absolute = dir.path("links/prog");
    EXPECT_TRUE(qzResolveProgramFolder(out, absolute.c_str()));
    EXPECT_EQ(text(out.c_str()), W(expected));
    EXPECT_FALSE(qzResolveProgramFolder(out, nullptr));
    EXPECT_EQ(out.c_str(), nullptr);
    // A program in the root folder.
    EXPECT_TRUE(qzResolveProgramFolder(out, "/"));
    EXPECT_EQ(text(out.c_str()), L"/");
}

// Run by the child of the next test too, which names a file for the folder.
TEST(SessionProgramFolder, IsTheRunningProgramsFolder) {
    QzSessionPtr session = qzCreateSession(nullptr);
    std::wstring const folder = text(session->getPath(0));
    EXPECT_EQ(folder, W(programFolder()));
    EXPECT_EQ(folder.substr(0, 1), L"/");
    if (char const* out = std::getenv("VELBORC_TEST_PATH0_FILE"))
        std::ofstream(out) << std::string(folder.begin(), folder.end());
}

TEST(SessionProgramFolder, ChildStartedThroughARelativeSymbolicLinkFindsItsRealFolder) {
    TempFolder dir;
    std::string const self = realPathOf("/proc/self/exe");
    ASSERT_FALSE(self.empty());
    std::filesystem::create_symlink(self, dir.path("started-here"));
    std::string const report = dir.path("path0");

    std::fflush(nullptr);
    pid_t const pid = fork();
    if (pid == 0) {
        if (chdir(dir.root.c_str()) != 0) _exit(90);
        setenv("VELBORC_TEST_PATH0_FILE", report.c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        execl("./started-here", "./started-here",
              "--gtest_filter=SessionProgramFolder.IsTheRunningProgramsFolder", nullptr);
        _exit(91);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(report);
    std::stringstream got;
    got << in.rdbuf();
    // Not the folder of the link it was started by, nor a relative name.
    EXPECT_EQ(got.str(), programFolder());
    EXPECT_NE(got.str(), dir.root);
}

// ---- paths ----------------------------------------------------------------

TEST_F(SessionTest, ProgramFolderIsKeptAbsoluteAndResolved) {
    TempFolder dir;
    std::filesystem::create_directories(dir.path("apps/bin"));
    std::filesystem::create_symlink("apps", dir.path("link"));
    ScopedCwd cwd(dir.root);

    struct Case {
        std::string given;
        std::string stored;
    } const cases[] = {
        // Existing folders: realpath.
        {dir.path("apps/bin/"), dir.path("apps/bin")},
        {dir.path("link/bin"), dir.path("apps/bin")},
        {dir.path("link/./bin/../bin/"), dir.path("apps/bin")},
        {"apps/bin", dir.path("apps/bin")},
        {"./link/bin/", dir.path("apps/bin")},
        {"/", "/"},
        // Missing folders: by their text, the leading "/" kept.
        {"/opt/no-such-app/bin/", "/opt/no-such-app/bin"},
        {dir.path("gone/./x/../bin//"), dir.path("gone/bin")},
        {"relative/missing/", dir.path("relative/missing")},
        {"/no-such/../..", "/"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.given);
        session->setPath(W(c.given).c_str(), 0);
        EXPECT_EQ(text(session->getPath(0)), W(c.stored));
    }
    session->setPath(L"", 0);
    EXPECT_EQ(session->getPath(0), nullptr);
    session->setPath(L"/opt/app/bin/", 0);
    session->setPath(nullptr, 0);
    EXPECT_EQ(session->getPath(0), nullptr);
}

TEST_F(SessionTest, RingPathsAreKeptAsGivenAndIndexesAbove2Are104) {
    struct Case {
        unsigned int index;
        wchar_t const* given;
        wchar_t const* stored;
    } const cases[] = {
        {1, L"/tmp/x/", L"/tmp/x/"},
        {2, L"relative/../ring.gpg", L"relative/../ring.gpg"},
        {1, L"", nullptr},
        {2, nullptr, nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.index);
        session->setPath(L"previous", c.index);
        session->setPath(c.given, c.index);
        EXPECT_EQ(text(session->getPath(c.index)), text(c.stored));
    }

    session->setPath(L"/keep/1", 1);
    session->setPath(L"/keep/2", 2);
    std::wstring const folder = text(session->getPath(0));
    for (unsigned int index : {3u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(codeOf([&] { (void)session->getPath(index); }), QzErr::InvalidArgument);
        EXPECT_EQ(codeOf([&] { session->setPath(L"/x", index); }), QzErr::InvalidArgument);
    }
    EXPECT_EQ(text(session->getPath(0)), folder);
    EXPECT_EQ(text(session->getPath(1)), L"/keep/1");
    EXPECT_EQ(text(session->getPath(2)), L"/keep/2");
}

// ---- flags and FIPS -------------------------------------------------------

TEST_F(SessionTest, FlagsKeepWhatSetFlagsMayChange) {
    struct Case {
        char const* what;
        std::vector<std::pair<uint32_t, uint32_t>> calls;  // value, mask
        uint32_t reported;                                 // without the capability bit
    } const cases[] = {
        {"set bits 1 and 2", {{3, 0}}, 0x2003},
        {"0x8000 cannot be set", {{0x8000, 0}}, 0x2001},
        {"clearing through the mask", {{0, 0x2000}}, 0x0001},
        {"mask and value together", {{0x0004, 0x2001}}, 0x0004},
        {"everything cleared", {{0x10, 0}, {0, 0xFFFFFFFF}}, 0},
        {"0x200 set by hand stays", {{0x200, 0}, {0, 0x200}, {0, 0xFFFFFFFF}}, 0x0200},
        {"high bits are kept", {{0x00010000, 0}}, 0x00012001},
        {"clearing 0x80 switches nothing", {{0, 0x80}}, 0x2001},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzSessionPtr fresh = qzCreateSession(nullptr);
        for (auto const& [value, mask] : c.calls)
            fresh->setFlags(value, mask);
        EXPECT_EQ(fresh->getFlags(), withCapability(c.reported));
        EXPECT_EQ(asSession(fresh)->getRealFlags(), withCapability(c.reported));
    }

    // The capability bit reports the library, not what was stored.
    session->setFlags(QzSessionFlag::FIPSCapable, 0);
    EXPECT_EQ(session->getFlags(), withCapability(0x2001));
    impl->setRealFlags(2, 0);
    EXPECT_EQ(session->getFlags(), withCapability(0x2003));
}

TEST_F(SessionTest, FailedSwitchToFIPSModeSticksAndIsNotAnError) {
    if (Session::isFIPS140Capable())
        GTEST_SKIP() << "this OpenSSL has a FIPS provider: the failure path is not reachable";
    ASSERT_FALSE(Session::checkFIPS140Mode());

    session->setFlags(QzSessionFlag::FIPS, 0);
    EXPECT_EQ(session->getFlags(), 0x2201u);
    // Neither the mask nor a later request clears it.
    session->setFlags(0, QzSessionFlag::FIPSFailed | QzSessionFlag::FIPS);
    session->setFlags(0, 0xFFFFFFFF);
    EXPECT_EQ(session->getFlags(), 0x0200u);
    EXPECT_FALSE(qzIsFIPS());
    EXPECT_FALSE(Session::checkFIPS140Mode());

    // The same without the lock, and on its own per session.
    QzSessionPtr other = qzCreateSession(nullptr);
    EXPECT_EQ(other->getFlags(), 0x2001u);
    asSession(other)->setRealFlags(QzSessionFlag::FIPS | 2, 0);
    EXPECT_EQ(other->getFlags(), 0x2203u);

    struct Case {
        unsigned short on;
        unsigned int answer;
    } const cases[] = {{1, 3}, {0, 0}, {2, 0}, {0xFFFF, 0}};
    for (Case const& c : cases)
        EXPECT_EQ(Session::setFIPS140Mode(c.on), c.answer) << c.on;
    EXPECT_FALSE(qzIsFIPS());
    EXPECT_FALSE(Session::isFIPS140Capable());
}

// ---- the key passphrase listener ------------------------------------------

TEST_F(SessionTest, ListenerIsHeldUntilReplacedAndTheSameOneIsKept) {
    std::vector<std::string> events;
    QzPtr<Listener> first(new Listener(&events, "first"));
    QzPtr<Listener> second(new Listener(&events, "second"));

    session->setKeyPasswordListener(first.get());
    EXPECT_EQ(impl->getKeyPasswordListener(), first.get());
    EXPECT_EQ(countOf(first.get()), 2);
    session->setKeyPasswordListener(first.get());
    EXPECT_EQ(countOf(first.get()), 2);

    first = nullptr;  // the session's reference is now the only one
    EXPECT_TRUE(events.empty());
    session->setKeyPasswordListener(second.get());
    EXPECT_EQ(events, (std::vector<std::string>{"first"}));
    EXPECT_EQ(impl->getKeyPasswordListener(), second.get());

    session->setKeyPasswordListener(nullptr);
    EXPECT_EQ(impl->getKeyPasswordListener(), nullptr);
    EXPECT_EQ(countOf(second.get()), 1);

    session->setKeyPasswordListener(second.get());
    second = nullptr;
    session = nullptr;  // the session releases its listener
    EXPECT_EQ(events, (std::vector<std::string>{"first", "second"}));
}

TEST_F(SessionTest, ReplacedListenerMayUseTheSessionAsItGoes) {
    // Releasing the old listener under the session's lock would deadlock
    // here; the child's alarm turns that into a failure.
    int const status = testsupport::inTimedChild(
        [&] {
            session->setKeyPasswordListener(
                QzPtr<Listener>(new Listener(nullptr, "a", session.get())).get());
            session->setKeyPasswordListener(nullptr);
            return impl->getKeyPasswordListener() == nullptr ? 0 : 1;
        },
        10);
    EXPECT_EQ(status, 0) << "128 + 14: the release deadlocked";
}

// ---- registries -----------------------------------------------------------

TEST_F(SessionTest, AlgorithmIterationEnablesTheWholeTableFirst) {
    using Names = std::vector<std::wstring>;
    auto namesOf = [](QzCryptoAlgIteratorPtr const& it) {
        Names names;
        while (QzCryptoAlgPtr alg = it->next())
            names.push_back(alg->name().c_str());
        return names;
    };
    CryptoProviderPtr reference = qzGetDefaultProvider();
    unsigned int const onlyFirstRow = 1;
    for (unsigned int kind :
         {0u, QzAlgId::ClassHash, QzAlgId::ClassCipher, 0x04000000u, 0xFFFF0000u}) {
        SCOPED_TRACE(kind);
        impl->initAlgs(&onlyFirstRow, 1);  // as another user of the provider might
        Names const names = namesOf(session->getCryptoAlgIterator(kind));
        EXPECT_EQ(names, namesOf(reference->algorithmIterator(kind)));
        if (kind == 0) {
            EXPECT_FALSE(names.empty());
        }
    }
}

// ---- objects --------------------------------------------------------------

TEST_F(SessionTest, CreateObjectMakesStoresAndDirectorySourcesThroughTheHooks) {
    // Without the certificates subsystem (its hooks taken away) nothing can
    // be made.
    {
        ScopedServices none{QzCertServices{}};
        for (unsigned int id : {8u, 50u, 7u})
            EXPECT_FALSE(session->createObject(id, nullptr)) << id;
    }

    QzCertServices services;
    services.createCollection = makeMemStore;
    services.createLdap = makeLdap;
    ScopedServices scoped(services);

    int anything = 0;
    QzPtr<QzObject> first = session->createObject(QzIid::CertificateStore, &anything);
    QzPtr<QzObject> second = session->createObject(QzIid::CertificateStore, nullptr);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get());  // a new store every time
    auto* store = qzQuery<QzCertificateStore>(first);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(static_cast<MemStore*>(store)->type, Qz_STORE_KIND_MEMORY);
    EXPECT_TRUE(static_cast<MemStore*>(store)->appended.empty());
    EXPECT_EQ(countOf(first.get()), 1);  // not cached by the session

    QzPtr<QzObject> source = session->createObject(QzIid::CertificateLdap, nullptr);
    ASSERT_TRUE(source);
    auto* ldap = qzQuery<QzCertificateLdap>(source);
    ASSERT_NE(ldap, nullptr);
    EXPECT_EQ(static_cast<LdapSource*>(ldap)->session, impl);

    for (unsigned int id : {0u, 7u, 9u, 14u, 30u, 49u, 51u, 156u})
        EXPECT_FALSE(session->createObject(id, &anything)) << id;
}

TEST_F(SessionTest, CreateMethodUsesTheRegisteredFactory) {
    {
        ScopedMethodFactory none(nullptr);
        EXPECT_FALSE(impl->createMethod());
    }
    ScopedMethodFactory scoped(makeMethod);
    QzCryptoMethodPtr method = impl->createMethod();
    ASSERT_TRUE(method);
    EXPECT_EQ(static_cast<Method*>(method.get())->session, session.get());
    EXPECT_EQ(countOf(method.get()), 1);
    EXPECT_NE(impl->createMethod().get(), method.get());
}
