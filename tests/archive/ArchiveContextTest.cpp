// The archive context: creation, the interface answers, the listeners, the
// progress bus and how it combines answers, named and per-archive objects,
// archive streams, opening archives by name, and serialised notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/object/QzErrors.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ErrorCodes.h"

#if __has_include("tests/support/ArchiveDoubles.h")
#include "tests/support/ArchiveDoubles.h"
#include "tests/support/PasswordListenerDouble.h"
#include "tests/support/SessionDouble.h"
#include "tests/support/TestEnvironment.h"
using RootBase = testsupport::NullArchiveRoot;
#else
// Root derives from RootBase whichever branch is taken and adds only a constructor and a
// destructor, so either form must leave no pure virtual function open.
class RootBase : public QzImplements<QzArchiveRootFolder> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
};
#endif

namespace {

using testsupport::codeOf;

// An archive that counts its references' end.
class Root final : public RootBase {
  public:
    // The counter is borrowed, so it must outlive the archive. Null means that nobody counts.
    explicit Root(std::atomic<int>* gone = nullptr) : destroyed(gone) {}
    ~Root() override {
        if (destroyed) ++*destroyed;
    }

  private:
    std::atomic<int>* destroyed;
};

// Answers no interface at all, so it serves both as a plain named object and as a locator answer
// that is not an archive. It counts its end as Root does, which lets one counter add up both
// kinds.
class Thing final : public QzImplements<QzObject> {
  public:
    explicit Thing(std::atomic<int>* gone = nullptr) : destroyed(gone) {}
    void* getInterface(unsigned int) override { return nullptr; }
    ~Thing() override {
        if (destroyed) ++*destroyed;
    }

  private:
    std::atomic<int>* destroyed;
};

// An archive as the opener and the locator hand it out: it answers 21.
class FakeArchive final : public QzImplements<QzObject> {
  public:
    static constexpr QzIidOf<FakeArchive> kIid{QzIid::ExtractArchiveFile};

    // The void pointer carries a FakeArchive pointer, so a caller must cast it back to exactly
    // that type.
    void* getInterface(unsigned int id) override { return id == kIid ? this : nullptr; }
};

// One call received by a Listener. Which argument ends up in value depends on kind.
struct Report {
    char kind;  // 'b' begin, 'p' progress, 'e' end, 's' set object
    Qz_PROGRESS phase;
    // For an 's' report this is the kind number that came with the object.
    unsigned long long value;  // total, done or result
    // Empty when the call passed a null text, so null and an empty text look the same here.
    std::wstring text;
};

// Records every report and answers from a script.
class Listener : public QzImplements<QzProgressListener2> {
  public:
    // beginAnswer is returned for progress steps as well as for begins. With second false the
    // object still implements the second interface but denies it when asked.
    Listener(unsigned int beginAnswer = 0, unsigned int endAnswer = 0, bool second = false)
        : begin(beginAnswer), end(endAnswer), answers74(second) {}

    // The casts matter: the caller turns the void pointer back into the interface it asked for, so
    // it must be given that very base.
    void* getInterface(unsigned int id) override {
        if (id == QzIid::ProgressListener) return static_cast<QzProgressListener*>(this);
        if (id == QzIid::ProgressListener2 && answers74)
            return static_cast<QzProgressListener2*>(this);
        return nullptr;
    }
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                                 wchar_t const* text, unsigned long long total) override {
        // A null text is replaced first, because building a std::wstring from a null pointer is
        // undefined behaviour.
        reports.push_back({'b', phase, total, text ? text : L""});
        return begin;
    }
    unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                            wchar_t const* text, unsigned long long done,
                            unsigned long long) override {
        reports.push_back({'p', phase, done, text ? text : L""});
        // A step gives the begin answer: Listener(4, 0) answers 4 to a begin and to a step, and 0
        // to an end.
        return begin;
    }
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                               wchar_t const* text, unsigned int result) override {
        reports.push_back({'e', phase, result, text ? text : L""});
        return end;
    }
    unsigned int onSetObject(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                             unsigned int kind, QzObject* object) override {
        reports.push_back({'s', phase, kind, L""});
        // Kept as a bare pointer without a reference, so it may be compared only while the test
        // still holds the object.
        lastObject = object;
        return 0;
    }

    std::vector<Report> reports;
    QzObject* lastObject = nullptr;

  private:
    unsigned int begin;
    unsigned int end;
    bool answers74;
};

// Only the begin throws. Steps and ends keep the inherited behaviour, so the same list of
// listeners can be used again after the failure.
class ThrowingListener final : public Listener {
  public:
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                                 unsigned long long) override {
        throw QzException(77);
    }
};

// Only its identity and its interface answer matter to the tests. The callbacks are there because
// the interface demands them, and they answer 0.
class SplitListener final : public QzImplements<QzSplitArchiveListener> {
  public:
    void* getInterface(unsigned int id) override {
        return id == QzIid::SplitArchiveListener ? static_cast<QzSplitArchiveListener*>(this)
                                                 : nullptr;
    }
    unsigned int onNeedDirectory(unsigned int, bool, wchar_t const*, QzString&) override {
        return 0;
    }
    unsigned int onDisplayError(unsigned short) override { return 0; }
    unsigned int askOverwrite(wchar_t const*, bool&) override { return 0; }
};

class FilterListener final : public QzImplements<QzItemFilterListener> {
  public:
    void* getInterface(unsigned int id) override {
        return id == QzIid::ItemFilterListener ? static_cast<QzItemFilterListener*>(this) : nullptr;
    }
    unsigned int onFilterItem(QzArchiveRootFolder*, wchar_t const*, QzStat&,
                              FILTER_ACTION) override {
        return 0;
    }
};

class PasswordListener final : public testsupport::PasswordListenerDouble {};

// Answers from a fixed object; optionally uses the context it is given, as
// a locator that looks for open archives among the named objects would.
class Locator final : public QzImplements<QzArchiveLocator> {
  public:
    // The answer is held in a counted pointer, so a test may pass an object whose own QzPtr ends
    // with the same statement. Null is allowed and stands for nothing found.
    explicit Locator(QzObject* answer) : found(answer) {}
    void* getInterface(unsigned int id) override {
        return id == QzIid::ArchiveLocator ? static_cast<QzArchiveLocator*>(this) : nullptr;
    }
    QzPtr<QzObject> locateArchive(QzArchiveContext* context, wchar_t const* name,
                                  Qz_ARCHIVE_TYPE) override {
        // Counted on every call, so a test can tell a locator that was asked and turned down from
        // one that was not asked.
        ++calls;
        context->getObject(name);  // would wait forever if called under the lock
        return found;
    }
    int calls = 0;

  private:
    QzPtr<QzObject> found;
};

// A stand-in for the archive opener: counts the opens and reports a
// directory load through the context, as the real open does.
struct Opener {
    // The opener is installed as a plain function pointer and carries no object with it, so its
    // script and its counter have to be static. SetUp resets them for each test.
    static inline std::atomic<int> opens{0};
    static inline bool fail = false;
    static inline bool none = false;
    static QzPtr<QzObject> open(QzSession*, QzArchiveContext* context, wchar_t const* name,
                                Qz_ARCHIVE_TYPE) {
        // Counted before anything can fail, so opens that throw or come back empty are included.
        ++opens;
        // from() gives null for a context of another class, and then the report is skipped.
        ArchiveContext* const concrete = ArchiveContext::from(context);
        if (concrete)
            concrete->notifyProgressBegin(nullptr, nullptr, Qz_PROGRESS_DIR_LOAD, name, 1);
        // Checked after the report, so even a failing open has already announced its directory
        // load.
        if (fail) throw QzException(302);
        if (none) return QzPtr<QzObject>();
        // Each open makes a new object. Equal pointers from two calls therefore mean that the
        // second call did not open again.
        return QzPtr<QzObject>(new FakeArchive());
    }
};

// Gives each test a new session, an empty context and the scripted opener. Tests that need several
// contexts create further ones from the same session.
class ArchiveContextTest : public testing::Test {
  protected:
    void SetUp() override {
        session = qzCreateSession(L"en_US.UTF-8");
        QzPtr<QzArchiveContext> made = qzCreateArchiveContext(session.get());
        context = ArchiveContext::from(made.get());
        // A failure here leaves SetUp before the opener is installed. GoogleTest then skips the
        // test body but still runs TearDown.
        ASSERT_NE(context.get(), nullptr);
        Opener::opens = 0;
        Opener::fail = false;
        Opener::none = false;
        qzSetArchiveFileOpener(&Opener::open);
    }
    // The opener is set through a free function and not on the context, so it would stay in place
    // for whatever runs after this test.
    void TearDown() override { qzSetArchiveFileOpener(nullptr); }

    // Declared before context so that it is destroyed after it: members go in reverse order.
    QzSessionPtr session;
    QzPtr<ArchiveContext> context;
};

TEST_F(ArchiveContextTest, CreationRefusesAMissingOrForeignSession) {
    // A session of another class: not null, yet refused by the free function in the same way as
    // null.
    QzSessionPtr foreign(new testsupport::SessionDouble());
    EXPECT_EQ(codeOf([] { qzCreateArchiveContext(nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { qzCreateArchiveContext(foreign.get()); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([] { ArchiveContext::create(nullptr); }), QzErr::InvalidArgument);
    // The class itself takes any session.
    EXPECT_TRUE(ArchiveContext::create(foreign.get()));

    EXPECT_EQ(context->getSession().get(), session.get());
    EXPECT_EQ(context->getFlags(), 0u);
    // Sets the highest and the lowest bit, so a value cut short or changed in sign would show.
    context->setFlags(0x80000001u);
    EXPECT_EQ(context->getFlags(), 0x80000001u);
}

TEST_F(ArchiveContextTest, InterfaceAnswers) {
    // The questions go through the base interface, as a caller that knows nothing of the concrete
    // class would ask them.
    QzArchiveContext* const asInterface = context.get();
    // 0 is the notification part the foundation reports through.
    auto* const notify = qzQuery<QzArchiveContextNotify>(asInterface);
    // An assertion and not an expectation, because notify is dereferenced further down.
    ASSERT_EQ(notify, static_cast<QzArchiveContextNotify*>(context.get()));
    // The context has several bases whose addresses can differ, so the test demands the address of
    // the QzArchiveContext2 part and not just a non-null answer.
    EXPECT_EQ(asInterface->getInterface(QzIid::ArchiveContext),
              static_cast<QzArchiveContext2*>(context.get()));
    EXPECT_EQ(asInterface->getInterface(ArchiveContext::kIid), context.get());
    // Ids that the context passes on to its session are compared with what the session itself
    // answers.
    EXPECT_EQ(asInterface->getInterface(QzIid::Session), session->getInterface(QzIid::Session));
    EXPECT_EQ(asInterface->getInterface(156), session->getInterface(156));
    for (unsigned int id : {1u, 5u, 28u, 102u, 105u})
        EXPECT_EQ(asInterface->getInterface(id), nullptr) << id;

    // The listeners' own answers, null while none is set.
    for (unsigned int id : {24u, 27u, 29u, 45u})
        EXPECT_EQ(asInterface->getInterface(id), nullptr) << id;
    QzPtr<FilterListener> filter(new FilterListener());
    QzPtr<PasswordListener> password(new PasswordListener());
    QzPtr<SplitListener> split(new SplitListener());
    // A null answer will do, since getInterface does not touch it and nothing is opened in this
    // test.
    QzPtr<Locator> locator(new Locator(nullptr));
    context->setFilterListener(filter.get());
    context->setPasswordListener(password.get());
    context->setSplitListener(split.get());
    context->setArchiveLocator(locator.get());
    // The expected value is the listener's own answer, so the context has to return the listener's
    // pointer unchanged and not a part of itself.
    EXPECT_EQ(asInterface->getInterface(24), filter->getInterface(24));
    EXPECT_EQ(asInterface->getInterface(27), password->getInterface(27));
    EXPECT_EQ(asInterface->getInterface(29), split->getInterface(29));
    EXPECT_EQ(asInterface->getInterface(45), locator->getInterface(45));
    EXPECT_EQ(context->getFilterListener().get(), filter.get());
    EXPECT_EQ(context->getPasswordListener().get(), password.get());
    EXPECT_EQ(notify->getSplitListener().get(), split.get());
    EXPECT_EQ(context->getArchiveLocator().get(), locator.get());

    // Setting null takes the listener away, and its interface answer goes with it.
    context->setSplitListener(nullptr);
    EXPECT_EQ(asInterface->getInterface(29), nullptr);
    EXPECT_FALSE(context->getSplitListener());
}

TEST_F(ArchiveContextTest, TheLastNonZeroAnswerWinsAndEveryListenerIsCalled) {
    struct Case {
        std::vector<unsigned int> answers;
        unsigned int combined;
    };
    // A zero leaves the earlier answer standing, so {4, 0} gives 4 and {0, 3, 0} gives 3. A later
    // non-zero answer replaces an earlier one, so {4, 5} gives 5.
    Case const cases[] = {
        {{}, 0}, {{0, 0}, 0}, {{4, 0}, 4}, {{4, 5}, 5}, {{0, 3, 0}, 3}, {{3, 4}, 4},
    };
    for (Case const& c : cases) {
        // A new context for each case, so no listener of an earlier case adds its answer.
        QzPtr<ArchiveContext> own = ArchiveContext::create(session.get());
        std::vector<QzPtr<Listener>> listeners;
        for (unsigned int answer : c.answers) {
            // The same value serves for begin, step and end, so one expected number fits all three
            // calls below.
            listeners.emplace_back(new Listener(answer, answer));
            own->addProgressListener(listeners.back().get());
        }
        EXPECT_EQ(own->notifyProgressBegin(nullptr, nullptr, Qz_PROGRESS_SAVE, L"t", 9),
                  c.combined);
        EXPECT_EQ(own->notifyProgress(nullptr, nullptr, Qz_PROGRESS_SAVE, nullptr, 1, 9),
                  c.combined);
        EXPECT_EQ(own->notifyProgressEnd(nullptr, nullptr, Qz_PROGRESS_SAVE, nullptr, 0),
                  c.combined);
        for (auto const& listener : listeners) {
            // Three reports for each listener show that a non-zero answer, even from the first,
            // does not keep the report from the others.
            ASSERT_EQ(listener->reports.size(), 3u);
            EXPECT_EQ(listener->reports[0].kind, 'b');
            EXPECT_EQ(listener->reports[0].value, 9u);
            EXPECT_EQ(listener->reports[0].text, L"t");
            EXPECT_EQ(listener->reports[1].kind, 'p');
            EXPECT_EQ(listener->reports[2].kind, 'e');
        }
    }
}

TEST_F(ArchiveContextTest, AResultIsABeginWithTotalZeroThenTheEnd) {
    struct Case {
        unsigned int begin, end, combined;
    };
    // The end answer is combined after the begin answer: with 3 and 5 the 5 replaces the 3, while
    // with 4 and 0 the zero leaves the 4.
    for (Case const c : {Case{4, 0, 4}, Case{0, 7, 7}, Case{3, 5, 5}, Case{0, 0, 0}}) {
        QzPtr<ArchiveContext> own = ArchiveContext::create(session.get());
        QzPtr<Listener> listener(new Listener(c.begin, c.end));
        own->addProgressListener(listener.get());
        // The 1002 is handed to the end report as its result. The begin that precedes it carries a
        // total of 0.
        EXPECT_EQ(own->notifyProgressResult(nullptr, nullptr, Qz_PROGRESS_CHECKSUM, L"x", 1002),
                  c.combined);
        ASSERT_EQ(listener->reports.size(), 2u);
        EXPECT_EQ(listener->reports[0].kind, 'b');
        EXPECT_EQ(listener->reports[0].value, 0u);
        EXPECT_EQ(listener->reports[1].kind, 'e');
        EXPECT_EQ(listener->reports[1].value, 1002u);
        EXPECT_EQ(listener->reports[1].phase, Qz_PROGRESS_CHECKSUM);
    }
    // The begin answer of one listener and the end answer of a later one.
    QzPtr<Listener> first(new Listener(4, 0));
    QzPtr<Listener> second(new Listener(0, 0));
    context->addProgressListener(first.get());
    context->addProgressListener(second.get());
    // The 4 from the first listener's begin has to survive three zeros: the second listener's
    // begin and both ends.
    EXPECT_EQ(context->notifyProgressResult(nullptr, nullptr, Qz_PROGRESS_SIGN_ITEM, nullptr, 0),
              4u);
}

TEST_F(ArchiveContextTest, ProgressListenerList) {
    QzPtr<Listener> a(new Listener());
    QzPtr<Listener> b(new Listener());
    EXPECT_EQ(codeOf([&] { context->addProgressListener(nullptr); }), QzErr::InvalidArgument);
    context->addProgressListener(a.get());
    context->addProgressListener(b.get());
    // Duplicates are kept, so the list is now a, b, a.
    context->addProgressListener(a.get());
    ASSERT_EQ(context->getProgressListenerCount(), 3u);
    EXPECT_EQ(context->getProgressListener(1).get(), b.get());
    // With three entries the valid indexes are 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(codeOf([&] { context->getProgressListener(3); }), QzErr::InvalidArgument);

    context->notifyProgressBegin(nullptr, nullptr, Qz_PROGRESS_EXTRACT, nullptr, 1);
    EXPECT_EQ(a->reports.size(), 2u);  // added twice, called twice
    EXPECT_EQ(b->reports.size(), 1u);

    // Turns a, b, a into b, a: the later entry of the same listener stays and moves up by one.
    context->removeProgressListener(a.get());  // the first entry only
    ASSERT_EQ(context->getProgressListenerCount(), 2u);
    EXPECT_EQ(context->getProgressListener(0).get(), b.get());
    EXPECT_EQ(context->getProgressListener(1).get(), a.get());
    context->removeProgressListener(nullptr);  // absent: ignored
    EXPECT_EQ(context->getProgressListenerCount(), 2u);
    context->removeProgressListeners();
    EXPECT_EQ(context->getProgressListenerCount(), 0u);
    // With the list empty there is nobody to answer, so the combined answer is 0.
    EXPECT_EQ(context->notifyProgressBegin(nullptr, nullptr, Qz_PROGRESS_EXTRACT, nullptr, 1), 0u);
}

TEST_F(ArchiveContextTest, AThrowingListenerStopsTheReportAndReleasesTheLock) {
    QzPtr<Listener> before(new Listener());
    QzPtr<ThrowingListener> thrower(new ThrowingListener());
    QzPtr<Listener> after(new Listener());
    // The order matters: one listener stands ahead of the thrower and one behind it, which shows
    // exactly where the report stopped.
    context->addProgressListener(before.get());
    context->addProgressListener(thrower.get());
    context->addProgressListener(after.get());
    EXPECT_EQ(codeOf([&] {
                  context->notifyProgressBegin(nullptr, nullptr, Qz_PROGRESS_ADD_ITEM, nullptr, 0);
              }),
              77u);
    // A report that fails half way is not taken back from the listeners that already had it.
    EXPECT_EQ(before->reports.size(), 1u);
    EXPECT_TRUE(after->reports.empty());
    // The mutex is free again: this would hang otherwise.
    context->notifyProgressEnd(nullptr, nullptr, Qz_PROGRESS_ADD_ITEM, nullptr, 0);
    // The only entry is the end. The begin that this listener missed is not delivered later.
    EXPECT_EQ(after->reports.size(), 1u);
}

TEST_F(ArchiveContextTest, ObjectsGoOnlyToListenersThatTakeThem) {
    // Both listeners can record an object, but this one denies the second interface, so the
    // context must ask before it passes the object on.
    QzPtr<Listener> plain(new Listener(0, 0, false));
    QzPtr<Listener> taker(new Listener(0, 0, true));
    context->addProgressListener(plain.get());
    context->addProgressListener(taker.get());
    QzPtr<Thing> thing(new Thing());
    context->notifySetObject(nullptr, nullptr, static_cast<Qz_PROGRESS>(0x102), 75, thing.get());
    EXPECT_TRUE(plain->reports.empty());
    ASSERT_EQ(taker->reports.size(), 1u);
    EXPECT_EQ(taker->reports[0].kind, 's');
    EXPECT_EQ(taker->reports[0].value, 75u);
    // Both sides are compared as QzObject pointers, the type in which the object was handed over.
    EXPECT_EQ(taker->lastObject, static_cast<QzObject*>(thing.get()));
}

TEST_F(ArchiveContextTest, NamedObjectsAreCaseSensitiveAndNullRemoves) {
    QzPtr<Thing> cache(new Thing());
    QzPtr<Thing> other(new Thing());
    // Setting returns the object that was there before, so the first call under a name gives an
    // empty pointer.
    EXPECT_FALSE(context->setObject(L"qz_PwdCache", cache.get()));
    EXPECT_EQ(context->getObject(L"qz_PwdCache").get(), cache.get());
    EXPECT_FALSE(context->getObject(L"qz_pwdcache"));
    // Replacing hands the old object back to the caller, and the null in the next call removes the
    // new one and returns it in the same way.
    EXPECT_EQ(context->setObject(L"qz_PwdCache", other.get()).get(), cache.get());
    EXPECT_EQ(context->setObject(L"qz_PwdCache", nullptr).get(), other.get());
    EXPECT_FALSE(context->getObject(L"qz_PwdCache"));
    // Removing a name that is not there is no error and returns an empty pointer.
    EXPECT_FALSE(context->setObject(L"qz_PwdCache", nullptr));
}

TEST_F(ArchiveContextTest, ArchiveObjectsBelongToTheirArchive) {
    QzPtr<Root> first(new Root());
    QzPtr<Root> second(new Root());
    QzPtr<Thing> map(new Thing());
    EXPECT_FALSE(context->getArchiveObject(first.get(), L"LinkExtractMap"));
    // Removing from an archive that has no objects yet is harmless as well.
    EXPECT_FALSE(context->setArchiveObject(first.get(), L"LinkExtractMap", nullptr));
    EXPECT_FALSE(context->setArchiveObject(first.get(), L"LinkExtractMap", map.get()));
    EXPECT_EQ(context->getArchiveObject(first.get(), L"LinkExtractMap").get(), map.get());
    // The same name is looked up under another archive and then among the context's own named
    // objects. Neither may find it, so the three sets of names are separate.
    EXPECT_FALSE(context->getArchiveObject(second.get(), L"LinkExtractMap"));
    EXPECT_FALSE(context->getObject(L"LinkExtractMap"));
    EXPECT_EQ(context->setArchiveObject(first.get(), L"LinkExtractMap", nullptr).get(), map.get());
    EXPECT_FALSE(context->getArchiveObject(first.get(), L"LinkExtractMap"));
}

TEST_F(ArchiveContextTest, ArchiveStreamsAreOnePerArchive) {
    QzPtr<Root> root(new Root());
    QzPtr<QzStream> a = qzCreateMemoryStream(nullptr, 16);
    QzPtr<QzStream> b = qzCreateMemoryStream(nullptr, 16);
    EXPECT_FALSE(context->getArchiveStream(root.get()));
    // An archive has one stream and no name to choose by. Setting returns the previous stream, so
    // b pushes out a below, and null then removes b.
    EXPECT_FALSE(context->setArchiveStream(root.get(), a.get()));
    EXPECT_EQ(context->getArchiveStream(root.get()).get(), a.get());
    EXPECT_EQ(context->setArchiveStream(root.get(), b.get()).get(), a.get());
    EXPECT_EQ(context->setArchiveStream(root.get(), nullptr).get(), b.get());
    EXPECT_FALSE(context->getArchiveStream(root.get()));
}

TEST_F(ArchiveContextTest, TheContextHoldsWhatItKeysAndReleasesItAtTheEnd) {
    // Declared outside the block, because the destructors write to it while the context is being
    // torn down.
    std::atomic<int> gone{0};
    {
        QzPtr<ArchiveContext> own = ArchiveContext::create(session.get());
        // The archive and the object exist only in temporaries that end with this statement. From
        // then on only the context's references can keep them alive.
        own->setArchiveObject(QzPtr<Root>(new Root(&gone)).get(), L"x",
                              QzPtr<Thing>(new Thing(&gone)).get());
        own->setArchiveStream(QzPtr<Root>(new Root(&gone)).get(),
                              qzCreateMemoryStream(nullptr, 16).get());
        own->setObject(L"y", QzPtr<Thing>(new Thing(&gone)).get());
        EXPECT_EQ(gone.load(), 0);  // the keys stay alive while listed
    }
    // Two archives and two Things: a pair from setArchiveObject, an archive from setArchiveStream
    // and a Thing from setObject. The memory stream has no counter.
    EXPECT_EQ(gone.load(), 4);
}

TEST_F(ArchiveContextTest, OpeningByNameOpensOnceAndCaches) {
    QzPtr<QzObject> first = context->openArchiveObject(L"/a/one.zip", Qz_ARCHIVE_DETECT);
    // The type differs on purpose. The name alone is the key, so a request for TAR gets the
    // archive that was opened with DETECT.
    QzPtr<QzObject> again = context->openArchiveObject(L"/a/one.zip", Qz_ARCHIVE_TAR);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(Opener::opens.load(), 1);
    // Names are compared with their case, so this is a different archive and costs a second open.
    EXPECT_NE(context->openArchiveObject(L"/a/ONE.zip", Qz_ARCHIVE_ZIP).get(), first.get());
    EXPECT_EQ(Opener::opens.load(), 2);
    // Through the typed form: the archive's interface 21.
    QzPtr<FakeArchive> typed = context->openArchiveFile<FakeArchive>(L"/a/one.zip", Qz_ARCHIVE_ZIP);
    EXPECT_EQ(static_cast<QzObject*>(typed.get()), first.get());
}

TEST_F(ArchiveContextTest, TheOpenReportsThroughTheSameContext) {
    // The opener reports its directory load through this context: the open
    // must not hold the lock that the report takes.
    QzPtr<Listener> listener(new Listener());
    context->addProgressListener(listener.get());
    ASSERT_TRUE(context->openArchiveObject(L"two.zip", Qz_ARCHIVE_ZIP));
    // Exactly one report, the one made by the opener: the context adds none of its own around an
    // open.
    ASSERT_EQ(listener->reports.size(), 1u);
    EXPECT_EQ(listener->reports[0].phase, Qz_PROGRESS_DIR_LOAD);
    EXPECT_EQ(listener->reports[0].text, L"two.zip");
}

TEST_F(ArchiveContextTest, FailedAndEmptyOpensAreNotCached) {
    Opener::fail = true;
    // The opener's exception reaches the caller with its code unchanged, and nothing is remembered
    // under the name.
    EXPECT_EQ(codeOf([&] { context->openArchiveObject(L"x.zip", Qz_ARCHIVE_ZIP); }), 302u);
    Opener::fail = false;
    Opener::none = true;
    EXPECT_FALSE(context->openArchiveObject(L"x.zip", Qz_ARCHIVE_ZIP));
    Opener::none = false;
    EXPECT_TRUE(context->openArchiveObject(L"x.zip", Qz_ARCHIVE_ZIP));
    // The throw, the empty answer and the success each reached the opener. A remembered failure
    // would have made this less than 3.
    EXPECT_EQ(Opener::opens.load(), 3);

    qzSetArchiveFileOpener(nullptr);
    // Needs a name that has not been opened yet, since a cached one would be answered before the
    // opener is required.
    EXPECT_EQ(codeOf([&] { context->openArchiveObject(L"y.zip", Qz_ARCHIVE_ZIP); }),
              QzErr::NotSupported);
    // What was opened before is still found.
    EXPECT_TRUE(context->openArchiveObject(L"x.zip", Qz_ARCHIVE_ZIP));
}

TEST_F(ArchiveContextTest, TheLocatorComesFirstWhenItsAnswerIsAnArchive) {
    QzPtr<FakeArchive> open(new FakeArchive());
    QzPtr<Locator> locator(new Locator(open.get()));
    context->setArchiveLocator(locator.get());
    EXPECT_EQ(context->openArchiveObject(L"z.zip", Qz_ARCHIVE_ZIP).get(),
              static_cast<QzObject*>(open.get()));
    // A usable answer from the locator ends the search, so the opener is not called.
    EXPECT_EQ(Opener::opens.load(), 0);

    // Not an archive (no 21): the cache and the open go on.
    QzPtr<Locator> useless(new Locator(QzPtr<Thing>(new Thing()).get()));
    context->setArchiveLocator(useless.get());
    QzPtr<QzObject> opened = context->openArchiveObject(L"z.zip", Qz_ARCHIVE_ZIP);
    ASSERT_TRUE(opened);
    // The same name was answered by the locator a moment ago. A different object now shows that
    // the located archive was not stored under it.
    EXPECT_NE(opened.get(), static_cast<QzObject*>(open.get()));
    EXPECT_EQ(Opener::opens.load(), 1);
    // The locator was asked, and asked only once, although its answer was turned down.
    EXPECT_EQ(useless->calls, 1);
    // The located archive was not cached; the opened one is.
    context->setArchiveLocator(nullptr);
    // With the locator gone the archive can come only from the cache, because a new open would
    // make another object.
    EXPECT_EQ(context->openArchiveObject(L"z.zip", Qz_ARCHIVE_ZIP).get(), opened.get());
}

// The foundation's progress streams report through the context's part 0;
// an abort answer to a progress report fails the next transfer with 4.
TEST_F(ArchiveContextTest, AnAbortAnswerToStreamProgressFailsTheTransfer) {
    // Only the step answers with an abort. The begin keeps the default answer 0, so the transfer
    // can start.
    class AbortOnProgress final : public Listener {
      public:
        unsigned int onProgress(QzArchiveRootFolder* root, QzArchiveItem* item, Qz_PROGRESS phase,
                                wchar_t const* text, unsigned long long done,
                                unsigned long long total) override {
            Listener::onProgress(root, item, phase, text, done, total);
            return 4;
        }
    };
    QzPtr<AbortOnProgress> listener(new AbortOnProgress());
    context->addProgressListener(listener.get());
    QzPtr<ProgressStream> stream = ProgressStream::create(context.get(), nullptr);
    // Progress goes out every 256 KiB.
    constexpr uint32_t kTotal = 1u << 20;
    // The total is 1 MiB, written in blocks of 64 KiB, which makes 16 blocks. A report every 256
    // KiB falls due after four of them, so plenty are left in which the abort can show.
    stream->reset(qzCreateMemoryStream(nullptr, kTotal).get(), nullptr, Qz_PROGRESS_EXTRACT, kTotal,
                  L"target");
    std::vector<unsigned char> const block(1u << 16);
    uint32_t written = 0;
    // written is captured by reference, so it still tells how far the loop came after the
    // exception has left it. Without an abort the loop would end by itself at kTotal.
    uint32_t const code = codeOf([&] {
        while (written < kTotal)
            written += stream->write(block.data(), static_cast<uint32_t>(block.size()));
    });
    EXPECT_EQ(code, QzErr::Aborted);
    EXPECT_LT(written, kTotal);
    // Guards the two indexes used below: one begin and at least one step.
    ASSERT_GE(listener->reports.size(), 2u);
    EXPECT_EQ(listener->reports[0].kind, 'b');
    EXPECT_EQ(listener->reports[0].phase, Qz_PROGRESS_EXTRACT);
    EXPECT_EQ(listener->reports[0].text, L"target");
    EXPECT_EQ(listener->reports[1].kind, 'p');
}

// Reports from several threads reach the listeners one at a time.
class ExclusiveListener final : public Listener {
  public:
    // Does not call the base version, so these many reports are counted and not stored.
    unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                            unsigned long long, unsigned long long) override {
        // fetch_add returns the value before the addition. Anything but 0 means that another
        // thread is inside this call at the same moment.
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++count;  // unguarded on purpose: the context serialises the calls
        // Gives other threads a chance to run while this one is still inside, so a missing lock
        // would be more likely to show.
        std::this_thread::yield();
        inside.fetch_sub(1);
        return 0;
    }
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    long count = 0;
};

TEST_F(ArchiveContextTest, NotificationsFromSeveralThreadsAreSerialised) {
    QzPtr<ExclusiveListener> listener(new ExclusiveListener());
    context->addProgressListener(listener.get());
    constexpr int kThreads = 4;
    constexpr int kReports = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < kReports; ++i)
                context->notifyProgress(nullptr, nullptr, Qz_PROGRESS_COMPRESS, nullptr, i, 0);
        });
    // Joining first makes the workers' writes visible here, so the plain count can be read without
    // a lock.
    for (auto& worker : workers)
        worker.join();
    EXPECT_FALSE(listener->overlapped.load());
    // Four threads with 2000 reports each make 8000. Calls that overlapped could lose increments
    // and end below that.
    EXPECT_EQ(listener->count, long{kThreads} * kReports);
}

// Answers the reports of one phase alone with a fixed answer, and records
// every report it is given as a report.
class QuietListener final : public QzImplements<QzProgressListenerQuiet> {
  public:
    QuietListener(Qz_PROGRESS quietPhase, unsigned int answer) : phase(quietPhase), alone(answer) {}
    void* getInterface(unsigned int id) override {
        return qzAnswer<QzProgressListener, QzProgressListenerQuiet>(this, id);
    }
    // Report is here the interface's own type, found through the base class ahead of the struct of
    // that name above. The function can run while another thread is inside a report, so it reads
    // only the two const members and leaves reports and inside alone.
    bool answerAlone(Report, Qz_PROGRESS asked, unsigned int& answer) noexcept override {
        // False asks for the report to be delivered as usual, and answer is left as it was.
        if (asked != phase) return false;
        answer = alone;
        return true;
    }
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS asked,
                                 wchar_t const*, unsigned long long) override {
        return heard(asked);
    }
    unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS asked, wchar_t const*,
                            unsigned long long, unsigned long long) override {
        return heard(asked);
    }
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS asked,
                               wchar_t const*, unsigned int) override {
        return heard(asked);
    }

    // Only the phases, in the order of arrival. There is no lock of its own: the context's lock
    // keeps the writers apart.
    std::vector<Qz_PROGRESS> reports;
    // Called inside the next report, with the context's lock held.
    std::function<void()> inside;

  private:
    unsigned int heard(Qz_PROGRESS asked) {
        reports.push_back(asked);
        // The member is emptied before the function runs, so a later report cannot start it again,
        // and the function itself lives on in the temporary until it returns.
        if (inside) std::exchange(inside, nullptr)();  // once
        return 0;
    }
    Qz_PROGRESS const phase;
    unsigned int const alone;
};

// A report goes to no listener only when every listener answers it alone;
// the answers combine as the reports' do. Begin, step and end alike; a
// result (begin and end as one) always goes to the listeners.
TEST_F(ArchiveContextTest, AReportEveryListenerAnswersAloneReachesNone) {
    struct Row {
        char const* what;
        std::vector<unsigned int> quiet;  // each quiet listener's answer
        bool plain;                       // and a listener without a quiet part
        unsigned int answer;
        bool heard;  // the quiet listeners were given the reports
    };
    // In the last row the plain listener forces a real delivery. The quiet one is then asked
    // through heard, which returns 0, so its prepared answer of 4 does not count and the result is
    // 0.
    Row const rows[] = {
        {.what = "no listener", .quiet = {}, .plain = false, .answer = 0, .heard = false},
        {.what = "one quiet", .quiet = {0}, .plain = false, .answer = 0, .heard = false},
        {.what = "quiet abort", .quiet = {0, 4}, .plain = false, .answer = 4, .heard = false},
        {.what = "last non-zero", .quiet = {4, 5, 0}, .plain = false, .answer = 5, .heard = false},
        {.what = "one plain", .quiet = {4}, .plain = true, .answer = 0, .heard = true},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        QzPtr<ArchiveContext> own = ArchiveContext::create(session.get());
        std::vector<QzPtr<QuietListener>> quiet;
        for (unsigned int answer : row.quiet) {
            quiet.emplace_back(new QuietListener(Qz_PROGRESS_COMPRESS, answer));
            own->addProgressListener(quiet.back().get());
        }
        // Created for every row but added only when the row asks for it. Otherwise its list has to
        // stay empty.
        QzPtr<Listener> plain(new Listener());
        if (row.plain) own->addProgressListener(plain.get());
        EXPECT_EQ(own->notifyProgressBegin(nullptr, nullptr, Qz_PROGRESS_COMPRESS, nullptr, 9),
                  row.answer);
        EXPECT_EQ(own->notifyProgress(nullptr, nullptr, Qz_PROGRESS_COMPRESS, nullptr, 1, 9),
                  row.answer);
        EXPECT_EQ(own->notifyProgressEnd(nullptr, nullptr, Qz_PROGRESS_COMPRESS, nullptr, 0),
                  row.answer);
        own->notifyProgressResult(nullptr, nullptr, Qz_PROGRESS_COMPRESS, nullptr, 0);
        // Begin, step and end make three and the result adds a begin and an end, which gives 5.
        // When the first three are answered alone, only the 2 of the result arrive.
        size_t const reports = row.heard ? 5u : 2u;
        for (auto const& listener : quiet)
            EXPECT_EQ(listener->reports.size(), reports);
        EXPECT_EQ(plain->reports.size(), row.plain ? 5u : 0u);
        // Another phase, or the listener removed that would take it, as ever.
        own->notifyProgress(nullptr, nullptr, Qz_PROGRESS_SAVE, nullptr, 1, 9);
        // SAVE is not the phase these listeners answer alone, so it is delivered and adds one.
        for (auto const& listener : quiet)
            EXPECT_EQ(listener->reports.size(), reports + 1);
        if (row.plain) {
            own->removeProgressListener(plain.get());
            own->notifyProgress(nullptr, nullptr, Qz_PROGRESS_COMPRESS, nullptr, 2, 9);
            // Once the plain listener has gone, every remaining one answers COMPRESS alone again,
            // so this report adds nothing to the lists.
            for (auto const& listener : quiet)
                EXPECT_EQ(listener->reports.size(), reports + 1);
        }
    }
}

// While one thread's report holds the context's lock, another thread's
// report that every listener answers alone does not wait for it.
TEST_F(ArchiveContextTest, AQuietReportDoesNotWaitForAReportInProgress) {
    QzPtr<QuietListener> listener(new QuietListener(Qz_PROGRESS_COMPRESS, 0));
    context->addProgressListener(listener.get());
    std::mutex lock;
    std::condition_variable changed;
    bool answered = false;
    bool waited = false;
    // Declared out here because it is started inside the report but can be joined only after the
    // report has returned.
    std::thread quietReporter;
    // Runs on the main thread, inside the SAVE report below and so under the context's lock. If
    // the three COMPRESS reports needed that lock, they could not finish before this function
    // returns.
    listener->inside = [&] {
        quietReporter = std::thread([&] {
            context->notifyProgressBegin(nullptr, nullptr, Qz_PROGRESS_COMPRESS, nullptr, 9);
            context->notifyProgress(nullptr, nullptr, Qz_PROGRESS_COMPRESS, nullptr, 1, 9);
            context->notifyProgressEnd(nullptr, nullptr, Qz_PROGRESS_COMPRESS, nullptr, 0);
            std::lock_guard<std::mutex> hold(lock);
            answered = true;
            changed.notify_all();
        });
        // Only a guard against a hang: the reporter needs nothing of this
        // thread, so it answers long before.
        std::unique_lock<std::mutex> hold(lock);
        // The condition is checked before waiting, so an answer that came first is not missed. If
        // the time runs out, waited stays false, the lock is released and the test fails without
        // hanging.
        waited = changed.wait_for(hold, std::chrono::seconds(60), [&] { return answered; });
    };
    context->notifyProgress(nullptr, nullptr, Qz_PROGRESS_SAVE, nullptr, 1, 9);
    // Must come before the checks: destroying a thread that is still joinable ends the program,
    // and the list may be read only once the reporter is done.
    quietReporter.join();
    EXPECT_TRUE(waited);
    // Only SAVE was delivered, so none of the other thread's three reports reached the listener's
    // callbacks.
    EXPECT_EQ(listener->reports, std::vector<Qz_PROGRESS>{Qz_PROGRESS_SAVE});
}

// A double of the context interface that overrides nothing answers as a
// context with nothing set.
TEST(ArchiveContextInterface, DefaultsAnswerAsAnEmptyContext) {
    class Bare final : public QzImplements<QzArchiveContext2> {
      public:
        // The one function the double must supply itself. Everything asked below comes from the
        // interface's defaults.
        void* getInterface(unsigned int) override { return nullptr; }
    };
    QzPtr<Bare> bare(new Bare());
    EXPECT_FALSE(bare->getSession());
    EXPECT_EQ(bare->getProgressListenerCount(), 0u);
    // Agrees with the count of 0: no index is valid, so even the first is refused.
    EXPECT_EQ(codeOf([&] { bare->getProgressListener(0); }), QzErr::InvalidArgument);
    EXPECT_FALSE(bare->getObject(L"a"));
    EXPECT_FALSE(bare->getSplitListener());
    EXPECT_EQ(bare->getFlags(), 0u);
    // A context of another class gives null and no error, which is why callers such as
    // Opener::open test the result before using it.
    EXPECT_EQ(ArchiveContext::from(bare.get()), nullptr);
    EXPECT_EQ(ArchiveContext::from(nullptr), nullptr);
}

}  // namespace
