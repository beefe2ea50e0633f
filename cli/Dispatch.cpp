// The top-level dispatch of a run: the commands that need no archive run
// here (version, configuration, help, listings, machine information), every
// other command goes to the command driver.
#include <new>
#include <string>

#include "certs/ArchiveSignature.h"
#include "cli/CertListing.h"
#include "cli/CompatibilitySyntax.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/Help.h"
#include "console/LogTargets.h"
#include "console/Messages.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "options/store/CLIOptionData.h"

namespace {

bool normalOutput() {
    return (consoleSettings().displayMask & QzDisplay::Normal) != 0;
}

// The algorithms of the session's provider: encryption (hashes false) or
// hash algorithms, those usable with OpenPGP too for an OpenPGP run. A hash
// that -hash refuses to sign with for the run's archive type is marked.
void listCryptAlg(bool hashes) {
    if (!normalOutput()) return;
    ZipOptions& options = getOptions();
    QzSession* session = options.session();
    if (!session) throw QzException(QzErr::MissingObject);
    bool const pgp = options.archiveType() == Qz_ARCHIVE_PGP;
    print(hashes ? L"Available hash algorithms:\n" : L"Available encryption algorithms:\n");
    printNewLine();
    QzCryptoAlgIteratorPtr algorithms = session->getCryptoAlgIterator(
        hashes ? (pgp ? 0x4008000u : 0x8000u) : (pgp ? 0x4006000u : 0x6000u));
    if (!algorithms) return;
    bool const fips = (session->getFlags() & QzSessionFlag::FIPS) != 0;
    while (QzCryptoAlgPtr algorithm = algorithms->next()) {
        std::wstring const name = algorithm->name().c_str();
        if (hashes) {
            if (fips && !(algorithm->flags() & 0x80)) continue;
            std::wstring shown;
            for (wchar_t const c : name)
                if (c != L'-') shown += c;
            if (qzHashTooWeakToSign(algorithm->id(), pgp))
                printFormat(nullptr, L"\t%1!-8s!digests only, too weak to sign with\n",
                            shown.c_str());
            else
                printFormat(nullptr, L"\t%1!s!\n", shown.c_str());
        } else {
            std::wstring const shortName = name.substr(0, name.find(L' '));
            printFormat(nullptr, L"\t%1!4s!,%2!lu!\t%3!s! %4!s!\n", shortName.c_str(),
                        static_cast<unsigned long>(algorithm->length()), name.c_str(),
                        (algorithm->flags() & 0x2) ? L"" : L"(OpenPGP)");
        }
    }
}

// The self-extractor types: the heading, then the offered engines of the
// stub library.
void listSfx() {
    if (!normalOutput()) return;
    print(L"The SFX sub-option choices are:\n");
    printNewLine();
    qzListSfxTypes(getOptions().session());
}

void versionReport(uint8_t part) {
    printFormat(nullptr, L"Program File Version (%4!s!): %1!u!.%2!02u!.%3!02u!\n", 14u, 40u, 1205u,
                L"velborc");
    printFormat(nullptr, L"Product Version: %1!u!.%2!02u!.%3!04u!\n", 14u, 40u, 27u);
    static int const codes[] = {14, 40, 205, 27};
    g_exitCode = codes[part < 4 ? part : 0];
}

}  // namespace

void qzReportNotAvailable(uint32_t id) {
    wchar_t const* name = qzOptionName(id);
    reportError(QzMsg::UnknownOption, name ? name : L"", QzReport::Fatal);
}

void processCommand() {
    ZipOptions& options = getOptions();
    uint32_t const command = options.command();
    switch (command) {
        case QzCommand::Configuration:
        case QzCommand::Default:
            options.processConfiguration();
            return;
        case QzCommand::GroupAdd:
        case QzCommand::GroupDetail:
        case QzCommand::GroupList:
        case QzCommand::GroupRemove: {
            options.data().initOptions(nullptr, nullptr, 0);
            // A refused add or remove ends the run, the groups unsaved.
            std::string const value = options.groupArgument();
            if (options.processGroupOption(command, value.c_str()) == QzMsg::UnknownSubOption)
                reportError(QzMsg::UnknownSubOption, value.c_str(), QzReport::Fatal);
            return;
        }
        case QzCommand::ListCertificates:
            options.data().initOptions(nullptr, nullptr, 0);
            listCert(options.listCertStores());
            return;
        case QzCommand::Help:
            printHelp(static_cast<int>(options.helpTopic()));
            return;
        case QzCommand::ListCryptAlgorithms:
            listCryptAlg(false);
            return;
        case QzCommand::ListHashAlgorithms:
            listCryptAlg(true);
            return;
        case QzCommand::ListSfxTypes:
            listSfx();
            return;
        case QzCommand::MachineInfo:
            printCPUInfo();
            return;
        case QzCommand::OpenSslCopyright:
            print(
                L"This product includes software developed by the OpenSSL Project for use in the "
                L"OpenSSL Toolkit (http://www.openssl.org/).\n");
            printNewLine();
            return;
        case QzCommand::Version:
            versionReport(options.versionPart());
            return;
        default:
            break;
    }
    if (!g_pCommandDriver) {
        g_pCommandDriver = new (std::nothrow) CommandDriver(options.session());
        if (!g_pCommandDriver) throw QzException(QzErr::OutOfMemory);
    }
    if (command == QzCommand::Add && options.parseMode() != ZipOptions::Native) {
        // One message per input file.
        g_pCommandDriver->initialize(true);
        createEBS();
        return;
    }
    // A file list that was given and named nothing is nothing to do: only
    // a run without any file argument means every file.
    if (options.fileListGiven() && options.files().empty() && options.isFileCommand() &&
        command != QzCommand::Delete) {
        reportError(QzMsg::NothingToDo, L"", QzReport::Fatal);
        return;
    }
    if (command == QzCommand::Add && options.flag(QzRunFlag::ArchiveEach)) {
        g_pCommandDriver->initialize(true);
        createArchiveEach();
        return;
    }
    // The zone holds for the run: the days the directory loads keep serve
    // the listing's dates too.
    QzDosDateMemo const dates;
    g_pCommandDriver->process();
}
