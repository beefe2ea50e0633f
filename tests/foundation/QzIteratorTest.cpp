// Snapshot, chained and live iterators, the counted object vector and weak
// references.
#include "foundation/object/QzIterator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <thread>
#include <vector>

#include "foundation/object/ObjectVector.h"
#include "foundation/object/QzWeakPointer.h"

namespace {

// A counted element that writes its id to a shared log when destroyed.
class Probe final : public QzImplements<QzObject> {
  public:
    // The log may be null, for tests that do not watch destruction; otherwise it must outlive the
    // last reference to the probe.
    Probe(std::vector<int>* log, int id) : destroyLog(log), ident(id) {}
    void* getInterface(unsigned int) override { return nullptr; }
    int id() const { return ident; }

  private:
    // Private, so a test cannot put a probe on the stack or delete it through a Probe pointer; it
    // goes when its last reference is released.
    ~Probe() override {
        if (destroyLog) destroyLog->push_back(ident);
    }
    std::vector<int>* destroyLog;
    int ident;
};

using ProbePtr = QzPtr<Probe, Probe>;
using ProbeIterator = QzObjectIterator<ProbePtr>;
using ProbeIteratorPtr = QzPtr<ProbeIterator, ProbeIterator>;

// Reads the count by raising it and giving the reference back: an object with 2 holders answers 3
// to addRef, and 2 is returned. Some holder must exist, or the release here would drop the last
// reference.
int32_t countOf(QzObject* object) {
    int32_t raised = object->addRef();
    object->release();
    return raised - 1;
}

// Ids of what the iterator hands out until it first answers empty; 0 stands
// for that empty answer when asked for `calls` answers exactly.
std::vector<int> drain(ProbeIterator& it, std::size_t calls) {
    std::vector<int> ids;
    // Goes on asking after the first empty answer, so the tests also see that the end stays the
    // end. Each element is let go at the end of its turn, which leaves the counts as they were.
    // Probes therefore need ids other than 0.
    for (std::size_t i = 0; i < calls; ++i) {
        ProbePtr element = it.next();
        ids.push_back(element ? element.get()->id() : 0);
    }
    return ids;
}

// The returned pointer is the only holder of the new iterator, so setting it to null destroys the
// snapshot at once.
ProbeIteratorPtr snapshot(std::vector<ProbePtr> const& elements) {
    ProbeIteratorPtr it;
    qzCreateIterator(it, elements);
    return it;
}

// --- containers handed to qzCreateIterator ----------------------------------

// Holders for probes, so that a container of raw pointers has live elements.
struct Probes {
    // Declared before the holders because members are destroyed in reverse order: probes that go
    // with the holders still find their log.
    std::vector<int> destroyed;
    std::vector<ProbePtr> holders;
    // The returned pointer is borrowed. It stays valid while the holders, or some other counted
    // pointer, keep the probe; growth of the vector moves the holders and not the probes.
    Probe* make(int id) {
        holders.emplace_back(new Probe(&destroyed, id));
        return holders.back().get();
    }
};

// Left without a general definition, so a type added to Containers without its own specialization
// fails to compile.
template <class Container>
struct ContainerKind;

template <>
struct ContainerKind<std::vector<Probe*>> {
    // Copies bare addresses and adds no references, so whatever keeps these elements alive in a
    // snapshot was added by the iterator itself.
    static std::vector<Probe*> of(std::vector<Probe*> const& raw) { return raw; }
};

template <>
struct ContainerKind<std::vector<ProbePtr>> {
    // Builds one counted pointer per entry, each with its own reference; a null entry becomes an
    // empty pointer.
    static std::vector<ProbePtr> of(std::vector<Probe*> const& raw) {
        return std::vector<ProbePtr>(raw.begin(), raw.end());
    }
};

// Carries no state; it only lets each typed test run once for every type in Containers.
template <class Container>
class QzCreateIteratorTyped : public testing::Test {};
using Containers = testing::Types<std::vector<Probe*>, std::vector<ProbePtr>>;
TYPED_TEST_SUITE(QzCreateIteratorTyped, Containers);

// A container whose size is beyond any list.
struct HugeContainer {
    // The conversion of -1 gives the largest size_t. Since begin and end are equal, walking yields
    // nothing, so only the reported size can make the creation fail.
    std::size_t size() const { return static_cast<std::size_t>(-1); }
    Probe* const* begin() const { return nullptr; }
    Probe* const* end() const { return nullptr; }
};

// A container whose element at `failAt` cannot be produced for lack of memory.
struct FailingContainer {
    std::vector<Probe*> elements;
    std::size_t failAt;

    // Offers just what a range-for loop needs: dereference, increment and inequality. Walking this
    // container in any other way would not compile.
    struct iterator {
        FailingContainer const* owner;
        std::size_t index;
        Probe* operator*() const {
            // Throws on dereference and not on increment: with failAt 2, entries 0 and 1 are
            // handed over before the failure comes.
            if (index == owner->failAt) throw std::bad_alloc();
            return owner->elements[index];
        }
        iterator& operator++() {
            ++index;
            return *this;
        }
        bool operator!=(iterator const& other) const { return index != other.index; }
    };
    // Reports all elements, the failing one included, so the size gives no hint and the failure
    // strikes in the middle of the copying.
    std::size_t size() const { return elements.size(); }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, elements.size()}; }
};

}  // namespace

// --- qzCreateIterator and ObjectIterator --------------------------------------

TEST(QzCreateIterator, EmptyContainerGivesZeroAndAnEmptyFirstNext) {
    std::vector<ProbePtr> none;
    ProbeIteratorPtr it;
    EXPECT_EQ(qzCreateIterator(it, none), 0u);
    // Fatal on failure, since the lines below dereference the iterator.
    ASSERT_TRUE(it);
    EXPECT_EQ(countOf(it.get()), 1);  // result holds the only reference
    EXPECT_FALSE(it->next());
    EXPECT_FALSE(it->next());
    it->reset();
    EXPECT_FALSE(it->next());
}

// Callers walk until next answers empty: a null entry in the middle must not
// look like the end.
TYPED_TEST(QzCreateIteratorTyped, NullEntryIsCountedButPassedOverByNext) {
    Probes probes;
    std::vector<Probe*> raw = {probes.make(1), nullptr, probes.make(3),
                               nullptr,        nullptr, probes.make(6)};
    TypeParam container = ContainerKind<TypeParam>::of(raw);

    ProbeIteratorPtr it;
    EXPECT_EQ(qzCreateIterator(it, container), 6u);
    // Six entries hold three probes. The second call passes over one null to reach 3, the third
    // passes over two to reach 6, and the last two calls find the end.
    EXPECT_EQ(drain(*it.get(), 5), (std::vector<int>{1, 3, 6, 0, 0}));
    it->reset();
    EXPECT_EQ(drain(*it.get(), 2), (std::vector<int>{1, 3}));
    // A second reset in a row must change nothing.
    it->reset();
    it->reset();
    EXPECT_EQ(drain(*it.get(), 1), (std::vector<int>{1}));

    // Nulls first and last, and nothing but nulls.
    std::vector<Probe*> edges = {nullptr, probes.make(7), nullptr};
    TypeParam edgeContainer = ContainerKind<TypeParam>::of(edges);
    // The iterator pointer is reused, so this call also replaces the earlier snapshot. The first
    // next has to step over a leading null, the second over the trailing one before it may report
    // the end.
    EXPECT_EQ(qzCreateIterator(it, edgeContainer), 3u);
    EXPECT_EQ(drain(*it.get(), 3), (std::vector<int>{7, 0, 0}));

    std::vector<Probe*> nulls = {nullptr, nullptr};
    TypeParam nullContainer = ContainerKind<TypeParam>::of(nulls);
    EXPECT_EQ(qzCreateIterator(it, nullContainer), 2u);
    EXPECT_EQ(drain(*it.get(), 2), (std::vector<int>{0, 0}));
}

TYPED_TEST(QzCreateIteratorTyped, SnapshotKeepsElementsTheContainerLetGoAndReleasesThemInOrder) {
    Probes probes;
    std::vector<Probe*> raw = {probes.make(1), probes.make(2), probes.make(3)};
    ProbeIteratorPtr it;
    {
        TypeParam container = ContainerKind<TypeParam>::of(raw);
        qzCreateIterator(it, container);
    }
    // Until here the holders kept the probes alive even after the container was gone. For the
    // container of raw pointers, the probes survive this line only if the snapshot took its own
    // references.
    probes.holders.clear();  // the iterator now holds the only references
    EXPECT_TRUE(probes.destroyed.empty());

    ProbePtr first = it->next();
    EXPECT_EQ(first.get()->id(), 1);
    EXPECT_EQ(countOf(first.get()), 2);  // handing out added a reference
    // Must be dropped before the iterator is; otherwise probe 1 would outlive the snapshot and be
    // absent from the log checked at the end.
    first = nullptr;
    EXPECT_EQ(drain(*it.get(), 3), (std::vector<int>{2, 3, 0}));
    EXPECT_TRUE(probes.destroyed.empty());  // handing out released nothing

    it = nullptr;
    EXPECT_EQ(probes.destroyed, (std::vector<int>{1, 2, 3}));
}

TEST(QzCreateIterator, ReplacesWhatResultHeld) {
    std::vector<int> destroyed;
    std::vector<ProbePtr> before = {ProbePtr(new Probe(&destroyed, 1))};
    ProbeIteratorPtr it = snapshot(before);
    // Leaves the first snapshot as the only owner of probe 1, so the log entry for 1 shows exactly
    // when that snapshot is destroyed.
    before.clear();

    std::vector<ProbePtr> after = {ProbePtr(new Probe(&destroyed, 2))};
    EXPECT_EQ(qzCreateIterator(it, after), 1u);
    EXPECT_EQ(destroyed, (std::vector<int>{1}));  // the old snapshot went
    EXPECT_EQ(drain(*it.get(), 1), (std::vector<int>{2}));
}

TEST(QzCreateIterator, FailureThrows101AndLeavesResultUntouched) {
    Probes probes;
    std::vector<ProbePtr> earlier = {ProbePtr(probes.make(9))};
    ProbeIteratorPtr it = snapshot(earlier);
    // Kept as a bare address to compare identity without adding to the count that is checked
    // below.
    ProbeIterator* held = it.get();
    (void)it->next();  // the earlier snapshot's position must survive too

    // Only a QzException is caught. A std::bad_alloc coming straight out of FailingContainer would
    // escape and fail the test, so this also checks that foreign exceptions are turned into code
    // 101.
    auto expect101 = [](auto&& build) {
        try {
            build();
            ADD_FAILURE() << "no exception";
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, 101u);
        }
    };

    HugeContainer huge;
    expect101([&] { qzCreateIterator(it, huge); });
    EXPECT_EQ(it.get(), held);
    // Still 1, so the failed call neither shared nor kept a reference to the old iterator.
    EXPECT_EQ(countOf(held), 1);

    // Two entries copied before the third fails: both references go back.
    FailingContainer failing{{probes.make(1), probes.make(2), probes.make(3)}, 2};
    expect101([&] { qzCreateIterator(it, failing); });
    EXPECT_EQ(it.get(), held);
    // The holders account for the one reference left on each probe. A count of 2 on probes 1 and 2
    // would mean the abandoned copy had kept its references.
    for (Probe* p : failing.elements)
        EXPECT_EQ(countOf(p), 1);

    // The single element was taken before the failures, so an empty answer proves that the
    // position was kept; a rewound iterator would give 9 here.
    EXPECT_FALSE(it->next());
    it->reset();
    EXPECT_EQ(drain(*it.get(), 1), (std::vector<int>{9}));
}

TEST(ObjectIteratorPlain, PointersIntoATableAreHandedOutUncounted) {
    // Has neither addRef nor release, so the test compiles only if the iterator leaves pointers of
    // this kind uncounted.
    struct Method {
        int id;
    };
    // Static, because nothing counts these entries: the table itself must outlive the iterator.
    static Method const table[] = {{8}, {12}, {14}};
    std::vector<Method const*> methods = {&table[0], &table[1], &table[2]};

    QzPtr<QzObjectIterator<Method const*>, QzObjectIterator<Method const*>> it;
    EXPECT_EQ(qzCreateIterator(it, methods), 3u);
    EXPECT_EQ(it->next(), &table[0]);
    EXPECT_EQ(it->next(), &table[1]);
    EXPECT_EQ(it->next(), &table[2]);
    EXPECT_EQ(it->next(), nullptr);
    EXPECT_EQ(it->next(), nullptr);
    it->reset();
    EXPECT_EQ(it->next(), &table[0]);
}

// --- IteratorIterator -----------------------------------------------------------

namespace {

struct Chain {
    // Comes before the chain so that it is destroyed after it, while the probes released by the
    // chain still write to it.
    std::vector<int> destroyed;
    QzPtr<IteratorIterator<ProbePtr>, IteratorIterator<ProbePtr>> it{
        new IteratorIterator<ProbePtr>()};

    // Appends an inner snapshot of probes with these ids; an empty list gives
    // an exhausted inner iterator.
    ProbeIteratorPtr add(std::vector<int> const& ids) {
        // Ends with this function, which leaves the inner snapshot as the only owner of its
        // probes.
        std::vector<ProbePtr> elements;
        for (int id : ids)
            elements.emplace_back(new Probe(&destroyed, id));
        ProbeIteratorPtr inner = snapshot(elements);
        // The chain shares this very iterator with the caller. Using the returned pointer
        // therefore moves the position that the chain will meet.
        it.get()->push_back(inner);
        return inner;
    }
};

}  // namespace

TEST(IteratorIteratorWalk, ElementsComeInTheOrderOfTheInnerIterators) {
    struct Case {
        char const* what;
        std::vector<std::vector<int>> inner;
        std::vector<int> expected;  // followed by two empty answers
    } const cases[] = {
        {"no inner iterators", {}, {}},
        {"all inner iterators exhausted", {{}, {}, {}}, {}},
        {"first exhausted", {{}, {5, 6}}, {5, 6}},
        {"exhausted ones between", {{1, 2}, {}, {3}, {}, {}, {4}}, {1, 2, 3, 4}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Chain chain;
        for (auto const& ids : c.inner)
            chain.add(ids);
        std::vector<int> expected = c.expected;
        // Adds two zeros: {5, 6} becomes {5, 6, 0, 0} and takes four calls. Even the case without
        // inner iterators is thus asked twice.
        expected.insert(expected.end(), {0, 0});
        EXPECT_EQ(drain(*chain.it.get(), expected.size()), expected);
        // reset rewinds every inner iterator as well.
        chain.it->reset();
        EXPECT_EQ(drain(*chain.it.get(), expected.size()), expected);
    }
}

TEST(IteratorIteratorWalk, ResetRewindsInnerIteratorsThatWereUsedOnTheirOwn) {
    Chain chain;
    ProbeIteratorPtr first = chain.add({1, 2});
    chain.add({3});
    (void)first->next();
    (void)first->next();  // first is exhausted before the chain starts
    // The chain starts with the inner iterator as it finds it. The first one is already at its
    // end, so 3 comes first and 1 and 2 are missing until the reset.
    EXPECT_EQ(drain(*chain.it.get(), 2), (std::vector<int>{3, 0}));
    chain.it->reset();
    EXPECT_EQ(drain(*chain.it.get(), 4), (std::vector<int>{1, 2, 3, 0}));
}

TEST(IteratorIteratorWalk, EmptyInnerEntryThrows102WhenReached) {
    Chain chain;
    ProbeIteratorPtr first = chain.add({1});
    // Adding the empty entry does not fail; the error comes only when the walk or a reset arrives
    // at it.
    chain.it.get()->push_back(ProbeIteratorPtr());
    chain.add({2});

    EXPECT_EQ(drain(*chain.it.get(), 1), (std::vector<int>{1}));
    auto expect102 = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, 102u);
        }
    };
    expect102([&] { (void)chain.it->next(); });
    // The position does not move past the entry, so probe 2 behind it is not reached by asking
    // again.
    expect102([&] { (void)chain.it->next(); });  // still stuck on the entry

    // reset fails at the entry, having reset the inner iterator before it.
    expect102([&] { chain.it->reset(); });
    // Asked directly, the first inner iterator gives 1 again, which it can do only because the
    // chain rewound it before failing. This uses it up once more, hence the reset on the next
    // line.
    EXPECT_EQ(drain(*first.get(), 1), (std::vector<int>{1}));
    first->reset();
    // The chain's own position must have gone back to the first inner iterator although reset
    // threw; had it stayed on the empty entry, this call would throw 102.
    EXPECT_EQ(drain(*chain.it.get(), 1), (std::vector<int>{1}));
}

TEST(IteratorIteratorWalk, DestructionReleasesInnerIteratorsFirstToLast) {
    Chain chain;
    chain.add({1, 2});
    chain.add({3});
    chain.add({4, 5});
    EXPECT_EQ(drain(*chain.it.get(), 2), (std::vector<int>{1, 2}));
    EXPECT_TRUE(chain.destroyed.empty());
    // The pointers returned by add were dropped at once, so the chain is the only holder. Letting
    // it go destroys each inner iterator, which in turn releases its probes in order.
    chain.it = nullptr;
    EXPECT_EQ(chain.destroyed, (std::vector<int>{1, 2, 3, 4, 5}));
}

// --- LiveObjectIterator ---------------------------------------------------------

namespace {

// The position record of the test walker: selection flags and the index of
// the last element handed out (-1 before the first).
struct ListPos {
    uint32_t flags;
    int32_t index;
};
constexpr uint32_t kOnlyOdd = 1;  // skip probes with even ids

// A counted container that is its own walker.
class LiveList final : public QzImplements<QzObject>,
                       public LiveObjectIteratorHelper<ProbePtr, ListPos> {
  public:
    explicit LiveList(std::vector<int>* log) : destroyLog(log) {}
    void* getInterface(unsigned int) override { return nullptr; }

    // Moves the caller's position record in place and keeps no walking state of its own, so
    // several iterators can walk one list. With kOnlyOdd set, the entries looked at must not be
    // empty, as their ids are read.
    ProbePtr getNext(ListPos& position) override {
        ++calls;
        for (int32_t i = position.index + 1; i < static_cast<int32_t>(items.size()); ++i) {
            if ((position.flags & kOnlyOdd) && items[i].get()->id() % 2 == 0) continue;
            position.index = i;
            return items[i];
        }
        // Parks the index on the last entry present, so that elements added later are still found.
        // With two items the index becomes 1, and a third added afterwards is picked up at 2. An
        // empty list gives -1, the same as before the first element.
        position.index = static_cast<int32_t>(items.size()) - 1;
        return ProbePtr();
    }

    // Passes itself twice, as the walker to ask and as the object to keep alive. Only one
    // reference is taken for both, as the count of 2 in the keep-alive test shows.
    QzPtr<QzObjectIterator<ProbePtr>, QzObjectIterator<ProbePtr>> iterate(ListPos start) {
        return QzPtr<QzObjectIterator<ProbePtr>, QzObjectIterator<ProbePtr>>(
            new LiveObjectIterator<ProbePtr, ListPos>(start, this, this));
    }

    std::vector<ProbePtr> items;
    int calls = 0;

  private:
    // The mark -1 cannot be mistaken for a probe id. It is written before the ids of the items,
    // because the destructor body runs before the members are destroyed.
    ~LiveList() override {
        if (destroyLog) destroyLog->push_back(-1);
    }
    std::vector<int>* destroyLog;
};

}  // namespace

TEST(LiveObjectIteratorWalk, EachNextSeesTheContainerAsItIsThen) {
    std::vector<int> destroyed;
    QzPtr<LiveList> list(new LiveList(&destroyed));
    list->items.emplace_back(new Probe(&destroyed, 1));
    ProbeIteratorPtr it = list->iterate({0, -1});

    EXPECT_EQ(drain(*it.get(), 1), (std::vector<int>{1}));
    list->items.emplace_back(new Probe(&destroyed, 2));
    list->items.emplace_back(new Probe(&destroyed, 3));
    EXPECT_EQ(drain(*it.get(), 1), (std::vector<int>{2}));
    // The list held the only reference to probe 3, so it is destroyed here, while the iterator
    // stands on the entry before it.
    list->items.pop_back();  // 3 goes before it is reached
    EXPECT_EQ(drain(*it.get(), 2), (std::vector<int>{0, 0}));
    list->items.emplace_back(new Probe(&destroyed, 4));
    EXPECT_EQ(drain(*it.get(), 2), (std::vector<int>{4, 0}));
    // One call for each answer asked for: 1 + 1 + 2 + 2.
    EXPECT_EQ(list->calls, 6);  // every next asked the walker
}

TEST(LiveObjectIteratorWalk, ResetStartsAgainFromTheStartPosition) {
    QzPtr<LiveList> list(new LiveList(nullptr));
    for (int id = 1; id <= 5; ++id)
        list->items.emplace_back(new Probe(nullptr, id));

    // The start index names the element before the first one wanted: with index 1 the walk begins
    // at the third item. Index 9 lies past five items, and the reset must bring back that 9 and
    // not the parked index 4.
    struct Case {
        char const* what;
        ListPos start;
        std::vector<int> expected;
    } const cases[] = {
        {"from the first", {0, -1}, {1, 2, 3, 4, 5, 0}},
        {"after the second", {0, 1}, {3, 4, 5, 0}},
        {"flags kept across the walk", {kOnlyOdd, -1}, {1, 3, 5, 0}},
        {"start past the end", {0, 9}, {0, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeIteratorPtr it = list->iterate(c.start);
        EXPECT_EQ(drain(*it.get(), c.expected.size()), c.expected);
        it->reset();
        EXPECT_EQ(drain(*it.get(), c.expected.size()), c.expected);
    }
}

TEST(LiveObjectIteratorWalk, WithoutAWalkerEveryNextIsEmpty) {
    ProbeIteratorPtr it(new LiveObjectIterator<ProbePtr, ListPos>({0, -1}, nullptr, nullptr));
    EXPECT_FALSE(it->next());
    it->reset();
    EXPECT_FALSE(it->next());
}

TEST(LiveObjectIteratorWalk, TheIteratorKeepsItsContainerAlive) {
    std::vector<int> destroyed;
    QzPtr<LiveList> list(new LiveList(&destroyed));
    list->items.emplace_back(new Probe(&destroyed, 1));
    // Borrowed, and only read while the list pointer still holds the list.
    LiveList* raw = list.get();
    ProbeIteratorPtr it = list->iterate({0, -1});
    EXPECT_EQ(countOf(raw), 2);

    list = nullptr;
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(drain(*it.get(), 2), (std::vector<int>{1, 0}));
    it = nullptr;
    // Dropping the iterator releases the list, whose destruction then releases its probe.
    EXPECT_EQ(destroyed, (std::vector<int>{-1, 1}));
}

// --- interface numbers ----------------------------------------------------------

TEST(IteratorInterfaces, IteratorsAndWeakPointersAnswerNoNumber) {
    struct Target final : public QzImplements<QzObject, WeakSource<QzObject>> {
        void* getInterface(unsigned int) override { return nullptr; }
    };
    QzPtr<Target> target(new Target());
    std::vector<ProbePtr> none;
    QzPtr<LiveList> list(new LiveList(nullptr));
    QzPtr<ObjectVector> vector(new ObjectVector());

    // Each entry takes its own reference before the temporary it was built from goes at the end of
    // the declaration, so the objects live as long as the array.
    QzPtr<QzObject> const silent[] = {
        QzPtr<QzObject>(snapshot(none).get()),
        QzPtr<QzObject>(new IteratorIterator<ProbePtr>()),
        QzPtr<QzObject>(list->iterate({0, -1}).get()),
        QzPtr<QzObject>(target->getWeakPoiner().get()),
    };
    unsigned int const ids[] = {0, 13, 26, 52, 150, 0xFFFFFFFFu};
    for (unsigned int id : ids) {
        SCOPED_TRACE(id);
        for (QzPtr<QzObject> const& object : silent)
            EXPECT_EQ(qz_qi(object, id), nullptr);
        // The vector does answer 150, and that answer is checked after the loop; for the other
        // numbers it must stay as silent as the rest.
        if (id != 150) {
            EXPECT_EQ(vector.get()->getInterface(id), nullptr);
        }
    }
    EXPECT_EQ(vector.get()->getInterface(150), static_cast<void*>(vector.get()));
}

// --- ObjectVector ---------------------------------------------------------------

TEST(ObjectVectorList, PushBackAddsOneReferencePerEntryAndRefusesNull) {
    std::vector<int> destroyed;
    QzPtr<ObjectVector> vector(new ObjectVector());
    ProbePtr a(new Probe(&destroyed, 1));
    ProbePtr b(new Probe(&destroyed, 2));

    vector->push_back(a.get());
    vector->push_back(b.get());
    vector->push_back(a.get());
    EXPECT_EQ(vector->size(), 3u);
    EXPECT_EQ((*vector)[0], a.get());
    EXPECT_EQ((*vector)[1], b.get());
    EXPECT_EQ((*vector)[2], a.get());
    // One reference from the local pointer and one for each of its two entries.
    EXPECT_EQ(countOf(a.get()), 3);
    EXPECT_EQ(countOf(b.get()), 2);

    try {
        vector->push_back(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, 104u);
    }
    EXPECT_EQ(vector->size(), 3u);

    // The vector now holds the only references, so the log shows the order in which it releases
    // its entries.
    a = nullptr;
    b = nullptr;
    EXPECT_TRUE(destroyed.empty());
    vector = nullptr;
    // a's last reference is its second entry: b goes first.
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
}

TEST(ObjectVectorList, DestructionReleasesFirstToLast) {
    std::vector<int> destroyed;
    QzPtr<ObjectVector> vector(new ObjectVector());
    for (int id = 1; id <= 4; ++id) {
        ProbePtr p(new Probe(&destroyed, id));
        vector->push_back(p.get());
    }
    EXPECT_TRUE(destroyed.empty());
    vector = nullptr;
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3, 4}));
}

// --- weak references ------------------------------------------------------------

namespace {

// The kind of object that is pointed at weakly (the session in the product).
class QzTarget : public QzObject {
  public:
    virtual int value() const = 0;

  protected:
    // Protected, so a target cannot be deleted through a QzTarget pointer and ends only through
    // its reference count.
    ~QzTarget() = default;
};

class Target final : public QzImplements<QzTarget, WeakSource<QzTarget>> {
  public:
    explicit Target(bool* destroyedFlag) : destroyed(destroyedFlag) {}
    void* getInterface(unsigned int) override { return nullptr; }
    int value() const override { return 42; }

  private:
    // Writes through the flag without a null test, so every Target needs a flag that outlives it.
    ~Target() override { *destroyed = true; }
    bool* destroyed;
};

// A weak source that is not the T it claims to point at.
class Impostor final : public QzImplements<QzObject, WeakSource<QzTarget>> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
};

using WeakTarget = QzPtr<QzWeakPointer<QzTarget>, QzWeakPointer<QzTarget>>;

WeakTarget weakOf(QzTarget* target) {
    // A cast across the object, from one base class to its sibling, which is resolved at run time.
    // It gives null for an object that is no weak source and for a null target, and both end in an
    // empty result.
    auto* source = dynamic_cast<QzWeakSource<QzTarget>*>(target);
    return source ? source->getWeakPoiner() : WeakTarget();
}

}  // namespace

TEST(WeakReference, SameWeakPointerOnEveryRequestAndResolveAddsAReference) {
    bool destroyed = false;
    QzPtr<QzTarget> target(new Target(&destroyed));
    WeakTarget first = weakOf(target.get());
    WeakTarget second = weakOf(target.get());
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());

    // The weak pointer does not count the target.
    EXPECT_EQ(countOf(target.get()), 1);
    QzPtr<QzTarget> resolved = first->resolve();
    EXPECT_EQ(resolved.get(), target.get());
    EXPECT_EQ(resolved->value(), 42);
    EXPECT_EQ(countOf(target.get()), 2);
    resolved = nullptr;

    // Source, first and second hold the weak pointer.
    EXPECT_EQ(countOf(first.get()), 3);
}

TEST(WeakReference, ResolveAfterTheTargetIsDestroyedIsEmpty) {
    bool destroyed = false;
    QzPtr<QzTarget> target(new Target(&destroyed));
    WeakTarget weak = weakOf(target.get());
    target = nullptr;
    EXPECT_TRUE(destroyed);  // the weak pointer did not keep it alive

    // The weak pointer survives its source, cleared for good.
    EXPECT_EQ(countOf(weak.get()), 1);
    EXPECT_FALSE(weak->resolve());
    EXPECT_FALSE(weak->resolve());
}

// No weak pointer is ever requested here, so destruction must cope with a source that has none to
// clear.
TEST(WeakReference, TargetWithoutAWeakPointerIsDestroyedPlainly) {
    bool destroyed = false;
    { QzPtr<QzTarget> target(new Target(&destroyed)); }
    EXPECT_TRUE(destroyed);
}

TEST(WeakReference, SourceThatIsNotItsTargetTypeThrows103) {
    // Impostor derives from QzObject and not from QzTarget. This compiles, so the mismatch can
    // show only when the weak pointer is requested.
    QzPtr<Impostor> impostor(new Impostor());
    // Asked twice, since a failed first request must not leave behind something that the second
    // would hand out.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            (void)impostor->getWeakPoiner();
            ADD_FAILURE() << "no exception";
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, 103u);
        }
    }
}

TEST(WeakReference, ObjectThatIsNoSourceGivesNoWeakPointer) {
    class Bare final : public QzImplements<QzTarget> {
      public:
        void* getInterface(unsigned int) override { return nullptr; }
        int value() const override { return 0; }
    };
    QzPtr<QzTarget> bare(new Bare());
    EXPECT_FALSE(weakOf(bare.get()));
}

namespace {

// Resolves its own weak pointer while it is being destroyed, as a cache that
// points back to its owner may do when the owner releases it.
class SelfResolver final : public QzImplements<QzTarget, WeakSource<QzTarget>> {
  public:
    SelfResolver(int* destroyedCount, bool* resolvedInDestructor)
        : destroyed(destroyedCount), resolved(resolvedInDestructor) {}
    void* getInterface(unsigned int) override { return nullptr; }
    int value() const override { return 7; }

  private:
    // The body runs while the WeakSource base is still whole, so the weak pointer can be requested
    // here even though the last reference is already gone.
    ~SelfResolver() override {
        ++*destroyed;
        *resolved = static_cast<bool>(getWeakPoiner()->resolve());
    }
    int* destroyed;
    bool* resolved;
};

}  // namespace

TEST(WeakReference, ResolveDuringDestructionDoesNotReviveTheTarget) {
    int destroyed = 0;
    // Starts as true, so the check below passes only if the destructor ran and resolve came back
    // empty.
    bool resolved = true;
    QzPtr<QzTarget> target(new SelfResolver(&destroyed, &resolved));
    // Requested beforehand, so the weak pointer already exists when the destructor asks for it.
    WeakTarget weak = weakOf(target.get());
    ASSERT_TRUE(weak);
    target = nullptr;
    // A revived target would be released, and destroyed, a second time.
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(resolved);
    EXPECT_FALSE(weak->resolve());
}

TEST(WeakReference, ResolveOnAnotherThreadRacingTheLastReleaseNeverRevives) {
    struct Counted final : public QzImplements<QzTarget, WeakSource<QzTarget>> {
        explicit Counted(std::atomic<int>& d) : destroyed(d) {}
        void* getInterface(unsigned int) override { return nullptr; }
        int value() const override { return 1; }
        // Can run on either thread, on whichever drops the last reference, hence the atomic
        // counter.
        ~Counted() override { destroyed.fetch_add(1); }
        std::atomic<int>& destroyed;
    };
    // Which thread wins depends on timing, so the race is repeated with a fresh target each round.
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> destroyed{0};
        QzPtr<QzTarget> target(new Counted(destroyed));
        WeakTarget weak = weakOf(target.get());
        // Holds the resolver back until this thread is about to release, so that the two overlap
        // and thread start-up does not decide the outcome.
        std::atomic<bool> go{false};
        // Needs no atomic: only the resolver writes it, and it is read after join.
        int afterDestruction = 0;
        std::thread resolver([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                // Read before resolve: if the target was already destroyed at this point, any
                // object that resolve hands out would be a revived one.
                bool const gone = destroyed.load() != 0;
                // A successful answer keeps the target alive for this turn. If the main thread
                // lets go meanwhile, the release at the end of the turn destroys the target here,
                // which is allowed.
                QzPtr<QzTarget> got = weak->resolve();
                if (got) {
                    EXPECT_EQ(got->value(), 1);
                    if (gone) ++afterDestruction;
                }
            }
        });
        go.store(true);
        target = nullptr;
        // Must come before the checks and before the round ends, since the thread uses the weak
        // pointer and the counters by reference.
        resolver.join();
        EXPECT_EQ(destroyed.load(), 1);
        EXPECT_EQ(afterDestruction, 0);
        EXPECT_FALSE(weak->resolve());
    }
}
