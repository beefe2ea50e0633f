// The native command line: the pre-parse before the banner (secrets, the
// option file, the early options) and the parse after it (options, bare
// words, "-" and list files).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/LogTargets.h"
#include "console/Messages.h"

namespace {

bool isSecretId(uint32_t id) {
    return id == QzOpt::KeyPassphrase || id == QzOpt::Passphrase || id == QzOpt::Ftp ||
           id == QzOpt::KeyServer || id == QzOpt::Ldap || id == QzOpt::MailServer;
}

// The value of a native word: the text after the first "=", null when there
// is none or it is empty.
char const* valueOf(char const* word) {
    char const* equals = std::strchr(word, '=');
    return equals && equals[1] ? equals + 1 : nullptr;
}

}  // namespace

unsigned int ZipOptions::preParseOptions(int argc, char** argv) {
    load();
    if (mode != Native) return 0;
    std::vector<char*> early;
    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        if (!argument || !argument[0]) continue;
        uint32_t id = 0;
        uint32_t flags = 0;
        // The option character is not known yet: any first character counts.
        if (qzSearchOptionWord(argument + 1, id, flags) != 0) continue;

        if (isSecretId(id)) {
            std::vector<QzSecretRange> ranges;
            qzFindSecretRanges(argument, id, ranges);
            if (!ranges.empty()) {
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
        }

        if (flags & QzOptionFlag::FirstPass) {
            if (id == QzOpt::PgpPublicKey || id == QzOpt::PgpSecretKey) {
                char const* value = valueOf(argument);
                if (!value) {
                    printBanner();
                    reportError(5, argument + 1, QzReport::Fatal);
                    return 5;
                }
                (id == QzOpt::PgpPublicKey ? pgpPublicKeyring : pgpSecretKeyring) = value;
                continue;
            }
            early.push_back(argument);
            continue;
        }
        if (!(flags & QzOptionFlag::PreParse)) continue;
        if (id % QzOpt::Negated == QzOpt::OptionChar && argument[0] == optionCharacter) {
            previousOptionChar = optionCharacter;
            if (unsigned int const result = processOption(id, argument + 1, valueOf(argument))) {
                printBanner();
                reportError(static_cast<int>(result), argument + 1, QzReport::Fatal);
                return result;
            }
            continue;
        }
        early.push_back(argument);
    }
    // The record now holds the wiped arguments.
    SetCommandLine(argc, argv);

    for (char* argument : early) {
        uint32_t id = 0;
        uint32_t flags = 0;
        if (qzSearchOptionWord(argument + 1, id, flags) != 0) continue;
        bool const dashToo = id == QzOpt::Default || id == QzOpt::Configuration;
        if (!(flags & QzOptionFlag::FirstPass) && !isOptionChar(argument[0], dashToo)) continue;
        unsigned int const result = processOption(id, argument + 1, valueOf(argument));
        if (result >= 256) {
            printBanner();
            reportWarning(static_cast<int>(result), argument + 1, true);
        } else if (result) {
            printBanner();
            reportError(static_cast<int>(result), argument + 1, QzReport::Fatal);
            return result;
        }
    }
    return 0;
}

unsigned int ZipOptions::parseOptions(char** args) {
    if (mode != Native) {
        // The PGP-style and EBS-style syntaxes are not offered yet.
        reportError(4, args && args[0] ? args[0] : "", QzReport::Fatal);
        return 4;
    }
    return parseZIPOptions(args);
}

unsigned int ZipOptions::parseZIPOptions(char** args) {
    bool candidatePending = false;
    QzString candidate;
    for (char** p = args; p && *p; ++p) {
        char const* argument = *p;
        if (!argument[0]) continue;
        if (std::strcmp(argument, "-") == 0) {
            // A standard stream: the archive when none is named yet.
            if (archiveName.isEmpty())
                archiveName = L"-";
            else
                fileSpecs.emplace_back(L"-");
            continue;
        }
        if (argument[0] == optionCharacter) {
            char const* word = argument + 1;
            if (!word[0]) {
                reportError(4, argument, QzReport::Fatal);
                return 4;
            }
            uint32_t id = 0;
            uint32_t flags = 0;
            if (unsigned int const result = qzSearchOptionWord(word, id, flags)) {
                reportError(static_cast<int>(result), word, QzReport::Fatal);
                return result;
            }
            if (flags & (QzOptionFlag::FirstPass | QzOptionFlag::PreParse)) continue;
            char const* value = secretValue(argument);
            if (!value) value = valueOf(argument);
            if (unsigned int const result = processOption(id, word, value)) {
                if (result >= 256) {
                    reportWarning(static_cast<int>(result), word, true);
                    continue;
                }
                reportError(static_cast<int>(result), word, QzReport::Fatal);
                return result;
            }
            continue;
        }
        if (argument[0] == listCharacter) {
            if (unsigned int const result = readListFile(argument + 1, 77, true, true))
                return result;
            continue;
        }
        if (previousOptionChar && argument[0] == previousOptionChar) {
            uint32_t id = 0;
            uint32_t flags = 0;
            if (qzSearchOptionWord(argument + 1, id, flags) == 0 &&
                id % QzOpt::Negated == QzOpt::OptionChar)
                continue;
        }
        addBareWord(argument, candidatePending, candidate);
    }
    if (candidatePending) {
        if (commandId == QzOpt::Extract || commandId == QzOpt::Test)
            extractDestination = candidate;
        else
            fileSpecs.push_back(candidate);
    }
    return 0;
}

void ZipOptions::addBareWord(char const* word, bool& candidatePending, QzString& candidate) {
    QzString text;
    text = word;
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

unsigned int ZipOptions::readListFile(char const* path, uint32_t id, bool record, bool report) {
    (void)record;
    (void)report;
    if (!path || !path[0]) {
        reportError(18, L"<no file specified>", QzReport::Fatal);
        return 18;
    }
    std::ifstream file;
    bool const fromStdin = std::strcmp(path, "-") == 0;
    if (!fromStdin) {
        file.open(path, std::ios::binary);
        if (!file) {
            reportError(18, path, QzReport::Fatal);
            return 18;
        }
    }
    std::istream& in = fromStdin ? std::cin : file;
    // Lines end at CR, LF or CR LF; a line of blanks alone is no value, but
    // the blanks of a name are part of it.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        reportError(18, path, QzReport::Fatal);
        return 18;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (id != 77) continue;
        QzString value;
        if (line.rfind("Exclude=", 0) == 0) {
            value = line.c_str() + 8;
            excludePatterns.push_back(value);
        } else {
            value = line.c_str();
            fileSpecs.push_back(value);
        }
    }
    return 0;
}
