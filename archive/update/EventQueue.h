#pragma once
// The blocking queue of the multi-threaded saves: the archive layer's work
// queue of entries and the ZIP writer's output queue (first in, first out),
// and the writer's pool of free buffers (last in, first out: the buffer given
// back last is used first, while it is still warm). Every operation runs
// under the queue's mutex.
#include <pthread.h>

#include <deque>
#include <utility>
#include <vector>

#include "foundation/object/QzThreadSignals.h"

template <class T, bool Fifo>
class CQzEventQueue {
  public:
    CQzEventQueue() noexcept {
        pthread_mutex_init(&mutex, nullptr);
        pthread_cond_init(&ready, nullptr);
    }
    CQzEventQueue(CQzEventQueue const&) = delete;
    CQzEventQueue& operator=(CQzEventQueue const&) = delete;
    // The elements still queued are released with the queue.
    ~CQzEventQueue() {
        pthread_cond_destroy(&ready);
        pthread_mutex_destroy(&mutex);
    }

    // Before the consumers start: not aborted, not closed, empty.
    void reset() {
        std::deque<T> dropped;
        pthread_mutex_lock(&mutex);
        aborted = false;
        closed = false;
        dropped.swap(queue);
        pthread_mutex_unlock(&mutex);
    }
    // No allocation failure leaves the mutex held.
    void put(T item) {
        pthread_mutex_lock(&mutex);
        try {
            queue.push_back(std::move(item));
        } catch (...) {
            pthread_mutex_unlock(&mutex);
            throw;
        }
        if (queue.size() >= wanted) pthread_cond_signal(&ready);
        pthread_mutex_unlock(&mutex);
    }
    // Several at once, in their order; every waiting taker is woken at
    // once rather than each by the one before it.
    void putAll(std::vector<T>& items) {
        if (items.empty()) return;
        pthread_mutex_lock(&mutex);
        try {
            for (T& item : items)
                queue.push_back(std::move(item));
        } catch (...) {
            pthread_mutex_unlock(&mutex);
            items.clear();
            throw;
        }
        bool const several = items.size() > 1;
        items.clear();
        if (queue.size() >= wanted) {
            if (several)
                pthread_cond_broadcast(&ready);
            else
                pthread_cond_signal(&ready);
        }
        pthread_mutex_unlock(&mutex);
    }
    // Takers get nothing from now on; what is queued stays until reset or
    // destruction.
    void abort() noexcept {
        pthread_mutex_lock(&mutex);
        aborted = true;
        pthread_cond_signal(&ready);
        pthread_mutex_unlock(&mutex);
    }
    // Nothing more will be put: takers drain what is queued, then get
    // nothing.
    void close() noexcept {
        pthread_mutex_lock(&mutex);
        closed = true;
        pthread_cond_signal(&ready);
        pthread_mutex_unlock(&mutex);
    }
    // The next element, or T() when the queue is aborted, or closed and
    // empty; waits while it is open and empty. Every taker that leaves an
    // aborted or closed queue passes one signal on, and one that takes an
    // element while more wait (or the queue is closed) wakes the next, so a
    // single signal wakes every waiter in turn.
    T take() noexcept {
        pthread_mutex_lock(&mutex);
        for (;;) {
            if (aborted || (queue.empty() && closed)) {
                pthread_cond_signal(&ready);
                pthread_mutex_unlock(&mutex);
                return T();
            }
            if (!queue.empty()) break;
            pthread_cond_wait(&ready, &mutex);
        }
        T item;
        if constexpr (Fifo) {
            item = std::move(queue.front());
            queue.pop_front();
        } else {
            item = std::move(queue.back());
            queue.pop_back();
        }
        if (closed || !queue.empty()) pthread_cond_signal(&ready);
        pthread_mutex_unlock(&mutex);
        return item;
    }
    // For a queue with a single taker: every element queued, moved into the
    // empty out, once at least least of them are there or the queue is
    // closed; false, out left empty, when the queue is aborted, or closed
    // and empty. While the taker waits, a put wakes it only when the count
    // it waits for is reached, so that a fast taker is not woken for each
    // element.
    bool takeAll(std::deque<T>& out, size_t least) noexcept {
        pthread_mutex_lock(&mutex);
        for (;;) {
            if (aborted || (queue.empty() && closed)) {
                wanted = 1;
                pthread_cond_signal(&ready);
                pthread_mutex_unlock(&mutex);
                return false;
            }
            if (closed || (!queue.empty() && queue.size() >= least)) break;
            wanted = least > 1 ? least : 1;
            pthread_cond_wait(&ready, &mutex);
        }
        wanted = 1;
        out.swap(queue);
        pthread_mutex_unlock(&mutex);
        return true;
    }
    // The elements queued now (for tests and checks; stale at once).
    size_t size() noexcept {
        pthread_mutex_lock(&mutex);
        size_t const count = queue.size();
        pthread_mutex_unlock(&mutex);
        return count;
    }

  private:
    pthread_mutex_t mutex;
    pthread_cond_t ready;
    bool aborted = false;
    bool closed = false;
    // The count a waiting takeAll needs before a put wakes it; 1 otherwise.
    size_t wanted = 1;
    std::deque<T> queue;
};
