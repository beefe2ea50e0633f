#include "console/ItemFailures.h"

#include <cwchar>
#include <string>

#include "archive/extract/ExtractFile.h"
#include "codec/CompressErrors.h"
#include "console/ConsoleSettings.h"
#include "console/Messages.h"
#include "crypto/CryptoErrors.h"
#include "formats/LhaArchiveItem.h"
#include "formats/SevenZipCallbacks.h"
#include "formats/TarArchiveItem.h"
#include "foundation/object/QzErrors.h"
#include "openpgp/PGPErrors.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipExtractArchive.h"

namespace {

using QzFailureCode::FirstCodecError;
using QzFailureCode::ShareViolation;
using QzItemRoad::All;
using QzItemRoad::Console;
using QzItemRoad::Extract;
using QzItemRoad::Item;
constexpr QzFailureReport kError = QzFailureReport::Error;

constexpr QzItemFailure kFailures[] = {
    {QzErr::Aborted, QzErr::Aborted, Item, QzMsg::UserAbort, kError},
    // Stopped, or out of memory: nothing after this entry can go on.
    {QzErr::Aborted, QzErr::Aborted, Extract, QzMsg::ExtractAborted, kError},
    {QzErr::OutOfMemory, QzErr::OutOfMemory, Extract, QzMsg::ExtractAborted, kError},
    {QzZipDecryptErr::WrongPassphrase, QzZipDecryptErr::WrongPassphrase, All,
     QzMsg::WarnWrongPassphrase},
    {QzZipDecryptErr::NoKey, QzZipDecryptErr::NoKey, All, QzMsg::WarnRecipientNotFound},
    {QzZipDecryptErr::WrongPassphraseOrKey, QzZipDecryptErr::WrongPassphraseOrKey, All,
     QzMsg::WarnWrongPassphraseOrRecipient},
    {QzZipDecryptErr::NoPassphrase, QzZipDecryptErr::NoPassphrase, All,
     QzMsg::WarnSkippingEncrypted},
    {QzZipDecryptErr::KeyKindRefused, QzZipDecryptErr::KeyKindRefused, Extract | Item,
     QzMsg::WarnSkippingEncrypted, QzFailureReport::Warning, true},
    {QzErr::SegmentOpen, QzErr::SegmentOpen, Extract | Console, QzMsg::ExtractAborted, kError},
    // An OpenPGP message whose required signature is missing or fails.
    {QzPGPErr::NotAuthenticated, QzPGPErr::NotAuthenticated, Extract | Console | Item,
     QzMsg::NotSignedByVerifier, kError},
    // Encrypted data changed after it was encrypted: its integrity code fails.
    {QzPGPErr::Modified, QzPGPErr::Modified, All, QzMsg::WarnPGPMessageModified},
    // Signed data that its signature fails is not kept, as for a failed CRC.
    {QzPGPErr::SignatureFails, QzPGPErr::SignatureFails, Extract | Console,
     QzMsg::WarnPGPSignatureFails},
    {QzErr::FileExists, QzErr::FileExists, Extract, QzMsg::WarnCannotOpenFile},
    {QzErr::FileNotFound, QzErr::FileNotFound, Item, QzMsg::WarnNotFipsEncrypted},
    // A folder on the way to the target that cannot be made.
    {QzErr::FileNotFound, QzErr::FileNotFound, Extract, QzMsg::WarnCannotCreate},
    {QzErr::PathNotFound, QzErr::PathNotFound, Extract, QzMsg::WarnCannotOpenFile},
    {QzErr::AccessDenied, ShareViolation, Extract, QzMsg::WarnCannotCreate},
    {QzErr::NameTooLong, QzErr::NameTooLong, Extract, QzMsg::WarnNameTooLong},
    // Refused entries: the extraction goes on with the next one.
    {QzExtractResult::UnsafeName, QzExtractResult::UnsafeName, Extract, QzMsg::WarnOutsideTarget},
    {QzExtractResult::LinkOutside, QzExtractResult::LinkOutside, Extract, QzMsg::WarnLinkOutside},
    {QzExtractResult::SpecialNotAsked, QzExtractResult::SpecialNotAsked, Extract,
     QzMsg::WarnSpecialNotAsked},
    // Extracted, but the set-id bits or the owner could not be given to it.
    {QzExtractResult::AttributesDropped, QzExtractResult::AttributesDropped, Extract,
     QzMsg::WarnPrivilegedDropped},
    // A strong-encryption record that is cut or malformed, or of a Format
    // not read.
    {QzZipDecryptErr::ShortPrefix, QzZipDecryptErr::ShortPrefix, All,
     QzMsg::WarnEncryptedDataDamaged},
    {QzCryptoErr::BadRecord, QzCryptoErr::BadRecord, All, QzMsg::WarnEncryptedDataDamaged},
    {QzCryptoErr::UnknownFormat, QzCryptoErr::UnknownFormat, All,
     QzMsg::WarnEncryptionFormatUnknown},
    {QzErr::ReadOnlyFileSystem, QzErr::ReadOnlyFileSystem, Extract, QzMsg::CannotOpenForWrite,
     kError},
    // No room for the data, on disk or where the console's data goes: the
    // entries after it would meet the same.
    {QzErr::OutOfSpace, QzErr::OutOfSpace, Extract | Console, QzMsg::DiskFull, kError},
    {QzErr::DeviceNotMade, QzErr::FifoNotMade, Extract, QzMsg::WarnCannotCreate},
    {QzErr::QuotaExceeded, QzErr::QuotaExceeded, Extract | Console, QzMsg::DiskFull, kError},
    {QzErr::TooManyLinks, QzExtractResult::FolderBlocked, Extract, QzMsg::WarnCannotCreate},
    {QzErr::FileTooLarge, QzErr::FileTooLarge, Extract | Console, QzMsg::DiskFull, kError},
    {QzErr::SocketNotMade, QzErr::SocketNotMade, Extract, QzMsg::WarnCannotCreate},
    {QzErr::WaitTimeout, QzErr::WaitTimeout, Extract | Item, QzMsg::Timeout, kError},
    {QzErr::IsFolder, QzErr::IsFolder, Extract, QzMsg::WarnCannotCreate},
    // The target folder, or a folder on the way to it, is a file.
    {QzErr::NotFolder, QzErr::NotFolder, Extract, QzMsg::WarnCannotCreate},
    {FirstCodecError, QzCodecErr::EngineFinish, Console | Item, QzMsg::WarnBadData},
    // Extraction names the entry and the cause of bad data in its own words.
    {QzCodecErr::CorruptData, QzCodecErr::CorruptData, Console | Item, QzMsg::WarnBadData},
    {QzCodecErr::DataEnded, QzCodecErr::DataEnded, Console | Item, QzMsg::WarnDataEnded},
    // Decrypted data whose CRC or authentication code fails is not kept (a
    // wrong passphrase that passed the header's check ends here): reported
    // as the failed check it is.
    {QzErr::CheckValue, QzErr::CheckValue, Extract | Console, QzMsg::WarnCrcFailed},
    {QzCryptoErr::AuthCode, QzCryptoErr::AuthCode, Extract | Console, QzMsg::WarnCrcFailed},
    {QzCryptoErr::NotInFips, QzCryptoErr::NotInFips, Extract | Console,
     QzMsg::WarnNotFipsEncrypted},
    {QzCryptoErr::NotInFips, QzCryptoErr::NotInFips, Item, QzMsg::FipsArchiveNotApproved, kError},
    {QzZipExtractErr::InvalidName, QzZipExtractErr::InvalidName, Extract, QzMsg::WarnCannotCreate},
    {QzZipReadErr::NoDecoder, QzZipReadErr::NoDecoder, Extract | Item, QzMsg::WarnUnknownMethod},
    // ARJ reports its methods without decoder with the same code.
    {QzLhaError::NoDecoder, QzLhaError::NoDecoder, Extract | Item, QzMsg::WarnUnknownMethod},
    // A tar member whose data the archive does not hold to its size.
    {QzTarError::ShortData, QzTarError::ShortData, All, QzMsg::WarnTarDataShort},
    {QzTarError::Sparse, QzTarError::Sparse, All, QzMsg::WarnTarSparse},
    // The 7z family and the disc images, as their library reports an item.
    {QzSevenZipError::Failed, QzSevenZipError::Failed, All, QzMsg::WarnReaderFailed},
    {QzSevenZipError::DataError, QzSevenZipError::DataError, All, QzMsg::WarnBadData},
    {QzSevenZipError::UnsupportedMethod, QzSevenZipError::UnsupportedMethod, All,
     QzMsg::WarnUnknownMethod},
    {QzSevenZipError::NameDamaged, QzSevenZipError::NameDamaged, All, QzMsg::WarnNameDamaged},
};

}  // namespace

std::span<QzItemFailure const> qzItemFailures() {
    return kFailures;
}

QzItemFailure const* qzFindItemFailure(uint32_t road, uint32_t code) {
    for (QzItemFailure const& row : kFailures)
        if ((row.roads & road) && code >= row.first && code <= row.last) return &row;
    return nullptr;
}

int qzOpenPGPItemDamage(uint32_t code) {
    if (code == QzPGPErr::DataCut) return QzMsg::WarnPGPMessageCut;
    if (code == QzErr::InvalidArgument) return QzMsg::WarnPGPMessageDamaged;
    if (code == QzPGPErr::Modified) return QzMsg::WarnPGPMessageModified;
    return 0;
}

int qzOpenPGPMessageDamage(uint32_t code) {
    if (code == QzErr::CheckValue) return QzMsg::WarnPGPMessageDamaged;
    return qzOpenPGPItemDamage(code);
}

void qzReportUnprotectedPGP(wchar_t const* name) {
    // The passphrase was right: the data is refused because nothing would
    // show whether it was changed.
    reportErrorAs(QzMsg::CannotDecryptArchive,
                  L"OpenPGP data without integrity protection is refused, changes to it could "
                  L"not be detected: %1!s!",
                  name, QzReport::Fatal);
}

void qzReportUnreadPGPCipher(wchar_t const* name, wchar_t const* cipher) {
    // No passphrase or key was wrong: the message's cipher is not read.
    std::wstring format = L"OpenPGP message encrypted with ";
    format += cipher && *cipher ? cipher : L"an unknown cipher";
    format += L", a cipher that is not read, unable to open archive: %1!s!";
    reportErrorAs(QzMsg::CannotDecryptArchive, format.c_str(), name, QzReport::Fatal);
}

void qzReportItemFailure(QzItemFailure const& failure, wchar_t const* name, uint32_t code) {
    if (failure.report == QzFailureReport::Error) {
        reportError(failure.message, name, QzReport::Fatal);
        return;
    }
    wchar_t const* const format = qzMessageText(failure.message);
    if (failure.message == QzMsg::WarnCannotCreate ||
        failure.message == QzMsg::WarnCannotOpenFile) {
        // These name only the file: the cause follows it.
        QzString named(name ? name : L"");
        if (wchar_t const* cause = qzFailureCause(code)) {
            named.append(L": ");
            named.append(cause);
        }
        reportWarning(failure.message, named.c_str(), true);
        return;
    }
    if (!format || std::wcsstr(format, L"%1")) {
        reportWarning(failure.message, name, true);
        return;
    }
    // A message without a place for the name is followed by it, as on the
    // extraction road.
    QzString text(format);
    if (text.endsWith(L"!")) text.truncate(text.length() - 1);
    text.append(L": ");
    text.append(qzConsoleEscape(name ? name : L""));
    reportWarningMessage(failure.message, text, true);
}
