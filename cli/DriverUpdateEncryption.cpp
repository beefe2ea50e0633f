// The encryption of what an update writes into an encrypted ZIP archive:
// never less protected than the archive's entries and never without a
// word, never under a passphrase that does not open them, and a
// self-extractor only of entries its engine can extract.
#include "archive/extract/QzExtractArchive.h"
#include "archive/update/DelayArchiveItem.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "console/ConsoleWriter.h"
#include "console/Input.h"
#include "console/Messages.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "options/store/CommonOptionData.h"
#include "zip/ZipDecryptStream.h"

namespace {

// Request flags of an entry's encryption: its key opens with a passphrase,
// or is wrapped for recipients.
constexpr unsigned int kByPassphrase = 0x1;
constexpr unsigned int kForRecipients = 0x2;
// An entry's data as extraction reads it: decoded, with its checks.
constexpr unsigned int kDecodedChecked = 0x2 | QzExtractFlag::Verify | QzExtractFlag::Checked;
// The first strong-encryption algorithm id; the passphrase methods
// (traditional, AE-1, AE-2) lie below it.
constexpr unsigned int kFirstStrongAlgorithm = 0x6601;

// The methods an entry may be encrypted with, by strength: the key bits a
// search must cover (bits 0: as many as the entry's key has). Traditional
// encryption falls to a known plaintext and ranks below every cipher; a
// method not listed (one of a later format) ranks with it. written: the
// writer makes it, so that an update can keep it.
struct CipherRow {
    uint16_t method;
    unsigned int bits;
    unsigned int strength;
    bool written;
};
constexpr CipherRow kCiphers[] = {
    {.method = Qz_ENCRYPT_TRADITIONAL, .bits = 0, .strength = 1, .written = true},
    {.method = Qz_ENCRYPT_AE1, .bits = 0, .strength = 0, .written = true},
    {.method = Qz_ENCRYPT_AE2, .bits = 0, .strength = 0, .written = true},
    {.method = 0x6601, .bits = 56, .strength = 56, .written = false},   // DES
    {.method = 0x6602, .bits = 0, .strength = 0, .written = false},     // RC2
    {.method = 0x6603, .bits = 168, .strength = 112, .written = true},  // 3DES, three keys
    {.method = 0x6609, .bits = 112, .strength = 80, .written = false},  // 3DES, two keys
    {.method = 0x660E, .bits = 128, .strength = 128, .written = true},
    {.method = 0x660F, .bits = 192, .strength = 192, .written = true},
    {.method = 0x6610, .bits = 256, .strength = 256, .written = true},
    {.method = 0x6702, .bits = 0, .strength = 0, .written = false},  // RC2
    {.method = 0x6801, .bits = 0, .strength = 0, .written = false},  // RC4
};

// 0 for no encryption.
unsigned int strengthOf(unsigned int method, unsigned int bits) {
    if (method == Qz_ENCRYPT_NONE) return 0;
    for (CipherRow const& row : kCiphers)
        if (row.method == method && (row.bits == 0 || row.bits == bits))
            return row.strength ? row.strength : bits;
    return 1;
}

bool writtenByUs(unsigned int method, unsigned int bits) {
    for (CipherRow const& row : kCiphers)
        if (row.method == method && (row.bits == 0 || row.bits == bits)) return row.written;
    return false;
}

QzString methodName(unsigned int method, unsigned int bits) {
    QzString name;
    qzGetCryptoMethodName(name, static_cast<Qz_ENCRYPT_METHOD>(method), bits);
    if (name.isEmpty()) name = L"an unknown method";
    return name;
}

// The warning of a failure of reading an entry that says its passphrase
// is not the one: refused by the key check, or data that fails its CRC or
// code once decrypted (a traditional check byte lets one wrong passphrase
// in 256 pass, and the CRC alone tells it). 0 for any other failure,
// which says nothing of the passphrase.
int wrongKeyWarning(unsigned int code) {
    switch (code) {
        case QzZipDecryptErr::WrongPassphrase:
        case QzZipDecryptErr::WrongPassphraseOrKey:
        case QzZipDecryptErr::NoPassphrase:
            return QzMsg::WarnWrongPassphrase;
        case QzErr::CheckValue:
        case QzCryptoErr::AuthCode:
            return QzMsg::WarnCrcFailed;
        default:
            return 0;
    }
}

}  // namespace

void CommandDriver::surveyEncryption() {
    m_held = HeldEncryption{};
    if (m_archiveType != Qz_ARCHIVE_ZIP || !m_bExisting || !m_pArchive) return;
    QzPtr<QzIterator> items =
        m_pArchive->itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    unsigned int strongest = 0;
    bool any = false;
    bool clear = false;
    while (QzArchiveItem* item = items->next()) {
        // An empty entry has nothing to protect; writers store it plain.
        if (item->getSize() == 0) continue;
        any = true;
        unsigned int bits = 0;
        unsigned int flags = 0;
        Qz_ENCRYPT_METHOD const method = item->getEncryptMethod(&bits, &flags);
        if (method == Qz_ENCRYPT_NONE) {
            clear = true;
            continue;
        }
        unsigned int const strength = strengthOf(method, bits);
        if (strength > strongest) {
            strongest = strength;
            m_held.method = method;
            m_held.bits = bits;
        }
        bool const strong = method >= kFirstStrongAlgorithm;
        if (strong && (flags & kForRecipients)) m_held.forRecipients = true;
        if (!strong || (flags & kByPassphrase)) m_held.forPassphrase = true;
    }
    m_held.allEncrypted = any && !clear;
}

void CommandDriver::keepArchiveEncryption() {
    if (m_bHiddenDirectory || m_held.method == Qz_ENCRYPT_NONE) return;
    DriverOptions& options = driverOptions();
    unsigned int bits = 0;
    unsigned int flags = 0;
    Qz_ENCRYPT_METHOD const method = m_pItemOptions->getEncryptMethod(&bits, &flags);
    // A run that encrypts nothing is settled once its entries are known.
    if (method == Qz_ENCRYPT_NONE) return;
    if (method == m_held.method && bits == m_held.bits) return;
    // Kept where the run names no algorithm, as long as it serves the run:
    // recipients (and contingency keys) need strong encryption, FIPS mode
    // an approved cipher.
    bool keep = !options.cryptAlgorithmChosen() && writtenByUs(m_held.method, m_held.bits) &&
                (!(flags & kForRecipients) || m_held.method >= kFirstStrongAlgorithm);
    if (keep && options.fipsMode()) {
        unsigned int id = m_held.method;
        unsigned int length = m_held.bits;
        unsigned int approved = 0;
        keep = !qzAdjustEncryptionAlgorithm(m_pSession.get(), id, length, approved, true);
    }
    if (keep) {
        m_pItemOptions->setEncryptMethod(m_held.method, m_held.bits, flags);
        printFormat(nullptr, L"Keeping the encryption of the archive's entries: %1!s!\n",
                    methodName(m_held.method, m_held.bits).c_str());
        return;
    }
    if (strengthOf(method, bits) < strengthOf(m_held.method, m_held.bits))
        reportWarning(QzMsg::WarnWeakerEncryption, methodName(method, bits).c_str(),
                      methodName(m_held.method, m_held.bits).c_str(), true);
}

void CommandDriver::protectWrittenEntries() {
    if (m_archiveType != Qz_ARCHIVE_ZIP || m_bHiddenDirectory) return;
    DriverOptions& options = driverOptions();
    if (m_held.method != Qz_ENCRYPT_NONE &&
        m_pItemOptions->getEncryptMethod(nullptr, nullptr) == Qz_ENCRYPT_NONE) {
        // The run encrypts nothing: an entry it writes in place of an
        // encrypted one, or beside entries that are all encrypted, gets
        // the archive's encryption (AES where that is one the writer does
        // not make).
        unsigned int const method = writtenByUs(m_held.method, m_held.bits)
                                        ? static_cast<unsigned int>(m_held.method)
                                        : 0x6610u;
        unsigned int const bits = method == m_held.method ? m_held.bits : 256u;
        bool raised = false;
        QzPtr<QzIterator> items =
            m_pArchive->itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, 0);
        if (!items) throw QzException(QzErr::MissingObject);
        while (QzArchiveItem* item = items->next()) {
            auto* const pending = qzQuery<DelayArchiveItem>(item);
            if (!pending || item->getSize() == 0 ||
                item->getEncryptMethod(nullptr, nullptr) != Qz_ENCRYPT_NONE)
                continue;
            unsigned int const state = item->getFlags() & QzItemFlag::StateMask;
            bool needs = false;
            if (state == QzItemFlag::StateAdded) {
                needs = m_held.allEncrypted;
            } else if (state == QzItemFlag::StateOther) {
                auto* const replaced = qzQuery<QzArchiveItem>(pending->getOriginalDataLink());
                needs = replaced && replaced->getEncryptMethod(nullptr, nullptr) != Qz_ENCRYPT_NONE;
            }
            if (!needs) continue;
            pending->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(method), bits, 0);
            raised = true;
        }
        if (raised) {
            m_pItemOptions->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(method), bits, 0);
            // Entries that only their recipients open are not given a
            // passphrase in their place.
            if (!m_held.forPassphrase)
                reportErrorAs(QzMsg::EncryptFailed,
                              L"Error encrypting file: %1!s!, its entries are encrypted for "
                              L"recipients and none was named (-recipient) for those written",
                              m_archiveName.c_str(), QzReport::Fatal);
            // Asked for only where someone can answer: a script's run ends
            // before anything is written.
            if (!g_pInput) throw QzException(QzErr::MissingObject);
            if (!g_pInput->isTerminal())
                reportErrorAs(QzMsg::EncryptFailed,
                              L"Error encrypting file: %1!s!, its entries are encrypted and no "
                              L"passphrase (-passphrase) was given for those written, nor is "
                              L"there a terminal to ask for one",
                              m_archiveName.c_str(), QzReport::Fatal);
            printFormat(nullptr,
                        L"The archive's entries are encrypted: those written are encrypted "
                        L"too, with %1!s!\n",
                        methodName(method, bits).c_str());
            SimpleSecureBuffer answer;
            answer.allocate(MAX_PASSWD, true);
            char* buffer = reinterpret_cast<char*>(answer.getData());
            if (!g_pInput->getPassword(buffer, MAX_PASSWD, 1) || !buffer[0])
                reportErrorAs(QzMsg::EncryptFailed,
                              L"Error encrypting file: %1!s!, its entries are encrypted and no "
                              L"passphrase was read for those written",
                              m_archiveName.c_str(), QzReport::Fatal);
            options.setPassphrase(buffer);
        }
    }
    if (!passphraseOpensArchive())
        reportErrorAs(QzMsg::EncryptFailed,
                      L"Error encrypting file: %1!s!, the passphrase does not open the "
                      L"archive's encrypted entries (they would need two passphrases)",
                      m_archiveName.c_str(), QzReport::Fatal);
}

bool CommandDriver::passphraseOpensArchive() {
    DriverOptions& options = driverOptions();
    if (m_held.method == Qz_ENCRYPT_NONE || options.passphrase().empty()) return true;
    if (m_pItemOptions->getEncryptMethod(nullptr, nullptr) == Qz_ENCRYPT_NONE) return true;
    // The smallest entry that stays as it was and opens with a passphrase:
    // where the run replaced every one, no two passphrases meet.
    QzArchiveItem* probe = nullptr;
    QzPtr<QzIterator> items =
        m_pArchive->itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* item = items->next()) {
        if (qzQuery<DelayArchiveItem>(item) || item->getSize() == 0) continue;
        // An entry also encrypted for recipients is passed over: opening it
        // may ask for a private key's passphrase.
        unsigned int flags = 0;
        Qz_ENCRYPT_METHOD const method = item->getEncryptMethod(nullptr, &flags);
        bool const byPassphraseAlone =
            method != Qz_ENCRYPT_NONE &&
            (method < kFirstStrongAlgorithm ||
             (flags & (kByPassphrase | kForRecipients)) == kByPassphrase);
        if (byPassphraseAlone && (!probe || item->getCompressSize() < probe->getCompressSize()))
            probe = item;
    }
    if (!probe) return true;
    int warning = QzMsg::WarnWrongPassphrase;
    try {
        QzPtr<QzStream> data = m_pArchive->extractStream(m_pContext.get(), probe, kDecodedChecked);
        // Reading it to its end runs its checks.
        unsigned char buffer[16384];
        while (data && data->read(buffer, sizeof buffer) != 0) {
        }
        // No data of an encrypted entry: no key opened it.
        if (data) return true;
    } catch (QzException const& e) {
        warning = wrongKeyWarning(e.code);
        if (!warning) return true;
    }
    QzString name;
    probe->getFullName(name, nullptr, true);
    reportWarning(warning, name.c_str());
    return false;
}

bool CommandDriver::sfxEngineExtractsEntries() {
    DriverOptions& options = driverOptions();
    if (!options.sfxRequested()) return true;
    wchar_t const* const option =
        options.sfxCannotExtract(m_held.method, m_held.forRecipients, m_bHiddenDirectory);
    if (!option) return true;
    reportError(QzMsg::SfxIncompatible, option, QzReport::Fatal);
    return false;
}
