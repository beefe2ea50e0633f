// PGPCreateArchive: the encrypt and sign layers. Encryption goes under the
// compressed data packet (session-key packets, then one tag 18 packet that
// holds the rest); signing goes inside it (one-pass signature packet,
// literal data, signature packet).
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "archive/options/ArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/QzCreateArchive.h"
#include "certs/ArchiveSignature.h"
#include "certs/CertConstants.h"
#include "crypto/CryptoErrors.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPCreateArchive.h"
#include "openpgp/PGPDataSignature.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPPacketHeader.h"
#include "openpgp/PGPSessionKeyPacket.h"

namespace {

constexpr unsigned int kRecipientModeMask = 0x3;
constexpr unsigned int kRequestToWrite = 2;
// A new-format header octet is 0xC0 plus the tag: 0xC0 + 18 = 0xD2 here, and 0xC0 + 4 = 0xC4 for
// the one-pass packet below.
constexpr unsigned char kProtectedHeader = 0xD2;  // new format, tag 18
constexpr unsigned char kProtectedVersion = 1;
constexpr uint32_t kChunk = 4096;
constexpr unsigned char kOnePassHead[] = {0xC4, 0x0D, 3,
                                          0x00};  // tag 4, length 13, version 3, binary
constexpr unsigned char kLastOnePass = 1;

void writeAll(QzStream* out, void const* data, uint32_t count) {
    if (out->write(data, count) < count) throw QzException(QzErr::ShortWrite);
}

uint32_t nowSeconds() {
    return static_cast<uint32_t>(QzDate::currentTime().getStdTime64());
}

}  // namespace

// Decides whether the message is encrypted and, if so, writes the session-key packets straight to
// out. It leaves the result in sessionKey, which encryptedStreamBegin reads next, so it has to run
// before that method: a reader needs these packets ahead of the data they unlock. No cipher or a
// zero mode returns with sessionKey untouched, and nothing is written.
void PGPCreateArchive::setupEncryption(QzArchiveContext* context, QzStream* out,
                                       QzItemOptions* itemOptions) {
    if (!out) throw QzException(QzErr::MissingObject);
    unsigned int bits = 0;
    unsigned int flags = 0;
    Qz_ENCRYPT_METHOD const method = getOptions()->getEncryptMethod(&bits, &flags);
    unsigned int const mode = flags & kRecipientModeMask;
    if (method == Qz_ENCRYPT_NONE || mode == 0) return;
    // A cipher outside the table (509) fails before anything is asked.
    PGPCipher const& cipher = qzFindPGPCipherById(static_cast<uint16_t>(method));

    // Recipients set on the item take precedence: the listener is then handed null instead of a
    // place for its own list, and whatever it answers adds a passphrase at most.
    QzPtr<QzCertificateStore> recipients = itemOptions ? itemOptions->getRecipientList() : nullptr;
    SimpleSecureBuffer passphrase;
    QzPtr<QzPasswordListener> const listener = context ? context->getPasswordListener() : nullptr;
    if (listener) {
        QzStat status;
        status.setUsageMask(0xFFFF);
        getStat(&status);
        SimpleSecureBuffer answer;
        QzPtr<QzCertificateStore> given;
        // The request packs the cipher id into the high half and the mode into the low two bits:
        // id 5 with mode 1 would be passed as 0x50001.
        unsigned int const said = listener->onNeedPassword(
            this, status, kRequestToWrite, (static_cast<unsigned int>(method) << 16) | mode, 0,
            answer, recipients ? nullptr : &given);
        if (said == QzPasswordListener::kAnswerAbort) throw QzException(QzErr::Aborted);
        // Any other answer leaves the passphrase empty and given unused, so the message then
        // depends on the item's recipients alone.
        if (said == QzPasswordListener::kAnswerPassphrase) {
            // NUL-terminated for the S2K.
            if (!answer.isEmpty()) {
                passphrase.allocate(answer.getSize() + 1, true);
                std::memcpy(passphrase.getData(), answer.getData(), answer.getSize());
            }
            if (!recipients) recipients = given;
        }
    }

    // One random key encrypts the data; every packet written below wraps this same key, so any one
    // recipient key or the passphrase is enough to open the message.
    sessionKey = PGPSessionKey::random(cipher);
    uint32_t packets = 0;
    QzBuffer packet;
    // Certificates that are not OpenPGP keys are passed over and get no entry in people, so a list
    // holding nothing else ends at the packets == 0 check.
    if (recipients) {
        // Each recipient is a primary key with its subkeys: every key of it
        // that takes session keys now gets one; a recipient none of whose
        // keys does is an error, never passed over in silence.
        std::map<std::string, std::pair<bool, std::wstring>> people;
        // A key met again under another of its user IDs gets no second packet.
        std::set<std::string> wrappedFor;
        uint64_t const now = nowSeconds();
        QzCertificateIteratorPtr each = recipients->getIterator(0);
        if (!each) throw QzException(QzErr::MissingObject);
        while (QzCertificatePtr certificate = each->next()) {
            PGPCert* const key = qzPGPCert(certificate.get());
            if (!key) continue;
            // The key ID is raw octets that may include zeros, so the string is built with an
            // explicit length. Primary key and subkeys share this value, which groups them as one
            // person.
            std::string const person(reinterpret_cast<char const*>(key->key().primaryKeyId()),
                                     PGPKeyMaterial::kKeyIdSize);
            auto& seen = people[person];
            // The name is kept only for the error text. The substitute for an empty one also keeps
            // seen.second from staying empty, so the lookup runs once per person.
            if (seen.second.empty()) {
                QzString name;
                key->getText(name, QzCertProp::DisplayName);
                seen.second = name.isEmpty() ? L"an OpenPGP key" : name.c_str();
            }
            if (!key->key().canEncryptAt(now)) continue;
            // Marked before the duplicate test, so a key met twice still counts as usable for its
            // person.
            seen.first = true;
            if (!wrappedFor
                     .emplace(reinterpret_cast<char const*>(key->key().keyId()),
                              PGPKeyMaterial::kKeyIdSize)
                     .second)
                continue;
            qzMakePGPPublicKeyPacket(*sessionKey, key->key(), now, packet);
            writeAll(out, packet.getData(), packet.getSize());
            ++packets;
        }
        // Judged only after the whole list has been read, because the key that can encrypt may be
        // a subkey that comes after an unusable primary key.
        for (auto const& [person, seen] : people) {
            if (seen.first) continue;
            std::wstring const text =
                L"no key of " + seen.second + L" may take an encrypted message now";
            throw QzException(QzCryptoErr::KeyWrap, text.c_str());
        }
    }
    // Added on top of the recipients' packets, not instead of them: two usable keys and a
    // passphrase give three packets.
    if (!passphrase.isEmpty()) {
        qzMakePGPPassKeyPacket(*sessionKey, reinterpret_cast<char const*>(passphrase.getData()),
                               packet);
        writeAll(out, packet.getData(), packet.getSize());
        ++packets;
    }
    if (packets == 0) {
        // Encryption was asked for: the message never goes out in the clear.
        sessionKey = nullptr;
        throw QzException(QzErr::InvalidArgument,
                          L"no passphrase and no OpenPGP key to encrypt the message for");
    }
    // Only the recipients' secret keys open a message without a passphrase:
    // the writer does not read it back, which would fail the save.
    if (passphrase.isEmpty()) setWriterFlags(getArchiveFlags() | QzWriterFlag::NoReopen);
}

// Opens the tag 18 packet and returns the stream that the compressed packet must be written to.
// Without a session key it returns out itself, so initPGP chains the layers the same way in both
// cases. The version octet goes to encryptedPacket directly because it stands in the clear, ahead
// of the sealed data.
QzStream* PGPCreateArchive::encryptedStreamBegin(QzStream* out) {
    if (!out) throw QzException(QzErr::MissingObject);
    if (!sessionKey) return out;
    writeAll(out, &kProtectedHeader, 1);
    encryptedPacket = SegmentedStream::create(out, kChunk, true);
    writeAll(encryptedPacket.get(), &kProtectedVersion, 1);
    encryptedStream = PGPProtectedStream::seal(std::move(sessionKey), encryptedPacket.get());
    return encryptedStream.get();
}

// Closes from the inside out: finish has to come while encryptedPacket is still open, since the
// sealed stream writes into it, and only then may the packet end. Does nothing for a message that
// is not encrypted.
void PGPCreateArchive::encryptedStreamEnd() {
    if (!encryptedStream) return;
    encryptedStream->finish();
    encryptedStream->close();
    encryptedPacket->close();
}

// Picks the signing key and writes the one-pass packet, which tells a reader the hash and key
// before the literal data arrives. It must run before the literal packet is begun, and signerKey
// being set afterwards is what makes initPGP put a hash over that packet.
void PGPCreateArchive::signedStreamBegin(QzStream* out) {
    if (!out) throw QzException(QzErr::MissingObject);
    ArchiveOptions* const options = getOptions();
    unsigned int const count = options->getSignatureCount();
    uint16_t hashId = 0;
    // The loop stops at the first OpenPGP key, so a message carries one signature at most.
    // Certificates of other kinds are skipped, but a missing one is an error.
    for (unsigned int i = 0; i < count && !signerKey; ++i) {
        unsigned short asked = 0;
        QzCertificatePtr const certificate = options->getSignature(i, &asked, nullptr);
        if (!certificate) throw QzException(QzErr::MissingObject);
        if (PGPCert* const key = qzPGPCert(certificate.get())) {
            signerKey = PGPCertPtr(key);
            signedBy = certificate;
            hashId = asked;
        }
    }
    if (!signerKey) return;
    PGPKey& key = signerKey->key();
    if (hashId == 0) hashId = QzAlgId::SHA256;
    if (qzHashTooWeakToSign(hashId, true)) throw QzException(QzPGPErr::UnsupportedAlgorithm);
    // May move to a longer digest for a DSA key. The adjusted id is kept in signatureHashId
    // because the one-pass packet, the hash stream and signedStreamEnd all have to use the same
    // one.
    signatureHashId = qzAdjustHashAlgForDSA(key.material(), hashId);
    if (!key.canSignAt(nowSeconds()))
        throw QzException(QzPGPErr::UnsupportedAlgorithm, L"the OpenPGP key may not sign now");
    // Unlocked before any data goes out, so a wrong passphrase costs nothing.
    if (!signerKey->unlock(getSession()))
        throw QzException(QzErr::WrongKind, L"the OpenPGP secret key is not unlocked");
    // 4 head octets, hash, key algorithm, 8 octets of key ID and the last flag make 15: two for
    // the packet header and the 13 that its length octet states.
    unsigned char onePass[sizeof kOnePassHead + 3 + PGPKeyMaterial::kKeyIdSize];
    std::memcpy(onePass, kOnePassHead, sizeof kOnePassHead);
    onePass[4] = qzCALG2PGPHash(signatureHashId);
    // Chosen by the same rule as in qzMakePGPDataSignature, so that the one-pass packet and the
    // final signature name the same algorithm.
    onePass[5] =
        key.material().algorithm() == QzPGPKeyAlg::DSA ? QzPGPKeyAlg::DSA : QzPGPKeyAlg::RSA;
    std::memcpy(onePass + 6, key.keyId(), PGPKeyMaterial::kKeyIdSize);
    onePass[14] = kLastOnePass;
    writeAll(out, onePass, sizeof onePass);
}

// Called by finishLayers once the literal packet is closed, when the hash has seen all of its
// data, and before the compressor closes, since the signature belongs inside the compressed data.
void PGPCreateArchive::signedStreamEnd(QzStream* out) {
    if (!signatureHash || !signerKey) return;
    if (!out) throw QzException(QzErr::MissingObject);
    QzHashPtr const hash = signatureHash->getHash(signatureHashId);
    if (!hash) throw QzException(QzErr::MissingObject);
    QzBuffer packet;
    qzMakePGPDataSignature(signerKey->key(), hash.get(), QzPGPSigType::Binary, nowSeconds(),
                           packet);
    // Both are dropped before the write, so a second call returns at the top and cannot add
    // another signature.
    signatureHash = nullptr;
    signerKey = nullptr;
    writeAll(out, packet.getData(), packet.getSize());
}
