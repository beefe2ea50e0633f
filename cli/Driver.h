#pragma once
// The command driver: carries out one archive command of a run (open or
// create the archive, add, select, extract, test, list, delete, save). Its
// listeners answer the library's filter, replace and passphrase questions
// (cli/FilterListener.h, cli/ReplaceListener.h, cli/PassphraseListener.h).
// One object per process, reused after clear() for every archive of a run.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/extract/ExtractFile.h"
#include "archive/model/QzArchiveItem.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/QzDelayArchive.h"
#include "cli/ArchiveLock.h"
#include "cli/DefaultPrinter.h"
#include "cli/DriverRecipients.h"
#include "cli/FilterListener.h"
#include "cli/PassphraseListener.h"
#include "console/ConsoleSettings.h"
#include "console/ZipView.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzSession.h"
#include "foundation/fs/RunFolder.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

class MailMessage;
struct MailServer;
class ZipProgress;

class CommandDriver final : public QzConsoleDriver {
  public:
    explicit CommandDriver(QzSession* session);
    ~CommandDriver() override;
    CommandDriver(CommandDriver const&) = delete;
    CommandDriver& operator=(CommandDriver const&) = delete;

    void clear();
    void initialize(bool printHeader);
    void parseName();
    bool isCreateType(Qz_ARCHIVE_TYPE type) const;

    bool process();
    bool processCommand(uint32_t command);

    bool openArchive(wchar_t const* name, bool nested);
    bool save();
    uint32_t processItem(uint32_t command, QzArchiveItem* item, wchar_t const* name);
    void processFilter(uint32_t command, wchar_t const* archiveName);
    // A failure of an OpenPGP message as a whole told by its message,
    // naming archiveName; false when it has none.
    bool reportMessageFailure(QzException const& e, wchar_t const* archiveName);
    bool processExtractView(uint32_t command, wchar_t const* archiveName, bool nested);
    // The demand for a signature (cli/DriverAuthenticate.cpp): the opened
    // archive's central directory is signed, its signature and the
    // signer's chain verified, and the signer is one of the verify-signer
    // certificates when the run names any. Null when it is met, else the
    // error's text (its insert, if any, the archive's name).
    wchar_t const* unmetSignatureDemand();
    bool makeListFile(uint32_t command, wchar_t const* archiveName);
    void buildSegmentList();
    bool makeSFX();
    // After the save: the segments encoded, uploaded, mailed
    // (cli/DriverEncode.cpp, cli/DriverDeliver.cpp). Each reports its own
    // failures.
    void encodeArchive();
    void ftpArchive();
    void emailArchive();

    void checkPassword();
    // Items to be encrypted need the run's passphrase: asked for when the
    // run says so; none at all is error 17.
    void askPassphraseToEncrypt();
    // Whether what is added is to be encrypted and the run holds no key
    // for it yet (no passphrase, no recipients, no hidden directory's).
    bool encryptsWithoutKey() const;
    void setHeader();
    unsigned int scanCommand(wchar_t const* target, std::vector<std::string>& words);
    // 0 when no scanner is asked for or the one asked for can run.
    unsigned int scannerReady();
    // Whether a virus scanner is asked for.
    bool scannerAsked();
    bool scanInputs();
    unsigned int virusScan(wchar_t const* target);
    // E81 for a finding, else E80 with the reason the scan could not run.
    void reportScanFailure(unsigned int scan);
    bool fixArchive();
    bool mayReplaceOutput(QzString& output);
    // Command 31 (cli/DriverTimestamp.cpp).
    bool signExistingArchive();
    // The signing of the opened archive and of what the run writes, as
    // signing-method bits (0x2 the entries' own signatures, 0x4 the central
    // directory's, 0x8 a time stamp), and the warning for what a file
    // written with writes leaves out of carried, naming it
    // (cli/DriverSigningKept.cpp).
    unsigned int carriedSigning();
    unsigned int runSigning() const;
    void reportSigningLeftOut(unsigned int carried, unsigned int writes, wchar_t const* written);
    bool openListFile();

    // What the console layer asks of the driver.
    uint32_t processedCount() override { return m_processedCount; }
    QzArchiveContext* archiveContext() override { return m_pContext.get(); }

    QzString const& archiveName() const { return m_archiveName; }
    // The next Add makes a new archive that replaces an existing one of its
    // name when it is saved (archive-each runs told to overwrite).
    void setReplaceExisting(bool on) { m_bReplace = on; }
    Qz_ARCHIVE_TYPE archiveType() const { return m_archiveType; }
    // The item options of the archive under way (null before initialize).
    QzItemOptions* itemOptions() const { return m_pItemOptions.get(); }
    // The certificates the writer wraps an entry's key for: the item
    // options' list (the run's recipients with the profile's own), or for
    // an OpenPGP message the run's recipients; null when there are none.
    QzPtr<QzCertificateStore> encryptionRecipients() const;
    // Whether the run shows the items it processes.
    bool showsItems() const { return m_bShowItems; }
    std::vector<QzString> const& segmentNames() const { return m_segmentNames; }
    // The files the next upload sends (the archives an archive-each run
    // made).
    void setSegmentNames(std::vector<QzString> names) { m_segmentNames = std::move(names); }

  private:
    // One segment up by FTP: empty when the server took all of it, else
    // why not (cli/DriverDeliver.cpp).
    std::string performFTP(QzString const& file);
    // The parts of the mail: headers, text, a message per segment with it
    // attached; then one message sent, its failure reported.
    bool writeMailHeader(MailMessage& message, std::vector<QzString> const& to);
    // The To addresses: those given, or with the recipients mail option
    // those of the certificates the archive is encrypted for.
    std::vector<QzString> mailToAddresses();
    void writeMailBody(MailMessage& message);
    std::vector<MailMessage> writeMailFile(MailMessage const& base);
    void writeMail(MailServer const& server, MailMessage const& message, QzString const& segment);
    // A new archive context for the archive name (of the given type): the
    // driver its filter and passphrase listener, a split listener and a
    // progress listener (one for several threads when asked), which the
    // context holds.
    ZipProgress* newContext(wchar_t const* name, Qz_ARCHIVE_TYPE type, bool multiThread);
    bool addFiles();
    void addOne(wchar_t const* argument, unsigned int flags, bool recurse);
    bool openSpecialFile(wchar_t const* name, bool modify);
    // Copies an archive that can only be read once (a pipe, a FIFO, a
    // device) into a temporary file of our own; its name, empty on failure.
    QzString spoolStream(QzStream* input);
    // The spooled copy renamed "data" with the first extension of its
    // one-stream type (data.gz): an entry that stores no name of its own is
    // named "data" after it, the same on every run. The copy's name.
    QzString nameSpool(QzString const& copy, Qz_ARCHIVE_TYPE type);
    void removeSpool();
    FILE* standardOutput();

    // The steps of openArchive (cli/DriverOpen.cpp). Those that return a
    // bool have reported why when they return false, and the run cannot go
    // on with this archive.
    // An Add to a ZIP archive saved with several threads.
    bool multiThreadedAdd();
    void printOpenHeader(wchar_t const* name, bool existing, unsigned int details);
    // What the name stands for: "-" (standard input or output) and special
    // files are read or written as streams.
    void classifyArchiveName(wchar_t const* name, bool reads);
    // The name's kind, the lock of an update and the header of the
    // operation; a named file that is not replaced whole is opened.
    bool openArchiveName(wchar_t const* name, ZipProgress* progress);
    // A named file: one that is there is detected and, for an update, must
    // be writable and whole; one that is not there makes a new archive,
    // only for a command that writes one.
    bool openArchiveFile(wchar_t const* name, ZipProgress* progress);
    // The detected type of an existing file, with the method of an
    // encrypted ZIP central directory; its detail flags.
    unsigned int detectArchiveFile(wchar_t const* name, QzStream* stream);
    // An archive that needs a newer version is told by the progress
    // listener, whose error ends the opening.
    bool reportVersionCheck(unsigned int details, ZipProgress* progress);
    // An update writes where it read: the file opens for writing and its
    // end record is on its first segment.
    bool mayUpdateInPlace(wchar_t const* name, unsigned int details);
    // A ZIP archive without its end records is read through its local
    // headers only when repairs are allowed, and never without a warning.
    // True: refused.
    bool zipEndRecordsMissing(wchar_t const* name);
    // The delayed-update archive over what the name stands for; a ZIP
    // archive whose directory does not read is read once more through its
    // local headers when repairs are allowed.
    bool openDelayArchive(wchar_t const* name);
    bool openDelayArchiveOnce(wchar_t const* name);
    // An archive that can be read only once, read from our own copy so that
    // every command sees its directory.
    bool openSpooledArchive(wchar_t const* name);
    // Reports why the delayed-update archive did not open; true when it is
    // to be read again through its local headers.
    bool retryAfterOpenFailure(QzException const& e, wchar_t const* name, bool retried);
    // The opened archive: its comment shown; an update refuses a split
    // archive; a reading run demands the signature it asks for.
    bool acceptOpenedArchive(bool nested);
    // An update of an archive of a format that is read and not written is
    // refused, naming the format: true when it was.
    bool refusesReadOnlyFormat();

    // The run's recipients and passphrase against the archive an Add
    // writes (cli/DriverRecipientChecks.cpp); each check that returns false
    // has ended the run naming why. The recipients named for this run, when
    // it encrypts for them; else null.
    QzCertificateStore* namedRecipients() const;
    // An OpenPGP message that the archive's name or content settled, where
    // the options were read for another type: a run that changes it with
    // a passphrase given takes the passphrase as -archivetype=pgp does, the
    // archive and item options made anew for a message. (Recipients named
    // so are refused by recipientsFitArchiveType.)
    void takeMessageType();
    // A passphrase given for a type that carries no encryption (neither a
    // ZIP archive nor an OpenPGP message) ends the run: nothing is written
    // in the clear in its place.
    bool passphraseFitsArchiveType();
    // The archive's type, as its name or its content settled it, takes the
    // kind of recipient the options looked up.
    bool recipientsFitArchiveType();
    // An archive whose central directory is encrypted keeps its
    // recipients: every recipient named must be one of them.
    bool recipientsKeptByHiddenDirectory();

    // The encryption of an update (cli/DriverUpdateEncryption.cpp): what
    // it writes is never less protected than the archive's entries, and
    // never under a passphrase that does not open them.
    // The opened ZIP archive's entries, read once after the opening.
    void surveyEncryption();
    // Before the add: a run that encrypts and names no algorithm keeps the
    // archive's; one that names a weaker one is told so.
    void keepArchiveEncryption();
    // After the add, before the save: entries written in the clear where
    // the archive's are encrypted get its encryption, and a passphrase is
    // asked for on a terminal (none: the run ends, nothing written); a
    // passphrase that does not open the archive's entries ends the run.
    void protectWrittenEntries();
    // Whether the run's passphrase opens the smallest of the archive's
    // entries that stay as they were (true when there is none to check).
    bool passphraseOpensArchive();
    // A self-extractor is made only of entries its engine can extract;
    // false when the run was ended for it (E83).
    bool sfxEngineExtractsEntries();
    // The opened archive's encryption: its strongest method among the
    // entries with data, whether every such entry is encrypted, and whether
    // one is encrypted for recipients, one for a passphrase.
    struct HeldEncryption {
        Qz_ENCRYPT_METHOD method = Qz_ENCRYPT_NONE;
        unsigned int bits = 0;
        bool allEncrypted = false;
        bool forRecipients = false;
        bool forPassphrase = false;
    };
    HeldEncryption m_held;

    // The answers to the library's questions. Every context of the run
    // holds them, so they are made first and ended last.
    FilterListener m_filterListener;
    PassphraseListener m_passphraseListener{*this};
    QzSessionPtr m_pSession;
    Qz_ARCHIVE_TYPE m_archiveType = Qz_ARCHIVE_ZIP;
    QzString m_archiveName;
    QzPtr<QzDelayArchive> m_pArchive;
    QzPtr<QzArchiveContext> m_pContext;
    // The listener of the archive being opened (the context holds it): it
    // learns the type detection finds.
    ZipProgress* m_pOpenProgress = nullptr;
    QzPtr<QzArchiveOptions> m_pArchiveOptions;
    QzPtr<QzItemOptions> m_pItemOptions;
    std::vector<QzString> m_segmentNames;
    QzPtr<QzStream> m_pListFile;
    ZipView m_view;
    // The recipient lines of the listing (strong-encrypted entries).
    std::unique_ptr<DriverRecipients> m_recipients;
    uint32_t m_processedCount = 0;
    uint32_t m_extractFlags = 0;
    // The files this extraction wrote, while a virus scan is asked for.
    std::vector<std::wstring> m_extractedFiles;
    bool m_bShowItems = false;
    bool m_bToStdOut = false;
    bool m_bFromStdIn = false;
    bool m_bStream = false;
    // A stream read whole before it is opened: its heading waits for the
    // type its content shows.
    bool m_bHeaderAfterSpool = false;
    DefaultPrinter m_printer;
    bool m_bExisting = false;
    // The existing ZIP archive's central directory is encrypted: its method,
    // which opens with the key that reads it, encrypts what the run writes.
    bool m_bHiddenDirectory = false;
    bool m_bBlockDevice = false;
    bool m_bSocket = false;
    bool m_bFifo = false;
    FILE* m_hOutput = nullptr;
    QzPtr<QzStream> m_pArchiveStream;
    std::string m_spoolPath;  // the temporary copy of a streamed archive
    RunFolder m_spoolFolder;  // the private folder it is in
    bool m_bReplace = false;
    // An update holds the archive's lock from its opening to the end of its
    // save; a second run of the same archive, under any of its names, waits
    // for it, so that neither replaces what the other wrote. Taking it
    // removes what a killed run left beside the archive, with a line each.
    void lockArchive(wchar_t const* name);
    ArchiveLock m_lock;
    // The save of a file is under way. A run that ends inside it (a
    // warning taken as an error, a pause answered so) leaves the process
    // from a listener, the save never unwinding: clear() removes what it
    // made beside the archive then.
    bool m_bSaving = false;
    // The temporary folders of the embedded archives being read, outermost
    // first; removed on the way back, and by the destructor on every other
    // way out of the run (an error that ends it, an exception).
    std::vector<std::unique_ptr<RunFolder>> m_embeddedFolders;
    void removeEmbeddedFolders(size_t keep);
};

// The process's one driver (null until the first archive command).
extern CommandDriver* g_pCommandDriver;

// The front end's file system; QzException 102 when there is none.
QzFileSystem2& getFileSystem();
void qzSetDriverFileSystem(QzFileSystem2* fs);

// The run's overwrite decision for a file that exists: the filter answer
// (0 overwrite, 3 skip, 4 abort, 17 incremented name). rule is this file's
// rule, runRule the run's; newName gets a name typed at Rename.
unsigned int qzOverwriteFile(Qz_OVERWRITE& rule, Qz_OVERWRITE& runRule, wchar_t const* name,
                             QzString& newName);
// An output file name settled against a file of that name that exists, by
// the overwrite rules: a typed name is tested in its place, an increment
// asks next for the following candidate (false from it: no unique name),
// and yes sets replace, for the save to replace the old file only when the
// new one is whole. A name that held answers true for goes to next without
// a question: a file the run made or has still to read is never replaced.
// False: the input is skipped.
bool qzSettleOutputName(std::wstring& name, Qz_OVERWRITE& rule, Qz_OVERWRITE& runRule,
                        std::function<bool(std::wstring&)> const& next, bool& replace,
                        std::function<bool(std::wstring const&)> const& held = {});

// Wide text in the locale's code set.
std::string qzDriverNarrow(wchar_t const* text);
// A descriptor on a UNIX-domain stream socket connected to path and made
// non-blocking; -1 when it cannot be reached.
int qzConnectUnixSocket(std::string const& path);

// True when the text holds an unescaped "*" or "?".
bool hasWildCard(wchar_t const* text);

// The default file extension of an archive type (no dot), armoured PGP
// as "asc"; null for a type without one.
wchar_t const* archiveTypeExtension(uint32_t type, bool armour);

// One archive per input file of an Add (-archiveeach).
void createArchiveEach();

// The top-level dispatch of a run's command.
void processCommand();

// A command or option this build does not offer: error 4 with its name.
void qzReportNotAvailable(uint32_t id);
