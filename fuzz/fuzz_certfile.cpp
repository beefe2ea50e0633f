// Arbitrary bytes as a certificate file, and optionally a key file beside
// it, imported as a user names them (-certificate=#file, the signer's
// certificate and key files): PKCS#12, PKCS#7, PEM bundles with their keys
// in any order, DER certificates and keys, CRLs. Every passphrase asked is
// answered with the one the seeds use. The input's first byte says how it
// splits: bit 0 clear, all of the rest is the certificate file; set, the
// next two bytes (little-endian) give the certificate file's length and
// what follows it is the key file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "crypto/Session.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzException.h"
#include "fuzz/FuzzCertSession.h"
#include "library/QzRegisterFormats.h"

namespace {

constexpr char kPassphrase[] = "fuzz-secret";

class FixedPassphrase : public QzImplements<QzPasswordListener> {
  public:
    void* getInterface(unsigned int id) override {
        return id == QzIid::PasswordListener ? static_cast<QzPasswordListener*>(this) : nullptr;
    }
    unsigned int onNeedPassword(QzArchiveRootFolder*, QzStat const&, unsigned int, unsigned int,
                                unsigned int attempt, QzBuffer& passphrase,
                                QzPtr<QzCertificateStore>*) override {
        if (attempt > 0) return kAnswerDecline;
        passphrase.assign(kPassphrase, sizeof kPassphrase - 1);
        return kAnswerPassphrase;
    }
};

std::string g_folder;

bool writeFile(std::string const& path, uint8_t const* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool const written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

std::wstring wide(std::string const& narrow) {
    return std::wstring(narrow.begin(), narrow.end());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    char const* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velborc-fuzz-certfile-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    g_folder = pattern;
    static QzPtr<FixedPassphrase> const listener(new FixedPassphrase);
    fuzzCertSession()->setKeyPasswordListener(listener.get());
    std::atexit([] {
        ::unlink((g_folder + "/certificate").c_str());
        ::unlink((g_folder + "/key").c_str());
        ::rmdir(g_folder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    bool const keyFile = data[0] & 1;
    size_t head = 1, certificateSize = size - 1;
    if (keyFile) {
        if (size < 3) return 0;
        head = 3;
        certificateSize = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
        if (certificateSize > size - head) certificateSize = size - head;
    }
    std::string const certificatePath = g_folder + "/certificate";
    std::string const keyPath = g_folder + "/key";
    if (!writeFile(certificatePath, data + head, certificateSize)) std::abort();
    if (keyFile &&
        !writeFile(keyPath, data + head + certificateSize, size - head - certificateSize))
        std::abort();
    std::wstring const certificateName = wide(certificatePath);
    std::wstring const keyName = wide(keyPath);
    try {
        QzCertificateStorePtr store = qzCreateCertificateFromFile(
            fuzzCertSession(), certificateName.c_str(), keyFile ? keyName.c_str() : nullptr);
        QzCertificateIteratorPtr all = store ? store->getIterator(0) : QzCertificateIteratorPtr();
        while (QzCertificatePtr next = all ? all->next() : QzCertificatePtr()) {
            BaseCert* base = qzBaseCert(next.get());
            if (!base) std::abort();
            try {
                QzString text;
                base->getText(text, QzCertProp::SubjectText);
                (void)base->hasPrivateKey();
                (void)base->getFlags();
            } catch (QzException const&) {
            }
        }
    } catch (QzException const&) {
    }
    return 0;
}
