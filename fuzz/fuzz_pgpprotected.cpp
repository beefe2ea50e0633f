// Arbitrary bytes as the encrypted part of an integrity-protected data
// packet and of an unprotected one, opened as a stream with a fixed AES
// key and read to the end (the prefix check, the held-back detection code,
// reads of every size); then as signature packets checked against a hash
// announced by a one-pass packet made of the first octets.
#include <cstddef>
#include <cstdint>

#include <vector>

#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "library/QzRegisterFormats.h"
#include "openpgp/PGPAlgorithms.h"
#include "openpgp/PGPProtectedStream.h"
#include "openpgp/PGPSignatureCheck.h"

namespace {

constexpr unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr unsigned char kAes128 = 7;

void readAll(QzStream* stream, uint32_t step) {
    unsigned char buffer[4096];
    while (stream->read(buffer, step) != 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    qzRegisterFormats();
    if (size == 0 || size > (1u << 20)) return 0;
    std::vector<unsigned char> bytes(data, data + size);
    uint32_t const step = 1 + data[0] % 4096;
    QzPtr<PGPSessionKey> const key =
        PGPSessionKey::create(qzFindPGPCipher(kAes128), kKey, sizeof kKey);
    for (bool const legacy : {false, true}) {
        try {
            QzPtr<QzStream> const body =
                qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
            QzPtr<PGPProtectedStream> const opened =
                PGPProtectedStream::open(key, body.get(), legacy);
            readAll(opened.get(), step);
        } catch (QzException const&) {
        }
    }
    try {
        QzPtr<PGPSignatureCheck> const check = PGPSignatureCheck::create();
        uint32_t const head = static_cast<uint32_t>(size < 13 ? size : 13);
        check->announce(bytes.data(), head);
        check->feed(bytes.data(), static_cast<uint32_t>(size));
        check->check(bytes.data() + head, static_cast<uint32_t>(size - head), {});
    } catch (QzException const&) {
    }
    return 0;
}
