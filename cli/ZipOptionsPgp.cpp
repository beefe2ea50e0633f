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
#include "foundation/QzArchiveType.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzBuffer.h"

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
// value, and so does "-o" before any cluster (the output name of "pgp
// ciphertext -o out", which needs no letters); "+force" anywhere else;
// every other argument is a word.
std::vector<PgpArg> readArguments(int count, char* const* args) {
    std::vector<PgpArg> kinds(static_cast<size_t>(count), PgpArg::Word);
    bool cluster = false;
    for (int i = 0; i < count; ++i) {
        char const* a = args[i];
        if (kinds[i] == PgpArg::Value || !a) continue;
        bool const letter = a[0] == '-' && a[1] && !a[2];
        if (!cluster && a[0] == '-' && !(letter && a[1] == 'o')) {
            kinds[i] = PgpArg::Cluster;
            cluster = true;
        } else if (strcasecmp(a, "+force") == 0) {
            kinds[i] = PgpArg::Force;
        } else if (letter) {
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
    if (!help && flag(QzRunFlag::Stream) && !output) quietForStream(nullptr);
    syncConsole();
    return result;
}

// What a PGP-style command line asks for, gathered as its arguments are
// read.
struct ZipOptions::PgpRun {
    bool encrypt = false;
    bool conventional = false;
    bool sign = false;
    bool more = false;
    bool help = false;
    bool filter = false;
    bool binary = true;
    std::vector<char const*> passphrases{};
    QzString output{};
    QzString input{};
    bool inputSeen = false;
};

// Steps: the arguments read, the command they imply with its passphrases
// and recipients, then the files and the archive name placed for it.
unsigned int ZipOptions::parsePGPOptions(char** args) {
    loadInternalOptions();
    processOption(QzOpt::UsePgpName, nullptr, nullptr);
    type = Qz_ARCHIVE_PGP;
    PgpRun run;
    if (unsigned int const result = readPgpArguments(args, run)) return result;
    if (run.help) {
        setCommand(QzCommand::Help);
        syncConsole();
        return 0;
    }
    if (unsigned int const result = settlePgpCommand(run)) return result;
    if (commandId == QzCommand::Add) {
        if (unsigned int const result = placePgpAdd(run)) return result;
    } else if (commandId == QzCommand::Extract) {
        placePgpExtract(run);
    }
    syncConsole();
    return 0;
}

unsigned int ZipOptions::readPgpArguments(char** args, PgpRun& run) {
    int const count = countOf(args);
    std::vector<PgpArg> const kinds = readArguments(count, args);
    for (int i = 0; i < count; ++i) {
        char const* a = args[i];
        unsigned int result = 0;
        switch (kinds[i]) {
            case PgpArg::Value:
                break;
            case PgpArg::Force:
                processOption(QzOpt::Overwrite, "+force", "all");
                break;
            case PgpArg::Cluster:
                result = takePgpCluster(a, run);
                break;
            case PgpArg::ValueLetter:
                if (i + 1 >= count) {
                    reportError(QzMsg::MissingSubOption, a, QzReport::Fatal);
                    return QzMsg::MissingSubOption;
                }
                result = takePgpValue(a, args[i + 1], run);
                break;
            case PgpArg::Word:
                result = takePgpWord(a, run);
                break;
        }
        if (result) return result;
    }
    return 0;
}

unsigned int ZipOptions::takePgpCluster(char const* cluster, PgpRun& run) {
    for (char const* l = cluster + 1; *l; ++l) {
        char const letter[2] = {*l, 0};
        uint32_t const id = qzFindPgpLetter(kClusterLetters, *l);
        if (id == 0) {
            reportError(QzMsg::UnknownOption, letter, QzReport::Fatal);
            return QzMsg::UnknownOption;
        }
        unsigned int const result = takePgpLetter(id, letter, run);
        if (result && compatibilityFailure(result, letter)) return result;
    }
    return 0;
}

bool ZipOptions::notePgpLetter(uint32_t id, PgpRun& run) {
    switch (id) {
        case QzOpt::Filter:
            run.filter = true;
            return true;
        case QzOpt::Preview:
            run.more = true;
            return true;
        case QzOpt::Passphrase:
            run.conventional = run.encrypt = true;
            return true;
        case QzOpt::Ascii:
        case QzOpt::Binary:
            run.binary = id == QzOpt::Binary;
            return true;
        default:
            return false;
    }
}

unsigned int ZipOptions::takePgpLetter(uint32_t id, char const* letter, PgpRun& run) {
    if (notePgpLetter(id, run)) return 0;
    run.help = run.help || id == QzCommand::Help;
    run.encrypt = run.encrypt || id == QzCommand::Add;
    run.sign = run.sign || id == QzOpt::Sign;
    // The input is wiped: moved into the message, its file shredded.
    if (id == QzOpt::Shred)
        if (unsigned int const result = processOption(QzOpt::Move, letter, nullptr)) return result;
    return processOption(id, letter, nullptr);
}

unsigned int ZipOptions::takePgpValue(char const* letter, char const* value, PgpRun& run) {
    unsigned int result = 0;
    switch (letter[1]) {
        case 'z':
            if (run.passphrases.size() < 2) {
                char const* secret = secretValue(value);
                run.passphrases.push_back(secret ? secret : value);
            }
            return 0;
        case '@': {
            if (std::strlen(value) > kLongestListName) {
                reportError(QzMsg::SubOptionTooLong, letter, QzReport::Fatal);
                return QzMsg::SubOptionTooLong;
            }
            std::string const list = std::string(1, listCharacter) + value;
            result = processOption(QzOpt::Recipient, letter, list.c_str());
            break;
        }
        case 'o':
            run.output = qzfs::wide(value);
            return 0;
        case 'u':
            result = processOption(QzOpt::Certificate, letter, value);
            break;
        default:
            return 0;
    }
    return result && compatibilityFailure(result, letter) ? result : 0;
}

unsigned int ZipOptions::takePgpWord(char const* word, PgpRun& run) {
    if (!word[0]) return 0;
    if (!run.inputSeen) {
        run.input = qzfs::wide(word);
        run.inputSeen = true;
        return 0;
    }
    unsigned int const result = processOption(QzOpt::Recipient, nullptr, word);
    return result && compatibilityFailure(result, word) ? result : 0;
}

unsigned int ZipOptions::settlePgpCommand(PgpRun const& run) {
    if (commandId == 0) {
        uint32_t const command = run.conventional || run.sign ? QzCommand::Add : QzCommand::Extract;
        if (unsigned int const result = processOption(command, nullptr, nullptr))
            if (compatibilityFailure(result, "")) return result;
    }
    if (unsigned int const result =
            takePgpPassphrases(run.passphrases, run.encrypt, run.sign, run.conventional))
        return result;
    if (run.encrypt && !run.conventional && !isOptionSpecified(QzOpt::Recipient))
        return askRecipient();
    return 0;
}

unsigned int ZipOptions::placePgpAdd(PgpRun const& run) {
    processOption(QzOpt::NoArchiveExtension, nullptr, nullptr);
    if (run.more) processOption(QzOpt::Preview, nullptr, nullptr);
    if (run.binary) {
        if (unsigned int const result = processOption(QzOpt::Binary, nullptr, "*"))
            if (compatibilityFailure(result, "")) return result;
    }
    if (run.filter) {
        setFlag(QzRunFlag::Stream, true);
        if (run.output.isEmpty())
            setFlag(QzRunFlag::StreamNoOutput, true);
        else
            archiveName = run.output;
        return 0;
    }
    if (run.inputSeen) fileSpecs.push_back(run.input);
    if (!run.output.isEmpty()) archiveName = run.output;
    return 0;
}

void ZipOptions::placePgpExtract(PgpRun const& run) {
    if (run.more) setCommand(QzCommand::Console);
    if (run.filter) {
        archiveName = L"-";
        processOption(QzOpt::NoArchiveExtension, nullptr, nullptr);
        // A filter without an output name writes the plaintext where it
        // read the message from: the standard streams.
        if (run.output.isEmpty()) extractToStandardOutput();
    } else {
        archiveName = run.input;
    }
    if (!run.output.isEmpty()) extractUnder(run.output);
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
