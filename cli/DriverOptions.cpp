#include "cli/DriverOptions.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"

#include <cstring>

#include "cli/OptionIds.h"
#include "cli/RegExReplace.h"
#include "cli/ZipOptions.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "options/store/OptionObjects.h"
#include "options/store/QzOptionData.h"

namespace {

std::unique_ptr<DriverOptions> g_driverOptions;

}  // namespace

DriverOptions& driverOptions() {
    if (!g_driverOptions) throw QzException(QzErr::MissingObject);
    return *g_driverOptions;
}

void qzSetDriverOptions(ZipOptions* options) {
    g_driverOptions.reset(options ? new DriverOptions(*options) : nullptr);
}

DriverOptions::DriverOptions(ZipOptions& object) : options(object) {}
DriverOptions::~DriverOptions() = default;

uint32_t DriverOptions::command() const {
    return options.command();
}
uint32_t DriverOptions::parseMode() const {
    return options.parseMode();
}
Qz_ARCHIVE_TYPE DriverOptions::archiveType() const {
    return static_cast<Qz_ARCHIVE_TYPE>(options.archiveType());
}
bool DriverOptions::archiveTypeGiven() const {
    return options.isOptionSpecified(QzOpt::ArchiveType);
}
QzString const& DriverOptions::archiveName() const {
    return options.archive();
}
std::vector<QzString> const& DriverOptions::files() const {
    return options.files();
}
QzString const& DriverOptions::destination() const {
    return options.destination();
}
void DriverOptions::setDestination(QzString const& folder) {
    options.setDestination(folder);
}
bool DriverOptions::isModifyCommand() const {
    return options.isModifyCommand();
}
bool DriverOptions::isReadCommand() const {
    return options.isReadCommand();
}
bool DriverOptions::isFileCommand() const {
    return options.isFileCommand();
}
bool DriverOptions::isOptionSpecified(uint32_t id) const {
    return options.isOptionSpecified(id);
}

uint32_t DriverOptions::optInt(uint32_t id, uint32_t def) const {
    uint32_t value = def;
    unsigned int const status = options.getOptInt32(id, &value);
    return (status & QzOptionStatus::NotHandled) ? def : value;
}

uint32_t DriverOptions::optStatus(uint32_t id, uint32_t* value) const {
    return options.getOptInt32(id, value);
}

wchar_t const* DriverOptions::optString(uint32_t id) const {
    wchar_t const* text = nullptr;
    options.getOptString(id, &text);
    return text;
}

QzCompressProfile* DriverOptions::compressProfileInUse() const {
    return optionObject<QzCompressProfile>(options.data(), QzOd::CompressProfileInUse);
}

void DriverOptions::setup(QzArchiveOptions* archiveOptions) {
    options.setup(archiveOptions);
}
void DriverOptions::setup(QzItemOptions* itemOptions) {
    options.setup(itemOptions);
}
QzItemFilter* DriverOptions::itemFilter() {
    return options.itemFilter();
}

RegExReplaceList& DriverOptions::renames() {
    if (!renameList) {
        renameList = std::make_unique<RegExReplaceList>();
        // The options took only rules the list takes; one it refuses now
        // is never passed over.
        for (QzString const& rule : options.renameRules())
            if (!renameList->add(rule.c_str())) throw QzException(QzErr::InvalidArgument);
    }
    return *renameList;
}

bool DriverOptions::addExtension() const {
    return options.flag(QzRunFlag::ArchiveExtension);
}
bool DriverOptions::sfxRequested() const {
    return options.flag(QzRunFlag::Sfx);
}
wchar_t const* DriverOptions::sfxCannotExtract(uint32_t algorithm, bool recipients,
                                               bool encryptedDirectory) const {
    return options.sfxCannotExtract(algorithm, recipients, encryptedDirectory);
}
bool DriverOptions::cryptAlgorithmChosen() const {
    return options.isOptionSpecified(QzOpt::CryptAlgorithm) ||
           (options.policyLocks() & QzPolicyLock::StrongEncryption) != 0;
}
bool DriverOptions::fipsMode() const {
    return options.flag(QzRunFlag::Fips);
}
bool DriverOptions::pgpArmour() const {
    return (optInt(QzOd::Armour) & 0x1) != 0;
}
bool DriverOptions::multiThread() const {
    return options.flag(QzRunFlag::MultiThread);
}
bool DriverOptions::repair() const {
    return options.flag(QzRunFlag::Fix);
}
bool DriverOptions::preview() const {
    return options.flag(QzRunFlag::Preview);
}
bool DriverOptions::deliveryAfterSave() const {
    return options.flag(QzRunFlag::Encode) || options.flag(QzRunFlag::Ftp) ||
           options.flag(QzRunFlag::Mail);
}
bool DriverOptions::encodeRequested() const {
    return options.flag(QzRunFlag::Encode);
}
bool DriverOptions::ftpRequested() const {
    return options.flag(QzRunFlag::Ftp);
}
bool DriverOptions::mailRequested() const {
    return options.flag(QzRunFlag::Mail);
}
bool DriverOptions::moveArchive() const {
    return options.flag(QzRunFlag::MoveArchive);
}
bool DriverOptions::verificationStore() const {
    return options.verifySignerStore() != nullptr;
}
QzCertificateStore* DriverOptions::verifySigners() const {
    return options.verifySignerStore();
}
bool DriverOptions::policyLoaded() const {
    return options.policy() != nullptr;
}
bool DriverOptions::hasRecipients() const {
    return options.recipientStore() != nullptr;
}
QzCertificateStore* DriverOptions::recipientStore() const {
    return options.recipientStore();
}
QzCertificateStorePtr DriverOptions::decryptionKeyStore() const {
    if (options.signerCertificateFile().isEmpty()) return QzCertificateStorePtr();
    QzCertificate* signer = optionObject<QzCertificate>(
        options.data(),
        options.archiveType() == Qz_ARCHIVE_PGP ? QzOd::SignCertificatePGP : QzOd::SignCertificate);
    if (!signer) return QzCertificateStorePtr();
    QzCertificateStorePtr store =
        qzCreateCertificateStore(options.session(), Qz_STORE_KIND_MEMORY, nullptr);
    if (!store) throw QzException(QzErr::MissingObject);
    store->add(signer, QzAddMode::ReplaceOlder, nullptr);
    return store;
}
bool DriverOptions::archiveEach() const {
    return options.flag(QzRunFlag::ArchiveEach);
}

Qz_OVERWRITE DriverOptions::overwrite() const {
    return static_cast<Qz_OVERWRITE>(options.overwriteMode());
}
void DriverOptions::setOverwrite(Qz_OVERWRITE rule) {
    options.setOverwriteMode(rule);
}

bool DriverOptions::passphraseGiven() const {
    return options.isOptionSpecified(QzOpt::Passphrase) &&
           (options.passphrase().getSize() != 0 || passphrasePrompt());
}
unsigned int DriverOptions::takeEncryptionForMessage() {
    return options.encryption().takeForMessage();
}
std::string_view DriverOptions::passphrase() const {
    SimpleSecureBuffer const& bytes = options.passphrase();
    auto const* data = reinterpret_cast<char const*>(bytes.getData());
    if (!data || bytes.getSize() == 0) return {};
    return std::string_view(data, strnlen(data, bytes.getSize()));
}
void DriverOptions::setPassphrase(char const* text) {
    options.setPassphrase(text);
}
bool DriverOptions::passphrasePrompt() const {
    return options.flag(QzRunFlag::PromptPassphrase);
}
void DriverOptions::setPassphrasePrompt(bool on) {
    options.setFlag(QzRunFlag::PromptPassphrase, on);
}
bool DriverOptions::savedPassphraseIgnored() const {
    return options.savedPassphraseIgnored();
}
QzString const& DriverOptions::comment() const {
    return options.headerText();
}
void DriverOptions::setComment(QzString const& text) {
    options.setHeaderText(text);
}
bool DriverOptions::headerPrompt() const {
    return options.flag(QzRunFlag::Header);
}

QzString const& DriverOptions::listFileName() const {
    return options.listFileName();
}
QzString const& DriverOptions::fixOutputName() const {
    return options.fixOutputName();
}
QzString const& DriverOptions::sfxName() const {
    return options.sfxName();
}
QzString const& DriverOptions::printName() const {
    return options.printTarget();
}
FILE* DriverOptions::printFile() const {
    return options.printFile();
}
void DriverOptions::setPrintFile(FILE* file) {
    options.setPrintFile(file);
}

bool DriverOptions::ownerUserSet(uint32_t& uid) const {
    if (!options.flag(QzRunFlag::OwnerUid)) return false;
    uid = static_cast<uint32_t>(options.ownerUid());
    return true;
}
bool DriverOptions::ownerGroupSet(uint32_t& gid) const {
    if (!options.flag(QzRunFlag::OwnerGid)) return false;
    gid = static_cast<uint32_t>(options.ownerGid());
    return true;
}
bool DriverOptions::embeddedGiven() const {
    return options.flag(QzRunFlag::Embedded);
}
uint32_t DriverOptions::embeddedProcessMask() const {
    return options.embeddedProcess();
}
uint32_t DriverOptions::embeddedNeverMask() const {
    return options.embeddedNoProcess();
}
uint32_t DriverOptions::eolMode() const {
    return options.translateMode();
}
uint32_t DriverOptions::fileWipe() const {
    return options.getFileWipe();
}
uint32_t DriverOptions::versionPart() const {
    return options.versionPart();
}

QzString DriverOptions::adjustedArchiveName() {
    options.adjustTargetArchive();
    return options.archive();
}

void DriverOptions::substitutedDestination(QzString& out, wchar_t const* archivePath) {
    options.initSubstitution();
    options.getSubstitutedExtractDestination(out, archivePath);
}
