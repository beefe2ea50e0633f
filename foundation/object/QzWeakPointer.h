#pragma once
// Weak references: objects that a T caches point back to it through a
// WeakPointer<T> without keeping it alive. A class that is a T and may be
// pointed at weakly inherits WeakSource<T> beside T, among the interfaces of
// its QzImplements (which binds the source to the object's count); holders
// reach it by a dynamic cast of their T pointer to QzWeakSource<T>.
//
// A resolve takes a reference only while the count is above 0, so an object
// whose last reference has gone is never brought back, not even from code
// that runs during its destruction. The weak pointer's own lock orders a
// resolve on another thread against the clearing of the target, which
// happens right after the object's own destructor, while its count still
// exists.
#include <new>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzObjBase.h"

template <class T>
class QzWeakPointer : public QzObject {
  public:
    // A new reference to the target, or empty once the source is gone.
    virtual QzPtr<T, T> resolve() const = 0;

  protected:
    ~QzWeakPointer() = default;
};

// Not a QzObject: reached as a part of one. (The name is getWeakPoiner.)
template <class T>
class QzWeakSource {
  public:
    virtual QzPtr<QzWeakPointer<T>, QzWeakPointer<T>> getWeakPoiner() = 0;

  protected:
    ~QzWeakSource() = default;
};

template <class T>
class WeakSource;

// Bound from creation until its source's object starts to go, then cleared
// for good.
template <class T>
class WeakPointer : public QzImplements<QzWeakPointer<T>> {
  public:
    WeakPointer(T* targetOf, QzObjBaseMT* countOf) noexcept : target(targetOf), count(countOf) {}

    void* getInterface(unsigned int) override { return nullptr; }

    QzPtr<T, T> resolve() const override {
        QzCriticalSection hold(lock);
        if (!target || !count || !count->addRefUnlessZero()) return QzPtr<T, T>();
        QzPtr<T, T> result(target);
        target->release();  // the reference taken above: result holds its own
        return result;
    }

  protected:
    ~WeakPointer() override = default;

  private:
    friend class WeakSource<T>;
    void clear() noexcept {
        QzCriticalSection hold(lock);
        target = nullptr;
        count = nullptr;
    }

    mutable QzAutoCriticalSection lock;
    T* target;           // not counted
    QzObjBaseMT* count;  // the target's count
};

template <class T>
class WeakSource : public QzWeakSource<T>, public QzCountedPart {
  public:
    // The same weak pointer on every call, made on the first. A source that
    // is not a T, or whose count is not bound, throws 103.
    QzPtr<QzWeakPointer<T>, QzWeakPointer<T>> getWeakPoiner() override {
        if (!weak) {
            T* self = dynamic_cast<T*>(this);
            QzObjBaseMT* count = ownerCount();
            if (!self || !count) throw QzException(QzErr::WrongKind);
            QzPtr<WeakPointer<T>> const made = qzMake<WeakPointer<T>>(self, count);
            weak = made;
        }
        return QzPtr<QzWeakPointer<T>, QzWeakPointer<T>>(weak.get());
    }

  protected:
    WeakSource() noexcept = default;
    // A copy would share the original's weak pointer, which names the original.
    WeakSource(WeakSource const&) = delete;
    WeakSource& operator=(WeakSource const&) = delete;

    void ownerDestroying() noexcept override {
        if (WeakPointer<T>* held = weak.get()) held->clear();
    }

    // Weak pointers that others still hold survive, cleared.
    ~WeakSource() {
        if (WeakPointer<T>* held = weak.get()) {
            held->clear();
            weak = nullptr;
        }
    }

  private:
    QzPtr<WeakPointer<T>, WeakPointer<T>> weak;
};
