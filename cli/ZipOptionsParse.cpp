// The native command line: the pre-parse before the banner (secrets, the
// option file, the early options) and the parse after it (options, bare
// words, "-" and list files).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "archive/FileFormat.h"
#include "archive/update/ArchiveReplace.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/LogTargets.h"
#include "console/Messages.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileSystem.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"

namespace {

// A secret option by its id (its negated form takes no value to hide).
bool isSecretId(uint32_t id) {
    QzOptionRow const* row = id && id < QzOpt::Negated ? qzOptionRow(id) : nullptr;
    return row && (row->flags & QzOptionFlag::Secret);
}

// The id an option word names, judged by its name alone (the text before
// "="), so that a value too long for the word search still counts as the
// option's; 0 when it names none.
uint32_t idOfName(char const* word) {
    std::string const text = word ? word : "";
    std::string const name = text.substr(0, text.find('='));
    uint32_t id = 0;
    uint32_t flags = 0;
    return qzSearchOptionWord(name.c_str(), id, flags) == 0 ? id : 0;
}

// An option as a message shows it: a secret's value is left out.
std::string shownOption(char const* word) {
    std::string text = word ? word : "";
    if (isSecretId(idOfName(word) % QzOpt::Negated)) text = text.substr(0, text.find('='));
    return text;
}

// An option whose handler refused it, as its message shows it: a value
// refused that its row gives a form for names that form.
std::string refusedOption(char const* word, unsigned int result) {
    std::string text = shownOption(word);
    wchar_t const* form =
        result == QzMsg::UnknownSubOption ? qzOptionForm(idOfName(word)) : nullptr;
    if (form) text += " (expected: " + qzfs::narrow(form) + ")";
    return text;
}

// The value of a native word: the text after the first "=", null when there
// is none or it is empty.
char const* valueOf(char const* word) {
    char const* equals = std::strchr(word, '=');
    return equals && equals[1] ? equals + 1 : nullptr;
}

}  // namespace

unsigned int ZipOptions::preParseOptions(int argc, char** argv) {
    takeSecrets(argc, argv);
    if (mode == Native) {
        if (unsigned int const result = prePreParseZIPOptions(argc, argv)) return result;
    }
    load(3, false);
    if (mode == Pgp) return preParsePGPOptions(argc, argv);
    if (mode == Ebs) return preParseEBSOptions(argc, argv);
    return preParseZIPOptions(argc, argv);
}

// The secrets of the command line, taken first of all: each value is copied
// out and overwritten in argv (so /proc/PID/cmdline and ps never show it),
// and its place in the command-line record is remembered for masking.
void ZipOptions::takeSecrets(int argc, char** argv) {
    if (mode != Native) {
        takeCompatibilitySecrets(argc, argv);
        return;
    }
    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        if (!argument || !argument[0]) continue;
        // The option character is not known yet: any first character counts.
        // The name alone decides, so that an over-long value is wiped too.
        uint32_t const id = idOfName(argument + 1);
        if (!isSecretId(id)) continue;
        std::vector<QzSecretRange> ranges;
        qzFindSecretRanges(argument, id, ranges);
        if (ranges.empty()) continue;
        Secret secret{argument, {}};
        char const* value = std::strchr(argument, '=') + 1;
        secret.value.assign(value, static_cast<unsigned int>(std::strlen(value) + 1));
        secretValues.push_back(std::move(secret));
        uint32_t const offset = qzCommandLineOffset(i);
        for (QzSecretRange const& r : ranges) {
            secretRanges.push_back({offset + r.start, offset + r.end});
            qzWipeArgument(argument, r);
        }
    }
    // The record is made again from the wiped arguments.
    SetCommandLine(argc, argv);
}

unsigned int ZipOptions::prePreParseZIPOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        if (!argument || !argument[0]) continue;
        uint32_t id = 0;
        uint32_t flags = 0;
        if (qzSearchOptionWord(argument + 1, id, flags) != 0) continue;
        if (!(flags & QzOptionFlag::FirstPass)) continue;
        char const* value = valueOf(argument);
        if (id == QzOpt::PgpPublicKey || id == QzOpt::PgpSecretKey) {
            if (!value) {
                printBanner();
                reportError(QzMsg::UnknownSubOption, argument + 1, QzReport::Fatal);
                return QzMsg::UnknownSubOption;
            }
            (id == QzOpt::PgpPublicKey ? pgpPublicKeyring : pgpSecretKeyring) = value;
            continue;
        }
        if (unsigned int const result = processOption(id, argument + 1, value)) {
            printBanner();
            reportError(static_cast<int>(result), refusedOption(argument + 1, result).c_str(),
                        QzReport::Fatal);
            return result;
        }
    }
    if (!runSession) throw QzException(QzErr::MissingObject);
    if (!pgpSecretKeyring.isEmpty()) runSession->setPath(pgpSecretKeyring.c_str(), 1);
    if (!pgpPublicKeyring.isEmpty()) runSession->setPath(pgpPublicKeyring.c_str(), 2);
    return 0;
}

unsigned int ZipOptions::preParseZIPOptions(int argc, char** argv) {
    std::vector<char*> early;
    uint32_t allFlags = 0;
    char* altConfigArgument = nullptr;
    char* configurationArgument = nullptr;
    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        if (!argument || !argument[0]) continue;
        uint32_t id = 0;
        uint32_t flags = 0;
        if (qzSearchOptionWord(argument + 1, id, flags) != 0) continue;
        allFlags |= flags;
        if (!(flags & QzOptionFlag::PreParse)) continue;
        if (id == QzOpt::AltConfig) {
            altConfigArgument = argument;
            continue;
        }
        if (id % QzOpt::Negated == QzOpt::OptionChar) {
            if (argument[0] == optionCharacter) {
                previousOptionChar = optionCharacter;
                if (unsigned int const result =
                        processOption(id, argument + 1, valueOf(argument))) {
                    printBanner();
                    reportError(static_cast<int>(result),
                                refusedOption(argument + 1, result).c_str(), QzReport::Fatal);
                    return result;
                }
            }
            continue;
        }
        if (id == QzCommand::Configuration) configurationArgument = argument;
        early.push_back(argument);
    }
    if (altConfigArgument) {
        if (configurationArgument && isOptionChar(configurationArgument[0], true))
            setOptionSpecified(QzCommand::Configuration);
        if (isOptionChar(altConfigArgument[0], true)) {
            if (unsigned int const result = processOption(QzOpt::AltConfig, altConfigArgument + 1,
                                                          valueOf(altConfigArgument))) {
                printBanner();
                reportError(static_cast<int>(result), altConfigArgument + 1, QzReport::Fatal);
                return result;
            }
        }
    }
    for (char* argument : early) {
        uint32_t id = 0;
        uint32_t flags = 0;
        if (qzSearchOptionWord(argument + 1, id, flags) != 0) continue;
        bool const dashToo = id == QzCommand::Default || id == QzCommand::Configuration;
        if (!isOptionChar(argument[0], dashToo)) continue;
        unsigned int const result = processOption(id, argument + 1, valueOf(argument));
        if (result >= QzMsg::FirstWarning) {
            printBanner();
            reportWarning(static_cast<int>(result), shownOption(argument + 1).c_str(), true);
        } else if (result) {
            printBanner();
            reportError(static_cast<int>(result), refusedOption(argument + 1, result).c_str(),
                        QzReport::Fatal);
            return result;
        }
    }
    data().initOptions(nullptr, nullptr, 0);
    if ((allFlags & QzOptionFlag::Verify) ||
        (data().getInt32(QzOd::Crl, nullptr) & QzOptionStatus::On))
        data().verifyCertificates();
    if (allFlags & QzOptionFlag::SfxLibrary) {
        setFlag(QzRunFlag::SfxLibrary, true);
        loadSfxLibrary();
    }
    // The log targets of the early options are known before the logs open.
    syncConsole();
    return 0;
}

unsigned int ZipOptions::parseOptions(char** args) {
    if (mode != Native) {
        // Their parses are told what a passphrase or a recipient could not
        // give: warnings 292, 299 and 303 end the run.
        processOption(QzOpt::Error, "-error", "36,43,47");
        unsigned int const result = mode == Pgp ? parsePGPOptions(args) : parseEBSOptions(args);
        if (result) return result;
    } else if (unsigned int const result = parseZIPOptions(args)) {
        return result;
    }
    checkOptions();
    checkCertificates();
    checkCentralDirectoryEncryption();
    if (!checkPolicy()) return QzMsg::PolicyFatal;
    checkFIPS140(false);
    return 0;
}

// Central-directory encryption needs strong encryption by passphrase or
// recipient; without it the setting is dropped with a warning.
void ZipOptions::checkCentralDirectoryEncryption() {
    if (commandId != QzCommand::Add) return;
    CLIOptionData& store = data();
    if (!(store.getInt32(QzOd::CDEncrypt, nullptr) & QzOptionStatus::On)) return;
    unsigned int const algorithmId = type == Qz_ARCHIVE_PGP ? QzOd::CryptAlgPGP : QzOd::CryptAlg;
    uint32_t algorithm = 0;
    unsigned int const status = store.getInt32(algorithmId, &algorithm);
    uint32_t options = 0;
    store.getInt32(type == Qz_ARCHIVE_PGP ? QzOd::CryptOptionsPGP : QzOd::CryptOptions, &options);
    bool const switches = (options & 0x3) != 0;
    bool keep = false;
    if (status & QzOptionStatus::On) {
        if (algorithm != 0 && !switches) {
            store.setInt32(QzOd::CDEncrypt, 0);
            store.setInt32(QzOd::CDFirst, 0);
            store.setStatus(algorithmId, 0, QzOptionStatus::On);
            if (isOptionSpecified(QzOpt::CryptAlgorithm) ||
                isOptionSpecified(QzOpt::CentralDirectory))
                reportWarning(QzMsg::WarnNoPassphraseOrRecipient);
            return;
        }
        keep = algorithm > 1;
    } else {
        keep = algorithm > 1 && switches;
    }
    if (keep) return;
    store.setInt32(QzOd::CDEncrypt, 0);
    // Only the directory's encryption is dropped: entries that a
    // passphrase or recipients encrypt with the algorithm still are.
    if (!(switches && algorithm != 0)) store.setStatus(algorithmId, 0, QzOptionStatus::On);
    reportWarning(QzMsg::WarnCentralNeedsStrongEncryption);
}

unsigned int ZipOptions::parseZIPOptions(char** args) {
    loadInternalOptions();
    bool candidatePending = false;
    QzString candidate;
    for (char** p = args; p && *p; ++p) {
        char const* argument = *p;
        WordKind const kind = kindOfWord(argument);
        if (kind == WordKind::Skipped) continue;
        if (kind == WordKind::Stream) {
            // A standard stream: the archive when none is named yet.
            if (archiveName.isEmpty() && !flag(QzRunFlag::ArchiveEach))
                archiveName = L"-";
            else
                fileSpecs.emplace_back(L"-");
            continue;
        }
        if (kind == WordKind::Option) {
            char const* word = argument + 1;
            if (!word[0]) {
                reportError(QzMsg::UnknownOption, argument, QzReport::Fatal);
                return QzMsg::UnknownOption;
            }
            uint32_t id = 0;
            uint32_t flags = 0;
            if (unsigned int const result = qzSearchOptionWord(word, id, flags)) {
                reportError(static_cast<int>(result), shownOption(word).c_str(), QzReport::Fatal);
                return result;
            }
            if (flags & (QzOptionFlag::FirstPass | QzOptionFlag::PreParse)) continue;
            char const* value = secretValue(argument);
            if (!value) value = valueOf(argument);
            if (unsigned int const result = processOption(id, word, value)) {
                std::string const shown = refusedOption(word, result);
                if (result >= QzMsg::FirstWarning) {
                    reportWarning(static_cast<int>(result), shown.c_str(), true);
                    continue;
                }
                reportError(static_cast<int>(result), shown.c_str(), QzReport::Fatal);
                return result;
            }
            continue;
        }
        if (kind == WordKind::ListFile) {
            listGiven = true;
            readListFile(argument + 1, 77, true, true);
            continue;
        }
        addBareWord(argument, candidatePending, candidate);
    }
    if (candidatePending) {
        if (commandId == QzCommand::Extract || commandId == QzCommand::Test)
            extractDestination = candidate;
        else
            fileSpecs.push_back(candidate);
    }
    if (!flag(QzRunFlag::ArchiveEach) && isOptionSpecified(QzOpt::ListFile) &&
        !archiveName.isEmpty()) {
        std::wstring const name = archiveName.c_str();
        size_t const slash = name.find_last_of(L"/\\");
        size_t const dot = name.rfind(L'.');
        if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
            type = static_cast<uint32_t>(FileFormat::getFormatByExtend(name.c_str() + dot));
        if (type == 0xff) {
            fileSpecs.push_back(archiveName);
            archiveName = QzString();
        }
    }
    syncConsole();
    return 0;
}

ZipOptions::WordKind ZipOptions::kindOfWord(char const* argument) const {
    if (!argument[0]) return WordKind::Skipped;
    if (std::strcmp(argument, "-") == 0) return WordKind::Stream;
    if (argument[0] == optionCharacter) return WordKind::Option;
    if (argument[0] == listCharacter) return WordKind::ListFile;
    // The option that changed the option character, written with the old one.
    if (previousOptionChar && argument[0] == previousOptionChar) {
        uint32_t id = 0;
        uint32_t flags = 0;
        if (qzSearchOptionWord(argument + 1, id, flags) == 0 &&
            id % QzOpt::Negated == QzOpt::OptionChar)
            return WordKind::Skipped;
    }
    return WordKind::Bare;
}

QzString ZipOptions::archiveWord(char** args) const {
    QzString archive;
    bool add = false;
    bool found = false;
    for (char** p = args; p && *p; ++p) {
        char const* argument = *p;
        WordKind const kind = kindOfWord(argument);
        if (kind == WordKind::Option) {
            uint32_t const id = idOfName(argument + 1);
            // Every bare word of a run of one archive per input is an input.
            if (id == QzOpt::ArchiveEach) return QzString();
            add = add || id == QzCommand::Add;
        } else if (!found && (kind == WordKind::Stream || kind == WordKind::Bare)) {
            found = true;
            if (kind == WordKind::Bare) archive = qzfs::wide(argument);
        }
    }
    return add ? expandedName(archive) : archive;
}

bool ZipOptions::logNamesArchive(char** args) {
    if (mode != Native) return false;
    QzString const archive = archiveWord(args);
    if (archive.isEmpty()) return false;
    struct Log {
        uint32_t targets;
        QzString const& name;
        char const* word;
    };
    for (Log const& log : {Log{settings.logTargets, settings.logFile, "log="},
                           Log{settings.errorLogTargets, settings.errorLogFile, "logerror="}}) {
        if (!(log.targets & QzLogTarget::File) || log.name.isEmpty()) continue;
        if (!qzNamesOneFile(logFilePath(log.name).c_str(), archive.c_str())) continue;
        QzString shown;
        shown.append(log.word, QZ_COUNT_ALL, 0);
        shown.append(log.name.c_str());
        printBanner();
        reportError(QzMsg::UnknownSubOption, shown.c_str(), QzReport::Fatal);
        return true;
    }
    return false;
}

void ZipOptions::addBareWord(char const* word, bool& candidatePending, QzString& candidate) {
    // A file's name: its bytes are kept whatever the locale.
    QzString const text = qzfs::wide(word);
    if (flag(QzRunFlag::ArchiveEach)) {
        fileSpecs.push_back(text);
        return;
    }
    if (archiveName.isEmpty()) {
        archiveName = text;
        return;
    }
    if (!candidatePending) {
        size_t const length = std::strlen(word);
        std::error_code error;
        if (word[length - 1] == '/' || std::filesystem::is_directory(word, error)) {
            candidate = text;
            candidatePending = true;
            return;
        }
    }
    fileSpecs.push_back(text);
}

char const* ZipOptions::secretValue(char const* argument) const {
    for (Secret const& secret : secretValues)
        if (secret.argument == argument)
            return reinterpret_cast<char const*>(secret.value.getData());
    return nullptr;
}
