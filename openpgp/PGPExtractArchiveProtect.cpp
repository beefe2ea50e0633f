// PGPExtractArchive: decryption and signatures. Session keys come from the
// session-key packets (the secret key ring, or the password listener's
// passphrase); signatures are checked against the session's key rings and
// reported on the progress phases 20 to 22.
#include <cstring>
#include <cwchar>
#include <set>

#include "archive/options/QzArchiveOptions.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "formats/FormatSupport.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPAlgorithms.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPExtractArchive.h"
#include "openpgp/PGPKeyMaterial.h"
#include "openpgp/PGPPacketHeader.h"
#include "openpgp/PGPProtectedStream.h"
#include "openpgp/PGPSessionKeyPacket.h"
#include "openpgp/PGPSignature.h"

namespace {

constexpr unsigned int kRequireSignature = 0x200;  // archive option: a valid signature is required
constexpr unsigned int kAllowUnprotected = 0x400;  // archive option: tag 9 data may be read
constexpr unsigned int kRequestToRead = 1;
constexpr uint32_t kSecretRing = Qz_STORE_KEYRING | 1;
constexpr uint32_t kPublicRing = Qz_STORE_KEYRING | 2;
constexpr unsigned char kProtectedVersion = 1;
constexpr unsigned char kPassVersion = 4;  // a passphrase packet: version, cipher, S2K
constexpr unsigned int kNoKeyVerified = 1105;
constexpr unsigned int kInvalid = 5;
constexpr unsigned int kOutsideValidity = 1;
// The key of encrypted data that no session-key packet precedes (RFC 4880
// section 5.7): IDEA from the passphrase by the simple S2K with MD5, as a
// passphrase packet of version 4 without an encrypted session key says it.
constexpr unsigned char kFallbackBody[] = {0x04, 0x01, 0x00, 0x01};

}  // namespace

std::vector<QzCertificateStorePtr> PGPExtractArchive::keyStores(bool secretOnly) {
    std::vector<QzCertificateStorePtr> stores;
    QzSession* const session = getSession();
    if (!session) return stores;
    for (uint32_t const type : {kSecretRing, kPublicRing}) {
        if (secretOnly && type != kSecretRing) break;
        if (QzCertificateStorePtr store = qzCreateCertificateStore(session, type, nullptr))
            stores.push_back(std::move(store));
    }
    return stores;
}

QzPtr<PGPSessionKey> PGPExtractArchive::unwrapKey(QzBuffer const& body) {
    if (body.getSize() < 12) throw QzException(QzErr::InvalidArgument);
    // A key stands in the stores once per user ID: each is tried once, so
    // that a key the user did not unlock is not asked for again.
    std::set<PGPKey const*> tried;
    for (QzCertificateStorePtr const& store : keyStores(true)) {
        QzCertificateIteratorPtr each =
            store->getIterator(QzIterFlag::OpenPGPOnly | QzIterFlag::WithKey);
        if (!each) continue;
        while (QzCertificatePtr certificate = each->next()) {
            PGPCert* const key = qzPGPCert(certificate.get());
            if (!key || !tried.insert(&key->key()).second) continue;
            PGPKeyMaterial& material = key->key().material();
            try {
                if (!qzPGPPublicKeyPacketFits(body.getData(), body.getSize(), material)) continue;
                if (!key->unlock(getSession())) continue;
            } catch (QzException const&) {
                continue;  // a key that does not unlock: the next one
            }
            try {
                return qzOpenPGPPublicKeyPacket(body.getData(), body.getSize(), material);
            } catch (QzException const& e) {
                // A key that does not open the packet: the next one. One
                // that opens it to a cipher not read names the cause.
                if (e.code == QzPGPErr::UnsupportedAlgorithm && e.hasText) {
                    unreadCipher = e.getText();
                    return {};
                }
            }
        }
    }
    return {};
}

QzPtr<PGPSessionKey> PGPExtractArchive::unwrapSymKey(QzArchiveContext* context,
                                                     QzBuffer const& body) {
    if (!context) throw QzException(QzErr::MissingObject);
    // A cipher that is not read: no passphrase is asked for in vain.
    if (body.getSize() >= 2 && body.getData()[0] == kPassVersion) {
        try {
            qzFindPGPCipher(body.getData()[1]);
        } catch (QzException const& e) {
            if (e.hasText) unreadCipher = e.getText();
            return {};
        }
    }
    QzPtr<QzPasswordListener> const listener = context->getPasswordListener();
    if (!listener) return {};
    QzStat status;
    if (item) item->getStat(status, 0, nullptr);
    SimpleSecureBuffer answer;
    unsigned int const said =
        listener->onNeedPassword(this, status, kRequestToRead, 0, 0, answer, nullptr);
    if (said == QzPasswordListener::kAnswerAbort) throw QzException(QzErr::Aborted);
    if (said != QzPasswordListener::kAnswerPassphrase) return {};
    SimpleSecureBuffer passphrase;
    passphrase.allocate(answer.getSize() + 1, true);
    if (answer.getSize()) std::memcpy(passphrase.getData(), answer.getData(), answer.getSize());
    try {
        return qzOpenPGPPassKeyPacket(body.getData(), body.getSize(),
                                      reinterpret_cast<char const*>(passphrase.getData()));
    } catch (QzException const& e) {
        // A wrong passphrase that decrypts no session key is no key; a
        // malformed packet is damage, and an algorithm FIPS 140 mode
        // refuses stays that refusal.
        if (e.code == QzErr::InvalidArgument || e.code == QzCryptoErr::NotInFips) throw;
        return {};
    }
}

QzPtr<PGPSessionKey> PGPExtractArchive::fallbackKey(QzArchiveContext* context) {
    // Neither IDEA nor MD5 may serve in FIPS 140 mode: refused before the
    // passphrase is asked for.
    if (qzIsFIPS()) throw QzException(QzCryptoErr::NotInFips);
    skeskCount = 1;
    QzBuffer body;
    body.assign(kFallbackBody, sizeof kFallbackBody);
    return unwrapSymKey(context, body);
}

QzPtr<PGPProtectedStream> PGPExtractArchive::openEncrypted(QzArchiveContext* context,
                                                           PGPLayerStack& state, uint8_t tag,
                                                           SegmentedStream* body) {
    if (!body) throw QzException(QzErr::MissingObject);
    bool const legacy = tag == QzPGPTag::LegacyEncrypted;
    QzArchiveOptions* const options = getArchiveOptions();
    if (legacy && !(options && (options->getFlags() & kAllowUnprotected)))
        throw QzException(QzPGPErr::Unprotected,
                          L"the OpenPGP data has no integrity protection and is not read");
    if (!state.sessionKey && pkeskCount == 0 && skeskCount == 0)
        state.sessionKey = fallbackKey(context);
    if (!state.sessionKey && !unreadCipher.isEmpty())
        throw QzException(QzPGPErr::UnsupportedAlgorithm, unreadCipher.c_str());
    if (!state.sessionKey)
        throw QzException(QzPGPErr::Integrity, L"no key or passphrase opens the OpenPGP message");
    if (!legacy) {
        unsigned char version = 0;
        if (body->read(&version, 1) != 1 || version != kProtectedVersion)
            throw QzException(QzPGPErr::Integrity);
    }
    PGPCipher const& cipher = state.sessionKey->cipher();
    encryptMethod = cipher.id;
    encryptAlgorithm = cipher.keyLength * 8;
    return PGPProtectedStream::open(state.sessionKey, body, legacy);
}

void PGPExtractArchive::checkSignature(QzArchiveContext* context, PGPLayerStack& state,
                                       unsigned char const* body, uint32_t size) {
    PGPSignatureCheck::Outcome outcome{PGPSignStatus::Invalid, nullptr};
    bool const announced = state.signatures && state.signatures->waiting();
    if (announced) {
        std::vector<QzCertificateStorePtr> const stores = keyStores(false);
        std::vector<QzCertificateStore*> searched;
        for (QzCertificateStorePtr const& store : stores)
            searched.push_back(store.get());
        QzPtr<QzObject> const writerSigner =
            context ? context->getObject(kPGPWriterSignerName) : QzPtr<QzObject>();
        if (auto* const own = qzQuery<QzCertificateStore>(writerSigner.get()))
            searched.push_back(own);
        outcome = state.signatures->check(body, size, searched);
    }
    // A signature that answers no announcement counts as invalid, and as one
    // the data fails: no hash ran over the data for it, and the one-pass
    // packet it belonged to may have been taken away with the data changed.
    if (outcome.status == PGPSignStatus::Valid) {
        ++state.validSignatures;
        ++verifiedCount;
    } else {
        ++state.failedSignatures;
        if (outcome.mismatch || !announced) ++state.mismatchedSignatures;
    }
    PGPSignature const signature = PGPSignature::parse(body, size);
    reportSignature(context, outcome.status, outcome.signer.get(), &signature,
                    outcome.keyId ? outcome.keyId->data() : nullptr);
}

void PGPExtractArchive::finishSignatures(QzArchiveContext* context, PGPLayerStack& state,
                                         bool listing) {
    if (state.signatures) {
        QzBuffer body;
        while (state.signatures->nextLeading(body))
            checkSignature(context, state, body.getData(), body.getSize());
        // Announced by a one-pass packet, never given: the signature may have
        // been taken away because the data was changed.
        if (state.signatures->waiting()) {
            ++state.failedSignatures;
            ++state.mismatchedSignatures;
            reportSignature(context, PGPSignStatus::Invalid, nullptr);
        }
    }
    QzArchiveOptions* const options = getArchiveOptions();
    if (options && (options->getFlags() & kRequireSignature) &&
        (state.validSignatures == 0 || state.failedSignatures != 0))
        throw QzException(QzPGPErr::NotAuthenticated,
                          L"the OpenPGP message carries no valid signature");
    // Data its signer's signature fails was changed, and data whose
    // signatures and announcements do not pair up may have been: not given
    // out as the message's data, as for a failed CRC or integrity code.
    if (!listing && state.mismatchedSignatures != 0)
        throw QzException(QzPGPErr::SignatureFails,
                          L"a signature over the OpenPGP message's data fails");
}

void PGPExtractArchive::reportSignature(QzArchiveContext* context, PGPSignStatus status,
                                        PGPCert* signer, PGPSignature const* signature,
                                        unsigned char const* keyId) {
    ArchiveContext* const progress = qzformat::concreteContext(context);
    if (!progress) return;
    QzArchiveItem* const about = item.get();
    if (!signer) {
        // Not checked for want of the signer's key, or of the algorithm:
        // said as such, not as a signature found invalid.
        // The check phase names no signer; the verdict names the cause.
        unsigned int verdict = 0;
        QzString text;
        if (status == PGPSignStatus::UnsupportedAlgorithm && signature) {
            verdict = QzPGPErr::SignatureAlgorithm;
            text = PGPKeyMaterial::nameOf(signature->publicAlgorithm);
        } else if (status == PGPSignStatus::UnknownKey && signature) {
            verdict = QzPGPErr::SignerUnknown;
            if (keyId) {
                wchar_t hex[2 * PGPSignature::kKeyIdSize + 1] = {};
                for (uint32_t i = 0; i < PGPSignature::kKeyIdSize; ++i)
                    std::swprintf(hex + 2 * i, 3, L"%02X", keyId[i]);
                text = hex;
            }
        }
        progress->notifyProgressResult(this, about, Qz_PROGRESS_CAV_CHECK, nullptr,
                                       verdict ? 0 : kNoKeyVerified);
        if (verdict) {
            progress->notifyProgressResult(this, about, Qz_PROGRESS_CAV_SIGN_CHECK, text.c_str(),
                                           verdict);
            return;
        }
        if (status == PGPSignStatus::Invalid)
            progress->notifyProgressResult(this, about, Qz_PROGRESS_CAV_SIGN_CHECK, nullptr,
                                           kInvalid);
        return;
    }
    QzString name;
    signer->getText(name, QzCertProp::DisplayText);
    unsigned int const answer =
        progress->notifyProgressBegin(this, about, Qz_PROGRESS_CAV_CHECK, name.c_str(), 0);
    if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
    if (signer->check(0, nullptr) & QzCertStatus::NotTimeValid)
        progress->notifyProgressResult(this, about, Qz_PROGRESS_CAV_CERT_CHECK, nullptr,
                                       kOutsideValidity);
    progress->notifyProgressResult(this, about, Qz_PROGRESS_CAV_SIGN_CHECK, nullptr,
                                   status == PGPSignStatus::Valid ? 0 : kInvalid);
    progress->notifyProgressEnd(this, about, Qz_PROGRESS_CAV_CHECK, name.c_str(), 0);
}
