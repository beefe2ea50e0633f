// Arbitrary bytes as the data of an encrypted ZIP item, read through the
// traditional decrypting stream and the WinZip AES stream. The first byte
// picks the AES strength and the check values; the streams must end in
// data or an error code, never read outside what they were given.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/KorvaneStream.h"
#include "crypto/WinZipAesStream.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "library/QzRegisterFormats.h"

namespace {

// A stream over a private copy of the bytes.
QzPtr<QzStream> over(std::vector<unsigned char>& copy) {
    return qzCreateMemoryStream(copy.data(), static_cast<uint32_t>(copy.size()));
}

void drain(QzStream* s) {
    unsigned char buf[777];
    while (s->read(buf, sizeof buf) != 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 2 || size > 1 << 20) return 0;
    uint8_t const pick = data[0];
    std::vector<unsigned char> copy(data + 1, data + size);
    size = copy.size();
    try {
        QzPtr<QzStream> in = over(copy);
        KorvaneCheck const check{.crc = pick * 0x01010101u,
                                 .dosDateTime = pick * 0x00010101u,
                                 .flags = static_cast<uint16_t>(pick & 8)};
        QzBuffer header;
        if (QzPtr<QzStream> dec =
                KorvaneDecryptStream::create(in.get(), "pw", 2, check, header, 512))
            drain(dec.get());
    } catch (QzException const&) {
    }
    try {
        int const strength = pick % 3 + 1;
        unsigned int const header = static_cast<unsigned int>(strength) * 4 + 6;
        uint64_t length = 0;
        if (!qzWinZipAesDataLength(size, strength, length)) return 0;
        QzPtr<QzStream> in = over(copy);
        QzPtr<WinZipAesStream> aes(new WinZipAesStream(in.get()));
        aes->aesHeader().allocate(header, false);
        if (in->read(aes->aesHeader().getData(), header) != header) return 0;
        SimpleSecureBuffer key;
        unsigned char verifier[2];
        if (!aes->init(reinterpret_cast<unsigned char const*>("pw"), 2, strength, key, verifier, 2))
            return 0;
        aes->setDataLength(length);
        if (length == 0)
            aes->verifyHMAC();
        else
            drain(aes.get());
    } catch (QzException const&) {
    }
    return 0;
}
