// The choice among several certificates: the trust score of a status word
// and the seven rules of selectBestCert.
#include <bit>

#include "certs/BaseCert.h"
#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kRuleMask = 0xFF;
constexpr uint32_t kEncryption = 0x100;
constexpr uint32_t kSigning = 0x200;
constexpr uint32_t kCheckUsage = 0x10000;
constexpr uint32_t kCountExpiry = 0x20000;
constexpr uint32_t kCountNesting = 0x40000;
constexpr uint32_t kHighestScore = 1000;

enum Rule : uint32_t {
    TrustScore = 0,
    First = 1,
    FirstValid = 2,
    Last = 3,
    LastValid = 4,
    UsageThenExpiry = 5,
    ValidityUsageExpiry = 6,
};

// The weight of each group of status bits.
struct Weight {
    uint32_t bits;
    uint32_t weight;
    uint32_t onlyWith;  // a mode bit the term needs, 0 for none
};
constexpr Weight kWeights[] = {
    {QzCertStatus::BadSignature, 10000, 0},
    {QzCertStatus::Revoked | QzCertStatus::Cyclic, 1000, 0},
    {QzCertStatus::NotTimeValid, 100, kCountExpiry},
    {0xFF20, 100, 0},
    {QzCertStatus::NotTimeNested, 10, kCountNesting},
    {0x30F0050, 10, 0},
};

struct Candidate {
    BaseCert* base = nullptr;
    QzDate expiry;
    bool valid = false;
    bool fits = false;
};

bool fitsUsage(BaseCert* base, uint32_t mode) {
    if (!(mode & kCheckUsage)) return true;
    uint32_t const wanted = mode & (kEncryption | kSigning);
    if (wanted == 0) return false;
    if ((wanted & kEncryption) && !base->isEncryptionKey()) return false;
    if ((wanted & kSigning) && !base->isSigningKey()) return false;
    return true;
}

// The certificate's own status; a certificate that cannot be checked for
// want of a session counts as unchecked.
uint32_t statusOf(BaseCert* base) {
    try {
        return base->check(0, nullptr);
    } catch (QzException const& e) {
        if (e.code == QzErr::WrongKind) return 0;
        throw;
    }
}

}  // namespace

unsigned int BaseCertStore::subjectMode(unsigned int flags) noexcept {
    uint32_t const usage = ((flags & QzSubjectFlag::PreferEncryption) ? kEncryption : 0u) |
                           ((flags & QzSubjectFlag::PreferSigning) ? kSigning : 0u);
    return usage ? (kCheckUsage | usage | ValidityUsageExpiry) : ValidityUsageExpiry;
}

uint32_t BaseCertStore::calcTrustScore(uint32_t status, uint32_t mode) noexcept {
    uint32_t score = 0;
    for (Weight const& term : kWeights)
        if (!term.onlyWith || (mode & term.onlyWith))
            score += term.weight * static_cast<uint32_t>(std::popcount(status & term.bits));
    return score;
}

QzCertificatePtr BaseCertStore::selectBestCert(std::vector<QzCertificatePtr> const& candidates,
                                               unsigned int mode) {
    QzDate const now = QzDate::currentTime();
    uint32_t rule = mode & kRuleMask;
    if (rule > ValidityUsageExpiry) rule = TrustScore;

    // A revoked certificate is never chosen over one that is not: it is
    // the choice only when every candidate is revoked, so that a name
    // finds its one certificate and the caller judges it as it judges the
    // same certificate given as a file.
    bool anyRevoked = false;
    auto const choose = [&](bool revokedOnes) {
        QzCertificatePtr best;
        Candidate chosen;
        uint32_t bestScore = 0xFFFFFFFF;
        for (QzCertificatePtr const& entry : candidates) {
            if (!entry) throw QzException(QzErr::MissingObject);
            Candidate c;
            c.base = qzBaseCert(entry.get());
            if (!c.base) continue;
            uint32_t const status = statusOf(c.base);
            bool const revoked = (status & QzCertStatus::Revoked) != 0;
            anyRevoked = anyRevoked || revoked;
            if (revoked != revokedOnes) continue;
            QzDate start;
            c.base->getDate(start, QzCertProp::NotBefore);
            c.base->getDate(c.expiry, QzCertProp::NotAfter);
            c.valid = start < now && now < c.expiry;
            c.fits = fitsUsage(c.base, mode);

            bool take = false;
            bool stop = false;
            switch (rule) {
                case TrustScore: {
                    uint32_t score = calcTrustScore(status, mode);
                    if (score > kHighestScore) continue;
                    if ((mode & kCheckUsage) && !c.fits) ++score;
                    take = !best || score < bestScore ||
                           (score == bestScore && chosen.expiry < c.expiry);
                    if (take) bestScore = score;
                    break;
                }
                case First:
                    take = true;
                    stop = true;
                    break;
                case FirstValid:
                    take = true;
                    stop = c.valid;
                    break;
                case Last:
                    take = true;
                    break;
                case LastValid:
                    take = !best || c.valid;
                    break;
                case ValidityUsageExpiry:
                    if (best && !c.valid && chosen.valid) break;
                    // A valid certificate wins over one that is not,
                    // whatever their expiry.
                    if (best && c.valid && !chosen.valid) {
                        take = true;
                        break;
                    }
                    [[fallthrough]];
                case UsageThenExpiry:
                    if (!best || (c.fits && !chosen.fits))
                        take = true;
                    else if (chosen.fits && !c.fits)
                        take = false;
                    else
                        take = chosen.expiry < c.expiry;
                    break;
            }
            if (take) {
                best = entry;
                chosen = c;
            }
            if (stop) break;
        }
        return best;
    };
    QzCertificatePtr best = choose(false);
    if (!best && anyRevoked) best = choose(true);
    return best;
}
