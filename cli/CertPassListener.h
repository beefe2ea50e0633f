#pragma once
// The listener the session asks for the passphrase of a private key. It
// answers no interface number of its own: the session holds it only to
// keep it alive for the key prompt.
#include "foundation/QzObjBase.h"
#include "foundation/QzSession.h"

class CertPassListener final : public QzImplements<QzPasswordListener> {
  public:
    static QzPtr<CertPassListener> create() {
        return QzPtr<CertPassListener>(new CertPassListener);
    }
    void* getInterface(unsigned int) override { return nullptr; }
    // The private-key prompt is not part of this build: no key passphrase.
    unsigned int onNeedPassword(QzArchiveRootFolder*, QzStat const&, unsigned int, unsigned int,
                                unsigned int, QzBuffer&, QzPtr<QzCertificateStore>*) override {
        return kAnswerDecline;
    }

  private:
    CertPassListener() = default;
    ~CertPassListener() override = default;
};
