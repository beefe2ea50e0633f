#pragma once
// The PPMd engine over byte vectors, for the engine, stream and peer tests
// and the fuzz target. No GoogleTest in here.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/PpmdEngine.h"

namespace ppmdtest {

using Bytes = std::vector<uint8_t>;

// Reads a vector (counting the gets, also those past the end) and writes one.
class VectorChannel final : public PPMDStream {
  public:
    explicit VectorChannel(Bytes input = {}) : in(std::move(input)) {}
    int get() override {
        ++gets;
        return pos < in.size() ? in[pos++] : -1;
    }
    void put(int c) override { out.push_back(static_cast<uint8_t>(c)); }
    int read(void* buffer, int size) override {
        size_t const n = std::min<size_t>(static_cast<size_t>(size), in.size() - pos);
        std::memcpy(buffer, in.data() + pos, n);
        pos += n;
        return static_cast<int>(n);
    }

    Bytes in;
    size_t pos = 0;
    size_t gets = 0;
    Bytes out;
};

struct Pool {
    explicit Pool(unsigned mib) : ctx(StartSubAllocator(mib)) {}
    ~Pool() { StopSubAllocator(ctx); }
    Pool(Pool const&) = delete;
    Pool& operator=(Pool const&) = delete;
    MEM_CTX* ctx;
};

inline Bytes encode(Bytes const& data, int order, unsigned mib, int method) {
    Pool pool(mib);
    VectorChannel source(data), coded;
    EncodeFile(pool.ctx, &coded, &source, order, method);
    return coded.out;
}

struct Decoded {
    Bytes bytes;
    PpmdDecodeEnd end;
    size_t consumed;  // bytes of the coded data taken
};

inline Decoded decode(Bytes const& coded, int order, unsigned mib, int method,
                      uint64_t limit = ~uint64_t{0}) {
    Pool pool(mib);
    VectorChannel source(coded), out;
    PpmdDecodeEnd const end = DecodeFile(pool.ctx, &out, &source, order, method, limit);
    return {out.out, end, source.pos};
}

}  // namespace ppmdtest
