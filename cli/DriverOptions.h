#pragma once
// What the command driver reads of the run's options, in one place: every
// driver step reaches the option object through these accessors, so that
// the option object's own layout stays its business.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "archive/options/QzItemOptions.h"
#include "foundation/QzArchiveType.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"
#include "options/store/OptionDataIds.h"

class QzArchiveOptions;
class QzCertificateStore;
class QzCompressProfile;
class QzItemFilter;
class RegExReplaceList;
class ZipOptions;

class DriverOptions {
  public:
    explicit DriverOptions(ZipOptions& options);
    ~DriverOptions();

    ZipOptions& object() { return options; }
    uint32_t command() const;
    uint32_t parseMode() const;
    Qz_ARCHIVE_TYPE archiveType() const;
    bool archiveTypeGiven() const;
    QzString const& archiveName() const;
    std::vector<QzString> const& files() const;
    QzString const& destination() const;
    void setDestination(QzString const& folder);
    bool isModifyCommand() const;
    bool isReadCommand() const;
    bool isFileCommand() const;
    bool isOptionSpecified(uint32_t id) const;

    // Option-data values; def when the option data leaves it unset.
    uint32_t optInt(uint32_t id, uint32_t def = 0) const;
    // The option data's status word of id (bit 0x1: on or set by the
    // policy; 0x10: the default), the value through value when given.
    uint32_t optStatus(uint32_t id, uint32_t* value) const;
    wchar_t const* optString(uint32_t id) const;
    // The compression profile in use; null when the option data holds none.
    QzCompressProfile* compressProfileInUse() const;

    void setup(QzArchiveOptions* archiveOptions);
    void setup(QzItemOptions* itemOptions);
    QzItemFilter* itemFilter();
    RegExReplaceList& renames();

    bool addExtension() const;
    bool sfxRequested() const;
    // What the self-extractor's engine cannot extract (ZipOptions).
    wchar_t const* sfxCannotExtract(uint32_t algorithm, bool recipients,
                                    bool encryptedDirectory) const;
    // The entries' algorithm is the run's own choice: -cryptalgorithm on
    // the command line, or the policy's lock.
    bool cryptAlgorithmChosen() const;
    bool fipsMode() const;
    bool pgpArmour() const;
    bool multiThread() const;
    bool repair() const;
    bool preview() const;
    bool deliveryAfterSave() const;  // encode, upload or mail
    bool encodeRequested() const;
    bool ftpRequested() const;
    bool mailRequested() const;
    bool moveArchive() const;
    bool verificationStore() const;
    QzCertificateStore* verifySigners() const;
    bool archiveEach() const;
    bool policyLoaded() const;
    bool hasRecipients() const;
    // The run's encryption recipients; null when there are none.
    QzCertificateStore* recipientStore() const;
    // The store of the private key that -certificate=#file gave, which
    // opens entries encrypted for it in place of the personal store; null
    // when no file was given or it held no certificate with its key.
    QzCertificateStorePtr decryptionKeyStore() const;

    Qz_OVERWRITE overwrite() const;
    void setOverwrite(Qz_OVERWRITE rule);

    // The run's passphrase bytes without a terminator (empty: none).
    std::string_view passphrase() const;
    void setPassphrase(char const* text);
    bool passphrasePrompt() const;
    void setPassphrasePrompt(bool on);
    bool savedPassphraseIgnored() const;
    // The command line gives a passphrase, or asks for one (-passphrase).
    bool passphraseGiven() const;
    // The run becomes one of an OpenPGP message, its passphrase and
    // algorithm taken as -archivetype=pgp takes them (EncryptionChoices);
    // 0, or the code that refuses the algorithm.
    unsigned int takeEncryptionForMessage();
    QzString const& comment() const;
    void setComment(QzString const& text);
    bool headerPrompt() const;

    QzString const& listFileName() const;
    QzString const& fixOutputName() const;
    QzString const& sfxName() const;
    QzString const& printName() const;
    FILE* printFile() const;
    void setPrintFile(FILE* file);

    bool ownerUserSet(uint32_t& uid) const;
    bool ownerGroupSet(uint32_t& gid) const;
    bool embeddedGiven() const;
    uint32_t embeddedProcessMask() const;
    uint32_t embeddedNeverMask() const;
    uint32_t eolMode() const;
    uint32_t fileWipe() const;
    uint32_t versionPart() const;

    // The archive name with its template fields expanded (Add).
    QzString adjustedArchiveName();
    void substitutedDestination(QzString& out, wchar_t const* archivePath);

  private:
    ZipOptions& options;
    std::unique_ptr<RegExReplaceList> renameList;
};

// The run's options; QzException 102 when there are none.
DriverOptions& driverOptions();
// Installed by main once the options exist (null: none).
void qzSetDriverOptions(ZipOptions* options);
