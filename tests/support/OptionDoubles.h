/*
 * Stands in for the option data, certificates and certificate lookup that option record tests
 * depend on, holding everything in plain vectors and public fields. A test fills the objects
 * through the add methods or by setting fields, then passes them on through their interfaces,
 * whose answers come straight from that state. The certificate lookup reads its answers out of the
 * fake certificates themselves, so one certificate's fields decide its type, status, blobs, texts
 * and key answers. Two fields also record calls, so that a test can check how the lookup was used.
 */
#pragma once
// A common option data for the option records' tests: a filter list with
// kinds and a list of compression profiles, the first of which is the
// default.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "archive/options/ItemFilter.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzString.h"
#include "options/profiles/QzCommonOptionData.h"
#include "options/profiles/QzProfileCertificates.h"

namespace testsupport {

// The destructor is private, so an instance can live only on the heap behind a QzPtr, and create
// is the way to get one.
class FakeCommonOptionData final : public QzImplements<QzCommonOptionData> {
  public:
    static QzPtr<FakeCommonOptionData> create(Qz_OPTION_TYPE type = Qz_OPTION_CLI) {
        QzPtr<FakeCommonOptionData> made(new FakeCommonOptionData);
        made->type = type;
        return made;
    }
    void* getInterface(unsigned int) override { return nullptr; }

    // A new named filter of that kind, appended to the list.
    QzPtr<QzItemFilter> addFilter(wchar_t const* name, unsigned int kind) {
        // The list and the caller get the same filter object, so a test can go on setting it up
        // after it was added.
        QzPtr<QzItemFilter> filter = qzCreateItemFilter();
        filter->setName(name);
        filters.emplace_back(filter, kind);
        return filter;
    }
    QzPtr<QzCompressProfile> addProfile(wchar_t const* name,
                                        QzCompressMethod const& method = QzCompressMethod()) {
        QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
        profile->setName(name);
        profile->setCompressMethod(method);
        profiles.push_back(profile);
        return profile;
    }

    QzPtr<QzItemFilter> findFilter(wchar_t const* name, unsigned int kind) override {
        // Name and kind must both match, so one name may stand in the list under two kinds. Of two
        // entries equal in both, the one added first is returned; no match gives an empty pointer.
        for (auto const& [filter, k] : filters)
            if (k == kind && QzString::compare(filter->getName(), name) == 0) return filter;
        return {};
    }
    QzPtr<QzCompressProfile> findCompressProfile(wchar_t const* name) override {
        for (auto const& profile : profiles)
            if (QzString::compare(profile->getName(), name) == 0) return profile;
        return {};
    }
    QzPtr<QzCompressProfile> getDefaultCompressProfile() override {
        // The order of the addProfile calls matters here: the first profile added is the default,
        // and with none added the result is an empty pointer.
        return profiles.empty() ? QzPtr<QzCompressProfile>() : profiles.front();
    }
    Qz_OPTION_TYPE getOptionType() override { return type; }

    std::vector<std::pair<QzPtr<QzItemFilter>, unsigned int>> filters;
    std::vector<QzPtr<QzCompressProfile>> profiles;
    Qz_OPTION_TYPE type = Qz_OPTION_CLI;

  private:
    FakeCommonOptionData() = default;
    ~FakeCommonOptionData() override = default;
};

// A certificate with a kind, an identity and what the default choice of a
// profile's certificate asks of it.
class FakeCertificate final : public QzImplements<QzCertificate> {
  public:
    static QzPtr<FakeCertificate> create(unsigned int type, std::string issuer,
                                         std::string serial) {
        QzPtr<FakeCertificate> made(new FakeCertificate);
        made->type = type;
        made->issuer = std::move(issuer);
        made->serial = std::move(serial);
        return made;
    }
    void* getInterface(unsigned int) override { return nullptr; }
    unsigned int type = 1;
    std::string issuer;
    std::string serial;
    bool privateKey = true;
    unsigned int status = 0;              // the validation word
    unsigned int keyUsage = 0x20 | 0x80;  // the uses it allows
    std::wstring issuerName;              // getText 0x20001
    std::wstring subjectLines;            // getText 0x10000

  private:
    FakeCertificate() = default;
    ~FakeCertificate() override = default;
};

// A store that keeps its certificates in the order they were added.
class FakeCertificateStore final : public QzImplements<QzCertificateStore> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
    QzCertificatePtr add(QzCertificate* certificate, unsigned int, unsigned int*) override {
        // The disposition arguments are ignored, so adding the same certificate twice leaves two
        // entries.
        certificates.emplace_back(certificate);
        return certificates.back();
    }
    void append(QzCertificateStore*) override {}
    QzCertificateIteratorPtr getIterator(unsigned int) override {
        // The iterator gets its own list, filled at this moment; certificates added to the store
        // later do not show up in it.
        QzPtr<ObjectIterator<QzCertificatePtr>> it(new ObjectIterator<QzCertificatePtr>);
        for (auto const& c : certificates)
            it->push_back(c);
        return QzCertificateIteratorPtr(it.get());
    }
    std::vector<QzCertificatePtr> certificates;

  private:
    ~FakeCertificateStore() override = default;
};

// Finds among the certificates it was given, by issuer and serial.
class FakeProfileCertificates final : public QzImplements<QzProfileCertificates> {
  public:
    static QzPtr<FakeProfileCertificates> create() {
        return QzPtr<FakeProfileCertificates>(new FakeProfileCertificates);
    }
    void* getInterface(unsigned int) override { return nullptr; }
    QzCertificatePtr findByID(unsigned char const* issuer, unsigned int issuerLength,
                              unsigned char const* serial, unsigned int serialLength,
                              unsigned int flags) override {
        // Recorded before the search, so a lookup that finds nothing still leaves its flags here.
        // They play no part in the match.
        lastFlags = flags;
        // Built from pointer and length, so the identities may contain zero bytes; both must then
        // match in full.
        std::string i(reinterpret_cast<char const*>(issuer), issuerLength);
        std::string s(reinterpret_cast<char const*>(serial), serialLength);
        for (auto const& c : known)
            if (c->issuer == i && c->serial == s) return QzCertificatePtr(c.get());
        return {};
    }
    unsigned int getType(QzCertificate* certificate) override {
        // This cast, like those in the methods below, is unchecked: only FakeCertificate objects
        // may be passed to this class.
        return static_cast<FakeCertificate*>(certificate)->type;
    }
    bool getBlob(QzCertificate* certificate, unsigned char* out, unsigned int* size,
                 unsigned int property) override {
        auto* c = static_cast<FakeCertificate*>(certificate);
        // Any property other than IssuerName yields the serial.
        std::string const& blob =
            property == QzCertificateProperty::IssuerName ? c->issuer : c->serial;
        // Callers ask twice: a null buffer only reports the size, then the second call copies. For
        // the serial "abc" the first call sets *size to 3; a second call with *size 2 returns
        // false and leaves both buffer and size untouched.
        if (!out) {
            *size = static_cast<unsigned int>(blob.size());
            return true;
        }
        if (*size < blob.size()) return false;
        std::copy(blob.begin(), blob.end(), out);
        *size = static_cast<unsigned int>(blob.size());
        return true;
    }
    QzCertificateStorePtr createMemoryStore() override {
        return QzCertificateStorePtr(new FakeCertificateStore);
    }
    QzCertificateStorePtr openPersonalStore() override {
        // Counts attempts, including those that return an empty pointer because no personal store
        // was set.
        ++personalOpens;
        // Each successful open hands out the same store object, so whatever is added through one
        // result is seen through the next.
        return personal ? QzCertificateStorePtr(personal.get()) : QzCertificateStorePtr();
    }
    bool hasPrivateKey(QzCertificate* certificate) override {
        return static_cast<FakeCertificate*>(certificate)->privateKey;
    }
    unsigned int getStatus(QzCertificate* certificate) override {
        return static_cast<FakeCertificate*>(certificate)->status;
    }
    void getText(QzCertificate* certificate, unsigned int kind, QzString& out) override {
        auto* c = static_cast<FakeCertificate*>(certificate);
        out = (kind == QzCertificateText::IssuerName ? c->issuerName : c->subjectLines).c_str();
    }
    // Expiry (1) counts with strict flag 2; a missing key use adds 0x10 with
    // strict flag 1; every other bit (not trusted, revoked) always counts.
    unsigned int strictCheck(QzCertificate* certificate, unsigned int status, unsigned int keyUsage,
                             unsigned int strictFlags) override {
        auto* c = static_cast<FakeCertificate*>(certificate);
        // Works on the status passed in, not on the certificate's own status field. With status 1,
        // strictFlags 0 gives 0 and strictFlags 2 gives 1.
        unsigned int result = status & ~1u;
        if ((status & 1) && (strictFlags & 2)) result |= 1;
        // One shared bit is enough. The default keyUsage is 0xA0, so asking for 0x20 adds nothing,
        // while asking for 0x40 under strict flag 1 adds 0x10.
        if ((strictFlags & 1) && !(c->keyUsage & keyUsage)) result |= 0x10;
        return result;
    }
    // Added to the personal store (made on first call) in order.
    void addPersonal(FakeCertificate* certificate) {
        if (!personal) personal = QzPtr<FakeCertificateStore>(new FakeCertificateStore);
        personal->add(certificate, 0, nullptr);
        // Entered here as well so that findByID can find it. A certificate put only into known can
        // be looked up but is not in the personal store.
        known.emplace_back(certificate);
    }
    std::vector<QzPtr<FakeCertificate>> known;
    QzPtr<FakeCertificateStore> personal;  // none: the store cannot be opened
    unsigned int personalOpens = 0;
    unsigned int lastFlags = 0;

  private:
    FakeProfileCertificates() = default;
    ~FakeProfileCertificates() override = default;
};

}  // namespace testsupport
