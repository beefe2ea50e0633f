#pragma once
// ZipSfxLibrary (class 184): the self-extractor stub library, a ZIP archive
// outside the program whose file items are the scrambled stubs, each
// encrypted by passphrase, with the engine record in the item's comment.
// It finds the file, opens it with a passphrase listener of its own, lists
// the engines and finds one by name or number.
//
// The library passphrase is a setting: the environment variable QzSFXSPASS
// replaces the first of the two built-in defaults.
#include <cstdint>

#include "archive/extract/QzExtractArchive.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzString.h"
#include "zip/QzZipSfx.h"

class ZipSfxLibrary final : public QzImplements<QzZipSfxLibrary> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ZipSfxLibrary> kIid{QzIid::ZipSfxLibraryClass};

    // The environment variables of the library file and of its passphrase.
    static constexpr char kFileVariable[] = "QzSFXSDATA";
    static constexpr char kPassphraseVariable[] = "QzSFXSPASS";
    static constexpr wchar_t kFileName[] = L"qzsfxs.dat";

    // fileName may be null or empty: the file is looked for. A null
    // session: 104; out of memory: 101.
    static QzPtr<ZipSfxLibrary> create(QzSession* session, wchar_t const* fileName);

    // 46 and 184.
    void* getInterface(unsigned int id) override;
    QzPtr<QzZipSfxEngineIterator> getIterator() override;
    QzPtr<QzZipSfxEngine> getEngine(wchar_t const* name) override;
    QzPtr<QzZipSfxEngine> getEngineByID(uint32_t id) override;
    QzPtr<QzZipSfxOptions> getOptions(QzZipSfxEngine* engine) override;

    // Whether a library file was found (a regular file named by QzSFXSDATA,
    // in the home folder, or in the current folder); its path in name.
    static bool getFileName(QzString& name);
    // The same with the home folder given (null: none).
    static bool findFileName(QzString& name, wchar_t const* homeFolder);
    // Whether the library archive is open, opening it first.
    bool openArchive();

  private:
    ZipSfxLibrary(QzSession* s, wchar_t const* name) : session(s), fileName(name) {}
    // Releases the kept engine iterator, the archive, the context and the
    // session, in that order.
    ~ZipSfxLibrary() override;

    QzPtr<QzSession> session;
    QzPtr<QzArchiveContext> context;
    QzPtr<QzExtractArchive> archive;
    QzPtr<QzZipSfxEngineIterator> engines;
    QzString fileName;
};

// Answers the passphrase requests for the library's items: at attempt 0 the
// passphrase of QzSFXSPASS or the first default (32 bytes), at attempt 1
// the second default (7 bytes); from attempt 2 on it declines.
class ZipSfxPasswordListener final : public QzImplements<QzPasswordListener> {
    friend struct QzMaker;

  public:
    static QzPtr<ZipSfxPasswordListener> create();

    // 27 only.
    void* getInterface(unsigned int id) override;
    unsigned int onNeedPassword(QzArchiveRootFolder* root, QzStat const& stat, unsigned int flags,
                                unsigned int code, unsigned int attempt, QzBuffer& passphrase,
                                QzPtr<QzCertificateStore>* store) override;

  private:
    ZipSfxPasswordListener() = default;
    ~ZipSfxPasswordListener() override = default;
};
