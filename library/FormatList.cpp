// The library's start-up: what the lower layers fill for each other, then
// the list of every format the library knows. A new format's descriptor
// gets one line in the list; where it stands against the others in
// detection is its bid's business, not its place in the list.
#include <mutex>

#include "archive/FormatRegistry.h"
#include "archive/extract/ExtractFile.h"
#include "archive/extract/QzArchiveOpen.h"
#include "archive/options/ItemFilter.h"
#include "archive/update/QzDelayArchive.h"
#include "certs/CertServicesRows.h"
#include "codec/QzCompressMethod.h"
#include "crypto/Session.h"
#include "formats/FormatDescriptors.h"
#include "library/CertHttpExchange.h"
#include "library/QzRegisterFormats.h"
#include "library/ZipDS.h"
#include "openpgp/PGPFormat.h"
#include "openpgp/PGPKeyRingStore.h"
#include "zip/ZipFormat.h"

namespace {

// A lower layer reaches what stands above it through these.
void (*const kServices[])() = {
    &qzRegisterHashFactory,         // the foundation's hashes, from crypto
    &qzRegisterCompressMethods,     // the session's methods, from codec
    &qzRegisterItemFilterFactory,   // the foundation's file search filters
    &qzRegisterArchiveFileOpener,   // the archive context's opener
    &qzRegisterExtractFileDrivers,  // the file-extracting wrapper's drivers
    &qzRegisterDelayArchiveCreate,  // the delayed-update archive of the open entry points
    &qzRegisterCertServicesRows,    // the session's certificate stores, from certs
    &qzRegisterCertHttpExchange,    // the certificates' HTTP requests, over fetch
    &qzRegisterZipSignatures,       // the ZIP signature state, over certs
    &qzRegisterPGPKeyRings,         // the session's OpenPGP key-ring stores, from openpgp
};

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
        for (void (*const start)() : kServices)
            start();
        for (QzFormatDescriptor const* format : kFormats)
            qzAddFormat(*format);
    });
}
