#pragma once
// zipdrive's split archives: the size given to "create -s", and the split
// listener of a run that nobody answers. A segment it cannot find is given
// up, which ends the run with the library's own error.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "tests/peers/ZipdriveFailures.h"

namespace zipdrive {

// SIZE of "-s": bytes, or with a suffix k or m (KiB, MiB; either case).
// False for anything else, 0, or a size past 64 bits.
inline bool parseSegmentSize(std::string const& text, uint64_t& size) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long const n = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return false;
    uint64_t scale = 1;
    std::string const suffix(end);
    if (suffix == "k" || suffix == "K") {
        scale = 1024;
    } else if (suffix == "m" || suffix == "M") {
        scale = 1024 * 1024;
    } else if (!suffix.empty()) {
        return false;
    }
    if (n == 0 || n > UINT64_MAX / scale) return false;
    size = n * scale;
    // All bits set would ask for spanning over removable disks.
    return size != UINT64_MAX;
}

// Gives up every segment it is asked for, naming it on standard error;
// refuses to overwrite disks and ignores disk notices.
class GiveUpSplitListener final : public QzImplements<QzSplitArchiveListener> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
    unsigned int onNeedDirectory(unsigned int segment, bool, wchar_t const* name,
                                 QzString& folder) override {
        std::string const which = segment == 0xFFFFFFFFu ? std::string("the last segment")
                                                         : "segment " + std::to_string(segment + 1);
        std::fprintf(stderr, "zipdrive: %s of %s not found in %s\n", which.c_str(),
                     shown(name).c_str(), shown(folder.c_str()).c_str());
        return 1;
    }
    unsigned int onDisplayError(unsigned short) override { return 0; }
    unsigned int askOverwrite(wchar_t const*, bool&) override { return 1; }
};

}  // namespace zipdrive
