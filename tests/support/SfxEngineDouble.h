#pragma once
// An engine of the stub library (QzZipSfxEngine, 49) that has only the
// capability flags it is given: what an options block is trimmed to.
#include <cstdint>

#include "foundation/object/QzObjBase.h"
#include "zip/QzZipSfx.h"

namespace testsupport {

class SfxEngineDouble final : public QzImplements<QzZipSfxEngine> {
  public:
    explicit SfxEngineDouble(uint32_t flags) : engineFlags(flags) {}
    void* getInterface(unsigned int id) override {
        return id == QzIid::ZipSfxEngine || id == QzIid::SfxEngine
                   ? static_cast<QzZipSfxEngine*>(this)
                   : nullptr;
    }
    uint64_t getSize() override { return 0; }
    void save(QzStream*) override {}
    uint32_t getID() override { return 0; }
    uint32_t getVersion() override { return 0; }
    uint32_t getFlags() override { return engineFlags; }
    wchar_t const* getName() override { return L"TEST"; }
    wchar_t const* getDescription() override { return L""; }
    wchar_t const* getPlatform() override { return L""; }

  private:
    uint32_t engineFlags;
};

}  // namespace testsupport
