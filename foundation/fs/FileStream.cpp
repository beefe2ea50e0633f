#include "foundation/fs/FileStream.h"

#include <limits.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "foundation/fs/FileSystem.h"
#include "foundation/fs/SelectStream.h"
#include "foundation/object/QzInterrupt.h"

namespace {

// The file system's open flags that the stream flags ask for.
unsigned int openFlagsOf(uint16_t flags) {
    unsigned int open = 0;
    if (flags & Qz_FILE_OPEN_NO_FOLLOW) open |= Qz_OPEN_NO_FOLLOW;
    if (flags & Qz_FILE_OPEN_NO_WAIT) open |= Qz_OPEN_NO_WAIT;
    return open;
}

// FIFOs, character and block devices and sockets cannot seek.
bool isUnseekableType(uint32_t attributes) {
    switch ((attributes >> 16) & 0xF000u) {
        case 0x1000u:
        case 0x2000u:
        case 0x6000u:
        case 0xC000u:
            return true;
        default:
            return false;
    }
}

// The buffer of the last new-file stream this thread closed: extracting
// many small files would otherwise allocate and free one per file (and a
// block of this size makes the allocator consolidate its small chunks).
thread_local std::unique_ptr<char[]> spareBuffer;

// The code of a temporary file that no stdio stream could be made over, as
// the file system's getTempFile gives it.
constexpr unsigned int kNoStdioStream = 3;

// Offsets whose difference fits a signed off_t.
constexpr uint64_t kLargestRelativeSeek = uint64_t{1} << 62;

FileSystem& fileSystem() {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    return *g_pFileSystem;
}

// Holds a FILE's own lock, so that the room in its buffer is looked at and
// used as one step whatever another thread writes to it.
class FileLock {
  public:
    explicit FileLock(FILE* f) noexcept : held(f) { ::flockfile(f); }
    ~FileLock() { ::funlockfile(held); }
    FileLock(FileLock const&) = delete;
    FileLock& operator=(FileLock const&) = delete;

  private:
    FILE* held;
};

// The free room of a fully buffered FILE's buffer: a write of fewer bytes
// only fills it (a filled buffer goes out). None where the buffer is not
// made yet, goes out by lines, or is larger than what a descriptor that
// takes output is sure to take at once.
size_t roomInBuffer(FILE* f) noexcept {
    size_t const size = __fbufsize(f);
    if (size == 0 || size > PIPE_BUF || __flbf(f)) return 0;
    return size - __fpending(f);
}

}  // namespace

FileStream::FileStream(unsigned int accessMode, unsigned int shareMode,
                       unsigned int dispositionMode, uint16_t streamFlags)
    : access(accessMode), share(shareMode), disposition(dispositionMode), flags(streamFlags) {}

FileStream::~FileStream() {
    try {
        close();
    } catch (...) {
        // A destructor has nobody to tell; close reports to callers who ask.
    }
    if (keepsOpen()) (void)file.release();
    if (ownBuffer && !file && !spareBuffer) spareBuffer = std::move(ownBuffer);
    // A FILE still held here found no file system to close it: the quiet
    // close of the holder takes it.
}

// ---- creation -------------------------------------------------------------

QzPtr<QzStream> FileStream::create(wchar_t const* name, unsigned int access, unsigned int share,
                                   unsigned int disposition, unsigned int* error,
                                   QzStat const* stat, uint16_t flags) {
    if (!name || !*name) throw QzException(QzErr::InvalidArgument);
    QzPtr<FileStream> stream =
        qzMake<FileStream>(access, share, disposition & ~Qz_FILE_CREATE_PARENT, flags);

    FileSystem& fs = fileSystem();
    fs.convertName(stream->name, name, QZ_COUNT_ALL);
    unsigned int code = stream->open(stat);

    if ((code == QzErr::FileNotFound || code == QzErr::PathNotFound) &&
        (disposition & Qz_FILE_CREATE_PARENT)) {
        wchar_t* const text = stream->name.getBuffer();
        int const slash = QzString::lastIndexOf(text, L'/');
        // At 0 the parent is the root, which exists: nothing to make.
        if (slash > 0) {
            text[slash] = L'\0';
            bool madeFolder = false;
            try {
                madeFolder = fs.createFolder(text, nullptr);
            } catch (...) {
                text[slash] = L'/';
                throw;
            }
            text[slash] = L'/';
            if (madeFolder) code = stream->open(stat);
        }
    }

    if (error) *error = code;
    if (code != 0) {
        if (error) return {};
        throw QzFileException(code, name, 0);
    }
    return QzPtr<QzStream>(stream.get());
}

QzPtr<QzStream> FileStream::createTemp(wchar_t const* folder, unsigned int* error, uint16_t flags) {
    if (!folder || !*folder) throw QzException(QzErr::InvalidArgument);
    QzPtr<FileStream> stream =
        qzMake<FileStream>(Qz_FILE_READ_WRITE, 0, Qz_FILE_CREATE_ALWAYS, flags);

    FileSystem& fs = fileSystem();
    if (flags & Qz_FILE_DELETE_ON_CLOSE) {
        // A file without a name, used through its descriptor alone: a run
        // killed before its end leaves nothing behind in the folder. Known
        // by that folder.
        QzString where;
        QzFileDescriptor made = fs.createNamelessTempFile(where, folder);
        FILE* const opened = fdopen(made.get(), "w+");
        if (!opened) {
            if (error) {
                *error = kNoStdioStream;
                return {};
            }
            throw QzFileException(kNoStdioStream, folder, 0);
        }
        made.release();
        stream->file.reset(opened);
        stream->unlinked = true;
        stream->name = std::move(where);
    } else {
        // The file is read and written through the descriptor mkstemp
        // opened: the name is never opened again, so nobody can slip another
        // file or a link in under it.
        FILE* opened = nullptr;
        QzString tempName;
        unsigned int const code = fs.getTempFile(&opened, tempName, folder, 0);
        if (opened) stream->file.reset(opened);
        if (code != 0) {
            // Nobody else knows the name of the file left behind.
            if (!tempName.isEmpty()) fs.deleteFile(tempName);
            if (error) {
                *error = code;
                return {};
            }
            throw QzFileException(code, folder, 0);
        }
        stream->name = std::move(tempName);
    }
    stream->atEnd = false;
    stream->position = 0;
    if (error) *error = 0;
    return QzPtr<QzStream>(stream.get());
}

QzPtr<QzStream> FileStream::create(FILE* f, uint16_t flags, wchar_t const* name) {
    if (!f) throw QzException(QzErr::InvalidArgument);
    QzPtr<FileStream> stream = qzMake<FileStream>(0, 0, 0, flags);
    if (name) fileSystem().convertName(stream->name, name, QZ_COUNT_ALL);
    off_t const at = ftello(f);
    stream->position = at < 0 ? 0 : static_cast<uint64_t>(at);
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        stream->waitsToWrite = true;
        // Made now, so that small writes gather in it from the first: a
        // FILE without a buffer has no room, and all would go out one by
        // one.
        if (__fwritable(f) && __fbufsize(f) == 0) setvbuf(f, nullptr, _IOFBF, BUFSIZ);
    }
    // Taken last: a stream that failed to come about leaves the caller's
    // FILE alone.
    stream->file.reset(f);
    return QzPtr<QzStream>(stream.get());
}

unsigned int FileStream::open(QzStat const* stat) {
    close();
    FILE* opened = nullptr;
    unsigned int const code =
        fileSystem().openFile(&opened, name, access, share, disposition, openFlagsOf(flags), stat);
    if (opened) file.reset(opened);
    if (code == 0 && stat && isUnseekableType(stat->getAttributes())) flags |= Qz_FILE_NO_SEEK;
    ownReads = false;
    if (code == 0 && file && access == Qz_FILE_READ && !keepsOpen()) setReadBuffer();
    atEnd = false;
    position = 0;
    return code;
}

void FileStream::setReadBuffer() {
    // A buffer of the stream's own spares the FILE the status it would ask
    // for a block size and an allocation of its own on the first read, and
    // tells which bytes it holds, so that a seek among them needs no call.
    if (!ownBuffer) ownBuffer = std::move(spareBuffer);
    if (!ownBuffer) ownBuffer.reset(new (std::nothrow) char[kNewFileBuffer]);
    // Without one the FILE reads with a buffer of its own as before.
    ownReads = ownBuffer != nullptr;
    sawEnd = false;
    bufferStart = 0;
    bufferFill = 0;
}

QzPtr<QzStream> FileStream::createForNewFile(QzFileDescriptor& descriptor) {
    if (!descriptor) throw QzException(QzErr::InvalidArgument);
    QzPtr<FileStream> stream = qzMake<FileStream>(0, 0, 0, Qz_FILE_NO_SEEK);
    // A buffer of the stream's own: the FILE would otherwise ask the file's
    // status for a block size on its first write. The file is empty and
    // at offset 0, so the position needs no asking either.
    stream->ownBuffer = std::move(spareBuffer);
    if (!stream->ownBuffer) stream->ownBuffer.reset(new (std::nothrow) char[kNewFileBuffer]);
    if (!stream->ownBuffer) throw QzException(QzErr::OutOfMemory);
    FILE* const f = fdopen(descriptor.get(), "wb");
    if (!f) throw QzException(QzErr::InvalidArgument);
    stream->file.reset(f);
    descriptor.release();
    setvbuf(f, stream->ownBuffer.get(), _IOFBF, kNewFileBuffer);
    stream->position = 0;
    return QzPtr<QzStream>(stream.get());
}

QzPtr<QzStream> qzCreateFileStream(wchar_t const* name, unsigned int access, unsigned int share,
                                   unsigned int disposition, unsigned int* error,
                                   QzStat const* stat, uint16_t flags) {
    if (!name) throw QzException(QzErr::InvalidArgument);
    return FileStream::create(name, access, share, disposition, error, stat, flags);
}

bool qzFileHoldsReadAhead(FILE* file) noexcept {
    return file->_IO_read_ptr < file->_IO_read_end;
}

QzPtr<QzStream> qzCreateFileStreamFromHandle(FILE* file, uint16_t flags) {
    return FileStream::create(file, flags, nullptr);
}

QzPtr<QzStream> qzCreateFileStreamFromDescriptor(int descriptor, uint16_t flags, uint16_t first,
                                                 uint16_t second, char const* mode) {
    bool const closeDescriptor = (flags & Qz_FILE_KEEP_OPEN) == 0;
    if (flags & Qz_FILE_BLOCK_STREAM) {
        return BlockStream::create(descriptor, first, second, closeDescriptor);
    }
    if (flags & Qz_FILE_SELECT_STREAM) {
        return SelectStream::create(descriptor, second, (flags & Qz_FILE_SELECT_SOCKET) != 0,
                                    (flags & Qz_FILE_SELECT_READ_AHEAD) != 0, closeDescriptor);
    }
    // fdopen has no answer for a missing mode: that is no FILE either.
    FILE* const f = mode ? fdopen(descriptor, mode) : nullptr;
    uint16_t const keep = flags & Qz_FILE_KEEP_OPEN;
    try {
        return FileStream::create(f, static_cast<uint16_t>(Qz_FILE_NO_SEEK | keep), nullptr);
    } catch (...) {
        // A FILE over a descriptor the caller keeps cannot be freed without
        // closing that descriptor; it is left as it is.
        if (f && !keep) std::fclose(f);
        throw;
    }
}

void* FileStream::getInterface(unsigned int id) {
    return qzAnswer<QzStream, FileStream, QzExtraStat>(this, id);
}

// ---- errors ---------------------------------------------------------------

void FileStream::requireOpen() const {
    if (!file) throw QzException(QzErr::NotOpen);
}

void FileStream::throwSystemError(int error) const {
    throw QzFileException(FileSystem::lookupError(static_cast<unsigned int>(error)), name,
                          static_cast<unsigned int>(error));
}

// Bytes that did not reach the file: 306 unless the system's error has a
// code of its own (a full disk, a quota).
void FileStream::throwWriteError(int error) const {
    unsigned int code = FileSystem::lookupError(static_cast<unsigned int>(error));
    if (code == 0 || code == QzErr::FileUnclassified) code = QzErr::FileWrite;
    throw QzFileException(code, name, static_cast<unsigned int>(error));
}

// ---- data -----------------------------------------------------------------

uint32_t FileStream::read(void* buffer, uint32_t count) {
    requireOpen();
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    atEnd = false;
    if (count == 0) return 0;
    if (ownReads) return readBuffered(static_cast<char*>(buffer), count);
    if (flags & Qz_FILE_NO_SEEK) return readWaiting(static_cast<char*>(buffer), count);
    FILE* const f = file.get();
    // The indicators then speak of this read alone: a short count with the
    // error indicator set is a failure, without it the end of the file.
    clearerr(f);
    errno = 0;
    fileHoldsNoInput = false;
    size_t const got = fread(buffer, 1, count, f);
    int const error = errno;
    position += got;
    if (got < count && ferror(f)) {
        // Reported here once; later writes and flushes must not take it for
        // bytes of theirs that were lost.
        clearerr(f);
        throwSystemError(error);
    }
    return static_cast<uint32_t>(got);
}

uint32_t FileStream::readBuffered(char* out, uint32_t count) {
    // As fread: whole reads of the descriptor, a short count only at the
    // end of the file; a failure after some bytes counts them first. The
    // end, once met, holds until a seek, as fread's does: the read that
    // follows a short count asks the file nothing.
    if (sawEnd && position == bufferStart + bufferFill) return 0;
    sawEnd = false;
    int const fd = ::fileno(file.get());
    uint32_t done = 0;
    while (done < count) {
        uint64_t const held = bufferStart + bufferFill;
        if (position >= bufferStart && position < held) {
            uint32_t const n =
                static_cast<uint32_t>(std::min<uint64_t>(count - done, held - position));
            std::memcpy(out + done, ownBuffer.get() + (position - bufferStart), n);
            done += n;
            position += n;
            continue;
        }
        // The descriptor stands at position: whole blocks go straight to
        // the caller, the rest through the buffer. What the buffer held is
        // dropped first, as the FILE drops it: after the end or a failure a
        // seek back goes to the file, which may have changed meanwhile.
        bufferStart = position;
        bufferFill = 0;
        uint32_t const want = count - done;
        bool const direct = want >= kNewFileBuffer;
        char* const into = direct ? out + done : ownBuffer.get();
        size_t const ask = direct ? want - want % kNewFileBuffer : kNewFileBuffer;
        errno = 0;
        ssize_t const got = ::read(fd, into, ask);
        if (got < 0) throwSystemError(errno);
        if (got == 0) {
            sawEnd = true;
            break;
        }
        if (direct) {
            done += static_cast<uint32_t>(got);
            position += static_cast<uint64_t>(got);
            bufferStart = position;
        } else {
            bufferFill = static_cast<uint32_t>(got);
        }
    }
    return done;
}

uint32_t FileStream::readWaiting(char* out, uint32_t count) {
    // As fread, but no call blocks outside the wait: fread would read the
    // descriptor again and again until the count is full, however long its
    // writer holds back. What the FILE read ahead comes first (fread hands
    // it out without a call); then every read of the descriptor follows a
    // wait that says it has something, and takes only what is there.
    FILE* const f = file.get();
    int const fd = ::fileno(f);
    sawEnd = false;
    uint32_t done = 0;
    while (done < count) {
        if (qzFileHoldsReadAhead(f)) {
            size_t const held = static_cast<size_t>(f->_IO_read_end - f->_IO_read_ptr);
            size_t const got = fread(out + done, 1, std::min<size_t>(held, count - done), f);
            done += static_cast<uint32_t>(got);
            position += got;
            continue;
        }
        qzWaitForInput(fd);
        ssize_t const got = ::read(fd, out + done, count - done);
        if (got > 0) {
            done += static_cast<uint32_t>(got);
            position += static_cast<uint64_t>(got);
        } else if (got == 0) {
            sawEnd = true;
            break;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            // An interrupt is seen by the wait; another reader of a shared
            // pipe may have taken what the wait saw.
            throwSystemError(errno);
        }
    }
    return done;
}

uint32_t FileStream::write(void const* data, uint32_t count) {
    requireOpen();
    if (count == 0) return 0;
    if (!data) throw QzException(QzErr::InvalidArgument);
    if (waitsToWrite) return writeWaiting(static_cast<char const*>(data), count);
    FILE* const f = file.get();
    errno = 0;
    size_t const put = fwrite(data, 1, count, f);
    int const error = errno;
    position += put;
    fileHoldsNoInput = true;
    // A set error indicator means bytes were dropped, by this write or by an
    // earlier one whose buffer failed to go out.
    if (put < count || ferror(f)) throwWriteError(error);
    return count;
}

uint32_t FileStream::writeWaiting(char const* in, uint32_t count) {
    // As fwrite, but no call blocks outside the wait: a reader that stops
    // taking a pipe's bytes but keeps it open would hold a write(2) for
    // good, and the interrupt reaches no thread but the one it lands on.
    // What fits the room in the FILE's buffer gathers there; otherwise the
    // buffer goes out, then the bytes in pieces of at most PIPE_BUF, each
    // after a wait that says the descriptor takes that much at once.
    FILE* const f = file.get();
    int const fd = ::fileno(f);
    uint32_t done = 0;
    while (done < count) {
        size_t const left = count - done;
        {
            FileLock const hold(f);
            if (left < roomInBuffer(f)) {
                errno = 0;
                size_t const put = fwrite_unlocked(in + done, 1, left, f);
                int const error = errno;
                position += put;
                if (put < left || ferror_unlocked(f)) throwWriteError(error);
                break;
            }
        }
        waitToWrite(f);
        FileLock const hold(f);
        errno = 0;
        if (__fpending(f) != 0) {
            if (fflush_unlocked(f) != 0) throwWriteError(errno);
            continue;
        }
        ssize_t const put = ::write(fd, in + done, std::min<size_t>(left, PIPE_BUF));
        if (put > 0) {
            done += static_cast<uint32_t>(put);
            position += static_cast<uint64_t>(put);
        } else if (put == 0) {
            // Nothing taken and no error: repeating would never end.
            throwWriteError(ENOSPC);
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            // An interrupt is seen by the wait; another writer of a shared
            // pipe may have filled what the wait saw.
            throwWriteError(errno);
        }
    }
    return count;
}

void FileStream::waitToWrite(FILE* f) const {
    try {
        qzWaitForOutput(::fileno(f));
    } catch (QzException const&) {
        // The run stops: nothing it still held goes out after the
        // interrupt, nor keeps the program's exit, which flushes the FILE,
        // waiting on the full pipe.
        FileLock const hold(f);
        __fpurge(f);
        throw;
    }
}

void FileStream::flushWaiting() {
    FILE* const f = file.get();
    {
        FileLock const hold(f);
        if (__fpending(f) == 0) return;
    }
    waitToWrite(f);
    // The buffer of a FILE that writeWaiting fills is taken at once after
    // the wait; a larger one holds only what others wrote to the FILE.
    FileLock const hold(f);
    errno = 0;
    if (fflush_unlocked(f) != 0) throwWriteError(errno);
}

void FileStream::flush() {
    if (!file) return;
    if (waitsToWrite) flushWaiting();
    FILE* const f = file.get();
    // A stream around a FILE has no access of its own, but what was written
    // through it must not stay behind in the FILE's buffer.
    bool const writable = access == Qz_FILE_WRITE || access == Qz_FILE_READ_WRITE;
    if (!writable && __fpending(f) == 0) return;
    errno = 0;
    int const r = fflush(f);
    int const error = errno;
    if (r != 0 || ferror(f)) throwWriteError(error);
}

void FileStream::flushPending() {
    FILE* const f = file.get();
    if (!f || __fpending(f) == 0) return;
    if (waitsToWrite) return flushWaiting();
    errno = 0;
    if (fflush(f) != 0) throwWriteError(errno);
}

void FileStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                        uint64_t* bytesWritten) {
    qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

// ---- position and size ----------------------------------------------------

bool FileStream::seekInReadAhead(uint64_t target) {
    if (!ownReads || position == ~uint64_t{0}) return false;
    if (target < bufferStart || target > bufferStart + bufferFill) return false;
    // The descriptor stays after the buffer, where it is.
    position = target;
    sawEnd = false;
    return true;
}

bool FileStream::seekWithoutReadAhead(uint64_t target) {
    // A stream that writes: an absolute fseeko of a FILE that may also read
    // reads the block around the target, which a writer going back to a
    // header and on to the end pays twice per entry. Flushed, the FILE no
    // longer knows its offset, and a relative seek then only moves the
    // descriptor; position is where both stand after the flush.
    // (A stream around a FILE of the caller's, such as a temporary beside
    // the archive, has no access of its own: it is taken for a writer.)
    if (access == Qz_FILE_READ || position == ~uint64_t{0}) return false;
    // Only after a write of ours is the FILE sure to hold no input: a read
    // or its own seek may leave read-ahead, which the FILE's seek serves.
    if (!fileHoldsNoInput) return false;
    FILE* const f = file.get();
    errno = 0;
    if (fflush(f) != 0) {
        // As the FILE's own seek fails when its output cannot go out.
        int const error = errno;
        position = ~uint64_t{0};
        throwSystemError(error);
    }
    int64_t const delta = target >= position ? static_cast<int64_t>(target - position)
                                             : -static_cast<int64_t>(position - target);
    position = target;
    if (fseeko(f, static_cast<off_t>(delta), SEEK_CUR) != 0) {
        int const error = errno;
        position = ~uint64_t{0};
        throwSystemError(error);
    }
    return true;
}

void FileStream::seekFile(uint64_t target) {
    // A local header and then its data, or a header read twice: most seeks
    // of a reader land in the block read last.
    if (seekInReadAhead(target)) return;
    if (target <= kLargestRelativeSeek && position <= kLargestRelativeSeek &&
        seekWithoutReadAhead(target))
        return;
    position = target;
    if (ownReads) {
        sawEnd = false;
        bufferStart = target;
        bufferFill = 0;
        if (::lseek(::fileno(file.get()), static_cast<off_t>(target), SEEK_SET) < 0) {
            int const error = errno;
            position = ~uint64_t{0};
            throwSystemError(error);
        }
        return;
    }
    fileHoldsNoInput = false;
    if (fseeko(file.get(), static_cast<off_t>(target), SEEK_SET) != 0) {
        int const error = errno;
        position = ~uint64_t{0};
        throwSystemError(error);
    }
}

uint64_t FileStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    requireOpen();
    if (flags & Qz_FILE_NO_SEEK) {
        if (offset == 0 && origin == Qz_SEEK_CURRENT) return position;
        throw QzException(QzErr::SeekNotPossible);
    }
    if (segment != Qz_SEGMENT_CURRENT && segment != 0 && segment != Qz_SEGMENT_LAST) {
        throw QzException(QzErr::SeekNotPossible);
    }
    // Magnitudes are unsigned: a negative offset of any size is compared, not
    // negated into an overflow.
    uint64_t const back = offset < 0 ? 0 - static_cast<uint64_t>(offset) : 0;
    uint64_t target = position;
    switch (origin) {
        case Qz_SEEK_CURRENT:
            if (offset == 0) return position;
            if (back > position) throw QzException(QzErr::SeekNotPossible);
            target = position + static_cast<uint64_t>(offset);
            break;
        case Qz_SEEK_END: {
            FILE* const f = file.get();
            uint64_t const was = position;
            // The FILE's offset is lost until the end is known.
            position = ~uint64_t{0};
            off_t end = -1;
            if (ownReads) {
                sawEnd = false;
                bufferFill = 0;
                errno = 0;
                end = ::lseek(::fileno(f), 0, SEEK_END);
                if (end < 0) throwSystemError(errno);
                bufferStart = static_cast<uint64_t>(end);
            } else {
                fileHoldsNoInput = false;
                if (fseeko(f, 0, SEEK_END) != 0) throwSystemError(errno);
                errno = 0;
                end = ftello(f);
                if (end < 0) throwSystemError(errno);
            }
            position = static_cast<uint64_t>(end);
            if (back > static_cast<uint64_t>(end)) {
                // The FILE stands at the end now: put it back where the
                // stream says it is before refusing.
                seekFile(was);
                throw QzException(QzErr::SeekNotPossible);
            }
            target = static_cast<uint64_t>(end) + static_cast<uint64_t>(offset);
            break;
        }
        case Qz_SEEK_BEGIN:
            if (offset < 0) throw QzException(QzErr::SeekNotPossible);
            target = static_cast<uint64_t>(offset);
            break;
        default:
            break;
    }
    seekFile(target);
    return position;
}

void FileStream::truncateAtPosition() {
    FILE* const f = file.get();
    // Pending output goes out and read-ahead is dropped first: bytes past the
    // new end must not come back from the FILE's buffer, nor be written
    // behind it later.
    errno = 0;
    if (fflush(f) != 0) throwWriteError(errno);
    if (ftruncate(fileno(f), static_cast<off_t>(position)) != 0) throwSystemError(errno);
}

bool FileStream::setSize(uint64_t size) {
    requireOpen();
    seek(static_cast<int64_t>(size), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    truncateAtPosition();
    return true;
}

bool FileStream::reserve(uint32_t count, uint32_t /*flags*/) {
    requireOpen();
    seek(count, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
    truncateAtPosition();
    return true;
}

// ---- state ----------------------------------------------------------------

Qz_STREAM_STATE FileStream::getExtraStat(QzStat* record, Info* info) {
    requireOpen();
    Qz_STREAM_STATE const seekable =
        (flags & Qz_FILE_NO_SEEK) ? 0 : (Qz_STREAM_POSITION | Qz_STREAM_SEEK);
    Qz_STREAM_STATE bits = seekable;
    switch (access) {
        case Qz_FILE_READ:
            bits |= Qz_STREAM_READ | Qz_STREAM_INPUT;
            break;
        case Qz_FILE_WRITE:
            bits |= Qz_STREAM_WRITE;
            break;
        case Qz_FILE_READ_WRITE:
            bits |= Qz_STREAM_READ | Qz_STREAM_INPUT | Qz_STREAM_WRITE;
            break;
        default:
            break;
    }
    // Resizing takes writing with random access.
    if ((bits & Qz_STREAM_WRITE) && seekable) bits |= Qz_STREAM_RESIZE;
    if (share & 3u) bits |= Qz_STREAM_SHARED;
    // Only reads through the FILE itself leave their end in its indicator.
    bool const ownEnd = ownReads || (flags & Qz_FILE_NO_SEEK);
    atEnd = ownEnd ? sawEnd : feof(file.get()) != 0;
    if (atEnd) bits |= Qz_STREAM_END;
    if (!record && !info) return bits;

    if (record) {
        record->setUsageMask(0);
        if (!name.isEmpty()) {
            fileSystem().getFullPath(record->getName(), name);
            record->setUsageMask(QzStatMask::Name);
        }
    }
    if (!name.isEmpty()) {
        // The size on disk counts what was written through this stream.
        flushPending();
        struct stat st;
        if (::fstat(fileno(file.get()), &st) == 0) {
            if (record) *record = st;
            if (info) {
                info->device = static_cast<uint64_t>(st.st_dev);
                info->fileId = static_cast<uint64_t>(st.st_ino);
                info->linkCount = static_cast<uint64_t>(st.st_nlink);
                info->status = st;
            }
        }
    } else {
        // A regular file of mode 0644 with the normal-file attribute.
        if (record) record->setAttributes(0x81A40080u);
        if (info) info->status.setAttributes(0x81A40080u);
    }
    return bits;
}

// ---- duplicates and closing -----------------------------------------------

QzFileDescriptor FileStream::releaseDescriptor() {
    requireOpen();
    flushPending();
    // The FILE owns its descriptor: the caller gets a duplicate, and the
    // FILE goes with the original.
    QzFileDescriptor handed(::dup(fileno(file.get())));
    if (!handed) throwSystemError(errno);
    close();
    return handed;
}

QzPtr<QzStream> FileStream::clone() {
    if (name.isEmpty()) return {};
    if (unlinked) return cloneUnlinked();
    // The copy reads the file, not this stream's buffer.
    flushPending();
    QzPtr<QzStream> copy = create(name, access, share, Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
    copy->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, getSegment());
    return copy;
}

QzPtr<QzStream> FileStream::cloneUnlinked() {
    // Only the open descriptor still reaches the file: the copy opens it
    // afresh through the process's own link to it, with an offset of its own.
    if (!file) return {};
    flushPending();
    std::string const link = "/proc/self/fd/" + std::to_string(::fileno(file.get()));
    QzString const through = qzfs::wide(link);
    QzPtr<QzStream> copy =
        create(through.c_str(), access, share, Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
    auto* const made = qzQuery<FileStream>(copy);
    if (!made) throw QzException(QzErr::Unexpected);
    // Known by the temporary's name, and cloned in turn through its own
    // descriptor.
    made->name = name;
    made->unlinked = true;
    copy->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, getSegment());
    return copy;
}

void FileStream::close() {
    if (!file) return;
    // Interrupted, the stream stays open with nothing left to write: closed
    // again, it closes.
    if (waitsToWrite) flushWaiting();
    if (keepsOpen()) {
        position = 0;
        FILE* const f = file.release();
        // The FILE stays with its owner, but what this stream wrote is
        // handed on now: the owner may close the descriptor under it.
        if (__fpending(f) != 0) {
            errno = 0;
            if (fflush(f) != 0) throwWriteError(errno);
        }
        return;
    }
    FileSystem& fs = fileSystem();
    position = 0;
    bufferStart = 0;
    bufferFill = 0;
    FILE* const f = file.release();
    std::optional<QzFileException> failure;
    try {
        fs.closeFile(f);
    } catch (QzFileException const& e) {
        failure.emplace(e.code, name, e.systemError);
    }
    // A temporary file goes even when its last bytes could not be written.
    if ((flags & Qz_FILE_DELETE_ON_CLOSE) && !unlinked && !name.isEmpty()) fs.deleteFile(name);
    if (failure) throw *failure;
}
