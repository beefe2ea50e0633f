#pragma once
// The option store of the command-line program: its own settings (display,
// logging, SNMP, warnings, recipients and signers, the characters of the
// command-line syntax), the FTP, mail and virus-scan records, and a common
// option store that answers every id the store does not know itself.
#include <array>
#include <cstdint>
#include <vector>

#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/object/QzString.h"
#include "options/settings/ConnectionSettings.h"
#include "options/store/CommonOptionData.h"

// Lists of texts addressed by option-data id.
class QzOptionStringList {
  public:
    static constexpr QzIidOf<QzOptionStringList> kIid{QzIid::OptionStringList};

    virtual unsigned int getStringCount(unsigned int id, unsigned int* count) = 0;
    virtual unsigned int getStringItem(unsigned int id, unsigned int index,
                                       wchar_t const** text) = 0;
    virtual unsigned int addStringItem(unsigned int id, wchar_t const* text) = 0;
    virtual unsigned int removeStringItem(unsigned int id, wchar_t const* text) = 0;
    virtual unsigned int clearStringList(unsigned int id) = 0;

  protected:
    ~QzOptionStringList() = default;
};

// Two sets of warning codes: 0 raised to errors, 1 pausing with a prompt.
// A set above 1 throws 104.
class QzCLIWarnData {
  public:
    static constexpr QzIidOf<QzCLIWarnData> kIid{QzIid::CLIWarnData};

    virtual bool getWarning(unsigned char set, unsigned int code) = 0;
    virtual void setWarning(unsigned char set, unsigned int code, bool on) = 0;
    // The codes in increasing order, comma-separated; returns their number.
    virtual unsigned int getWarningText(unsigned char set, QzString& text) = 0;
    // Codes separated by commas, a hyphen clearing the code it stands in.
    virtual void setWarningText(unsigned char set, wchar_t const* text) = 0;
    virtual void clearWarnings(unsigned char set) = 0;

  protected:
    ~QzCLIWarnData() = default;
};

class CLIOptionData final : public QzImplements<QzCommonOptionData>,
                            public QzOptionStringList,
                            public QzCLIWarnData,
                            public QzPersistMemory {
  public:
    static constexpr QzIidOf<CLIOptionData> kIid{QzIid::CLIOptionDataClass};

    // Null session: 104.
    static QzPtr<CLIOptionData> create(QzSession* session);

    void* getInterface(unsigned int id) override;

    unsigned int getInt32(unsigned int id, uint32_t* value) override;
    unsigned int setInt32(unsigned int id, uint32_t value) override;
    unsigned int getInt64(unsigned int id, uint64_t* value) override;
    unsigned int setInt64(unsigned int id, uint64_t value) override;
    unsigned int getString(unsigned int id, wchar_t const** text) override;
    unsigned int setString(unsigned int id, wchar_t const* text) override;
    QzOptionObject objectKind(unsigned int id) override;
    unsigned int setStatus(unsigned int id, unsigned int status, unsigned int flags) override;

    unsigned int getStringCount(unsigned int id, unsigned int* count) override;
    unsigned int getStringItem(unsigned int id, unsigned int index, wchar_t const** text) override;
    unsigned int addStringItem(unsigned int id, wchar_t const* text) override;
    unsigned int removeStringItem(unsigned int id, wchar_t const* text) override;
    unsigned int clearStringList(unsigned int id) override;

    bool getWarning(unsigned char set, unsigned int code) override;
    void setWarning(unsigned char set, unsigned int code, bool on) override;
    unsigned int getWarningText(unsigned char set, QzString& text) override;
    void setWarningText(unsigned char set, wchar_t const* text) override;
    void clearWarnings(unsigned char set) override;

    // Passed to the common option store.
    QzPtr<QzItemFilter> findFilter(wchar_t const* name, unsigned int kind) override;
    QzPtr<QzCompressProfile> findCompressProfile(wchar_t const* name) override;
    QzPtr<QzCompressProfile> getDefaultCompressProfile() override;
    Qz_OPTION_TYPE getOptionType() override { return Qz_OPTION_CLI; }
    bool isCreateOptionEnabled(unsigned int createOption);
    void verifyCertificates();
    // Null with a missing common store: 102 where it would be asked.
    CommonOptionData* getCommon() const noexcept { return common.get(); }

    void reset();
    void initOptions(QzArchiveOptions* archive, QzItemOptions* item, unsigned int flags);

    // 0 the list character, 1 the option character; 0 for others.
    wchar_t getChar(unsigned int which) const noexcept;
    void setChar(unsigned int which, wchar_t c) noexcept;
    void getEmbedArchiveTypes(uint32_t& process, uint32_t& noProcess) const noexcept {
        process = embedProcess;
        noProcess = embedNoProcess;
    }
    void setEmbedArchiveTypes(uint32_t process, uint32_t noProcess) noexcept {
        embedProcess = process;
        embedNoProcess = noProcess;
    }

    // The element: with document, element is a whole document holding
    // "velbor"; otherwise it receives "velborc" and its siblings itself.
    // Save flag 0x10 writes only "file_wipe" of "velborc". Loading resets
    // the store first; false when a document has no "velbor". Null: 104.
    void saveXML(QzXMLElement* element, bool document, unsigned int saveFlags);
    bool loadXML(QzXMLElement* element, bool document, unsigned int loadFlags);

    // The held document's text (flag 0x1: the document emptied first).
    unsigned int sizeMax(unsigned int flags) const override;
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;
    // Null data or size 0: 104. Returns size, or 0 when nothing was loaded.
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;

    // The option file; 0 done, 5 not (every failure). A null path: 104.
    unsigned int load(wchar_t const* path, unsigned int flags);
    unsigned int save(wchar_t const* path, unsigned int flags);
    // False, with loadError telling why where there is something to tell,
    // when the file cannot be read or parsed; the settings then stay as
    // they were and saveFile will not overwrite that file. A file that
    // others can read or that belongs to another user loads without its
    // passwords and passphrases, with a warning in loadWarnings.
    bool loadFile(wchar_t const* path, unsigned int flags);
    // Written to a temporary of mode 0600 in the file's folder, flushed and
    // renamed over the file: a failure leaves the old file as it was.
    bool saveFile(wchar_t const* path, unsigned int flags);
    // Why the last file was not taken: loadError as a sentence ("The option
    // file is not a valid XML document: ..."), loadCause the same without
    // its subject ("is not a valid XML document: ..."). Both empty when
    // there is nothing to tell.
    QzString loadError;
    QzString loadCause;
    std::vector<QzString> loadWarnings;
    // Whether the file loaded last held a passphrase to encrypt with that
    // was ignored, since others can read the file or it belongs to another
    // user.
    bool passphraseIgnored() const noexcept { return ignoredPassphrase; }
    QzXMLElement* getDocument() const noexcept { return document.get(); }

    bool isDirty() const noexcept { return dirty || (common && common->isModified()); }
    void setDirty(bool on) noexcept { dirty = on; }

    // The applied policy, whose interfaces 2022, 2029 and 2030 stand for it.
    void setPolicy(QzObject* policy) { appliedPolicy = policy; }

    // The fields, as the option document names them.
    uint32_t commentMask = 0;
    uint32_t displayMask = 0xFFFD;
    uint32_t embedProcess = 0;
    uint32_t encodeType = 11;
    uint32_t embedNoProcess = 0;
    uint32_t fileWipe = 0;
    uint32_t flags = 0x2;
    QzString header;
    uint32_t more = 0;
    QzString owner;
    std::vector<QzString> recipients;
    std::vector<QzString> recipientsPGP;
    uint32_t sort = 0;
    QzString tempPath;
    uint32_t timeout = 30;
    std::vector<QzString> verifySigners;
    std::vector<QzString> verifySignersPGP;
    uint32_t view = 0;
    wchar_t listChar = L'@';
    wchar_t optionChar = L'-';
    uint32_t priority = 20;
    QzString sponsorAdd;  // a list of at most one entry
    std::vector<QzString> sponsorExtract;
    uint32_t logTargets = 1;
    uint32_t errorLogTargets = 2;
    QzString logFile;
    QzString errorLogFile;
    uint32_t logFlags = 0;
    QzString snmpServer;
    uint32_t snmpPort = 162;
    QzString snmpCommunity;
    std::array<std::array<uint8_t, 16>, 2> warnings{};

    FtpConnectData ftp;
    MailConnectData mail;
    VirusScanData virusScan;

  private:
    // The raw objects, passed to the common store.
    unsigned int getObject(unsigned int id, void** object) override;
    unsigned int setObject(unsigned int id, void* object) override;

    explicit CLIOptionData(QzSession* session);
    ~CLIOptionData() override = default;

    std::vector<QzString>* listOf(unsigned int id);
    CommonOptionData& requireCommon() const;
    void checkLoadedRanges();
    void forgetSecrets();
    // Sets loadCause and loadError.
    void tellLoadFailure(QzString const& cause);
    // Marks path as a file not to be saved over for cause; false.
    bool refuseFile(wchar_t const* path, QzString const& cause);

    QzPtr<QzObject> appliedPolicy;
    QzPtr<CommonOptionData> common;
    QzPtr<QzXMLElement> document;
    QzString unreadable;  // an option file that could not be read
    bool dirty = false;
    bool ignoredPassphrase = false;
};

// The store of one run of the command-line program.
QzPtr<CLIOptionData> qzCreateCLIOptionData(QzSession* session);

// For the configuration's help: what becomes of the passwords and
// passphrases kept in the option file.
extern wchar_t const* const kStoredSecretsNote;

// The default SNMP community of the traps: none (an empty text).
extern wchar_t const* const kDefaultSnmpCommunity;
