#pragma once
// Writing and reading one WinZip AES item with the stream, as the ZIP layer
// will: salt and verifier in front, the code behind.
#include <cstring>
#include <string>

#include "crypto/CryptoProvider.h"
#include "crypto/WinZipAesStream.h"
#include "tests/support/ByteStream.h"

namespace cryptotest {

inline unsigned int saltSize(int strength) {
    return static_cast<unsigned int>(strength) * 4 + 4;
}

// The item bytes (salt, verifier, data, code) of plain written in pieces
// of piece bytes.
inline std::string writeAesItem(std::string const& plain, std::string const& password, int strength,
                                size_t piece = 1000) {
    QzPtr<testsupport::ByteStream> out = testsupport::ByteStream::create();
    QzPtr<WinZipAesStream> aes(new WinZipAesStream(nullptr));
    unsigned int const salt = saltSize(strength);
    aes->aesHeader().allocate(salt + 2, true);
    qzGetDefaultProvider()->getRandom(aes->aesHeader().getData(), salt);
    SimpleSecureBuffer key;
    if (!aes->init(reinterpret_cast<unsigned char const*>(password.data()),
                   static_cast<unsigned int>(password.size()), strength, key,
                   aes->aesHeader().getData() + salt, 2))
        return {};
    QzPtr<QzStream> s = qzSetWinZipAesContainedStreamAndWriteHeader(aes.get(), out.get());
    for (size_t at = 0; at < plain.size(); at += piece)
        s->write(plain.data() + at, static_cast<uint32_t>(std::min(piece, plain.size() - at)));
    s->close();
    return out->bytes();
}

// A reading stream over item, or empty when the verifier does not match.
inline QzPtr<WinZipAesStream> openAesItem(QzStream* item, uint64_t itemSize,
                                          std::string const& password, int strength) {
    unsigned int const salt = saltSize(strength);
    QzPtr<WinZipAesStream> aes(new WinZipAesStream(item));
    aes->aesHeader().allocate(salt + 2, true);
    if (item->read(aes->aesHeader().getData(), salt + 2) != salt + 2) return {};
    SimpleSecureBuffer key;
    unsigned char verifier[2];
    if (!aes->init(reinterpret_cast<unsigned char const*>(password.data()),
                   static_cast<unsigned int>(password.size()), strength, key, verifier, 2) ||
        std::memcmp(verifier, aes->aesHeader().getData() + salt, 2) != 0)
        return {};
    uint64_t length = 0;
    if (!qzWinZipAesDataLength(itemSize, strength, length)) return {};
    aes->setDataLength(length);
    if (length == 0) aes->verifyHMAC();
    return aes;
}

}  // namespace cryptotest
