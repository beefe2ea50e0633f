#include "foundation/object/QzBuffer.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/object/QzException.h"

namespace {

std::atomic<QzWipeObserver> g_wipeObserver{nullptr};

// The wipe pattern's counter: read without the lock, written back under it,
// so concurrent wipes may start from the same value.
std::atomic<uint8_t> g_cleanseCounter{0};
pthread_mutex_t g_cleanseMutex = PTHREAD_MUTEX_INITIALIZER;

struct FreeDeleter {
    void operator()(unsigned char* p) const noexcept { std::free(p); }
};
// A fresh block until a buffer takes it over. It holds no secret yet when it
// is dropped on an error path.
using HeapBlock = std::unique_ptr<unsigned char, FreeDeleter>;

HeapBlock newBlock(uint32_t size, bool zeroFill) {
    HeapBlock block(
        static_cast<unsigned char*>(zeroFill ? std::calloc(size, 1) : std::malloc(size)));
    if (!block) throw QzException(QzErr::OutOfMemory);
    return block;
}

}  // namespace

void qzSetWipeObserver(QzWipeObserver observer) noexcept {
    g_wipeObserver.store(observer);
}

void qzCleanseMemory(void* p, unsigned int n) noexcept {
    if (!p || n == 0) return;
    // Volatile stores and loads: the compiler may not drop them even when the
    // block is freed right after.
    auto* const start = static_cast<unsigned char volatile*>(p);
    auto c = g_cleanseCounter.load(std::memory_order_relaxed);
    for (unsigned int i = 0; i < n; ++i) {
        start[i] = c;
        c = static_cast<uint8_t>(c + 17 + (reinterpret_cast<uintptr_t>(start + i + 1) & 0xF));
    }
    for (unsigned int i = 0; i < n; ++i) {
        if (start[i] == c) {
            c = static_cast<uint8_t>(c + 63 + (reinterpret_cast<uintptr_t>(start + i) & 0xFF));
            break;
        }
    }
    pthread_mutex_lock(&g_cleanseMutex);
    g_cleanseCounter.store(c, std::memory_order_relaxed);
    pthread_mutex_unlock(&g_cleanseMutex);
}

// ---- QzBuffer ----------------------------------------------------------------

QzBuffer::QzBuffer(QzBuffer const& other) : secure(other.secure) {
    if (other.data) assign(other.data, other.size);
}

QzBuffer::QzBuffer(QzBuffer&& other) noexcept
    : size(other.size), data(other.data), secure(other.secure) {
    other.data = nullptr;
    other.size = 0;
}

QzBuffer& QzBuffer::operator=(QzBuffer const& other) {
    if (this == &other) return *this;
    secure = secure || other.secure;
    release();
    if (other.data) {
        HeapBlock block = newBlock(other.size, false);
        std::memcpy(block.get(), other.data, other.size);
        replaceBlock(block.release(), other.size);
    }
    return *this;
}

QzBuffer& QzBuffer::operator=(QzBuffer&& other) noexcept {
    if (this == &other) return *this;
    secure = secure || other.secure;
    unsigned char* block = other.data;
    unsigned int blockSize = other.size;
    other.data = nullptr;
    other.size = 0;
    replaceBlock(block, blockSize);
    return *this;
}

QzBuffer::~QzBuffer() {
    freeBlock(data, size);
}

void QzBuffer::freeBlock(void* block, unsigned int blockSize) const noexcept {
    if (!block) return;
    if (secure) {
        OPENSSL_cleanse(block, blockSize);
        if (QzWipeObserver observer = g_wipeObserver.load()) observer(block, blockSize);
    }
    std::free(block);
}

void QzBuffer::replaceBlock(unsigned char* block, unsigned int blockSize) noexcept {
    unsigned char* old = data;
    unsigned int oldSize = size;
    data = block;
    size = block ? blockSize : 0;
    freeBlock(old, oldSize);
}

void* QzBuffer::allocate(unsigned int newSize, bool zeroFill) {
    release();
    if (newSize == 0) throw QzException(QzErr::InvalidArgument);
    data = newBlock(newSize, zeroFill).release();
    size = newSize;
    return data;
}

void* QzBuffer::assign(void const* src, unsigned int newSize) {
    if (!src) {
        release();
        return nullptr;
    }
    if (newSize == 0) throw QzException(QzErr::InvalidArgument);
    // A new block first: src may lie in the old one, and a secure old block
    // must go through the wiping path (no realloc).
    HeapBlock block = newBlock(newSize, false);
    std::memcpy(block.get(), src, newSize);
    replaceBlock(block.release(), newSize);
    return data;
}

void* QzBuffer::assign(void* block, unsigned int newSize, bool copy) {
    if (block && newSize == 0) throw QzException(QzErr::InvalidArgument);
    if (copy) return assign(static_cast<void const*>(block), newSize);
    if (block && block == data) {
        size = newSize;  // already ours: freeing it would leave us a dangling block
        return data;
    }
    replaceBlock(static_cast<unsigned char*>(block), newSize);
    return data;
}

void* QzBuffer::detach() noexcept {
    void* block = data;
    data = nullptr;
    size = 0;
    return block;
}

void QzBuffer::release() noexcept {
    replaceBlock(nullptr, 0);
}

void QzBuffer::zeroMemory() noexcept {
    if (data) std::memset(data, 0, size);
}

unsigned int QzBuffer::append(char const* text, unsigned int count) {
    if (!text) {
        count = 0;
    } else if (count == 0xFFFFFFFFu) {
        size_t textLength = std::strlen(text);
        if (textLength >= 0xFFFFFFFFu) throw QzException(QzErr::InvalidArgument);
        count = static_cast<unsigned int>(textLength);
    }
    uint32_t length =
        data ? static_cast<uint32_t>(strnlen(reinterpret_cast<char const*>(data), size)) : 0;
    uint64_t needed = uint64_t{length} + count + 1;
    if (needed > 0xFFFFFFFFu) throw QzException(QzErr::InvalidArgument);

    if (!data) allocate(static_cast<uint32_t>(needed), true);
    if (needed <= size) {
        // text may lie in our own block: memmove.
        if (count) std::memmove(data + length, text, count);
        data[length + count] = 0;
    } else {
        // The old block stays valid until the new one holds its copy, so text
        // may lie in it. Bytes after the first NUL are not carried over.
        HeapBlock block = newBlock(static_cast<uint32_t>(needed), true);
        std::memcpy(block.get(), data, length);
        if (count) std::memcpy(block.get() + length, text, count);
        replaceBlock(block.release(), static_cast<uint32_t>(needed));
    }
    return static_cast<unsigned int>(needed);
}

// ---- SimpleSecureBuffer --------------------------------------------------------

SimpleSecureBuffer::SimpleSecureBuffer(SimpleSecureBuffer const& other) : QzBuffer(true) {
    if (!other.isEmpty()) assign(other.getData(), other.getSize());
}

SimpleSecureBuffer::SimpleSecureBuffer(QzBuffer const& other) : QzBuffer(true) {
    if (!other.isEmpty()) assign(other.getData(), other.getSize());
}

SimpleSecureBuffer& SimpleSecureBuffer::operator=(SimpleSecureBuffer const& other) {
    QzBuffer::operator=(other);
    return *this;
}

SimpleSecureBuffer& SimpleSecureBuffer::operator=(QzBuffer const& other) {
    QzBuffer::operator=(other);
    return *this;
}

// ---- record-field readers ------------------------------------------------------

namespace {

template <class T>
unsigned char const* loadVerify(unsigned char const* p, uint32_t& remaining, T& value,
                                bool littleEndian) {
    constexpr uint32_t width = sizeof(T);
    if (!p || remaining < width) throw QzException(QzErr::InvalidArgument);
    T v = qzLoadLE<T>(p);
    if (!littleEndian) {
        v = 0;
        for (uint32_t i = 0; i < width; ++i)
            v = static_cast<T>(v | static_cast<T>(T{p[i]} << (8 * (width - 1 - i))));
    }
    value = v;
    remaining -= width;
    return p + width;
}

}  // namespace

unsigned char const* qzLoadVerifyBYTE(unsigned char const* p, uint32_t& remaining, uint8_t& value) {
    return loadVerify(p, remaining, value, true);
}

unsigned char const* qzLoadVerifyUINT16(unsigned char const* p, uint32_t& remaining,
                                        uint16_t& value, bool littleEndian) {
    return loadVerify(p, remaining, value, littleEndian);
}

unsigned char const* qzLoadVerifyUINT32(unsigned char const* p, uint32_t& remaining,
                                        uint32_t& value, bool littleEndian) {
    return loadVerify(p, remaining, value, littleEndian);
}

unsigned char const* qzLoadVerifyUINT64(unsigned char const* p, uint32_t& remaining,
                                        uint64_t& value, bool littleEndian) {
    return loadVerify(p, remaining, value, littleEndian);
}

// ---- signature search ------------------------------------------------------------

namespace {

struct Pattern {
    uint8_t s[4];
};

Pattern patternOf(uint32_t signature, bool littleEndian) {
    Pattern p{};
    for (int i = 0; i < 4; ++i) {
        int byte = littleEndian ? i : 3 - i;
        p.s[i] = static_cast<uint8_t>(signature >> (8 * byte));
    }
    return p;
}

bool matchesAt(unsigned char const* q, Pattern const& p) {
    return q[0] == p.s[0] && q[1] == p.s[1] && q[2] == p.s[2] && q[3] == p.s[3];
}

}  // namespace

unsigned char const* BufferUtil::findSignature(unsigned char const* buf, uint32_t len,
                                               uint32_t signature, bool littleEndian) {
    if (!buf || len < 4) return nullptr;
    Pattern const p = patternOf(signature, littleEndian);
    uint32_t const last = len - 4;
    // On a mismatch at pos, a match at pos + k needs the bytes at offsets
    // k .. 3 to equal s0 .. s(3 - k): skip every start that cannot match.
    for (uint32_t pos = 0; pos <= last;) {
        unsigned char const* q = buf + pos;
        if (matchesAt(q, p)) return q;
        if (q[1] == p.s[0] && q[2] == p.s[1] && q[3] == p.s[2])
            pos += 1;
        else if (q[2] == p.s[0] && q[3] == p.s[1])
            pos += 2;
        else if (q[3] == p.s[0])
            pos += 3;
        else
            pos += 4;
    }
    return nullptr;
}

unsigned char const* BufferUtil::findLastSignature(unsigned char const* buf, uint32_t len,
                                                   uint32_t signature, bool littleEndian) {
    if (!buf || len < 4) return nullptr;
    Pattern const p = patternOf(signature, littleEndian);
    // Mirror image: a match at pos - k needs the bytes at offsets 0 .. 3 - k
    // to equal s(k) .. s3.
    for (uint32_t pos = len - 4;;) {
        unsigned char const* q = buf + pos;
        if (matchesAt(q, p)) return q;
        uint32_t step;
        if (q[0] == p.s[1] && q[1] == p.s[2] && q[2] == p.s[3])
            step = 1;
        else if (q[0] == p.s[2] && q[1] == p.s[3])
            step = 2;
        else if (q[0] == p.s[3])
            step = 3;
        else
            step = 4;
        if (pos < step) return nullptr;  // every start below pos is ruled out
        pos -= step;
    }
}
