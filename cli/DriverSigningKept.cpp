// What a file written from a signed archive keeps of its signing: an update,
// a self-extractor or a repair that signs nothing writes no signature of
// the archive it is made from (none of them would verify over the new
// bytes), and one that signs without a stamp leaves the stamp out. Either
// is right, and either is said, once for each file written.
#include "certs/ZipEvidenceRecord.h"
#include "cli/Driver.h"
#include "cli/SigningChoices.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "zip/QzZipExtractArchive.h"

namespace {

// The signing bits, as the run's signing methods name them: the entries'
// own signatures, the central directory's, a time stamp.
constexpr unsigned int kSignsEntries = 0x2;
constexpr unsigned int kSignsDirectory = 0x4;
constexpr unsigned int kStamps = kSignStampMethod;
constexpr unsigned int kSignatures = kSignsEntries | kSignsDirectory;

}  // namespace

unsigned int CommandDriver::carriedSigning() {
    auto* const zip = qzQuery<QzZipExtractArchive>(m_pArchive);
    if (!zip) return 0;
    unsigned int carried = 0;
    unsigned int const auth = zip->getAuthMethod();
    if (auth & QzZipAuth::SignedEntries) carried |= kSignsEntries;
    if (auth & QzZipAuth::SignedDirectory) carried |= kSignsDirectory;
    auto* const evidence = qzQuery<QzZipEvidenceRecord>(m_pArchive);
    if (evidence && evidence->getTimestampCount() != 0) carried |= kStamps;
    return carried;
}

unsigned int CommandDriver::runSigning() const {
    unsigned int writes = 0;
    if (m_pArchiveOptions)
        writes |= m_pArchiveOptions->getAuthMethod() & (kSignsDirectory | kStamps);
    if (m_pItemOptions) writes |= m_pItemOptions->getAuthMethod() & kSignsEntries;
    return writes;
}

void CommandDriver::reportSigningLeftOut(unsigned int carried, unsigned int writes,
                                         wchar_t const* written) {
    // A copy that signs keeps what it copies of the signatures; a stamp
    // needs a stamp of its own.
    bool const signaturesLost = (carried & kSignatures) && !(writes & (kSignatures | kStamps));
    bool const stampLost = (carried & kStamps) && !(writes & kStamps);
    if (!signaturesLost && !stampLost) return;
    printFinishLine();
    if (signaturesLost)
        reportWarning(QzMsg::WarnSignaturesRemoved,
                      stampLost ? L"Signatures and timestamp" : L"Signatures", written, true);
    else
        reportWarning(QzMsg::WarnTimestampRemoved, written);
}
