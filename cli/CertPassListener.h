#pragma once
// The listener the session asks for the passphrase of a private key (a key
// of the certificate database, of a PEM or PKCS#12 file). One passphrase
// serves the whole run: the one -keypassphrase gave, else the first one
// typed at the prompt. The prompt is made at most kMaxPrompts times a run,
// so that a run over many keys never keeps asking.
#include "foundation/QzSession.h"
#include "foundation/object/QzObjBase.h"

class CertPassListener final : public QzImplements<QzPasswordListener> {
  public:
    static QzPtr<CertPassListener> create() {
        return QzPtr<CertPassListener>(new CertPassListener);
    }
    void* getInterface(unsigned int) override { return nullptr; }
    unsigned int onNeedPassword(QzArchiveRootFolder*, QzStat const& item, unsigned int request,
                                unsigned int, unsigned int, QzBuffer& passphrase,
                                QzPtr<QzCertificateStore>*) override;

    static constexpr unsigned int kMaxPrompts = 3;

  private:
    CertPassListener() = default;
    ~CertPassListener() override = default;

    unsigned int prompts = 0;
};
