// The WavPack extract stream against the wavpack tools: WAV files of several
// shapes made by python3's wave module, packed by `wavpack`, expand through
// the stream (the stored data of a method-97 entry is the .wv file's bytes)
// to exactly what `wvunpack` writes, and to the WAV that was packed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/WavPackExtractStream.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using codectest::Bytes;
using codectest::TestStream;

Bytes load(std::string const& name) {
    std::string const text = testsupport::readFile(name);
    return Bytes(text.begin(), text.end());
}

// Writes a WAV of the shape with python3's wave module; trailer adds a LIST
// chunk after the audio data, fixing the RIFF size.
constexpr char kMakeWav[] = R"(
import math, struct, sys, wave
path, width, channels, rate, seconds, trailer = sys.argv[1], *map(int, sys.argv[2:7])
frames = rate * seconds
top = (1 << (8 * width - 1)) - 1
data = bytearray()
for i in range(frames):
    for c in range(channels):
        v = int(top * 0.8 * math.sin(i * (c + 1) * 0.01)) + (i * 7919 + c) % 61 - 30
        v = max(-top - 1, min(top, v))
        if width == 1:
            data.append((v + 128) & 0xFF)
        else:
            data += (v & ((1 << (8 * width)) - 1)).to_bytes(width, 'little')
w = wave.open(path, 'wb')
w.setnchannels(channels); w.setsampwidth(width); w.setframerate(rate)
w.writeframes(bytes(data)); w.close()
if trailer:
    body = b'INFOISFT' + struct.pack('<I', 10) + b'velborc\0\0\0'
    with open(path, 'r+b') as f:
        f.seek(0, 2); f.write(b'LIST' + struct.pack('<I', len(body)) + body)
        size = f.tell() - 8; f.seek(4); f.write(struct.pack('<I', size))
)";

struct Shape {
    int width;  // bytes per sample
    int channels;
    int rate;
    int seconds;
    bool trailer;
};

class WavPackPeer : public testing::TestWithParam<Shape> {};

TEST_P(WavPackPeer, ExtractsWhatWvunpackWrites) {
    for (char const* tool : {"python3", "wavpack", "wvunpack"})
        if (!testsupport::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    Shape const s = GetParam();
    testsupport::TempFolder dir("wvpeer");
    std::string const wav = dir.path("in.wav"), wv = dir.path("in.wv"), out = dir.path("out.wav");
    ASSERT_EQ(testsupport::runProgram({"python3", "-c", kMakeWav, wav, std::to_string(s.width),
                                       std::to_string(s.channels), std::to_string(s.rate),
                                       std::to_string(s.seconds), s.trailer ? "1" : "0"})
                  .status,
              0);
    ASSERT_EQ(testsupport::runProgram({"wavpack", "-q", "-y", wav, "-o", wv}).status, 0);
    ASSERT_EQ(testsupport::runProgram({"wvunpack", "-q", "-y", wv, "-o", out}).status, 0);
    Bytes const expected = load(out);
    ASSERT_EQ(expected, load(wav));  // lossless: the peers agree with the source

    // Whole, and in counts that end inside the header, a frame and the trailer.
    for (std::vector<uint64_t> counts :
         {std::vector<uint64_t>{~uint64_t{0}}, {1, 10, 4095, 100000}, {expected.size() - 3, 1}}) {
        QzPtr<TestStream> in(new TestStream(load(wv)));
        in->readSteps = {65536, 7};
        QzPtr<WavPackExtractStream> stream =
            WavPackExtractStream::create(in.get(), expected.size());
        QzPtr<TestStream> target(new TestStream);
        for (size_t call = 0;; ++call) {
            uint64_t written = 0;
            stream->copyTo(target.get(), counts[call % counts.size()], nullptr, &written);
            if (written == 0) break;
        }
        EXPECT_TRUE(target->data == expected) << "counts " << counts[0];
        EXPECT_EQ(in->position, in->data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, WavPackPeer,
                         testing::Values(Shape{1, 1, 8000, 3, false}, Shape{1, 2, 11025, 2, true},
                                         Shape{2, 1, 22050, 2, false}, Shape{2, 2, 44100, 3, true},
                                         Shape{3, 1, 16000, 2, true}, Shape{3, 2, 48000, 2, false}),
                         [](auto const& info) {
                             Shape const& s = info.param;
                             return std::to_string(8 * s.width) + "bit" +
                                    std::to_string(s.channels) + "ch" + std::to_string(s.seconds) +
                                    "s" + (s.trailer ? "Trailer" : "");
                         });

}  // namespace
