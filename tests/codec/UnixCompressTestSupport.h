#pragma once
// Unix compress (.Z) data made in tests: a code writer that packs codes in
// the groups the format uses and changes width exactly where a decoder
// does, and a small LZW encoder over it, plus the stream-side expansion.
#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "codec/CompressLZWExtractStream.h"
#include "tests/codec/CodecTestSupport.h"

namespace lzwtest {

using codectest::Bytes;

constexpr uint8_t kBlockMode = 0x80;

// Codes into .Z data. Tracks the decoder's table count, so each code goes
// out at the width the decoder reads it with; a width change or a clear
// starts a new group, the old one padded to its full length.
class CodeWriter {
  public:
    CodeWriter(int maxBitsValue, bool blockModeValue)
        : maxBits(maxBitsValue),
          blockMode(blockModeValue),
          limit(1 << maxBitsValue),
          decoderFree(blockModeValue ? 257 : 256) {
        out = {0x1F, 0x9D, static_cast<uint8_t>(maxBitsValue | (blockModeValue ? kBlockMode : 0))};
    }

    void put(int code) {
        if (clearPending || inGroup == 8 || decoderFree > maxCode) {
            flushGroup(true);
            if (decoderFree > maxCode) {
                ++width;
                maxCode = width == maxBits ? limit : (1 << width) - 1;
            }
            if (clearPending) {
                width = 9;
                maxCode = 511;
                clearPending = false;
            }
        }
        for (int bit = 0; bit < width; ++bit)
            if (code >> bit & 1) {
                int const at = inGroup * width + bit;
                group[at >> 3] = static_cast<uint8_t>(group[at >> 3] | 1 << (at & 7));
            }
        ++inGroup;
        // The decoder's table after this code.
        if (first) {
            first = false;
        } else if (blockMode && code == 256 && !afterClear) {
            clearPending = true;
            afterClear = true;
            decoderFree = 256;
            return;
        } else if (decoderFree < limit) {
            ++decoderFree;
        }
        afterClear = false;
    }

    int currentWidth() const { return width; }

    // The data, the last group cut to the bytes its codes need.
    Bytes finish() {
        flushGroup(false);
        return out;
    }

  private:
    void flushGroup(bool full) {
        if (inGroup > 0) {
            int const bytes = full ? width : (inGroup * width + 7) / 8;
            out.insert(out.end(), group, group + bytes);
        }
        std::fill(std::begin(group), std::end(group), 0);
        inGroup = 0;
    }

    int maxBits;
    bool blockMode;
    int limit;
    int decoderFree;
    int width = 9;
    int maxCode = 511;
    bool clearPending = false;
    bool first = true;
    bool afterClear = false;
    int inGroup = 0;
    uint8_t group[16] = {};
    Bytes out;
};

// LZW as the format defines it. clearWhenFull: in block mode, a clear code
// each time the table fills.
inline Bytes compress(Bytes const& data, int maxBits, bool blockMode, bool clearWhenFull = false) {
    CodeWriter writer(maxBits, blockMode);
    if (data.empty()) return writer.finish();
    int const limit = 1 << maxBits;
    int const firstFree = blockMode ? 257 : 256;
    std::unordered_map<uint32_t, int> table;
    int next = firstFree;
    int current = data[0];
    for (size_t i = 1; i < data.size(); ++i) {
        uint32_t const key = static_cast<uint32_t>(current) << 8 | data[i];
        auto const found = table.find(key);
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        writer.put(current);
        if (next < limit) {
            table.emplace(key, next++);
        } else if (blockMode && clearWhenFull && maxBits > 8) {
            writer.put(256);
            table.clear();
            next = firstFree;
        }
        current = data[i];
    }
    writer.put(current);
    return writer.finish();
}

// The data through CompressLZWExtractStream::copyTo into a growing stream,
// the inner stream delivering at most readStep bytes per read (0: all).
inline Bytes expand(Bytes const& z, uint32_t readStep = 0) {
    QzPtr<codectest::TestStream> const source(new codectest::TestStream(z));
    if (readStep) source->readSteps = {readStep};
    QzPtr<codectest::TestStream> const target(new codectest::TestStream());
    QzPtr<CompressLZWExtractStream> const stream = CompressLZWExtractStream::create(source.get());
    uint64_t in = 0;
    uint64_t out = 0;
    stream->copyTo(target.get(), ~uint64_t{0}, &in, &out);
    if (in != z.size() || out != target->data.size())
        throw std::runtime_error("copyTo reported other counts");
    return target->data;
}

}  // namespace lzwtest
