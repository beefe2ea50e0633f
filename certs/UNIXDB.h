#pragma once
// The local certificate database that the session owns: one SQLite file
// per store kind (MY, AddressBook, CA, ROOT; several kinds may share a
// file), chosen by the kinds' environment variables, else the user's home
// folder and, for the kinds other than MY, the shared file first. Each
// kind has a connection of its own, opened on first use; only the opening
// takes the object's lock. Files are made with mode 0600, every write runs
// in one IMMEDIATE transaction under a rollback journal with full
// synchronisation, and every value is bound, never written into SQL. A
// ROOT file that group or others may write is not trusted: its
// certificates are not handed out.
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "certs/BaseCertStore.h"
#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"
#include "foundation/object/QzWeakPointer.h"

class X509CertOpenSSL;
class QzDate;

// A connection shared by the database and the iterators that still walk
// it; closed when the last of them lets go.
class DBConnection final : public QzImplements<QzObject> {
  public:
    explicit DBConnection(sqlite3* opened) noexcept : db(opened) {}
    void* getInterface(unsigned int) override { return nullptr; }
    sqlite3* get() const noexcept { return db; }

  private:
    ~DBConnection() override { sqlite3_close_v2(db); }
    sqlite3* db;
};

using DBConnectionPtr = QzPtr<DBConnection, DBConnection>;

class UNIXDB final : public QzCertDatabase {
  public:
    // The file a kind lives in when no variable names one.
    static constexpr char kSharedFile[] = "/usr/local/certificates.db";
    static constexpr char kUserFile[] = "/certificates.db";
    static constexpr unsigned int kLongestPath = 4095;

    UNIXDB() = default;
    ~UNIXDB() override;

    void setSession(QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> const& weak) override;
    QzSessionPtr getSession() const;
    QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> getWeakSession() const;

    // The database of a session; 103 when there is none or it is not this
    // class.
    static UNIXDB& of(QzSession* session);

    // The kind's tables; another kind: 104.
    static char const* certificateTable(uint32_t kind);
    static char const* crlTable(uint32_t kind);

    // The kind's connection, opened on first use. With create false a kind
    // whose file or table does not exist yet gives an empty pointer (an
    // empty store) and nothing is made; with create true the file (0600)
    // and the table are made when missing. No file that can be used: 1600
    // (101 when SQLite runs out of memory); no file system: 102.
    DBConnectionPtr connection(uint32_t kind, bool create);
    // The file the kind was opened from (opened, with create, first).
    QzString getFileName(uint32_t kind);
    // Whether the kind's certificates may be handed out.
    bool isTrusted(uint32_t kind);
    // Reports gathered while opening files and reading rows (a ROOT file
    // others may write, a damaged row skipped), each once; emptied.
    std::vector<QzString> takeWarnings();
    void warn(QzString const& text);

    // Lookups: certificates read from rows, empty when nothing matches.
    QzCertificatePtr getCertByQuery(uint32_t kind, int64_t rowId);
    QzCertificatePtr findByID(uint32_t kind, unsigned char const* certID, unsigned int size);
    QzCertificatePtr findByID(uint32_t kind, unsigned char const* issuer, unsigned int issuerSize,
                              unsigned char const* serial, unsigned int serialSize);
    // The kinds 1, 2, 4, 5 in turn; the first hit wins.
    QzCertificatePtr findByID(unsigned char const* issuer, unsigned int issuerSize,
                              unsigned char const* serial, unsigned int serialSize);
    // SHA-1 (0x8004) or MD5 (0x8003) of the public key; another id: 104.
    QzCertificatePtr findByPublicKeyHash(uint32_t kind, unsigned char const* hash,
                                         unsigned int size, unsigned int algorithm);
    QzCertificatePtr findByPublicKeyHash(unsigned char const* hash, unsigned int size,
                                         unsigned int algorithm);
    // A name (0x10000) or e-mail address (0x20000); flags 0 are 0x1010000,
    // 0x40000 alone finds nothing, nor does a search for OpenPGP keys only;
    // other flags 104; an empty name 104.
    QzCertificatePtr findBySubject(uint32_t kind, wchar_t const* name, unsigned int flags);
    QzCertificatePtr findBySubject(wchar_t const* name, unsigned int flags);
    // An iterator over the kind's certificates that pass criteria and
    // flags; empty for flags asking for OpenPGP keys only.
    QzCertificateIteratorPtr select(uint32_t kind, unsigned int count,
                                    BaseCertStore::QzSelect const* criteria, unsigned int flags);
    QzCertificatePtr getNextCert(uint32_t kind, int64_t rowId);

    // Writes. addCertificate inserts (rowId -1) or rewrites a row and
    // returns the certificate read back from it; in MY a non-empty key is
    // stored in the same transaction, and a key that cannot be stored
    // leaves nothing written. added is 1 for a new row read back.
    // replacing, when given, is deleted in the same transaction, so that
    // a replacement never loses the stored certificate without storing the
    // new one.
    QzCertificatePtr addCertificate(uint32_t kind, X509CertOpenSSL* certificate,
                                    QzBuffer const& encryptedKey, int64_t rowId,
                                    unsigned int* added, QzCertificate* replacing = nullptr);
    bool updateCertificateInfo(uint32_t kind, X509CertOpenSSL* certificate);
    // Every row with the certificate's DER; the key row (and the CRLs
    // issued under the key) only when no other certificate of the kind
    // still has that key. True when a row was deleted.
    bool deleteCertificate(uint32_t kind, QzCertificate* certificate);
    // The certificate's key from MY under passphrase, for the caller to
    // free; null for no key row or a wrong passphrase.
    EVP_PKEY* getPrivateKey(X509CertOpenSSL* certificate, char const* passphrase);

    // CRLs, written only while the session asks for static CRL checking.
    QzCRLIteratorPtr getIteratorCRL(uint32_t kind, unsigned char const* hash, unsigned int size,
                                    int64_t start);
    QzCRLPtr getNextCRL(uint32_t kind, unsigned char const* hash, unsigned int size, int64_t rowId);
    // Inserts crl and deletes the CRLs it replaces, in one transaction.
    QzCRLPtr addCRL(uint32_t kind, QzCRL* crl, unsigned char const* hash, unsigned int size,
                    std::vector<QzCRLPtr> const& replaced, unsigned int* added);
    bool deleteCRL(uint32_t kind, QzCRL* crl);

    // The kind of the revocation check that stands for MY, CA and ROOT
    // together (the address book is not searched), and the store of a chain
    // candidate that came from a certificate's validation store.
    static constexpr int32_t kAllKinds = -1;
    enum class Revocation { NotRevoked, Revoked, Unknown };
    // Whether issuer revoked certificate by date (now when null): the
    // kind's stored CRLs of issuer's key, while the session asks for static
    // CRL checking (or is gone), then the certificate's OCSP responder,
    // while the session asks for OCSP. A CRL whose signature does not verify
    // with the issuer's key, or whose nextUpdate lies before the date,
    // decides nothing: it makes the answer Unknown unless a valid CRL says
    // Revoked or the responder answers. So does an OCSP answer of Unknown.
    Revocation isRevoked(int32_t kind, X509CertOpenSSL* certificate, X509CertOpenSSL* issuer,
                         QzDate* date);

    // The issuer chosen for certificate among the certificates named like
    // its issuer in its validation store and the four kinds, each with the
    // chain above it built and scored, or empty. With status, the findings
    // of the chosen chain at date (now when null) are added to it
    // (QzCertStatus), together with those of OpenSSL's verification against
    // the ROOT certificates, and the chosen issuer's row is recorded in
    // certificate; with selfSigned, the certificate's self-signature bits.
    // A certificate met again on its own path, or a chain longer than
    // kChainDepthLimit, ends there with Cyclic. Null: 104.
    static constexpr unsigned int kChainDepthLimit = 16;
    QzPtr<X509CertOpenSSL, X509CertOpenSSL> buildChain(X509CertOpenSSL* certificate, QzDate* date,
                                                       uint32_t* status, uint32_t* selfSigned);
    // The row of the kind's table that holds der; -1 when there is none.
    int64_t findRow(uint32_t kind, QzBuffer const& der);

    // A certificate from a row of ID, Type, FriendlyName, Certificate and
    // PrivateKeyDB; empty when the row holds no readable certificate.
    static QzCertificatePtr certificateFromRow(sqlite3_stmt* row, uint32_t kind,
                                               QzSession* session);
    // The CertID key of an issuer name and serial number.
    static QzBuffer makeCertID(unsigned char const* issuer, unsigned int issuerSize,
                               unsigned char const* serial, unsigned int serialSize);

  private:
    struct ChainWalk;
    QzPtr<X509CertOpenSSL, X509CertOpenSSL> buildLink(ChainWalk& walk, X509CertOpenSSL* certificate,
                                                      uint32_t* status, uint32_t* selfSigned);
    // The candidates of one link, each with its own chain's findings.
    struct ChainCandidate;
    void gatherCandidates(ChainWalk& walk, X509CertOpenSSL* certificate,
                          std::vector<ChainCandidate>& out);

    struct Slot {
        DBConnectionPtr connection;
        QzString fileName;
        bool trusted = true;
    };
    Slot& slotOf(uint32_t kind);
    void open(uint32_t kind, Slot& slot, bool create);
    // Whether CRL rows may be written and deleted now.
    bool crlMaintenance() const;
    // Inside an open transaction: every row with der, then what hangs on
    // its key when no row of the kind has that key any more. False when
    // there was no such row or a statement failed.
    bool deleteRows(sqlite3* handle, uint32_t kind, QzBuffer const& der);

    QzAutoCriticalSection lock;
    std::array<Slot, 4> slots;
    QzAutoCriticalSection warningLock;
    std::vector<QzString> warnings;
    QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> session;
};
