#pragma once
// The self-extractor interfaces of the ZIP format: an engine of the stub
// library (QzZipSfxEngine, 49), the options block written behind a stub
// (QzZipSfxOptions, 48) and the stub library itself (QzZipSfxLibrary, 46),
// with their factories.
#include <cstdint>

#include "archive/options/QzArchiveOptions.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzObjBase.h"

class QzSession;
class QzStream;

// Capability flags of an engine (getFlags).
namespace QzSfxEngineFlag {
constexpr uint32_t Options = 0x1;  // takes an options block; its record names the platform
constexpr uint32_t Hidden = 0x4;   // left out of the front end's list of types
constexpr uint32_t UIType = 0x40;  // a user-interface type
constexpr uint32_t Title = 0x80;
constexpr uint32_t Destination = 0x100;
constexpr uint32_t RunAfter = 0x200;   // a command run after extraction
constexpr uint32_t Behaviour = 0x400;  // options flags 0x2, 0x4, 0x8, 0x1000 and 0x2000
constexpr uint32_t Option10 = 0x800;   // options flag 0x10
constexpr uint32_t Option20 = 0x1000;  // options flag 0x20
constexpr uint32_t Option1 = 0x2000;   // options flag 0x1
constexpr uint32_t ProgramGroups = 0x4000;
constexpr uint32_t Extensions = 0x8000;  // registered extensions
constexpr uint32_t Utf8 = 0x10000;       // texts in UTF-8 (options flag 0x200)
}  // namespace QzSfxEngineFlag

// Platform codes of engines and executables: a bit set.
namespace QzSfxPlatform {
constexpr uint32_t Win32 = 0x1;
constexpr uint32_t Win64 = 0x2;
constexpr uint32_t Win16 = 0x4;
constexpr uint32_t Dos = 0x8;
constexpr uint32_t Aix = 0x10;
constexpr uint32_t LinuxMips = 0x20;
constexpr uint32_t HpUx = 0x40;
constexpr uint32_t LinuxX86 = 0x80;
constexpr uint32_t LinuxAlpha = 0x100;
constexpr uint32_t LinuxPpc = 0x200;
constexpr uint32_t MacOS = 0x400;
constexpr uint32_t SolarisX86 = 0x800;
constexpr uint32_t SolarisSparc = 0x1000;
constexpr uint32_t S390 = 0x2000;
constexpr uint32_t Ia64 = 0x4000;
constexpr uint32_t OtherUnix = 0x7ff0;
}  // namespace QzSfxPlatform

// Interface 49: one stub of the library. getSize is the stub's length, save
// writes the ready stub (unscrambled and stamped).
class QzZipSfxEngine : public QzSfxEngine {
  public:
    static constexpr QzIidOf<QzZipSfxEngine> kIid{QzIid::ZipSfxEngine};

    // The engine number, with the platform code in its high half.
    virtual uint32_t getID() = 0;
    virtual uint32_t getVersion() = 0;
    virtual uint32_t getFlags() = 0;
    // The stub's item name. Borrowed from the item.
    virtual wchar_t const* getName() = 0;
    virtual wchar_t const* getDescription() = 0;
    // The platform text of the engine record (engines with options only).
    virtual wchar_t const* getPlatform() = 0;

  protected:
    ~QzZipSfxEngine() = default;
};

// Options flags (getFlags) this block interprets; the others go to the stub
// unchanged.
namespace QzSfxOptionFlag {
constexpr uint16_t RunAfter = 0x40;        // the run-after record is written
constexpr uint16_t ProgramGroups = 0x100;  // the program groups record is written
constexpr uint16_t Utf8 = 0x200;           // texts in UTF-8, else in the locale's code set
constexpr uint16_t Extensions = 0x400;     // the registered extensions record is written
}  // namespace QzSfxOptionFlag

// Interface 48: the options block behind a stub. Texts are borrowed, valid
// until the next change; a text never set reads as empty or null.
class QzZipSfxOptions : public QzSfxOptions {
  public:
    static constexpr QzIidOf<QzZipSfxOptions> kIid{QzIid::ZipSfxOptions};

    // Looks for a block from the stream's position and reads it; whether a
    // valid one was read (else the defaults stand). A null stream: 104.
    virtual bool load(QzStream* in) = 0;
    // Writes the alignment bytes and the block at the stream's position. A
    // null stream: 104.
    virtual void save(QzStream* out) = 0;
    // The platform code of the executable the stream holds (kind: a
    // signature word that decides alone, or 0 to read the first bytes).
    virtual uint32_t getPlatform(QzStream* stream, unsigned int kind) = 0;
    virtual uint16_t getFlags() = 0;
    virtual void setFlags(uint16_t flags) = 0;
    virtual wchar_t const* getDestination() = 0;
    virtual void setDestination(wchar_t const* text) = 0;
    virtual wchar_t const* getProgramGroups() = 0;
    virtual wchar_t const* getProgramGroupName() = 0;
    virtual wchar_t const* getProgramGroupItems() = 0;
    virtual void setProgramGroups(wchar_t const* text) = 0;
    virtual wchar_t const* getRegisterExtensions() = 0;
    virtual wchar_t const* getRegisterExtensionsDisplay() = 0;
    virtual void setRegisterExtensions(wchar_t const* text) = 0;
    virtual wchar_t const* getTitle() = 0;
    virtual void setTitle(wchar_t const* text) = 0;
    virtual wchar_t const* getRunAfter() = 0;
    virtual void setRunAfter(wchar_t const* text) = 0;
    virtual wchar_t const* getUIType() = 0;
    virtual void setUIType(wchar_t const* text) = 0;
    // The block's size as save writes it, without the alignment bytes.
    virtual uint32_t getSize() = 0;

  protected:
    ~QzZipSfxOptions() = default;
};

using QzZipSfxEngineIterator = QzObjectIterator<QzPtr<QzZipSfxEngine>>;

// Interface 46: the stub library, a ZIP archive of encrypted, scrambled
// stubs. It opens its file at the first listing or lookup.
class QzZipSfxLibrary : public QzObject {
  public:
    static constexpr QzIidOf<QzZipSfxLibrary> kIid{QzIid::ZipSfxLibrary};

    // The engines, in order of name; empty when the file cannot be found or
    // holds no file item.
    virtual QzPtr<QzZipSfxEngineIterator> getIterator() = 0;
    // By item name, or by number when the name begins with a digit; empty
    // when there is none. A null name: 104.
    virtual QzPtr<QzZipSfxEngine> getEngine(wchar_t const* name) = 0;
    virtual QzPtr<QzZipSfxEngine> getEngineByID(uint32_t id) = 0;
    // A new, empty options block for an engine that takes one (or for
    // none); empty for an engine without options.
    virtual QzPtr<QzZipSfxOptions> getOptions(QzZipSfxEngine* engine) = 0;

  protected:
    ~QzZipSfxLibrary() = default;
};

// A library over the named file; an empty or null name has it looked for
// (QzSFXSDATA, then the home folder, then the current folder). The file is
// not touched yet. flags is not used. A null session: 104.
QzPtr<QzZipSfxLibrary> qzCreateZipSfxLibrary(QzSession* session, wchar_t const* fileName,
                                             unsigned int flags);

// A new options block with the defaults.
QzPtr<QzZipSfxOptions> qzCreateZipSfxOptions();
