// The object model: counting, QzPtr, interface queries, counted strings as
// map keys, the release assertion and the mutex wrappers.
#include "foundation/object/QzObjBase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// A counted object that records its destruction.
class Probe final : public QzImplements<QzObject> {
  public:
    explicit Probe(int* destroyed = nullptr) : destroyedCount(destroyed) {}
    void* getInterface(unsigned int) override { return nullptr; }

    // Set in a death test's child: a destruction then ends it with status 3
    // instead of the abort the test waits for.
    bool exitIfDestroyed = false;

  private:
    ~Probe() override {
        if (exitIfDestroyed) _exit(3);
        if (destroyedCount) ++*destroyedCount;
    }
    int* destroyedCount;
};

// A class that inherits the count alone, openly, without being a QzObject.
class PlainCounted : public QzObjBaseMT {
  public:
    explicit PlainCounted(int* destroyed) : destroyedCount(destroyed) {}
    bool exitIfDestroyed = false;

  private:
    ~PlainCounted() override {
        if (exitIfDestroyed) _exit(3);
        ++*destroyedCount;
    }
    int* destroyedCount;
};

// The count of an object that is held: one addRef and release round trip.
int32_t countOf(QzObject* object) {
    int32_t raised = object->addRef();
    object->release();
    return raised - 1;
}

// Two faces of one object at different addresses, as every object with more
// than one interface has them: a cast to the wrong face would be visible.
// The numbers are test numbers, outside the system's table.
class FaceA : public QzObject {
  public:
    static constexpr QzIidOf<FaceA> kIid{0x7e01};
    virtual int a() = 0;

  protected:
    ~FaceA() = default;
};
class FaceB : public QzObject {
  public:
    static constexpr QzIidOf<FaceB> kIid{0x7e02};
    virtual int b() = 0;

  protected:
    ~FaceB() = default;
};
class TwoFaces final : public QzImplements<FaceA, FaceB> {
  public:
    static constexpr QzIidOf<TwoFaces> kIid{0x7e03};
    int a() override { return 1; }
    int b() override { return 2; }
    void* getInterface(unsigned int id) override {
        return qzAnswer<FaceA, FaceB, TwoFaces>(this, id);
    }
};
// Inherits FaceA's number and declares none of its own.
class NoNumberOfItsOwn : public FaceA {};

// A second version of FaceB, which also answers FaceB's number and an older
// number of its own, and a class that adds it to those TwoFaces answers.
class FaceB2 : public FaceB {
  public:
    static constexpr QzIidOf<FaceB2> kIid{0x7e04};
    static constexpr unsigned int kOldIid = 0x7e05;
    virtual int b2() = 0;

  protected:
    ~FaceB2() = default;
};
class MoreFaces final : public QzImplements<FaceA, FaceB2> {
  public:
    int a() override { return 1; }
    int b() override { return 2; }
    int b2() override { return 3; }
    void* getInterface(unsigned int id) override {
        return qzAnswer<FaceA, QzPart<FaceB2, FaceB2::kIid, FaceB::kIid, FaceB2::kOldIid>>(this,
                                                                                           id);
    }
};
// A class that adds its own number to those of its base.
class Layer : public QzImplements<FaceA, FaceB> {
  public:
    static constexpr QzIidOf<Layer> kIid{0x7e06};
    int a() override { return 1; }
    int b() override { return 2; }
    void* getInterface(unsigned int id) override { return qzAnswer<FaceA, FaceB, Layer>(this, id); }
};
class Extended final : public Layer {
  public:
    static constexpr QzIidOf<Extended> kIid{0x7e07};
    void* getInterface(unsigned int id) override {
        return qzAnswerOrBase<Layer, Extended>(this, id);
    }
};

using StringKey = QzPtr<QzStringObject, QzStringObject>;

StringKey makeString(wchar_t const* text) {
    return StringKey(new QzStringObject(text));
}

}  // namespace

// --- counting and QzPtr ---------------------------------------------------

TEST(QzPtrCount, FirstPointerTakesTheFirstReferenceAndLastOneDestroys) {
    int destroyed = 0;
    Probe* raw = new Probe(&destroyed);
    {
        QzPtr<Probe> held(raw);
        EXPECT_EQ(countOf(raw), 1);
        {
            QzPtr<Probe> copy(held);
            EXPECT_EQ(countOf(raw), 2);
            QzPtr<QzObject> asInterface(held);
            EXPECT_EQ(countOf(raw), 3);
        }
        EXPECT_EQ(countOf(raw), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(QzPtrCount, AddRefAndReleaseReturnTheNewCount) {
    int destroyed = 0;
    Probe* raw = new Probe(&destroyed);
    EXPECT_EQ(raw->addRef(), 1);
    EXPECT_EQ(raw->addRef(), 2);
    EXPECT_EQ(raw->release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(raw->release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(QzPtrCount, SelfAssignmentKeepsTheObjectAndItsCount) {
    int destroyed = 0;
    QzPtr<Probe> held(new Probe(&destroyed));
    Probe* raw = held.get();

    held = held;
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(countOf(raw), 1);

    EXPECT_EQ(held = raw, raw);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(countOf(raw), 1);

    QzPtr<Probe> other(held);
    held = other;
    EXPECT_EQ(countOf(raw), 2);
}

TEST(QzPtrCount, AssignmentTakesTheNewBeforeDroppingTheOldAndReturnsTheRawPointer) {
    int destroyedA = 0;
    int destroyedB = 0;
    QzPtr<Probe> held(new Probe(&destroyedA));
    Probe* b = new Probe(&destroyedB);

    Probe* returned = (held = b);
    EXPECT_EQ(returned, b);
    EXPECT_EQ(held.get(), b);
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(countOf(b), 1);

    QzPtr<Probe> empty;
    EXPECT_EQ(held = empty, nullptr);
    EXPECT_EQ(destroyedB, 1);
    EXPECT_EQ(held.get(), nullptr);
}

TEST(QzPtrCount, MovingHandsTheReferenceOver) {
    int destroyed = 0;
    QzPtr<Probe> from(new Probe(&destroyed));
    Probe* raw = from.get();
    QzPtr<Probe> to(std::move(from));
    EXPECT_EQ(from.get(), nullptr);
    EXPECT_EQ(countOf(raw), 1);

    QzPtr<Probe> again;
    again = std::move(to);
    EXPECT_EQ(countOf(raw), 1);
    again = QzPtr<Probe>();
    EXPECT_EQ(destroyed, 1);
}

// Comparing a pointer with an object nobody holds yet must not touch its count:
// a temporary reference would bring it to 1 and back to 0, destroying it.
TEST(QzPtrCount, ComparingWithARawPointerTakesNoReference) {
    int destroyed = 0;
    Probe* fresh = new Probe(&destroyed);
    QzPtr<Probe> empty;
    EXPECT_FALSE(empty == fresh);
    EXPECT_TRUE(empty != fresh);
    EXPECT_FALSE(fresh == empty);
    EXPECT_TRUE(empty == nullptr);
    EXPECT_EQ(destroyed, 0);

    QzPtr<Probe> held(fresh);
    EXPECT_TRUE(held == fresh);
    EXPECT_EQ(countOf(fresh), 1);
}

// A new object is born at 0: a pointer made silently from it (an argument of
// a function taking a QzPtr) would take and drop its only reference and
// destroy it. Raw pointers become held only explicitly; null still converts.
static_assert(!std::is_convertible_v<Probe*, QzPtr<Probe>>);
static_assert(std::is_constructible_v<QzPtr<Probe>, Probe*>);
static_assert(std::is_convertible_v<std::nullptr_t, QzPtr<Probe>>);

// A class that only its friend QzMaker can construct, and one that never
// gets memory: its nothrow allocation always fails.
class MadeByFriend final : public QzImplements<QzObject> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }

  private:
    friend struct ::QzMaker;
    explicit MadeByFriend(int* destroyed) : destroyedCount(destroyed) {}
    ~MadeByFriend() override { ++*destroyedCount; }
    int* destroyedCount;
};

class Starved final : public QzImplements<QzObject> {
  public:
    explicit Starved(bool* built) { *built = true; }
    void* getInterface(unsigned int) override { return nullptr; }
    static void* operator new(std::size_t, std::nothrow_t const&) noexcept { return nullptr; }
    static void operator delete(void* p) noexcept { ::operator delete(p); }
};

TEST(QzMake, HoldsTheOnlyReferenceOfTheNewObject) {
    int destroyed = 0;
    {
        QzPtr<MadeByFriend> const made = qzMake<MadeByFriend>(&destroyed);
        ASSERT_TRUE(made);
        EXPECT_EQ(countOf(made.get()), 1);
        QzPtr<QzObject> const asBase = qzMake<MadeByFriend>(&destroyed);
        EXPECT_EQ(countOf(asBase.get()), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(QzMake, NoMemoryIs101OrAnEmptyPointerWhenAskedNotToThrow) {
    bool built = false;
    try {
        (void)qzMake<Starved>(&built);
        FAIL() << "no exception";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::OutOfMemory);
    }
    EXPECT_FALSE(qzMake<Starved>(std::nothrow, &built));
    EXPECT_FALSE(built);
}

TEST(QzPtrCount, PlainCountedClassIsHeldThroughItsOwnCount) {
    int destroyed = 0;
    {
        QzPtr<PlainCounted> held(new PlainCounted(&destroyed));
        QzPtr<PlainCounted> copy(held);
        EXPECT_EQ(held.get()->addRef(), 3);
        EXPECT_EQ(held.get()->doRelease(), 2);
    }
    EXPECT_EQ(destroyed, 1);
}

// The reference a weak pointer may take: only from a living count, so that
// an object whose count reached 0 is never brought back.
TEST(QzPtrCount, AddRefUnlessZeroTakesAReferenceOnlyFromALivingCount) {
    int destroyed = 0;
    PlainCounted* fresh = new PlainCounted(&destroyed);
    EXPECT_FALSE(fresh->addRefUnlessZero());  // never taken: still 0
    {
        QzPtr<PlainCounted> held(fresh);
        EXPECT_TRUE(fresh->addRefUnlessZero());
        EXPECT_EQ(fresh->addRef(), 3);
        EXPECT_EQ(fresh->doRelease(), 2);
        EXPECT_EQ(fresh->doRelease(), 1);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(QzPtrAccess, ArrowOnEmptyThrows102WithoutText) {
    QzPtr<Probe> empty;
    try {
        (void)empty->getInterface(0);
        FAIL() << "no exception";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, 102u);
        EXPECT_EQ(e.hasText, 0u);
    }
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_FALSE(empty);
}

TEST(QzQuery, AnswersTheFaceOfTheTypesNumberAndAddsNoReference) {
    QzPtr<TwoFaces> object(new TwoFaces());
    FaceB* const b = qzQuery<FaceB>(object);
    ASSERT_EQ(b, static_cast<FaceB*>(object.get()));
    EXPECT_NE(static_cast<void*>(b), static_cast<void*>(static_cast<FaceA*>(object.get())));
    EXPECT_EQ(b->b(), 2);
    EXPECT_EQ(qzQuery<FaceA>(object.get())->a(), 1);
    // From one face to the class, through a raw pointer and a reference.
    EXPECT_EQ(qzQuery<TwoFaces>(b), object.get());
    EXPECT_EQ(qzQuery<FaceA>(*b), static_cast<FaceA*>(object.get()));
    EXPECT_EQ(countOf(b), 1);
    // A holder of the answer takes its own reference.
    QzPtr<FaceB> kept(qzQuery<FaceB>(object));
    EXPECT_EQ(countOf(b), 2);
}

TEST(QzQuery, NullForANullOrEmptyPointerAndForANumberNotAnswered) {
    EXPECT_EQ(qzQuery<FaceA>(static_cast<QzObject*>(nullptr)), nullptr);
    EXPECT_EQ(qzQuery<FaceA>(QzPtr<TwoFaces>()), nullptr);
    QzPtr<QzStringObject> text(new QzStringObject(L"x"));
    EXPECT_EQ(qzQuery<FaceA>(text), nullptr);
    EXPECT_EQ(countOf(text.get()), 1);
}

TEST(QzQuery, ThroughTheObjectOfAnEmptyPointerThrows102) {
    QzPtr<TwoFaces> empty;
    try {
        (void)qzQuery<FaceA>(*empty);
        FAIL() << "no exception";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, 102u);
    }
}

// Only a type that declares its own number can be queried: one that would
// inherit its base's would be handed that base's face as itself.
static_assert(QzQueryable<FaceA> && QzQueryable<TwoFaces>);
static_assert(!QzQueryable<NoNumberOfItsOwn>);
static_assert(!QzQueryable<QzObject>);

// --- the release assertion ------------------------------------------------

TEST(QzObjBaseMTDeathTest, ReleaseOfAnUnheldObjectFailsTheAssertionAndDestroysNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int destroyed = 0;
    Probe* fresh = new Probe(&destroyed);
    EXPECT_EXIT(
        {
            fresh->exitIfDestroyed = true;
            fresh->release();
        },
        testing::KilledBySignal(SIGABRT), "Assertion failed: false, function doRelease");

    PlainCounted* plain = new PlainCounted(&destroyed);
    EXPECT_EXIT(
        {
            plain->exitIfDestroyed = true;
            plain->doRelease();
        },
        testing::KilledBySignal(SIGABRT), "Assertion failed: false, function doRelease");

    // Only the children released: here both are still unheld and intact.
    EXPECT_EQ(destroyed, 0);
    QzPtr<Probe> adoptFresh(fresh);
    QzPtr<PlainCounted> adoptPlain(plain);
    EXPECT_EQ(countOf(fresh), 1);
}

TEST(QzAssertDeathTest, NamesTheExpressionAndTheFunction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int three = 3;
    EXPECT_EXIT(QZ_ASSERT(1 + 1 == three), testing::KilledBySignal(SIGABRT),
                "Assertion failed: 1 \\+ 1 == three, function TestBody");
    QZ_ASSERT(1 + 2 == three);  // a holding assertion does nothing
}

// --- concurrency of the count ---------------------------------------------

TEST(QzObjBaseMTConcurrency, ManyThreadsTakingAndDroppingReferencesDestroyOnceAtTheEnd) {
    std::atomic<int> destroyed{0};
    class Counted final : public QzImplements<QzObject> {
      public:
        explicit Counted(std::atomic<int>& d) : count(d) {}
        void* getInterface(unsigned int) override { return nullptr; }

      private:
        ~Counted() override { count.fetch_add(1); }
        std::atomic<int>& count;
    };

    constexpr int threadCount = 8;
    constexpr int rounds = 20000;
    QzPtr<Counted> shared(new Counted(destroyed));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // Each thread gets its own reference, and drops it as its last act, so
        // the final releases race each other.
        threads.emplace_back([own = shared, &ready, &go]() mutable {
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < rounds; ++i) {
                QzPtr<Counted> copy(own);
                QzPtr<Counted> another;
                another = copy;
                another = nullptr;
            }
            own = nullptr;
        });
    }
    while (ready.load() != threadCount)
        std::this_thread::yield();
    shared = nullptr;  // the threads now hold the only references
    go.store(true);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(destroyed.load(), 1);
}

// --- interface queries ----------------------------------------------------

TEST(QzObjectInterface, ObjectsAnswerOnlyTheirOwnNumbers) {
    QzPtr<QzStringObject> text(new QzStringObject(L"x"));
    QzPtr<QzSmartObject<QzObject>> plain(new QzSmartObject<QzObject>());

    unsigned int const others[] = {0, 1, 26, 32, 35, 51, 53, 150, 0xFFFFFFFFu};
    for (unsigned int id : others) {
        SCOPED_TRACE(id);
        EXPECT_EQ(text.get()->getInterface(id), nullptr);
        EXPECT_EQ(plain.get()->getInterface(id), nullptr);
    }
    EXPECT_EQ(text.get()->getInterface(52), static_cast<void*>(text.get()));
    EXPECT_EQ(plain.get()->getInterface(52), nullptr);
    // The answer is borrowed.
    EXPECT_EQ(countOf(text.get()), 1);
}

TEST(QzObjectInterface, QueryThroughAnEmptyPointerIsNull) {
    EXPECT_EQ(qz_qi(QzPtr<QzStringObject>(), 52), nullptr);
    QzPtr<QzObject> text(new QzStringObject(L"x"));
    EXPECT_EQ(qz_qi(text, 52), static_cast<void*>(text.get()));
    EXPECT_EQ(qz_qi(text, 26), nullptr);
    EXPECT_EQ(countOf(text.get()), 1);
}

TEST(QzAnswer, EachEntryAnswersWithItsOwnFaceAndOthersAreNull) {
    QzPtr<TwoFaces> object(new TwoFaces());
    TwoFaces* const self = object.get();
    FaceA* const asked = self;
    EXPECT_EQ(asked->getInterface(FaceA::kIid), static_cast<void*>(static_cast<FaceA*>(self)));
    EXPECT_EQ(asked->getInterface(FaceB::kIid), static_cast<void*>(static_cast<FaceB*>(self)));
    EXPECT_EQ(asked->getInterface(TwoFaces::kIid), static_cast<void*>(self));
    for (unsigned int id : {0u, 0x7e04u, 0x7e05u, 0xFFFFFFFFu})
        EXPECT_EQ(asked->getInterface(id), nullptr) << id;
    EXPECT_EQ(countOf(asked), 1);
}

TEST(QzAnswer, APartAnswersEveryNumberItListsWithTheSameFace) {
    QzPtr<MoreFaces> object(new MoreFaces());
    void* const newest = static_cast<FaceB2*>(object.get());
    for (unsigned int id : {FaceB2::kIid.value, FaceB::kIid.value, FaceB2::kOldIid})
        EXPECT_EQ(object.get()->getInterface(id), newest) << id;
    EXPECT_EQ(qzQuery<FaceB>(object)->b(), 2);
    EXPECT_EQ(qzQuery<FaceB2>(object)->b2(), 3);
    EXPECT_EQ(object.get()->getInterface(0x7e03), nullptr);
}

TEST(QzAnswer, ADerivedClassAddsItsNumbersAndLeavesTheRestToItsBase) {
    QzPtr<Extended> object(new Extended());
    Extended* const self = object.get();
    EXPECT_EQ(self->getInterface(Extended::kIid), static_cast<void*>(self));
    EXPECT_EQ(self->getInterface(Layer::kIid), static_cast<void*>(static_cast<Layer*>(self)));
    EXPECT_EQ(qzQuery<FaceB>(object), static_cast<FaceB*>(self));
    EXPECT_EQ(self->getInterface(0x7e04), nullptr);
    // The base answers only what it lists: not the derived class's number.
    QzPtr<Layer> base(new Layer());
    EXPECT_EQ(base.get()->getInterface(Extended::kIid), nullptr);
}

// --- counted containers ---------------------------------------------------

TEST(QzSmartObjectContainer, SharedListLivesUntilItsLastHolder) {
    using SharedList = QzSmartObject<std::vector<QzPtr<Probe>>>;
    int destroyed = 0;
    QzPtr<SharedList> first(new SharedList());
    first->push_back(QzPtr<Probe>(new Probe(&destroyed)));
    first->push_back(QzPtr<Probe>(new Probe(&destroyed)));
    QzPtr<SharedList> second(first);
    first = nullptr;
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(second->size(), 2u);
    EXPECT_EQ(second.get()->getInterface(0), nullptr);
    second = nullptr;
    EXPECT_EQ(destroyed, 2);
}

// --- ordering --------------------------------------------------------------

TEST(QzPtrOrdering, OrdinaryPointersOrderByAddress) {
    std::vector<QzPtr<Probe>> objects;
    for (int i = 0; i < 5; ++i)
        objects.emplace_back(new Probe());
    QzPtr<Probe> empty;

    for (QzPtr<Probe> const& a : objects) {
        EXPECT_TRUE(empty < a);
        EXPECT_FALSE(a < empty);
        EXPECT_FALSE(a < a);
        for (QzPtr<Probe> const& b : objects) {
            EXPECT_EQ(a < b,
                      reinterpret_cast<uintptr_t>(a.get()) < reinterpret_cast<uintptr_t>(b.get()));
        }
    }

    // A map keyed by pointer is keyed by identity: copies find the same entry.
    std::map<QzPtr<Probe>, int> byObject;
    for (int i = 0; i < 5; ++i)
        byObject[objects[i]] = i;
    for (int i = 0; i < 5; ++i) {
        QzPtr<Probe> copy(objects[i]);
        EXPECT_EQ(byObject.at(copy), i);
    }
    EXPECT_EQ(byObject.size(), 5u);
}

TEST(QzPtrOrdering, StringKeysIgnoreCaseAndEmptyComesFirst) {
    StringKey lower = makeString(L"alpha");
    StringKey upper = makeString(L"ALPHA");
    StringKey beta = makeString(L"Beta");
    StringKey blank = makeString(L"");
    StringKey unset(new QzStringObject());  // no storage at all
    StringKey longer = makeString(L"alphabet");
    StringKey empty;

    struct Case {
        char const* what;
        StringKey const* a;
        StringKey const* b;
        bool less;     // a < b
        bool greater;  // b < a
    } const cases[] = {
        {"differ only in case", &lower, &upper, false, false},
        {"same object", &beta, &beta, false, false},
        {"two empty pointers", &empty, &empty, false, false},
        {"empty pointer first", &empty, &blank, true, false},
        {"empty pointer before storage-less", &empty, &unset, true, false},
        {"empty text before any text", &blank, &lower, true, false},
        {"no storage equals empty text", &unset, &blank, false, false},
        {"by letters, not by case", &upper, &beta, true, false},
        {"case-blind across the first letter", &lower, &beta, true, false},
        {"prefix before longer", &upper, &longer, true, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(*c.a < *c.b, c.less);
        EXPECT_EQ(*c.b < *c.a, c.greater);
    }
}

TEST(QzPtrOrdering, MapKeyedByCountedStringsMergesCaseVariants) {
    std::map<StringKey, int> named;
    named[makeString(L"Stream")] = 1;
    named[makeString(L"STREAM")] = 2;
    named[makeString(L"stream")] = 3;
    named[makeString(L"qz_EncryptMethods")] = 4;
    named[StringKey()] = 5;

    EXPECT_EQ(named.size(), 3u);
    EXPECT_EQ(named.at(makeString(L"sTrEaM")), 3);
    EXPECT_EQ(named.at(makeString(L"QZ_ENCRYPTMETHODS")), 4);
    // The first key stays the one stored: "Stream".
    auto stream = named.find(makeString(L"stream"));
    ASSERT_NE(stream, named.end());
    EXPECT_EQ(QzString::compare(*stream->first.get(), L"Stream"), 0);
    // The empty key sorts before all others.
    EXPECT_EQ(named.begin()->first.get(), nullptr);
    EXPECT_EQ(named.begin()->second, 5);
}

TEST(QzStringObjectValue, IsAStringThatKeepsItsCountWhenAssigned) {
    QzPtr<QzStringObject> text(new QzStringObject());
    EXPECT_TRUE(text->isEmpty());
    *text = L"changed";
    EXPECT_EQ(QzString::compare(*text.get(), L"changed"), 0);
    EXPECT_EQ(countOf(text.get()), 1);
}

// --- mutexes ----------------------------------------------------------------

// Both kinds: the one that sleeps at once and the one that spins first.
TEST(QzCriticalSectionLock, ScopedAndExplicitLocksExcludeEachOther) {
    for (QzMutexKind kind : {QzMutexKind::Default, QzMutexKind::SpinFirst}) {
        SCOPED_TRACE(kind == QzMutexKind::Default ? "default" : "spin first");
        QzAutoCriticalSection mutex(kind);
        long total = 0;  // guarded by mutex
        constexpr int threadCount = 6;
        constexpr int rounds = 20000;
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < rounds; ++i) {
                    if (t % 2 == 0) {
                        QzCriticalSection lock(mutex);
                        total = total + 1;
                    } else {
                        mutex.Lock();
                        total = total + 1;
                        mutex.Unlock();
                    }
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(total, long{threadCount} * rounds);

        // The scoped lock let go: the mutex can be taken again on this thread.
        { QzCriticalSection lock(mutex); }
        mutex.Lock();
        mutex.Unlock();
    }
}
