/*
 * Loads the 7z codec library with dlopen, fetches its entry points and compares its binary layout
 * with ours before handing it out. load runs the checks in order, from symbol lookups to a first
 * trial call, and a check that fails ends in refuse, which throws. process runs load on the
 * configured path and keeps the outcome, library or QzException, for later callers.
 */
#include "formats/SevenZipLibrary.h"

#include <dlfcn.h>

#include <cwchar>
#include <mutex>
#include <new>
#include <string>

#ifndef VELBORC_7Z_LIBRARY
#define VELBORC_7Z_LIBRARY "/usr/lib/p7zip/7z.so"
#endif

namespace {

using namespace sevenzip;

// The interface ids the glue hands to the library or answers for it, with
// the name the library exports each under.
struct ExportedId {
    char const* symbol;
    GUID const* ours;
};

constexpr ExportedId kExportedIds[] = {
    {"IID_IUnknown", &IID_IUnknown},
    {"IID_ISequentialInStream", &IID_ISequentialInStream},
    {"IID_ISequentialOutStream", &IID_ISequentialOutStream},
    {"IID_IInStream", &IID_IInStream},
    {"IID_IProgress", &IID_IProgress},
    {"IID_ICryptoGetTextPassword", &IID_ICryptoGetTextPassword},
    {"IID_IArchiveOpenCallback", &IID_IArchiveOpenCallback},
    {"IID_IArchiveExtractCallback", &IID_IArchiveExtractCallback},
    {"IID_IInArchive", &IID_IInArchive},
    {"IID_ISetProperties", &IID_ISetProperties},
};

[[noreturn]] void refuse(char const* path, std::string const& check) {
    std::string const text = std::string("the 7z codec library ") + path + " " + check;
    // Byte by byte: the text must be had even before the locale is set up.
    std::wstring wide;
    // Going through unsigned char keeps a byte such as 0xC3 at 0xC3; a signed char would be
    // extended to 0xFFFFFFC3.
    for (char const c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    throw QzException(SevenZipLibrary::kUnusable, wide.c_str());
}

template <class F>
F entryPoint(void* handle, char const* path, char const* name) {
    void* const found = dlsym(handle, name);
    if (!found) refuse(path, std::string("lacks the entry point ") + name);
    return reinterpret_cast<F>(found);
}

// A BSTR of this build: the byte length (4 bytes per cell) in front, the
// cells, a NUL cell.
void checkStringLayout(SevenZipLibrary const& library, char const* path) {
    // Three characters, one of them outside ASCII, so the prefix must be 3 * 4 = 12 bytes; the
    // comparison covers 4 cells to include the closing NUL.
    static constexpr wchar_t kProbe[] = L"7z\u00e9";
    BSTR const made = library.sysAllocString(kProbe);
    if (!made) refuse(path, "fails SysAllocString");
    uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<unsigned char const*>(made) - sizeof prefix,
                sizeof prefix);
    bool const fits = prefix == 3 * sizeof(wchar_t) && std::wmemcmp(made, kProbe, 4) == 0;
    // Freed before the verdict, because refuse throws and would leak the string.
    library.sysFreeString(made);
    if (!fits) refuse(path, "fails the check of SysAllocString's string layout");
}

}  // namespace

// The function pointers and any object made through them are dead after dlclose, so whoever uses
// them must hold the shared_ptr for as long.
SevenZipLibrary::~SevenZipLibrary() {
    if (handle) dlclose(handle);
}

char const* SevenZipLibrary::configuredPath() noexcept {
    return VELBORC_7Z_LIBRARY;
}

std::shared_ptr<SevenZipLibrary const> SevenZipLibrary::load(char const* path) {
    if (!path || *path != '/') refuse(path ? path : "", "is not named by an absolute path");
    std::shared_ptr<SevenZipLibrary> library(new (std::nothrow) SevenZipLibrary);
    if (!library) throw QzException(QzErr::OutOfMemory);
    // The handle goes into the object at once: when a later check throws, the shared_ptr destroys
    // the object and its destructor closes the library.
    library->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library->handle) {
        char const* const why = dlerror();
        refuse(path, std::string("cannot be loaded: ") + (why ? why : "unknown error"));
    }
    library->createObject = entryPoint<CreateObjectFunc>(library->handle, path, "CreateObject");
    library->sysAllocString =
        entryPoint<SysAllocStringFunc>(library->handle, path, "SysAllocString");
    library->sysFreeString = entryPoint<SysFreeStringFunc>(library->handle, path, "SysFreeString");
    library->variantClear = entryPoint<VariantClearFunc>(library->handle, path, "VariantClear");
    for (ExportedId const& id : kExportedIds) {
        // The exported symbol is the GUID itself, not a function, so its 16 bytes are compared in
        // place.
        void const* const theirs = dlsym(library->handle, id.symbol);
        if (!theirs) refuse(path, std::string("does not export ") + id.symbol);
        if (std::memcmp(theirs, id.ours, sizeof(GUID)) != 0)
            refuse(path, std::string("fails the interface id check: ") + id.symbol +
                             " differs from ours");
    }
    // Comes last because it runs library code, which is done only once the entry points and ids
    // have matched.
    checkStringLayout(*library, path);
    return library;
}

std::shared_ptr<SevenZipLibrary const> SevenZipLibrary::process() {
    static std::once_flag once;
    static std::shared_ptr<SevenZipLibrary const> loaded;
    static QzException failure(0);
    // The exception is caught inside the lambda so that call_once counts as done. One of another
    // type would escape, leave the flag unset and make the next call load again.
    std::call_once(once, [] {
        try {
            loaded = load(configuredPath());
        } catch (QzException const& e) {
            failure = e;
        }
    });
    if (!loaded) throw failure;
    return loaded;
}
