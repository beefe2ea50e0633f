// The self-extractor stub library: finding and opening its file, listing
// and looking up its engines, and the passphrase of its items.
#include "zip/ZipSfxLibrary.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/model/QzArchiveItem.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipSfxEngine.h"
#include "zip/ZipSfxOptions.h"

namespace {

// The defaults of the two library passphrases, kept obscured: byte i is
// XORed with the low byte of 0x5A + 13 i.
constexpr unsigned char kFirstDefault[32] = {
    0x2c, 0x02, 0x18, 0xe3, 0xe1, 0xe9, 0xcb, 0x98, 0xb1, 0xa9, 0xa4, 0xc4, 0x85, 0x77, 0x65, 0x7f,
    0x07, 0x5b, 0x2d, 0x33, 0x2c, 0x0a, 0x0a, 0xfc, 0xbf, 0xfb, 0xc9, 0xdf, 0xa7, 0xa6, 0x8c, 0x99};
constexpr unsigned char kSecondDefault[7] = {0x29, 0x01, 0x0c, 0xf2, 0xfa, 0xee, 0xca};
// The answer once both passphrases have been offered.
constexpr unsigned int kDecline = 3;

// Fills passphrase with a kept default, built in a working copy that is
// wiped before returning.
void fillDefault(QzBuffer& passphrase, unsigned char const* kept, unsigned int n) {
    unsigned char work[32];
    for (unsigned int i = 0; i < n; ++i)
        work[i] = static_cast<unsigned char>(kept[i] ^ (0x5A + 13 * i));
    try {
        passphrase.assign(work, n);
    } catch (...) {
        qzCleanseMemory(work, sizeof work);
        throw;
    }
    qzCleanseMemory(work, sizeof work);
}

// Only a regular file (also one reached through a link) is taken as the
// library: never a folder, a device or a pipe that would block the open.
bool isRegularFile(wchar_t const* path) {
    if (!g_pFileSystem || !path || !*path) return false;
    QzStat status;
    if (!g_pFileSystem->getFileStat(status, path, nullptr)) return false;
    return ((status.getAttributes() >> 16) & S_IFMT) == S_IFREG;
}

constexpr unsigned int kEngineItems = QzItemKind::Files;
constexpr unsigned int kPassphraseMethod = 1;

}  // namespace

// ---- the passphrase listener ----------------------------------------------------------

QzPtr<ZipSfxPasswordListener> ZipSfxPasswordListener::create() {
    return qzMake<ZipSfxPasswordListener>();
}

void* ZipSfxPasswordListener::getInterface(unsigned int id) {
    return qzAnswer<QzPasswordListener>(this, id);
}

unsigned int ZipSfxPasswordListener::onNeedPassword(QzArchiveRootFolder*, QzStat const&,
                                                    unsigned int, unsigned int,
                                                    unsigned int attempt, QzBuffer& passphrase,
                                                    QzPtr<QzCertificateStore>*) {
    if (attempt == 0) {
        char const* const set = std::getenv(ZipSfxLibrary::kPassphraseVariable);
        if (set && *set) {
            passphrase.assign(set, static_cast<unsigned int>(std::strlen(set)));
            return kAnswerPassphrase;
        }
        fillDefault(passphrase, kFirstDefault, sizeof kFirstDefault);
        return kAnswerPassphrase;
    }
    if (attempt == 1) {
        fillDefault(passphrase, kSecondDefault, sizeof kSecondDefault);
        return kAnswerPassphrase;
    }
    return kDecline;
}

// ---- the library ----------------------------------------------------------------------

QzPtr<ZipSfxLibrary> ZipSfxLibrary::create(QzSession* session, wchar_t const* fileName) {
    if (!session) throw QzException(QzErr::InvalidArgument);
    return qzMake<ZipSfxLibrary>(session, fileName);
}

QzPtr<QzZipSfxLibrary> qzCreateZipSfxLibrary(QzSession* session, wchar_t const* fileName,
                                             unsigned int) {
    return QzPtr<QzZipSfxLibrary>(ZipSfxLibrary::create(session, fileName).get());
}

ZipSfxLibrary::~ZipSfxLibrary() {
    engines = nullptr;
    archive = nullptr;
    context = nullptr;
    session = nullptr;
}

void* ZipSfxLibrary::getInterface(unsigned int id) {
    return qzAnswer<QzPart<QzZipSfxLibrary, QzIid::ZipSfxLibrary, QzIid::ZipSfxLibraryClass>>(this,
                                                                                              id);
}

bool ZipSfxLibrary::getFileName(QzString& name) {
    QzString home;
    bool const haveHome = g_pFileSystem && g_pFileSystem->getUserDirectory(home, 0);
    return findFileName(name, haveHome ? home.c_str() : nullptr);
}

bool ZipSfxLibrary::findFileName(QzString& name, wchar_t const* homeFolder) {
    name = QzString();
    if (char const* const set = std::getenv(kFileVariable)) {
        name = qzfs::wide(set);
        if (isRegularFile(name.c_str())) return true;
    }
    if (homeFolder && *homeFolder) {
        name = homeFolder;
        if (!name.endsWith(L'/')) name.append(L"/");
        name.append(kFileName);
        if (isRegularFile(name.c_str())) return true;
    }
    name = kFileName;
    return isRegularFile(name.c_str());
}

bool ZipSfxLibrary::openArchive() {
    if (archive) return true;
    QzString name = fileName;
    if (name.isEmpty() && !getFileName(name)) return false;
    if (!context) {
        // The library's own context keeps its own passphrase cache: the
        // passphrase is asked for once per library object.
        QzPtr<ZipSfxPasswordListener> listener = ZipSfxPasswordListener::create();
        QzPtr<QzArchiveContext> made = qzCreateArchiveContext(session.get());
        made->setPasswordListener(listener.get());
        context = made;
    }
    QzPtr<QzExtractArchiveFile> opened =
        qzOpenArchiveFile(session.get(), context.get(), name.c_str(), Qz_ARCHIVE_ZIP, nullptr);
    archive = opened.get();
    return static_cast<bool>(archive);
}

QzPtr<QzZipSfxEngineIterator> ZipSfxLibrary::getIterator() {
    if (!openArchive()) return {};
    QzPtr<QzIterator> items = archive->itemIterator(kEngineItems, false, Qz_ITEM_SORT_NAME, 0);
    if (!items) return {};
    using EngineList = ObjectIterator<QzPtr<QzZipSfxEngine>>;
    QzPtr<EngineList> result;
    while (QzArchiveItem* item = items->next()) {
        if (!result) {
            QzPtr<EngineList> const made = qzMake<EngineList>();
            result = made;
        }
        if (!item->getInterface(QzIid::ArchiveItem)) continue;
        if (!(item->getFlags() & ZipItemFlag::Encrypted)) continue;
        unsigned int bits = 0;
        unsigned int method = 0;
        item->getEncryptMethod(&bits, &method);
        if (method != kPassphraseMethod) continue;
        QzPtr<ZipSfxEngine> engine = ZipSfxEngine::create(context.get(), archive.get(), item);
        result->push_back(QzPtr<QzZipSfxEngine>(engine.get()));
    }
    return QzPtr<QzZipSfxEngineIterator>(result.get());
}

QzPtr<QzZipSfxEngine> ZipSfxLibrary::getEngine(wchar_t const* name) {
    if (!name) throw QzException(QzErr::InvalidArgument);
    if (!openArchive()) return {};
    if (name[0] >= L'0' && name[0] <= L'9') {
        // The leading digits as a number; what follows them is ignored.
        uint32_t id = 0;
        for (wchar_t const* p = name; *p >= L'0' && *p <= L'9'; ++p)
            id = id * 10 + static_cast<uint32_t>(*p - L'0');
        return getEngineByID(id);
    }
    QzArchiveItem* const item = archive->findItem(name, kEngineItems);
    if (!item || !(item->getFlags() & ZipItemFlag::Encrypted)) return {};
    QzPtr<ZipSfxEngine> engine = ZipSfxEngine::create(context.get(), archive.get(), item);
    return QzPtr<QzZipSfxEngine>(engine.get());
}

QzPtr<QzZipSfxEngine> ZipSfxLibrary::getEngineByID(uint32_t id) {
    if (!engines) {
        engines = getIterator();
        if (!engines) return {};
    } else {
        engines->reset();
    }
    while (QzPtr<QzZipSfxEngine> engine = engines->next())
        if (engine->getID() == id) return engine;
    return {};
}

QzPtr<QzZipSfxOptions> ZipSfxLibrary::getOptions(QzZipSfxEngine* engine) {
    if (engine && !(engine->getFlags() & QzSfxEngineFlag::Options)) return {};
    return QzPtr<QzZipSfxOptions>(ZipSfxOptions::create().get());
}
