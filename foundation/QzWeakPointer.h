#pragma once
// Weak references: objects that a T caches point back to it through a
// WeakPointer<T> without keeping it alive. A class that is a T and may be
// pointed at weakly inherits WeakSource<T> beside T; holders reach it by a
// dynamic cast of their T pointer to QzWeakSource<T>.
//
// Nothing here takes a lock. The target is cleared only while the source's
// object is destroyed, so the source must outlive every resolve made on
// another thread.
#include <new>

#include "foundation/QzErrors.h"
#include "foundation/QzException.h"
#include "foundation/QzObjBase.h"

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

// Bound from creation until its source is destroyed, then cleared for good.
template <class T>
class WeakPointer : public QzImplements<QzWeakPointer<T>> {
  public:
    explicit WeakPointer(T* targetOf) noexcept : target(targetOf) {}

    void* getInterface(unsigned int) override { return nullptr; }

    QzPtr<T, T> resolve() const override { return QzPtr<T, T>(target); }

  protected:
    ~WeakPointer() override = default;

  private:
    friend class WeakSource<T>;
    T* target;  // not counted
};

template <class T>
class WeakSource : public QzWeakSource<T> {
  public:
    // The same weak pointer on every call, made on the first.
    QzPtr<QzWeakPointer<T>, QzWeakPointer<T>> getWeakPoiner() override {
        if (!weak) {
            T* self = dynamic_cast<T*>(this);
            if (!self) throw QzException(QzErr::WrongKind);
            WeakPointer<T>* made = new (std::nothrow) WeakPointer<T>(self);
            if (!made) throw QzException(QzErr::OutOfMemory);
            weak = made;
        }
        return QzPtr<QzWeakPointer<T>, QzWeakPointer<T>>(weak.get());
    }

  protected:
    WeakSource() noexcept = default;
    // A copy would share the original's weak pointer, which names the original.
    WeakSource(WeakSource const&) = delete;
    WeakSource& operator=(WeakSource const&) = delete;

    // Weak pointers that others still hold survive, cleared.
    ~WeakSource() {
        if (WeakPointer<T>* held = weak.get()) {
            held->target = nullptr;
            weak = nullptr;
        }
    }

  private:
    QzPtr<WeakPointer<T>, WeakPointer<T>> weak;
};
