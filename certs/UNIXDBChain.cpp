// Chain building: the issuer candidates of a certificate, found by its
// issuer name in its validation store and the four kinds of the database,
// each with the chain above it built in turn, the choice of the one with
// the lowest trust penalty, and the findings of the chosen chain.
//
// The walk keeps the certificates of its current path: a candidate met
// again on that path (a cycle), or one past the depth limit, is not
// followed and gets Cyclic, so that certificates naming each other end the
// walk instead of the stack.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <vector>

#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "certs/ChainCheck.h"
#include "certs/SqlStatement.h"
#include "certs/UNIXDB.h"
#include "certs/X509CertOpenSSL.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// The sources after the validation store, in the order they are searched.
constexpr uint32_t kSources[] = {QzCertDatabase::MY, QzCertDatabase::AddressBook,
                                 QzCertDatabase::CA, QzCertDatabase::ROOT};
// The penalty mode of chain building: a validity not nested in the
// issuer's counts, expiry does not (it reaches the status all the same).
constexpr uint32_t kPenaltyMode = 0x40000;

QzBuffer derOf(X509CertOpenSSL* certificate) {
    QzBuffer der;
    unsigned int const size = certificate->sizeMax(0);
    der.allocate(size, false);
    if (certificate->save(der.getData(), size, 0) != size) throw QzException(QzErr::WrongKind);
    return der;
}

bool selfIssued(X509* certificate) {
    return X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)) ==
           0;
}

// Whether a certificate that is to stand above the path may: a
// certification authority whose path length (when it sets one) covers the
// intermediates below it, self-issued ones not counted.
bool mayIssue(X509* candidate, std::vector<X509*> const& path) {
    if (!BaseCertOpenSSL::isAuthority(candidate)) return false;
    long const limit = X509_get_pathlen(candidate);
    if (limit < 0) return true;
    long below = 0;
    for (size_t i = 1; i < path.size(); ++i)
        if (!selfIssued(path[i])) ++below;
    return below <= limit;
}

bool validity(X509CertOpenSSL* certificate, QzDate& start, QzDate& end) {
    return certificate->getDate(start, QzCertProp::NotBefore) &&
           certificate->getDate(end, QzCertProp::NotAfter);
}

// Of two candidates with the same penalty, the one that ends later, then
// the one that starts later.
bool newer(X509CertOpenSSL* candidate, X509CertOpenSSL* chosen) {
    QzDate candidateStart, candidateEnd, chosenStart, chosenEnd;
    if (!validity(candidate, candidateStart, candidateEnd) ||
        !validity(chosen, chosenStart, chosenEnd))
        return false;
    if (candidateEnd != chosenEnd) return candidateEnd > chosenEnd;
    return candidateStart > chosenStart;
}

}  // namespace

struct UNIXDB::ChainWalk {
    QzDate* date;  // as given: the revocation checks take it
    QzDate when;   // the check time
    // The certificates below the one examined, the first certificate first.
    std::vector<X509*> path;
};

struct UNIXDB::ChainCandidate {
    X509CertOpenSSLPtr certificate;
    uint32_t status;
    int32_t store;  // the kind, or kAllKinds for the validation store
};

QzPtr<X509CertOpenSSL, X509CertOpenSSL> UNIXDB::buildChain(X509CertOpenSSL* certificate,
                                                           QzDate* date, uint32_t* status,
                                                           uint32_t* selfSigned) {
    if (!certificate) throw QzException(QzErr::InvalidArgument);
    ChainWalk walk{date, date && date->isSet() ? *date : QzDate::currentTime(), {}};
    X509CertOpenSSLPtr issuer = buildLink(walk, certificate, status, selfSigned);
    if (status) {
        QzSessionPtr session = getSession();
        if (!session) throw QzException(QzErr::WrongKind);
        *status |= qzVerifyChain(session.get(), *certificate, &walk.when);
    }
    return issuer;
}

void UNIXDB::gatherCandidates(ChainWalk& walk, X509CertOpenSSL* certificate,
                              std::vector<ChainCandidate>& out) {
    X509* own = certificate->getX509();
    QzBuffer issuerName;
    if (!certificate->getBlob(issuerName, QzCertProp::Issuer)) throw QzException(QzErr::WrongKind);
    BaseCertStore::QzSelect const record{QzCertProp::Subject, issuerName.getSize(),
                                         issuerName.getData()};

    auto consider = [&](QzCertificateIteratorPtr const& source, int32_t store) {
        while (QzCertificatePtr next = source ? source->next() : QzCertificatePtr()) {
            X509CertOpenSSL* candidate = qzX509Cert(next.get());
            if (!candidate) throw QzException(QzErr::InvalidArgument);
            X509* other = candidate->getX509();
            // No certificate issues itself but a self-signed one, which is
            // not searched further.
            if (!other || X509_cmp(other, own) == 0) continue;
            uint32_t found = 0;
            if (!(certificate->verifySigner(candidate) & QzSignerBits::SignatureVerifies))
                found |= QzCertStatus::BadSignature;
            if (!mayIssue(other, walk.path)) found |= QzCertStatus::InvalidBasicConstraints;
            bool const seen = std::any_of(walk.path.begin(), walk.path.end(), [other](X509* below) {
                return X509_cmp(below, other) == 0;
            });
            if (seen || walk.path.size() >= kChainDepthLimit)
                found |= QzCertStatus::Cyclic;
            else
                (void)buildLink(walk, candidate, &found, nullptr);
            out.push_back({X509CertOpenSSLPtr(candidate), found, store});
        }
    };

    walk.path.push_back(own);
    if (QzCertificateStorePtr validation = certificate->getValidationStore()) {
        if (BaseCertStore* store = qzBaseStore(validation.get()))
            consider(store->select(1, &record, 0), kAllKinds);
    }
    for (uint32_t kind : kSources)
        consider(select(kind, 1, &record, 0), static_cast<int32_t>(kind));
    walk.path.pop_back();
}

QzPtr<X509CertOpenSSL, X509CertOpenSSL> UNIXDB::buildLink(ChainWalk& walk,
                                                          X509CertOpenSSL* certificate,
                                                          uint32_t* status, uint32_t* selfSigned) {
    if (!certificate->getX509()) throw QzException(QzErr::WrongKind);
    uint32_t const self = certificate->mightBeSelfSigned();
    std::vector<ChainCandidate> candidates;
    if (!(self & QzSignerBits::SelfSignedBit)) gatherCandidates(walk, certificate, candidates);

    ChainCandidate const* chosen = nullptr;
    uint32_t best = 0;
    for (ChainCandidate const& candidate : candidates) {
        uint32_t const penalty = BaseCertStore::calcTrustScore(candidate.status, kPenaltyMode);
        if (!chosen || penalty < best ||
            (penalty == best && newer(candidate.certificate.get(), chosen->certificate.get()))) {
            chosen = &candidate;
            best = penalty;
        }
    }

    if (status) {
        if ((self & QzSignerBits::SignatureVerifies) &&
            !(isTrusted(QzCertDatabase::ROOT) &&
              findRow(QzCertDatabase::ROOT, derOf(certificate)) >= 0))
            *status |= QzCertStatus::UntrustedRoot;
        QzDate start, end;
        if (!validity(certificate, start, end) || walk.when < start || walk.when > end)
            *status |= QzCertStatus::NotTimeValid;
        if (chosen) {
            X509CertOpenSSL* issuer = chosen->certificate.get();
            *status |= chosen->status;
            if (chosen->store != kAllKinds) {
                int64_t const row = findRow(static_cast<uint32_t>(chosen->store), derOf(issuer));
                if (row >= 0) certificate->setIssuerRow(static_cast<uint32_t>(chosen->store), row);
            }
            QzDate issuerStart, issuerEnd;
            if (!validity(issuer, issuerStart, issuerEnd) || issuerStart > start || issuerEnd < end)
                *status |= QzCertStatus::NotTimeNested;
            Revocation const revoked = isRevoked(chosen->store, certificate, issuer, walk.date);
            if (revoked == Revocation::Revoked) *status |= QzCertStatus::Revoked;
            if (revoked == Revocation::Unknown) *status |= QzCertStatus::RevocationUnknown;
        } else if (!(self & QzSignerBits::SignatureVerifies)) {
            // Nothing verifies the certificate's signature: also a
            // certificate that names itself as its issuer without signing
            // itself has no issuer.
            *status |= QzCertStatus::NoIssuer;
        }
    }
    if (selfSigned) *selfSigned |= self;
    return chosen ? chosen->certificate : X509CertOpenSSLPtr();
}

int64_t UNIXDB::findRow(uint32_t kind, QzBuffer const& der) {
    DBConnectionPtr db = connection(kind, false);
    if (!db) return -1;
    SqlStatement query(db->get(), std::string("SELECT ID FROM ") + sqlName(certificateTable(kind)) +
                                      " WHERE Certificate = ?");
    if (!query.blob(1, der.getData(), der.getSize()) || query.step() != SQLITE_ROW) return -1;
    return sqlite3_column_int64(query.get(), 0);
}
