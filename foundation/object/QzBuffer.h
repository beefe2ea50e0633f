#pragma once
// Owned blocks of bytes, the self-wiping buffer, the wiping routine, the
// little-endian field readers and writers, the bounded readers of persisted
// record fields and the record-signature search.
#include <bit>
#include <cstdint>
#include <cstring>

// Overwrites n bytes at p with an address-dependent pattern; nothing for a
// null p or n 0. The stores cannot be optimised away.
void qzCleanseMemory(void* p, unsigned int n) noexcept;

// Test seam: when set, called with every block a secure buffer gives up,
// right after the block was wiped and before it is freed. Null removes it.
using QzWipeObserver = void (*)(void const* block, unsigned int size);
void qzSetWipeObserver(QzWipeObserver observer) noexcept;

// A block of the C heap with its exact size. Empty: size 0 and data null.
// Copies are deep. A SimpleSecureBuffer (and the storage of a
// SimpleSecureString) is marked secure: every block it gives up - on free,
// reassignment, append and resize - is wiped first. Secret bytes stay
// secret: a copy or move of a secure buffer is secure, and a buffer never
// stops being secure. A block handed out by detach is not wiped.
class QzBuffer {
  public:
    QzBuffer() noexcept = default;
    QzBuffer(QzBuffer const& other);
    QzBuffer(QzBuffer&& other) noexcept;
    QzBuffer& operator=(QzBuffer const& other);
    QzBuffer& operator=(QzBuffer&& other) noexcept;
    ~QzBuffer();

    unsigned int getSize() const noexcept { return size; }
    unsigned char* getData() noexcept { return data; }
    unsigned char const* getData() const noexcept { return data; }
    bool isEmpty() const noexcept { return data == nullptr; }

    // Frees the current block and allocates exactly size bytes (zeroed when
    // asked). Size 0 throws 104, a failed allocation 101; both leave it empty.
    void* allocate(unsigned int size, bool zeroFill);
    // Copy-in. A null src empties the buffer and returns null; size 0 with a
    // non-null src throws 104 before anything changes. src may lie inside
    // this buffer's own block.
    void* assign(void const* src, unsigned int size);
    // copy false: takes ownership of a heap block (null empties the buffer).
    // copy true: as the copy-in assign.
    void* assign(void* block, unsigned int size, bool copy);
    // Hands the block to the caller (who frees it with free); leaves it empty.
    void* detach() noexcept;
    // Frees the block.
    void release() noexcept;
    void zeroMemory() noexcept;
    // Treats the contents as a NUL-terminated narrow text and appends count
    // bytes of text (0xFFFFFFFF: up to its NUL; a null text appends nothing).
    // Returns length + NUL. A result beyond 32 bits throws 104.
    unsigned int append(char const* text, unsigned int count);

    bool isSecure() const noexcept { return secure; }

  protected:
    explicit QzBuffer(bool secureBuffer) noexcept : secure(secureBuffer) {}
    // Frees a block this buffer gave up, wiping it first when secure.
    void freeBlock(void* block, unsigned int blockSize) const noexcept;

  private:
    friend class QzString;
    // Takes the heap block and frees the one it replaces through freeBlock.
    void replaceBlock(unsigned char* block, unsigned int blockSize) noexcept;

    unsigned int size = 0;
    unsigned char* data = nullptr;
    bool secure = false;
};

// A QzBuffer that wipes every block it gives up. Copies are secure too.
class SimpleSecureBuffer : public QzBuffer {
  public:
    SimpleSecureBuffer() noexcept : QzBuffer(true) {}
    SimpleSecureBuffer(SimpleSecureBuffer const& other);
    SimpleSecureBuffer(QzBuffer const& other);
    SimpleSecureBuffer& operator=(SimpleSecureBuffer const& other);
    SimpleSecureBuffer& operator=(QzBuffer const& other);
    ~SimpleSecureBuffer() = default;  // the base frees through the wiping path
};

// Little-endian fields at p, for bytes the caller has checked are there
// (a fixed header read whole, a block whose size was verified). The stores
// return the pointer past the field.
template <class T>
inline T qzLoadLE(unsigned char const* p) noexcept {
    T value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, p, sizeof value);
    } else {
        for (unsigned int i = 0; i < sizeof value; ++i)
            value = static_cast<T>(value | static_cast<T>(T{p[i]} << (8 * i)));
    }
    return value;
}
inline uint16_t qzLoadUINT16(unsigned char const* p) noexcept {
    return qzLoadLE<uint16_t>(p);
}
inline uint32_t qzLoadUINT32(unsigned char const* p) noexcept {
    return qzLoadLE<uint32_t>(p);
}
inline uint64_t qzLoadUINT64(unsigned char const* p) noexcept {
    return qzLoadLE<uint64_t>(p);
}

template <class T>
inline unsigned char* qzStoreLE(unsigned char* p, T value) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof value);
    } else {
        for (unsigned int i = 0; i < sizeof value; ++i)
            p[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    return p + sizeof value;
}
inline unsigned char* qzStoreUINT16(unsigned char* p, uint16_t value) noexcept {
    return qzStoreLE(p, value);
}
inline unsigned char* qzStoreUINT32(unsigned char* p, uint32_t value) noexcept {
    return qzStoreLE(p, value);
}
inline unsigned char* qzStoreUINT64(unsigned char* p, uint64_t value) noexcept {
    return qzStoreLE(p, value);
}

// Bounded readers of persisted record fields: null p or a short record throws
// 104 and changes nothing; otherwise remaining shrinks by the width and the
// returned pointer is past the field.
unsigned char const* qzLoadVerifyBYTE(unsigned char const* p, uint32_t& remaining, uint8_t& value);
unsigned char const* qzLoadVerifyUINT16(unsigned char const* p, uint32_t& remaining,
                                        uint16_t& value, bool littleEndian);
unsigned char const* qzLoadVerifyUINT32(unsigned char const* p, uint32_t& remaining,
                                        uint32_t& value, bool littleEndian);
unsigned char const* qzLoadVerifyUINT64(unsigned char const* p, uint32_t& remaining,
                                        uint64_t& value, bool littleEndian);

// Search for 4-byte record signatures (ZIP stores them least significant
// byte first). Only occurrences wholly inside buf[0, len) count.
class BufferUtil {
  public:
    BufferUtil() = default;
    virtual ~BufferUtil() = default;
    static unsigned char const* findSignature(unsigned char const* buf, uint32_t len,
                                              uint32_t signature, bool littleEndian);
    static unsigned char const* findLastSignature(unsigned char const* buf, uint32_t len,
                                                  uint32_t signature, bool littleEndian);
};
