// The PGP-style command line (the program started as "pgp"): one cluster of
// letters says what to do, later "-x" letters take the next argument as
// their value, the first word is the input file and every further word a
// recipient's user id. Everything is translated into native ids.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/CompatibilitySyntax.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Input.h"
#include "console/LogTargets.h"
#include "console/Messages.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/QzArchiveType.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/QzSession.h"

namespace {

constexpr QzPgpLetter kClusterLetters[] = {
    {'a', QzOpt::Encode},      {'b', QzOpt::Binary},  {'c', QzOpt::Passphrase},
    {'d', QzCommand::Extract}, {'e', QzCommand::Add}, {'f', QzOpt::Filter},
    {'h', QzCommand::Help},    {'m', QzOpt::Preview}, {'p', QzOpt::UsePgpName + QzOpt::Negated},
    {'s', QzOpt::Sign},        {'t', QzOpt::Ascii},   {'w', QzOpt::Shred},
    {'?', QzCommand::Help},
};

constexpr QzPgpLetter kValueLetters[] = {
    {'o', QzOpt::Output},
    {'u', QzOpt::Certificate},
    {'z', QzOpt::Passphrase},
    {'@', QzOpt::Recipient},
};

// The list-file reference of -@ (list character and name) fits 1024 bytes.
constexpr size_t kLongestListName = 1023;

// How the parse reads each argument.
enum class PgpArg : uint8_t { Word, Cluster, Force, ValueLetter, Value };

// args[0..count): the first argument beginning with "-" is the cluster; a
// later one of exactly "-" and a letter takes the next argument as its
// value; "+force" anywhere else; every other argument is a word.
std::vector<PgpArg> readArguments(int count, char* const* args) {
    std::vector<PgpArg> kinds(static_cast<size_t>(count), PgpArg::Word);
    bool cluster = false;
    for (int i = 0; i < count; ++i) {
        char const* a = args[i];
        if (kinds[i] == PgpArg::Value || !a) continue;
        if (!cluster && a[0] == '-') {
            kinds[i] = PgpArg::Cluster;
            cluster = true;
        } else if (strcasecmp(a, "+force") == 0) {
            kinds[i] = PgpArg::Force;
        } else if (cluster && a[0] == '-' && a[1] && !a[2]) {
            kinds[i] = PgpArg::ValueLetter;
            if (i + 1 < count) kinds[i + 1] = PgpArg::Value;
        }
    }
    return kinds;
}

int countOf(char** args) {
    int n = 0;
    while (args && args[n])
        ++n;
    return n;
}

}  // namespace

std::span<QzPgpLetter const> qzPgpClusterLetters() {
    return kClusterLetters;
}
std::span<QzPgpLetter const> qzPgpValueLetters() {
    return kValueLetters;
}

uint32_t qzFindPgpLetter(std::span<QzPgpLetter const> letters, char letter) {
    for (QzPgpLetter const& row : letters)
        if (row.letter == letter) return row.id;
    return 0;
}

std::vector<int> qzPgpSecretArguments(int argc, char* const* argv) {
    std::vector<int> found;
    if (argc < 2) return found;
    std::vector<PgpArg> const kinds = readArguments(argc - 1, argv + 1);
    for (size_t i = 0; i + 1 < kinds.size(); ++i)
        if (kinds[i] == PgpArg::ValueLetter && argv[i + 1][1] == 'z')
            found.push_back(static_cast<int>(i + 2));
    return found;
}

unsigned int ZipOptions::preParsePGPOptions(int argc, char** argv) {
    setFlag(QzRunFlag::Stream, false);
    setFlag(QzRunFlag::StreamNoOutput, false);
    bool help = false;
    bool output = false;
    unsigned int result = 0;
    std::vector<PgpArg> const kinds =
        argc > 1 ? readArguments(argc - 1, argv + 1) : std::vector<PgpArg>{};
    for (size_t i = 0; i < kinds.size() && result == 0; ++i) {
        char const* a = argv[i + 1];
        if (kinds[i] == PgpArg::Cluster) {
            for (char const* l = a + 1; *l; ++l) {
                uint32_t const id = qzFindPgpLetter(kClusterLetters, *l);
                if (id == QzCommand::Help) help = true;
                if (id == QzOpt::Filter) setFlag(QzRunFlag::Stream, true);
            }
        } else if (kinds[i] == PgpArg::ValueLetter) {
            // The scan stops at what the parse will report.
            uint32_t const id = qzFindPgpLetter(kValueLetters, a[1]);
            if (!id)
                result = QzMsg::UnknownOption;
            else if (i + 1 >= kinds.size())
                result = QzMsg::MissingSubOption;
            if (id == QzOpt::Output) output = true;
        }
    }
    if (char const* home = std::getenv("PGPPATH")) {
        std::string const folder = home;
        pgpPublicKeyring = qzfs::wide(folder + "/pubring.pgp");
        pgpSecretKeyring = qzfs::wide(folder + "/secring.pgp");
        if (!runSession) throw QzException(QzErr::MissingObject);
        runSession->setPath(pgpSecretKeyring.c_str(), 1);
        runSession->setPath(pgpPublicKeyring.c_str(), 2);
    }
    if (char const* temp = std::getenv("TMP")) {
        if (unsigned int const failed = processOption(QzOpt::Temp, nullptr, temp)) {
            printBanner();
            reportError(static_cast<int>(failed), temp, QzReport::Fatal);
            return failed;
        }
    }
    // A filter writes its data to standard output: nothing else may.
    if (!help && flag(QzRunFlag::Stream) && !output) processOption(QzOpt::Silent, nullptr, nullptr);
    syncConsole();
    return result;
}

unsigned int ZipOptions::parsePGPOptions(char** args) {
    loadInternalOptions();
    processOption(QzOpt::UsePgpName, nullptr, nullptr);
    type = Qz_ARCHIVE_PGP;
    bool encrypt = false;
    bool conventional = false;
    bool sign = false;
    bool more = false;
    bool help = false;
    bool filter = false;
    bool binary = true;
    std::vector<char const*> passphrases;
    QzString output;
    QzString input;
    bool inputSeen = false;

    int const count = countOf(args);
    std::vector<PgpArg> const kinds = readArguments(count, args);
    for (int i = 0; i < count; ++i) {
        char const* a = args[i];
        unsigned int result = 0;
        switch (kinds[i]) {
            case PgpArg::Value:
                continue;
            case PgpArg::Force:
                processOption(QzOpt::Overwrite, "+force", "all");
                continue;
            case PgpArg::Cluster:
                for (char const* l = a + 1; *l; ++l) {
                    char const letter[2] = {*l, 0};
                    uint32_t const id = qzFindPgpLetter(kClusterLetters, *l);
                    switch (id) {
                        case 0:
                            reportError(QzMsg::UnknownOption, letter, QzReport::Fatal);
                            return QzMsg::UnknownOption;
                        case QzOpt::Filter:
                            filter = true;
                            break;
                        case QzCommand::Help:
                            help = true;
                            result = processOption(id, letter, nullptr);
                            break;
                        case QzCommand::Add:
                            encrypt = true;
                            result = processOption(id, letter, nullptr);
                            break;
                        case QzOpt::Preview:
                            more = true;
                            break;
                        case QzOpt::Passphrase:
                            conventional = encrypt = true;
                            break;
                        case QzOpt::Shred:
                            result = processOption(QzOpt::Move, letter, nullptr);
                            if (!result) result = processOption(id, letter, nullptr);
                            break;
                        case QzOpt::Sign:
                            sign = true;
                            result = processOption(id, letter, nullptr);
                            break;
                        case QzOpt::Ascii:
                            binary = false;
                            break;
                        case QzOpt::Binary:
                            binary = true;
                            break;
                        default:
                            result = processOption(id, letter, nullptr);
                            break;
                    }
                    if (result && compatibilityFailure(result, letter)) return result;
                    result = 0;
                }
                continue;
            case PgpArg::ValueLetter: {
                if (i + 1 >= count) {
                    reportError(QzMsg::MissingSubOption, a, QzReport::Fatal);
                    return QzMsg::MissingSubOption;
                }
                char const* value = args[i + 1];
                switch (a[1]) {
                    case 'z':
                        if (passphrases.size() < 2) {
                            char const* secret = secretValue(value);
                            passphrases.push_back(secret ? secret : value);
                        }
                        break;
                    case '@': {
                        if (std::strlen(value) > kLongestListName) {
                            reportError(QzMsg::SubOptionTooLong, a, QzReport::Fatal);
                            return QzMsg::SubOptionTooLong;
                        }
                        std::string const list = std::string(1, listCharacter) + value;
                        result = processOption(QzOpt::Recipient, a, list.c_str());
                        break;
                    }
                    case 'o':
                        output = qzfs::wide(value);
                        break;
                    case 'u':
                        result = processOption(QzOpt::Certificate, a, value);
                        break;
                    default:
                        break;
                }
                if (result && compatibilityFailure(result, a)) return result;
                continue;
            }
            case PgpArg::Word:
                if (!a[0]) continue;
                if (!inputSeen) {
                    input = qzfs::wide(a);
                    inputSeen = true;
                    continue;
                }
                result = processOption(QzOpt::Recipient, nullptr, a);
                if (result && compatibilityFailure(result, a)) return result;
                continue;
        }
    }

    if (help) {
        setCommand(QzCommand::Help);
        syncConsole();
        return 0;
    }
    if (commandId == 0) {
        uint32_t const command = conventional || sign ? QzCommand::Add : QzCommand::Extract;
        if (unsigned int const result = processOption(command, nullptr, nullptr))
            if (compatibilityFailure(result, "")) return result;
    }
    if (unsigned int const result = takePgpPassphrases(passphrases, encrypt, sign, conventional))
        return result;
    if (encrypt && !conventional && !isOptionSpecified(QzOpt::Recipient)) {
        if (unsigned int const result = askRecipient()) return result;
    }

    if (commandId == QzCommand::Add) {
        processOption(QzOpt::NoArchiveExtension, nullptr, nullptr);
        if (more) processOption(QzOpt::Preview, nullptr, nullptr);
        if (binary) {
            if (unsigned int const result = processOption(QzOpt::Binary, nullptr, "*"))
                if (compatibilityFailure(result, "")) return result;
        }
        if (filter) {
            setFlag(QzRunFlag::Stream, true);
            if (output.isEmpty())
                setFlag(QzRunFlag::StreamNoOutput, true);
            else
                archiveName = output;
        } else {
            if (inputSeen) fileSpecs.push_back(input);
            if (!output.isEmpty()) archiveName = output;
        }
    } else if (commandId == QzCommand::Extract) {
        if (more) setCommand(QzCommand::Console);
        if (filter) {
            archiveName = L"-";
            processOption(QzOpt::NoArchiveExtension, nullptr, nullptr);
        } else {
            archiveName = input;
        }
        if (!output.isEmpty()) extractUnder(output);
    }
    syncConsole();
    return 0;
}

// The -z values (or PGPPASS) by what the run does: a decryption may need
// the private key's passphrase and the message's; a signature the key's;
// conventional encryption the message's, asked for when none was given.
unsigned int ZipOptions::takePgpPassphrases(std::vector<char const*> const& given, bool encrypt,
                                            bool sign, bool conventional) {
    std::vector<char const*> values = given;
    if (values.empty() && pgpPass.getSize() > 0)
        values.push_back(reinterpret_cast<char const*>(pgpPass.getData()));
    char const* key = nullptr;
    char const* message = nullptr;
    bool ask = false;
    if (!encrypt && !sign) {
        if (!values.empty()) key = message = values[0];
        if (values.size() > 1) message = values[1];
    } else if (sign && !conventional) {
        if (!values.empty()) key = values[0];
    } else if (conventional && !sign) {
        if (!values.empty()) message = values[0];
        ask = values.empty();
    } else if (conventional && sign) {
        if (!values.empty()) key = values[0];
        if (values.size() > 1) message = values[1];
        ask = values.size() < 2;
    }
    if (key) {
        if (unsigned int const result = processOption(QzOpt::KeyPassphrase, "-z", key))
            if (compatibilityFailure(result, "")) return result;
    }
    SimpleSecureBuffer typed;
    if (ask) {
        typed.allocate(MAX_PASSWD, true);
        char* buffer = reinterpret_cast<char*>(typed.getData());
        if (!g_pInput || !g_pInput->getPassword(buffer, MAX_PASSWD, 1) || !buffer[0]) {
            reportWarning(QzMsg::WarnEmptyPassphrase, L"", true);
            reportError(QzMsg::WarningAsError, L"", QzReport::Fatal);
            return QzMsg::WarningAsError;
        }
        message = buffer;
    }
    if (message) {
        if (unsigned int const result = processOption(QzOpt::Passphrase, "-z", message))
            if (compatibilityFailure(result, "")) return result;
    }
    return 0;
}
