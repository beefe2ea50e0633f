// Arbitrary bytes as the recipient lists a reader searches for its own key:
// with a first byte of 0 the rest is the data of WinZip AES field 0x0021,
// otherwise a strong-encryption decryption-header record. A fuzzer cannot
// guess a key hash or a CRC-32, so the harness writes the reader's key hash
// into every entry it can find (and the field's header check), which takes
// the input on to the private-key unwrap.
#include <cstdint>
#include <cstring>
#include <vector>

#include "certs/CertConstants.h"
#include "certs/CertStoreCollection.h"
#include "certs/X509CertOpenSSL.h"
#include "crypto/CrcTable.h"
#include "crypto/CryptoMethod.h"
#include "crypto/Session.h"
#include "crypto/WinZipAesStream.h"
#include "foundation/object/QzException.h"
#include "fuzz/FuzzCryptoParts.h"
#include "library/QzRegisterFormats.h"

namespace {

struct Reader {
    QzPtr<Session, Session> session;
    QzCertificateStorePtr store;
    QzBuffer hash;
};

Reader const& reader() {
    static Reader const made = [] {
        qzInitLocale(false);
        qzRegisterCryptoMethod();
        Reader r;
        r.session = Session::create(nullptr);
        X509CertOpenSSLPtr certificate = cryptofuzz::makeCertificate();
        CertStoreCollectionPtr store = CertStoreCollection::create(r.session.get(), 0);
        store->add(certificate.get(), QzAddMode::Always, nullptr);
        r.store = QzCertificateStorePtr(store.get());
        certificate->getBlob(r.hash, QzCertProp::KeySHA1);
        return r;
    }();
    return made;
}

// The AES-256 header the field is checked against.
constexpr unsigned char kAesHeader[18] = {1,  2,  3,  4,  5,  6,  7,  8, 9,
                                          10, 11, 12, 13, 14, 15, 16, 17};

void field(Reader const& r, std::vector<unsigned char> bytes) {
    if (bytes.size() >= 7) {
        uint32_t const crc = qzStandardCrc32(kAesHeader, sizeof kAesHeader);
        for (int i = 0; i < 4; ++i)
            bytes[3 + i] = static_cast<unsigned char>(crc >> (8 * i));
    }
    // Every entry the lengths lead to gets the reader's hash.
    for (size_t at = 8; at + 2 + 20 <= bytes.size();) {
        size_t const length = bytes[at] | size_t{bytes[at + 1]} << 8;
        std::memcpy(&bytes[at + 2], r.hash.getData(), 20);
        at += 2 + length;
    }
    QzBuffer header;
    header.assign(kAesHeader, sizeof kAesHeader);
    int const strength = bytes.size() > 2 && bytes[2] >= 1 && bytes[2] <= 3 ? bytes[2] : 3;
    if (strength != 3)
        header.assign(kAesHeader, static_cast<unsigned int>(8 * strength + 8) / 2 + 2);
    SimpleSecureBuffer keys;
    try {
        if (WinZipAesStream::recipientDecrypt(r.session.get(), r.store.get(), strength, header,
                                              bytes.data(), static_cast<unsigned int>(bytes.size()),
                                              keys) &&
            keys.getSize() != static_cast<unsigned int>(16 * strength + 16))
            __builtin_trap();
    } catch (QzException const&) {
    }
}

void record(Reader const& r, uint8_t const* data, size_t size) {
    try {
        CryptoMethodPtr method = CryptoMethod::create(r.session.get());
        method->load(data, static_cast<unsigned int>(size), 0);
        if (method->getRecipientHashSize() == r.hash.getSize()) {
            for (QzBuffer& entry : method->recipientEntries())
                if (entry.getSize() >= r.hash.getSize())
                    std::memcpy(entry.getData(), r.hash.getData(), r.hash.getSize());
        }
        unsigned int flags = 0;
        method->status(&flags);
        if (!(flags & QzMethodFlag::Certificates)) return;
        method->setRecipientInfo(0, r.store.get());
        if (method->deriveKey(nullptr, 0) != 0) return;
        if (!method->getKey()) __builtin_trap();
        cryptofuzz::tryItemKey(*method);
    } catch (QzException const&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    Reader const& r = reader();
    if (data[0] == 0)
        field(r, std::vector<unsigned char>(data + 1, data + size));
    else
        record(r, data + 1, size - 1);
    return 0;
}
