// Arbitrary bytes as a RAR volume through the RAR layer's header path: the
// block walk, then the unrar calls over libarchive listing and testing
// every file. Each must end in a code, never a crash, a hang or a read past
// the bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/RarHeaders.h"
#include "formats/Unrar.h"
#include "foundation/object/QzString.h"
#include "library/QzRegisterFormats.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    qzInitLocale(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    qzRarScanBytes(data, size);
    char path[] = "/tmp/fuzz_rarheaders-XXXXXX";
    int const fd = mkstemp(path);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        unlink(path);
        return 0;
    }
    close(fd);
    RAROpenArchiveDataEx open{};
    std::string name(path);
    open.ArcName = name.data();
    open.OpenMode = unrar::RAR_OM_EXTRACT;
    if (void* const handle = RAROpenArchiveEx(&open)) {
        RARHeaderDataEx header{};
        // Files are tested, so their data passes through the decoders too.
        for (int files = 0; files < 10000 && RARReadHeaderEx(handle, &header) == 0; ++files)
            RARProcessFile(handle, unrar::RAR_TEST, nullptr, nullptr);
        RARCloseArchive(handle);
    }
    unlink(path);
    return 0;
}
