// Opening the archive of a run: its context and listeners, what kind of
// object the name stands for, detection, the operation header, and the
// open or creation of the delayed-update archive.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "archive/FileFormat.h"
#include "archive/FormatRegistry.h"
#include "archive/extract/QzArchiveOpen.h"
#include "archive/extract/ReaderFactory.h"
#include "archive/update/QzDelayArchive.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/SplitListener.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "console/ItemFailures.h"
#include "console/Messages.h"
#include "console/ZipProgress.h"
#include "crypto/CryptoErrors.h"
#include "formats/FormatDescriptors.h"
#include "formats/GZipArchiveItem.h"
#include "formats/SevenZipLibrary.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPFormat.h"
#include "options/store/OptionDataIds.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipErrors.h"

namespace {

// Failures of opening an archive without a name in the layers below: an
// abort of the opening itself, and a certificate that is not there.
constexpr uint32_t kOpenAborted = 3;
constexpr uint32_t kNoCertificate = 10;
// Archive option flag: read or written sequentially, as a stream.
constexpr unsigned int kSequential = 0x2;
// Archive flags: save with several threads; the writer does not reopen the
// finished archive for reading.
constexpr unsigned int kMultiThreaded = 0x100;
constexpr unsigned int kNoReopen = 0x40;
constexpr Qz_ARCHIVE_TYPE kNoType = static_cast<Qz_ARCHIVE_TYPE>(0xff);
// Stream kinds of qzCreateFileStreamFromDescriptor.
constexpr uint16_t kFifoStream = 0xE000;
constexpr uint16_t kSelectStream = 0x6000;
constexpr uint16_t kBlockStream = 0x5000;

// The name's text for a message; a run without a name (standard input or
// output) has an empty one.
wchar_t const* shownName(wchar_t const* name) {
    return name ? name : L"";
}

// The spooled copy of a stream starts an OpenPGP message, which has no
// name to be known by there.
bool spoolStartsPGPMessage(wchar_t const* copy) {
    QzPtr<QzStream> const file =
        qzCreateFileStream(copy, Qz_FILE_READ, 1, Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
    if (!file) return false;
    unsigned char first[FileFormat::kHeaderSize];
    return qzStartsPGPMessage(first, qzStreamReadFull(file.get(), first, sizeof first));
}

// The failures of opening that mean the archive could not be decrypted.
bool isDecryptFailure(unsigned int code) {
    switch (code) {
        case QzZipDecryptErr::WrongPassphrase:
        case QzZipDecryptErr::NoKey:
        case QzZipDecryptErr::NoPasswordListener:
        case QzZipDecryptErr::WrongPassphraseOrKey:
        case kNoCertificate:
        case QzZipDecryptErr::NoPassphrase:
        case QzCryptoErr::UnknownAlgorithm:
            return true;
        default:
            return false;
    }
}

// Failures of opening that have one message each: with the archive's name
// (named) or without.
struct OpenFailure {
    unsigned int code;
    int message;
    bool named;
};
constexpr OpenFailure kOpenFailures[] = {
    {.code = kOpenAborted, .message = QzMsg::UserAbort, .named = false},
    {.code = QzErr::Aborted, .message = QzMsg::UserAbort, .named = false},
    {.code = QzFailureCode::ShareViolation, .message = QzMsg::ShareViolation, .named = true},
    {.code = QzCryptoErr::NotInFips, .message = QzMsg::FipsArchiveNotApproved, .named = false},
    {.code = QzGZipError::BadMethod, .message = QzMsg::MethodNotSupported, .named = false},
};

void reportOpenFailure(unsigned int code, wchar_t const* name) {
    if (code == QzErr::FileNotFound || code == QzErr::PathNotFound)
        reportError(QzMsg::FileNotFound, name, QzReport::Fatal);
    else if (code == QzFailureCode::ShareViolation)
        reportError(QzMsg::ShareViolation, name, QzReport::Fatal);
    else
        reportError(QzMsg::CannotOpenFile, name, QzReport::Fatal);
}

}  // namespace

void CommandDriver::lockArchive(wchar_t const* name) {
    bool const shown = (consoleSettings().displayMask & QzDisplay::Normal) != 0;
    for (std::string const& left : m_lock.acquire(qzDriverNarrow(name))) {
        if (!shown) continue;
        QzString text;
        text.append(left.c_str(), QZ_COUNT_ALL, 0);
        printFormat(nullptr, L" Removed the temporary file an interrupted run left: %1!s!\n",
                    text.c_str());
    }
}

FILE* CommandDriver::standardOutput() {
    if (!m_hOutput) m_hOutput = stdout;
    return m_hOutput;
}

bool CommandDriver::openSpecialFile(wchar_t const* name, bool modify) {
    DriverOptions& options = driverOptions();
    std::string const path = qzDriverNarrow(name);
    auto const timeout = static_cast<uint16_t>(options.optInt(QzOd::Timeout, 30));
    int fd = -1;
    char const* mode = modify ? "w+" : "r";
    if (m_bSocket) {
        fd = qzConnectUnixSocket(path);
    } else {
        int flags = O_LARGEFILE;
        if (!modify)
            flags |= O_RDONLY | (m_bBlockDevice ? O_NDELAY : 0);
        else if (m_bFifo)
            flags |= O_WRONLY;
        else
            flags |= O_RDWR | O_NDELAY;
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd >= 0 && m_bBlockDevice) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    if (m_bFifo)
        m_pArchiveStream = qzCreateFileStreamFromDescriptor(fd, kFifoStream, 0, 0, mode);
    else if (m_bBlockDevice)
        m_pArchiveStream = qzCreateFileStreamFromDescriptor(fd, kBlockStream, 512, timeout, mode);
    else
        m_pArchiveStream = qzCreateFileStreamFromDescriptor(fd, kSelectStream, 0, timeout, mode);
    return static_cast<bool>(m_pArchiveStream);
}

void CommandDriver::removeSpool() {
    m_spoolFolder.remove();
    m_spoolPath.clear();
}

QzString CommandDriver::spoolStream(QzStream* input) {
    removeSpool();
    // A folder of its own, so that the copy can bear a fixed name.
    try {
        m_spoolFolder.make();
    } catch (QzException const&) {
        return {};
    }
    std::string const path = m_spoolFolder.path() + "/data";
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    m_spoolPath = path;
    FILE* file = ::fdopen(fd, "w+");
    if (!file) {
        ::close(fd);
        return {};
    }
    {
        QzPtr<QzStream> out = qzCreateFileStreamFromHandle(file, 0);
        qzStreamCopyTo(input, out.get(), ~uint64_t{0}, nullptr, nullptr);
        out->flush();
    }
    QzString name;
    name.append(path.c_str(), QZ_COUNT_ALL, 0);
    return name;
}

QzString CommandDriver::nameSpool(QzString const& copy, Qz_ARCHIVE_TYPE type) {
    FormatRow const* const row = qzFindFormat(type);
    if (!row || !row->has(QzFormatFlag::OneStream) || !row->format->extensions ||
        !row->format->extensions[0])
        return copy;
    std::string const path =
        m_spoolFolder.path() + "/data." + qzDriverNarrow(row->format->extensions[0]);
    if (::rename(m_spoolPath.c_str(), path.c_str()) != 0) return copy;
    m_spoolPath = path;
    QzString name;
    name.append(path.c_str(), QZ_COUNT_ALL, 0);
    return name;
}

ZipProgress* CommandDriver::newContext(wchar_t const* name, Qz_ARCHIVE_TYPE type,
                                       bool multiThread) {
    m_pContext = qzCreateArchiveContext(m_pSession.get());
    if (!m_pContext) throw QzException(QzErr::MissingObject);
    m_pContext->setFilterListener(&m_filterListener);
    m_pContext->setPasswordListener(&m_passphraseListener);
    // A key given as a file opens what was encrypted for it; otherwise the
    // reader takes the personal store.
    if (QzCertificateStorePtr key = driverOptions().decryptionKeyStore())
        m_pContext->setObject(L"qz_MyStore", key.get());
    {
        QzPtr<SplitListener> split =
            qzMake<SplitListener>(std::nothrow, driverOptions().optInt(QzOd::SpanForce) != 0);
        if (!split) reportError(QzMsg::OutOfMemory);
        m_pContext->setSplitListener(split.get());
    }
    QzPtr<ZipProgress> progress;
    if (multiThread)
        progress = qzMake<ZipProgressMT>(std::nothrow, type);
    else
        progress = qzMake<ZipProgress>(std::nothrow, type);
    if (!progress) {
        reportError(QzMsg::OutOfMemory);
        throw QzException(QzErr::MissingObject);
    }
    progress->archiveName = name ? name : L"";
    m_pContext->addProgressListener(progress.get());
    consoleSettings().driver = this;
    return progress.get();
}

bool CommandDriver::multiThreadedAdd() {
    DriverOptions& options = driverOptions();
    return options.command() == QzCommand::Add && m_archiveType == Qz_ARCHIVE_ZIP &&
           options.multiThread();
}

void CommandDriver::printOpenHeader(wchar_t const* name, bool existing, unsigned int details) {
    printHeaderInfo(driverOptions().command(), name, m_archiveType, m_pArchiveOptions.get(),
                    m_pItemOptions.get(), existing, details);
}

// Steps: what the name stands for (and the header), the refusal of a ZIP
// archive read without its end records, the delayed-update archive over
// it, and what the opened archive must show before the command goes on.
bool CommandDriver::openArchive(wchar_t const* name, bool nested) {
    ZipProgress* const progress = newContext(name, m_archiveType, multiThreadedAdd());
    m_pOpenProgress = progress;
    m_bToStdOut = false;
    m_bExisting = false;
    m_bHiddenDirectory = false;
    m_held = HeldEncryption{};
    if (name && !openArchiveName(name, progress)) return false;
    if (zipEndRecordsMissing(name)) return false;
    if (!openDelayArchive(name)) return false;
    return acceptOpenedArchive(nested);
}

void CommandDriver::classifyArchiveName(wchar_t const* name, bool reads) {
    if (name[0] == L'-' && name[1] == 0) {
        (reads ? m_bFromStdIn : m_bToStdOut) = true;
        m_bStream = true;
        return;
    }
    unsigned int attributes = 0;
    if (!getFileSystem().getFileAttributes(attributes, name)) return;
    switch ((attributes >> 16) & S_IFMT) {
        case S_IFIFO:
            m_bFifo = m_bStream = true;
            break;
        case S_IFCHR:
            m_bStream = true;
            break;
        case S_IFBLK:
            m_bBlockDevice = m_bStream = true;
            break;
        case S_IFSOCK:
            m_bSocket = m_bStream = true;
            break;
        default:
            break;
    }
}

bool CommandDriver::openArchiveName(wchar_t const* name, ZipProgress* progress) {
    DriverOptions& options = driverOptions();
    classifyArchiveName(name, options.isReadCommand());
    // An update locks its archive before reading it, for the whole run.
    if (!m_bStream && options.isModifyCommand()) lockArchive(name);
    if (m_bStream) {
        if (options.isReadCommand()) m_bExisting = true;
        m_pArchiveOptions->setFlags(m_pArchiveOptions->getFlags() | kSequential);
        m_bHeaderAfterSpool = m_bFromStdIn || (m_bExisting && !options.isModifyCommand());
        if (!m_bHeaderAfterSpool) printOpenHeader(name, m_bExisting, 0);
        return true;
    }
    if (m_bReplace) {
        // Replaced whole by the save: the old archive is not read.
        printOpenHeader(name, false, 0);
        return true;
    }
    try {
        return openArchiveFile(name, progress);
    } catch (QzException const& e) {
        reportOpenFailure(e.code, name);
        return false;
    }
}

bool CommandDriver::openArchiveFile(wchar_t const* name, ZipProgress* progress) {
    DriverOptions& options = driverOptions();
    unsigned int error = 0;
    QzPtr<QzStream> stream =
        qzCreateFileStream(name, Qz_FILE_READ, 1, Qz_FILE_OPEN_EXISTING, &error, nullptr, 0);
    if (!stream) {
        // Only a file that is not there makes a new archive: one that cannot
        // be read is never replaced.
        bool const missing = error == QzErr::FileNotFound || error == QzErr::PathNotFound;
        if (options.isReadCommand() || !missing) {
            reportOpenFailure(error, name);
            return false;
        }
        printOpenHeader(name, false, 0);
        return true;
    }
    m_bExisting = true;
    unsigned int const details = detectArchiveFile(name, stream.get());
    stream = nullptr;
    printOpenHeader(name, true, details);
    if (m_archiveType == kNoType) {
        reportError(QzMsg::InvalidArchive, name, QzReport::Fatal);
        return false;
    }
    if (!reportVersionCheck(details, progress)) return false;
    return !options.isModifyCommand() || mayUpdateInPlace(name, details);
}

unsigned int CommandDriver::detectArchiveFile(wchar_t const* name, QzStream* stream) {
    unsigned int details = 0;
    Qz_ENCRYPT_METHOD method{};
    unsigned int bits = 0;
    unsigned int encryptFlags = 0;
    Qz_ARCHIVE_TYPE const detected = qzDetectArchiveFileEx2(
        m_pSession.get(), name, stream, &details, &method, &bits, &encryptFlags);
    // A binary OpenPGP message has no signature to be known by: the type
    // given stands.
    if (m_archiveType == Qz_ARCHIVE_PGP && detected == kNoType) return details;
    m_archiveType = detected;
    takeMessageType();
    if (m_pOpenProgress) m_pOpenProgress->setArchiveType(m_archiveType);
    m_bHiddenDirectory = m_archiveType == Qz_ARCHIVE_ZIP && (details & QzDetect::EncryptedDir);
    if (m_bHiddenDirectory) m_pItemOptions->setEncryptMethod(method, bits, encryptFlags);
    return details;
}

bool CommandDriver::reportVersionCheck(unsigned int details, ZipProgress* progress) {
    if (details & QzDetect::NewerVersion) {
        progress->onProgressBegin(nullptr, nullptr, Qz_PROGRESS_VERSION_CHECK, nullptr, 0);
        progress->onProgressEnd(nullptr, nullptr, Qz_PROGRESS_VERSION_CHECK, nullptr,
                                details & 0xFF);
    }
    if (g_progressErrorCode == 0) return true;
    int const code = static_cast<int>(g_progressErrorCode);
    g_progressErrorCode = 0;
    reportError(code, g_progressErrorParam.c_str(), QzReport::Fatal);
    return false;
}

bool CommandDriver::mayUpdateInPlace(wchar_t const* name, unsigned int details) {
    unsigned int writeError = 0;
    QzPtr<QzStream> writable = qzCreateFileStream(name, Qz_FILE_READ_WRITE, 0,
                                                  Qz_FILE_OPEN_EXISTING, &writeError, nullptr, 0);
    if (!writable) {
        reportError(writeError == QzFailureCode::ShareViolation ? QzMsg::ShareViolation
                                                                : QzMsg::CannotOpenForWrite,
                    name, QzReport::Fatal);
        return false;
    }
    if (details & QzDetect::OtherSegment) {
        reportError(QzMsg::SegmentedArchive);
        return false;
    }
    return true;
}

bool CommandDriver::zipEndRecordsMissing(wchar_t const* name) {
    if (m_archiveType != Qz_ARCHIVE_ZIP_LOCAL) return false;
    if (!driverOptions().repair()) {
        reportError(QzMsg::ZipReadErrors);
        return true;
    }
    reportWarning(QzMsg::WarnProblemReading, shownName(name), true);
    return false;
}

bool CommandDriver::openDelayArchive(wchar_t const* name) {
    for (bool retried = false;;) {
        try {
            return openDelayArchiveOnce(name);
        } catch (QzException const& e) {
            m_pArchive = nullptr;
            // What the reader cannot read yet: told in its own words.
            if (e.code == QzErr::NotSupported) throw;
            if (!retryAfterOpenFailure(e, name, retried)) return false;
            retried = true;
        }
    }
}

bool CommandDriver::openDelayArchiveOnce(wchar_t const* name) {
    DriverOptions& options = driverOptions();
    bool const modify = options.isModifyCommand();
    uint32_t const command = options.command();
    if (!modify && command != QzCommand::MessageDigest && m_archiveType == Qz_ARCHIVE_PGP)
        m_pArchiveOptions->setFlags(m_pArchiveOptions->getFlags() | kSequential);
    if (m_bFromStdIn || (m_bStream && m_bExisting && !modify)) return openSpooledArchive(name);
    if (m_bToStdOut) {
        m_pArchive = qzOpenDelayStream(m_pSession.get(), m_pContext.get(), nullptr, m_archiveType,
                                       m_pArchiveOptions.get());
    } else if (m_bStream) {
        openSpecialFile(name, modify);
        m_pArchive = qzOpenDelayStream(m_pSession.get(), m_pContext.get(),
                                       m_bExisting ? m_pArchiveStream.get() : nullptr,
                                       m_archiveType, m_pArchiveOptions.get());
    } else {
        if (m_archiveType == Qz_ARCHIVE_PGP && command == QzCommand::View)
            m_pArchiveOptions->setFlags(m_pArchiveOptions->getFlags() & ~kSequential);
        m_pArchive =
            qzOpenDelayFile(m_pSession.get(), m_pContext.get(), m_bExisting ? name : nullptr,
                            m_archiveType, m_pArchiveOptions.get());
    }
    return static_cast<bool>(m_pArchive);
}

bool CommandDriver::openSpooledArchive(wchar_t const* name) {
    QzPtr<QzStream> input;
    if (m_bFromStdIn) {
        input = qzCreateFileStreamFromHandle(g_hStdIn ? g_hStdIn : stdin, 0x24);
    } else {
        openSpecialFile(name, false);
        input = m_pArchiveStream;
    }
    QzString copy = input ? spoolStream(input.get()) : QzString();
    if (copy.isEmpty()) {
        reportError(QzMsg::CannotOpenFile, shownName(name), QzReport::Fatal);
        return false;
    }
    // A binary OpenPGP message has no signature to be known by: the type
    // given stands, as for a named file, and without one its first packet
    // or armour line tells it. A compressed stream has no name to tell a
    // tar inside it: its first block does.
    Qz_ARCHIVE_TYPE detected =
        qzTarInsideLayer(m_pSession.get(), copy.c_str(),
                         qzDetectArchiveFile(m_pSession.get(), copy.c_str(), nullptr));
    if (detected == kNoType && spoolStartsPGPMessage(copy.c_str())) detected = Qz_ARCHIVE_PGP;
    if (!(m_archiveType == Qz_ARCHIVE_PGP && detected == kNoType)) m_archiveType = detected;
    if (m_pOpenProgress) m_pOpenProgress->setArchiveType(m_archiveType);
    if (m_bHeaderAfterSpool) {
        m_bHeaderAfterSpool = false;
        printOpenHeader(name, true, 0);
    }
    if (m_archiveType == kNoType) {
        reportError(QzMsg::InvalidArchive, shownName(name), QzReport::Fatal);
        return false;
    }
    if (zipEndRecordsMissing(name)) return false;
    copy = nameSpool(copy, m_archiveType);
    m_pArchiveOptions->setFlags(m_pArchiveOptions->getFlags() & ~kSequential);
    m_bStream = false;
    m_pArchive = qzOpenDelayFile(m_pSession.get(), m_pContext.get(), copy.c_str(), m_archiveType,
                                 m_pArchiveOptions.get());
    return static_cast<bool>(m_pArchive);
}

bool CommandDriver::retryAfterOpenFailure(QzException const& e, wchar_t const* name, bool retried) {
    if (e.code == QzPGPErr::Unprotected) {
        qzReportUnprotectedPGP(shownName(name));
        return false;
    }
    if (m_archiveType == Qz_ARCHIVE_PGP && e.code == QzPGPErr::UnsupportedAlgorithm && e.hasText) {
        qzReportUnreadPGPCipher(shownName(name), e.getText());
        return false;
    }
    // A listing reads the message whole, and with it its armour's checksum,
    // its integrity code and its end. Malformed data (104) here is no
    // OpenPGP message at all, refused below as an invalid archive.
    if (int const damage = m_archiveType == Qz_ARCHIVE_PGP && e.code != QzErr::InvalidArgument
                               ? qzOpenPGPMessageDamage(e.code)
                               : 0) {
        reportWarning(damage, shownName(name), true);
        return false;
    }
    if (e.code == QzZipDecryptErr::NoPassphrase && m_archiveType != Qz_ARCHIVE_RAR) {
        // Asked for and none read: no passphrase was wrong.
        reportErrorAs(QzMsg::CannotDecryptArchive,
                      L"No passphrase was given (-passphrase), unable to open archive: %1!s!",
                      shownName(name), QzReport::Fatal);
        return false;
    }
    if (isDecryptFailure(e.code)) {
        // libarchive, which reads RAR here, cannot decrypt it.
        reportError(
            m_archiveType == Qz_ARCHIVE_RAR ? QzMsg::RarEncryption : QzMsg::CannotDecryptArchive,
            shownName(name), QzReport::Fatal);
        return false;
    }
    for (OpenFailure const& row : kOpenFailures)
        if (row.code == e.code) {
            reportError(row.message, row.named ? shownName(name) : nullptr, QzReport::Fatal);
            return false;
        }
    if (e.code == QzErr::NameTooLong) {
        // An entry's path deeper than the tree takes refuses the archive.
        reportError(QzMsg::EntryNameTooLong, shownName(name), QzReport::Fatal);
        return false;
    }
    if (e.code == SevenZipLibrary::kUnusable) {
        // The text names the library and the check it failed.
        reportError(QzMsg::ArchiveUnreadable, e.hasText ? e.getText() : shownName(name),
                    QzReport::Fatal);
        return false;
    }
    if (e.code == QzZipErr::BadCentralHeader || e.code == QzZipErr::BadEndRecord) {
        if (m_archiveType == Qz_ARCHIVE_ZIP && driverOptions().repair() && !retried) {
            reportWarning(QzMsg::WarnProblemReading, shownName(name), true);
            m_archiveType = Qz_ARCHIVE_ZIP_LOCAL;
            return true;
        }
        reportError(QzMsg::ZipReadErrors);
        return false;
    }
    if (g_exitCode != QzMsg::ArchiveNeedsNewerVersion)
        reportError(QzMsg::InvalidArchive, shownName(name), QzReport::Fatal);
    return false;
}

bool CommandDriver::refusesReadOnlyFormat() {
    // A ZIP archive read from its local headers alone is written as a ZIP
    // archive.
    if (!m_bExisting || m_archiveType == Qz_ARCHIVE_ZIP_LOCAL ||
        (qzFormatFlags(qzInnerType(m_archiveType)) & QzFormatFlag::Writes))
        return false;
    wchar_t const* const format =
        ZipOptions::getArchiveTypeName(static_cast<uint32_t>(m_archiveType), false);
    QzString text(L"Can't create archive: %1!s!, velborc reads ");
    text.append(format ? format : L"such");
    text.append(L" archives but does not write them");
    reportErrorAs(QzMsg::CannotCreateArchive, text.c_str(), shownName(m_archiveName.c_str()),
                  QzReport::Fatal);
    return true;
}

bool CommandDriver::acceptOpenedArchive(bool nested) {
    DriverOptions& options = driverOptions();
    uint32_t const command = options.command();
    if (multiThreadedAdd())
        m_pArchive->setArchiveFlags(m_pArchive->getArchiveFlags() | kMultiThreaded);
    if (wchar_t const* comment = m_pArchive->getComment(); comment && *comment) {
        printComment(comment);
        printNewLine();
    }
    printNewLine();
    if (options.isModifyCommand()) {
        if (m_pArchive->getSegmentCount() > 1) {
            reportSegmentedArchive(m_archiveType == Qz_ARCHIVE_ZIP ||
                                   m_archiveType == Qz_ARCHIVE_ZIP_LOCAL);
            return false;
        }
        // Written from a listing that ended on damage, the archive would
        // lose every entry after it.
        if (m_pArchive->getArchiveFlags() & QzArchiveFlag::ListingDamaged) {
            reportError(QzMsg::ArchiveReadErrors);
            return false;
        }
        if (refusesReadOnlyFormat()) return false;
        if (command == QzCommand::Add &&
            (!recipientsFitArchiveType() || !passphraseFitsArchiveType() ||
             !recipientsKeptByHiddenDirectory()))
            return false;
        if (command != QzCommand::Sign && !options.deliveryAfterSave())
            m_pArchive->setArchiveFlags(m_pArchive->getArchiveFlags() | kNoReopen);
        return true;
    }
    // An OpenPGP message's reader checks its own signers.
    bool const demanded =
        (options.optInt(QzOd::Authenticate) != 0 || options.verificationStore()) && !nested &&
        options.archiveType() != Qz_ARCHIVE_PGP && m_archiveType != Qz_ARCHIVE_PGP;
    if (!demanded) return true;
    if (wchar_t const* const unmet = unmetSignatureDemand()) {
        reportErrorAs(QzMsg::NotSignedByVerifier, unmet, shownName(m_archiveName.c_str()),
                      QzReport::Fatal);
        return false;
    }
    return true;
}
