// What the PGP-style and EBS-style command lines share: their secrets taken
// out of argv (and PGPPASS out of the environment) before anything else,
// how a failed option is told, the recipient prompt and the output name of
// an extraction.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/CommandLine.h"
#include "cli/CompatibilitySyntax.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleSettings.h"
#include "console/Input.h"
#include "console/Messages.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzBuffer.h"

namespace {

// The longest user id the recipient prompt takes.
constexpr unsigned int kUserIdLength = 1024;
// The display mask of a stream run: everything hidden but the errors.
constexpr char kStreamSilence[] = "all,-error";

}  // namespace

// A secret of these syntaxes is a whole argument (the value after its
// option): copied out, wiped from argv and masked whole in the record.
// PGPPASS is taken out of the environment and wiped there too, so that no
// program the run starts, and no reader of /proc, sees it.
void ZipOptions::takeCompatibilitySecrets(int argc, char** argv) {
    std::vector<int> const indexes =
        mode == Pgp ? qzPgpSecretArguments(argc, argv) : qzEbsSecretArguments(argc, argv);
    for (int const i : indexes) {
        char* argument = argv[i];
        uint32_t const length = static_cast<uint32_t>(std::strlen(argument));
        if (length == 0) continue;
        Secret secret{argument, {}};
        secret.value.assign(argument, length + 1);
        secretValues.push_back(std::move(secret));
        uint32_t const offset = qzCommandLineOffset(i);
        secretRanges.push_back({offset, offset + length});
        qzWipeArgument(argument, {0, length});
    }
    if (mode == Pgp) {
        constexpr char kName[] = "PGPPASS";
        if (char* value = std::getenv(kName)) {
            size_t const length = std::strlen(value);
            pgpPass.assign(value, static_cast<unsigned int>(length + 1));
            // The entry "PGPPASS=value" leaves the environment first, then
            // its bytes are wiped where they stand.
            char* const entry = value - (sizeof kName);
            unsetenv(kName);
            qzCleanseMemory(entry, static_cast<unsigned int>(sizeof kName + length));
        }
        unsetenv(kName);
    }
    SetCommandLine(argc, argv);
}

unsigned int ZipOptions::compatibilityFailure(unsigned int result, char const* text) {
    if (result >= QzMsg::FirstWarning) {
        reportWarning(static_cast<int>(result), text ? text : "", true);
        return 0;
    }
    reportError(static_cast<int>(result), text ? text : "", QzReport::Fatal);
    return result;
}

// Encryption for keys with none named: one user id is asked for.
unsigned int ZipOptions::askRecipient() {
    SimpleSecureBuffer answer;
    answer.allocate(kUserIdLength + 1, true);
    char* buffer = reinterpret_cast<char*>(answer.getData());
    unsigned int const read =
        g_pInput ? g_pInput->getLine(L"Userid? ", buffer, kUserIdLength + 1, false, true) : 0;
    if (read == 0 || !buffer[0]) {
        reportError(QzMsg::MissingSubOption, "recipient", QzReport::Fatal);
        return QzMsg::MissingSubOption;
    }
    if (unsigned int const result = processOption(QzOpt::Recipient, nullptr, buffer))
        return compatibilityFailure(result, buffer);
    return 0;
}

// A run whose data is a standard stream shows nothing but that data on
// standard output; its errors still go to standard error, so that a
// script hears why it failed.
void ZipOptions::quietForStream(char const* word) {
    processOption(QzOpt::Silent, word, kStreamSilence);
}

// A decryption of standard input without an output name writes the
// plaintext to standard output, as -console does.
void ZipOptions::extractToStandardOutput() {
    setCommand(QzCommand::Console);
    setFlag(QzRunFlag::StreamNoOutput, true);
}

bool qzNamesFolder(std::wstring const& output) {
    if (output.empty()) return false;
    if (output.back() == L'/') return true;
    std::error_code error;
    return std::filesystem::is_directory(qzfs::narrow(output.c_str()), error);
}

// Every extracted item takes the output name. A name with a folder part
// extracts into that folder, so that the item lands where the name says
// and still below a destination the extraction confines it to. A folder
// (a trailing "/" or one that exists) is where the items go, under their
// own names.
void ZipOptions::extractUnder(QzString const& output) {
    std::wstring text = output.c_str();
    if (qzNamesFolder(text)) {
        if (text.back() != L'/') text += L'/';
        extractDestination = text.c_str();
        return;
    }
    size_t const slash = text.rfind(L'/');
    std::wstring const leaf = slash == std::wstring::npos ? text : text.substr(slash + 1);
    if (slash != std::wstring::npos) extractDestination = text.substr(0, slash + 1).c_str();
    if (leaf.empty()) return;
    // The rule replaces the last component of the target path; its
    // delimiter is one that neither the pattern nor the name holds.
    for (wchar_t const d : std::wstring(L"|#%,;:@!=~")) {
        if (leaf.find(d) != std::wstring::npos) continue;
        std::wstring const rule = std::wstring(1, d) + L"[^/]+$" + d + leaf + d;
        processOption(QzOpt::Rename, "-o", qzfs::narrow(rule.c_str()).c_str());
        return;
    }
}
