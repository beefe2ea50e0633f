// Command 31: signing or timestamping an archive that exists. An archive
// asked to be timestamped, or one that already holds timestamps, goes to
// the library's timestamping (first, renewed or wrapped); any other is
// signed through the ordinary update.
#include "certs/ZipEvidenceRecord.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/OptionIds.h"
#include "cli/OptionTable.h"
#include "cli/SigningChoices.h"
#include "console/Messages.h"
#include "foundation/QzArchiveType.h"
#include "library/ZipTimestampArchive.h"

namespace {

// The timestamp bit of the archive options' authentication method.
constexpr uint8_t kAuthTimestamp = 0x8;
// Item option flags of a re-signed entry.
constexpr unsigned short kResignFlags = 0x4800;

}  // namespace

bool CommandDriver::signExistingArchive() {
    wchar_t const* const name = m_archiveName.c_str();
    if (!m_pArchiveOptions || m_pArchiveOptions->getSignatureCount() == 0) {
        reportError(QzMsg::CertificateNotFound, L"<null>", QzReport::Fatal);
        return false;
    }
    if (!openArchive(name, false)) return false;
    if (!m_pArchive || m_pArchive->getArchiveType() != Qz_ARCHIVE_ZIP) {
        reportError(QzMsg::InvalidArchive, name, QzReport::Fatal);
        return false;
    }
    auto* evidence = qzQuery<QzZipEvidenceRecord>(m_pArchive.get());
    bool const stamped = evidence && evidence->getTimestampCount() != 0;
    if ((m_pArchiveOptions->getAuthMethod() & kAuthTimestamp) || stamped) {
        QzString kept;
        unsigned int const result =
            qzZipTimestampArchiveEx(m_pSession.get(), m_pContext.get(), m_pArchive.get(),
                                    m_pArchiveOptions.get(), 0, &kept);
        if (result == 0) return true;
        if (result == QzTimestampArchiveErr::NotPlain) {
            // Refused before any request: what is stamped in place must be
            // read and rewritten as it lies, which such a directory is not.
            reportErrorAs(QzMsg::TimestampFailed,
                          L"Timestamp not requested, an archive whose central directory is "
                          L"encrypted or compressed is not stamped in place: %1!s!",
                          name, QzReport::Fatal);
            return false;
        }
        // The archive stayed as it was; a finished copy that could not take
        // its name is kept, and said where.
        if (!kept.isEmpty()) reportWarning(QzMsg::WarnTemporaryNotRenamed, kept.c_str());
        reportError(QzMsg::TimestampFailed, name, QzReport::Fatal);
        return false;
    }
    // Signed anew without a stamp: a URL given names a stamp nobody asked for.
    if (driverOptions().isOptionSpecified(QzOpt::Timestamp))
        reportWarning(QzMsg::WarnOptionWithoutEffect, qzOptionName(QzOpt::Timestamp),
                      kSignStampValue, true);
    if (m_pItemOptions) m_pItemOptions->setOptionFlags(kResignFlags);
    processFilter(QzCommand::Sign, name);
    setHeader();
    save();
    return true;
}
