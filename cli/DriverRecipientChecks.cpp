// The run's recipients and passphrase against the archive an Add writes:
// every recipient named, and a passphrase given, encrypts it, or the run
// ends naming why before anything is written. The options looked
// recipients up and took the passphrase for the archive type they knew;
// the archive's name or an existing file may settle another, and an
// encrypted central directory keeps the recipients it was made for.
#include <cstring>
#include <vector>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/DriverRecipients.h"
#include "console/Messages.h"
#include "foundation/object/QzBuffer.h"
#include "options/store/OptionDataIds.h"

namespace {

// An archive encrypted for OpenPGP keys; a ZIP archive is encrypted for
// X.509 certificates; any other type for no one.
bool isMessage(Qz_ARCHIVE_TYPE type) {
    return type == Qz_ARCHIVE_PGP || type == Qz_ARCHIVE_TAR_PGP;
}

QzString nameOf(QzCertificate* certificate) {
    QzString name;
    if (BaseCert* base = qzBaseCert(certificate)) base->getText(name, QzCertProp::DisplayName);
    return name;
}

}  // namespace

QzCertificateStore* CommandDriver::namedRecipients() const {
    DriverOptions& options = driverOptions();
    QzCertificateStore* const run = options.recipientStore();
    bool const pgp = isMessage(options.archiveType());
    if (!run || !options.optInt(pgp ? QzOd::CertSwitchPGP : QzOd::CertSwitch)) return nullptr;
    QzCertificateIteratorPtr each = run->getIterator(0);
    return each && QzCertificatePtr(each->next()) ? run : nullptr;
}

bool CommandDriver::recipientsFitArchiveType() {
    DriverOptions& options = driverOptions();
    if (!namedRecipients()) return true;
    bool const forMessage = isMessage(options.archiveType());
    bool const fits = forMessage ? isMessage(m_archiveType) : m_archiveType == Qz_ARCHIVE_ZIP;
    if (fits) return true;
    wchar_t const* const why =
        !forMessage && isMessage(m_archiveType)
            ? L"Recipients were named for a ZIP archive, but the archive's name makes an "
              L"OpenPGP message (-archivetype=pgp names OpenPGP recipients): %1!s!"
            : L"Recipients were named, but an archive of this type is not encrypted for "
              L"recipients (a ZIP archive or an OpenPGP message is): %1!s!";
    reportErrorAs(QzMsg::CertificateNotFound, why, m_archiveName.c_str(), QzReport::Fatal);
    return false;
}

void CommandDriver::takeMessageType() {
    DriverOptions& options = driverOptions();
    if (!isMessage(m_archiveType) || isMessage(options.archiveType()) ||
        !options.isModifyCommand() || !options.passphraseGiven() || namedRecipients())
        return;
    if (options.takeEncryptionForMessage() != 0) {
        reportErrorAs(QzMsg::EncryptFailed,
                      L"The algorithm named (-cryptalgorithm) does not encrypt an OpenPGP message "
                      L"(AES, 3DES, CAST or IDEA does), unable to encrypt: %1!s!",
                      m_archiveName.c_str(), QzReport::Fatal);
        return;
    }
    Qz_ARCHIVE_TYPE const settled = m_archiveType;
    initialize(false);
    m_archiveType = settled;
}

bool CommandDriver::passphraseFitsArchiveType() {
    if (!driverOptions().passphraseGiven() || m_archiveType == Qz_ARCHIVE_ZIP ||
        m_archiveType == Qz_ARCHIVE_ZIP_LOCAL || isMessage(m_archiveType))
        return true;
    reportErrorAs(QzMsg::EncryptFailed,
                  L"A passphrase was given (-passphrase), but an archive of this type carries no "
                  L"encryption (a ZIP archive or an OpenPGP message does): %1!s!",
                  m_archiveName.c_str(), QzReport::Fatal);
    return false;
}

bool CommandDriver::recipientsKeptByHiddenDirectory() {
    QzCertificateStore* const run = m_bHiddenDirectory ? namedRecipients() : nullptr;
    if (!run) return true;
    // The recipients of the directory: the update keeps the directory's
    // key, and every entry it adds is encrypted with it for them alone.
    std::vector<QzRecipientCert> listed;
    DriverRecipients(m_pSession.get(), m_pArchive.get(), nullptr).getArchiveRecipients(listed);
    QzCertificateIteratorPtr each = run->getIterator(0);
    while (QzCertificatePtr certificate = each ? each->next() : nullptr) {
        BaseCert* const base = qzBaseCert(certificate.get());
        QzBuffer key;
        bool kept = false;
        if (base && base->getBlob(key, QzCertProp::KeySHA1) && key.getSize() != 0) {
            for (QzRecipientCert const& one : listed)
                kept = kept || (one.publicKeyHash.getSize() == key.getSize() &&
                                std::memcmp(one.publicKeyHash.getData(), key.getData(),
                                            key.getSize()) == 0);
        }
        if (kept) continue;
        reportErrorAs(QzMsg::CertificateNotFound,
                      L"Recipient is not one of the archive's, whose encrypted central directory "
                      L"keeps the recipients it was made for (a new archive takes new ones): "
                      L"%1!s!",
                      nameOf(certificate.get()).c_str(), QzReport::Fatal);
        return false;
    }
    return true;
}
