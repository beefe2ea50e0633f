#pragma once
// One item written and read with strong encryption under a passphrase (or
// for recipients), laid
// out as the ZIP layer stores it: the 16-byte IV, the u32 size of the
// decryption-header record, the record, the encrypted data (with the HMAC
// trailer in Format 4).
#include <cstring>
#include <string>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoMethod.h"
#include "crypto/TransformStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/StreamBytes.h"

namespace cryptotest {

// What openStrongItem reports for a passphrase the verification block
// rejects (the reader would try its next passphrase).
constexpr uint32_t kRejected = 1;

// With recipients (a certificate store, flags with 0x2) the method key is
// also written for them, through the session's key transport.
inline std::string writeStrongItem(std::string const& plain, std::string const& password,
                                   uint32_t flags, uint32_t algId, uint32_t bits,
                                   QzSession* session = nullptr, QzObject* recipients = nullptr) {
    CryptoMethodPtr method = CryptoMethod::create(session);
    method->init(flags, algId, bits);
    if (recipients) method->setRecipientInfo(1, recipients);
    if (method->deriveKey(password.data(), static_cast<unsigned>(password.size())) != 0) return {};
    unsigned char iv[16];
    qzGetDefaultProvider()->getRandom(iv, 16);
    CryptoMethodPtr item = method->adjustKey(iv, 16);
    QzDataTransformPtr t = item->createEncryptor(iv, 16);
    std::string record(item->sizeMax(3), '\0');
    unsigned int const n = item->save(record.data(), static_cast<unsigned>(record.size()), 3);
    record.resize(n);
    QzPtr<testsupport::ByteStream> out = testsupport::ByteStream::create();
    out->write(iv, 16);
    unsigned char size[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8), 0,
                             0};
    out->write(size, 4);
    out->write(record.data(), n);
    QzPtr<QzStream> s = item->getMac()
                            ? TransformStreamWithHash::create(true, item->getMac().get(), nullptr,
                                                              t.get(), out.get(), 16384)
                            : TransformStream::create(t.get(), out.get(), 16384);
    if (!plain.empty()) s->write(plain.data(), static_cast<uint32_t>(plain.size()));
    s->close();
    return out->bytes();
}

// 0 with the plain text in plain, kRejected, or the code of the failure.
inline uint32_t openStrongItem(std::string const& stored, std::string const& password,
                               std::string& plain) {
    try {
        if (stored.size() < 20) return QzCryptoErr::BadRecord;
        auto const* p = reinterpret_cast<unsigned char const*>(stored.data());
        uint32_t const size = p[16] | p[17] << 8 | p[18] << 16 | static_cast<uint32_t>(p[19]) << 24;
        if (size > stored.size() - 20) return QzCryptoErr::BadRecord;
        CryptoMethodPtr method = CryptoMethod::create(nullptr);
        unsigned int const used = method->load(p + 20, size, 0);
        if (used != size) return QzCryptoErr::BadRecord;
        if (method->deriveKey(password.data(), static_cast<unsigned>(password.size())) != 0)
            return kRejected;
        CryptoMethodPtr item = method->adjustKey(p, 16);
        QzDataTransformPtr d = item->createDecryptor(p, 16);
        QzPtr<testsupport::ByteStream> in =
            testsupport::ByteStream::create(stored.substr(20 + size));
        uint64_t length = stored.size() - 20 - size - qzGetSizeHMAC(item->getMac().get());
        if (stored.size() - 20 - size < qzGetSizeHMAC(item->getMac().get()))
            return QzCryptoErr::BadRecord;
        unsigned char sample[16];
        unsigned int sampleSize = 0;
        if (d->capabilities() & 4) {
            sampleSize = d->inputBlockSize();
            if (length < sampleSize || in->read(sample, sampleSize) != sampleSize)
                return QzCryptoErr::BadRecord;
            length -= sampleSize;
        }
        if (!item->isValid(d.get(), sampleSize, sampleSize ? sample : nullptr)) return kRejected;
        QzPtr<QzStream> s;
        if (item->getMac()) {
            if (sampleSize) item->getMac()->calculate(sample, sampleSize);
            s = TransformStreamWithHash::create(false, item->getMac().get(), nullptr, d.get(),
                                                in.get(), 16384, length);
        } else {
            s = TransformStream::create(d.get(), in.get(), 16384);
        }
        plain = testsupport::readRest(s.get());
        return 0;
    } catch (QzException const& e) {
        return e.code;
    }
}

}  // namespace cryptotest
