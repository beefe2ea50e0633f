#pragma once
// The option-data ids: the option store's own numbering of its settings
// (distinct from the command line's option ids, QzOpt), which the option
// records, the option file and the command-line program share. One name
// each; the numbers are what stored option files carry and never change.
namespace QzOd {
constexpr unsigned int Compat204 = 0;
constexpr unsigned int Recurse = 1;
constexpr unsigned int Recurse2 = 2;
constexpr unsigned int Utf8 = 3;
constexpr unsigned int NoExtended = 4;
constexpr unsigned int CDFirst = 5;
constexpr unsigned int CDEncrypt = 6;
constexpr unsigned int SpanForce = 7;
constexpr unsigned int Move = 8;
constexpr unsigned int AddMode = 9;
constexpr unsigned int ArchiveDate = 10;
constexpr unsigned int AddMask = 12;
constexpr unsigned int SpanFormat = 13;
constexpr unsigned int CreateEOL = 14;
constexpr unsigned int GeneralFlags = 15;
constexpr unsigned int ShortNames = 16;
constexpr unsigned int CreateOverwrite = 17;
constexpr unsigned int PathStorage = 18;
constexpr unsigned int SplitSize = 19;
constexpr unsigned int CompressProfileInUse = 20;
constexpr unsigned int TextFilter = 21;
constexpr unsigned int BinaryFilter = 22;
constexpr unsigned int CreateFilter = 23;
constexpr unsigned int AddFlags = 25;
constexpr unsigned int CryptAlg = 26;
constexpr unsigned int CryptOptions = 28;  // the encryption options word
constexpr unsigned int PassphraseSwitch = 29;
constexpr unsigned int CertSwitch = 30;
constexpr unsigned int SmartCard = 31;
constexpr unsigned int StrictEncrypt = 32;  // strict checks of the recipients
constexpr unsigned int CrlEncrypt = 33;
constexpr unsigned int PassphraseMinimum = 34;  // the shortest passphrase a policy allows
constexpr unsigned int Passphrase = 46;
constexpr unsigned int KeyPassphrase = 47;
constexpr unsigned int SignMethods = 48;
constexpr unsigned int SignCertificate = 50;
constexpr unsigned int StrictSign = 51;  // strict check of the signing certificate
constexpr unsigned int CrlSign = 52;
constexpr unsigned int KeepPaths = 53;
constexpr unsigned int LowerCase = 54;
constexpr unsigned int UpperCase = 55;
constexpr unsigned int Crl = 57;
constexpr unsigned int ExtractMode = 58;
constexpr unsigned int Permissions = 59;
constexpr unsigned int ExtractMask = 60;
constexpr unsigned int ExtractEOL = 61;
constexpr unsigned int StoreIds = 62;
constexpr unsigned int ExtractOverwrite = 63;
constexpr unsigned int Dates = 64;
constexpr unsigned int ExtractFilter = 65;
constexpr unsigned int ExtractFlags = 67;
constexpr unsigned int Locale = 68;
constexpr unsigned int NoArchiveExt = 69;
constexpr unsigned int Embedded = 70;
constexpr unsigned int NoFix = 71;
constexpr unsigned int WarnError = 72;
constexpr unsigned int WarnPrompt = 73;
constexpr unsigned int MoveArchive = 74;
constexpr unsigned int Substitution = 75;
constexpr unsigned int PromptPassphrase = 76;
constexpr unsigned int CommentMode = 77;
constexpr unsigned int DisplayMask = 78;
constexpr unsigned int EncodeType = 79;
constexpr unsigned int HeaderText = 80;
constexpr unsigned int PageLength = 81;
constexpr unsigned int Priority = 82;
constexpr unsigned int Recipients = 83;  // the saved -recipient values
constexpr unsigned int Sort = 84;
constexpr unsigned int ViewStyle = 85;
constexpr unsigned int VerifySigners = 102;  // the saved -verifysigner values
constexpr unsigned int LogFlags = 113;
constexpr unsigned int SnmpServer = 114;
constexpr unsigned int MailServer = 120;
constexpr unsigned int MailSender = 123;
constexpr unsigned int MailFlags = 127;
constexpr unsigned int FileWipe = 128;
constexpr unsigned int Temp = 129;
constexpr unsigned int AvProgram = 130;
constexpr unsigned int AvArguments = 131;
constexpr unsigned int Timeout = 134;
constexpr unsigned int Fips = 135;
constexpr unsigned int Stream = 136;
constexpr unsigned int Owner = 142;
constexpr unsigned int AltStreamAdd = 154;
constexpr unsigned int AltStreamExtract = 155;
constexpr unsigned int StrictFlagsEncrypt = 159;
constexpr unsigned int StrictFlagsSign = 160;
constexpr unsigned int NoExtendedPGP = 176;
constexpr unsigned int CryptAlgPGP = 179;
constexpr unsigned int CryptOptionsPGP = 181;
constexpr unsigned int PassphraseSwitchPGP = 182;
constexpr unsigned int CertSwitchPGP = 183;
constexpr unsigned int SignCertificatePGP = 186;
constexpr unsigned int RecipientsPGP = 188;
constexpr unsigned int Armour = 190;
constexpr unsigned int VerifySignersPGP = 191;
constexpr unsigned int Authenticate = 192;
constexpr unsigned int ArchiveOverwrite = 194;
constexpr unsigned int UsePGPName = 195;
}  // namespace QzOd

// The add modes, values of QzOd::AddMode.
namespace QzAddMode {
constexpr unsigned int All = 0;
constexpr unsigned int Freshen = 1;
constexpr unsigned int Update = 4;
}  // namespace QzAddMode
