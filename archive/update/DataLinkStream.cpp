/*
 * Lends one caller-supplied stream to each reader of the entry's data in turn. The constructor
 * notes where the stream stands, and getStream, processLink and processLinkEx all obtain it
 * through handOut, which rewinds it from the second time on. They share one stream and one
 * position, so a reader must be done before the next hand-out.
 */
#include "archive/update/DataLinkStream.h"

#include <new>

#include "archive/update/CreateArchive.h"
#include "archive/update/DataLinkSupport.h"
#include "archive/update/QzCreateArchive.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

QzPtr<DataLinkStream> DataLinkStream::create(QzStream* stream) {
    // Checked before construction, because the constructor calls the stream at once.
    if (!stream) throw QzException(QzErr::InvalidArgument);
    try {
        return QzPtr<DataLinkStream>(new DataLinkStream(stream));
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

DataLinkStream::DataLinkStream(QzStream* data) : stream(data) {
    // With a null status getStat is used just for its returned capability bits. A stream without
    // the seek bit leaves rewindable false and its position unread.
    if (stream->getStat(nullptr) & Qz_STREAM_SEEK) {
        rewindable = true;
        start = stream->tell();
        // The offset alone does not name a place in a stream of several segments, so the segment
        // is kept with it for the later seek.
        startSegment = stream->getSegment();
    }
}

void* DataLinkStream::getInterface(unsigned int id) {
    // The link's own interfaces come first; otherwise a number that the stream also answers would
    // reach the stream instead of the link.
    if (void* own = qzAnswer<QzDataLink, DataLinkEx, DataLinkStream>(this, id)) return own;
    return stream ? stream->getInterface(id) : nullptr;
}

QzString& DataLinkStream::getName(QzString& name) const {
    if (!stream) throw QzException(QzErr::MissingObject);
    QzStat status;
    // Restricts the request to the name, the only field used here.
    status.setUsageMask(QzStatMask::Name);
    stream->getStat(&status);
    name = status.getName();
    return name;
}

QzStream* DataLinkStream::handOut() {
    // The first reader gets the stream where it stands, without a seek, which is what lets a pipe
    // work once.
    if (handedOut) {
        if (!rewindable) throw QzException(QzErr::SeekNotPossible);
        stream->seek(static_cast<int64_t>(start), Qz_SEEK_BEGIN, startSegment);
    }
    // Set before any reading takes place, so an attempt that fails later still counts and the next
    // one rewinds.
    handedOut = true;
    return stream.get();
}

QzPtr<QzStream> DataLinkStream::getStream(QzArchiveContext*, unsigned int) {
    return QzPtr<QzStream>(handOut());
}

unsigned int DataLinkStream::processLink(QzArchiveContext* context, QzCreateArchive* writer,
                                         QzStat& status, QzArchiveFolder* folder,
                                         QzItemOptions* options, QzArchiveItem** item) {
    if (!writer) throw QzException(QzErr::InvalidArgument);
    return qzdatalink::placeGuarded([&]() -> unsigned int {
        // handOut is called inside the guard, so its refusal of a second pass is handled like a
        // failure of the writer. item is assigned only if addItem returns.
        QzArchiveItem* const written = writer->addItem(context, status, folder, handOut(), options);
        if (item) *item = written;
        return 0;
    });
}

unsigned int DataLinkStream::processLinkEx(QzArchiveContext* context, CreateArchive* writer,
                                           QzStat& status, QzArchiveFolder* folder,
                                           QzItemOptions* options, unsigned int flags,
                                           QzArchiveItem** item) {
    if (!writer) throw QzException(QzErr::InvalidArgument);
    return qzdatalink::placeGuarded([&]() -> unsigned int {
        // The null argument is the path: the data comes from the stream, not from a named file.
        QzArchiveItem* const written =
            writer->addItemEx(context, status, folder, nullptr, handOut(), options, flags);
        if (item) *item = written;
        return 0;
    });
}
