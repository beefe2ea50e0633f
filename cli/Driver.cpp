// The command driver object: construction, clearing, the run's option
// objects and the completed archive name and type.
#include "cli/Driver.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <cwchar>
#include <cwctype>
#include <string>

#include "archive/extract/QzArchiveOpen.h"
#include "cli/DriverOptions.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzInterfaceIds.h"
#include "options/store/OptionDataIds.h"

// Settles which archive a command works on. parseName completes the name given and picks a type
// from it, asking the file system what is already there, so qzSetDriverFileSystem has to come
// first: getFileSystem throws without it. initialize sets the type from the options and makes
// option objects for that type. It runs before parseName, since a later call would discard the
// type the name told. clear returns the driver to its starting state between archives, and the
// destructor runs it again.
CommandDriver* g_pCommandDriver = nullptr;

namespace {

// Borrowed: nothing here deletes it, so the object must outlive every use through getFileSystem.
QzFileSystem2* g_driverFileSystem = nullptr;

// The extension of name: from its last "." after the last "/" or "\", the
// dot included; empty when there is none.
std::wstring extensionOf(std::wstring const& name) {
    // i stays one above the index, so an empty name skips the loop and the unsigned counter never
    // wraps. "a.b/c" gives nothing because the slash is met first; "x." gives ".", which counts as
    // an extension.
    for (size_t i = name.size(); i > 0; --i) {
        wchar_t const c = name[i - 1];
        if (c == L'/' || c == L'\\') return {};
        if (c == L'.') return name.substr(i - 1);
    }
    return {};
}

bool sameIgnoringCase(std::wstring const& a, wchar_t const* b) {
    return QzString::compareIgnoreCase(a.c_str(), b) == 0;
}

// Stands for no type known. parseName tests for it before storing a type, so an extension that
// tells nothing leaves m_archiveType as it was.
constexpr Qz_ARCHIVE_TYPE kNoType = static_cast<Qz_ARCHIVE_TYPE>(0xff);

// The type an archive's name tells: a tar under gzip or bzip2 named in two
// extensions (x.tar.gz) is the same tar in gzip as x.tgz, not a one-file
// gzip; any other name by its last extension.
Qz_ARCHIVE_TYPE typeOfName(std::wstring const& name) {
    struct Compound {
        wchar_t const* suffix;
        Qz_ARCHIVE_TYPE type;
    };
    static constexpr Compound kCompounds[] = {
        {L".tar.gz", Qz_ARCHIVE_TAR_GZIP},
        {L".tar.bz2", Qz_ARCHIVE_TAR_BZIP2},
        {L".tar.bz", Qz_ARCHIVE_TAR_BZIP2},
    };
    for (Compound const& c : kCompounds) {
        size_t const length = std::wcslen(c.suffix);
        // The name must be longer than the suffix: "x.tar.gz" has 8 characters against 7 and is
        // compared from index 1, while a file named just ".tar.gz" falls through to its last
        // extension.
        if (name.size() > length && sameIgnoringCase(name.substr(name.size() - length), c.suffix))
            return c.type;
    }
    return qzDetectArchiveFileExt(name.c_str());
}

constexpr uint32_t kCommandEncode = 6;
constexpr uint32_t kCommandSfx = 30;

}  // namespace

// armour matters for type 25 alone. The types listed are the same as in isCreateType, so a type
// added to one belongs in the other too. On null, parseName appends nothing.
wchar_t const* archiveTypeExtension(uint32_t type, bool armour) {
    switch (type) {
        case 0:
            return L"zip";
        case 1:
            return L"bz2";
        case 3:
            return L"gz";
        case 4:
            return L"tar";
        case 11:
            return L"uue";
        case 12:
            return L"xxe";
        case 25:
            return armour ? L"asc" : L"pgp";
        case 0x104:
            return L"tbz";
        case 0x304:
            return L"tgz";
        default:
            return nullptr;
    }
}

std::string qzDriverNarrow(wchar_t const* text) {
    QzBuffer out;
    unsigned int length = 0;
    char const* converted = qzUnicode2Code(out, text ? text : L"", QZ_COUNT_ALL, &length, 0);
    // The text is copied by its length while the buffer is still alive. A failed conversion gives
    // an empty string, the same as empty or null input.
    return converted ? std::string(converted, length) : std::string();
}

int qzConnectUnixSocket(std::string const& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most one byte less than the field is copied, so a
    // terminator remains for the strlen below.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // The 2 covers the family field ahead of the path: "/tmp/s" gives 6 + 2 = 8. The terminator is
    // not counted.
    auto const length = static_cast<socklen_t>(std::strlen(address.sun_path) + 2);
    // Connecting while the descriptor still blocks gives a final answer here; non-blocking mode is
    // set only afterwards.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    // The caller owns the descriptor and closes it.
    return fd;
}

QzFileSystem2& getFileSystem() {
    if (!g_driverFileSystem) throw QzException(QzErr::MissingObject);
    return *g_driverFileSystem;
}

void qzSetDriverFileSystem(QzFileSystem2* fs) {
    g_driverFileSystem = fs;
}

CommandDriver::CommandDriver(QzSession* session) : m_pSession(session) {
    DriverOptions& options = driverOptions();
    // These two settings are read again in clear(), so a change to how they are derived goes in
    // both places.
    m_extractFlags = options.optInt(QzOd::ExtractFlags);
    m_bShowItems = (consoleSettings().displayMask & QzDisplay::Normal) != 0;
}

CommandDriver::~CommandDriver() {
    clear();
    removeSpool();
    // clear() does not touch these folders; 0 means that none is kept.
    removeEmbeddedFolders(0);
    // Only this driver's own registration is withdrawn, so another driver registered since then
    // stays in place.
    if (consoleSettings().driver == this) consoleSettings().driver = nullptr;
}

void CommandDriver::clear() {
    if (m_bSaving) {
        // The run ends from inside its save (cli/Driver.h): its temporaries
        // go, and the archive and its context, which the save's frames and
        // threads are still using, stay alive until the process is gone.
        m_bSaving = false;
        // Done while the archive's lock is still held; release() follows further down.
        m_lock.removeTemporaries();
        // The extra reference is never given back: it offsets the release when the pointer is set
        // to null below.
        if (m_pContext) m_pContext->addRef();
        if (m_pArchive) m_pArchive->addRef();
    }
    DriverOptions& options = driverOptions();
    m_archiveType = Qz_ARCHIVE_ZIP;
    m_archiveName = QzString();
    m_processedCount = 0;
    m_filterListener.resetOfferedCount();
    m_extractFlags = options.optInt(QzOd::ExtractFlags);
    m_bShowItems = (consoleSettings().displayMask & QzDisplay::Normal) != 0;
    m_bToStdOut = m_bFromStdIn = m_bStream = m_bExisting = m_bHiddenDirectory = false;
    m_bBlockDevice = m_bSocket = m_bFifo = false;
    m_hOutput = nullptr;
    m_pItemOptions = nullptr;
    m_pArchiveOptions = nullptr;
    m_held = HeldEncryption{};
    m_pContext = nullptr;
    m_view.reset(nullptr);
    m_pArchive = nullptr;
    m_segmentNames.clear();
    m_pListFile = nullptr;
    // Released only after the driver has let go of the archive, so that a run waiting for the lock
    // does not start earlier.
    m_lock.release();
    removeSpool();
}

void CommandDriver::initialize(bool printHeader) {
    DriverOptions& options = driverOptions();
    m_archiveType = options.archiveType();
    // Made for the type of this moment: a type changed later does not alter these objects.
    m_pArchiveOptions = qzCreateArchiveOptions(m_archiveType);
    if (!m_pArchiveOptions) throw QzException(QzErr::MissingObject);
    options.setup(m_pArchiveOptions.get());
    m_pItemOptions = qzCreateItemOptions(m_archiveType);
    if (!m_pItemOptions) throw QzException(QzErr::MissingObject);
    options.setup(m_pItemOptions.get());
    if (printHeader)
        printHeaderInfo(options.command(), nullptr, m_archiveType, m_pArchiveOptions.get(),
                        m_pItemOptions.get(), false, 0);
}

QzPtr<QzCertificateStore> CommandDriver::encryptionRecipients() const {
    if (!m_pItemOptions) return nullptr;
    QzPtr<QzCertificateStore> recipients = m_pItemOptions->getRecipientList();
    QzCertificateStore* const run = driverOptions().recipientStore();
    // Only an OpenPGP message falls back to the run's own store. For other types null is returned
    // even when the run names recipients.
    if (!recipients && m_archiveType == Qz_ARCHIVE_PGP && run)
        recipients = QzPtr<QzCertificateStore>(run);
    return recipients;
}

bool CommandDriver::isCreateType(Qz_ARCHIVE_TYPE type) const {
    // A command that does not modify accepts any type, even kNoType, and parseName has to allow
    // for that.
    if (!driverOptions().isModifyCommand()) return true;
    switch (static_cast<uint32_t>(type)) {
        case 0:
        case 1:
        case 3:
        case 4:
        case 11:
        case 12:
        case 25:
        case 0x104:
        case 0x304:
            return true;
        default:
            return false;
    }
}

void CommandDriver::parseName() {
    DriverOptions& options = driverOptions();
    QzString given = options.archiveName();
    // An empty name leaves the archive name and type untouched.
    if (given.isEmpty()) return;
    uint32_t const command = options.command();
    if (command == 1) given = options.adjustedArchiveName();
    m_archiveName = QzString();
    bool const addExtension = options.addExtension();
    // "-" is always the standard stream, never a file named "-.zip".
    if (QzString::compare(given.c_str(), L"-") == 0) {
        m_archiveName = L"-";
        return;
    }
    std::wstring name = given.c_str();
    std::wstring const extension = extensionOf(name);
    std::wstring const after = extension.empty() ? std::wstring() : extension.substr(1);
    bool const sfx = options.sfxRequested();
    bool const typeGiven = options.archiveTypeGiven();
    bool const hadExtension = !extension.empty();
    // A file that exists under the name as given is the archive, whatever
    // it ends in (a .whl, a .jmod, no extension): only a name that is not
    // there gets the type's extension. Opening it detects its type.
    if (!sfx && command != kCommandEncode) {
        QzStat stat;
        // A folder of that name does not count: with a folder "data" present, the name still goes
        // on to become data.zip.
        if (getFileSystem().getFileStat(stat, given.c_str(), nullptr) && !stat.isFolder()) {
            if (hadExtension && !typeGiven) {
                Qz_ARCHIVE_TYPE const t = typeOfName(name);
                if (t != kNoType) m_archiveType = t;
            }
            m_archiveName = given;
            return;
        }
    }

    // For command 30 "data" becomes data.zip, the archive's own name. Otherwise the result is an
    // .exe: "data.zip" becomes data.zip.exe, and "data.EXE" stays as it is.
    auto sfxName = [&](Qz_ARCHIVE_TYPE t) {
        if (command == kCommandSfx) {
            if (!hadExtension) name += L".zip";
        } else if (!sameIgnoringCase(after, L"exe")) {
            name += L".exe";
        }
        if (t != kNoType) m_archiveType = t;
    };
    // Uses the type held at the time of the call and appends to the whole name, so under ZIP
    // "data.txt" becomes data.txt.zip.
    auto defaultName = [&]() {
        if (wchar_t const* ext =
                archiveTypeExtension(static_cast<uint32_t>(m_archiveType), options.pgpArmour())) {
            name += L".";
            name += ext;
        }
    };

    // The name stands as given here; at most the type is learned from it.
    if (!addExtension || command == kCommandEncode) {
        if (hadExtension && !typeGiven) {
            Qz_ARCHIVE_TYPE const t = typeOfName(name);
            if (t != kNoType) m_archiveType = t;
        }
    } else if (!hadExtension) {
        if (sfx)
            sfxName(kNoType);
        else
            defaultName();
    } else {
        Qz_ARCHIVE_TYPE t = typeOfName(name);
        bool creatable = false;
        // A type given outranks a differing extension, which then counts as part of the name: with
        // type 4 given, data.zip ends as data.zip.tar.
        if (m_archiveType != kNoType && isCreateType(m_archiveType) && typeGiven &&
            t != m_archiveType) {
            t = kNoType;
        } else if (t != kNoType && isCreateType(t)) {
            creatable = true;
        }
        if (creatable) {
            if (sfx)
                sfxName(t);
            else
                m_archiveType = t;
        } else if (sameIgnoringCase(after, L"exe")) {
            if (sfx)
                sfxName(Qz_ARCHIVE_ZIP);
            else
                m_archiveType = Qz_ARCHIVE_ZIP;
        } else if (isCreateType(t)) {
            // Reached with no type known, because isCreateType accepts kNoType for a command that
            // does not modify. The default extension is then added.
            if (sfx)
                sfxName(t);
            else if (t != kNoType)
                m_archiveType = t;
            else
                defaultName();
        } else if (sfx) {
            sfxName(kNoType);
        } else {
            // A modifying command cannot write the type this extension tells, or it tells none, so
            // the extension is kept as part of the name and the default one follows it.
            defaultName();
        }
    }
    m_archiveName = name.c_str();

    // data becomes data.zip, or data.ZIP when only that file exists.
    if (!hadExtension && addExtension && command != kCommandEncode) {
        QzStat stat;
        // The name as completed wins when it exists, even if the upper-case one does too.
        if (!getFileSystem().getFileStat(stat, m_archiveName.c_str(), nullptr)) {
            std::wstring copy = name;
            size_t const dot = copy.rfind(L'.');
            for (size_t i = dot == std::wstring::npos ? 0 : dot + 1; i < copy.size(); ++i)
                copy[i] = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(copy[i])));
            QzStat other;
            // When neither file exists the first name stays, and a new archive gets the lower-case
            // extension.
            if (getFileSystem().getFileStat(other, copy.c_str(), nullptr))
                m_archiveName = copy.c_str();
        }
    }
}
