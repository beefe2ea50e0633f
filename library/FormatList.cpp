// The list of every format the library knows. A new format's descriptor
// gets one line here; where it stands against the others in detection is
// its bid's business, not its place in the list.
#include <mutex>

#include "archive/FormatRegistry.h"
#include "formats/FormatDescriptors.h"
#include "library/QzRegisterFormats.h"
#include "zip/ZipFormat.h"

namespace {

QzFormatDescriptor const* const kFormats[] = {
    &kZipFormat,      &kZipLocalFormat,     &kBZip2Format,    &kGZipFormat, &kTarFormat,
    &kTarBZip2Format, &kTarGZipFormat,      &kEncodedFormat,  &kUueFormat,  &kXxeFormat,
    &kBinHexFormat,   &kCabFormat,          &kExeFormat,      &kRarFormat,  &kLhaFormat,
    &kArjFormat,      &kUnixCompressFormat, &kSevenZipFormat, &kHsfsFormat, &kIsoFormat,
    &kUdfFormat,      &kPgpFormat,          &kTarPgpFormat,
};

}  // namespace

void qzRegisterFormats() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (QzFormatDescriptor const* format : kFormats)
            qzAddFormat(*format);
    });
}
