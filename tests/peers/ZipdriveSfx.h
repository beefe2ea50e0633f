#pragma once
// zipdrive sfx: makes a self-extractor of an archive with an engine of the
// stub library.
//
//   zipdrive sfx [-T TITLE] [-D DESTINATION] [-R RUNAFTER] [-U UITYPE]
//                [-F FLAGS] STUBLIBRARY ENGINE ARCHIVE OUT
//
// STUBLIBRARY "" has the library looked for (QzSFXSDATA, the home folder,
// the current folder); ENGINE is an item name or an engine number. The
// options fill the engine's options block (FLAGS in any C base); an engine
// without one takes none. OUT is written beside itself and renamed into
// place once complete.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/update/QzDelayArchive.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "tests/peers/ZipdriveFailures.h"
#include "zip/QzZipSfx.h"

namespace zipdrive {

inline constexpr char kSfxUsage[] =
    "       zipdrive sfx [-T TITLE] [-D DESTINATION] [-R RUNAFTER] [-U UITYPE] [-F FLAGS]\n"
    "                    STUBLIBRARY ENGINE ARCHIVE OUT";

// A private folder beside path, on its file system, for the output until
// it is complete; removed with what is left in it by the destructor.
class FolderBeside {
  public:
    explicit FolderBeside(std::string const& path) {
        std::string::size_type const slash = path.rfind('/');
        name = (slash == std::string::npos ? "." : path.substr(0, slash)) + "/.zipdrive-XXXXXX";
        if (!::mkdtemp(name.data())) {
            int const error = errno;
            name.clear();
            qzfs::throwError(error, qzfs::wide(path).c_str());
        }
    }
    ~FolderBeside() {
        if (name.empty()) return;
        ::unlink(file().c_str());
        ::rmdir(name.c_str());
    }
    FolderBeside(FolderBeside const&) = delete;
    FolderBeside& operator=(FolderBeside const&) = delete;
    std::string file() const { return name + "/out"; }

  private:
    std::string name;
};

template <class Usage>
int runSfx(int argc, char** argv, Usage usage) {
    struct Setting {
        char const* option;
        void (QzZipSfxOptions::*set)(wchar_t const*);
        std::string value{};
        bool given = false;
    };
    Setting settings[] = {{"-T", &QzZipSfxOptions::setTitle},
                          {"-D", &QzZipSfxOptions::setDestination},
                          {"-R", &QzZipSfxOptions::setRunAfter},
                          {"-U", &QzZipSfxOptions::setUIType}};
    bool flagsGiven = false;
    uint16_t flags = 0;
    int i = 2;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
        std::string const option = argv[i];
        if (i + 1 >= argc) usage("option without a value");
        std::string const value = argv[++i];
        bool known = false;
        for (Setting& s : settings)
            if (option == s.option) {
                s.value = value;
                s.given = known = true;
            }
        if (option == "-F") {
            char* end = nullptr;
            unsigned long const n = std::strtoul(value.c_str(), &end, 0);
            if (value.empty() || *end || n > 0xFFFF) usage("bad flags");
            flags = static_cast<uint16_t>(n);
            flagsGiven = known = true;
        }
        if (!known) usage("unknown option");
    }
    if (argc - i != 4) usage("sfx needs a stub library, an engine, an archive and an output");
    std::string const out = argv[i + 3];

    QzSessionPtr session = qzCreateSession(nullptr);
    QzPtr<QzArchiveContext> context = qzCreateArchiveContext(session.get());
    QzPtr<FailureListener> listener(new FailureListener());
    context->addProgressListener(listener.get());

    QzString const library = qzfs::wide(argv[i]);
    QzPtr<QzZipSfxLibrary> stubs = qzCreateZipSfxLibrary(session.get(), library.c_str(), 0);
    QzPtr<QzZipSfxEngine> engine = stubs->getEngine(qzfs::wide(argv[i + 1]).c_str());
    if (!engine) {
        report(QzErr::FileNotFound, "error 302: no engine " + std::string(argv[i + 1]));
        return 1;
    }
    QzPtr<QzZipSfxOptions> block = stubs->getOptions(engine.get());
    if (block) {
        for (Setting const& s : settings)
            if (s.given) (block.get()->*s.set)(qzfs::wide(s.value).c_str());
        if (flagsGiven) block->setFlags(flags);
    }

    QzPtr<QzDelayArchive> archive = qzOpenDelayFile(
        session.get(), context.get(), qzfs::wide(argv[i + 2]).c_str(), Qz_ARCHIVE_DETECT, nullptr);
    QzPtr<QzArchiveOptions> options = qzCreateArchiveOptions(Qz_ARCHIVE_ZIP);
    options->setSfxEngine(engine.get(), block.get());

    FolderBeside beside(out);
    std::string const temp = beside.file();
    archive->save(context.get(), qzfs::wide(temp).c_str(), nullptr, options.get(), nullptr,
                  Qz_ITEM_SORT_NONE);
    if (listener->failure) return 1;
    if (::rename(temp.c_str(), out.c_str()) != 0) qzfs::throwError(errno, qzfs::wide(out).c_str());
    return 0;
}

}  // namespace zipdrive
