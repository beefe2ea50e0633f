#pragma once
// The object model: the root interface QzObject, the atomic reference count
// QzObjBaseMT, QzSmartObject<T>, the smart pointer QzPtr, the null-safe
// interface query qz_qi and the typed query qzQuery, the persistence
// interface, counted strings and the two mutex wrappers. The interface and
// class numbers are the table of foundation/QzInterfaceIds.h.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/object/QzException.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzString.h"

// Reports a broken internal invariant and stops the process. Outside input
// never reaches this: it gets an error code instead.
[[noreturn]] void qzAssertFailed(char const* expression, char const* function) noexcept;
#define QZ_ASSERT(expr) ((expr) ? (void)0 : qzAssertFailed(#expr, __func__))

// The number a type is asked for by, declared in the type itself as
//     static constexpr QzIidOf<Type> kIid{QzIid::Name};
// Naming the type in the declaration keeps a class that declares no number
// of its own from being queried by the one it inherits: qzQuery<T> requires
// T::kIid to be a QzIidOf<T>. The value reads as a plain number (a case
// label, an argument of getInterface).
template <class T>
struct QzIidOf {
    unsigned int value;
    constexpr operator unsigned int() const noexcept { return value; }
};

// The root interface. No virtual destructor: objects delete themselves
// through QzObjBaseMT when their last reference goes.
class QzObject {
  public:
    virtual int32_t addRef() = 0;
    virtual int32_t release() = 0;
    // A borrowed pointer to the part of the object that implements interface
    // or class number id, or null. No reference is added.
    virtual void* getInterface(unsigned int id) = 0;

  protected:
    ~QzObject() = default;
};

// Flat binary records of option, filter, profile, store and method objects.
class QzPersistMemory {
  public:
    static constexpr QzIidOf<QzPersistMemory> kIid{QzIid::PersistMemory};

    virtual unsigned int sizeMax(unsigned int flags) const = 0;
    virtual unsigned int load(void const* data, unsigned int size, unsigned int flags) = 0;
    virtual unsigned int save(void* buffer, unsigned int size, unsigned int flags) const = 0;

  protected:
    ~QzPersistMemory() = default;
};

// The reference count every concrete class inherits (privately, as its last
// base). Constructed at 0; the release that reaches 0 deletes the object.
class QzObjBaseMT {
  public:
    QzObjBaseMT() noexcept = default;
    QzObjBaseMT(QzObjBaseMT const&) = delete;
    QzObjBaseMT& operator=(QzObjBaseMT const&) = delete;
    virtual ~QzObjBaseMT() = default;

    int32_t addRef() noexcept { return refCount.fetch_add(1, std::memory_order_seq_cst) + 1; }
    // Adds a reference only while the count is above 0: once it has reached
    // 0 the object is being destroyed (or was never taken), and no one may
    // bring it back. False, with nothing changed, then.
    bool addRefUnlessZero() noexcept;
    int32_t doRelease() noexcept;
    int32_t release() noexcept { return doRelease(); }

  private:
    std::atomic<int32_t> refCount{0};
};

template <class... Interfaces>
class QzImplements;

// A part of an object that must reach the object's own count (the source of
// weak pointers). QzImplements hands it the count when the object is made,
// and calls ownerDestroying once the object's own destructor has run, before
// any of the parts that QzImplements completes is destroyed.
class QzCountedPart {
  protected:
    QzCountedPart() noexcept = default;
    QzCountedPart(QzCountedPart const&) = delete;
    QzCountedPart& operator=(QzCountedPart const&) = delete;
    ~QzCountedPart() = default;

    // Null until a QzImplements has bound it.
    QzObjBaseMT* ownerCount() const noexcept { return count; }
    virtual void ownerDestroying() noexcept = 0;

  private:
    template <class... Interfaces>
    friend class QzImplements;
    QzObjBaseMT* count = nullptr;
};

// Gives a class its QzObject addRef and release from one QzObjBaseMT. A
// concrete class derives from QzImplements<Interface...> and overrides only
// getInterface with the numbers it answers (qzAnswer below). A QzCountedPart
// among the interfaces' bases is bound to the count.
template <class... Interfaces>
class QzImplements : public Interfaces..., private QzObjBaseMT {
  public:
    int32_t addRef() override { return QzObjBaseMT::addRef(); }
    int32_t release() override { return QzObjBaseMT::doRelease(); }

  protected:
    // Not noexcept: the interfaces' own constructors may throw.
    QzImplements() {
        if constexpr (std::is_base_of_v<QzCountedPart, QzImplements>)
            static_cast<QzCountedPart&>(*this).count = static_cast<QzObjBaseMT*>(this);
    }
    ~QzImplements() override {
        if constexpr (std::is_base_of_v<QzCountedPart, QzImplements>)
            static_cast<QzCountedPart&>(*this).ownerDestroying();
    }
};

// A type T with a count and no interface numbers of its own.
template <class T>
class QzSmartObject : public T, private QzObjBaseMT {
  public:
    using T::T;
    QzSmartObject() = default;
    int32_t addRef() { return QzObjBaseMT::addRef(); }
    int32_t release() { return QzObjBaseMT::doRelease(); }
    void* getInterface(unsigned int) { return nullptr; }
};

// QzSmartObject<QzObject>: a plain counted object; the three members override
// the interface's slots.
template <>
class QzSmartObject<QzObject> : public QzObject, private QzObjBaseMT {
  public:
    QzSmartObject() = default;
    int32_t addRef() override { return QzObjBaseMT::addRef(); }
    int32_t release() override { return QzObjBaseMT::doRelease(); }
    void* getInterface(unsigned int) override { return nullptr; }

  protected:
    ~QzSmartObject() override = default;
};

// Holds one reference. Made from a raw pointer it adds a reference (it never
// adopts one); assignment adds the new reference before it drops the old.
// The raw-pointer constructor is explicit: a silent conversion of a new
// object, born at 0, would release it with the temporary. New objects come
// from qzMake below.
template <class T, class I = T>
class QzPtr {
  public:
    QzPtr() noexcept = default;
    QzPtr(std::nullptr_t) noexcept {}
    explicit QzPtr(T* p) : ptr(p) {
        if (ptr) ptr->addRef();
    }
    QzPtr(QzPtr const& other) : ptr(other.ptr) {
        if (ptr) ptr->addRef();
    }
    QzPtr(QzPtr&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    template <class U, class J>
    requires std::is_convertible_v<U*, T*> QzPtr(QzPtr<U, J> const& other)
        : QzPtr(static_cast<T*>(other.get())) {}
    ~QzPtr() {
        if (ptr) ptr->release();
    }

    T* operator=(T* p) {
        if (p) p->addRef();
        T* old = ptr;
        ptr = p;
        if (old) old->release();
        return ptr;
    }
    T* operator=(QzPtr const& other) { return *this = other.ptr; }
    T* operator=(QzPtr&& other) noexcept {
        if (this != &other) {
            T* old = ptr;
            ptr = std::exchange(other.ptr, nullptr);
            if (old) old->release();
        }
        return ptr;
    }

    // Throws QzException 102 when empty.
    T* operator->() const {
        if (!ptr) throw QzException(QzErr::MissingObject);
        return ptr;
    }
    T& operator*() const { return *operator->(); }
    // Unchecked read: null when empty.
    T* get() const noexcept { return ptr; }
    explicit operator bool() const noexcept { return ptr != nullptr; }
    bool operator!() const noexcept { return ptr == nullptr; }

    friend bool operator==(QzPtr const& a, QzPtr const& b) noexcept { return a.ptr == b.ptr; }
    // Comparing with a raw pointer (or nullptr) must not build a temporary
    // QzPtr: its reference would destroy an object that nobody holds yet.
    friend bool operator==(QzPtr const& a, T const* b) noexcept { return a.ptr == b; }

  private:
    T* ptr = nullptr;
};

// What qzMake constructs with. A class whose constructors are not public
// names it a friend: friend struct QzMaker;
struct QzMaker {
    template <class T, class... Args>
    static T* make(Args&&... args) {
        return new (std::nothrow) T(std::forward<Args>(args)...);
    }
};

// A new T made from args, held: the pointer has its first reference. No
// memory: 101. With std::nothrow first, an empty pointer instead.
template <class T, class... Args>
QzPtr<T> qzMake(Args&&... args) {
    T* const made = QzMaker::make<T>(std::forward<Args>(args)...);
    if (!made) throw QzException(QzErr::OutOfMemory);
    return QzPtr<T>(made);
}
template <class T, class... Args>
QzPtr<T> qzMake(std::nothrow_t const&, Args&&... args) {
    return QzPtr<T>(QzMaker::make<T>(std::forward<Args>(args)...));
}

// Smart pointers key ordered maps by object identity.
template <class T, class I>
bool operator<(QzPtr<T, I> const& a, QzPtr<T, I> const& b) noexcept {
    return reinterpret_cast<uintptr_t>(a.get()) < reinterpret_cast<uintptr_t>(b.get());
}

// The null-safe interface query: null for an empty pointer.
template <class P>
void* qz_qi(P p, unsigned int id) {
    return p.get() ? p.get()->getInterface(id) : nullptr;
}

template <class T>
concept QzQueryable = std::is_same_v<std::remove_cv_t<decltype(T::kIid)>, QzIidOf<T>>;

// The typed interface query: the part of object that answers T's number, as
// a T, or null. Like getInterface it adds no reference: the result is
// borrowed from object (store it in a QzPtr to keep it). A null pointer or an
// empty QzPtr gives null; asking through a reference (qzQuery<T>(*held))
// throws 102 for an empty QzPtr, as held->getInterface does.
template <QzQueryable T, class O>
T* qzQuery(O* object) {
    return object ? static_cast<T*>(object->getInterface(T::kIid.value)) : nullptr;
}
template <QzQueryable T, class O, class I>
T* qzQuery(QzPtr<O, I> const& object) {
    return qzQuery<T>(object.get());
}
template <QzQueryable T, class O>
requires requires(O& o) {
    o.getInterface(0u);
}
T* qzQuery(O& object) {
    return static_cast<T*>(object.getInterface(T::kIid.value));
}

// An entry of an answer list (qzAnswer) for a part that answers numbers other
// than, or besides, its own kIid: part T of the object answers each of Ids.
// A versioned interface answers its older numbers this way, through the
// newest version, which derives from them.
template <class T, unsigned int... Ids>
struct QzPart {};

namespace qz_detail {
// A queryable type answers its own number with its part of the object.
template <class Entry>
struct QzAnswerEntry {
    static_assert(QzQueryable<Entry>, "an answer entry is a type with its own kIid, or a QzPart");
    template <class Self>
    static void* find(Self* self, unsigned int id) noexcept {
        return id == Entry::kIid.value ? static_cast<Entry*>(self) : nullptr;
    }
};
template <class T, unsigned int... Ids>
struct QzAnswerEntry<QzPart<T, Ids...>> {
    template <class Self>
    static void* find(Self* self, unsigned int id) noexcept {
        return ((id == Ids) || ...) ? static_cast<T*>(self) : nullptr;
    }
};
}  // namespace qz_detail

// A getInterface from the list of what the class answers: each entry a type
// answering its kIid, or a QzPart. The part of self the number names, or
// null for a number not in the list:
//     void* MemoryStream::getInterface(unsigned int id) {
//         return qzAnswer<QzStream, MemoryStream>(this, id);
//     }
template <class... Entries, class Self>
void* qzAnswer([[maybe_unused]] Self* self, [[maybe_unused]] unsigned int id) noexcept {
    void* found = nullptr;
    (void)(((found = qz_detail::QzAnswerEntry<Entries>::find(self, id)) != nullptr) || ...);
    return found;
}

// The same for a class that adds numbers to those of a base class: a number
// not in the list is asked of Base's getInterface.
template <class Base, class... Entries, class Self>
void* qzAnswerOrBase(Self* self, unsigned int id) {
    if (void* found = qzAnswer<Entries...>(self, id)) return found;
    return self->Base::getInterface(id);
}

// A QzString that is a counted object: the key and element of object maps.
class QzStringObject : public QzObject, public QzString, private QzObjBaseMT {
  public:
    static constexpr QzIidOf<QzStringObject> kIid{QzIid::StringObject};

    QzStringObject() = default;
    explicit QzStringObject(wchar_t const* text) : QzString(text) {}
    // Assigning text keeps the count: only the string part changes.
    using QzString::operator=;
    int32_t addRef() override { return QzObjBaseMT::addRef(); }
    int32_t release() override { return QzObjBaseMT::doRelease(); }
    void* getInterface(unsigned int id) override;
};

// Keys of counted strings compare by text, ignoring case; the same object or
// two empty pointers are equal, an empty pointer sorts first.
bool operator<(QzPtr<QzStringObject, QzStringObject> const& a,
               QzPtr<QzStringObject, QzStringObject> const& b);

// How a mutex's waiter waits: asleep at once, or spinning briefly first
// (for a lock held a few microseconds by many threads, where a sleep and a
// wake-up per contended take cost far more than the hold).
enum class QzMutexKind { Default, SpinFirst };

// A non-recursive mutex, made with default attributes unless asked to spin.
class QzAutoCriticalSection {
  public:
    QzAutoCriticalSection() noexcept { pthread_mutex_init(&mutex, nullptr); }
    explicit QzAutoCriticalSection(QzMutexKind kind) noexcept;
    QzAutoCriticalSection(QzAutoCriticalSection const&) = delete;
    QzAutoCriticalSection& operator=(QzAutoCriticalSection const&) = delete;
    ~QzAutoCriticalSection() { pthread_mutex_destroy(&mutex); }
    void Lock() noexcept { pthread_mutex_lock(&mutex); }
    void Unlock() noexcept { pthread_mutex_unlock(&mutex); }

  private:
    pthread_mutex_t mutex;
};

// Locks a QzAutoCriticalSection for the life of the scope.
class QzCriticalSection {
  public:
    explicit QzCriticalSection(QzAutoCriticalSection& cs) noexcept : locked(&cs) { cs.Lock(); }
    QzCriticalSection(QzCriticalSection const&) = delete;
    QzCriticalSection& operator=(QzCriticalSection const&) = delete;
    ~QzCriticalSection() { locked->Unlock(); }

  private:
    QzAutoCriticalSection* locked;
};
