#pragma once
// Counted iterators through which collections cross module boundaries:
// QzIterator over archive items, QzObjectIterator<T> over typed elements, and
// the generic implementations of the second - the snapshot ObjectIterator
// (built by qzCreateIterator), IteratorIterator over several iterators in
// turn, and LiveObjectIterator over a container that may change meanwhile.
// None of them takes a lock: one thread uses an iterator at a time.
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzObjBase.h"

class QzArchiveItem;

// Interface 26: the iterator over archive items.
class QzIterator : public QzObject {
  public:
    static constexpr QzIidOf<QzIterator> kIid{QzIid::Iterator};

    // The next call of next starts again at the first item.
    virtual void reset() = 0;
    virtual bool hasNext() = 0;
    // Borrowed: valid while the archive holds the item. Null at the end.
    virtual QzArchiveItem* next() = 0;

  protected:
    ~QzIterator() = default;
};

// The typed iterator. next returns by value: a new reference for a QzPtr
// element type, empty (null) at the end.
template <class T>
class QzObjectIterator : public QzObject {
  public:
    virtual void reset() = 0;
    virtual T next() = 0;

  protected:
    ~QzObjectIterator() = default;
};

// A snapshot of a list. Its builder fills it before handing it out; from then
// on the list never changes and keeps every element alive.
template <class T>
class ObjectIterator : public QzImplements<QzObjectIterator<T>> {
  public:
    ObjectIterator() noexcept = default;

    void* getInterface(unsigned int) override { return nullptr; }

    void reset() override { restart = true; }

    // Empty entries are passed over: callers walk until next answers empty,
    // so only the end may answer that. At the end every call is empty until
    // reset.
    T next() override {
        if (restart) {
            restart = false;
            position = 0;
        }
        while (position < items.size()) {
            T const& element = items[position++];
            if (element) return element;
        }
        return T();
    }

    // For the builder only. Both may throw std::bad_alloc or std::length_error.
    void reserve(std::size_t count) { items.reserve(count); }
    void push_back(T const& element) { items.push_back(element); }

  protected:
    // Entries are released from the first to the last.
    ~ObjectIterator() override {
        for (T& element : items)
            element = T();
    }

  private:
    bool restart = true;
    std::vector<T> items;
    std::size_t position = 0;  // meaningful only while restart is false
};

// Runs through its inner iterators in turn, each one's elements in its own
// order. An inner iterator that answers empty counts as exhausted.
template <class T>
class IteratorIterator : public QzImplements<QzObjectIterator<T>> {
  public:
    using Inner = QzPtr<QzObjectIterator<T>, QzObjectIterator<T>>;

    IteratorIterator() noexcept = default;

    void* getInterface(unsigned int) override { return nullptr; }

    // An empty entry throws 102; the inner iterators before it are reset.
    void reset() override {
        restart = true;
        for (Inner& inner : items) {
            if (!inner) throw QzException(QzErr::MissingObject);
            inner.get()->reset();
        }
    }

    T next() override {
        if (restart) {
            restart = false;
            position = 0;
        }
        while (position < items.size()) {
            QzObjectIterator<T>* inner = items[position].get();
            if (!inner) throw QzException(QzErr::MissingObject);
            T element = inner->next();
            if (element) return element;
            ++position;
        }
        return T();
    }

    // For the builder only. Both may throw std::bad_alloc or std::length_error.
    void reserve(std::size_t count) { items.reserve(count); }
    void push_back(Inner const& inner) { items.push_back(inner); }

  protected:
    // Inner iterators are released from the first to the last.
    ~IteratorIterator() override {
        for (Inner& inner : items)
            inner = nullptr;
    }

  private:
    bool restart = true;
    std::vector<Inner> items;
    std::size_t position = 0;  // meaningful only while restart is false
};

// A container that offers live iteration implements this: the element at
// position, with position moved past it; empty when there is none.
template <class T, class Pos>
class LiveObjectIteratorHelper {
  public:
    virtual T getNext(Pos& position) = 0;

  protected:
    ~LiveObjectIteratorHelper() = default;
};

// Holds only positions and the container: each next asks the walker anew, so
// it sees the container as it is at that moment. The walker is the owner's
// part; the owner is counted, so the walker lives as long as the iterator.
template <class T, class Pos>
class LiveObjectIterator : public QzImplements<QzObjectIterator<T>> {
  public:
    LiveObjectIterator(Pos const& startAt, LiveObjectIteratorHelper<T, Pos>* walkerOf,
                       QzObject* ownerOf)
        : start(startAt), current(startAt), walker(walkerOf), owner(ownerOf) {}

    void* getInterface(unsigned int) override { return nullptr; }

    void reset() override { current = start; }

    T next() override { return walker ? walker->getNext(current) : T(); }

  protected:
    ~LiveObjectIterator() override = default;

  private:
    Pos start;
    Pos current;
    LiveObjectIteratorHelper<T, Pos>* walker;  // not counted: part of owner
    QzPtr<QzObject, QzObject> owner;
};

// Builds a snapshot of container (a std::vector of T, or of raw pointers
// convertible to T) into result and returns the number of elements copied,
// null ones included (the iterator passes over those). Out of memory, or a
// list too long for the count, throws 101 and leaves result as it was.
template <class T, class C>
unsigned int qzCreateIterator(QzPtr<QzObjectIterator<T>, QzObjectIterator<T>>& result,
                              C& container) {
    QzPtr<ObjectIterator<T>, ObjectIterator<T>> built = qzMake<ObjectIterator<T>>();

    unsigned int count = 0;
    try {
        if (container.size() > 0xFFFFFFFFu) throw std::length_error("iterator snapshot");
        built.get()->reserve(container.size());
        for (auto const& element : container) {
            built.get()->push_back(T(element));
            ++count;
        }
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);  // built releases what it copied
    } catch (std::length_error const&) {
        throw QzException(QzErr::OutOfMemory);
    }

    result = built.get();
    return count;
}
