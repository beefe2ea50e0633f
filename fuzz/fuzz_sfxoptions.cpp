// Arbitrary bytes as a file that may hold a self-extractor options block
// (a stub, the block, archive data). A load may refuse the bytes (false, or
// QzException 104 for a record header cut short) but must not crash or read
// past them. What loads must save into exactly getSize bytes; once that
// loads again, it saves to the same bytes for good. The display texts are
// built from what was loaded, the block is trimmed to an engine of the
// input's capabilities, and the bytes are also read as an executable's
// header.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/MemoryStream.h"
#include "library/QzRegisterFormats.h"
#include "tests/support/SfxEngineDouble.h"
#include "zip/ZipSfxOptions.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::vector<unsigned char> saved(ZipSfxOptions& options) {
    uint32_t const size = options.getSize();
    std::vector<unsigned char> bytes(size);
    QzPtr<QzStream> out = MemoryStream::create(bytes.data(), size);
    options.save(out.get());
    require(out->tell() == size);
    return bytes;
}

bool loaded(ZipSfxOptions& options, std::vector<unsigned char>& bytes) {
    QzPtr<QzStream> in = MemoryStream::create(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return options.load(in.get());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    qzInitLocale(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x40000) return 0;
    // A copy of exactly the input, so that a read past it is caught.
    std::vector<unsigned char> input(data, data + size);
    QzPtr<ZipSfxOptions> first = ZipSfxOptions::create();
    first->getPlatform(MemoryStream::create(input.data(), static_cast<uint32_t>(size)).get(), 0);
    bool ok = false;
    try {
        ok = loaded(*first, input);
    } catch (QzException const& e) {
        require(e.code == QzErr::InvalidArgument);
        return 0;
    }
    first->getProgramGroupName();
    first->getProgramGroupItems();
    first->getRegisterExtensionsDisplay();
    if (!ok) return 0;

    // A block of an older format may hold texts the current one refuses;
    // once one loads in the current format, it saves and loads for good.
    std::vector<unsigned char> block = saved(*first);
    QzPtr<ZipSfxOptions> second = ZipSfxOptions::create();
    if (loaded(*second, block)) {
        std::vector<unsigned char> again = saved(*second);
        QzPtr<ZipSfxOptions> third = ZipSfxOptions::create();
        require(loaded(*third, again));
        require(saved(*third) == again);
    }

    QzPtr<testsupport::SfxEngineDouble> engine(new testsupport::SfxEngineDouble(
        static_cast<uint32_t>(input[0]) << 9 | static_cast<uint32_t>(input[size - 1]) << 1));
    first->validate(engine.get());
    saved(*first);
    return 0;
}
