// The self-extractor output of a run (a copy of the archive with its stub,
// to a file, standard output or a special file) and the passphrase the
// library asks for.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "archive/update/ArchiveReplace.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Input.h"
#include "console/Messages.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "options/store/OptionDataIds.h"

bool CommandDriver::makeSFX() {
    DriverOptions& options = driverOptions();
    QzString output = options.sfxName();
    if (output.isEmpty()) {
        qzFileNameGetNameWithoutExtension(output, m_archiveName.c_str(), QZ_COUNT_ALL, true);
        output.append(L".exe");
    }
    auto const isArchive = [&](QzString const& name) {
        return QzString::compare(name.c_str(), m_archiveName.c_str()) == 0 ||
               (!m_archiveName.isEmpty() && qzIsSameFile(name.c_str(), m_archiveName.c_str()));
    };
    if (isArchive(output)) {
        reportError(QzMsg::CannotCreateArchive, output.c_str(), QzReport::Fatal);
        return true;
    }
    bool const toStdOut = QzString::compare(output.c_str(), L"-") == 0;
    unsigned int kind = 0;
    if (!toStdOut) {
        unsigned int attributes = 0;
        if (getFileSystem().getFileAttributes(attributes, output.c_str())) {
            unsigned int const type = (attributes >> 16) & 0xF000;
            if (type == 0x1000 || type == 0x2000 || type == 0x6000 || type == 0xC000) kind = type;
        }
        QzStat stat;
        if (!kind && getFileSystem().getFileStat(stat, output.c_str(), nullptr)) {
            if (!g_pInput) throw QzException(QzErr::MissingObject);
            unsigned int const answer = g_pInput->promptOverwriteFile(output.c_str());
            printNewLine();
            switch (answer) {
                case QzAnswer::Yes:
                case QzAnswer::All:
                case QzAnswer::Increment:
                case QzAnswer::AutoIncrement:
                    break;
                case QzAnswer::Rename: {
                    char buffer[1025] = {};
                    if (g_pInput->getLine(L"New file name? ", buffer, sizeof buffer, false, true) ==
                            0 ||
                        !buffer[0])
                        return true;
                    output = QzString();
                    output.append(buffer, QZ_COUNT_ALL, 0);
                    // The typed name may name the archive too.
                    if (isArchive(output)) {
                        reportError(QzMsg::CannotCreateArchive, output.c_str(), QzReport::Fatal);
                        return true;
                    }
                    break;
                }
                default:
                    return true;
            }
        }
    }
    // The header's archive line names the self-extractor being made.
    consoleSettings().sfxName = output;
    if (!openArchive(m_archiveName.c_str(), false)) return false;
    if (!toStdOut && !kind) {
        m_pArchive->saveCopy(m_pContext.get(), output.c_str(), nullptr, Qz_ARCHIVE_ZIP,
                             m_pArchiveOptions.get(), m_pItemOptions.get(), Qz_ITEM_SORT_NONE);
        return true;
    }
    m_pArchiveOptions->setFlags(m_pArchiveOptions->getFlags() | 0x2);
    QzPtr<QzStream> stream;
    if (toStdOut) {
        stream = qzCreateFileStreamFromHandle(standardOutput(), 0x4);
    } else {
        std::string const path = qzDriverNarrow(output.c_str());
        auto const timeout = static_cast<uint16_t>(options.optInt(QzOd::Timeout, 30));
        int fd = -1;
        uint16_t flags = 0x2000;
        uint16_t second = 0;
        uint16_t third = timeout;
        if (kind == 0xC000) {
            fd = qzConnectUnixSocket(path);
            flags = 0x6000;
        } else if (kind == 0x6000) {
            fd = ::open(path.c_str(), O_RDWR | O_LARGEFILE | O_NDELAY | O_CLOEXEC);
            if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
            flags = 0x1000;
            second = 0x200;
        } else if (kind == 0x1000) {
            fd = ::open(path.c_str(), O_RDWR | O_LARGEFILE | O_CLOEXEC);
            flags = 0xA000;
            third = 0;
        } else {
            fd = ::open(path.c_str(), O_RDWR | O_LARGEFILE | O_CLOEXEC);
        }
        stream = qzCreateFileStreamFromDescriptor(fd, flags, second, third, "w+");
    }
    m_pArchive->saveCopyStream(m_pContext.get(), stream.get(), m_archiveType,
                               m_pArchiveOptions.get(), m_pItemOptions.get(), Qz_ITEM_SORT_NONE);
    stream->flush();
    return true;
}

unsigned int CommandDriver::onNeedPassword(QzArchiveRootFolder*, QzStat const& item, unsigned int request,
                                     unsigned int, unsigned int attempt, QzBuffer& passphrase,
                                     QzPtr<QzCertificateStore>* store) {
    if (g_abort) return kAnswerAbort;
    DriverOptions& options = driverOptions();
    unsigned int result = kAnswerDecline;
    auto const give = [&](std::string_view bytes) {
        passphrase.allocate(static_cast<unsigned int>(bytes.size()), false);
        if (!bytes.empty()) std::memcpy(passphrase.getData(), bytes.data(), bytes.size());
        result = kAnswerPassphrase;
    };
    // The first request for an item takes the run's passphrase. After a
    // wrong one, a passphrase that was typed is asked for again, up to
    // kPassphrasePrompts times; one given with the run is not, and the
    // item fails while the run goes on.
    bool const again =
        (request & 0x1) && attempt > 0 && m_bTypedPassphrase && attempt < kPassphrasePrompts;
    if (again) options.setPassphrase(nullptr);
    if ((request & 0x1) && (attempt == 0 || again)) {
        if (!options.passphrase().empty()) {
            give(options.passphrase());
        } else {
            SimpleSecureBuffer typed;
            typed.allocate(MAX_PASSWD, true);
            char* buffer = reinterpret_cast<char*>(typed.getData());
            if (m_bShowItems) {
                printNewLine();
                QzStat copy(item);
                printFormat(nullptr, L"Decrypting: %1!s!", qzConsoleEscape(copy.getName().c_str()));
                printNewLine();
            }
            if (!g_pInput) throw QzException(QzErr::MissingObject);
            if (g_pInput->getPassword(buffer, MAX_PASSWD, 0) && buffer[0]) {
                options.setPassphrase(buffer);
                m_bTypedPassphrase = true;
                give(options.passphrase());
            }
        }
    }
    if ((request & 0x2) && !options.passphrase().empty()) give(options.passphrase());
    // The recipients of the run, with the profile's own, as the item
    // options hold them: the writer wraps the entry's key for each. An
    // OpenPGP message is written for the run's recipients' keys.
    QzPtr<QzCertificateStore> recipients;
    if ((request & 0x2) && m_pItemOptions) {
        recipients = m_pItemOptions->getRecipientList();
        if (!recipients && m_archiveType == Qz_ARCHIVE_PGP && options.recipientStore())
            recipients = QzPtr<QzCertificateStore>(options.recipientStore());
        if (recipients) result = kAnswerPassphrase;
    }
    if (store) *store = recipients;
    return result;
}
