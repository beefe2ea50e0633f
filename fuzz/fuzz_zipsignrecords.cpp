// Arbitrary bytes as what a signed ZIP archive carries for its signatures:
// the digital signature record and the evidence record in front of the
// central directory, and a central header's extra fields with the signer
// store (0x0014), per-file signatures (0x0015) and the central record
// (0x0016). Each is read, verified against a digest and reported to a
// context; nothing may crash, hang or read beyond the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"
#include "foundation/streams/QzStream.h"
#include "fuzz/FuzzCertSession.h"
#include "library/QzRegisterFormats.h"
#include "library/ZipDS.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtraField.h"
#include "zip/ZipExtractArchive.h"

namespace {

constexpr uint16_t kSha256 = 0x800C;

void records(Session* session, ZipExtractArchive* root, std::vector<unsigned char>& copy) {
    QzPtr<ArchiveContext> context = ArchiveContext::create(session);
    ZipDS state(session);
    QzPtr<QzStream> stream = qzCreateMemoryStream(copy.data(), static_cast<uint32_t>(copy.size()));
    QzPtr<HashStream> hashes = HashStream::create(session, nullptr, 0);
    QzHashPtr digest = hashes->createHash(kSha256);
    try {
        state.verifyCentralDS(context.get(), root, stream.get(), digest.get());
        state.reportCentralDS(context.get(), root);
        bool valid = true;
        (void)state.signerOf(valid);
        if (valid) __builtin_trap();  // nothing here was signed by anyone trusted
    } catch (QzException const&) {
    }
}

void fields(Session* session, ZipExtractArchive* root, std::vector<unsigned char>& copy) {
    QzPtr<ArchiveContext> context = ArchiveContext::create(session);
    ZipDS state(session);
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    try {
        qzForEachExtraField(copy.data(), static_cast<uint32_t>(copy.size()), 2,
                            [&](uint16_t id, unsigned char const* data, uint32_t size) {
                                item->addExtraField(id, data, size);
                            });
        state.parseItem(item.get());
        (void)state.centralHashId();
        QzPtr<HashStream> hashes = HashStream::create(session, nullptr, 0);
        hashes->createHash(kSha256);
        hashes->write(copy.data(), static_cast<uint32_t>(copy.size()));
        state.verifyItemDS(context.get(), root, item.get(), hashes.get());
        state.reportCentralDS(context.get(), root);
    } catch (QzException const&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x100000) return 0;
    Session* const session = fuzzCertSession();
    static QzPtr<ZipExtractArchive> const root = ZipExtractArchive::create();
    std::vector<unsigned char> copy(data, data + size);
    records(session, root.get(), copy);
    fields(session, root.get(), copy);
    return 0;
}
