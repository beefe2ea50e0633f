// The self-extractor output of a run (a copy of the archive with its stub,
// to a file, standard output or a special file).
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
#include "foundation/fs/QzFileName.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "options/store/OptionDataIds.h"

// The output name is settled before the archive is opened, so a clash or a refused overwrite costs
// no reading. False comes only from an archive that does not open or from the engine check; a name
// clash and a declined prompt end with true.
bool CommandDriver::makeSFX() {
    DriverOptions& options = driverOptions();
    QzString output = options.sfxName();
    if (output.isEmpty()) {
        // Without a name given, the archive's own is used with its extension replaced:
        // `backup.zip` gives `backup.exe`.
        qzFileNameGetNameWithoutExtension(output, m_archiveName.c_str(), QZ_COUNT_ALL, true);
        output.append(L".exe");
    }
    // Equal text settles it at once. Otherwise the files themselves are compared, which also finds
    // the archive under another spelling of its path. The archive is the source of the copy and
    // must not be its target.
    auto const isArchive = [&](QzString const& name) {
        return QzString::compare(name.c_str(), m_archiveName.c_str()) == 0 ||
               (!m_archiveName.isEmpty() && qzIsSameFile(name.c_str(), m_archiveName.c_str()));
    };
    if (isArchive(output)) {
        reportError(QzMsg::CannotCreateArchive, output.c_str(), QzReport::Fatal);
        return true;
    }
    bool const toStdOut = QzString::compare(output.c_str(), L"-") == 0;
    // Stays 0 for a regular or a new file. Otherwise it holds the Unix type bits: 0x1000 a FIFO,
    // 0x2000 a character device, 0x6000 a block device, 0xC000 a socket. These are written in
    // place, so no overwrite question is asked for them.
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
            // The first four answers all go on with the name as it stands. An answer not listed
            // gives up without writing.
            switch (answer) {
                case QzAnswer::Yes:
                case QzAnswer::All:
                case QzAnswer::Increment:
                case QzAnswer::AutoIncrement:
                    break;
                case QzAnswer::Rename: {
                    // Zeroed, so the test of its first character holds even if nothing was typed.
                    // Both no input and an empty line give up.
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
    surveyEncryption();
    if (!sfxEngineExtractsEntries()) return false;
    // Read before the copy is made, so that the signing it carried can be compared with the run's
    // own afterwards.
    unsigned int const carried = carriedSigning();
    if (!toStdOut && !kind) {
        m_pArchive->saveCopy(m_pContext.get(), output.c_str(), nullptr, Qz_ARCHIVE_ZIP,
                             m_pArchiveOptions.get(), m_pItemOptions.get(), Qz_ITEM_SORT_NONE);
        reportSigningLeftOut(carried, runSigning(), output.c_str());
        return true;
    }
    // Only copies written through a stream get this bit. It is added to the flags already there
    // and stays set in the member after the return.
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
            // A Unix socket cannot be opened with open(); it has to be connected to.
            fd = qzConnectUnixSocket(path);
            flags = 0x6000;
        } else if (kind == 0x6000) {
            fd = ::open(path.c_str(), O_RDWR | O_LARGEFILE | O_NDELAY | O_CLOEXEC);
            // F_SETFL leaves the access mode alone, so the descriptor stays open for reading and
            // writing. It is skipped when the open failed.
            if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
            flags = 0x1000;
            second = 0x200;
        } else if (kind == 0x1000) {
            // On Linux, opening a FIFO for both reading and writing does not wait for a reader to
            // turn up. The timeout taken from the options is replaced by 0 for this kind.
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
    reportSigningLeftOut(carried, runSigning(), output.c_str());
    return true;
}
