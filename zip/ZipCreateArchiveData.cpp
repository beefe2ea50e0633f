// Writing entry data: the data writers that stack compressor, hash and
// progress streams over the output. Not built yet: each refuses with 100
// before it writes anything, so an entry with data is withdrawn whole.
#include "foundation/QzErrors.h"
#include "foundation/QzException.h"
#include "zip/ZipCreateArchive.h"

bool ZipCreateArchive::writeStatic(ArchiveContext*, QzStream*, QzItemOptions*,
                                   QzCompressMethod const&, ZipCreateItemData*) {
    throw QzException(QzErr::NotSupported);
}

bool ZipCreateArchive::writeStaticTemp(ArchiveContext*, QzStream*, QzItemOptions*,
                                       QzCompressMethod const&, ZipCreateItemData*) {
    throw QzException(QzErr::NotSupported);
}

QzPtr<QzStream> ZipCreateArchive::writeDynamicStart(ArchiveContext*, QzItemOptions*,
                                                    QzCompressMethod const&, ZipCreateItemData*) {
    throw QzException(QzErr::NotSupported);
}

void ZipCreateArchive::writeDynamicEnd(ArchiveContext*, ZipCreateItemData*) {
    throw QzException(QzErr::NotSupported);
}
