// The check at the end of a gzip layer: a trailer that agrees passes, one
// that disagrees or is cut short fails once with 1002, and a later pass over
// the data meets that failure as the end. (bzip2's own check: the .tbz rows
// of tests/peers/VelborcArchivesPeerTest.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "crypto/CrcTable.h"
#include "formats/LayerCheckStream.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;

std::string const kData = "GOOD DATA\nGOOD DATA\n";

std::string le32(uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

uint32_t crcOf(std::string const& data) {
    return qzcrc32(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

// Reads the stream to its end in small pieces.
std::string drain(QzStream* stream) {
    std::string out;
    char buffer[7];
    while (uint32_t const got = stream->read(buffer, sizeof buffer))
        out.append(buffer, got);
    return out;
}

struct TrailerCase {
    char const* title;
    std::string trailer;
    unsigned int code;  // of the first pass; 0 when it passes
};

class LayerCheckTrailer : public testing::TestWithParam<TrailerCase> {};

TEST_P(LayerCheckTrailer, DecidesTheFirstPassAndNoLaterOne) {
    TrailerCase const& c = GetParam();
    QzPtr<ByteStream> const data = ByteStream::create(kData);
    QzPtr<ByteStream> const raw = ByteStream::create(c.trailer);
    QzPtr<QzStream> const checked = LayerCheckStream::create(data.get(), raw.get());
    std::string got;
    EXPECT_EQ(codeOf([&] { got = drain(checked.get()); }), c.code);
    if (c.code == 0) {
        EXPECT_EQ(got, kData);
    }
    EXPECT_EQ(checked->read(&got[0], 1), 0u) << "after the end";
    // Back to the start: the data again, its end told once already.
    data->seek(0, Qz_SEEK_BEGIN, 0);
    EXPECT_EQ(checked->seek(0, Qz_SEEK_BEGIN, 0), 0u);
    if (c.code != 0) {
        EXPECT_EQ(drain(checked.get()), kData);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trailers, LayerCheckTrailer,
    testing::Values(
        TrailerCase{.title = "Agrees", .trailer = le32(crcOf(kData)) + le32(20), .code = 0},
        TrailerCase{.title = "WrongCrc",
                    .trailer = le32(crcOf(kData) ^ 1) + le32(20),
                    .code = QzErr::CheckValue},
        TrailerCase{.title = "WrongSize",
                    .trailer = le32(crcOf(kData)) + le32(21),
                    .code = QzErr::CheckValue},
        TrailerCase{.title = "CutShort", .trailer = le32(crcOf(kData)), .code = QzErr::CheckValue},
        TrailerCase{.title = "Missing", .trailer = "", .code = QzErr::CheckValue}),
    [](auto const& info) { return std::string(info.param.title); });

}  // namespace
