#include "foundation/fs/TempBufferStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/fs/FileStream.h"

TempBufferStream::TempBufferStream(wchar_t const* folderName, uint32_t memoryLimit)
    : limit(memoryLimit), folder(folderName) {}

TempBufferStream::~TempBufferStream() {
    dropFile();
}

QzPtr<QzStream> TempBufferStream::create(wchar_t const* folder, uint32_t limit) {
    if (!folder) throw QzException(QzErr::InvalidArgument);
    return qzMake<TempBufferStream>(folder, limit);
}

void* TempBufferStream::getInterface(unsigned int id) {
    // The file class is the spilled file's, once there is one.
    if (id == QzIid::FileStreamClass) return file ? file->getInterface(id) : nullptr;
    return qzAnswer<QzStream>(this, id);
}

void TempBufferStream::dropFile() noexcept {
    QzPtr<QzStream> const gone = std::move(file);
    if (!gone) return;
    try {
        gone->close();
    } catch (...) {
        // Closing deletes the file whether or not its last bytes went out,
        // and nothing that was in it is wanted any more.
    }
}

uint32_t TempBufferStream::read(void* buffer, uint32_t count) {
    if (usingFile) return file->read(buffer, count);
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    uint32_t const n = count < size - position ? count : size - position;
    if (n != 0) std::memcpy(buffer, block.get() + position, n);
    position += n;
    return n;
}

void TempBufferStream::moveToFile() {
    if (!file) {
        file = FileStream::createTemp(folder, nullptr, Qz_FILE_DELETE_ON_CLOSE);
    }
    // Everything held goes over, not only what lies before the position, and
    // the file then stands where the stream stood. The seek also pushes the
    // copy out of the FILE's buffer, so that a full disk shows here, while
    // the data still lives in memory.
    try {
        if (size != 0) {
            if (file->write(block.get(), size) < size) throw QzException(QzErr::ShortWrite);
        }
        file->seek(position, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    } catch (...) {
        // What reached the file is of no use; the next overflow starts over
        // in a new one.
        dropFile();
        throw;
    }
    usingFile = true;
    position = 0;
}

uint32_t TempBufferStream::write(void const* data, uint32_t count) {
    if (usingFile) return file->write(data, count);
    if (!data && count != 0) throw QzException(QzErr::InvalidArgument);
    // In 64 bits: a huge count must not wrap round into the block.
    if (uint64_t{position} + count <= limit) {
        if (!block) {
            block.reset(new (std::nothrow) unsigned char[limit]);
            if (!block) throw QzException(QzErr::OutOfMemory);
        }
        if (count != 0) std::memcpy(block.get() + position, data, count);
        position += count;
        if (position > size) size = position;
        return count;
    }
    moveToFile();
    return file->write(data, count);
}

void TempBufferStream::flush() {
    if (usingFile) file->flush();
}

uint64_t TempBufferStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t /*segment*/) {
    if (usingFile) return file->seek(offset, origin, Qz_SEGMENT_CURRENT);
    // Every target is base + offset with 0 <= base <= size < 2^32; the
    // offset is checked against the room on either side before it is added.
    int64_t base = 0;
    switch (origin) {
        case Qz_SEEK_BEGIN:
            if (offset < 0) throw QzException(QzErr::SeekNotPossible);
            position = offset > int64_t{size} ? size : static_cast<uint32_t>(offset);
            return position;
        case Qz_SEEK_CURRENT:
            base = position;
            break;
        case Qz_SEEK_END:
            base = size;
            break;
        default:
            throw QzException(QzErr::SeekNotPossible);
    }
    if (offset < -base || offset > int64_t{size} - base) {
        throw QzException(QzErr::SeekNotPossible);
    }
    position = static_cast<uint32_t>(base + offset);
    return position;
}

uint64_t TempBufferStream::tell() {
    return usingFile ? file->tell() : position;
}

void TempBufferStream::close() {
    usingFile = false;
    position = 0;
    size = 0;
    if (!file) return;
    try {
        file->setSize(0);
    } catch (...) {
        // A file that could not be emptied would show its old bytes behind
        // the next use's data: it is given up instead.
        dropFile();
        throw;
    }
}

Qz_STREAM_STATE TempBufferStream::getStat(QzStat* stat) {
    if (stat) stat->setSize(size);
    return 0;
}

void TempBufferStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                              uint64_t* bytesWritten) {
    if (usingFile || !target) {
        qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
        return;
    }
    // In memory the target takes the bytes straight from the block, in the
    // blocks a copy through a buffer would give it.
    uint64_t done = 0;
    uint64_t taken = 0;
    auto report = [&] {
        if (bytesRead) *bytesRead = done;
        if (bytesWritten) *bytesWritten = taken;
    };
    while (done < count && position < size) {
        uint32_t const n = static_cast<uint32_t>(
            std::min<uint64_t>({kCopyBlock, count - done, uint64_t{size - position}}));
        uint32_t const put = target->write(block.get() + position, n);
        position += n;
        done += n;
        taken += put;
        if (put < n) {
            report();
            throw QzException(QzErr::ShortWrite);
        }
    }
    report();
}
