#pragma once
// The 7z codec library, loaded at run time: opened with dlopen from one
// fixed path (the build setting VELBORC_7Z_LIBRARY), never from the
// program's folder, the current folder or the library search path, and
// checked against the layout that SevenZipInterfaces.h declares before
// anything of it is called.
#include <memory>
#include <string>

#include "formats/SevenZipInterfaces.h"
#include "foundation/object/QzException.h"

class SevenZipLibrary {
  public:
    // The code of a library that cannot be used: missing, not the codec
    // library, or of another layout.
    static constexpr uint32_t kUnusable = 103;

    // Loads the library at path (RTLD_NOW | RTLD_LOCAL) and checks it: the
    // entry points CreateObject, SysAllocString, SysFreeString and
    // VariantClear; each interface id the glue uses equal to the library's
    // exported IID_ symbol; SysAllocString giving a string of 4-byte cells
    // with its byte length in the 4 bytes before it. Any failure throws
    // QzException 103 whose text names the path and the failed check; a
    // library refused is closed again.
    static std::shared_ptr<SevenZipLibrary const> load(char const* path);

    // The process's library from the configured path, loaded and checked on
    // first use; the outcome is kept for the process, so a refused library
    // throws the same 103 every time without being opened again.
    static std::shared_ptr<SevenZipLibrary const> process();
    // The path of the process's library.
    static char const* configuredPath() noexcept;

    ~SevenZipLibrary();
    SevenZipLibrary(SevenZipLibrary const&) = delete;
    SevenZipLibrary& operator=(SevenZipLibrary const&) = delete;

    sevenzip::CreateObjectFunc createObject = nullptr;
    sevenzip::SysAllocStringFunc sysAllocString = nullptr;
    sevenzip::SysFreeStringFunc sysFreeString = nullptr;
    sevenzip::VariantClearFunc variantClear = nullptr;

  private:
    SevenZipLibrary() = default;
    void* handle = nullptr;
};
