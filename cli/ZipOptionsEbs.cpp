// The EBS-style command line (the program started as "ebs"): long options
// and their short forms, a value as the next argument, input files as
// words. Everything is translated into native ids.
#include <strings.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CompatibilitySyntax.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/EbsHelp.h"
#include "console/LogTargets.h"
#include "console/Messages.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveType.h"
#include "foundation/fs/FileSearch.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzException.h"

namespace {

constexpr QzEbsOption kOptions[] = {
    {"--armor", "-a", QzOpt::Encode, false, nullptr},
    {"--authenticate", nullptr, QzOpt::Authenticate, false, nullptr},
    {"--cipher-algo", nullptr, QzOpt::CryptAlgorithm, true, nullptr},
    {"--conventional", "-c", QzOpt::Passphrase, false, nullptr},
    {"--conventional-passphrase", nullptr, QzOpt::Passphrase, true, nullptr},
    {"--decrypt", "-d", QzCommand::Extract, false, szDecryptHelp},
    {"--discard-paths", nullptr, QzOpt::Directories, false, nullptr},
    {"--dry-run", "-n", QzOpt::Preview, false, nullptr},
    {"--encrypt", "-e", QzCommand::Add, false, szEncryptHelp},
    {"--force", nullptr, QzOpt::Silent, false, nullptr},
    {"--help", "-h", QzCommand::Help, false, szHelpHelp},
    {"--output", "-o", QzOpt::Output, true, nullptr},
    {"--overwrite", "-ow", QzOpt::Overwrite, false, nullptr},
    {"--passphrase", "-z", QzOpt::KeyPassphrase, true, nullptr},
    {"--preserve-name", nullptr, QzOpt::UsePgpName, false, nullptr},
    {"--sign", "-s", QzOpt::Sign, false, szSignHelp},
    {"--sign-with", nullptr, QzOpt::Certificate, true, nullptr},
    {"--signed-by", nullptr, QzOpt::VerifySigner, true, nullptr},
    {"--text", "-t", QzOpt::Translate, false, nullptr},
    {"--user", "-u", QzOpt::Recipient, true, nullptr},
    {"--version", nullptr, QzCommand::Version, false, szVersionHelp},
    {"--quiet", "-q", QzOpt::Silent, false, nullptr},
    {"--wipe", "-w", QzOpt::Shred, false, nullptr},
};

// --cipher-algo's names and the native -cryptalgorithm values they stand for.
struct CipherName {
    char const* name;
    char const* native;
};
constexpr CipherName kCiphers[] = {
    {"3DES", "3des"},      {"AES", "aes,128"},    {"AES192", "aes,192"},
    {"AES256", "aes,256"}, {"CAST5", "cast,128"}, {"IDEA", "idea"},
};

char const* nativeCipher(char const* name) {
    for (CipherName const& c : kCiphers)
        if (strcasecmp(c.name, name) == 0) return c.native;
    return nullptr;
}

bool isOptionWord(char const* a) {
    return a[0] == '-' && a[1];
}

// Whether the words encrypt or sign with no input file named: the data
// then comes from standard input, as with "-". Values are passed over as
// the parse passes them; words the parse refuses count for nothing.
bool addsStandardInput(int argc, char* const* argv) {
    bool add = false;
    bool sign = false;
    bool otherCommand = false;
    for (int i = 1; i < argc; ++i) {
        char const* a = argv[i];
        if (!a || !a[0]) continue;
        if (!isOptionWord(a)) {
            if (std::strcmp(a, "-") != 0) return false;  // an input file
            continue;
        }
        QzEbsOption const* row = qzFindEbsOption(a);
        if (!row) continue;
        add = add || row->id == QzCommand::Add;
        sign = sign || row->id == QzOpt::Sign;
        otherCommand = otherCommand || row->id == QzCommand::Extract ||
                       row->id == QzCommand::Version || row->id == QzCommand::Help;
        if (row->takesValue) ++i;
    }
    return add || (sign && !otherCommand);
}

}  // namespace

std::span<QzEbsOption const> qzEbsOptions() {
    return kOptions;
}

QzEbsOption const* qzFindEbsOption(char const* word) {
    if (!word) return nullptr;
    for (QzEbsOption const& row : kOptions)
        if (strcasecmp(row.longName, word) == 0 ||
            (row.shortName && strcasecmp(row.shortName, word) == 0))
            return &row;
    return nullptr;
}

char const* qzGetEBSHelp(uint32_t id) {
    for (QzEbsOption const& row : kOptions)
        if (row.id == id) return row.help ? row.help : szHelpHelp;
    return szHelpHelp;
}

std::vector<int> qzEbsSecretArguments(int argc, char* const* argv) {
    std::vector<int> found;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || !isOptionWord(argv[i])) continue;
        QzEbsOption const* row = qzFindEbsOption(argv[i]);
        if (!row || !row->takesValue) continue;
        if (i + 1 < argc && (row->id == QzOpt::KeyPassphrase || row->id == QzOpt::Passphrase))
            found.push_back(i + 1);
        ++i;
    }
    return found;
}

unsigned int ZipOptions::preParseEBSOptions(int argc, char** argv) {
    setFlag(QzRunFlag::Stream, false);
    setFlag(QzRunFlag::StreamNoOutput, false);
    bool help = false;
    bool output = false;
    if (addsStandardInput(argc, argv)) setFlag(QzRunFlag::Stream, true);
    for (int i = 1; i < argc; ++i) {
        char const* a = argv[i];
        if (!a) continue;
        if (std::strcmp(a, "-") == 0) {
            setFlag(QzRunFlag::Stream, true);
            continue;
        }
        if (!isOptionWord(a)) continue;
        QzEbsOption const* row = qzFindEbsOption(a);
        if (!row) continue;
        if (row->id == QzOpt::Output) output = true;
        if (row->id == QzCommand::Help) help = true;
        if (row->id == QzOpt::Silent) {
            if (unsigned int const result = processOption(QzOpt::Silent, a, nullptr)) {
                printBanner();
                reportError(static_cast<int>(result), a, QzReport::Fatal);
                return result;
            }
        }
    }
    // Data on standard output: nothing else may go there.
    if (!help && flag(QzRunFlag::Stream) && !output) quietForStream("-silent");
    syncConsole();
    return 0;
}

unsigned int ZipOptions::parseEBSOptions(char** args) {
    loadInternalOptions();
    type = Qz_ARCHIVE_PGP;
    bool encrypt = false;
    bool sign = false;
    bool help = false;
    QzString output;
    std::vector<QzString> inputs;
    for (char** p = args; p && *p; ++p) {
        char const* a = *p;
        if (!a[0]) continue;
        if (std::strcmp(a, "-") == 0) {
            setFlag(QzRunFlag::Stream, true);
            continue;
        }
        if (a[0] != '-') {
            inputs.push_back(qzfs::wide(a));
            continue;
        }
        QzEbsOption const* row = qzFindEbsOption(a);
        if (!row) {
            reportError(QzMsg::UnknownOption, a, QzReport::Fatal);
            return QzMsg::UnknownOption;
        }
        char const* value = nullptr;
        if (row->takesValue) {
            if (!p[1]) {
                reportError(QzMsg::MissingSubOption, a, QzReport::Fatal);
                return QzMsg::MissingSubOption;
            }
            ++p;
            char const* secret = secretValue(*p);
            value = secret ? secret : *p;
        }
        unsigned int result = 0;
        switch (row->id) {
            case QzOpt::Directories:
                result = processOption(row->id, a, "none");
                break;
            case QzOpt::CryptAlgorithm: {
                char const* native = nativeCipher(value);
                if (!native) {
                    reportError(QzMsg::UnknownSubOption, a, QzReport::Fatal);
                    return QzMsg::UnknownSubOption;
                }
                result = processOption(row->id, a, native);
                break;
            }
            case QzCommand::Add:
                encrypt = true;
                result = processOption(row->id, a, nullptr);
                break;
            case QzOpt::Sign:
                sign = true;
                result = processOption(row->id, a, nullptr);
                break;
            case QzOpt::Shred:
                result = processOption(QzOpt::Move, "-move", nullptr);
                if (!result) result = processOption(row->id, a, nullptr);
                break;
            case QzOpt::Output:
                output = qzfs::wide(value);
                break;
            case QzCommand::Help:
                help = true;
                break;
            default:
                result = processOption(row->id, a, value);
                break;
        }
        if (result && compatibilityFailure(result, a)) return result;
    }

    if (help) {
        helpId = sign ? QzOpt::Sign : commandId;
        setCommand(QzCommand::Help);
        syncConsole();
        return 0;
    }
    if (commandId == 0) {
        unsigned int const result = sign ? processOption(QzCommand::Add, "--sign", nullptr)
                                         : processOption(QzCommand::Extract, nullptr, nullptr);
        if (result && compatibilityFailure(result, sign ? "--sign" : "")) return result;
    }
    // A passphrase to be asked for is the key as well as a given one.
    if (encrypt && passphraseBytes.getSize() == 0 && !flag(QzRunFlag::PromptPassphrase) &&
        !isOptionSpecified(QzOpt::Recipient)) {
        if (unsigned int const result = askRecipient()) return result;
    }

    if (commandId == QzCommand::Add) {
        processOption(QzOpt::NoArchiveExtension, nullptr, nullptr);
        fileSpecs = inputs;
        if (inputs.empty()) setFlag(QzRunFlag::Stream, true);
        if (!output.isEmpty())
            archiveName = output;
        else if (flag(QzRunFlag::Stream))
            setFlag(QzRunFlag::StreamNoOutput, true);  // "-" is standard output too
    } else if (commandId == QzCommand::Extract) {
        // --passphrase opens conventionally encrypted messages too.
        if (keyPassphraseBytes.getSize() > 0) passphraseBytes = keyPassphraseBytes;
        archiveName = L"ebs";
        if (unsigned int const result = takeEbsInputs(inputs)) return result;
        if (!output.isEmpty()) {
            if (fileSpecs.size() < 2)
                extractUnder(output);
            else
                extractDestination = output;
        } else if (flag(QzRunFlag::Stream)) {
            extractToStandardOutput();
        }
    }
    syncConsole();
    return 0;
}

// The messages to decrypt: patterns expanded to the files they match.
unsigned int ZipOptions::takeEbsInputs(std::vector<QzString> const& inputs) {
    if (flag(QzRunFlag::Stream)) {
        fileSpecs.emplace_back(L"-");
        return 0;
    }
    QzPtr<QzArchiveContext> context;
    QzPtr<QzFileSearch> search;
    for (QzString const& word : inputs) {
        if (!qzHasWildCard(word.c_str())) {
            fileSpecs.push_back(word);
            continue;
        }
        if (!search) {
            context = qzCreateArchiveContext(runSession.get());
            search = context ? qzCreateFileSearch(context.get()) : nullptr;
            if (!search) throw QzException(QzErr::MissingObject);
        }
        unsigned int const found = search->find(word.c_str(), 0, nullptr, nullptr);
        std::wstring const text = word.c_str();
        size_t const slash = text.rfind(L'/');
        std::wstring const folder = slash == std::wstring::npos ? L"" : text.substr(0, slash + 1);
        unsigned int taken = 0;
        for (unsigned int i = 0; i < found; ++i) {
            QzString name;
            search->getFileName(i, name);
            std::error_code error;
            if (std::filesystem::is_directory(qzfs::narrow(name.c_str()), error)) continue;
            fileSpecs.emplace_back((folder + qzFileNameFindName(name.c_str())).c_str());
            ++taken;
        }
        if (taken == 0) {
            reportError(QzMsg::FileNotFound, word.c_str(), QzReport::Fatal);
            return QzMsg::FileNotFound;
        }
    }
    return 0;
}
