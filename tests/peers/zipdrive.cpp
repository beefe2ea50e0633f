// zipdrive: drives the library's whole road for ZIP archives (open or
// create, add, save, extract, list, test, delete) through its public entry
// points only, the way the command line will, so that peer tests and
// benchmarks can run it before the command line exists.
//
//   zipdrive create [-f FORMAT] [-m METHOD] [-l LEVEL] [-t THREADS] [-s SIZE] [-e ENCRYPTION]
//                   ARCHIVE PATH...
//     FORMAT: zip (the default), tar (pax headers), ustar, gnu, pax, tgz,
//     tbz, gz, bz2, uu; the other commands detect the format. SIZE splits
//     a ZIP archive into segments of that many bytes (suffix k or m).
//     A split set is named by its last segment (ARCHIVE.zip).
//     ENCRYPTION (zip): zipcrypto, aes128, aes192, aes256, or a cipher of
//     the algorithm table by its name ("AES (256-bit)", "3DES (168-bit)").
//   zipdrive extract ARCHIVE DIR
//   zipdrive list ARCHIVE        name TAB size TAB crc32 (8 lowercase hex digits)
//   zipdrive test ARCHIVE
//   zipdrive delete ARCHIVE NAME...
//   zipdrive repair DAMAGED OUT
//   zipdrive sfx STUBLIBRARY ENGINE ARCHIVE OUT   (tests/peers/ZipdriveSfx.h)
//   -p FILE (create, extract, list, test): the passphrase of encrypted
//     entries is the first line of FILE.
//
// Exit status 0 on success; otherwise 1, with the error code and its text
// on standard error.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/QzDelayArchive.h"
#include "foundation/QzArchiveContext.h"
// The extraction flags of extractFileSet.
#include "archive/extract/ExtractFile.h"
#include "codec/QzCompressMethod.h"
#include "crypto/CryptoMethod.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzString.h"
#include "foundation/text/QzStringFormat.h"
#include "library/QzRegisterFormats.h"
#include "tests/peers/ZipdriveEncrypt.h"
#include "tests/peers/ZipdriveFailures.h"
#include "tests/peers/ZipdrivePassphrase.h"
#include "tests/peers/ZipdriveRepair.h"
#include "tests/peers/ZipdriveSfx.h"
#include "tests/peers/ZipdriveVolumes.h"

namespace {

using zipdrive::FailureListener;
using zipdrive::narrow;
using zipdrive::report;
using zipdrive::shown;

// Archive flag of a delayed-update archive: save through the multi-threaded
// writer.
constexpr unsigned int kArchiveMultiThreaded = 0x100;
// Archive option flag: names and comments are stored in UTF-8.
constexpr unsigned int kOptionUtf8Texts = 0x10;
// Entries that a listing passes over: deleted ones and folders that have no
// entry of their own (their contents are still walked).
constexpr unsigned int kNotListed = QzItemFlag::StateDeleted | QzItemFlag::VirtualFolder;
// Extraction starts at the top of the tree and descends folder by folder, so
// a folder that exists only as a path component must not be passed over, or
// everything below it would be lost.
constexpr unsigned int kNotExtracted = QzItemFlag::StateDeleted;

// An argument in wide form into out; false, with the argument named (as far
// as it can be shown), when that form would name something else: bytes the
// locale cannot convert.
bool wideArgument(char const* text, QzString& out) {
    if (qzfs::wideExact(text, out)) return true;
    report(QzErr::Conversion, "error 107: " + shown(out.c_str()));
    return false;
}

// An argument without which the command cannot go on, in wide form; one
// that cannot be converted throws QzException 107 naming it.
QzString requiredArgument(char const* text) {
    QzString out;
    if (!qzfs::wideExact(text, out)) throw QzException(QzErr::Conversion, out.c_str());
    return out;
}

// A usage error: the code of an invalid argument.
[[noreturn]] void usage(char const* why) {
    report(QzErr::InvalidArgument,
           std::string(why) +
               "\nusage: zipdrive create [-f zip|tar|ustar|gnu|pax|tgz|tbz|gz|bz2|uu]\n"
               "                       [-m store|deflate|deflate64|"
               "bzip2|lzma|ppmd] [-l LEVEL] [-t THREADS] [-s SIZE]\n"
               "                       [-e zipcrypto|aes128|aes192|aes256|CIPHER] ARCHIVE PATH...\n"
               "       zipdrive extract ARCHIVE DIR\n"
               "       zipdrive list ARCHIVE\n"
               "       zipdrive test ARCHIVE\n"
               "       zipdrive delete ARCHIVE NAME...\n"
               "       zipdrive repair DAMAGED OUT\n" +
               zipdrive::kSfxUsage +
               "\n       -p FILE (create, extract, list, test): the passphrase is the first\n"
               "       line of FILE");
    std::exit(2);
}

// The text of an exception: what the system's own message would name.
std::string textOf(QzException const& e) {
    std::string text = "error " + std::to_string(e.code);
    if (e.getText() && *e.getText()) text += ": " + shown(e.getText());
    if (auto const* file = dynamic_cast<QzFileException const*>(&e))
        if (file->getSystemError())
            text +=
                " (" + std::string(std::strerror(static_cast<int>(file->getSystemError()))) + ")";
    return text;
}

// The handler only notes the signal; the listener answers the next
// progress notice with abort (zipdrive::stopAnswer).
extern "C" void noteStopSignal(int signal) {
    zipdrive::g_stopSignal = signal;
}

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int const signal : {SIGTERM, SIGINT})
        sigaction(signal, &action, nullptr);
}

// Ends the process by the signal that stopped it, as if it had not been
// caught, once the library has cleaned up.
void endByStopSignal() {
    int const signal = zipdrive::g_stopSignal;
    if (!signal) return;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The passphrase of "-p FILE"; null without the option.
SimpleSecureBuffer const* g_passphrase = nullptr;

struct Session {
    QzSessionPtr session;
    QzPtr<QzArchiveContext> context;
    QzPtr<FailureListener> listener;

    Session() {
        session = qzCreateSession(nullptr);
        context = qzCreateArchiveContext(session.get());
        listener = QzPtr<FailureListener>(new FailureListener());
        context->addProgressListener(listener.get());
        if (g_passphrase)
            context->setPasswordListener(
                QzPtr<zipdrive::PassphraseListener>(new zipdrive::PassphraseListener(*g_passphrase))
                    .get());
        // Split sets are read, and written, through the volume stream.
        context->setSplitListener(
            QzPtr<zipdrive::GiveUpSplitListener>(new zipdrive::GiveUpSplitListener()).get());
    }
};

bool exists(char const* path) {
    struct stat st;
    return ::lstat(path, &st) == 0;
}

// Why a path named on the command line cannot be added: 0 when it is there
// or when the library is to examine it (a link loop, a folder that cannot
// be searched: it reports those with their own codes); otherwise the
// system's text for a path that leads nowhere, a dangling link on the way
// included.
std::string missingReason(char const* path) {
    struct stat st;
    if (::lstat(path, &st) == 0) return {};
    int const error = errno;
    if (error != ENOENT && error != ENOTDIR) return {};
    return std::strerror(error);
}

int runCreate(int argc, char** argv) {
    Qz_COMPRESS_METHOD method = Qz_COMPRESS_DEFLATE;
    Qz_ARCHIVE_TYPE format = Qz_ARCHIVE_ZIP;
    unsigned int level = 0;
    unsigned int threads = 0;
    uint64_t segmentSize = 0;
    zipdrive::EncryptionChoice encryption;
    int i = 2;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string const option = argv[i];
        if (i + 1 >= argc) usage("option without a value");
        std::string const value = argv[++i];
        if (option == "-f") {
            static struct {
                char const* name;
                Qz_ARCHIVE_TYPE type;
            } const formats[] = {{"zip", Qz_ARCHIVE_ZIP},         {"tar", Qz_ARCHIVE_TAR},
                                 {"ustar", Qz_ARCHIVE_TAR_USTAR}, {"gnu", Qz_ARCHIVE_TAR_GNU},
                                 {"pax", Qz_ARCHIVE_TAR_PAX},     {"tgz", Qz_ARCHIVE_TAR_GZIP},
                                 {"tbz", Qz_ARCHIVE_TAR_BZIP2},   {"gz", Qz_ARCHIVE_GZIP},
                                 {"bz2", Qz_ARCHIVE_BZIP2},       {"uu", Qz_ARCHIVE_UUE}};
            bool found = false;
            for (auto const& f : formats)
                if (value == f.name) {
                    format = f.type;
                    found = true;
                }
            if (!found) usage("unknown format");
        } else if (option == "-m") {
            static struct {
                char const* name;
                Qz_COMPRESS_METHOD method;
            } const methods[] = {
                {"store", Qz_COMPRESS_STORE},         {"deflate", Qz_COMPRESS_DEFLATE},
                {"deflate64", Qz_COMPRESS_DEFLATE64}, {"bzip2", Qz_COMPRESS_BZIP2},
                {"lzma", Qz_COMPRESS_LZMA},           {"ppmd", Qz_COMPRESS_PPMD}};
            bool found = false;
            for (auto const& m : methods)
                if (value == m.name) {
                    method = m.method;
                    found = true;
                }
            if (!found) usage("unknown method");
        } else if (option == "-l" || option == "-t") {
            char* end = nullptr;
            unsigned long const n = std::strtoul(value.c_str(), &end, 10);
            // Levels 0 (the method's default) to 9; thread counts from 1 (the
            // library clamps large ones).
            bool const isLevel = option == "-l";
            if (value.empty() || *end || (isLevel ? n > 9 : n == 0 || n > 1024))
                usage("bad number");
            (isLevel ? level : threads) = static_cast<unsigned int>(n);
        } else if (option == "-s") {
            if (!zipdrive::parseSegmentSize(value, segmentSize)) usage("bad segment size");
        } else if (option == "-e") {
            if (!zipdrive::encryptionOf(value, encryption)) usage("unknown encryption");
        } else {
            usage("unknown option");
        }
    }
    if (argc - i < 2) usage("create needs an archive and at least one path");
    // Never an archive left unencrypted that was asked to be encrypted.
    if (encryption.method != Qz_ENCRYPT_NONE && format != Qz_ARCHIVE_ZIP)
        usage("-e needs the zip format");
    char const* archiveName = argv[i++];

    Session s;
    QzPtr<QzArchiveOptions> archiveOptions = qzCreateArchiveOptions(format);
    archiveOptions->setFlags(archiveOptions->getFlags() | kOptionUtf8Texts);
    if (segmentSize) archiveOptions->setSegmentSize(segmentSize);
    if (threads) {
        auto* limits = qzQuery<QzArchiveOptions3>(archiveOptions);
        if (limits) limits->setThreadLimit(threads);
    }
    QzString const archivePath = requiredArgument(archiveName);
    bool const existing = exists(archiveName);
    QzPtr<QzDelayArchive> archive =
        existing ? qzOpenDelayFile(s.session.get(), s.context.get(), archivePath.c_str(),
                                   Qz_ARCHIVE_DETECT, archiveOptions.get())
                 : qzOpenDelayFile(s.session.get(), s.context.get(), nullptr, format,
                                   archiveOptions.get());
    if (threads) archive->setArchiveFlags(archive->getArchiveFlags() | kArchiveMultiThreaded);

    QzPtr<QzItemOptions> options = qzCreateItemOptions(format);
    // The one-item formats and tar compress as their format does.
    if (format == Qz_ARCHIVE_ZIP)
        options->setCompressMethod(method, static_cast<unsigned short>(level), 0);
    else if (level)
        options->setCompressMethod(format == Qz_ARCHIVE_BZIP2 || format == Qz_ARCHIVE_TAR_BZIP2
                                       ? Qz_COMPRESS_BZIP2
                                       : Qz_COMPRESS_DEFLATE,
                                   static_cast<unsigned short>(level), 0);
    zipdrive::applyEncryption(encryption, *options);
    options->setPathStorage(Qz_PATH_STORE_CURRENT);
    options->setOptionFlags(
        static_cast<uint16_t>(options->getOptionFlags() | QzItemOptionFlags::FolderEntries));
    options->setOverwrite(Qz_OVERWRITE_ALL);

    QzArchiveAddFile& adder = *archive.get();
    bool stored = false;
    for (; i < argc; ++i) {
        std::string const missing = missingReason(argv[i]);
        if (!missing.empty()) {
            report(QzErr::FileNotFound,
                   "error 302: " + std::string(argv[i]) + " (" + missing + ")");
            if (!s.listener->failure) s.listener->failure = QzErr::FileNotFound;
            continue;
        }
        QzString path;
        if (!wideArgument(argv[i], path)) {
            if (!s.listener->failure) s.listener->failure = QzErr::Conversion;
            continue;
        }
        // A backslash would make the next character literal: double it.
        path.findAndReplace(L"\\", L"\\\\");
        if (adder.addFile(s.context.get(), path.c_str(), nullptr, nullptr, options.get(), nullptr,
                          QzAddFileFlag::Recurse | QzAddFileFlag::PathStorage))
            stored = true;
    }
    if (s.listener->failure) return 1;
    // Files were named and none of them gave an entry (an empty folder's
    // contents): no archive is written as though they had been stored.
    if (!stored) {
        report(QzErr::FileNotFound, "error 302: nothing to add");
        return 1;
    }
    archive->save(s.context.get(), archivePath.c_str(), nullptr, archiveOptions.get(),
                  options.get(), Qz_ITEM_SORT_NONE);
    return s.listener->failure ? 1 : 0;
}

QzPtr<QzDelayArchive> openExisting(Session& s, char const* name) {
    QzString const path = requiredArgument(name);
    return qzOpenDelayFile(s.session.get(), s.context.get(), path.c_str(), Qz_ARCHIVE_DETECT,
                           nullptr);
}

int runExtract(int argc, char** argv) {
    if (argc != 4) usage("extract needs an archive and a folder");
    Session s;
    QzPtr<QzDelayArchive> archive = openExisting(s, argv[2]);
    QzString const target = requiredArgument(argv[3]);
    QzPtr<QzItemOptions> options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    options->setOverwrite(Qz_OVERWRITE_ALL);
    archive->extractFileSet(s.context.get(), nullptr, target.c_str(), nullptr, options.get(),
                            nullptr, QzExtractFileFlag::StoredPath | QzExtractFileFlag::Recurse,
                            QzItemKind::All, kNotExtracted, 1);
    return s.listener->failure ? 1 : 0;
}

int runList(int argc, char** argv) {
    if (argc != 3) usage("list needs an archive");
    Session s;
    QzPtr<QzDelayArchive> archive = openExisting(s, argv[2]);
    QzPtr<QzIterator> all =
        archive->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, kNotListed);
    if (!all) throw QzException(QzErr::MissingObject);
    // One name buffer and one line for the whole listing: their room is
    // made once.
    QzString full;
    std::string line;
    while (QzArchiveItem* item = all->next()) {
        item->getFullName(full, nullptr, true);
        line = shown(full.c_str());
        bool const folder = (item->getFlags() & QzItemFlag::Folder) != 0;
        if (folder && (line.empty() || line.back() != '/')) line += '/';
        line += '\t';
        line += std::to_string(folder ? uint64_t{0} : item->getSize());
        line += '\t';
        uint32_t const crc = folder ? 0u : item->getCheckSum();
        for (int shift = 28; shift >= 0; shift -= 4)
            line += "0123456789abcdef"[(crc >> shift) & 0xF];
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return std::fflush(stdout) == 0 && !s.listener->failure ? 0 : 1;
}

int runTest(int argc, char** argv) {
    if (argc != 3) usage("test needs an archive");
    Session s;
    QzPtr<QzDelayArchive> archive = openExisting(s, argv[2]);
    QzPtr<QzStream> sink = qzCreateFileStream(L"/dev/null", Qz_FILE_WRITE, 1, Qz_FILE_OPEN_EXISTING,
                                              nullptr, nullptr, 0);
    QzPtr<QzIterator> files =
        archive->itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, kNotListed);
    if (!files) throw QzException(QzErr::MissingObject);
    unsigned int failure = 0;
    while (QzArchiveItem* item = files->next()) {
        QzString full;
        item->getFullName(full, nullptr, true);
        try {
            archive->extractToStream(s.context.get(), item, sink.get(), QzExtractFlag::Verify);
        } catch (QzException const& e) {
            report(e.code, textOf(e) + ": " + shown(full.c_str()));
            if (!failure) failure = e.code;
        }
    }
    return failure || s.listener->failure ? 1 : 0;
}

int runDelete(int argc, char** argv) {
    if (argc < 4) usage("delete needs an archive and at least one name");
    Session s;
    QzPtr<QzDelayArchive> archive = openExisting(s, argv[2]);
    unsigned int failure = 0;
    for (int i = 3; i < argc; ++i) {
        std::string name = argv[i];
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        QzString path;
        if (!wideArgument(name.c_str(), path)) {
            if (!failure) failure = QzErr::Conversion;
            continue;
        }
        QzArchiveItem* item = archive->findItem(path.c_str(), QzItemKind::All);
        // A name an archive holds as a file and as a folder of the tree
        // names the file when the folder is only a path's component.
        if (!item || (item->getFlags() & kNotListed))
            item = archive->findItem(path.c_str(), QzItemKind::Files);
        if (!item || (item->getFlags() & kNotListed)) {
            report(302, "error 302: no entry " + std::string(argv[i]));
            if (!failure) failure = QzErr::FileNotFound;
            continue;
        }
        archive->modifyItemFlags(s.context.get(), item, QzItemFlag::StateDeleted, 0, true);
    }
    if (failure) return 1;
    archive->save(s.context.get(), nullptr, nullptr, nullptr, nullptr, Qz_ITEM_SORT_NONE);
    return s.listener->failure ? 1 : 0;
}

int run(int argc, char** argv) {
    std::string const command = argv[1];
    char const* passphraseFile = nullptr;
    if (command != "delete") argc = zipdrive::takePassphraseOption(argc, argv, passphraseFile);
    SimpleSecureBuffer passphrase;
    if (passphraseFile) {
        if (!zipdrive::readPassphraseFile(passphraseFile, passphrase)) return 1;
        g_passphrase = &passphrase;
    }
    try {
        if (command == "create") return runCreate(argc, argv);
        if (command == "extract") return runExtract(argc, argv);
        if (command == "list") return runList(argc, argv);
        if (command == "test") return runTest(argc, argv);
        if (command == "delete") return runDelete(argc, argv);
        if (command == "repair") return zipdrive::runRepair(argc, argv);
        if (command == "sfx") return zipdrive::runSfx(argc, argv, usage);
        usage("unknown command");
    } catch (QzException const& e) {
        report(e.code, textOf(e));
    } catch (std::exception const& e) {
        report(109, e.what());  // unexpected failure
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    qzInitLocale(false);
    qzRegisterFormats();
    qzRegisterCryptoMethod();
    if (argc < 2) usage("no command");
    catchStopSignals();
    int const status = run(argc, argv);
    endByStopSignal();
    return status;
}
