// The check of the whole option set after the parse, and the command a run
// gets when it names none.
#include <cstring>
#include <cwctype>

#include "archive/options/QzCompressProfile.h"
#include "cli/OptionTable.h"
#include "cli/OptionValues.h"
#include "cli/ZipOptions.h"
#include "codec/QzCompressMethod.h"
#include "console/Messages.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/fs/QzFileSystem.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"

using namespace QzOd;

namespace {

// Mail option flag: the archive goes to the recipients it is encrypted for.
constexpr uint32_t kMailToRecipients = 0x8;

bool hasFact(uint32_t command, uint32_t fact) {
    return (qzCommandFacts(command) & fact) != 0;
}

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

void ZipOptions::checkOptions() {
    CLIOptionData& store = data();
    auto on = [&](unsigned int id) { return (store.getInt32(id, nullptr) & 1) != 0; };

    // 1. The configuration command wins wherever it stands.
    if (isOptionSpecified(QzCommand::Configuration)) setCommand(QzCommand::Configuration);

    // 2. Mailing needs a recipient, a sender and a server.
    uint32_t mailFlags = 0;
    store.getInt32(MailFlags, &mailFlags);
    if (isOptionSpecified(QzOpt::MailTo) && (!mail.to.empty() || (mailFlags & kMailToRecipients))) {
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

    // 3. The encryption ids of the archive's kind.
    bool const pgp = type == Qz_ARCHIVE_PGP;
    unsigned int const algorithmId = pgp ? CryptAlgPGP : CryptAlg;
    unsigned int const recipientId = pgp ? CertSwitchPGP : CertSwitch;
    uint32_t algorithm = 0;
    bool const encrypting = (store.getInt32(algorithmId, &algorithm) & 1) != 0;
    bool const compat204 = on(Compat204);
    void* object = nullptr;
    store.getObject(CompressProfileInUse, &object);
    auto const* profile = static_cast<QzCompressProfile*>(object);

    // 4. What a 204-compatible archive cannot carry.
    if (commandId == QzCommand::Add && compat204) {
        auto conflict = [](wchar_t const* name) {
            reportError(QzMsg::Compat204Conflict, name, QzReport::Fatal);
        };
        uint32_t fips = 0;
        store.getInt32(Fips, &fips);
        if (fips) conflict(qzOptionName(QzOpt::FipsMode));
        if (profile) {
            // The methods an old tool cannot read, by the option that names them.
            switch (profile->getCompressMethod().getMethodID()) {
                case Qz_COMPRESS_BZIP2:
                    conflict(qzOptionName(QzOpt::Bzip2));
                    break;
                case Qz_COMPRESS_DEFLATE64:
                    conflict(qzOptionName(QzOpt::Deflate64));
                    break;
                case Qz_COMPRESS_VKT_IMPLODE:
                    conflict(qzOptionName(QzOpt::VktImplode));
                    break;
                case Qz_COMPRESS_LZMA:
                    conflict(qzOptionName(QzOpt::Lzma));
                    break;
                case Qz_COMPRESS_PPMD:
                    conflict(qzOptionName(QzOpt::Ppmd));
                    break;
                default:
                    break;
            }
        }
        if (encrypting) {
            if (on(CDEncrypt)) conflict(qzOptionName(QzOpt::CentralDirectory));
            if (on(recipientId)) conflict(qzOptionName(QzOpt::Recipient));
            if (algorithm > 1) conflict(qzOptionName(QzOpt::CryptAlgorithm));
        }
        if (isOptionSpecified(QzOpt::Utf8)) conflict(qzOptionName(QzOpt::Utf8));
        store.setInt32(Utf8, 0);
        if (on(CDFirst)) conflict(qzOptionName(QzOpt::CentralDirectory));
    }

    // 5. WinZip AES conflicts, and UTF-8 names in a UTF-8 locale. Names are
    // made UTF-8 only where nothing asked otherwise: never under 204
    // compatibility, never against an explicit --utf8.
    if (commandId == QzCommand::Add && !pgp) {
        if (on(CryptAlg) && (algorithm == 2 || algorithm == 3)) {
            uint32_t fips = 0;
            store.getInt32(Fips, &fips);
            if (fips) reportError(QzMsg::FipsEncryptionNotApproved, L"", QzReport::Fatal);
            if (on(CDEncrypt))
                reportError(QzMsg::AesConflict, qzOptionName(QzOpt::CentralDirectory),
                            QzReport::Fatal);
            if (on(recipientId))
                reportError(QzMsg::AesConflict, qzOptionName(QzOpt::Recipient), QzReport::Fatal);
            if (on(CDFirst))
                reportError(QzMsg::AesConflict, qzOptionName(QzOpt::CentralDirectory),
                            QzReport::Fatal);
        } else if (on(CryptAlg) && algorithm == 1 && on(recipientId)) {
            // Only a passphrase opens traditional encryption: recipients
            // asked for with it are a conflict, never dropped in silence.
            reportError(QzMsg::TraditionalConflict, qzOptionName(QzOpt::Recipient),
                        QzReport::Fatal);
        } else if (!compat204 && !isOptionSpecified(QzOpt::Utf8 + QzOpt::Negated) &&
                   qzInitLocale(false)) {
            store.setInt32(Utf8, 1);
        }
    }

    // 6. Recipients without an algorithm get AES with a 256-bit key.
    if (algorithm == 0 && on(recipientId)) store.setInt32(algorithmId, 0x6610);

    // 7. What the self-extractor's engine cannot extract.
    checkSfxConflicts(on(algorithmId), algorithm, on(recipientId));

    bool namedCommand = commandId != QzCommand::None;
    if (commandId != QzCommand::Default) {
        // 9. The temporary folder.
        wchar_t const* temp = nullptr;
        store.getString(Temp, &temp);
        if (temp && *temp && g_pFileSystem && !g_pFileSystem->isFolder(temp))
            reportWarning(QzMsg::WarnInvalidTempFolder, temp, true);

        // 10. The implicit command.
        if (commandId == QzCommand::None) {
            if (isOptionSpecified(QzOpt::Comment)) {
                setCommand(QzCommand::Comment);
                comment = 0;
                settings.commentMask = 0;
            } else if (isOptionSpecified(QzOpt::Header)) {
                setCommand(QzCommand::Header);
            } else if (isOptionSpecified(QzOpt::Sfx)) {
                setCommand(QzCommand::Sfx);
            } else if (isOptionSpecified(QzOpt::Encode)) {
                setCommand(QzCommand::Encode);
            } else if (isOptionSpecified(QzOpt::MailTo)) {
                setCommand(QzCommand::Mail);
            } else if (isOptionSpecified(QzOpt::Ftp)) {
                setCommand(QzCommand::Upload);
            } else if (isOptionSpecified(QzOpt::ListFile)) {
                namedCommand = true;
                if (archiveName.isEmpty()) {
                    setCommand(QzCommand::Add);
                } else if (qzHasWildCard(archiveName.c_str())) {
                    setCommand(QzCommand::Add);
                    fileSpecs.push_back(archiveName);
                    archiveName = QzString();
                } else {
                    setCommand(QzCommand::Extract);
                }
            } else if (isOptionSpecified(QzOpt::Sign)) {
                setCommand(QzCommand::Sign);
            } else {
                setCommand(QzCommand::View);
            }
        }
        if (commandId == QzCommand::Configuration) {
            takeIncludePatterns();
            for (QzString const& spec : fileSpecs)
                filter->addIncludePattern(spec.c_str());
            fileSpecs.clear();
            checkConfigOptions();
        }

        // 11. The profile's selection filter joins the run's, but never
        // brings back a criterion negated on the command line.
        if (namedCommand) {
            unsigned int selectionId = 0;
            if (commandId == QzCommand::Add) selectionId = CreateFilter;
            if (hasFact(commandId, QzCommandFact::Extracts)) selectionId = ExtractFilter;
            void* selection = nullptr;
            if (selectionId) store.getObject(selectionId, &selection);
            if (auto* profileFilter = static_cast<QzItemFilter*>(selection)) {
                filter->merge(profileFilter, ~negatedCriteria);
                for (wchar_t const* p = filter->getIncludePattern(); p && *p;
                     p += std::wcslen(p) + 1)
                    fileSpecs.emplace_back(p);
                filter->setIncludePattern(nullptr);
            }
        }
    }
    takeIncludePatterns();

    // 12. What the parser keeps in the object goes into the store, where
    // the archive set-up reads it.
    bool skipToDestination = false;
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
    if (isOptionSpecified(QzOpt::Path) || isOptionSpecified(QzOpt::Path + QzOpt::Negated)) {
        if (commandId == QzCommand::Add)
            store.setInt32(PathStorage, pathStorage);
        else if (commandId == QzCommand::Configuration)
            skipToDestination = true;
        else
            store.setInt32(
                KeepPaths,
                (isOptionSpecified(QzOpt::Path + QzOpt::Negated) || pathStorage) ? 1 : 0);
    }

    // 13. Per-command adjustments.
    if (!skipToDestination) {
        // Commands that read a whole archive recurse into its folders; those
        // that change nothing on disk are no preview.
        if (hasFact(commandId, QzCommandFact::WholeArchive)) store.setInt32(Recurse, 1);
        if (hasFact(commandId, QzCommandFact::NoPreview)) setFlag(QzRunFlag::Preview, false);
        if (commandId == QzCommand::Console) settings.displayMask &= ~QzDisplay::Progress;
    }

    // 14. The extraction folder with "/" separators and one final "/".
    if (!extractDestination.isEmpty()) {
        std::wstring folder = extractDestination.c_str();
        for (wchar_t& c : folder)
            if (c == L'\\') c = L'/';
        if (folder.back() != L'/') folder += L'/';
        extractDestination = folder.c_str();
    }

    // 15. The owner of extracted files.
    if (commandId == QzCommand::Extract || commandId == QzCommand::Add) {
        wchar_t const* owner = nullptr;
        store.getString(Owner, &owner);
        if (owner && *owner) {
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
    }
    syncConsole();
}
