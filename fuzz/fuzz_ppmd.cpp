// ZIP method 98 data from outside through the PPMd extracting stream: the
// header checks and the decoder over arbitrary coded bytes. The output is
// capped as an entry's size caps it; the run must end without a sanitizer
// report, with the bytes or one of the stream's error codes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/PpmdExtractStream.h"
#include "foundation/object/QzException.h"
#include "library/QzRegisterFormats.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

constexpr uint64_t kMaxOutput = uint64_t{1} << 20;

bool expected(uint32_t code) {
    return code == QzCodecErr::DataEnded || code == QzCodecErr::EngineStart ||
           code == QzCodecErr::CorruptData || code == QzErr::OutOfMemory;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    QzPtr<codectest::TestStream> in(
        new codectest::TestStream(std::vector<uint8_t>(data, data + size)));
    QzPtr<codectest::TestStream> out(new codectest::TestStream());
    QzPtr<PPMdExtractStream> stream = PPMdExtractStream::create(in.get(), kMaxOutput);
    uint64_t bytesIn = 0, bytesOut = 0;
    try {
        stream->copyTo(out.get(), 0, &bytesIn, &bytesOut);
    } catch (QzException const& e) {
        if (!expected(e.code)) std::abort();
        return 0;
    }
    if (bytesOut > kMaxOutput || bytesOut != out->data.size() || bytesIn > size) std::abort();
    return 0;
}
