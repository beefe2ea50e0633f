/*
 * Answers the certificate interface from plain public fields that a test fills in and may change
 * at any time. The issuer and serial given to make are the identity that getBlob, isEqual and
 * getCertificateID share, while other properties are looked up in maps where a missing entry means
 * the certificate lacks them. Signing, verifying, exporting, importing and saving do no work and
 * report failure or nothing. asCertificate passes a fake to code that takes certificates, and
 * getInterface leads that code back to BaseCert.
 */
#pragma once
// A certificate whose properties a test sets: for the rules that choose,
// index and filter certificates without making real ones for each case.
#include <cstring>
#include <map>
#include <string>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "certs/CertificateID.h"

namespace certtest {

// Constructor and destructor are private, so a fake is created through make and lives by its
// reference count; one on the stack would not compile.
class FakeCert final : public QzImplements<BaseCert> {
  public:
    static QzPtr<FakeCert, FakeCert> make(std::string issuerOf, std::string serialOf) {
        QzPtr<FakeCert, FakeCert> made(new FakeCert);
        made->issuer = std::move(issuerOf);
        made->serial = std::move(serialOf);
        made->enableAllAlgorithms();
        return made;
    }

    // Seconds from now of the validity period.
    FakeCert& valid(int64_t fromNow, int64_t toNow) {
        int64_t const now = QzDate::currentTime().getStdTime64();
        start = QzDate(static_cast<unsigned long long>(now + fromNow));
        end = QzDate(static_cast<unsigned long long>(now + toNow));
        return *this;
    }

    // The casts matter because a void pointer loses its type: each base may lie at another address
    // in the object, and the caller converts back to exactly the type its id names.
    void* getInterface(unsigned int id) override {
        if (id == QzIid::Certificate) return static_cast<QzCertificate*>(this);
        if (id == QzIid::BaseCert) return static_cast<BaseCert*>(this);
        return nullptr;
    }
    using BaseCert::getBlob;
    bool getBlob(QzBuffer& out, unsigned int property) override {
        std::string const* value = property == QzCertProp::Issuer   ? &issuer
                                   : property == QzCertProp::Serial ? &serial
                                                                    : nullptr;
        // Issuer and serial come from their own fields, so an entry for them in blobs is never
        // looked at.
        if (!value) {
            auto found = blobs.find(property);
            if (found == blobs.end()) return false;
            value = &found->second;
        }
        // An empty value counts as absent, which lets a test model a certificate without a serial.
        if (value->empty()) return false;
        out.assign(value->data(), static_cast<unsigned int>(value->size()));
        return true;
    }
    bool getDate(QzDate& out, unsigned int kind) override {
        // Every kind other than NotBefore is answered with the end date.
        QzDate const& d = kind == QzCertProp::NotBefore ? start : end;
        if (!d.isSet()) return false;
        out = d;
        return true;
    }
    bool getText(QzString& out, unsigned int property) override {
        auto found = texts.find(property);
        if (found == texts.end()) return BaseCert::getText(out, property);
        out = found->second.c_str();
        return true;
    }
    unsigned int check(unsigned int, unsigned int*) override { return status; }
    QzCertificatePtr getIssuer() override { return {}; }
    // Reads the other certificate through its interface, so it need not be a fake. The same object
    // is equal at once; two separate ones with an empty serial are not, since getBlob then returns
    // false.
    bool isEqual(QzCertificate* other) override {
        BaseCert* base = qzBaseCert(other);
        if (!base) return false;
        if (base == this) return true;
        QzBuffer i, s;
        return base->getBlob(i, QzCertProp::Issuer) && base->getBlob(s, QzCertProp::Serial) &&
               std::string(reinterpret_cast<char const*>(i.getData()), i.getSize()) == issuer &&
               std::string(reinterpret_cast<char const*>(s.getData()), s.getSize()) == serial;
    }
    bool isEncryptionKey() override { return encryption; }
    bool isSigningKey() override { return signing; }
    bool hasPrivateKey() override { return privateKey; }
    unsigned int sizeMax(unsigned int) override { return 0; }
    unsigned int save(void*, unsigned int, unsigned int) override { return 0; }
    unsigned int getFlags() override { return flags; }
    unsigned int getType() override { return type; }
    unsigned int checkEx(unsigned int, QzDate*, unsigned int*) override { return status; }
    // The kinds must equal the key of the entry as a whole: a name stored under 1 is not found
    // when 3 is asked for. Case is ignored.
    bool hasName(wchar_t const* name, unsigned int kinds) override {
        auto found = names.find(kinds);
        return found != names.end() &&
               QzString::compareIgnoreCase(found->second.c_str(), name) == 0;
    }
    // Unlike getBlob, this hands over empty strings too, with a length of 0.
    void getCertificateID(CertificateID& id) override {
        id.setIssuer(reinterpret_cast<unsigned char const*>(issuer.data()),
                     static_cast<unsigned int>(issuer.size()));
        id.setSerial(reinterpret_cast<unsigned char const*>(serial.data()),
                     static_cast<unsigned int>(serial.size()));
    }
    bool signHash(QzSession*, QzHash*, QzBuffer&, unsigned int) override { return false; }
    bool verifyHash(QzSession*, QzHash*, unsigned char const*, unsigned int,
                    unsigned int) override {
        return false;
    }
    void exportKey(QzSession*, CryptoKey*, QzBuffer&, unsigned int) override {}
    CryptoKeyPtr importKey(QzSession*, unsigned char const*, unsigned int, unsigned int) override {
        return {};
    }
    void clearPrivateKey() override {}
    uint32_t getHashMapId() override { return hashMapId; }

    std::string issuer;
    std::string serial;
    QzDate start;
    QzDate end;
    unsigned int status = 0;
    bool encryption = true;
    bool signing = true;
    bool privateKey = false;
    unsigned int flags = 0;
    unsigned int type = QzCertKind::X509;
    // The same for each fake until a test changes it, so different certificates share one value by
    // default.
    uint32_t hashMapId = 1;
    std::map<unsigned int, std::string> blobs;
    std::map<unsigned int, std::wstring> texts;
    std::map<unsigned int, std::wstring> names;

  private:
    FakeCert() = default;
    ~FakeCert() override = default;
};

using FakeCertPtr = QzPtr<FakeCert, FakeCert>;

// The result refers to the same object, so fields changed later through the fake are seen by
// whoever holds it.
inline QzCertificatePtr asCertificate(FakeCertPtr const& fake) {
    return QzCertificatePtr(static_cast<QzCertificate*>(fake.get()));
}

}  // namespace certtest
