#pragma once
// The command line's door to the certificate stores the user configured:
// local stores and directories, as the certificate configuration lists
// them. It turns a recipient or signer name into certificates, opening a
// local store or connecting to a directory on the first lookup that needs
// it; an entry that failed once is not tried again.
#include <cstdint>
#include <vector>

#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzObjBase.h"
#include "options/settings/CertConfigData.h"
#include "options/settings/CertStoreData.h"

#include "certs/QzCertificateSearch.h"

// One configured store and what was opened of it.
struct CertStoreEntry {
    QzPtr<QzCertStoreData> configuration;
    QzPtr<QzObject> directory;    // the directory connection; null until connected
    QzCertificateStorePtr store;  // the opened local store; null until opened
    uint32_t status = 0;          // 0, or the error of the last failed attempt
};

// The kind of a name, from its prefix.
namespace QzCertNameKind {
constexpr unsigned int Friendly = 1;
constexpr unsigned int CommonName = 2;
constexpr unsigned int Email = 3;
constexpr unsigned int KeyId = 0x80;
}  // namespace QzCertNameKind

// Lookup flags of findPublicCert and qzIsValidCert.
namespace QzCertLookup {
constexpr unsigned int Encryption = 0x1;  // else a signing or verification certificate
constexpr unsigned int Strict = 0x2;      // adds 1 to the directory search flags
constexpr unsigned int X509 = 0x4;
constexpr unsigned int OpenPGP = 0x8;
constexpr unsigned int LocalOnly = 0x10;  // directories are not searched
}  // namespace QzCertLookup

// A name without its kind prefix ("e=", "cn=", "f=", "kid=0x", "kid=",
// "0x", compared with case); without one, an e-mail address when it holds
// an at sign with a dot somewhere after it, else a common name.
struct QzCertName {
    unsigned int kind;
    wchar_t const* rest;
};
QzCertName qzParseCertName(wchar_t const* name);

// Whether the certificate serves the lookup's purpose and kinds.
bool qzIsValidCert(unsigned int flags, QzCertificate* certificate);

// The road to directories (LDAP, key servers). The directory lookups fill
// it at start-up; while it is empty, directory entries are passed over.
struct QzCertDirectoryRoad {
    // Connects entry (type 1, interface QzLdapConnectData); false with
    // entry.status set when that fails. The road wipes the password.
    bool (*connect)(CertStoreEntry& entry, QzSession* session) = nullptr;
    // Appends what the connected directory yields for name (kind as
    // qzParseCertName gives it, flags the directory search flags) to
    // found; false with entry.status set when the search fails.
    bool (*search)(CertStoreEntry& entry, unsigned int kind, wchar_t const* name,
                   unsigned int flags, std::vector<QzCertificatePtr>& found) = nullptr;
};
void qzSetCertDirectoryRoad(QzCertDirectoryRoad const& road);
// The bit of the directory search flags that asks for a signing key.
constexpr unsigned int kCertDirectorySigning = 0x200;

class CertStoreMgr {
  public:
    // Told of every attempt to open a store or reach a directory.
    using StatusCallback = unsigned int (*)(CertStoreEntry* entry, unsigned int status, void* data);

    CertStoreMgr() = default;
    CertStoreMgr(CertStoreMgr const&) = delete;
    CertStoreMgr& operator=(CertStoreMgr const&) = delete;
    ~CertStoreMgr();

    // A null session: 104. Opens nothing.
    void initialize(QzSession* session, QzCertConfigData* configuration, StatusCallback callback,
                    void* data);
    bool initialized() const { return search.get() != nullptr; }
    // Drops every entry and the search.
    void close();
    // Whether the entry can be searched now. Null entry: 104.
    bool connect(CertStoreEntry* entry);
    // The certificates for name from the first entry that yields one, each
    // accepted by qzIsValidCert; found is cleared first. A local store
    // gives its best match, followed by any match of another subject (so
    // that more than one answer means the name is ambiguous).
    unsigned int findPublicCert(wchar_t const* name, std::vector<QzCertificatePtr>& found,
                                unsigned int flags, unsigned int directoryFlags);
    // The user's own certificate for name from the personal store.
    QzCertificatePtr findPrivateCert(wchar_t const* name);
    // The same, followed by the personal store's certificates of other
    // subjects that match the name too and serve flags (so that more than
    // one answer means the name is ambiguous); found is cleared first.
    unsigned int findPrivateCerts(wchar_t const* name, std::vector<QzCertificatePtr>& found,
                                  unsigned int flags);
    // Replaces a directory of the same name, or appends it.
    bool addLdapConnect(QzLdapConnectData* directory, bool connectNow);
    bool isValidCert(unsigned int flags, QzCertificate* certificate) const {
        return qzIsValidCert(flags, certificate);
    }
    std::vector<CertStoreEntry> const& entries() const { return list; }
    std::vector<CertStoreEntry>& entries() { return list; }
    // Drops the directory entries and their connections; the local stores
    // stay.
    void closeDirectories();

  private:
    void report(CertStoreEntry& entry);

    QzPtr<QzSession> session;
    StatusCallback callback = nullptr;
    void* callbackData = nullptr;
    std::vector<CertStoreEntry> list;
    QzPtr<QzCertificateSearch, QzCertificateSearch> search;
};
