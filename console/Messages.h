#pragma once
// The message table, the error and warning lines, the exit code, which
// errors end the run, and the user's warning configuration (pause, or treat
// as an error).
#include <cstdint>

#include "foundation/object/QzString.h"

// The message codes: errors below FirstWarning, which are also the exit
// codes, and warnings from it on (shown as W and the code less
// FirstWarning). The numbers are those of the message table and never change.
namespace QzMsg {
// reportError of it ends the run: with 255 after an abort, else with 0 when
// a file command processed something, else with 9.
constexpr int EndOfRun = 0;
constexpr int Warning = 1;
constexpr int AmbiguousOption = 2;
constexpr int AmbiguousSubOption = 3;
constexpr int UnknownOption = 4;
constexpr int UnknownSubOption = 5;
constexpr int NoZipFile = 6;
constexpr int CannotCreate = 7;
constexpr int NothingToDo = 8;
constexpr int NoFilesProcessed = 9;
constexpr int NoFilesToDelete = 10;
constexpr int DiskFull = 11;
constexpr int FileNotFound = 12;
constexpr int CannotOpenFile = 13;
constexpr int CannotCreateArchive = 14;
constexpr int TemporarySavedAs = 15;
constexpr int CannotOpenForWrite = 16;
constexpr int EncryptFailed = 17;
constexpr int ListFileUnreadable = 18;
constexpr int ExtractAborted = 19;
constexpr int CompressAborted = 20;
constexpr int SegmentedArchive = 21;
constexpr int NotRemovable = 22;
constexpr int SubOptionTooLong = 23;
constexpr int Unexpected = 24;
constexpr int Compat204Conflict = 27;
constexpr int ShareViolation = 28;
constexpr int MissingSubOption = 29;
constexpr int InvalidArchive = 34;
constexpr int RarEncryption = 35;
constexpr int MethodNotSupported = 58;
constexpr int EncodeFailed = 65;
constexpr int CertificateFileUnreadable = 71;
constexpr int InputNotAllowed = 72;
constexpr int WarningAsError = 73;
constexpr int SortConflict = 74;
constexpr int CannotDecryptArchive = 75;
constexpr int AltConfigUnreadable = 76;
constexpr int SingleItemArchive = 77;
constexpr int FtpFailed = 78;
constexpr int MailFailed = 79;
constexpr int AntiVirusFailed = 80;
constexpr int VirusDetected = 81;
constexpr int TooManyRecipients = 82;
constexpr int SfxIncompatible = 83;
constexpr int PolicyFatal = 84;
constexpr int NoStrictCertificates = 85;
constexpr int NotSignedByVerifier = 86;
constexpr int CertificateNotFound = 87;
constexpr int CertificateAmbiguous = 88;
constexpr int PolicyRequiresEncryption = 89;
constexpr int PolicyRequiresSigning = 90;
constexpr int PolicyRequiresZipOrPgp = 91;
constexpr int Timeout = 92;
constexpr int TimestampFailed = 93;
constexpr int TimestampedArchive = 94;
// Recipients with traditional encryption, which only a passphrase opens.
constexpr int TraditionalConflict = 98;
constexpr int AesConflict = 99;
constexpr int OutOfMemory = 100;
constexpr int ArchiveUnreadable = 103;
// Two inputs under one stored name; a name longer than the file system
// takes; an embedded archive nested deeper than the embedded road follows.
constexpr int DuplicateName = 120;
constexpr int NameTooLong = 121;
constexpr int EmbeddedTooDeep = 122;
constexpr int EntryNameTooLong = 123;  // an entry's path the archive's tree cannot take
constexpr int ZipReadErrors = 150;
constexpr int Compat204TooManyFiles = 155;
constexpr int Compat204FileTooLarge = 156;
constexpr int ArchiveNeedsNewerVersion = 157;
constexpr int ArchiveReadErrors = 158;
constexpr int FipsArchiveNotApproved = 200;
constexpr int FipsEncryptionNotApproved = 201;
constexpr int FipsHashNotApproved = 202;
constexpr int FipsInitFailed = 203;
constexpr int UserAbort = 255;
constexpr int FirstWarning = 256;
constexpr int WarnCannotCreate = 257;
constexpr int WarnIllegalPath = 258;
constexpr int WarnFileNeedsNewerVersion = 259;
constexpr int WarnCrcFailed = 260;
constexpr int WarnFileExists = 263;
constexpr int WarnCannotOpenFile = 264;
constexpr int WarnCannotDelete = 265;
constexpr int WarnDataEnded = 268;
constexpr int WarnSkippingEncrypted = 269;
constexpr int WarnUnknownMethod = 274;
constexpr int WarnArchiveBitNotCleared = 275;
constexpr int WarnWrongPassphrase = 276;
constexpr int WarnInvalidTempFolder = 277;
constexpr int WarnArchiveAuthenticityFailed = 278;
constexpr int WarnFileAuthenticityFailed = 279;
constexpr int WarnFolderExists = 282;
constexpr int WarnTemporaryNotRenamed = 285;
constexpr int WarnInvalidTemporary = 286;
constexpr int WarnCannotPatch = 288;
constexpr int WarnFileTooLarge = 291;
constexpr int WarnEmptyPassphrase = 292;
constexpr int WarnCannotSignFile = 293;
constexpr int WarnCannotSignDirectory = 294;
constexpr int WarnSignatureInvalid = 295;
constexpr int WarnCertificateNotTrusted = 296;
constexpr int WarnCertificateExpired = 297;
constexpr int WarnCertificateRevoked = 298;
constexpr int WarnCertificateNotFound = 299;
constexpr int WarnBadData = 301;
constexpr int WarnAlgorithmUnavailable = 302;
constexpr int WarnNoRecipients = 303;
constexpr int WarnNameChanged = 304;
constexpr int WarnCertificateCheckFailed = 308;
constexpr int WarnUnknownException = 309;
constexpr int WarnRecipientNotFound = 312;
constexpr int WarnWrongPassphraseOrRecipient = 313;
constexpr int WarnProblemReading = 314;
constexpr int WarnCertificateAmbiguous = 315;
constexpr int WarnLdapConnect = 316;
constexpr int WarnLdapLogin = 317;
constexpr int WarnCentralNeedsStrongEncryption = 318;
constexpr int WarnNoPassphraseOrRecipient = 319;
constexpr int WarnMailIncomplete = 324;
constexpr int WarnFtpSkipped = 325;
constexpr int WarnMailSkipped = 326;
constexpr int WarnInstructionsNotAttached = 327;
constexpr int WarnInstructionsNotFound = 328;
constexpr int WarnRecipientsWithoutMail = 329;
constexpr int WarnNoPrivateKey = 330;
constexpr int WarnLinkUnresolved = 331;
constexpr int WarnNotStrict = 332;
constexpr int WarnNoUniqueArchive = 333;
constexpr int WarnPolicy = 334;
constexpr int WarnChainNotNested = 335;
constexpr int WarnPolicyConflict = 337;
constexpr int WarnShredNotInstalled = 338;
constexpr int WarnShredNotRunning = 339;
constexpr int WarnShredServiceError = 340;
constexpr int WarnShredFailed = 341;
constexpr int WarnExtendedAttributesTooLarge = 342;
constexpr int WarnNotFipsEncrypted = 343;
constexpr int WarnSignatureNotFips = 344;
constexpr int WarnInvalidOwner = 345;
constexpr int WarnInvalidGroup = 346;
constexpr int WarnLdapError = 347;
constexpr int WarnFileInUse = 348;
constexpr int WarnNoTimestamp = 349;
constexpr int WarnEvidenceFailed = 350;
constexpr int WarnEvidenceExpired = 351;
constexpr int WarnEvidenceIncomplete = 352;
constexpr int WarnGroupItemNotFound = 353;
constexpr int WarnGroupNotFound = 354;
constexpr int WarnGroupItemExists = 355;
constexpr int WarnRarEncryption = 356;
// A legacy authenticity stamp, which cannot be checked here.
constexpr int WarnStampNotVerifiable = 357;
// An OpenPGP message that ends too soon, one whose packets or armour are
// damaged, and signed data that its signature fails.
constexpr int WarnPGPMessageCut = 364;
constexpr int WarnPGPMessageDamaged = 365;
constexpr int WarnPGPSignatureFails = 366;
// Encrypted data whose integrity check fails with the right key; a
// signature not checked for want of its signer's key or of its algorithm.
constexpr int WarnPGPMessageModified = 367;
constexpr int WarnPGPSignerUnknown = 368;
constexpr int WarnPGPSignatureAlgorithm = 369;
constexpr int WarnCertificateChecks = 370;      // a certificate of the run fails a check
constexpr int WarnAuthorityNotRecipient = 371;  // a CA of a recipient file, passed over
constexpr int WarnUsageNotSigning = 372;        // a signer whose key may not sign
constexpr int WarnRevocationUnknown = 373;      // revocation asked for, not decided
// A listing that ended on damage: the archive and the place.
constexpr int WarnListingDamaged = 374;
// A tar member whose data ends before its size.
constexpr int WarnTarDataShort = 375;
// A GNU sparse member, whose data is not read.
constexpr int WarnTarSparse = 376;
constexpr int WarnNameTooLong = 380;              // an entry's name the file system refuses
constexpr int WarnPrivilegedDropped = 381;        // set-id bits or owner not restored
constexpr int WarnEncryptedDataDamaged = 382;     // a strong-encryption record cut or wrong
constexpr int WarnOutsideTarget = 383;            // an entry's path leads out of the target
constexpr int WarnLinkOutside = 384;              // a link's target is absolute or leads out
constexpr int WarnEncryptionFormatUnknown = 385;  // a strong-encryption record of a later Format
constexpr int WarnReaderFailed = 386;     // the archive library failed on an item, no cause given
constexpr int WarnTrailingGarbage = 387;  // bytes other than zeros after a gzip file's data
constexpr int WarnNameDamaged = 388;      // an entry's stored name or link target is damaged
constexpr int WarnNameNotMatched = 389;   // a name given that no entry of the archive matches
// A volume of a set asked for and not given: input ended with no answer.
constexpr int WarnVolumeMissing = 390;
constexpr int WarnSpecialNotAsked = 391;      // a FIFO or device node no option asked for
constexpr int WarnOptionWithoutEffect = 392;  // an option given that another must go with
constexpr int WarnGroupMemberFile = 393;      // a certificate file given as a group's member
constexpr int WarnNoRootStore = 394;          // no root store where the stores are looked for
constexpr int WarnCertificateStore = 395;     // a store found that its certificates cannot serve
// An update's entries written with weaker encryption than the archive's.
constexpr int WarnWeakerEncryption = 396;
// An entry whose name another entry of the archive has: an update writes it
// back under that name, which the run gives a counter to tell them apart.
constexpr int WarnDuplicateNameKept = 397;
// What a copy of a signed archive leaves out when the run does not sign it,
// or signs it with no timestamp: said once for each file written.
constexpr int WarnSignaturesRemoved = 398;
constexpr int WarnTimestampRemoved = 399;
}  // namespace QzMsg

// Flags of reportError.
namespace QzReport {
constexpr int Fatal = 0x1;  // end the run when the error is fatal
constexpr int Help = 0x2;   // show the help screens after the message
}  // namespace QzReport

// The table text of a message code, null when it has none.
wchar_t const* qzMessageText(int code);

// What a failure code of the layers below means, in words: its family's
// row of the cause table, null for a code without one.
wchar_t const* qzFailureCause(uint32_t code);
// The words that follow a failure's name: the system's reason (strerror)
// where a system call failed with systemError, else the code's cause; ""
// when neither is known.
QzString qzFailureWords(uint32_t code, unsigned int systemError = 0);
// A code the message table has no row for, as a number followed by its
// words in parentheses when it has any: "402 (the compressed ...)".
QzString qzCodeWithCause(uint32_t code, unsigned int systemError = 0);

void reportError(int code, wchar_t const* text, int flags);
void reportError(int code, char const* text, int flags);
void reportError(int code);
void reportError(int code, unsigned int number, int flags);
// An error of code told in format (with insert as %1!s!) in place of the
// table's text, where the table's text would name the wrong cause; its
// exit code and whether it ends the run are code's.
void reportErrorAs(int code, wchar_t const* format, wchar_t const* insert, int flags);
void reportErrorMessage(int code, wchar_t const* insert);
// An archive of more than one volume asked to be modified; zip: a ZIP
// archive (readers of other formats also reach for a further volume when a
// single file is cut short).
void reportSegmentedArchive(bool zip);
void reportErrorMessage(int code, unsigned int number);
bool isFatalError(int code);
void reportWarningMessage(int code, wchar_t const* text, bool lineEnd);
void reportWarning(int code, wchar_t const* insert, bool lineEnd = true);
void reportWarning(int code);
// A warning whose text takes two inserts.
void reportWarning(int code, wchar_t const* insert, wchar_t const* insert2, bool lineEnd);
void reportWarning(int code, char const* insert, bool lineEnd);

// Reports made on another thread than the console's wait here, as codes and
// inserts, until the console's thread reports them (and decides on pauses,
// warnings configured as errors and the end of the run): the warnings by
// number and text, then the errors in the order they came.
void reportDeferred();
