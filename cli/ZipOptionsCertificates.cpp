// The options that name certificates - the recipients, the certificates a
// signer must be one of, the signing certificate - and the check that
// turns what they collected into the certificates of the run once all
// options are read. A certificate file is named with "#" and the file
// (PKCS#12, PEM or DER); a recipient's name goes through the
// certificate-store manager, a recipient group ("group=") through the
// group file.
#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "certs/ArchiveSignature.h"
#include "certs/BaseCert.h"
#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertSearch.h"
#include "cli/OptionIds.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/Messages.h"
#include "crypto/CryptoErrors.h"
#include "crypto/Session.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPCert.h"
#include "options/profiles/QzProfileCertificates.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/OptionObjects.h"

using namespace QzOd;

namespace {

// Store kind of qzCreateCertificateStore: the certificates of a file.
constexpr unsigned int kCertificateFile = 0x21;
// How a certificate is added to the run's in-memory stores.
constexpr unsigned int kAddCopy = 6;
// Bits of a certificate's check that no strict check counts.
constexpr unsigned int kNeverCounted = 0x1000040;
constexpr unsigned int kMaxRecipients = 3275;
// A recipient that names a recipient group.
constexpr char kGroupPrefix[] = "group=";

// Whether a file is named as a PKCS#12 container is.
bool isPKCS12Name(wchar_t const* name) {
    std::wstring const text = name;
    size_t const dot = text.rfind(L'.');
    if (dot == std::wstring::npos) return false;
    std::wstring extension = text.substr(dot);
    for (wchar_t& c : extension)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return extension == L".p12" || extension == L".pfx";
}

// What a recipient lookup accepts: X.509 certificates with an RSA key for
// a ZIP archive, whose entries' keys are wrapped with it, and OpenPGP keys
// for a message.
constexpr unsigned int kRecipientsZip = QzCertLookup::Encryption | QzCertLookup::X509;
constexpr unsigned int kRecipientsPGP = QzCertLookup::Encryption | QzCertLookup::OpenPGP;

// A recipient the archive cannot be encrypted for ends the run, named, with
// what it is: a ZIP archive takes X.509 certificates, an OpenPGP message
// OpenPGP keys.
void refuseRecipientKind(wchar_t const* shown, bool forMessage) {
    reportErrorAs(QzMsg::CertificateNotFound,
                  forMessage ? L"Recipient is an X.509 certificate, where an OpenPGP message's "
                               L"recipients are OpenPGP keys: %1!s!"
                             : L"Recipient is an OpenPGP key, where a ZIP archive's recipients "
                               L"are X.509 certificates (-archivetype=pgp encrypts for OpenPGP "
                               L"keys): %1!s!",
                  shown, QzReport::Fatal);
}
// The session's public OpenPGP key ring.
constexpr uint32_t kPublicKeyRing = Qz_STORE_KEYRING | 2;
// The fewest hexadecimal digits a key identifier of -verifysigner takes.
constexpr size_t kKeyIdDigits = 16;

bool isOn(CLIOptionData& store, unsigned int id) {
    return (store.getInt32(id, nullptr) & QzOptionStatus::On) != 0;
}

std::wstring wideOf(char const* text) {
    QzString wide;
    wide = text;
    return wide.c_str();
}

// The status word a strict check starts from. A revocation that a stored
// CRL proves counts whether or not revocation checking was asked for, as it
// does when the archive is read; one that could not be checked never does.
unsigned int statusForStrictCheck(QzCertificate* certificate) {
    BaseCert* cert = qzBaseCert(certificate);
    if (!cert) return QzCertStatus::NoIssuer;
    return cert->check(0, nullptr) & ~kNeverCounted;
}

std::wstring nameOf(QzCertificate* certificate) {
    QzString name;
    if (BaseCert* cert = qzBaseCert(certificate)) cert->getText(name, QzCertProp::DisplayName);
    return name.c_str();
}

// What the keys of one recipient (a key with its subkeys, or every key of
// one name) say of whether it takes an encrypted message now: one of them
// may encrypt, or why none may (revoked, expired or signing only).
class RecipientKeys {
  public:
    explicit RecipientKeys(uint64_t now) : now(now) {}
    // Only an OpenPGP key is judged.
    void add(QzCertificate* certificate) {
        PGPCert* const key = qzPGPCert(certificate);
        if (!key) return;
        PGPKey const& pgp = key->key();
        if (who.empty()) who = nameOf(certificate);
        usable = usable || pgp.canEncryptAt(now);
        revoked = revoked || pgp.isRevoked();
        expired = expired || (pgp.expires() != 0 && pgp.expires() <= now);
    }
    // Empty when no key was judged or one of them may encrypt.
    std::wstring cause() const {
        if (usable || who.empty()) return {};
        wchar_t const* const words = revoked   ? L" was revoked"
                                     : expired ? L" has expired"
                                               : L" signs only, none of its keys may encrypt";
        return L"the OpenPGP key " + who + words;
    }

  private:
    uint64_t now;
    std::wstring who;
    bool usable = false;
    bool revoked = false;
    bool expired = false;
};

uint64_t secondsNow() {
    return static_cast<uint64_t>(QzDate::currentTime().getStdTime64());
}

// The recipient shown with why its key takes no message: the E87 line of a
// name or key file whose key is there but cannot be encrypted for.
void refuseUnusableKey(wchar_t const* shown, std::wstring const& cause) {
    reportError(QzMsg::CertificateNotFound, (std::wstring(shown) + L" (" + cause + L")").c_str(),
                QzReport::Fatal);
}

// Why the OpenPGP key of the public key ring that answers to name (its
// address, common name or whole user ID) takes no encrypted message: it
// was revoked, has expired or only signs; empty when the ring holds no key
// of that name, or one that may encrypt.
std::wstring unusableKeyCause(QzSession* session, wchar_t const* name) {
    wchar_t const* const rest = qzParseCertName(name).rest;
    if (!*rest) return {};
    QzCertificateStorePtr ring;
    try {
        ring = qzCreateCertificateStore(session, kPublicKeyRing, nullptr);
    } catch (QzException const&) {
        return {};
    }
    QzCertificateIteratorPtr each = ring ? ring->getIterator(0) : nullptr;
    RecipientKeys keys(secondsNow());
    while (QzCertificatePtr certificate = each ? each->next() : nullptr) {
        PGPCert* const key = qzPGPCert(certificate.get());
        if (!key) continue;
        if (!key->hasName(rest, QzNameKind::Email | QzNameKind::CommonName) &&
            nameOf(certificate.get()) != rest)
            continue;
        keys.add(certificate.get());
    }
    return keys.cause();
}

// What a status word says is wrong with a certificate, in words.
struct Finding {
    uint32_t bits;
    wchar_t const* words;
};
constexpr Finding kFindings[] = {
    {QzCertStatus::NotTimeValid, L"expired or not yet valid"},
    {QzCertStatus::WrongUsage, L"key usage"},
    {QzCertStatus::Revoked, L"revoked"},
    {QzCertStatus::UntrustedRoot | QzCertStatus::Cyclic | QzCertStatus::NoIssuer,
     L"chain not trusted"},
    {QzCertStatus::BadSignature | QzCertStatus::InvalidExtension | QzCertStatus::InvalidPolicy |
         QzCertStatus::InvalidBasicConstraints | QzCertStatus::InvalidNameConstraints,
     L"chain invalid"},
};

// Whether the certificates are the keys of one OpenPGP key (its primary key
// and subkeys): one recipient, however many of its keys may take messages.
bool oneOpenPGPKey(std::vector<QzCertificatePtr> const& found) {
    QzString owner;
    for (QzCertificatePtr const& certificate : found) {
        BaseCert* const cert = qzBaseCert(certificate.get());
        if (!cert || cert->getType() != QzCertKind::OpenPGP) return false;
        QzString const key = qzRecipientKeyOf(certificate.get());
        if (key.isEmpty()) return false;
        if (owner.isEmpty())
            owner = key;
        else if (QzString::compareIgnoreCase(owner.c_str(), key.c_str()) != 0)
            return false;
    }
    return true;
}

bool isAuthority(QzCertificate* certificate) {
    BaseCert* const base = qzBaseCert(certificate);
    return base && !(base->getFlags() & QzCertFlag::NotCA);
}

// The X.509 certificate of a certification authority; an OpenPGP key is
// never one.
bool isX509Authority(QzCertificate* certificate) {
    BaseCert* const base = qzBaseCert(certificate);
    return base && base->getType() == QzCertKind::X509 && isAuthority(certificate);
}

// A certificate the run signs with or encrypts to is always checked for its
// time validity, its key usage and its chain; outside the strict checks a
// failure is a warning that names the certificate and what failed.
void warnUnlessSound(QzSession* session, QzCertificate* certificate, unsigned int usage) {
    unsigned int const status =
        qzCertificateStrictCheck(session, certificate, statusForStrictCheck(certificate), usage,
                                 QzStrictCheck::KeyUsage | QzStrictCheck::TimeValid);
    if (status == 0) return;
    std::wstring text = nameOf(certificate);
    char const* separator = " (";
    for (Finding const& finding : kFindings) {
        if (!(status & finding.bits)) continue;
        text += wideOf(separator);
        text += finding.words;
        separator = ", ";
    }
    if (separator[0] == ' ') text += L" (chain invalid";
    text += L")";
    reportWarning(QzMsg::WarnCertificateChecks, text.c_str(), true);
}

// A name that finds several people ends the run (88) with each of them
// named, in a fixed order whatever order the stores gave: nothing is
// encrypted to, signed with or trusted on a guess.
void reportSeveral(wchar_t const* name, std::vector<QzCertificatePtr> const& found) {
    std::vector<std::wstring> subjects;
    for (QzCertificatePtr const& certificate : found) {
        QzString subject;
        if (BaseCert* cert = qzBaseCert(certificate.get()))
            cert->getText(subject, QzCertProp::Subject | QzCertProp::SemicolonRDNs);
        subjects.emplace_back(subject.c_str() ? subject.c_str() : L"");
    }
    std::sort(subjects.begin(), subjects.end());
    std::wstring shown = name;
    shown += L":";
    for (std::wstring const& subject : subjects)
        shown += L" [" + subject + L"]";
    reportError(QzMsg::CertificateAmbiguous, shown.c_str(), QzReport::Fatal);
}

}  // namespace

QzCertificatePtr qzFindSignerPGP(QzCertificateStore* store, uint64_t keyId) {
    BaseCertStore* const base = store ? qzBaseStore(store) : nullptr;
    if (!base || keyId == 0) return {};
    unsigned char id[8];
    for (int i = 0; i < 8; ++i)
        id[i] = static_cast<unsigned char>(keyId >> (56 - 8 * i));
    BaseCertStore::QzSelect const criterion{.property = QzCertProp::KeyID, .length = 8, .data = id};
    QzCertificateIteratorPtr found = base->select(1, &criterion, QzIterFlag::PGPSign);
    return found ? found->next() : QzCertificatePtr();
}

QzCertificateStore& ZipOptions::memoryStore(QzPtr<QzCertificateStore>& store) {
    if (!store) store = qzCreateCertificateStore(runSession.get(), Qz_STORE_KIND_MEMORY, nullptr);
    if (!store) throw QzException(QzErr::MissingObject);
    return *store;
}

void ZipOptions::addCertificateFile(char const* path, QzCertificateStore& target,
                                    unsigned int selection, bool report, bool recipientsOnly) {
    std::wstring const name = path[0] ? wideOf(path) : L"<no file specified>";
    QzCertificateIteratorPtr each;
    bool otherKind = false;
    try {
        QzCertificateStorePtr file =
            path[0] ? qzCreateCertificateStore(runSession.get(), kCertificateFile, name.c_str())
                    : nullptr;
        if (file) each = file->getIterator(selection);
        // One kind asked for, of a file of the other.
        unsigned int const other = selection == QzIterFlag::X509Only      ? QzIterFlag::OpenPGPOnly
                                   : selection == QzIterFlag::OpenPGPOnly ? QzIterFlag::X509Only
                                                                          : 0;
        if (file && other) {
            bool const none = !(each && QzCertificatePtr(each->next()));
            QzCertificateIteratorPtr keys = none ? file->getIterator(other) : nullptr;
            otherKind = keys && QzCertificatePtr(keys->next());
            each = file->getIterator(selection);
        }
    } catch (QzException const& e) {
        // An interrupted import ends the run; a file error and a decoding
        // error alike are a file that could not be opened.
        if (e.code == QzErr::Aborted) throw;
        each = nullptr;
    } catch (...) {
        each = nullptr;
    }
    // A file that gives no certificate (unreadable, a refused passphrase,
    // content that is no certificate) is one that could not be opened.
    QzCertificatePtr certificate = each ? each->next() : nullptr;
    if (!certificate) {
        if (report && otherKind && selection == QzIterFlag::X509Only)
            reportErrorAs(QzMsg::CertificateFileUnreadable,
                          L"Certificate file holds OpenPGP keys, where a ZIP archive's "
                          L"recipient file must give X.509 certificates (-archivetype=pgp "
                          L"encrypts for OpenPGP keys): %1!s!",
                          name.c_str(), QzReport::Fatal);
        else if (report && otherKind)
            reportErrorAs(QzMsg::CertificateFileUnreadable,
                          L"Certificate file holds X.509 certificates, where an OpenPGP "
                          L"message's recipient file must give OpenPGP keys: %1!s!",
                          name.c_str(), QzReport::Fatal);
        else if (report)
            reportError(QzMsg::CertificateFileUnreadable, name.c_str(), QzReport::Fatal);
        return;
    }
    unsigned int added = 0;
    // An OpenPGP recipient of the file, by its primary key: every one must
    // take the message, or the run ends here with why it cannot, before a
    // message is begun.
    std::map<std::string, RecipientKeys> people;
    uint64_t const now = secondsNow();
    try {
        for (; certificate; certificate = each->next()) {
            // The chain that comes with a recipient's certificate (a full
            // chain file, a PKCS#7 bundle) holds no recipient: each of its
            // authorities is named and passed over.
            if (recipientsOnly && isX509Authority(certificate.get())) {
                if (report)
                    reportWarning(QzMsg::WarnAuthorityNotRecipient,
                                  nameOf(certificate.get()).c_str(), true);
                continue;
            }
            // A certificate whose key cannot wrap an entry's key would be
            // left out by the writer without a word.
            if (recipientsOnly && selection == QzIterFlag::X509Only &&
                !qzIsValidCert(kRecipientsZip, certificate.get())) {
                if (report)
                    reportErrorAs(QzMsg::CertificateNotFound,
                                  L"Recipient's certificate has no RSA key, which a ZIP "
                                  L"archive's recipients need: %1!s!",
                                  nameOf(certificate.get()).c_str(), QzReport::Fatal);
                return;
            }
            if (recipientsOnly) {
                if (PGPCert* const key = qzPGPCert(certificate.get())) {
                    std::string const person(
                        reinterpret_cast<char const*>(key->key().primaryKeyId()),
                        PGPKeyMaterial::kKeyIdSize);
                    people.try_emplace(person, now).first->second.add(certificate.get());
                }
            }
            target.add(certificate.get(), kAddCopy, nullptr);
            ++added;
        }
    } catch (QzException const&) {
        if (report) reportError(QzMsg::OutOfMemory, L"", QzReport::Fatal);
        return;
    }
    for (auto const& [person, keys] : people) {
        std::wstring const cause = keys.cause();
        if (!report || cause.empty()) continue;
        refuseUnusableKey(name.c_str(), cause);
        return;
    }
    // A file of authorities alone names no one to encrypt for: the run
    // ends before any archive is written.
    if (recipientsOnly && added == 0 && report)
        reportError(QzMsg::CertificateNotFound, name.c_str(), QzReport::Fatal);
}

void ZipOptions::addRecipientByName(wchar_t const* name, bool report) {
    CLIOptionData& store = data();
    uint32_t strictFlags = 0;
    store.getInt32(StrictFlagsEncrypt, &strictFlags);
    unsigned int const usage = (type == Qz_ARCHIVE_ZIP ? kRecipientsZip : kRecipientsPGP) |
                               (isOn(store, StrictEncrypt) ? QzCertLookup::Strict : 0);
    std::vector<QzCertificatePtr> found;
    try {
        certStores().findPublicCert(name, found, usage, strictFlags);
    } catch (QzException const& e) {
        if (e.code != QzCryptoErr::OpenSSL) throw QzException(e.code);
        found.clear();
    }
    // Nothing is encrypted for a name that finds no one, nor for one that
    // finds several people: each ends the run before any archive is
    // written. A name that finds only what the archive cannot take is
    // told as that.
    if (found.empty()) {
        std::wstring const unusable =
            report && type == Qz_ARCHIVE_PGP ? unusableKeyCause(runSession.get(), name) : L"";
        if (report && findsOtherKind(name, strictFlags)) {
            refuseRecipientKind(name, type != Qz_ARCHIVE_ZIP);
        } else if (!unusable.empty()) {
            // The key is there: why it is no recipient is the cause.
            refuseUnusableKey(name, unusable);
        } else if (report && type == Qz_ARCHIVE_PGP) {
            // The key rings searched are named, and the one format of them
            // that is not read.
            QzString text(name);
            text.append(L" (searched ");
            text.append(
                Session::publicKeyRingsSearched(runSession ? runSession->getPath(2) : nullptr)
                    .c_str());
            text.append(
                L"; the pubring.kbx of GnuPG 2.1 and later is not read: "
                L"gpg --export > pubring.gpg makes a ring that is)");
            reportErrorAs(QzMsg::CertificateNotFound, L"Certificate not found: %1!s!", text.c_str(),
                          QzReport::Fatal);
        } else if (report) {
            reportError(QzMsg::CertificateNotFound, name, QzReport::Fatal);
        }
        return;
    }
    if (found.size() > 1 && !oneOpenPGPKey(found)) {
        if (report) reportSeveral(name, found);
        return;
    }
    for (QzCertificatePtr const& certificate : found)
        memoryStore(recipients).add(certificate.get(), kAddCopy, nullptr);
}

bool ZipOptions::findsOtherKind(wchar_t const* name, uint32_t strictFlags) {
    unsigned int const other =
        QzCertLookup::Encryption |
        (type == Qz_ARCHIVE_ZIP ? QzCertLookup::OpenPGP : QzCertLookup::X509);
    std::vector<QzCertificatePtr> found;
    try {
        return certStores().findPublicCert(name, found, other, strictFlags) != 0;
    } catch (QzException const& e) {
        if (e.code != QzCryptoErr::OpenSSL) throw QzException(e.code);
        return false;
    }
}

void ZipOptions::addRecipientGroup(wchar_t const* name, wchar_t const* value, bool report) {
    QzPtr<RecipientGroup> group = loadGroups().getGroup(name, false);
    if (!group) {
        reportWarning(QzMsg::WarnGroupNotFound, name, true);
        // Encrypting for no one would write the files in the clear.
        if (report) reportError(QzMsg::CertificateNotFound, value, QzReport::Fatal);
        return;
    }
    uint32_t strictFlags = 0;
    data().getInt32(StrictFlagsEncrypt, &strictFlags);
    unsigned int const usage = type == Qz_ARCHIVE_ZIP ? kRecipientsZip : kRecipientsPGP;
    QzCertificateIteratorPtr each = group->resolve(runSession.get(), &certStores(), strictFlags);
    unsigned int added = 0;
    while (QzCertificatePtr certificate = each ? each->next() : nullptr) {
        try {
            // The group's members are named recipients too: one of the other
            // kind ends the run.
            if (!qzIsValidCert(usage, certificate.get())) {
                if (report) {
                    std::wstring const shown = nameOf(certificate.get()) + L" (" + value + L")";
                    refuseRecipientKind(shown.c_str(), type != Qz_ARCHIVE_ZIP);
                }
                return;
            }
            memoryStore(recipients).add(certificate.get(), kAddCopy, nullptr);
            ++added;
        } catch (QzException const& e) {
            if (e.code != QzCryptoErr::OpenSSL) throw;
        }
    }
    // A member that was not found is named, never dropped in silence.
    if (report)
        group->forEach(
            [](RecipientGroup::Item* item, void*) {
                if (!(item->flags & RecipientGroup::kFound))
                    reportWarning(QzMsg::WarnCertificateNotFound, item->text.c_str(), true);
                return true;
            },
            nullptr);
    if (added == 0 && report) reportError(QzMsg::CertificateNotFound, value, QzReport::Fatal);
}

unsigned int ZipOptions::takeRecipient(QzOptionCall const& call) {
    CLIOptionData& store = data();
    bool const pgp = type == Qz_ARCHIVE_PGP;
    unsigned int const algorithmId = pgp ? CryptAlgPGP : CryptAlg;
    unsigned int const certificateSwitch = pgp ? CertSwitchPGP : CertSwitch;
    unsigned int const savedList = pgp ? RecipientsPGP : Recipients;

    if (call.id >= QzOpt::Negated) {
        if (!(lockBits & QzPolicyLock::Passphrase)) store.setInt32(certificateSwitch, 0);
        if (!(lockBits & QzPolicyLock::Encryption) && !isOptionSpecified(QzOpt::Passphrase) &&
            !isOn(store, pgp ? PassphraseSwitchPGP : PassphraseSwitch))
            store.setStatus(algorithmId, 0, QzOptionStatus::On);
        recipients = nullptr;
        store.clearStringList(savedList);
        return 0;
    }

    if (((lockBits & QzPolicyLock::Encryption) && !isOn(store, algorithmId)) ||
        ((lockBits & QzPolicyLock::Passphrase) && !isOn(store, certificateSwitch))) {
        reportWarning(QzMsg::WarnPolicyConflict, call.row.name, true);
        return QzMsg::WarnPolicyConflict;
    }
    char const* value = call.value;
    if (value[0] == listCharacter) {
        readListFile(value + 1, call.row.id, false, call.report);
    } else if (value[0] == '#') {
        addCertificateFile(value + 1, memoryStore(recipients),
                           pgp ? QzIterFlag::OpenPGPOnly : QzIterFlag::X509Only, call.report, true);
    } else if (std::strncmp(value, kGroupPrefix, sizeof kGroupPrefix - 1) == 0) {
        addRecipientGroup(wideOf(value + sizeof kGroupPrefix - 1).c_str(), wideOf(value).c_str(),
                          call.report);
    } else {
        addRecipientByName(wideOf(value).c_str(), call.report);
    }

    if (!(lockBits & QzPolicyLock::Passphrase)) {
        QzCertificateIteratorPtr any = recipients ? recipients->getIterator(0) : nullptr;
        store.setInt32(certificateSwitch, any && any->next() ? 1 : 0);
    }
    if (!(lockBits & QzPolicyLock::Encryption)) store.setStatus(algorithmId, QzOptionStatus::On, 0);
    if (!(lockBits & QzPolicyLock::StrongEncryption)) {
        uint32_t algorithm = 0;
        store.getInt32(algorithmId, &algorithm);
        if (algorithm <= 1) store.setInt32(algorithmId, 0x6610);
    }
    if (call.record) store.addStringItem(savedList, wideOf(value).c_str());
    return 0;
}

unsigned int ZipOptions::takeVerifySigner(QzOptionCall const& call) {
    CLIOptionData& store = data();
    unsigned int const savedList = type == Qz_ARCHIVE_PGP ? VerifySignersPGP : VerifySigners;
    if (call.id >= QzOpt::Negated) {
        verifySigners = nullptr;
        if (call.record) store.clearStringList(savedList);
        return 0;
    }
    char const* value = call.value;
    QzCertificateStore& signers = memoryStore(verifySigners);
    if (value[0] == listCharacter) {
        readListFile(value + 1, call.row.id, false, call.report);
    } else if (value[0] == '#') {
        addCertificateFile(value + 1, signers, 0, call.report);
    } else if (unsigned int const refused = addTrustedSigner(value, signers, call.report)) {
        return refused;
    }
    if (call.record) store.addStringItem(savedList, wideOf(value).c_str());
    return 0;
}

unsigned int ZipOptions::addTrustedSigner(char const* value, QzCertificateStore& target,
                                          bool report) {
    // A key identifier ("kid=" or "0x" and its digits) names one key only
    // with at least 16 hexadecimal digits: fewer match too many keys.
    std::string const name = value;
    for (char const* prefix : {"kid=", "0x"}) {
        if (name.rfind(prefix, 0) != 0) continue;
        std::string const digits = name.substr(std::strlen(prefix));
        if (digits.size() < kKeyIdDigits ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return QzMsg::UnknownSubOption;
    }
    // Only the local certificate stores (the personal store, the address
    // book, the stores configured as local) name signers; no directory is
    // asked. The signer is of the archive's kind: with no -archivetype the
    // archive's kind is known only once it is opened, so a certificate and
    // a key of the name are both kept, and the archive's signature is
    // checked against its own kind. A name that several people of one kind
    // answer to is refused (88).
    bool const pgp = type == Qz_ARCHIVE_PGP;
    std::vector<unsigned int> kinds = {pgp ? QzCertLookup::OpenPGP : QzCertLookup::X509};
    if (!pgp && !isOptionSpecified(QzOpt::ArchiveType)) kinds.push_back(QzCertLookup::OpenPGP);
    std::wstring const wide = wideOf(value);
    std::vector<QzCertificatePtr> kept;
    for (unsigned int const kind : kinds) {
        uint32_t strictFlags = 0;
        if (kind == QzCertLookup::X509) data().getInt32(StrictFlagsSign, &strictFlags);
        std::vector<QzCertificatePtr> found;
        try {
            certStores().findPublicCert(wide.c_str(), found, kind | QzCertLookup::LocalOnly,
                                        strictFlags);
        } catch (QzException const& e) {
            if (e.code != QzCryptoErr::OpenSSL) throw QzException(e.code);
            found.clear();
        }
        if (found.size() > 1) {
            if (report) reportSeveral(wide.c_str(), found);
            return 0;
        }
        kept.insert(kept.end(), found.begin(), found.end());
    }
    if (kept.empty()) {
        if (report) reportError(QzMsg::CertificateNotFound, wide.c_str(), QzReport::Fatal);
        return 0;
    }
    for (QzCertificatePtr const& certificate : kept)
        target.add(certificate.get(), kAddCopy, nullptr);
    return 0;
}

unsigned int ZipOptions::takeSignerCertificate(QzOptionCall const& call) {
    CLIOptionData& store = data();
    unsigned int const certificateId =
        type == Qz_ARCHIVE_PGP ? SignCertificatePGP : SignCertificate;
    bool const switchLocked = (lockBits & QzPolicyLock::Signing) != 0;
    if (call.id >= QzOpt::Negated) {
        setOptionObject<QzCertificate>(store, certificateId, nullptr);
        store.verifyCertificates();
        if (!switchLocked) store.setStatus(SignMethods, 0, QzOptionStatus::On);
        return 0;
    }
    char const* value = call.value;
    if (value && value[0] == '#') {
        signerFile = value + 1;
    } else if (value && value[0]) {
        // The user's own certificate of that name, from the personal store
        // (for OpenPGP, which holds the secret key ring); a name that
        // several of them answer to signs with none (88).
        signerFile.truncate(0);
        setOptionObject<QzCertificate>(store, certificateId, nullptr);
        std::wstring const name = wideOf(value);
        std::vector<QzCertificatePtr> found;
        unsigned int const usage =
            type == Qz_ARCHIVE_PGP ? QzCertLookup::OpenPGP : QzCertLookup::X509;
        try {
            certStores().findPrivateCerts(name.c_str(), found, usage);
        } catch (QzException const& e) {
            if (e.code != QzCryptoErr::OpenSSL) throw QzException(e.code);
            found.clear();
        }
        if (found.size() > 1) {
            if (call.report) reportSeveral(name.c_str(), found);
        } else if (found.empty() || !qzIsValidCert(usage, found.front().get())) {
            reportWarning(QzMsg::WarnCertificateNotFound, name.c_str(), true);
        } else {
            setOptionObject(store, certificateId, found.front().get());
        }
    }
    if (switchLocked) {
        if (!isOn(store, SignMethods))
            reportWarning(QzMsg::WarnPolicyConflict, call.row.name, true);
    } else {
        store.setStatus(SignMethods, QzOptionStatus::On, 0);
    }
    return 0;
}

void ZipOptions::checkCertificates() {
    CLIOptionData& store = data();
    QzSession* session = runSession.get();
    bool const pgp = type == Qz_ARCHIVE_PGP;
    unsigned int const certificateId = pgp ? SignCertificatePGP : SignCertificate;

    // The recipients: under the strict check only those that pass stay.
    if (recipients && isOn(store, pgp ? CertSwitchPGP : CertSwitch)) {
        bool const strict = isOn(store, StrictEncrypt);
        uint32_t strictFlags = 0;
        store.getInt32(StrictFlagsEncrypt, &strictFlags);
        QzPtr<QzCertificateStore> kept;
        if (strict) memoryStore(kept);
        unsigned int count = 0;
        QzCertificateIteratorPtr each = recipients->getIterator(0);
        if (!each) throw QzException(QzErr::MissingObject);
        while (QzCertificatePtr certificate = each->next()) {
            if (strict) {
                unsigned int const status = statusForStrictCheck(certificate.get());
                if (qzCertificateStrictCheck(session, certificate.get(), status,
                                             QzKeyUsage::KeyEncipherment, strictFlags) != 0) {
                    reportWarning(QzMsg::WarnNotStrict, nameOf(certificate.get()).c_str(), true);
                    continue;
                }
                kept->add(certificate.get(), kAddCopy, nullptr);
            } else if (isModifyCommand() && !isAuthority(certificate.get())) {
                // The chain of a recipient's file is no recipient.
                warnUnlessSound(session, certificate.get(), QzKeyUsage::KeyEncipherment);
            }
            ++count;
        }
        if (strict) recipients = kept;
        // Every recipient refused and no passphrase to fall back on: nothing
        // may be written that the user believes encrypted for them.
        if (strict && count == 0 && passphraseBytes.getSize() == 0 &&
            !flag(QzRunFlag::PromptPassphrase))
            reportError(QzMsg::NoStrictCertificates, L"", QzReport::Fatal);
        if (count > kMaxRecipients) reportError(QzMsg::TooManyRecipients, L"", QzReport::Fatal);
    }

    // A key file is read beside the certificate file it belongs to; alone
    // it would be passed over without a word.
    if (!keyFileName.isEmpty() && signerFile.isEmpty())
        reportErrorAs(QzMsg::CertificateNotFound,
                      L"Certificate not found for -keyfile, which gives the key of the "
                      L"certificate file -certificate=#file names: %1!s!",
                      keyFileName.c_str(), QzReport::Fatal);

    // The signing certificate of a file: the first one with its key. Why
    // a file that was read gave none is told with the error that follows.
    wchar_t const* keyFailure = nullptr;
    uint32_t askedMethods = 0;
    bool const signingAsked =
        (store.getInt32(SignMethods, &askedMethods) & QzOptionStatus::On) && askedMethods != 0;
    if (!signerFile.isEmpty()) {
        setOptionObject<QzCertificate>(store, certificateId, nullptr);
        QzCertificatePtr signer;
        bool unreadable = false;
        wchar_t const* const passphraseFailure =
            keyPassphraseBytes.getSize() == 0
                ? L"Certificate file found, but its private key could not be opened, no "
                  L"-keypassphrase was given and none could be asked for: %1!s!"
                : L"Certificate file found, but its private key could not be opened, the "
                  L"-keypassphrase does not open it: %1!s!";
        try {
            QzCertificateStorePtr file = qzCreateCertificateFromFile(
                session, signerFile.c_str(), keyFileName.isEmpty() ? nullptr : keyFileName.c_str());
            // Of an OpenPGP key ring, the first key that may sign.
            unsigned int const wanted =
                pgp ? QzIterFlag::WithKey | QzIterFlag::PGPSign : QzIterFlag::WithKey;
            QzCertificateIteratorPtr each = file ? file->getIterator(wanted) : nullptr;
            if (each) signer = each->next();
            // A PKCS#12 file left unopened gives no store, or none of its
            // certificates when the passphrase is wrong; a file of
            // certificates alone has none with its key.
            QzCertificateIteratorPtr all = file && !signer ? file->getIterator(0) : nullptr;
            bool const none = all && !QzCertificatePtr(all->next());
            if (!file || (none && isPKCS12Name(signerFile.c_str())))
                keyFailure = passphraseFailure;
            else if (!signer && !pgp && !none)
                keyFailure =
                    L"Certificate found, but no private key for it, the file holds "
                    L"none (-keyfile names the key's file): %1!s!";
        } catch (QzFileException const& e) {
            // The certificate file itself cannot be read: told as a
            // recipient's file that cannot be read is.
            unreadable = QzString::compare(e.getFileName(), signerFile.c_str(), -1) == 0;
            signer = nullptr;
        } catch (QzException const& e) {
            // An interrupted import ends the run; whatever else the file,
            // the key file or the crypto library raised, no signer.
            if (e.code == QzErr::Aborted) throw;
            if (e.code == QzCertErr::NoPassphrase) keyFailure = passphraseFailure;
            signer = nullptr;
        } catch (...) {
            signer = nullptr;
        }
        if (signer) {
            setOptionObject(store, certificateId, signer.get());
            store.setStatus(SignMethods, QzOptionStatus::On, 0);
        } else if (unreadable) {
            reportError(QzMsg::CertificateFileUnreadable, signerFile.c_str(), QzReport::Fatal);
            return;
        } else if (!keyFailure || !isModifyCommand() || !signingAsked) {
            std::wstring shown = L"#";
            shown += signerFile.c_str();
            if (!keyFileName.isEmpty()) {
                shown += L" ";
                shown += keyFileName.c_str();
            }
            reportWarning(QzMsg::WarnCertificateNotFound, shown.c_str(), true);
        }
    }

    // The signing certificate under the strict check of signing.
    uint32_t methods = 0;
    unsigned int const methodStatus = store.getInt32(SignMethods, &methods);
    if (!(methodStatus & QzOptionStatus::On) || methods == 0) return;
    // A new signature takes no weak hash, whether the command line or the
    // saved settings chose it: no signature check accepts one, and no
    // time-stamping authority is asked for one. A ZIP signature takes
    // neither MD5 nor SHA-1, an OpenPGP one not MD5.
    uint32_t hash = 0;
    store.getInt32(pgp ? SignHashPGP : SignHash, &hash);
    if (isModifyCommand() && qzHashTooWeakToSign(hash, pgp)) {
        reportErrorAs(QzMsg::UnknownSubOption,
                      L"Unknown or illegal sub-option - %1!s!, a hash too weak to sign with "
                      L"(-listhashalgorithms shows which hashes sign)",
                      hash == QzSignatureHash::MD5 ? L"hash=md5" : L"hash=sha1", QzReport::Fatal);
        return;
    }
    auto* signer = optionObject<QzCertificate>(store, certificateId);
    if (!signer) {
        // Signing asked for with no certificate to sign with (none named, or
        // its file could not be opened, as in a script without the key
        // passphrase): the run ends before anything is written.
        if (isModifyCommand()) {
            std::wstring shown = L"no signing certificate";
            if (!signerFile.isEmpty()) shown = L"#" + std::wstring(signerFile.c_str());
            if (keyFailure)
                reportErrorAs(QzMsg::CertificateNotFound, keyFailure, shown.c_str(),
                              QzReport::Fatal);
            else
                reportError(QzMsg::CertificateNotFound, shown.c_str(), QzReport::Fatal);
        }
        return;
    }
    // An OpenPGP key is unlocked before anything is written: a passphrase
    // that does not open it ends the run with its cause, where the message
    // writer could only give up on the file.
    if (PGPCert* const key = pgp && isModifyCommand() ? qzPGPCert(signer) : nullptr;
        key && !key->unlock(session)) {
        reportErrorAs(QzMsg::CertificateNotFound,
                      keyPassphraseBytes.getSize() == 0
                          ? L"OpenPGP key found, but its secret key could not be opened, no key "
                            L"passphrase was given and none could be asked for: %1!s!"
                          : L"OpenPGP key found, but its secret key could not be opened, the key "
                            L"passphrase given does not open it: %1!s!",
                      nameOf(signer).c_str(), QzReport::Fatal);
        return;
    }
    if (!isOn(store, StrictSign)) {
        if (isModifyCommand()) warnUnlessSound(session, signer, QzKeyUsage::DigitalSignature);
        return;
    }
    uint32_t strictFlags = 0;
    store.getInt32(StrictFlagsSign, &strictFlags);
    unsigned int const status = statusForStrictCheck(signer);
    if (qzCertificateStrictCheck(session, signer, status, QzKeyUsage::DigitalSignature,
                                 strictFlags) != 0) {
        reportWarning(QzMsg::WarnNotStrict, nameOf(signer).c_str(), true);
        setOptionObject<QzCertificate>(store, certificateId, nullptr);
    }
}
