#pragma once
// The certificate search (class 177): the added stores, then the session's
// own store (0xF0001), address book (0xF0002) and root store (0x30005),
// each opened on the first find that asks for it.
#include <vector>

#include "certs/QzCertificateSearch.h"

class CertSearch final : public QzImplements<QzCertificateSearch> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<CertSearch> kIid{QzIid::CertSearchClass};

    static QzPtr<CertSearch, CertSearch> create(QzSession* session);

    void* getInterface(unsigned int id) override;
    QzCertificatePtr findByID(unsigned char const* issuer, unsigned int issuerSize,
                              unsigned char const* serial, unsigned int serialSize,
                              unsigned int flags) override;
    QzCertificatePtr findBySubject(wchar_t const* subject, unsigned int flags) override;
    QzCertificatePtr findByPublicKeyHash(unsigned char const* hash, unsigned int size,
                                         unsigned int algorithm, unsigned int flags) override;
    void addStore(QzCertificateStore* store) override;
    void clearStoreList() override;

  private:
    explicit CertSearch(QzSession* session) : session(session) {}
    ~CertSearch() override = default;

    // The store of a request type; a store that fails to open with 500
    // counts as absent, any other failure is raised again with its code.
    QzCertificateStorePtr createStore(unsigned int type);
    // Asks the added stores and the standard ones the flags name.
    template <class Ask>
    QzCertificatePtr find(unsigned int flags, Ask ask);

    QzCertificateStorePtr own;
    QzCertificateStorePtr addressBook;
    QzCertificateStorePtr roots;
    std::vector<QzCertificateStorePtr> added;
    QzSessionPtr session;
};
