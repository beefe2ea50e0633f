#pragma once
// The profiles' view of the certificate subsystem over the session's
// stores: the certificate search across the own store, the address book
// and the root store, the certificates' own properties and chain status,
// and the strict check of the option tables.
#include "certs/QzCertificateSearch.h"
#include "foundation/QzSession.h"
#include "options/profiles/QzProfileCertificates.h"

class ProfileCertificates final : public QzImplements<QzProfileCertificates> {
    friend struct QzMaker;

  public:
    // Over the session's stores; empty for a session that is not the
    // system's (one without certificate stores).
    static QzPtr<QzProfileCertificates> create(QzSession* session);

    void* getInterface(unsigned int) override { return nullptr; }
    QzCertificatePtr findByID(unsigned char const* issuer, unsigned int issuerLength,
                              unsigned char const* serial, unsigned int serialLength,
                              unsigned int flags) override;
    unsigned int getType(QzCertificate* certificate) override;
    bool getBlob(QzCertificate* certificate, unsigned char* out, unsigned int* size,
                 unsigned int property) override;
    QzCertificateStorePtr createMemoryStore() override;
    // The own store (the database's MY store, with the OpenPGP secret ring
    // where the session offers one); empty when it cannot be opened.
    QzCertificateStorePtr openPersonalStore() override;
    bool hasPrivateKey(QzCertificate* certificate) override;
    unsigned int getStatus(QzCertificate* certificate) override;
    void getText(QzCertificate* certificate, unsigned int kind, QzString& out) override;
    unsigned int strictCheck(QzCertificate* certificate, unsigned int status, unsigned int keyUsage,
                             unsigned int strictFlags) override;

  private:
    explicit ProfileCertificates(QzSession* session);
    ~ProfileCertificates() override = default;

    QzSessionPtr session;
    QzCertificateSearchPtr search;
};
