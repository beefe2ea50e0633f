// The archive and item options of a command, filled from the run's options;
// the archive type names, the archive-each folder, the date and time texts
// and the console's view of the options.
#include <filesystem>
#include <iterator>

#include "archive/QzArchiveOptions.h"
#include "archive/QzCompressProfile.h"
#include "archive/QzItemOptions.h"
#include "certs/CertConstants.h"
#include "cli/OptionTable.h"
#include "cli/OptionValues.h"
#include "cli/ZipOptions.h"
#include "codec/QzCompressMethod.h"
#include "foundation/FileSystem.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzBoundedString.h"
#include "foundation/QzFileSystem.h"
#include "foundation/QzTextFormat.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"

using namespace QzOd;

namespace {

// The set-ups CLIOptionData::initOptions makes: for writing an archive, for
// reading one; the OpenPGP settings in place of the ZIP ones.
constexpr unsigned int kSetUpWriting = 1;
constexpr unsigned int kSetUpReading = 2;
constexpr unsigned int kSetUpPGP = 0x400;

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
    if (passphraseBytes.getSize() != 0 || flag(QzRunFlag::PromptPassphrase) || recipients)
        return true;
    // A policy that locks encryption on asks for it whatever the run gives;
    // the passphrase check then insists on a passphrase.
    unsigned int const algorithmId = type == Qz_ARCHIVE_PGP ? CryptAlgPGP : CryptAlg;
    return (lockBits & QzPolicyLock::Encryption) &&
           (data().getInt32(algorithmId, nullptr) & QzOptionStatus::On);
}

void ZipOptions::setup(QzArchiveOptions* options) {
    if (!options) throw QzException(QzErr::InvalidArgument);
    unsigned int flags = writesArchive(commandId)                                ? kSetUpWriting
                         : (extracts(commandId) || commandId == QzCommand::View) ? kSetUpReading
                                                                                 : 0;
    if (type == Qz_ARCHIVE_PGP) flags |= kSetUpPGP;
    data().initOptions(options, nullptr, flags);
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
    store.initOptions(nullptr, options, flags);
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
        // A message is compressed with deflate at level 9, with bzip2, or
        // not at all: the method chosen picks which.
        QzPtr<QzCompressProfile> const profile = options->getCompressProfile();
        Qz_COMPRESS_METHOD const chosen =
            (profile ? profile->getCompressMethod() : options->getCompressMethod()).getMethodID();
        bool const kept = chosen == Qz_COMPRESS_STORE || chosen == Qz_COMPRESS_BZIP2;
        options->setCompressMethod(kept ? chosen : Qz_COMPRESS_DEFLATE, 9, 0);
        options->setCompressProfile(nullptr);
    }
}

bool ZipOptions::checkFIPS140(bool) {
    // FIPS 140 mode comes with its own issue; until then no run is in it.
    return true;
}

wchar_t const* ZipOptions::getArchiveTypeName(uint32_t archiveType, bool extension) {
    struct Name {
        uint32_t type;
        wchar_t const* name;
        wchar_t const* extension;
    };
    static constexpr Name kNames[] = {
        {0, L"ZIP", L"zip"},      {1, L"BZIP2", L"bz2"}, {2, L"CAB", L"cab"},
        {3, L"GZIP", L"gz"},      {4, L"TAR", L"tar"},   {8, L"RAR", L"rar"},
        {9, L"LZH", L"lzh"},      {10, L"ARJ", L"arj"},  {11, L"UUE", L"uue"},
        {12, L"XXE", L"xxe"},     {14, L"HQX", L"hqx"},  {17, L"ZIP", L"zip"},
        {19, L"Z", L"z"},         {21, L"7ZIP", L"7z"},  {23, L"ISO", L"iso"},
        {25, L"OpenPGP", L"pgp"}, {260, L"TBZ", L"tbz"}, {772, L"TGZ", L"tgz"},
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
}
