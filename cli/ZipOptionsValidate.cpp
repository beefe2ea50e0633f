// The check of the whole option set after the parse, and the command a run
// gets when it names none.
#include <cstring>
#include <cwctype>

#include "archive/options/QzCompressProfile.h"
#include "cli/OptionTable.h"
#include "cli/OptionValues.h"
#include "cli/SigningChoices.h"
#include "cli/ZipOptions.h"
#include "codec/QzCompressMethod.h"
#include "console/ConsoleSettings.h"
#include "console/Messages.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/OptionObjects.h"

using namespace QzOd;

namespace {

// Mail option flag: the archive goes to the recipients it is encrypted for.
constexpr uint32_t kMailToRecipients = 0x8;

bool hasFact(uint32_t command, uint32_t fact) {
    return (qzCommandFacts(command) & fact) != 0;
}

bool isSet(CLIOptionData& store, unsigned int id) {
    return (store.getInt32(id, nullptr) & 1) != 0;
}

// The methods an old tool cannot read, by the option that names them.
struct OldToolMethod {
    Qz_COMPRESS_METHOD method;
    uint32_t option;
};
constexpr OldToolMethod kNewerMethods[] = {
    {.method = Qz_COMPRESS_BZIP2, .option = QzOpt::Bzip2},
    {.method = Qz_COMPRESS_DEFLATE64, .option = QzOpt::Deflate64},
    {.method = Qz_COMPRESS_VKT_IMPLODE, .option = QzOpt::VktImplode},
    {.method = Qz_COMPRESS_LZMA, .option = QzOpt::Lzma},
    {.method = Qz_COMPRESS_PPMD, .option = QzOpt::Ppmd},
};

// Options that give a run without a command theirs, first match first.
struct ImpliedCommand {
    uint32_t option;
    uint32_t command;
};
constexpr ImpliedCommand kImpliedCommands[] = {
    {.option = QzOpt::Header, .command = QzCommand::Header},
    {.option = QzOpt::Sfx, .command = QzCommand::Sfx},
    {.option = QzOpt::Encode, .command = QzCommand::Encode},
    {.option = QzOpt::MailTo, .command = QzCommand::Mail},
    {.option = QzOpt::Ftp, .command = QzCommand::Upload},
};

}  // namespace

bool qzHasWildCard(wchar_t const* name) {
    if (!name) return false;
    for (wchar_t const* p = name; *p; ++p) {
        if (*p == L'\\') {
            if (!p[1]) break;
            ++p;
            continue;
        }
        if (*p == L'*' || *p == L'?') return true;
    }
    return false;
}

// Include patterns name the files when nothing else does, as file
// arguments; beside named files they filter what an add takes.
void ZipOptions::takeIncludePatterns() {
    if (includeSpecs.empty()) return;
    if (commandId == QzCommand::Add && !fileSpecs.empty() && filter) {
        for (QzString const& spec : includeSpecs)
            filter->addIncludePattern(spec.c_str());
    } else {
        fileSpecs.insert(fileSpecs.end(), includeSpecs.begin(), includeSpecs.end());
    }
    includeSpecs.clear();
}

// The encryption ids of the archive's kind and what the run asks of them.
struct ZipOptions::EncryptionChoice {
    bool pgp;
    unsigned int algorithmId;
    unsigned int recipientId;
    uint32_t algorithm;  // as the parse left it
    bool encrypting;
    bool compat204;
    QzCompressProfile const* profile;
};

// In this order: the configuration command wins wherever it stands; the
// mail, encryption and self-extractor checks; the command the run gets;
// then what the parser kept in the object goes into the store, where the
// archive set-up reads it.
void ZipOptions::checkOptions() {
    CLIOptionData& store = data();
    if (isOptionSpecified(QzCommand::Configuration)) setCommand(QzCommand::Configuration);
    checkMail(store);
    checkOptionsWithoutEffect(store);
    EncryptionChoice const choice = encryptionChoice(store);
    if (commandId == QzCommand::Add && choice.compat204) checkCompat204(store, choice);
    if (commandId == QzCommand::Add && !choice.pgp) checkAddEncryption(store, choice);
    // Recipients without an algorithm get AES with a 256-bit key.
    if (choice.algorithm == 0 && isSet(store, choice.recipientId))
        store.setInt32(choice.algorithmId, 0x6610);
    // What the self-extractor's engine cannot extract.
    checkSfxConflicts(isSet(store, choice.algorithmId), choice.algorithm,
                      isSet(store, choice.recipientId));
    if (commandId != QzCommand::Default) settleCommand(store);
    checkStampMethod(store);
    takeIncludePatterns();
    if (!storeParsedValues(store)) adjustForCommand(store);
    normaliseDestination();
    takeOwner(store);
    syncConsole();
}

// Mailing needs a recipient, a sender and a server.
void ZipOptions::checkMail(CLIOptionData& store) {
    uint32_t mailFlags = 0;
    store.getInt32(MailFlags, &mailFlags);
    if (isOptionSpecified(QzOpt::MailTo) &&
        (!mailTexts().to.empty() || (mailFlags & kMailToRecipients))) {
        wchar_t const* sender = nullptr;
        wchar_t const* server = nullptr;
        store.getString(MailSender, &sender);
        store.getString(MailServer, &server);
        if (sender && *sender && server && *server)
            setFlag(QzRunFlag::Mail, true);
        else
            reportWarning(QzMsg::WarnMailIncomplete);
    } else if (isOptionSpecified(QzOpt::MailFrom) || isOptionSpecified(QzOpt::MailServer)) {
        reportWarning(QzMsg::WarnMailIncomplete);
    }
}

// Options that only serve another one: given alone they would be taken
// and nothing done with them. A run that saves the configuration keeps
// them for later runs.
void ZipOptions::checkOptionsWithoutEffect(CLIOptionData& store) {
    if (commandId == QzCommand::Configuration) return;
    if (isOptionSpecified(QzOpt::Timestamp) && !isSet(store, SignMethods))
        reportWarning(QzMsg::WarnOptionWithoutEffect, getOptionName(QzOpt::Timestamp),
                      getOptionName(QzOpt::Sign), true);
    if (isOptionSpecified(QzOpt::SnmpTrapHost)) {
        uint32_t targets = 0;
        uint32_t errorTargets = 0;
        store.getInt32(LogTargets, &targets);
        store.getInt32(ErrorLogTargets, &errorTargets);
        if (((targets | errorTargets) & QzLogTarget::Snmp) == 0)
            reportWarning(QzMsg::WarnOptionWithoutEffect, getOptionName(QzOpt::SnmpTrapHost),
                          L"Log=snmp", true);
    }
}

// -ts names where a stamp comes from; -sign=timestamp asks for one, and
// without it signing stamps nothing. Signing an existing archive is judged
// once it is open: one already stamped is renewed from the URL.
void ZipOptions::checkStampMethod(CLIOptionData& store) {
    if (commandId == QzCommand::Configuration || commandId == QzCommand::Default ||
        commandId == QzCommand::Sign || !isOptionSpecified(QzOpt::Timestamp))
        return;
    uint32_t methods = 0;
    bool const signing = (store.getInt32(SignMethods, &methods) & 1) != 0;
    if (!signing || (methods & kSignStampMethod)) return;
    reportWarning(QzMsg::WarnOptionWithoutEffect, getOptionName(QzOpt::Timestamp), kSignStampValue,
                  true);
}

ZipOptions::EncryptionChoice ZipOptions::encryptionChoice(CLIOptionData& store) const {
    bool const pgp = type == Qz_ARCHIVE_PGP;
    EncryptionChoice choice{.pgp = pgp,
                            .algorithmId = pgp ? CryptAlgPGP : CryptAlg,
                            .recipientId = pgp ? CertSwitchPGP : CertSwitch,
                            .algorithm = 0,
                            .encrypting = false,
                            .compat204 = isSet(store, Compat204),
                            .profile = nullptr};
    choice.encrypting = (store.getInt32(choice.algorithmId, &choice.algorithm) & 1) != 0;
    choice.profile = optionObject<QzCompressProfile>(store, CompressProfileInUse);
    return choice;
}

// What a 204-compatible archive cannot carry: each is a conflict named by
// its option. Names are never made UTF-8 there.
void ZipOptions::checkCompat204(CLIOptionData& store, EncryptionChoice const& choice) {
    auto conflict = [](uint32_t option) {
        reportError(QzMsg::Compat204Conflict, qzOptionName(option), QzReport::Fatal);
    };
    uint32_t fips = 0;
    store.getInt32(Fips, &fips);
    if (fips) conflict(QzOpt::FipsMode);
    if (choice.profile) {
        Qz_COMPRESS_METHOD const method = choice.profile->getCompressMethod().getMethodID();
        for (OldToolMethod const& row : kNewerMethods)
            if (row.method == method) conflict(row.option);
    }
    if (choice.encrypting) {
        if (isSet(store, CDEncrypt)) conflict(QzOpt::CentralDirectory);
        if (isSet(store, choice.recipientId)) conflict(QzOpt::Recipient);
        if (choice.algorithm > 1) conflict(QzOpt::CryptAlgorithm);
    }
    if (isOptionSpecified(QzOpt::Utf8)) conflict(QzOpt::Utf8);
    store.setInt32(Utf8, 0);
    if (isSet(store, CDFirst)) conflict(QzOpt::CentralDirectory);
}

// WinZip AES conflicts, and UTF-8 names in a UTF-8 locale. Names are made
// UTF-8 only where nothing asked otherwise: never under 204 compatibility,
// never against an explicit --utf8.
void ZipOptions::checkAddEncryption(CLIOptionData& store, EncryptionChoice const& choice) {
    uint32_t const algorithm = choice.algorithm;
    if (isSet(store, CryptAlg) && (algorithm == 2 || algorithm == 3)) {
        uint32_t fips = 0;
        store.getInt32(Fips, &fips);
        if (fips) reportError(QzMsg::FipsEncryptionNotApproved, L"", QzReport::Fatal);
        if (isSet(store, CDEncrypt))
            reportError(QzMsg::AesConflict, qzOptionName(QzOpt::CentralDirectory), QzReport::Fatal);
        if (isSet(store, choice.recipientId))
            reportError(QzMsg::AesConflict, qzOptionName(QzOpt::Recipient), QzReport::Fatal);
        if (isSet(store, CDFirst))
            reportError(QzMsg::AesConflict, qzOptionName(QzOpt::CentralDirectory), QzReport::Fatal);
    } else if (isSet(store, CryptAlg) && algorithm == 1 && isSet(store, choice.recipientId)) {
        // Only a passphrase opens traditional encryption: recipients
        // asked for with it are a conflict, never dropped in silence.
        reportError(QzMsg::TraditionalConflict, qzOptionName(QzOpt::Recipient), QzReport::Fatal);
    } else if (!choice.compat204 && !isOptionSpecified(QzOpt::Utf8 + QzOpt::Negated) &&
               qzInitLocale(false)) {
        store.setInt32(Utf8, 1);
    }
}

// The temporary folder, the command a run that names none gets, the
// configuration command's own options, and the profile's selection.
void ZipOptions::settleCommand(CLIOptionData& store) {
    wchar_t const* temp = nullptr;
    store.getString(Temp, &temp);
    if (temp && *temp && g_pFileSystem && !g_pFileSystem->isFolder(temp))
        reportWarning(QzMsg::WarnInvalidTempFolder, temp, true);
    bool const namedCommand = commandId != QzCommand::None || takeImplicitCommand();
    if (commandId == QzCommand::Configuration) {
        takeIncludePatterns();
        for (QzString const& spec : fileSpecs)
            filter->addIncludePattern(spec.c_str());
        fileSpecs.clear();
        checkConfigOptions();
    }
    if (namedCommand) mergeProfileSelection(store);
}

// The command of a run that names none, from the first option that implies
// one; true where a list file stands for a command named.
bool ZipOptions::takeImplicitCommand() {
    if (isOptionSpecified(QzOpt::Comment)) {
        setCommand(QzCommand::Comment);
        comment = 0;
        settings.commentMask = 0;
        return false;
    }
    for (ImpliedCommand const& row : kImpliedCommands)
        if (isOptionSpecified(row.option)) {
            setCommand(row.command);
            return false;
        }
    if (!isOptionSpecified(QzOpt::ListFile)) {
        setCommand(isOptionSpecified(QzOpt::Sign) ? QzCommand::Sign : QzCommand::View);
        return false;
    }
    // A list file makes an archive of the names matched, or of the archive
    // name as a pattern; with a plain archive name it extracts.
    if (archiveName.isEmpty()) {
        setCommand(QzCommand::Add);
    } else if (qzHasWildCard(archiveName.c_str())) {
        setCommand(QzCommand::Add);
        fileSpecs.push_back(archiveName);
        archiveName = QzString();
    } else {
        setCommand(QzCommand::Extract);
    }
    return true;
}

// The profile's selection filter joins the run's, but never brings back a
// criterion negated on the command line.
void ZipOptions::mergeProfileSelection(CLIOptionData& store) {
    unsigned int selectionId = 0;
    if (commandId == QzCommand::Add) selectionId = CreateFilter;
    if (hasFact(commandId, QzCommandFact::Extracts)) selectionId = ExtractFilter;
    auto* profileFilter = selectionId ? optionObject<QzItemFilter>(store, selectionId) : nullptr;
    if (!profileFilter) return;
    filter->merge(profileFilter, ~negatedCriteria);
    for (wchar_t const* p = filter->getIncludePattern(); p && *p; p += std::wcslen(p) + 1)
        fileSpecs.emplace_back(p);
    filter->setIncludePattern(nullptr);
}

// True when the configuration command was given a path: it keeps the
// per-command adjustments out.
bool ZipOptions::storeParsedValues(CLIOptionData& store) {
    if (hasFact(commandId, QzCommandFact::Extracts)) {
        store.setInt32(AltStreamExtract, (altStream >> 1) & 3u);
        store.setInt32(ExtractMask, maskWord2);
        store.setInt32(Permissions, permissions);
    }
    if (commandId == QzCommand::Add) {
        store.setInt32(AltStreamAdd, altStream & 1u);
        store.setInt32(AddMask, maskWord1);
    }
    filter->setIncludeFileTypes(commandId == QzCommand::Add ? fileTypes : 0xFFFF);
    bool const negatedPath = isOptionSpecified(QzOpt::Path + QzOpt::Negated);
    if (!isOptionSpecified(QzOpt::Path) && !negatedPath) return false;
    if (commandId == QzCommand::Configuration) return true;
    if (commandId == QzCommand::Add)
        store.setInt32(PathStorage, pathStorage);
    else
        store.setInt32(KeepPaths, (negatedPath || pathStorage) ? 1 : 0);
    return false;
}

// Commands that read a whole archive recurse into its folders; those that
// change nothing on disk are no preview.
void ZipOptions::adjustForCommand(CLIOptionData& store) {
    if (hasFact(commandId, QzCommandFact::WholeArchive)) store.setInt32(Recurse, 1);
    if (hasFact(commandId, QzCommandFact::NoPreview)) setFlag(QzRunFlag::Preview, false);
    if (commandId == QzCommand::Console) settings.displayMask &= ~QzDisplay::Progress;
}

// The extraction folder with "/" separators and one final "/".
void ZipOptions::normaliseDestination() {
    if (extractDestination.isEmpty()) return;
    std::wstring folder = extractDestination.c_str();
    for (wchar_t& c : folder)
        if (c == L'\\') c = L'/';
    if (folder.back() != L'/') folder += L'/';
    extractDestination = folder.c_str();
}

// The owner given to extracted (and added) files.
void ZipOptions::takeOwner(CLIOptionData& store) {
    if (commandId != QzCommand::Extract && commandId != QzCommand::Add) return;
    wchar_t const* owner = nullptr;
    store.getString(Owner, &owner);
    if (!owner || !*owner) return;
    QzBuffer narrow;
    char const* text = qzUnicode2Code(narrow, owner, QZ_COUNT_ALL, nullptr, 0);
    QzOwner parsed;
    qzParseOwner(text, parsed);
    if (parsed.hasUid) {
        setFlag(QzRunFlag::OwnerUid, true);
        uid = parsed.uid;
    }
    if (parsed.hasGid) {
        setFlag(QzRunFlag::OwnerGid, true);
        gid = parsed.gid;
    }
}
