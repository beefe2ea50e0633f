/*
 * Turns message codes into console lines, the exit code and the decision to end the run. Callers
 * enter through the reportError and reportWarning forms; off the main thread these only queue the
 * report, and reportDeferred replays the queue later on the main thread. Errors pass through
 * finishError, which prints, sets g_exitCode and ends the run where isFatalError agrees. Warnings
 * meet in reportWarningMessage, which may pause for a key, raise the exit code, or turn the
 * warning into an error. Two tables feed them: message texts with flags, found by index, and
 * failure causes, found by range.
 */
#include "console/Messages.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "certs/CertConstants.h"
#include "codec/CompressErrors.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Help.h"
#include "console/Input.h"
#include "console/ItemFailures.h"
#include "formats/UUEncodeArchive.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/text/QzTextFormat.h"
#include "options/policy/QzPolicyData.h"

namespace {

// What a message does beyond its text.
namespace MessageFlag {
constexpr uint32_t EndsReading = 0x1;        // ends the run even while a reading command goes on
constexpr uint32_t NeverPauses = 0x2;        // a file or folder exists: never a pause
constexpr uint32_t EncryptionWarning = 0x4;  // remembered as the run's encryption warning
}  // namespace MessageFlag

// The fields of a text, such as %1!s!, are filled from the inserts of the report. A row without
// flags has no effect beyond the common rules: it does not end a reading command, and as a warning
// it pauses when the settings ask for it.
struct MessageRow {
    int code;
    wchar_t const* text;
    uint32_t flags = 0;
};

using namespace MessageFlag;

// The order of the rows is free, because table() files each one under its code. Of two rows with
// the same code the later would win without a sign of it, so a code belongs in one row only. A new
// highest code also needs kLastCode raised below.
constexpr MessageRow kMessages[] = {
    {QzMsg::Warning, L"Warning"},
    {QzMsg::AmbiguousOption, L"Ambiguous option or command specified - %1!s!", EndsReading},
    {QzMsg::AmbiguousSubOption, L"Ambiguous sub-option specified - %1!s!", EndsReading},
    {QzMsg::UnknownOption, L"Unknown or illegal option - %1!s!", EndsReading},
    {QzMsg::UnknownSubOption, L"Unknown or illegal sub-option - %1!s!", EndsReading},
    {QzMsg::NoZipFile, L"No ZIP file specified", EndsReading},
    {QzMsg::CannotCreate, L"Can't create: %1!s!"},
    {QzMsg::NothingToDo, L"Nothing to do!"},
    {QzMsg::NoFilesProcessed, L"No file(s) were processed"},
    {QzMsg::NoFilesToDelete, L"No files specified for deletion"},
    {QzMsg::DiskFull, L"Disk full, file: %1!s!", EndsReading},
    {QzMsg::FileNotFound, L"Cannot find file: %1!s!"},
    {QzMsg::CannotOpenFile, L"Cannot open file: %1!s!"},
    {QzMsg::CannotCreateArchive, L"Can't create archive: %1!s!"},
    {QzMsg::TemporarySavedAs, L"Renaming temporary .ZIP file, saved as: %1!s!"},
    {QzMsg::CannotOpenForWrite, L"Cannot open file for write access: %1!s!", EndsReading},
    {QzMsg::EncryptFailed, L"Error encrypting file: %1!s!"},
    {QzMsg::ListFileUnreadable, L"Could not load list file: %1!s!", EndsReading},
    {QzMsg::ExtractAborted, L"Aborted file extract", EndsReading},
    {QzMsg::CompressAborted, L"Aborted file compression"},
    {QzMsg::SegmentedArchive, L"Can't modify a spanned or split .ZIP file"},
    {QzMsg::NotRemovable, L"Can't format non-removable drive: %1!s!"},
    {QzMsg::SubOptionTooLong, L"Suboption is too long: %1!s!", EndsReading},
    {QzMsg::Unexpected, L"Unexpected error, code %1!s!"},
    {QzMsg::Compat204Conflict, L"204 compatibility cannot be used with the option - %1!s!"},
    {QzMsg::ShareViolation, L"Share violation, file is in use by another process: %1!s!"},
    {QzMsg::MissingSubOption, L"Missing sub-option - %1!s!", EndsReading},
    {QzMsg::InvalidArchive, L"Invalid archive format: %1!s!"},
    {QzMsg::RarEncryption, L"RAR encryption is not offered, unable to open archive: %1!s!"},
    {QzMsg::MethodNotSupported, L"Invalid archive - method not supported"},
    {QzMsg::EncodeFailed, L"Unable to encode archive file: %1!s!"},
    {QzMsg::CertificateFileUnreadable, L"Cannot open certificate file: %1!s!", EndsReading},
    {QzMsg::InputNotAllowed,
     L"VELBOR wanted user input, but silent=input or silent=all was specified.", EndsReading},
    {QzMsg::WarningAsError, L"Warning configured as an error", EndsReading},
    {QzMsg::SortConflict, L"Sorting conflict, unable to sort while adding files", EndsReading},
    {QzMsg::CannotDecryptArchive,
     L"Incorrect passphrase or certificate not found, unable to open archive: %1!s!"},
    {QzMsg::AltConfigUnreadable, L"Cannot open AltConfig file: %1!s!", EndsReading},
    {QzMsg::SingleItemArchive, L"Archive can only support one file inside!"},
    {QzMsg::FtpFailed, L"Unable to FTP archive file: %1!s!"},
    {QzMsg::MailFailed, L"Unable to E-mail archive file: %1!s!"},
    {QzMsg::AntiVirusFailed, L"Unable to run anti-virus"},
    {QzMsg::VirusDetected, L"Possible virus detected"},
    {QzMsg::TooManyRecipients,
     L"Too many recipients, recipient count limited to 3275 certificates"},
    {QzMsg::SfxIncompatible,
     L"Specified SFX cannot extract archive created with the option - %1!s!"},
    {QzMsg::PolicyFatal, L"Fatal policy error - %1!s!, contact your system administrator",
     EndsReading},
    {QzMsg::NoStrictCertificates, L"Unable to encrypt, no certificates passed -strict check"},
    {QzMsg::NotSignedByVerifier, L"Archive is not signed by a specified verification certificate",
     EndsReading},
    {QzMsg::CertificateNotFound, L"Certificate not found: %1!s!", EndsReading},
    {QzMsg::CertificateAmbiguous, L"Multiple certificates found: %1!s!", EndsReading},
    {QzMsg::PolicyRequiresEncryption, L"Policy requires the archive to be encrypted"},
    {QzMsg::PolicyRequiresSigning, L"Policy requires the archive and/or files to be signed"},
    {QzMsg::PolicyRequiresZipOrPgp, L"Policy requires creation of ZIP or PGP archives"},
    {QzMsg::Timeout, L"Timeout error on file: %1!s!", EndsReading},
    {QzMsg::TimestampFailed, L"Timestamp failed: %1!s!"},
    {QzMsg::TimestampedArchive, L"Can't modify a timestamped .ZIP file: %1!s!"},
    {QzMsg::TraditionalConflict, L"Traditional encryption cannot be used with the option - %1!s!"},
    {QzMsg::AesConflict, L"AE-x encryption cannot be used with the option - %1!s!"},
    {QzMsg::OutOfMemory, L"Out of memory", EndsReading},
    {QzMsg::ArchiveUnreadable, L"Cannot read the archive: %1!s!"},
    {QzMsg::DuplicateName, L"Duplicate name in the archive, %1!s!"},
    {QzMsg::NameTooLong, L"Name too long (255 bytes a name, 4095 a path): %1!s!"},
    {QzMsg::EmbeddedTooDeep,
     L"Embedded archive not processed, archives nest at most 8 levels deep: %1!s!"},
    {QzMsg::EntryNameTooLong, L"An entry's path is too deep (more than 2048 folders) in: %1!s!"},
    {QzMsg::ZipReadErrors, L"Errors encountered reading ZIP archive"},
    {QzMsg::Compat204TooManyFiles,
     L"The 204 option limits *.zip archives to 16,383 files, unable to\ncreate an archive with "
     L"%1!lu! files."},
    {QzMsg::Compat204FileTooLarge,
     L"The 204 option limits files to 2GB, unable to add file:\n%1!s!"},
    {QzMsg::ArchiveNeedsNewerVersion,
     L"This archive requires a product compliant with ZIP APPNOTE version %1!s!"},
    {QzMsg::ArchiveReadErrors, L"Errors encountered reading archive"},
    {QzMsg::FipsArchiveNotApproved,
     L"FIPS 140 mode is enabled, but archive is not encrypted with a FIPS-approved algorithm"},
    {QzMsg::FipsEncryptionNotApproved,
     L"FIPS 140 mode is enabled, but encryption requested is not a FIPS-approved algorithm"},
    {QzMsg::FipsHashNotApproved,
     L"FIPS 140 mode is enabled, but signature hash requested is not a FIPS-approved algorithm"},
    {QzMsg::FipsInitFailed, L"Failed to initialize FIPS 140 mode", EndsReading},
    {QzMsg::UserAbort, L"User pressed control-c or control-break", EndsReading},
    {QzMsg::WarnCannotCreate, L"Can't create: %1!s!"},
    {QzMsg::WarnIllegalPath, L"Illegal path or drive specified: %1!s!"},
    {QzMsg::WarnFileNeedsNewerVersion,
     L"This file requires a product compliant with ZIP APPNOTE version %1!s!"},
    {QzMsg::WarnCrcFailed, L"File fails CRC check: %1!s!"},
    {QzMsg::WarnFileExists, L"File: %1!s! already exists.", NeverPauses},
    {QzMsg::WarnCannotOpenFile, L"Cannot open file: %1!s!"},
    {QzMsg::WarnCannotDelete, L"Could not delete file: %1!s!"},
    {QzMsg::WarnDataEnded, L"Unexpected end of compressed data!"},
    {QzMsg::WarnSkippingEncrypted, L"Skipping encrypted file: %1!s!"},
    {QzMsg::WarnUnknownMethod, L"Unknown compression method for file: %1!s!"},
    {QzMsg::WarnArchiveBitNotCleared, L"Could not clear archive attribute on file: %1!s!"},
    {QzMsg::WarnWrongPassphrase, L"Incorrect passphrase for file: %1!s!"},
    {QzMsg::WarnInvalidTempFolder, L"Invalid temporary file directory: %1!s!"},
    {QzMsg::WarnArchiveAuthenticityFailed, L"Authenticity Verification Failed for the archive"},
    {QzMsg::WarnFileAuthenticityFailed, L"Authenticity Verification Failed for file: %1!s!"},
    {QzMsg::WarnFolderExists, L"Directory: %1!s! already exists.", NeverPauses},
    {QzMsg::WarnTemporaryNotRenamed, L"Can't rename temporary file. Saved as: %1!s!"},
    {QzMsg::WarnInvalidTemporary, L"Invalid temporary file. Original file unchanged."},
    {QzMsg::WarnCannotPatch, L"Can't patch file: %1!s!"},
    {QzMsg::WarnFileTooLarge, L"File is too large: %1!s!"},
    {QzMsg::WarnEmptyPassphrase, L"Empty passphrase, files will not be passphrase protected.",
     EncryptionWarning},
    {QzMsg::WarnCannotSignFile, L"Cannot sign file: %1!s!"},
    {QzMsg::WarnCannotSignDirectory, L"Cannot sign central directory!"},
    {QzMsg::WarnSignatureInvalid, L"Signature is invalid!"},
    {QzMsg::WarnCertificateNotTrusted, L"Certificate not trusted!"},
    {QzMsg::WarnCertificateExpired, L"Certificate expired!"},
    {QzMsg::WarnCertificateRevoked, L"Certificate was revoked!"},
    {QzMsg::WarnCertificateNotFound, L"Certificate not found: %1!s!"},
    {QzMsg::WarnBadData, L"Bad data in compressed stream"},
    {QzMsg::WarnAlgorithmUnavailable, L"Encryption algorithm is not available. Using: %1!s!"},
    {QzMsg::WarnNoRecipients, L"No recipients specified. Recipients will not be used.",
     EncryptionWarning},
    {QzMsg::WarnNameChanged, L"Invalid file name changed to: %1!s!"},
    {QzMsg::WarnCertificateCheckFailed, L"Certificate verification failed"},
    {QzMsg::WarnUnknownException, L"Unknown exception caught: Exception Code %1!s!"},
    {QzMsg::WarnRecipientNotFound, L"Recipient not found for file: %1!s!", EncryptionWarning},
    {QzMsg::WarnWrongPassphraseOrRecipient,
     L"Incorrect passphrase or recipient not found for file: %1!s!"},
    {QzMsg::WarnProblemReading, L"Problem reading .ZIP file: %1!s!"},
    {QzMsg::WarnCertificateAmbiguous, L"Multiple certificates found: %1!s!", EncryptionWarning},
    {QzMsg::WarnLdapConnect, L"Unable to connect to LDAP server: %1!s!"},
    {QzMsg::WarnLdapLogin, L"Unable to log into LDAP server: %1!s!"},
    {QzMsg::WarnCentralNeedsStrongEncryption,
     L"Central Directory can only be encrypted with strong \nencryption. Central Directory will "
     L"not be encrypted.",
     EncryptionWarning},
    {QzMsg::WarnNoPassphraseOrRecipient,
     L"You must specify -passphrase or -recipient to encrypt files!", EncryptionWarning},
    {QzMsg::WarnMailIncomplete,
     L"Must specify MailTo, MailFrom and MailServer to email the archive."},
    {QzMsg::WarnFtpSkipped, L"Skipping FTP file transfer because of encryption warning %1!s!."},
    {QzMsg::WarnMailSkipped, L"Skipping mail file transfer because of encryption warning %1!s!."},
    {QzMsg::WarnInstructionsNotAttached,
     L"Could not attach Unzip instructions to the email message."},
    {QzMsg::WarnInstructionsNotFound, L"Could not find Unzip instructions."},
    {QzMsg::WarnRecipientsWithoutMail,
     L"Some of the encryption recipients do not have email addresses!"},
    {QzMsg::WarnNoPrivateKey, L"VELBOR is unable to access the default user's private key."},
    {QzMsg::WarnLinkUnresolved, L"Unable to resolve link: %1!s!"},
    {QzMsg::WarnNotStrict,
     L"%1!s! does not pass the strict certificate checks, and will not be used."},
    {QzMsg::WarnNoUniqueArchive,
     L"%1!s! was not compressed, because a unique archive could not be created for it."},
    {QzMsg::WarnPolicy, L"Policy error - %1!s!, contact your system administrator"},
    {QzMsg::WarnChainNotNested, L"Certificate chain is not time nested"},
    {QzMsg::WarnPolicyConflict, L"Option '%1!s!' conflicts with current policy."},
    {QzMsg::WarnShredNotInstalled, L"File %1!s! not shredded - KORVANE Service not installed"},
    {QzMsg::WarnShredNotRunning, L"File %1!s! not shredded - KORVANE Service not running"},
    {QzMsg::WarnShredServiceError,
     L"File %1!s! not shredded - Error communicating with KORVANE Service"},
    {QzMsg::WarnShredFailed, L"Error shredding file: %1!s!"},
    {QzMsg::WarnExtendedAttributesTooLarge, L"Extended attributes exceed 64K for file: %1!s!"},
    {QzMsg::WarnNotFipsEncrypted,
     L"Skipping file that is not encrypted with a FIPS-approved algorithm: %1!s!"},
    {QzMsg::WarnSignatureNotFips,
     L"Signature cannot be verified, because it does not use a FIPS-approved algorithm."},
    {QzMsg::WarnInvalidOwner, L"Invalid owner: %1!s!"},
    {QzMsg::WarnInvalidGroup, L"Invalid group: %1!s!"},
    {QzMsg::WarnLdapError, L"LDAP error. Server: %1!s!, Error: %2!s!"},
    {QzMsg::WarnFileInUse,
     L"File: %1!s! is in use by another program. You might have problems opening the archived copy "
     L"if it is currently saving changes."},
    {QzMsg::WarnNoTimestamp, L"Unable to obtain timestamp: %1!s!"},
    {QzMsg::WarnEvidenceFailed, L"Evidence record verification failed"},
    {QzMsg::WarnEvidenceExpired, L"Evidence record has expired"},
    {QzMsg::WarnEvidenceIncomplete, L"Evidence record missing file signature(s)"},
    {QzMsg::WarnGroupItemNotFound, L"Recipient group item not found: %1!s!"},
    {QzMsg::WarnGroupNotFound, L"Recipient group '%1!s!' not found."},
    {QzMsg::WarnGroupItemExists, L"Recipient group item already exists: %1!s!"},
    {QzMsg::WarnRarEncryption, L"RAR encryption is not offered, skipping file: %1!s!"},
    {QzMsg::WarnStampNotVerifiable, L"Legacy authenticity stamp: present, not verifiable"},
    {QzMsg::WarnPGPMessageCut, L"OpenPGP message is cut short: %1!s!"},
    {QzMsg::WarnPGPMessageDamaged, L"OpenPGP message is damaged: %1!s!"},
    {QzMsg::WarnPGPSignatureFails, L"Signature fails over the data, file not kept: %1!s!"},
    {QzMsg::WarnPGPMessageModified,
     L"OpenPGP message fails its integrity check, it was modified: %1!s!"},
    {QzMsg::WarnPGPSignerUnknown, L"Unknown signer, no key ring holds the key: %1!s!"},
    {QzMsg::WarnPGPSignatureAlgorithm,
     L"Signature algorithm is not supported, signature not checked: %1!s!"},
    {QzMsg::WarnCertificateChecks, L"Certificate fails its checks: %1!s!"},
    {QzMsg::WarnAuthorityNotRecipient, L"CA certificate is not a recipient: %1!s!"},
    {QzMsg::WarnUsageNotSigning, L"Certificate key usage does not allow signing!"},
    {QzMsg::WarnRevocationUnknown, L"Certificate revocation could not be checked!"},
    {QzMsg::WarnListingDamaged,
     L"Archive %1!s! is damaged at %2!s!: the entries after it are not listed"},
    {QzMsg::WarnTarDataShort, L"Data of %1!s! ends before its size: the archive is cut or damaged"},
    {QzMsg::WarnTarSparse, L"GNU sparse member not supported, skipping file: %1!s!"},
    {QzMsg::WarnNameTooLong, L"Name too long (255 bytes a name, 4095 a path): %1!s!"},
    {QzMsg::WarnPrivilegedDropped,
     L"Set-id bits or owner not restored, the process may not set them: %1!s!"},
    {QzMsg::WarnEncryptedDataDamaged, L"Encryption record is cut or damaged: %1!s!"},
    {QzMsg::WarnOutsideTarget, L"Path leads outside the target folder, not extracted: %1!s!"},
    {QzMsg::WarnLinkOutside,
     L"Link target is absolute or leads outside the target folder, not extracted: %1!s!"},
    {QzMsg::WarnEncryptionFormatUnknown, L"Unknown encryption format for file: %1!s!"},
    {QzMsg::WarnReaderFailed, L"The archive reader failed on file: %1!s!"},
    {QzMsg::WarnTrailingGarbage, L"Trailing garbage after the compressed data ignored: %1!s!"},
    {QzMsg::WarnNameDamaged, L"Name or link target is damaged in the archive: %1!s!"},
    {QzMsg::WarnNameNotMatched, L"Name not matched: %1!s!"},
    {QzMsg::WarnVolumeMissing, L"Volume not found, what it holds is not read: %1!s!"},
    {QzMsg::WarnSpecialNotAsked,
     L"FIFO or device node not extracted: -permission allows it: %1!s!"},
    {QzMsg::WarnOptionWithoutEffect, L"%1!s! has no effect without %2!s!."},
    {QzMsg::WarnGroupMemberFile,
     L"A recipient group holds certificates of the stores, not files: %1!s!"},
    {QzMsg::WarnNoRootStore, L"No root certificate store was found in %1!s!."},
    {QzMsg::WarnCertificateStore, L"Certificate store: %1!s!."},
    {QzMsg::WarnWeakerEncryption,
     L"Entries are written with %1!s! encryption, weaker than the archive's %2!s!",
     EncryptionWarning},
    {QzMsg::WarnDuplicateNameKept,
     L"Duplicate name kept as stored: %1!s! (named %2!s! in this run)"},
    {QzMsg::WarnSignaturesRemoved, L"%1!s! removed, the run does not sign the archive: %2!s!"},
    {QzMsg::WarnTimestampRemoved, L"Timestamp removed, the run does not stamp the archive: %1!s!"},
};

// Also the size of the look-up array and the upper bound that flagsOf and qzMessageText check
// against, so a code above it counts as unknown everywhere.
constexpr int kLastCode = QzMsg::WarnTimestampRemoved;
// A row past kLastCode would be written outside the look-up below.
static_assert(
    [] {
        // Runs at compile time over the whole table: a row with a code that is too high stops the
        // build instead of writing past the array when the program first looks up a message.
        for (MessageRow const& row : kMessages)
            if (row.code > kLastCode) return false;
        return true;
    }(),
    "kLastCode names the highest code of the table");

// The causes of the codes the layers below fail with, a row per code or
// family of codes. The file-system rows read as the system's reason for the
// errno each code stands for, where the errno itself has not come along.
struct CauseRow {
    // Both ends belong to the range; a row for a single code repeats it.
    uint32_t first;
    uint32_t last;
    wchar_t const* text;
};

// qzFailureCause returns the first row that holds the code, so the order matters where ranges
// overlap: a wide range placed above a single code inside it would hide that code's own text. The
// texts are phrases without a capital or full stop of their own kind where they can be, because
// callers set them after a colon or in brackets.
constexpr CauseRow kCauses[] = {
    {QzErr::NotSupported, QzErr::NotSupported, L"not supported here"},
    {QzErr::OutOfMemory, QzErr::OutOfMemory, L"out of memory"},
    {QzErr::MissingObject, QzErr::MissingObject, L"a part the step needs is missing"},
    {QzErr::WrongKind, QzErr::WrongKind, L"an object of the wrong kind or state"},
    {QzErr::InvalidArgument, QzErr::InvalidArgument,
     L"a value or a record is not valid for the step"},
    {QzErr::Conversion, QzErr::Conversion, L"a name or text cannot be converted"},
    {QzErr::Unexpected, QzErr::Unexpected, L"a failure that gave no cause"},
    {QzErr::NotOpen, QzErr::NotOpen, L"the stream is not open"},
    {QzErr::ShortWrite, QzErr::ShortWrite, L"a write was cut short"},
    {QzErr::SegmentOpen, QzErr::SegmentOpen, L"a segment of the archive cannot be opened"},
    {QzErr::WriteTooLarge, QzErr::OpNotSupported, L"the stream does not allow the step"},
    {QzErr::FileUnclassified, QzErr::FileUnclassified, L"the file system refused the step"},
    {QzErr::FileExists, QzErr::FileExists, L"File exists"},
    {QzErr::FileNotFound, QzErr::PathNotFound, L"No such file or directory"},
    {QzErr::FileWrite, QzErr::FileWrite, L"a write to the file failed"},
    {QzErr::AccessDenied, QzErr::AccessDenied, L"Permission denied"},
    {QzFailureCode::ShareViolation, QzFailureCode::ShareViolation,
     L"the file is in use by another process"},
    {QzErr::ReadOnlyFileSystem, QzErr::ReadOnlyFileSystem, L"Read-only file system"},
    {QzErr::OutOfSpace, QzErr::OutOfSpace, L"No space left on device"},
    {QzErr::DeviceNotMade, QzErr::DeviceNotMade, L"the device node cannot be made"},
    {QzErr::LinkNotMade, QzErr::LinkNotMade, L"the link cannot be made"},
    {QzErr::FifoNotMade, QzErr::FifoNotMade, L"the FIFO cannot be made"},
    {QzErr::SystemInvalidArgument, QzErr::SystemInvalidArgument, L"Invalid argument"},
    {QzErr::QuotaExceeded, QzErr::QuotaExceeded, L"Disk quota exceeded"},
    {QzErr::TooManyLinks, QzErr::TooManyLinks, L"Too many levels of symbolic links"},
    {QzErr::FileTooLarge, QzErr::FileTooLarge, L"File too large"},
    {QzErr::SocketNotMade, QzErr::SocketNotMade, L"the socket cannot be made"},
    {QzErr::WaitTimeout, QzErr::WaitTimeout, L"the wait timed out"},
    {QzErr::IsFolder, QzErr::IsFolder, L"Is a directory"},
    {QzErr::SocketConnect, QzErr::SocketConnect, L"the connection failed"},
    {QzErr::NameTooLong, QzErr::NameTooLong, L"File name too long"},
    {QzErr::SourceChanged, QzErr::SourceChanged,
     L"it changed after it was read (its size or modification time differs) and is kept"},
    {QzErr::SourceReplaced, QzErr::SourceReplaced,
     L"another file or a link has taken its place since it was read; that is left alone"},
    {QzUUError::NameNotCarried, QzUUError::NameNotCarried,
     L"a begin line cannot carry a name with a line end, or with a blank at its start or end"},
    {QzErr::NotFolder, QzErr::NotFolder, L"Not a directory"},
    {QzCodecErr::EngineStart, QzCodecErr::EngineStart,
     L"the compressed data's header is refused, the data is damaged"},
    {QzCodecErr::EngineRun, QzCodecErr::EngineRun,
     L"the compressed data cannot be decoded, it is damaged"},
    {QzCodecErr::EngineFinish, QzCodecErr::EngineFinish,
     L"the compressed data does not end as it should, it is damaged"},
    {QzCodecErr::CorruptData, QzCodecErr::CorruptData, L"the compressed data is damaged"},
    {QzCodecErr::DataEnded, QzCodecErr::DataEnded, L"the compressed data ends too early"},
    {QzErr::CheckValue, QzErr::CheckValue,
     L"the check value of the data differs, the data is damaged"},
    {QzCertErr::StoreUnreadable, QzCertErr::StoreUnreadable,
     L"the certificate store cannot be opened or read"},
    {QzCertErr::StoreUnwritable, QzCertErr::StoreUnwritable,
     L"the certificate store cannot be written"},
    // The results of loading the administrator policy.
    {QzPolicyResult::NoFile, QzPolicyResult::NoFile, L"the policy file does not exist"},
    {QzPolicyResult::NotArchive, QzPolicyResult::NotArchive,
     L"the policy file cannot be read as a ZIP archive"},
    {QzPolicyResult::NotSigned, QzPolicyResult::NotSigned,
     L"the policy is not signed, or its signature or its signer's chain does not verify"},
    {QzPolicyResult::BadPolicy, QzPolicyResult::BadPolicy,
     L"the policy's policy.xml is missing or damaged"},
    {QzPolicyResult::BadKeys, QzPolicyResult::BadKeys,
     L"the policy's contingency_keys.p7b is empty or damaged"},
    {QzPolicyResult::BadSignerFile, QzPolicyResult::BadSignerFile,
     L"the trusted-signer file cannot be read or trusted"},
    {QzPolicyResult::UntrustedSigner, QzPolicyResult::UntrustedSigner,
     L"the policy's signer is not a trusted signer"},
    {QzPolicyResult::SignerCheck, QzPolicyResult::SignerCheck,
     L"the policy's signer fails the strict certificate checks"},
    {QzPolicyResult::SignerExpired, QzPolicyResult::SignerExpired,
     L"the policy's signer is outside its validity period"},
    {QzPolicyResult::SignerRevoked, QzPolicyResult::SignerRevoked,
     L"the policy's signer was revoked"},
    {QzPolicyResult::KeyCheck, QzPolicyResult::KeyCheck,
     L"a contingency key fails the strict certificate checks"},
    {QzPolicyResult::KeyExpired, QzPolicyResult::KeyExpired,
     L"a contingency key is outside its validity period"},
    {QzPolicyResult::KeyRevoked, QzPolicyResult::KeyRevoked, L"a contingency key was revoked"},
};

// The rows by code; null for a code without one.
std::array<MessageRow const*, kLastCode> const& table() {
    // Built once, at the first look-up; the language makes that initialisation happen only once
    // even when threads arrive together. Later calls just index it, so no lock is needed for
    // reading.
    static std::array<MessageRow const*, kLastCode> const rows = [] {
        // The empty braces set every slot to null. Codes between two rows that have no row
        // themselves keep that null, which the look-ups test for.
        std::array<MessageRow const*, kLastCode> t{};
        // Codes begin at 1 and slots at 0, hence the minus one: code 1 lies in slot 0 and
        // kLastCode in the last slot.
        for (MessageRow const& row : kMessages)
            t[row.code - 1] = &row;
        return t;
    }();
    return rows;
}

// A code outside the table, or in a gap of it, has no flags. For isFatalError this means that an
// unknown code does not end a reading command.
uint32_t flagsOf(int code) {
    if (code < 1 || code > kLastCode) return 0;
    MessageRow const* row = table()[code - 1];
    return row ? row->flags : 0;
}

// A report raised on a thread other than the main one, kept until reportDeferred replays it. It
// holds what the replay needs to call reportWarningMessage or reportError again with the same
// meaning.
struct DeferredReport {
    bool warning;
    int code;
    QzString text;  // the insert of an error, the formatted text of a warning
    // The QzReport bits of an error; 0 for a warning, whose replay does not read them.
    int flags;
    // Read for warnings only; the error forms store true.
    bool lineEnd;
};
// Guards the queue below, which worker threads fill while the main thread may be emptying it. It
// is held only for the push or the swap.
std::mutex deferredMutex;
std::vector<DeferredReport> deferred;

void defer(DeferredReport report) {
    std::lock_guard<std::mutex> lock(deferredMutex);
    deferred.push_back(std::move(report));
}

// Null, empty and unconvertible text all give an empty string, so a caller needs one test only.
// The char form of reportError passes such a result on as null, and the line then shows "<null>".
QzString widen(char const* text) {
    QzString out;
    if (text && *text) {
        QzBuffer buffer;
        if (wchar_t const* wide = qzCode2Unicode(buffer, text, QZ_COUNT_ALL, 0)) out = wide;
    }
    return out;
}

// The exit code only ever rises in severity: success, warning, error. A
// warning after an error keeps the error's code.
void recordWarningExit() {
    // Only the 0 of a run without trouble so far is replaced. The opposite direction is left to
    // finishError, which overwrites a warning's code with that of the error.
    if (g_exitCode == 0) g_exitCode = QzMsg::Warning;
}

}  // namespace

// Null for a code outside the table and for a gap in it alike. The report functions then print
// their prefix without a text, so the number still reaches the user.
wchar_t const* qzMessageText(int code) {
    if (code < 1 || code > kLastCode) return nullptr;
    MessageRow const* row = table()[code - 1];
    return row ? row->text : nullptr;
}

// Searches from the top on each call, which is enough for a path taken only on failure. Null means
// that the code has no words and the caller has to do with the number.
wchar_t const* qzFailureCause(uint32_t code) {
    for (CauseRow const& row : kCauses)
        if (code >= row.first && code <= row.last) return row.text;
    return nullptr;
}

// Prefers the system's own reason when an errno has come along, because it is more exact than the
// code, which may stand for a family of failures. With errno ENOENT the answer in the C locale is
// "No such file or directory" whatever the code is. Without an errno the cause table answers, and
// without a row there the result is empty.
QzString qzFailureWords(uint32_t code, unsigned int systemError) {
    if (systemError != 0) {
        char buffer[256];
        // The GNU form: the text may be the library's own, not the buffer.
        if (char const* reason = strerror_r(static_cast<int>(systemError), buffer, sizeof buffer)) {
            QzString const wide = widen(reason);
            // A reason that cannot be converted comes back empty from widen; the search then goes
            // on with the cause table instead of returning nothing.
            if (!wide.isEmpty()) return wide;
        }
    }
    wchar_t const* cause = qzFailureCause(code);
    return QzString(cause ? cause : L"");
}

// For messages whose insert is a code: 308 without a system error becomes "308 (the file is in use
// by another process)". A code without known words stays a bare number, with no empty brackets
// behind it.
QzString qzCodeWithCause(uint32_t code, unsigned int systemError) {
    QzString text;
    qzTextFormat(nullptr, text, L"%1!lu!", code);
    QzString const words = qzFailureWords(code, systemError);
    if (!words.isEmpty()) {
        text.append(L" (");
        text.append(words);
        text.append(L")");
    }
    return text;
}

namespace {

// The error line: "\n", the prefix, the table text formatted with the
// insert, "\n"; only the prefix for a code without text.
void printErrorLine(int code, QzTextInsert const& insert) {
    // Silences the line only. finishError sets the exit code and ends the run all the same, so a
    // quiet run still fails with the right code.
    if (!(consoleSettings().displayMask & QzDisplay::Error)) return;
    QzString line;
    qzTextFormat(nullptr, line, L"\nVELBOR: (E%1!lu!) ", static_cast<uint32_t>(code));
    // An abort has several sources that share one code, and only the words after the prefix tell
    // them apart. The closed pipe is tested first, then input that ended at a question, and only
    // what is left gets the table's text about control-c. The number in the prefix does not
    // change.
    if (code == QzMsg::UserAbort && g_pipeClosed) {
        // Not the user: the program reading the output went away.
        line.append(L"Output ended: the program reading it closed the pipe");
    } else if (code == QzMsg::UserAbort && !g_interrupted && g_pInput &&
               !g_pInput->unanswered().isEmpty()) {
        // The run ends for want of an answer, not for an interrupt: the
        // exit code stays, the cause is named.
        QzString body;
        qzTextFormat(nullptr, body, L"Input ended with no answer to: %1!s!",
                     g_pInput->unanswered().c_str());
        line.append(body);
    } else if (wchar_t const* text = qzMessageText(code)) {
        QzString body;
        // An error text has a single insert, so a text in the error range may use %1 but not %2.
        // Two inserts are possible for warnings only.
        qzTextVFormat(nullptr, body, text, std::span<QzTextInsert const>(&insert, 1));
        line.append(body);
    }
    line.append(L"\n");
    printError(line, false, static_cast<unsigned int>(code));
}

}  // namespace

// Prints the line and nothing more: the exit code and the end of the run belong to finishError.
// The insert is escaped here, since it is often a file name, which may hold control characters
// that would otherwise act on the terminal.
void reportErrorMessage(int code, wchar_t const* insert) {
    QzString const escaped = qzConsoleEscape(insert ? insert : L"");
    printErrorLine(code, static_cast<wchar_t const*>(escaped));
}

// For texts whose field is a number, such as the %1!lu! of Compat204TooManyFiles. A number holds
// nothing to escape.
void reportErrorMessage(int code, unsigned int number) {
    printErrorLine(code, number);
}

// Tells whether an error reported with QzReport::Fatal really ends the run; the flag alone is not
// enough. The commands that only read go on to the next item after most errors, so one missing
// archive does not stop the others. While extracting, FileNotFound therefore returns false, but
// DiskFull, which has EndsReading, returns true. Any command that is not listed ends at every such
// error.
bool isFatalError(int code) {
    ConsoleSettings const& s = consoleSettings();
    // Tested before the command, so that in this state every code is fatal, even for a reading
    // command.
    if (s.parseMode != 0) return true;
    switch (s.command) {
        case QzCommand::Console:
        case QzCommand::Extract:
        case QzCommand::Print:
        case QzCommand::Test:
        case QzCommand::View:
            return (flagsOf(code) & MessageFlag::EndsReading) != 0;
        default:
            return true;
    }
}

namespace {

// The stop that a failed write of the console's output asked for is
// reported as that failure: where the output went and why it failed.
bool reportOutputFailure(int flags) {
    // Returns true when it has reported in place of the abort, and finishError must then print
    // nothing more. Neither code used here is UserAbort, so the nested report does not come back
    // to this function.
    ConsoleOutputFailure const failure = consoleOutputFailure();
    if (failure.error == 0) return false;
    int const error = failure.error;
    // No space, no quota and a file grown too large are one case for the user and share the
    // disk-full message; other errors are named with the system's reason.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        reportError(QzMsg::DiskFull, failure.where.c_str(), flags);
        return true;
    }
    // Builds the place and the reason into one insert, for example "name: Input/output error" for
    // EIO in the C locale. The code passed along is 0, since the errno supplies the words.
    QzString named = failure.where;
    named.append(L": ");
    named.append(qzFailureWords(0, static_cast<unsigned int>(error)));
    reportErrorAs(QzMsg::CannotOpenForWrite, L"Cannot write to %1!s!", named.c_str(), flags);
    return true;
}

// Steps 2 to 8 of an error report, with the insert already chosen.
template <class Print>
void finishError(int code, int flags, bool memorySubstitution, Print printLine) {
    // Must come first: an abort that began as a failed write would otherwise be printed as the
    // user's doing and leave the wrong exit code.
    if (code == QzMsg::UserAbort && reportOutputFailure(flags)) return;
    // Cleared ahead of the print, so that the abort's own line is already written with it off.
    if (code == QzMsg::UserAbort) g_more = false;
    // From here on the new code counts for everything: the text, the exit code and the test for a
    // fatal error. An allocation failure that shows up as some other error is thus reported as
    // what it is, and since OutOfMemory has EndsReading, it also ends a reading command. printLine
    // takes the code as a parameter because of this change.
    if (memorySubstitution && g_memAbort) code = QzMsg::OutOfMemory;
    printLine(code);
    if (flags & QzReport::Help) {
        // Has a second effect below: Help is not one of the reading commands, so isFatalError now
        // returns true, and a fatal error that shows the help ends the run whatever the command
        // was before.
        consoleSettings().command = QzCommand::Help;
        printHelp(0);
    }
    // Overwrites without comparing, so the last error wins over earlier errors and warnings. It is
    // set even when the run goes on, and a reading command that skipped an archive keeps the code
    // for its end.
    g_exitCode = code;
    if ((flags & QzReport::Fatal) && isFatalError(code)) qzConsoleExit(g_exitCode);
}

// Step 1: code 0 ends the run. Returns the code to report.
int endOfRun(int code) {
    // Any other code passes through unchanged. EndOfRun is a request rather than a message: it
    // either leaves through qzConsoleExit, which does not return, or is replaced by the code of
    // the error that really applies.
    if (code != QzMsg::EndOfRun) return code;
    // Tested first, so that a run stopped halfway does not end as a success because some files
    // were already done.
    if (g_abort) return QzMsg::UserAbort;
    ConsoleSettings& s = consoleSettings();
    // A file command that processed nothing is an error, NoFilesProcessed; one processed file is
    // enough to leave with 0. A missing driver counts as nothing processed.
    if (s.fileCommand) {
        if (s.driver && s.driver->processedCount() != 0) qzConsoleExit(0);
        return QzMsg::NoFilesProcessed;
    }
    qzConsoleExit(0);
}

}  // namespace

void reportError(int code, wchar_t const* text, int flags) {
    // Queued before endOfRun is asked, because that may end the process, which only the main
    // thread should do. The state it looks at is then that of the replay, not that of the moment
    // the worker raised the report.
    if (!qzConsoleOnMainThread()) {
        defer({false, code, QzString(text), flags, true});
        return;
    }
    code = endOfRun(code);
    // A text with a field needs something to put there; "Cannot open file: %1!s!" without an
    // insert prints "Cannot open file: <null>". Texts without a field are not affected.
    wchar_t const* insert = text && *text ? text : L"<null>";
    finishError(code, flags, true, [&](int shown) { reportErrorMessage(shown, insert); });
}

void reportError(int code, char const* text, int flags) {
    QzString const wide = widen(text);
    reportError(code, wide.isEmpty() ? nullptr : wide.c_str(), flags);
}

// The short form for errors without an insert. It asks for the end of the run, which a reading
// command still outlives when the code has no EndsReading.
void reportError(int code) {
    reportError(code, static_cast<wchar_t const*>(nullptr), QzReport::Fatal);
}

// Prints the caller's words under a code of the table, for cases where the table's text would
// mislead; the exit code and the test for a fatal error follow the code. The format takes one
// %1!s!. EndOfRun is not resolved on this path, so it needs a code that stands for a real error.
void reportErrorAs(int code, wchar_t const* format, wchar_t const* insert, int flags) {
    QzString body;
    qzTextFormat(nullptr, body, format,
                 static_cast<wchar_t const*>(qzConsoleEscape(insert ? insert : L"")));
    if (!qzConsoleOnMainThread()) {
        // Replayed later with the table's text.
        defer({false, code, QzString(insert), flags, true});
        return;
    }
    // Memory substitution is off because the body was formatted for this code above: swapping the
    // code would print the out-of-memory number before words about something else.
    finishError(code, flags, false, [&](int shown) {
        if (!(consoleSettings().displayMask & QzDisplay::Error)) return;
        QzString line;
        qzTextFormat(nullptr, line, L"\nVELBOR: (E%1!lu!) ", static_cast<uint32_t>(shown));
        line.append(body);
        line.append(L"\n");
        printError(line, false, static_cast<unsigned int>(shown));
    });
}

// Both kinds share the code, and so the exit code. Only the words differ, since the table's text
// speaks of a .ZIP file and would be wrong for another format.
void reportSegmentedArchive(bool zip) {
    if (zip)
        reportError(QzMsg::SegmentedArchive);
    else
        reportErrorAs(QzMsg::SegmentedArchive,
                      L"Can't modify a multi-volume archive, or one cut short", nullptr,
                      QzReport::Fatal);
}

void reportError(int code, unsigned int number, int flags) {
    if (!qzConsoleOnMainThread()) {
        QzString text;
        qzTextFormat(nullptr, text, L"%1!lu!", number);
        defer({false, code, text, flags, true});
        return;
    }
    code = endOfRun(code);
    // The number form keeps its code even when memory ran out.
    finishError(code, flags, false, [&](int shown) { reportErrorMessage(shown, number); });
}

// Every warning ends up here with its text already formatted and escaped. The order of the steps
// counts: the line is shown before the pause that refers to it, and the pause comes before the
// exit code, so that Esc ends the run as an abort before the warning is recorded.
void reportWarningMessage(int code, wchar_t const* text, bool lineEnd) {
    if (!qzConsoleOnMainThread()) {
        defer({true, code, QzString(text), 0, lineEnd});
        return;
    }
    ConsoleSettings& s = consoleSettings();
    // Warnings have two numberings. The flags are looked up by the full code, while the printed
    // number, the warnPrompt and warnError lists and the remembered encryption warning count from
    // FirstWarning. Mixing the two would test the wrong warning.
    int const number = code - QzMsg::FirstWarning;
    QzString line(L"\n");
    QzString prefix;
    qzTextFormat(nullptr, prefix, L"VELBOR: (W%1!lu!) Warning! ", static_cast<uint32_t>(number));
    line.append(prefix);
    if (text) line.append(text);
    if (lineEnd) line.append(L"\n");
    printError(line, true, static_cast<unsigned int>(number));

    // Keeps a number outside the lists from being used as an index; such a warning obeys only the
    // settings that hold for all warnings.
    bool const listed = number >= 0 && static_cast<size_t>(number) < s.warnPrompt.size();
    // Bit 0x40 pauses at every warning, warnPrompt at chosen numbers. NeverPauses outranks both,
    // so an "already exists" warning does not stop for a key even when its number is listed.
    bool const pause = !(flagsOf(code) & MessageFlag::NeverPauses) &&
                       ((s.flags & 0x40) || (listed && s.warnPrompt.test(number)));
    if (pause) {
        // A pause that cannot be answered ends the run instead of being skipped. InputNotAllowed
        // has EndsReading, so this holds for reading commands too, and the code below is reached
        // only with input allowed.
        if (!(s.displayMask & QzDisplay::Input))
            reportError(QzMsg::InputNotAllowed, static_cast<wchar_t const*>(nullptr),
                        QzReport::Fatal);
        if (!g_pInput) throw QzException(QzErr::MissingObject);
        // Keys typed ahead go before the pause shows. Input that has ended
        // (LF) leaves no one to continue: the run ends as with Esc.
        g_pInput->beforePrompt();
        printErrorFormat(L"\nPause - Press Space to continue, <C> to cancel pause or Esc to abort");
        char const key = g_pInput->keyOf(" Cc", L"Pause - Press Space to continue");
        printErrorNewLine();
        if (key == 27 || key == '\n') {
            // Has to be set before the report: endOfRun turns EndOfRun into UserAbort only when it
            // finds g_abort set, and without it the run could leave with exit code 0.
            g_abort = true;
            reportError(QzMsg::EndOfRun, static_cast<wchar_t const*>(nullptr), QzReport::Fatal);
        } else if (key == 'C' || key == 'c') {
            // Clears the pause for all warnings only. A number listed in warnPrompt pauses again
            // the next time it comes up.
            s.flags &= static_cast<uint8_t>(~0x40);
        }
    }
    recordWarningExit();
    // Bit 0x80 makes every warning an error, warnError the chosen numbers. WarningAsError has
    // EndsReading, so no command goes on after it; its code replaces the warning's exit code
    // recorded just before.
    if ((s.flags & 0x80) || (listed && s.warnError.test(number)))
        reportError(QzMsg::WarningAsError, static_cast<wchar_t const*>(nullptr), QzReport::Fatal);
    // Reached only when the run goes on. A later encryption warning replaces an earlier one, so
    // the setting names the last of them.
    if (flagsOf(code) & MessageFlag::EncryptionWarning)
        s.encryptionWarning = static_cast<uint16_t>(number);
}

// Formats the table's text and passes it on. A code without a text still prints its number. The
// insert is escaped before it is formatted in, so the line feeds that belong to the table's text
// stay as they are.
void reportWarning(int code, wchar_t const* insert, bool lineEnd) {
    QzString text;
    if (wchar_t const* format = qzMessageText(code)) {
        QzString const escaped = qzConsoleEscape(insert ? insert : L"");
        qzTextFormat(nullptr, text, format, static_cast<wchar_t const*>(escaped));
    }
    reportWarningMessage(code, text, lineEnd);
}

void reportWarning(int code) {
    reportWarning(code, static_cast<wchar_t const*>(nullptr), true);
}

// For texts with two fields: the first insert fills %1 and the second %2, whatever their order in
// the text. Each is escaped by itself, and a null one becomes empty rather than "<null>".
void reportWarning(int code, wchar_t const* insert, wchar_t const* insert2, bool lineEnd) {
    QzString text;
    if (wchar_t const* format = qzMessageText(code)) {
        QzString const first = qzConsoleEscape(insert ? insert : L"");
        QzString const second = qzConsoleEscape(insert2 ? insert2 : L"");
        qzTextFormat(nullptr, text, format, static_cast<wchar_t const*>(first),
                     static_cast<wchar_t const*>(second));
    }
    reportWarningMessage(code, text, lineEnd);
}

void reportWarning(int code, char const* insert, bool lineEnd) {
    QzString const wide = widen(insert);
    reportWarning(code, wide.c_str(), lineEnd);
}

// Does nothing on a worker thread, where the replay would only queue the reports again. Reports
// queued during the replay wait for the next call, so a call is needed after the last worker has
// finished.
void reportDeferred() {
    if (!qzConsoleOnMainThread()) return;
    std::vector<DeferredReport> pending;
    {
        std::lock_guard<std::mutex> lock(deferredMutex);
        // Takes the whole queue at once and lets go of the lock before anything is printed. A
        // report may wait for a key or end the run, and a worker that has something to queue must
        // not be held up by that.
        pending.swap(deferred);
    }
    // The threads that raised them ran side by side: the warnings come in
    // one order whatever the threads' timing, by number and text, and
    // before any error, which may end the run.
    auto const firstError = std::stable_partition(
        pending.begin(), pending.end(), [](DeferredReport const& r) { return r.warning; });
    // Covers the warnings only, up to firstError. The errors behind them keep the order in which
    // they were queued, thanks to the stable partition. An error followed by the warnings "b" and
    // "a" of one code is replayed as "a", "b", error.
    std::sort(pending.begin(), firstError, [](DeferredReport const& a, DeferredReport const& b) {
        if (a.code != b.code) return a.code < b.code;
        return QzString::compare(a.text.c_str(), b.text.c_str()) < 0;
    });
    // Now on the main thread, each report takes its full course, with pauses, exit code and a
    // possible end of the run. An error that ends the run leaves the errors after it unprinted.
    for (DeferredReport const& r : pending) {
        if (r.warning)
            reportWarningMessage(r.code, r.text, r.lineEnd);
        else
            reportError(r.code, r.text.isEmpty() ? nullptr : r.text.c_str(), r.flags);
    }
}
