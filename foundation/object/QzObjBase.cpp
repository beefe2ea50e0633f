#include "foundation/object/QzObjBase.h"

#include <cstdio>
#include <cstdlib>

void qzAssertFailed(char const* expression, char const* function) noexcept {
    std::fprintf(stderr, "Assertion failed: %s, function %s\n", expression, function);
    std::fflush(stderr);
    std::abort();
}

// Compare-and-swap rather than fetch_sub so that the value the swap stored is
// the one judged: exactly one release sees the count reach 0.
int32_t QzObjBaseMT::doRelease() noexcept {
    int32_t seen = refCount.load(std::memory_order_seq_cst);
    int32_t after = 0;
    do {
        after = seen - 1;
    } while (!refCount.compare_exchange_weak(seen, after, std::memory_order_seq_cst));

    if (after == 0) {
        delete this;
        return 0;
    }
    if (after < 0) {
        // A release with no matching reference: the caller's fault. Nothing
        // is destroyed, whatever the assertion handler does.
        QZ_ASSERT(false);
        return 0;
    }
    return after;
}

bool QzObjBaseMT::addRefUnlessZero() noexcept {
    int32_t seen = refCount.load(std::memory_order_seq_cst);
    while (seen > 0) {
        if (refCount.compare_exchange_weak(seen, seen + 1, std::memory_order_seq_cst)) return true;
    }
    return false;
}

void* QzStringObject::getInterface(unsigned int id) {
    return qzAnswer<QzStringObject>(this, id);
}

bool operator<(QzPtr<QzStringObject, QzStringObject> const& a,
               QzPtr<QzStringObject, QzStringObject> const& b) {
    QzStringObject const* left = a.get();
    QzStringObject const* right = b.get();
    if (left == right) return false;
    if (!left) return true;
    if (!right) return false;
    // The conversion yields "" for a string without storage, never null.
    return QzString::compareIgnoreCase(static_cast<wchar_t const*>(*left),
                                       static_cast<wchar_t const*>(*right)) < 0;
}

QzAutoCriticalSection::QzAutoCriticalSection(QzMutexKind kind) noexcept {
    if (kind == QzMutexKind::Default) {
        pthread_mutex_init(&mutex, nullptr);
        return;
    }
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}
