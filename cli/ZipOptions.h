#pragma once
// The option set of one run of velborc: the command, the syntax, which
// options the user gave, the values the front end keeps in native form, the
// run's option store, and the accessors through which the command driver
// reads all of it. The parse, the option processors, the checks, the
// persistence and the archive set-up are in the ZipOptions*.cpp files.
#include <sys/types.h>

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/CompressionChoices.h"
#include "cli/DeliveryChoices.h"
#include "cli/EncryptionChoices.h"
#include "cli/MethodEdits.h"
#include "cli/QzDateText.h"
#include "cli/SelectionChoices.h"
#include "cli/SigningChoices.h"
#include "console/ConsoleSettings.h"
#include "foundation/QzCertServices.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "options/groups/RecipientGroups.h"
#include "options/settings/CertStoreMgr.h"

class CLIOptionData;
class QzArchiveOptions;
class QzItemOptions;
class QzItemFilter;
class QzSession;
class QzCompressProfile;
class QzSfxOptionData;
struct QzOptionCall;
struct QzOptionRow;
struct QzWordRow;

// Run flags of the option object, one bit each. setDefault clears all but
// Header, ListConfiguration and Fips, then sets ArchiveExtension, Fix and
// Locale.
namespace QzRunFlag {
constexpr uint64_t Elapsed = 1ull << 0;
constexpr uint64_t Embedded = 1ull << 1;
constexpr uint64_t Encode = 1ull << 2;
constexpr uint64_t Move = 1ull << 3;
constexpr uint64_t Warning = 1ull << 4;
constexpr uint64_t Error = 1ull << 5;
constexpr uint64_t PromptTextMode = 1ull << 6;
constexpr uint64_t PromptPassphrase = 1ull << 7;
constexpr uint64_t Preview = 1ull << 8;
constexpr uint64_t Sfx = 1ull << 9;
constexpr uint64_t ArchiveExtension = 1ull << 10;
constexpr uint64_t Fix = 1ull << 11;
constexpr uint64_t Locale = 1ull << 12;
constexpr uint64_t Header = 1ull << 13;
constexpr uint64_t MoveArchive = 1ull << 14;
constexpr uint64_t Mail = 1ull << 15;
constexpr uint64_t Ftp = 1ull << 16;
constexpr uint64_t MailRecipients = 1ull << 17;
constexpr uint64_t HeaderPrinted = 1ull << 18;
constexpr uint64_t SfxLibrary = 1ull << 19;
constexpr uint64_t ArchiveEach = 1ull << 20;
constexpr uint64_t SaveAction = 1ull << 21;
constexpr uint64_t ListConfiguration = 1ull << 22;
constexpr uint64_t Fips = 1ull << 23;
constexpr uint64_t OwnerUid = 1ull << 24;
constexpr uint64_t OwnerGid = 1ull << 25;
constexpr uint64_t AlgStream = 1ull << 26;
constexpr uint64_t MultiThread = 1ull << 27;
constexpr uint64_t Stream = 1ull << 28;
constexpr uint64_t StreamNoOutput = 1ull << 29;
// Set when an Add updates an archive that exists (the archive line of the
// operation header); never cleared.
constexpr uint64_t ArchiveExists = 1ull << 30;
}  // namespace QzRunFlag

// The values a fresh option object and the negated options restore.
namespace QzOptionDefault {
constexpr uint32_t Overwrite = 4;         // prompt
constexpr uint32_t ArchiveOverwrite = 6;  // a numbered name for each archive
constexpr uint32_t AddMask = 0xffffffff;
constexpr uint32_t ExtractMask = 0xf1ffffff;  // no set-id or sticky bits
constexpr uint32_t CertStore = 0xf0001;       // "MY"
constexpr uint16_t Digests = 0x3f;            // every digest
constexpr uint32_t FileTypes = 0x80;          // regular files (QZ_FILTER_TYPE_FILE)
}  // namespace QzOptionDefault

// What an administrator policy locks (the lock bits of the run): an option
// that would change a locked setting is reported as a conflict instead.
namespace QzPolicyLock {
constexpr uint32_t Compression = 0x1;
constexpr uint32_t StrongEncryption = 0x2;
constexpr uint32_t Passphrase = 0x4;
constexpr uint32_t Hash = 0x8;
constexpr uint32_t SignMethods = 0x10;
constexpr uint32_t VirusScan = 0x20;
// The certificate configuration: its stores and directories.
constexpr uint32_t CertConfig = 0x40;
constexpr uint32_t CentralDirectory = 0x80;
constexpr uint32_t Wipe = 0x400;
constexpr uint32_t Encryption = 0x1000;
constexpr uint32_t Signing = 0x2000;
constexpr uint32_t Crl = 0x8000;
constexpr uint32_t Move = 0x4000000;
constexpr uint32_t Fips = 0x40000000;
}  // namespace QzPolicyLock

// The two warning sets of the option store: raised to errors, or pausing.
namespace QzWarnSet {
constexpr unsigned char Error = 0;
constexpr unsigned char Prompt = 1;
}  // namespace QzWarnSet

// True when root or the user owns the file and neither group nor others
// may write it: a file of the program's folder that may be believed.
bool qzTrustedProgramFile(QzString const& path);
// The fixed folder of the administrator policy (a build setting, ending in
// "/"); tests' programs set another.
void qzSetPolicyFolder(char const* folder);
std::string qzPolicyFolder();
// The policy file of the folder for this user and host.
void locatePolicy(QzString& result, char const* folder);
class QzCertStoreData;
class QzLdapConnectData;

class ZipOptions final : public QzImplements<QzObject> {
  public:
    enum PARSE_MODE : uint32_t { Native = 0, Ebs = 1, Pgp = 2 };

    // The one option object of a run, with one reference.
    static QzPtr<ZipOptions> create(QzSession* session, PARSE_MODE mode);
    ZipOptions(ZipOptions const&) = delete;
    ZipOptions& operator=(ZipOptions const&) = delete;

    // Answers nothing itself: the id goes to the option store (null while
    // there is none).
    void* getInterface(unsigned int id) override;

    // ---- Parse (native syntax) ----
    // Before the banner: the secrets of the command line (copied out, then
    // wiped from argv and masked in the record), the option file, the early
    // options. Returns 0 or the reported error's code.
    unsigned int preParseOptions(int argc, char** argv);
    // After the banner: args is argv + 1, ended by a null pointer. Runs the
    // validation and the implicit command when the parse succeeded.
    unsigned int parseOptions(char** args);
    // Between the two, before the log files open (each is emptied as it
    // opens): whether a log or error-log file is the archive that args
    // name, reported then as error 5 naming the option.
    bool logNamesArchive(char** args);
    // One command or option by id, through its row's handler; text is the
    // word without the option character (for messages), value the text
    // after "=" (null when none or empty). record writes the value into the
    // option store as well, report makes failures of list files visible.
    // Returns 0 or a message code (cli/OptionRows.cpp).
    unsigned int processOption(uint32_t id, char const* text, char const* value, bool record = true,
                               bool report = true);
    // The rows of the commands and options, and their handlers, which
    // reach the object's own values (cli/OptionRows.cpp).
    struct Rows;
    static std::span<QzOptionRow const> optionRows();

    // ---- Command predicates ----
    bool isFileCommand() const;
    bool isModifyCommand() const;
    // Throws 102 without an option store.
    bool isReadCommand() const;

    // ---- Specified options ----
    bool isOptionSpecified(uint32_t id) const;
    void setOptionSpecified(uint32_t id);
    bool isOptionChar(char c, bool dashToo) const {
        return c == optionCharacter || (dashToo && c == '-');
    }
    static wchar_t const* getOptionName(uint32_t id);
    static unsigned int searchOption(char const* word, uint32_t& id, uint32_t& flags);

    // ---- Option store by option-data id (each throws 102 without one) ----
    unsigned int getOptInt32(unsigned int id, uint32_t* value) const;
    unsigned int getOptInt64(unsigned int id, uint64_t* value) const;
    unsigned int getOptString(unsigned int id, wchar_t const** text) const;
    unsigned int setOptString(unsigned int id, wchar_t const* text);
    unsigned int setOptInt32(unsigned int id, uint32_t value);
    // The file-wipe mode (id 128) and the sort order (id 84), 0 unwritten.
    uint32_t getFileWipe() const;
    uint32_t getSort() const;
    // The policy's contingency keys; empty without a policy.
    QzPtr<QzCertificateStore> getContingencyKeyStore() const;
    CLIOptionData& data() const;  // 102 without an option store
    CLIOptionData* dataOrNull() const { return optionData.get(); }

    // ---- Name substitution ----
    // With the substitution setting on (id 75): the fields from now.
    void initSubstitution();
    // name with its template fields expanded (archive tokens empty); as it
    // stands with the setting off.
    QzString expandedName(QzString const& name) const;
    // Expands the archive name's template fields (archive tokens empty).
    // A "{id}" field without a job id is error 29 naming the field, and the
    // name stays as it is.
    void adjustTargetArchive();
    // Expands the archive-each destination folder's template fields
    // (archive tokens empty), before the folder is made; "{id}" as above.
    void adjustArchiveEachDestination();
    // The extraction folder, expanded for the archive at archivePath.
    void getSubstitutedExtractDestination(QzString& out, wchar_t const* archivePath);

    // ---- The run's values ----
    PARSE_MODE parseMode() const { return mode; }
    uint32_t command() const { return commandId; }
    void setCommand(uint32_t id);
    uint32_t helpTopic() const { return helpId; }
    uint32_t listCertStores() const { return certStoreSelection; }
    uint8_t versionPart() const { return version; }
    uint32_t addAttributeMask() const { return maskWord1; }
    uint32_t extractAttributeMask() const { return maskWord2; }
    uint32_t permissionValue() const { return permissions; }
    QzString const& headerText() const { return header; }
    QzString const& listFileName() const { return listFile; }
    uint32_t overwriteMode() const { return overwrite; }
    void setOverwriteMode(uint32_t mode) { overwrite = mode; }
    uint32_t archiveOverwriteMode() const { return archiveOverwrite; }
    void setArchiveOverwriteMode(uint32_t mode) { archiveOverwrite = mode; }
    // Narrow text with its NUL; empty when none was given.
    SimpleSecureBuffer const& passphrase() const { return passphraseBytes; }
    SimpleSecureBuffer const& keyPassphrase() const { return keyPassphraseBytes; }
    void setKeyPassphrase(char const* text);  // null or "" clears
    void setPassphrase(char const* text);     // null or "" clears
    QzString const& archive() const { return archiveName; }
    void setArchive(QzString const& name) { archiveName = name; }
    QzString const& destination() const { return extractDestination; }
    uint32_t archiveType() const { return type; }
    void setArchiveType(uint32_t value) { type = value; }
    bool flag(uint64_t bit) const { return (runFlags & bit) != 0; }
    void setFlag(uint64_t bit, bool on);
    uint8_t altStreamMode() const { return altStream; }
    uint32_t threadCount() const { return threads; }
    uid_t ownerUid() const { return uid; }
    gid_t ownerGid() const { return gid; }
    uint32_t embeddedProcess() const { return embedProcess; }
    uint32_t embeddedNoProcess() const { return embedNoProcess; }
    QzString const& printTarget() const { return printName; }
    FILE* printFile() const { return printOutput; }
    void setPrintFile(FILE* file);  // owned from then on
    std::string const& jobId() const { return job; }
    uint16_t deliveryWarning() const { return settings.encryptionWarning; }
    std::vector<QzString> const& files() const { return fileSpecs; }
    // A list file of file patterns was given on the command line
    // (it may have named none).
    bool fileListGiven() const { return listGiven; }
    std::vector<QzString>& files() { return fileSpecs; }
    std::vector<QzString> const& excludes() const { return excludePatterns; }
    QzString const& archiveEachDestination() const { return archiveEachDest; }
    QzString const& fixOutputName() const { return fixOutput; }
    uint32_t cryptAlgorithm() const { return cryptAlgorithmCopy; }
    QzString const& altConfigFile() const { return altConfig; }
    uint32_t fileTypeMask() const { return fileTypes; }
    QzString const& logFileName() const { return logFile; }
    QzString const& errorLogFileName() const { return errorLogFile; }
    void* formatter() const { return textFormatter; }
    uint32_t pathMode() const { return pathStorage; }
    uint32_t translateMode() const { return translate; }
    void setTranslateMode(uint32_t mode) { translate = mode; }
    QzString const& sfxName() const { return sfxNameText; }
    QzString const& sfxText() const { return sfxSecondText; }
    QzObject* sfxEngine() const { return sfxEngineObject.get(); }
    // The option whose entries the self-extractor's engine cannot extract
    // ("CD", "Recipient", "CryptAlgorithm"): entries of algorithm (0 none,
    // 1 traditional), encrypted for recipients, or under an encrypted
    // central directory; null when it can, or no self-extractor is made.
    wchar_t const* sfxCannotExtract(uint32_t algorithm, bool recipients,
                                    bool encryptedDirectory) const;
    void setSfxEngine(QzObject* engine) { sfxEngineObject = engine; }
    QzObject* sfxOptions() const { return sfxOptionsObject.get(); }
    void setSfxOptions(QzObject* options) { sfxOptionsObject = options; }
    QzObject* sfxLibrary() const { return sfxLibraryObject.get(); }
    void setSfxLibrary(QzObject* library) { sfxLibraryObject = library; }
    char optionChar() const { return optionCharacter; }
    char listChar() const { return listCharacter; }
    QzSession* session() const { return runSession.get(); }
    QzObject* policy() const { return policyObject.get(); }
    uint32_t policyCount() const { return contingencyKeys; }
    uint32_t policyResult() const { return policyLoadResult; }
    uint32_t policyLocks() const { return lockBits; }
    // What the run's directories and key servers hold for a recipient or
    // signer name ("e=" a mail address, "cn=" a common name, "kid=0x" or
    // "0x" an OpenPGP key id; without a prefix a name with "@" and a later
    // "." is a mail address): each directory's certificates that passed
    // the lookup's checks, and each key server's armoured key block when a
    // key of it names what was asked and can encrypt (sign) now. What a
    // server sent that fails its checks is warning 332, naming it; a
    // search that fails is warning 347.
    struct DirectoryFinds {
        std::vector<QzCertificatePtr> certificates;
        std::vector<QzBuffer> keyBlocks;
    };
    void searchDirectories(wchar_t const* name, bool signing, DirectoryFinds& found);
    QzItemFilter* itemFilter() const { return filter.get(); }
    uint32_t filterUsed() const { return negatedCriteria; }
    uint32_t commentMode() const { return comment; }
    uint32_t displayMask() const { return settings.displayMask; }
    QzCertificateStore* recipientStore() const { return recipients.get(); }
    // Whether the run encrypts what it adds: a passphrase given or to be
    // asked for, recipients, a saved passphrase that was ignored, or a
    // policy that locks encryption on.
    bool encryptionRequested() const;
    // The option file saved a passphrase that was ignored (others can read
    // the file, or it belongs to another user) and the command line names
    // none: the run would have encrypted with it, so it asks for one.
    bool savedPassphraseIgnored() const;
    QzCertificateStore* verifySignerStore() const { return verifySigners.get(); }
    QzString const& signerCertificateFile() const { return signerFile; }
    QzString const& keyFile() const { return keyFileName; }
    uint32_t inputWaitRounds() const { return settings.inputWait; }
    QzString const& groupName() const { return group; }
    QzString const& groupDescription() const { return groupText; }
    std::string const& groupArgument() const { return groupValue; }
    QzDateText& nameTemplate() { return dateText; }
    // The rules of -rename, in their order, for the renaming list.
    std::vector<QzString> const& renameRules() const { return renames; }
    std::vector<QzSecretRange> const& secrets() const { return secretRanges; }
    uint16_t digestSet() const { return digests; }
    QzString const& publicKeyring() const { return pgpPublicKeyring; }
    QzString const& secretKeyring() const { return pgpSecretKeyring; }
    ConsoleSettings& console() { return settings; }
    bool elapsed() const { return flag(QzRunFlag::Elapsed); }

    // The logs, mail, upload and virus scan of the run (cli/DeliveryChoices.h).
    DeliveryChoices& delivery() { return deliveryChoices; }
    using MailTexts = DeliveryChoices::MailTexts;
    // The compression options of the run (cli/CompressionChoices.h).
    CompressionChoices& compression() { return compressionChoices; }
    // The encryption options of the run (cli/EncryptionChoices.h).
    EncryptionChoices& encryption() { return encryptionChoices; }
    // The date, age and size criteria of the run (cli/SelectionChoices.h).
    SelectionChoices& selection() { return selectionChoices; }
    // The signing options of the run (cli/SigningChoices.h).
    SigningChoices& signing() { return signingChoices; }
    MailTexts const& mailTexts() const { return deliveryChoices.mailTexts(); }
    // ---- Set by the command driver ----
    // The embedded-archive road extracts into a folder of its own for a
    // while; a comment typed at the header prompt becomes the run's.
    void setDestination(QzString const& folder) { extractDestination = folder; }
    void setHeaderText(QzString const& text) { header = text; }

    // ---- Later steps of a run ----
    // Opens the self-extractor stub library when the run needs it (the
    // run flag SfxLibrary), lists its engines and selects the saved or the
    // default one; without a library file or the flag, none.
    void loadSfxLibrary();
    // Fills the archive options (and, in the other form, the item options)
    // for the run's command and archive type.
    void setup(QzArchiveOptions* options);
    void setup(QzItemOptions* options);
    // The FIPS 140 check of the run's signing and (checkEncryption)
    // encryption algorithm; reports and returns false when it fails.
    bool checkFIPS140(bool checkEncryption);
    // The administrator policy: loaded, proven and applied while the
    // options load (its result kept); checkPolicy reports a failed one
    // after the parse, false when the run must stop.
    unsigned int loadPolicy();
    bool checkPolicy();
    // Restores the defaults (option store included); saves the option file
    // (-configuration) and reports its own failure; prints the listing.
    void reset();
    bool save();
    // The configuration listing (cli/ConfigListing.cpp): the summary, the
    // one-line settings, the self-extractor and contingency-key sections
    // and the item filters; printLogInfo gives the Log (91) or LogError
    // line, printFilter one filter section.
    void print();
    void printLogInfo(uint32_t id);
    void printFilter(void* formatter, QzItemFilter* filter, bool compress);
    void printOneLineSettings();
    void printSfxSection();
    // The display name of an archive type ("ZIP", "TAR", ...), or its file
    // extension without a dot; null for a type without one.
    static wchar_t const* getArchiveTypeName(uint32_t type, bool extension);
    // The -embedded value word that names the archive types of mask (a
    // bit per type, as -embedded keeps them), in lower case; empty for none.
    static std::string embeddedTypeWord(uint32_t mask);
    // -archiveeach=<folder>: the folder as a full path ending in "/".
    void setArchiveEachDestination(char const* value);
    // Local date and time texts of the listings, in the locale's style or
    // the fixed one (cut to size).
    void formatDate(wchar_t* buffer, unsigned int size, QzDate const& date, bool longForm) const;
    void formatTime(wchar_t* buffer, unsigned int size, QzDate const& date, bool seconds) const;
    // The files kept between runs, in the home folder or the program's.
    enum OPTION_FILE : uint32_t { OptionsFile = 0, GroupFile = 1, LogProperties = 2 };
    // The path of a file of that kind; for another kind the folder alone.
    void getOptionFile(QzString& path, bool sessionFolder, OPTION_FILE kind) const;
    // The configuration and default commands: the options saved (after a
    // reset for -default), then where they went.
    void processConfiguration();
    // The whole file as one option's text, cut at limit bytes, or with limit
    // 0 (or no text) only whether it opens; the warning that it cannot be
    // opened when it does not and report.
    bool readSubOptionFile(char const* path, size_t limit, std::string* text, bool report);
    // The archive comment from a file, at most 16 KiB of it.
    bool readHeaderFile(char const* path, bool report);
    static constexpr size_t kHeaderFileLimit = 16384;
    // The check of the whole option set after the parse (with the implicit
    // command).
    void checkOptions();
    void takeIncludePatterns();
    // The configuration command's options into the option store, for
    // compression, extraction or both, asking where the command line does
    // not say (cli/ZipOptionsConfig.cpp); nothing with the default command.
    void checkConfigOptions();
    // Reads the option store anew: the AltConfig file, else the home
    // folder's, else the program folder's (sessionFolderOnly: only that),
    // else the defaults. False only for an AltConfig file that cannot be
    // read without the configuration command. Flags 0x1: the display mask
    // from the store; 0x2: the pager.
    bool load(unsigned int flags, bool sessionFolderOnly);

  private:
    ZipOptions(QzSession* session, PARSE_MODE mode);
    ~ZipOptions() override;
    void setDefault();
    void syncConsole();
    void syncHeaderLines(CLIOptionData& store);
    void syncContentFilters(CLIOptionData& store);
    unsigned int parseZIPOptions(char** args);
    unsigned int readListFile(char const* path, uint32_t id, bool record, bool report);
    void addBareWord(char const* word, bool& candidatePending, QzString& candidate);
    // False, with error 29 reported, when name has a "{id}" field and the
    // run no job id to put there (substitution on).
    bool jobFieldAnswered(QzString const& name);
    // What a word of the native command line is, by its first character.
    enum class WordKind { Skipped, Stream, Option, ListFile, Bare };
    WordKind kindOfWord(char const* argument) const;
    // The archive's name among args as the parse will take it (the first
    // bare word, a target's fields expanded); empty for a standard stream,
    // for one archive per input, and when none is named.
    QzString archiveWord(char** args) const;
    char const* secretValue(char const* argument) const;
    void loadInternalOptions();
    bool loadOptionFile(QzString const& path, bool programFolder);
    void takeSecrets(int argc, char** argv);
    unsigned int prePreParseZIPOptions(int argc, char** argv);
    unsigned int preParseZIPOptions(int argc, char** argv);
    // The PGP-style and EBS-style syntaxes (cli/ZipOptionsPgp.cpp,
    // cli/ZipOptionsEbs.cpp), which end in the same processOption calls.
    void takeCompatibilitySecrets(int argc, char** argv);
    unsigned int preParsePGPOptions(int argc, char** argv);
    unsigned int parsePGPOptions(char** args);
    // The steps of parsePGPOptions; each returns the code that ends the
    // parse, reported, or 0.
    struct PgpRun;
    unsigned int readPgpArguments(char** args, PgpRun& run);
    unsigned int takePgpCluster(char const* cluster, PgpRun& run);
    // One letter of the cluster (its option or command id): what the run
    // asks noted, or the option taken. notePgpLetter: true for a letter
    // that only says what the steps after the parse do.
    unsigned int takePgpLetter(uint32_t id, char const* letter, PgpRun& run);
    static bool notePgpLetter(uint32_t id, PgpRun& run);
    unsigned int takePgpValue(char const* letter, char const* value, PgpRun& run);
    // The first word is the input file, every further word a recipient.
    unsigned int takePgpWord(char const* word, PgpRun& run);
    // The command the letters imply, its passphrases, and a recipient
    // asked for when encrypting to keys names none.
    unsigned int settlePgpCommand(PgpRun const& run);
    unsigned int placePgpAdd(PgpRun const& run);
    void placePgpExtract(PgpRun const& run);
    unsigned int takePgpPassphrases(std::vector<char const*> const& given, bool encrypt, bool sign,
                                    bool conventional);
    unsigned int preParseEBSOptions(int argc, char** argv);
    unsigned int parseEBSOptions(char** args);
    unsigned int takeEbsInputs(std::vector<QzString> const& inputs);
    unsigned int compatibilityFailure(unsigned int result, char const* text);
    unsigned int askRecipient();
    void extractUnder(QzString const& output);
    void quietForStream(char const* word);
    void extractToStandardOutput();
    void checkCentralDirectoryEncryption();
    void checkCertificates();
    unsigned int notOffered(uint32_t id);
    // The steps of checkOptions (cli/ZipOptionsValidate.cpp).
    struct EncryptionChoice;
    void checkMail(CLIOptionData& store);
    void checkOptionsWithoutEffect(CLIOptionData& store);
    void checkStampMethod(CLIOptionData& store);
    EncryptionChoice encryptionChoice(CLIOptionData& store) const;
    void checkCompat204(CLIOptionData& store, EncryptionChoice const& choice);
    void checkAddEncryption(CLIOptionData& store, EncryptionChoice const& choice);
    void settleCommand(CLIOptionData& store);
    bool takeImplicitCommand();
    void mergeProfileSelection(CLIOptionData& store);
    bool storeParsedValues(CLIOptionData& store);
    void adjustForCommand(CLIOptionData& store);
    void normaliseDestination();
    void takeOwner(CLIOptionData& store);
    // The handlers of the rows that take more than a few lines
    // (cli/ZipOptionsProcess.cpp).
    unsigned int takeWarnings(QzOptionCall const& call, unsigned char set);
    void clearWarnings(unsigned char set);
    unsigned int takeThreads(char const* value);
    void setCommentMode(uint32_t mode);
    unsigned int takeHeader(char const* value);
    unsigned int takeEmbedded(char const* value);
    unsigned int takeSpan(char const* value);
    // The words and sizes takeSpan reads, for the help.
    static std::wstring spanWords();
    // The options that name certificates (cli/ZipOptionsCertificates.cpp).
    unsigned int takeRecipient(QzOptionCall const& call);
    unsigned int takeVerifySigner(QzOptionCall const& call);
    unsigned int takeSignerCertificate(QzOptionCall const& call);
    // The certificates of a file named with "#" added to target; error 71
    // with report when the file gives none. For recipients, certification
    // authorities are passed over with a warning, and a file of nothing
    // else is error 87.
    void addCertificateFile(char const* path, QzCertificateStore& target, unsigned int selection,
                            bool report, bool recipientsOnly = false);
    QzCertificateStore& memoryStore(QzPtr<QzCertificateStore>& store);
    // The certificate of a -verifysigner name, e-mail address or key
    // identifier from the local certificate database into target; error 87
    // with report when there is none; 5 for a key identifier of fewer
    // than 16 hexadecimal digits.
    unsigned int addTrustedSigner(char const* value, QzCertificateStore& target, bool report);
    // The saved recipients and signers to verify, taken as if given again.
    void replaySavedLists(bool report);
    // A recipient by name or by "group=" (cli/ZipOptionsCertificates.cpp).
    void addRecipientByName(wchar_t const* name, bool report);
    // Whether the name finds an encryption certificate of the kind the
    // archive does not take.
    bool findsOtherKind(wchar_t const* name, uint32_t strictFlags);
    void addRecipientGroup(wchar_t const* name, wchar_t const* value, bool report);

  public:
    // The recipient groups (cli/ZipOptionsGroups.cpp): the group commands
    // and options, and the groups read once per run.
    unsigned int takeGroupCommand(QzOptionCall const& call);
    unsigned int takeGroupDescription(QzOptionCall const& call);
    unsigned int takeGroupFile(QzOptionCall const& call);
    // One member of the current add or remove command (a list-file line).
    unsigned int takeGroupMember(std::string const& member);
    // Carries out a group command; 0, or 5 for a refused add or remove.
    unsigned int processGroupOption(uint32_t id, char const* value);
    RecipientGroups& loadGroups();
    bool loadGroup(bool shared);
    unsigned int saveGroup(bool shared);
    static void reportGroupMessage(RecipientGroups::RESULT result, wchar_t const* text,
                                   void* context);
    // The configured certificate stores, opened on the first lookup.
    CertStoreMgr& certStores();

  private:
    unsigned int groupMember(wchar_t const* member, bool reference);
    // The group file: -groupfile's, else group.xml in the user's folder or
    // (shared) the program's.
    QzString groupFilePath(bool shared);
    void addTextPattern(unsigned int dataId, char const* pattern);
    bool compat204Conflicts();
    // The self-extractor road (cli/ZipOptionsSfx.cpp): the stub library
    // and its engines, the Sfx options, and what the engine cannot extract.
    QzSfxOptionData* sfxStoredSettings() const;
    unsigned int takeSfx(char const* value);
    unsigned int resetSfx(QzOptionCall const& call);
    unsigned int takeSfxSetting(QzOptionCall const& call);
    void setupSfx(QzArchiveOptions* options);
    void checkSfxConflicts(bool encrypting, uint32_t algorithm, bool recipients);
    // The mail options read their list files as every option does.
    friend class DeliveryChoices;
    // The passphrase options keep the passphrase in the option object.
    friend class EncryptionChoices;
    // The selection criteria are the run's filter's.
    friend class SelectionChoices;
    // The LDAP and key-server options (cli/ZipOptionsDirectory.cpp): an
    // entry of the certificate-store configuration, connected at once;
    // the negated forms drop every directory entry and no local store.
    unsigned int takeDirectory(QzOptionCall const& call);
    unsigned int dropDirectories();

    QzPtr<QzSession> runSession;
    PARSE_MODE mode;
    ConsoleSettings settings;  // the console's view: display, logs, warnings

    uint32_t helpId = 0;
    uint32_t certStoreSelection = QzOptionDefault::CertStore;
    uint8_t version = 0;
    uint32_t maskWord1 = QzOptionDefault::AddMask;
    uint32_t maskWord2 = QzOptionDefault::ExtractMask;
    uint32_t permissions = 0;
    QzString header;
    QzString listFile;
    uint32_t overwrite = QzOptionDefault::Overwrite;
    uint32_t archiveOverwrite = QzOptionDefault::ArchiveOverwrite;
    SimpleSecureBuffer passphraseBytes;
    SimpleSecureBuffer keyPassphraseBytes;
    QzString archiveName;
    QzString extractDestination;
    uint32_t type = 0;
    uint64_t runFlags = 0;
    uint8_t altStream = 0;  // bit 0 on, bits 1-2 the sub-option code
    uint32_t threads = 1;
    uid_t uid = 0;
    gid_t gid = 0;
    uint32_t embedProcess = 0;
    uint32_t embedNoProcess = 0;
    QzString printName;
    FILE* printOutput = nullptr;
    std::string job;
    std::vector<QzString> fileSpecs;
    // The Include patterns: the files named when no other argument names any,
    // else a filter of the files an add takes.
    std::vector<QzString> includeSpecs;
    std::vector<QzString> excludePatterns;
    QzString archiveEachDest;
    QzString fixOutput;
    uint32_t cryptAlgorithmCopy = 0;
    uint32_t commandId = 0;
    QzString altConfig;
    uint32_t fileTypes = QzOptionDefault::FileTypes;
    QzString logFile;
    QzString errorLogFile;
    void* textFormatter = nullptr;
    uint32_t pathStorage = 0;
    uint32_t translate = 0;
    QzString sfxNameText;
    QzString sfxSecondText;
    QzPtr<QzObject> sfxEngineObject;
    QzPtr<QzObject> sfxOptionsObject;
    // The offered engines of the stub library, by name, in its order.
    struct SfxType {
        std::wstring name;
        uint32_t id;
    };
    std::vector<SfxType> sfxTypes;
    QzPtr<QzObject> sfxLibraryObject;
    void* sfxSettings = nullptr;  // borrowed from the option store
    char optionCharacter = '-';
    char previousOptionChar = 0;
    char listCharacter = '@';
    std::bitset<512> specified;
    QzPtr<CLIOptionData> optionData;
    QzPtr<QzObject> policyObject;
    uint32_t contingencyKeys = 0;
    uint32_t policyLoadResult = 0;
    QzString policyDistrust;  // the trusted-signer file and why it cannot be trusted
    uint32_t lockBits = 0;
    std::string policySignerFile(std::string& distrust) const;
    QzPtr<QzItemFilter> filter;
    uint32_t negatedCriteria = 0;
    uint32_t comment = 0;
    QzPtr<QzCertificateStore> recipients;
    QzPtr<QzCertificateStore> verifySigners;
    QzString signerFile;
    QzString keyFileName;
    QzString group;
    QzString groupText;
    bool groupTextGiven = false;
    bool groupsLoaded = false;
    RecipientGroups groupSet;
    CertStoreMgr certManager;
    std::string groupValue;
    QzDateText dateText;
    std::vector<QzString> renames;
    std::vector<QzSecretRange> secretRanges;  // offsets into the command-line record
    uint16_t digests = QzOptionDefault::Digests;
    QzString pgpPublicKeyring;
    QzString pgpSecretKeyring;

    // Secrets found by the pre-parse: the wiped argument in argv and the
    // value taken before it was wiped.
    struct Secret {
        char const* argument;
        SimpleSecureBuffer value;
    };
    std::vector<Secret> secretValues;
    // PGPPASS of the PGP-style syntax, taken out of the environment.
    SimpleSecureBuffer pgpPass;
    bool listFileOpen = false;  // list files do not nest
    bool listGiven = false;
    QzString savedPath;  // where the last save wrote the options
    // Option files that would not load, each with why (the option data's
    // loadCause): no save of the run writes over one.
    struct UnreadableFile {
        QzString path;
        QzString cause;
    };
    std::vector<UnreadableFile> unreadableFiles;
    CompressionChoices compressionChoices{*this};
    DeliveryChoices deliveryChoices{*this};
    EncryptionChoices encryptionChoices{*this};
    SelectionChoices selectionChoices{*this};
    SigningChoices signingChoices{*this};
};

// The certificate-store manager's status callback: the warning of one
// attempt to connect a directory entry (status: its LDAP result code, -1
// no connection, 0 connected), naming its server; nothing for a local
// store. Always 0.
unsigned int myLdapStatus(CertStoreEntry* entry, unsigned int status, void* data);
// Gives the certificate-store manager its road to directories and key
// servers: the connection and search of cli/ZipOptionsDirectory.cpp.
void qzRegisterDirectoryRoad();

// The stub library's file (the one QzSFXSDATA names, else qzsfxs.dat in
// the program's folder), empty when there is none; and the listing of its
// offered engines.
void qzGetSfxFileName(QzString& name, QzSession* session);
void qzListSfxTypes(QzSession* session);
// A name holds "*" or "?" that no backslash escapes.
bool qzHasWildCard(wchar_t const* name);
// A file of the program's folder that root or the user owns and neither
// group nor others may write.
bool qzTrustedProgramFile(QzString const& path);

// The run's option object; null before main makes it and after the exit
// handler. getOptions throws 102 while there is none.
extern QzPtr<ZipOptions> g_pOptions;
ZipOptions& getOptions();

// The certificate of store that is an OpenPGP key with key ID keyId (most
// significant octet first) and may sign, or empty; empty also for no store
// or a key ID of 0.
QzCertificatePtr qzFindSignerPGP(QzCertificateStore* store, uint64_t keyId);
