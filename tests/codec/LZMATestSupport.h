/*
 * Runs one item through a compress or extract stream between two memory streams and returns what
 * reached the target. On the way it checks the byte counts the stream reports; a failure of the
 * stream leaves as its exception before those checks.
 */
#pragma once
// The LZMA streams over memory streams: compress and expand wrappers shared
// by the unit and the peer tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "codec/LZMACompressStream.h"
#include "codec/LZMAExtractStream.h"
#include "tests/codec/CodecTestSupport.h"

namespace lzmatest {

using codectest::Bytes;
using codectest::TestStream;

constexpr uint64_t kUnknown = LZMAExtractStream::kUnknownSize;

inline QzPtr<TestStream> memory(Bytes initial = {}) {
    return QzPtr<TestStream>(new TestStream(std::move(initial)));
}

// sizeHint goes to copyFrom as it is and may differ from data.size(), kUnknown included; the whole
// source must be consumed all the same.
inline Bytes compress(Bytes const& data, uint16_t level, uint16_t options, uint64_t sizeHint) {
    QzPtr<TestStream> out = memory();
    QzPtr<TestStream> in = memory(data);
    QzPtr<LZMACompressStream> stream = LZMACompressStream::create(out.get(), level, options);
    uint64_t bytesIn = 0, bytesOut = 0;
    stream->copyFrom(in.get(), sizeHint, &bytesIn, &bytesOut);
    EXPECT_EQ(bytesIn, data.size());
    EXPECT_EQ(bytesOut, out->data.size());
    return out->data;
}

inline Bytes compress(Bytes const& data, uint16_t options = 0) {
    return compress(data, 1, options, data.size());
}

inline Bytes expand(Bytes const& packed, uint64_t size, std::vector<uint32_t> readSteps = {}) {
    QzPtr<TestStream> in = memory(packed);
    in->readSteps = std::move(readSteps);
    QzPtr<TestStream> out = memory();
    QzPtr<LZMAExtractStream> stream = LZMAExtractStream::create(in.get(), size);
    uint64_t bytesIn = 0, bytesOut = 0;
    stream->copyTo(out.get(), 0, &bytesIn, &bytesOut);
    // Compared with the position and not with packed.size(), since a decoder given a known size
    // may stop before the input ends.
    EXPECT_EQ(bytesIn, in->position);
    EXPECT_EQ(bytesOut, out->data.size());
    return out->data;
}

}  // namespace lzmatest
