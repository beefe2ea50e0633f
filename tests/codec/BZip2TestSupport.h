/*
 * Builds BZip2 compressing and extracting streams through the method factory on top of in-memory
 * streams and checks the byte counters of each run. compress and extract both wrap a TestStream,
 * pass it to factory and drive the resulting stream to its end, so feeding the output of one into
 * the other gives a round trip. Their checks are non-fatal, so the bytes come back even after a
 * mismatch.
 */
#pragma once
// The bzip2 streams made through the method factory over memory streams:
// compress and extract wrappers shared by the unit and the peer tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "codec/CompressStream.h"
#include "tests/codec/CodecTestSupport.h"

namespace bzip2test {

using codectest::Bytes;
using codectest::readAll;
using codectest::TestSession;
using codectest::TestStream;

constexpr uint32_t kBuffer = 32768;

inline QzPtr<TestStream> memory(Bytes initial = {}) {
    return QzPtr<TestStream>(new TestStream(std::move(initial)));
}

inline QzPtr<QzCompressStream> factory(QzStream* inner, bool compress, uint16_t level,
                                       uint32_t buffer = kBuffer) {
    QzPtr<TestSession> session(new TestSession);
    return CompressStream::create(
        inner, compress,
        QzCodecSetup{.id = Qz_COMPRESS_BZIP2, .level = level, .bufferSize = buffer});
}

// Writes data in pieces of chunk bytes (0: one write) and closes.
inline Bytes compress(Bytes const& data, uint16_t level, size_t chunk = 0) {
    QzPtr<TestStream> out = memory();
    QzPtr<QzCompressStream> s = factory(out.get(), true, level);
    if (chunk == 0) chunk = data.empty() ? 1 : data.size();
    for (size_t at = 0; at < data.size(); at += chunk) {
        auto const n = static_cast<uint32_t>(std::min(chunk, data.size() - at));
        EXPECT_EQ(s->write(data.data() + at, n), n);
    }
    // The counters and the output are compared only after close, once the compressor has written
    // out what it still held.
    s->close();
    EXPECT_EQ(s->getNormalBytes(), data.size());
    EXPECT_EQ(s->getCompressBytes(), out->data.size());
    return out->data;
}

inline Bytes extract(Bytes const& compressed, size_t chunk = 65536,
                     std::vector<uint32_t> steps = {}) {
    QzPtr<TestStream> in = memory(compressed);
    in->readSteps = std::move(steps);
    QzPtr<QzCompressStream> s = factory(in.get(), false, 0);
    Bytes out = readAll(*s, chunk);
    EXPECT_EQ(s->getNormalBytes(), out.size());
    // Input left unread behind the compressed data would make this count fall short.
    EXPECT_EQ(s->getCompressBytes(), compressed.size());
    return out;
}

inline Bytes operator+(Bytes a, Bytes const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace bzip2test
