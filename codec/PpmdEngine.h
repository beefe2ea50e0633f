#pragma once
// PPMd variant I revision 1: context modelling with secondary escape
// estimation and binary contexts over a carry-less range coder, in a private
// pool of 1 to 256 MiB. The coder of ZIP method 98; the PPMd stream classes
// put the method's two-byte header in front of it.
//
// Reentrant: a run keeps all its state in its own records and the pool it is
// given. Links inside the pool are 32-bit offsets, so a unit is 12 bytes on
// every build and the pool fills (and the model restarts) exactly where the
// 32-bit coders of other tools do.
#include <cstddef>
#include <cstdint>
#include <memory>

// The byte channel the engine reads and writes through.
class PPMDStream {
  public:
    // The next byte, 0 to 255, or -1 when there is none.
    virtual int get() = 0;
    // Writes the low 8 bits of c.
    virtual void put(int c) = 0;
    // Up to size bytes into buffer; the count got. The engine never calls it.
    virtual int read(void* buffer, int size) = 0;

  protected:
    ~PPMDStream() = default;
};

// The sub-allocator's state for one pool (PpmdInternal.h).
struct MEM_CTX;

// Restoration methods: what the model does when its pool is full.
constexpr int kPpmdRestart = 0;  // start afresh in the same pool
constexpr int kPpmdCutOff = 1;   // prune the context tree, or restart when little is in use
constexpr int kPpmdFreeze = 2;   // drop the binary contexts once, then stop growing

constexpr unsigned int kPpmdMinMemory = 1;    // MiB
constexpr unsigned int kPpmdMaxMemory = 256;  // MiB
constexpr int kPpmdMinOrder = 2;
constexpr int kPpmdMaxOrder = 16;

// A pool of size MiB (1 to 256) and its record; the pool comes zeroed. Throws
// QzException 101 when either allocation fails, and then holds nothing; 104
// for a size outside 1 to 256.
MEM_CTX* StartSubAllocator(unsigned int size);
// Frees the pool and the record; null does nothing.
void StopSubAllocator(MEM_CTX* ctx);
// Bytes of the pool the model holds; 0 for null.
uint32_t GetUsedMemory(MEM_CTX* ctx);

// Codes the bytes of decoded up to its end (-1), then the end marker and the
// coder's four final bytes, into encoded. maxOrder 2 to 16, method one of the
// restoration methods. Exceptions of the channels pass through; ctx may then
// be freed, or used for another run.
void EncodeFile(MEM_CTX* ctx, PPMDStream* encoded, PPMDStream* decoded, int maxOrder, int method);

struct PPM_DATA;

// The coder fed rather than reading: bytes handed to encode are coded as
// EncodeFile codes what it reads, so the same input gives the same bytes
// however it is cut. The pool and the channel are the caller's and must
// outlive the encoder; a failure of the channel passes through, after which
// the encoder is only destroyed.
class PpmdEncoder {
  public:
    // Starts a run in ctx as EncodeFile does. No memory: std::bad_alloc.
    PpmdEncoder(MEM_CTX* ctx, PPMDStream* encoded, int maxOrder, int method);
    ~PpmdEncoder();
    PpmdEncoder(PpmdEncoder const&) = delete;
    PpmdEncoder& operator=(PpmdEncoder const&) = delete;

    // False if the model could not code a byte (it always can while its
    // invariants hold); nothing more may be coded then.
    bool encode(uint8_t const* data, size_t count);
    // The end marker and the coder's final bytes; nothing may follow.
    void finish();

  private:
    std::unique_ptr<PPM_DATA> d;
    PPMDStream* encoded;
};

enum class PpmdDecodeEnd {
    EndMarker,  // the end marker was decoded
    Limit,      // limit bytes were written; the rest was not decoded
    Broken,     // the coder's range collapsed: the data cannot be PPMd data
};

// Expands encoded into decoded until the end marker, or until limit bytes
// have been written. The order, pool size and method must be the encoder's.
// Damaged data decodes to wrong bytes and still ends: once encoded has run
// out, the missing bytes read as ones, which escape to the end marker.
PpmdDecodeEnd DecodeFile(MEM_CTX* ctx, PPMDStream* decoded, PPMDStream* encoded, int maxOrder,
                         int method, uint64_t limit = ~uint64_t{0});
