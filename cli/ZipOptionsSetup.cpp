// The archive and item options of a command, filled from the run's options;
// the archive type names, the archive-each folder, the date and time texts
// and the console's view of the options.
#include <filesystem>
#include <iterator>

#include "archive/extract/ExtractFile.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzCompressProfile.h"
#include "archive/options/QzItemOptions.h"
#include "certs/CertConstants.h"
#include "cli/OptionTable.h"
#include "cli/OptionValues.h"
#include "cli/SigningChoices.h"
#include "cli/ZipOptions.h"
#include "codec/QzCompressMethod.h"
#include "console/Messages.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/text/QzBoundedString.h"
#include "foundation/text/QzTextFormat.h"
#include "options/policy/QzPolicyData.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/OptionObjects.h"

using namespace QzOd;

namespace {

// The set-ups CLIOptionData::initOptions makes: for writing an archive, for
// reading one; the OpenPGP settings in place of the ZIP ones.
constexpr unsigned int kSetUpWriting = 1;
// The set-user-id, set-group-id and sticky bits in an attribute word.
constexpr uint32_t kSpecialModeBits = 0x0E000000;
// The policy lock that keeps signing on.
constexpr uint32_t kPolicyLocksSigning = 0x2000;
constexpr unsigned int kSetUpReading = 2;
constexpr unsigned int kSetUpPGP = 0x400;
// Archive option flag of the OpenPGP reader: a valid signature is required.
constexpr unsigned int kRequireSignaturePGP = 0x200;

bool writesArchive(uint32_t command) {
    return (qzCommandFacts(command) & QzCommandFact::Writes) != 0;
}

bool extracts(uint32_t command) {
    return (qzCommandFacts(command) & QzCommandFact::Extracts) != 0;
}

// What each add mode asks of the items: the process mode, and whether the
// save runs its actions for the mode.
struct AddModeRow {
    Qz_PROCESS_MODE mode;
    bool saveAction;
};
constexpr AddModeRow kAddModeRows[] = {
    {Qz_PROCESS_ALL, false}, {Qz_PROCESS_FRESHEN, false}, {Qz_PROCESS_ALL, true},
    {Qz_PROCESS_ALL, false}, {Qz_PROCESS_UPDATE, false},  {Qz_PROCESS_ALL, true},
};

}  // namespace

bool ZipOptions::encryptionRequested() const {
    if (passphraseBytes.getSize() != 0 || flag(QzRunFlag::PromptPassphrase) || recipients ||
        savedPassphraseIgnored())
        return true;
    // A policy that locks encryption on asks for it whatever the run gives;
    // the passphrase check then insists on a passphrase.
    unsigned int const algorithmId = type == Qz_ARCHIVE_PGP ? CryptAlgPGP : CryptAlg;
    return (lockBits & QzPolicyLock::Encryption) &&
           (data().getInt32(algorithmId, nullptr) & QzOptionStatus::On);
}

bool ZipOptions::savedPassphraseIgnored() const {
    return optionData && optionData->passphraseIgnored() && passphraseBytes.getSize() == 0 &&
           !isOptionSpecified(QzOpt::Passphrase) &&
           !isOptionSpecified(QzOpt::Passphrase + QzOpt::Negated);
}

void ZipOptions::setup(QzArchiveOptions* options) {
    if (!options) throw QzException(QzErr::InvalidArgument);
    unsigned int flags = writesArchive(commandId)                                ? kSetUpWriting
                         : (extracts(commandId) || commandId == QzCommand::View) ? kSetUpReading
                                                                                 : 0;
    if (type == Qz_ARCHIVE_PGP) flags |= kSetUpPGP;
    data().initOptions(options, nullptr, flags);
    // -authenticate on an OpenPGP message (named or found): the reader lets
    // it pass only with a valid signature by a key of the key rings. Other
    // readers do not read the flag.
    if (flags & kSetUpReading) {
        uint32_t authenticate = 0;
        data().getInt32(Authenticate, &authenticate);
        if (authenticate) options->setFlags(options->getFlags() | kRequireSignaturePGP);
        // The console refuses an OpenPGP message's data that carries no
        // signature, or none by a key of the verification store.
        settings.authenticate = authenticate != 0;
        if (verifySigners) {
            QzPtr<QzCertificateStore> const signers = verifySigners;
            settings.findSignerPGP = [signers](uint64_t keyId) {
                return qzFindSignerPGP(signers.get(), keyId) != nullptr;
            };
            // A signer named must also have signed: the signature is checked.
            options->setFlags(options->getFlags() | kRequireSignaturePGP);
        }
    }
    if (flag(QzRunFlag::MultiThread)) {
        if (auto* workers = qzQuery<QzArchiveOptions3>(options)) workers->setThreadLimit(threads);
    }
    setupSfx(options);
}

void ZipOptions::setup(QzItemOptions* options) {
    if (!options) throw QzException(QzErr::InvalidArgument);
    CLIOptionData& store = data();
    unsigned int const flags = extracts(commandId)        ? kSetUpReading
                               : writesArchive(commandId) ? kSetUpWriting
                                                          : 0;
    // An OpenPGP run takes its OpenPGP profiles, as the archive options do.
    store.initOptions(nullptr, options, type == Qz_ARCHIVE_PGP ? flags | kSetUpPGP : flags);
    // -permission lets the set-id and sticky bits through the extract mask:
    // only then are they restored, where the process may.
    if (flags == kSetUpReading && (maskWord2 & kSpecialModeBits))
        options->setOptionFlags(
            static_cast<uint16_t>(options->getOptionFlags() | QzExtractOption::RestorePrivileged));
    if (flags == kSetUpWriting) {
        uint32_t general = 0;
        store.getInt32(GeneralFlags, &general);
        uint16_t optionFlags = options->getOptionFlags();
        // Flag words are combined bit by bit: a bit already set never
        // carries into its neighbour.
        optionFlags =
            static_cast<uint16_t>((fileTypes & 0x10) ? (optionFlags | 0x1) : (optionFlags & ~0x1));
        bool const hardLinks = (fileTypes & 0x800) && !(general & 0x800);
        optionFlags =
            static_cast<uint16_t>(hardLinks ? (optionFlags | 0x20) : (optionFlags & ~0x20));
        if (!(fileTypes & 0x400)) optionFlags = static_cast<uint16_t>(optionFlags & ~0x10);
        options->setOptionFlags(optionFlags);

        uint32_t addMode = 0;
        store.getInt32(AddMode, &addMode);
        if (addMode < std::size(kAddModeRows)) {
            options->setProcessMode(kAddModeRows[addMode].mode);
            if (kAddModeRows[addMode].saveAction) setFlag(QzRunFlag::SaveAction, true);
        }
        if (!flag(QzRunFlag::Preview) && !flag(QzRunFlag::ArchiveEach)) {
            unsigned short actions = 0;
            if (flag(QzRunFlag::SaveAction)) actions |= 1;
            if (flag(QzRunFlag::Move)) actions |= 2;
            options->setSaveActions(actions);
        } else if (flag(QzRunFlag::ArchiveEach)) {
            // One archive per input removes its inputs itself, once every
            // input is archived and the archives are sent: the run of one
            // input never deletes its own.
            options->setSaveActions(options->getSaveActions() & ~QzItemSaveActions::Move);
        }
        // The option data carries the profile's traditional encryption
        // whether or not this run encrypts: items get it only when the run
        // asks for it.
        if (!encryptionRequested()) options->setEncryptMethod(Qz_ENCRYPT_NONE, 0, 0);
        // The recipients collected by the options join the profile's own
        // (the default encryption certificate): the writer wraps each
        // entry's key for every one of them.
        uint32_t forRecipients = 0;
        store.getInt32(type == Qz_ARCHIVE_PGP ? CertSwitchPGP : CertSwitch, &forRecipients);
        if (recipients && forRecipients) {
            QzCertificateStorePtr const own = options->getRecipientList();
            QzPtr<QzCertificateStore> all;
            QzCertificateStore& joined = memoryStore(all);
            for (QzCertificateStore* from : {own.get(), recipients.get()}) {
                QzCertificateIteratorPtr each = from ? from->getIterator(0) : nullptr;
                while (QzCertificatePtr certificate = each ? each->next() : nullptr)
                    joined.add(certificate.get(), QzAddMode::ReplaceOlder, nullptr);
            }
            options->setRecipientList(all.get());
        }
        if (contingencyKeys) {
            unsigned int keyLength = 0;
            unsigned int encryptFlags = 0;
            Qz_ENCRYPT_METHOD method = options->getEncryptMethod(&keyLength, &encryptFlags);
            encryptFlags |= 0x2;
            if (method == 1) {
                method = static_cast<Qz_ENCRYPT_METHOD>(0x6610);
                keyLength = 256;
            }
            options->setEncryptMethod(method, keyLength, encryptFlags);
        }
    }
    bool const changes = isModifyCommand() || commandId == QzCommand::Fix;
    if (!isOptionSpecified(QzOpt::Overwrite) &&
        !isOptionSpecified(QzOpt::Overwrite + QzOpt::Negated)) {
        store.getInt32(changes ? CreateOverwrite : ExtractOverwrite, &overwrite);
        store.getInt32(ArchiveOverwrite, &archiveOverwrite);
    }
    options->setOverwrite(static_cast<Qz_OVERWRITE>(overwrite));
    if (!isOptionSpecified(QzOpt::Translate) &&
        !isOptionSpecified(QzOpt::Translate + QzOpt::Negated))
        store.getInt32(isModifyCommand() ? CreateEOL : ExtractEOL, &translate);
    options->setEOLMode(static_cast<Qz_EOL>(translate));
    if (flag(QzRunFlag::AlgStream)) {
        QzCompressMethod method = options->getCompressMethod();
        if (method.getCapabilities() & 0x4) {
            method.setOptions(static_cast<uint16_t>(method.getOptions() & 0x2));
            options->setCompressMethod(method);
        }
    }
    if (type == Qz_ARCHIVE_PGP) {
        // A message is stored, or compressed with bzip2 or deflate, at the
        // level chosen; any other method becomes deflate at level 9, and so
        // does a run that chooses nothing (the default profile not named).
        QzPtr<QzCompressProfile> const profile = options->getCompressProfile();
        QzCompressMethod const chosen =
            profile ? profile->getCompressMethod() : options->getCompressMethod();
        bool const named = !profile || profile != store.getDefaultCompressProfile() ||
                           isOptionSpecified(QzOpt::Normal);
        Qz_COMPRESS_METHOD const id = chosen.getMethodID();
        if (named && (id == Qz_COMPRESS_STORE || id == Qz_COMPRESS_BZIP2))
            options->setCompressMethod(id, chosen.getLevel(), 0);
        else if (named && (id == Qz_COMPRESS_DEFLATE || id == Qz_COMPRESS_DEFLATE64))
            options->setCompressMethod(Qz_COMPRESS_DEFLATE, chosen.getLevel(), 0);
        else
            options->setCompressMethod(Qz_COMPRESS_DEFLATE, 9, 0);
        options->setCompressProfile(nullptr);
    }
}

bool ZipOptions::checkFIPS140(bool checkEncryption) {
    CLIOptionData& store = data();
    uint32_t mode = 0;
    store.getInt32(QzOd::Fips, &mode);
    setFlag(QzRunFlag::Fips, mode == 1);
    settings.fips = mode == 1;
    if (mode != 1) return true;
    if (!runSession) throw QzException(QzErr::MissingObject);
    // With OpenSSL's FIPS provider the session enters its mode; without
    // one (Debian ships none) the mode is the library's own restriction to
    // FIPS-approved algorithms.
    runSession->setFlags(QzSessionFlag::FIPS, 0);
    if (!qzIsFIPS()) qzSetFIPS();

    bool const pgp = type == Qz_ARCHIVE_PGP;
    unsigned int const algorithmId = pgp ? QzOd::CryptAlgPGP : QzOd::CryptAlg;
    unsigned int const lengthId = pgp ? QzOd::KeyLengthPGP : QzOd::KeyLength;
    unsigned int const hashId = pgp ? QzOd::SignHashPGP : QzOd::SignHash;
    unsigned int const passphraseId = pgp ? QzOd::PassphraseSwitchPGP : QzOd::PassphraseSwitch;
    auto fail = [](int code) {
        reportError(code, L"", QzReport::Fatal);
        return false;
    };
    bool const modifies = commandId == QzCommand::Add || commandId == QzCommand::Comment ||
                          commandId == QzCommand::Delete || commandId == QzCommand::Header ||
                          commandId == QzCommand::Sign;
    if (modifies) {
        uint32_t methods = 0;
        if ((store.getInt32(QzOd::SignMethods, &methods) & QzOptionStatus::On) && methods) {
            unsigned int hash = 0, count = 0;
            store.getInt32(hashId, reinterpret_cast<uint32_t*>(&hash));
            if (qzAdjustSigningAlgorithm(runSession.get(), hash, count, true))
                return fail(QzMsg::FipsHashNotApproved);
        }
        // A saved traditional-encryption choice without a passphrase on
        // the command line is refused, never written as a plain archive.
        if (cryptAlgorithmCopy == 1 && !isOptionSpecified(QzOpt::Passphrase) &&
            (store.getInt32(algorithmId, nullptr) & QzOptionStatus::On))
            return fail(QzMsg::FipsEncryptionNotApproved);
        uint32_t algorithm = 0;
        // Requested: the algorithm's switch or the passphrase's is on,
        // whether or not the algorithm is the default one.
        bool const requested = (store.getInt32(algorithmId, &algorithm) & QzOptionStatus::On) ||
                               (store.getInt32(passphraseId, nullptr) & QzOptionStatus::On);
        if (checkEncryption && requested && algorithm) {
            unsigned int id = algorithm, length = 0, count = 0;
            store.getInt32(lengthId, reinterpret_cast<uint32_t*>(&length));
            if (qzAdjustEncryptionAlgorithm(runSession.get(), id, length, count, true))
                return fail(QzMsg::FipsEncryptionNotApproved);
        }
    }
    if (commandId == QzCommand::MessageDigest) {
        struct DigestRow {
            uint16_t bit;
            uint32_t id;
        };
        static constexpr DigestRow kDigests[] = {{2, QzAlgId::MD5},
                                                 {4, QzAlgId::SHA1},
                                                 {8, QzAlgId::SHA256},
                                                 {16, QzAlgId::SHA384},
                                                 {32, QzAlgId::SHA512}};
        for (DigestRow const& row : kDigests) {
            if (!(digests & row.bit)) continue;
            bool approved = false;
            QzCryptoAlgIteratorPtr rows = runSession->getCryptoAlgIterator(QzAlgId::ClassHash);
            for (QzCryptoAlgPtr a = rows ? rows->next() : QzCryptoAlgPtr(); a; a = rows->next())
                if (a->id() == row.id && (a->flags() & QzAlgFlag::Fips)) approved = true;
            if (!approved) digests = static_cast<uint16_t>(digests & ~row.bit);
        }
        // The console lists what is left.
        settings.digestMask = digests;
        if (digests == 0) return fail(QzMsg::FipsHashNotApproved);
    }
    return true;
}

wchar_t const* ZipOptions::getArchiveTypeName(uint32_t archiveType, bool extension) {
    struct Name {
        uint32_t type;
        wchar_t const* name;
        wchar_t const* extension;
    };
    static constexpr Name kNames[] = {
        {0, L"ZIP", L"zip"},   {1, L"BZIP2", L"bz2"}, {2, L"CAB", L"cab"},
        {3, L"GZIP", L"gz"},   {4, L"TAR", L"tar"},   {8, L"RAR", L"rar"},
        {9, L"LZH", L"lzh"},   {10, L"ARJ", L"arj"},  {11, L"UUE", L"uue"},
        {12, L"XXE", L"xxe"},  {14, L"HQX", L"hqx"},  {17, L"ZIP", L"zip"},
        {19, L"Z", L"z"},      {21, L"7ZIP", L"7z"},  {22, L"HFS", L"hfs"},
        {23, L"ISO", L"iso"},  {24, L"UDF", L"udf"},  {25, L"OpenPGP", L"pgp"},
        {260, L"TBZ", L"tbz"}, {772, L"TGZ", L"tgz"},
    };
    for (Name const& row : kNames)
        if (row.type == archiveType) return extension ? row.extension : row.name;
    return nullptr;
}

void ZipOptions::setArchiveEachDestination(char const* value) {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    QzString folder;
    folder = value ? value : "";
    std::filesystem::path path = qzfs::narrow(folder.c_str());
    if (path.is_relative()) {
        QzString current;
        g_pFileSystem->getCurrentFolder(current);
        path = std::filesystem::path(qzfs::narrow(current.c_str())) / path;
    }
    // "." and ".." folded by the text; links are not resolved.
    std::string text = path.lexically_normal().string();
    if (text.empty() || text.back() != '/') text += '/';
    archiveEachDest = qzfs::wide(text);
}

void ZipOptions::formatDate(wchar_t* buffer, unsigned int size, QzDate const& date,
                            bool longForm) const {
    if (!buffer || size == 0) return;
    QzString text;
    if (flag(QzRunFlag::Locale)) {
        qzTextToString(textFormatter, text, date, static_cast<unsigned short>(longForm ? 69 : 70));
        if (text.isEmpty()) text = L"?";
    } else {
        text = qzFixedDateText(date, longForm);
    }
    qzwcsncpy_s(buffer, size, text.c_str(), 0xFFFFFFFF);
}

void ZipOptions::formatTime(wchar_t* buffer, unsigned int size, QzDate const& date,
                            bool seconds) const {
    if (!buffer || size == 0) return;
    QzString text;
    if (flag(QzRunFlag::Locale)) {
        qzTextToString(textFormatter, text, date, static_cast<unsigned short>(seconds ? 74 : 90));
        if (text.isEmpty()) text = L"?";
    } else {
        text = qzFixedTimeText(date, seconds);
    }
    qzwcsncpy_s(buffer, size, text.c_str(), 0xFFFFFFFF);
}

void ZipOptions::syncConsole() {
    settings.command = commandId;
    settings.fileCommand = isFileCommand();
    settings.modifyCommand = isModifyCommand();
    settings.flags =
        static_cast<uint8_t>((settings.flags & ~0xC0u) | (flag(QzRunFlag::Error) ? 0x80u : 0u) |
                             (flag(QzRunFlag::Warning) ? 0x40u : 0u));
    settings.commentMask = comment;
    settings.askTextMode = flag(QzRunFlag::PromptTextMode);
    settings.destination = extractDestination;
    settings.listFileGiven = isOptionSpecified(QzOpt::ListFile);
    settings.itemFilter = filter;
    settings.addAttributeMask = maskWord1;
    settings.extractAttributeMask = maskWord2;
    settings.addPermissions = permissions;
    settings.multiThread = flag(QzRunFlag::MultiThread);
    settings.threadCount = threads;
    settings.move = flag(QzRunFlag::Move);
    settings.preview = flag(QzRunFlag::Preview);
    settings.streaming = flag(QzRunFlag::Stream);
    settings.digestMask = digests;
    settings.jobId = job;
    if (!optionData) return;
    CLIOptionData& store = *optionData;
    for (unsigned int code = 0; code < 128; ++code) {
        settings.warnError[code] = store.getWarning(0, code);
        settings.warnPrompt[code] = store.getWarning(1, code);
    }
    uint32_t value = 0;
    store.getInt32(ViewStyle, &value);
    settings.viewMode = value;
    store.getInt32(AddMode, &value);
    settings.addMode = value;
    settings.substitution = (store.getInt32(Substitution, &value) & 1) && (value & 1);
    settings.utf8Names = (store.getInt32(Utf8, &value) & 1) && value;
    settings.compat204 = (store.getInt32(Compat204, nullptr) & 1) != 0;
    settings.logTargets = store.logTargets;
    settings.errorLogTargets = store.errorLogTargets;
    settings.logFile = store.logFile;
    settings.errorLogFile = store.errorLogFile;
    settings.snmpServer = store.snmpServer;
    settings.snmpPort = static_cast<uint16_t>(store.snmpPort);
    settings.snmpCommunity = store.snmpCommunity;
    syncHeaderLines(store);
    syncContentFilters(store);
}

// What the operation header states: FIPS mode, the self-extractor and its
// name, the encrypted central directory, the time-stamp server and the
// policy's contingency keys.
void ZipOptions::syncHeaderLines(CLIOptionData& store) {
    uint32_t value = 0;
    settings.fips = flag(QzRunFlag::Fips);
    settings.sfx = flag(QzRunFlag::Sfx);
    settings.sfxName = sfxNameText;
    settings.encryptCentral = (store.getInt32(CDEncrypt, &value) & QzOptionStatus::On) && value;
    uint32_t methods = 0;
    wchar_t const* url = nullptr;
    bool const signing = (store.getInt32(SignMethods, &methods) & QzOptionStatus::On) != 0;
    store.getString(QzOd::TimestampUrl, &url);
    settings.timestampOn = signing && (methods & kSignStampMethod) && url && *url;
    settings.timestampUrl = settings.timestampOn ? url : L"";
    settings.contingencyKeyCount = contingencyKeys;
    auto* policyData =
        policyObject ? static_cast<QzPolicyData3*>(policyObject->getInterface(QzIid::PolicyData))
                     : nullptr;
    settings.policyLoaded = policyData != nullptr;
    settings.contingencyKeyFlags = policyData ? policyData->getContingencyKeyFlags() : 0;
    // A policy that locks signing on makes a failed signature end the run.
    settings.policyRequiresSigning = policyData && (lockBits & kPolicyLocksSigning) && signing;
}

// The -ascii and -binary patterns that decide each added file's content type.
void ZipOptions::syncContentFilters(CLIOptionData& store) {
    settings.textFilter = optionObject<QzItemFilter>(store, TextFilter);
    settings.binaryFilter = optionObject<QzItemFilter>(store, BinaryFilter);
}
