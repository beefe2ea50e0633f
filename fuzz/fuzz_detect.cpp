// Format detection over arbitrary bytes as a memory stream. The first byte
// picks the name the stream is detected under (each first guess runs the
// content tests in another order) and whether ZIP details are asked for;
// the rest is the content. Detection must never throw or crash, and must
// answer the same for the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/FileFormat.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/MemoryStream.h"
#include "library/QzRegisterFormats.h"

namespace {

wchar_t const* const kNames[] = {
    nullptr,     L"a.zip", L"a.exe", L"a.uue", L"a.xxe",    L"a.hqx", L"a.gpg", L"a.asc",
    L"a.tar.gz", L"a.tbz", L"a.tar", L"a.iso", L"a.7z.001", L"A.TGZ", L"a.bz2", L"noext",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

struct Answer {
    int32_t type;
    uint32_t flags, method, bits, encryptFlags;
    bool operator!=(Answer const& o) const {
        return type != o.type || flags != o.flags || method != o.method || bits != o.bits ||
               encryptFlags != o.encryptFlags;
    }
};

Answer detect(std::vector<unsigned char>& content, wchar_t const* name, bool details) {
    QzPtr<QzStream> stream = qzCreateMemoryStream(content.data(), content.size());
    FileFormat format;
    Answer a{};
    a.type = format.getFormat(details, name, QZ_COUNT_ALL, stream.get());
    a.flags = format.detailFlags;
    a.method = format.encryptMethod;
    a.bits = format.encryptBits;
    a.encryptFlags = format.encryptFlags;
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    qzInitLocale(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    wchar_t const* const name = kNames[data[0] % kNameCount];
    bool const details = (data[0] & 0x80) != 0;
    std::vector<unsigned char> content(data + 1, data + size);
    Answer const first = detect(content, name, details);
    if (first.type < 0 || first.type == Qz_ARCHIVE_EXE) std::abort();
    if (!details && (first.flags || first.method || first.bits || first.encryptFlags)) std::abort();
    if (detect(content, name, details) != first) std::abort();
    return 0;
}
