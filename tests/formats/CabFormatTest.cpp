// The cabinet search of the cabinet format's descriptor: where in an
// executable the cabinet was found. Detection's answers for the same bytes
// are tests/archive/ArchiveDetectTest.cpp's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "formats/FormatDescriptors.h"
#include "foundation/streams/MemoryStream.h"

namespace {

// Builds buffers of zero bytes with short marks copied in at chosen offsets, and runs the cabinet
// search over each as a memory stream. The zero fill does part of the work: a bare MSCF mark is
// followed by zeros, which the search needs to accept it. Each mark has to end within size, since
// the copy doesn't grow the buffer.
std::vector<unsigned char> withAt(size_t size,
                                  std::vector<std::pair<size_t, std::string>> const& marks) {
    std::vector<unsigned char> b(size, 0);
    for (auto const& [at, text] : marks)
        std::memcpy(b.data() + at, text.data(), text.size());
    return b;
}

TEST(CabFormat, TheSearchGivesTheCabinetsOffset) {
    struct Case {
        char const* what;
        std::vector<unsigned char> content;
        int32_t type;
        unsigned int offset;
    } const cases[] = {
        {"at the start", withAt(64, {{0, "MSCF"}}), Qz_ARCHIVE_CAB, 0},
        {"at 0x5100 in an executable", withAt(0x5200, {{0, "MZ"}, {0x5100, "MSCF"}}),
         Qz_ARCHIVE_CAB, 0x5100},
        {"past a hit without the zero field",
         withAt(0x5300, {{0, "MZ"}, {0x5100, "MSCF\x01"}, {0x5180, "MSCF"}}), Qz_ARCHIVE_CAB,
         0x5180},
        {"not an executable", withAt(0x5200, {{0, "XZ"}, {0x5100, "MSCF"}}), Qz_ARCHIVE_UNKNOWN, 7},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> content = c.content;
        QzPtr<QzStream> const stream = qzCreateMemoryStream(content.data(), content.size());
        // Starting from 7, which is no found cabinet's offset here, shows whether the search wrote
        // a result: the XZ buffer holds MSCF at 0x5100 yet leaves 7 standing.
        unsigned int offset = 7;
        EXPECT_EQ(qzFindCabinet(stream.get(), &offset), c.type);
        EXPECT_EQ(offset, c.offset);
    }
    unsigned int offset = 7;
    EXPECT_EQ(qzFindCabinet(nullptr, &offset), Qz_ARCHIVE_UNKNOWN);
    EXPECT_EQ(offset, 7u);
}

}  // namespace
