#pragma once
// Bytes into and out of a QzStream: a whole write that must be taken, and
// everything up to the end in small reads, so that block edges are crossed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/streams/QzStream.h"

namespace testsupport {

inline void put(QzStream* s, std::string const& data) {
    ASSERT_EQ(s->write(data.data(), static_cast<uint32_t>(data.size())), data.size());
}

// Everything from the stream's position to its end.
inline std::string readRest(QzStream* s) {
    std::string out;
    char buf[333];
    for (uint32_t n; (n = s->read(buf, sizeof buf)) != 0;)
        out.append(buf, n);
    return out;
}

// Everything from the start to the end.
inline std::string readAll(QzStream* s) {
    s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    return readRest(s);
}

}  // namespace testsupport
