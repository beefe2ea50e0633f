#include "foundation/fs/SelectStream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "foundation/fs/FileSystem.h"

namespace {

// A regular file with permissions 0644 in the high half, the Windows
// "normal" bit 0x80 in the low half.
constexpr uint32_t kStreamAttributes = 0x81A40080u;
constexpr uint32_t kDefaultPipeBuffer = 1024;

uint32_t queryPipeBuffer(int descriptor) noexcept {
    long const size = fpathconf(descriptor, _PC_PIPE_BUF);
    if (size <= 0) return kDefaultPipeBuffer;
    return static_cast<uint32_t>(std::min<long>(size, 0x7FFFFFFF));
}

[[noreturn]] void throwSystemError(int error) {
    throw QzFileException(FileSystem::lookupError(static_cast<unsigned int>(error)), nullptr,
                          static_cast<unsigned int>(error));
}

bool wouldBlock(int error) noexcept {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

// ---- SelectStream ----------------------------------------------------------

SelectStream::SelectStream(int fd, uint16_t seconds, bool socket, bool ahead, bool closeFd) noexcept
    : descriptor(fd),
      timeout(ahead ? 0 : seconds),
      isSocket(socket),
      readAhead(ahead),
      closeDescriptor(closeFd) {}

SelectStream::~SelectStream() {
    try {
        SelectStream::close();
    } catch (...) {
        // Nobody is left to tell.
    }
}

QzPtr<QzStream> SelectStream::create(int descriptor, uint16_t timeout, bool isSocket,
                                     bool readAhead, bool closeDescriptor) {
    uint32_t const pipeBuffer = queryPipeBuffer(descriptor);
    std::unique_ptr<unsigned char[]> buffer;
    if (readAhead) {
        buffer.reset(new (std::nothrow) unsigned char[pipeBuffer]);
        if (!buffer) throw QzException(QzErr::OutOfMemory);
    }
    QzPtr<SelectStream> const stream =
        qzMake<SelectStream>(descriptor, timeout, isSocket, readAhead, closeDescriptor);
    stream->pipeBufferSize = pipeBuffer;
    stream->readAheadBuffer = std::move(buffer);
    return QzPtr<QzStream>(stream);
}

void* SelectStream::getInterface(unsigned int id) {
    return qzAnswer<QzStream, SelectStream>(this, id);
}

void SelectStream::waitFor(short events, uint16_t seconds) const {
    using Clock = std::chrono::steady_clock;
    Clock::time_point const deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int limit = -1;
        if (seconds != 0) {
            auto const left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            limit = static_cast<int>(std::max<decltype(left)>(left, 0));
        }
        pollfd entry{descriptor, events, 0};
        int const ready = ::poll(&entry, 1, limit);
        // A hang-up, error or invalid descriptor counts as ready: the system
        // call that follows reports it.
        if (ready > 0) return;
        if (ready == 0) {
            if (limit == 0) break;
            continue;  // the deadline, not poll's rounding, decides
        }
        // An interrupted wait goes on for the time that is left.
        if (errno != EINTR) throw QzException(QzErr::Aborted);
    }
    throw QzFileException(QzErr::WaitTimeout, nullptr, QzErr::WaitTimeout);
}

uint32_t SelectStream::pieceSize(uint32_t pipeBuffer, uint32_t wanted) const {
    return std::min(wanted, std::max(pipeBuffer, pieceFloor));
}

uint32_t SelectStream::systemRead(void* buffer, uint32_t count) {
    for (;;) {
        if (timeout != 0) waitFor(POLLIN, timeout);
        ssize_t const got = ::read(descriptor, buffer, count);
        if (got >= 0) return static_cast<uint32_t>(got);
        int const error = errno;
        if (error == EINTR) continue;
        if (wouldBlock(error)) {
            // With a time-out the wait at the top of the loop covers it.
            if (timeout == 0) waitFor(POLLIN, 0);
            continue;
        }
        // Some devices report the end of their data this way.
        if (error == ENOENT) return 0;
        throwSystemError(error);
    }
}

uint32_t SelectStream::systemWrite(void const* data, uint32_t count) {
    for (;;) {
        if (timeout != 0) waitFor(POLLOUT, timeout);
        ssize_t const put = ::write(descriptor, data, count);
        if (put > 0) return static_cast<uint32_t>(put);
        // Nothing taken without an error: the device is at the end of its
        // medium, and repeating would never finish.
        if (put == 0) throwSystemError(ENOSPC);
        int const error = errno;
        if (error == EINTR) continue;
        if (wouldBlock(error)) {
            if (timeout == 0) waitFor(POLLOUT, 0);
            continue;
        }
        throwSystemError(error);
    }
}

uint32_t SelectStream::read(void* buffer, uint32_t count) {
    if (descriptor == -1) throw QzException(QzErr::NotOpen);
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    if (count == 0) return 0;
    unsigned char* const out = static_cast<unsigned char*>(buffer);

    uint32_t handed = std::min(count, readAheadCount);
    if (handed != 0) {
        std::memcpy(out, readAheadBuffer.get() + readAheadStart, handed);
        readAheadStart += handed;
        readAheadCount -= handed;
    }
    // From here on readAheadCount is 0 or the request is complete.
    while (handed < count) {
        uint32_t const remainder = count - handed;
        if (readAhead && remainder < pipeBufferSize) {
            uint32_t const got = systemRead(readAheadBuffer.get(), pipeBufferSize);
            if (got == 0) break;
            uint32_t const give = std::min(got, remainder);
            std::memcpy(out + handed, readAheadBuffer.get(), give);
            handed += give;
            readAheadStart = give;
            readAheadCount = got - give;
        } else {
            uint32_t const got = systemRead(out + handed, pieceSize(pipeBufferSize, remainder));
            if (got == 0) break;
            handed += got;
        }
    }
    position += handed;
    return handed;
}

uint32_t SelectStream::write(void const* data, uint32_t count) {
    if (descriptor == -1) throw QzException(QzErr::NotOpen);
    if (count == 0) return 0;
    if (!data) throw QzException(QzErr::InvalidArgument);
    unsigned char const* const in = static_cast<unsigned char const*>(data);
    // Asked again on every call: the other side may have resized the pipe.
    uint32_t const pipeBuffer = queryPipeBuffer(descriptor);
    uint32_t done = 0;
    while (done < count) {
        uint32_t const put = systemWrite(in + done, pieceSize(pipeBuffer, count - done));
        done += put;
        position += put;
    }
    return count;
}

uint64_t SelectStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    if (offset != 0 || origin != Qz_SEEK_CURRENT || segment != Qz_SEGMENT_CURRENT) {
        throw QzException(QzErr::SeekNotPossible);
    }
    return callerPosition();
}

void SelectStream::releaseDescriptor() {
    int const fd = descriptor;
    descriptor = -1;
    position = 0;
    readAheadStart = 0;
    readAheadCount = 0;
    if (!closeDescriptor || fd == -1) return;
    // The shutdown ends the connection for every holder of the socket; the
    // close then gives up this stream's descriptor, which it owns.
    if (isSocket) ::shutdown(fd, SHUT_RDWR);
    // After EINTR the descriptor is gone on Linux: trying again could close
    // a descriptor that another thread has just been given.
    if (::close(fd) != 0 && errno != EINTR) throwSystemError(errno);
}

void SelectStream::close() {
    if (descriptor == -1) return;
    releaseDescriptor();
}

bool SelectStream::setSize(uint64_t /*size*/) {
    throw QzException(QzErr::OpNotSupported);
}

bool SelectStream::reserve(uint32_t /*count*/, uint32_t /*flags*/) {
    throw QzException(QzErr::OpNotSupported);
}

Qz_STREAM_STATE SelectStream::getStat(QzStat* stat) {
    if (stat) {
        stat->setUsageMask(0);
        stat->setAttributes(kStreamAttributes);
    }
    return Qz_STREAM_READ | Qz_STREAM_WRITE;
}

void SelectStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                          uint64_t* bytesWritten) {
    qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

// ---- BlockStream -----------------------------------------------------------

BlockStream::BlockStream(int fd, uint16_t size, uint16_t seconds, bool closeFd) noexcept
    : SelectStream(fd, seconds, false, false, closeFd), blockSize(size) {
    pieceFloor = size;
}

BlockStream::~BlockStream() {
    try {
        BlockStream::close();
    } catch (...) {
        // Nobody is left to tell; close reports it to those who call it.
    }
}

QzPtr<QzStream> BlockStream::create(int descriptor, uint16_t blockSize, uint16_t timeout,
                                    bool closeDescriptor) {
    if (blockSize == 0) throw QzException(QzErr::InvalidArgument);
    std::unique_ptr<unsigned char[]> readBlock(new (std::nothrow) unsigned char[blockSize]);
    std::unique_ptr<unsigned char[]> writeBlock(new (std::nothrow) unsigned char[blockSize]);
    if (!readBlock || !writeBlock) throw QzException(QzErr::OutOfMemory);
    QzPtr<BlockStream> const stream =
        qzMake<BlockStream>(descriptor, blockSize, timeout, closeDescriptor);
    stream->readBlock = std::move(readBlock);
    stream->writeBlock = std::move(writeBlock);
    return QzPtr<QzStream>(stream);
}

void* BlockStream::getInterface(unsigned int id) {
    return qzAnswer<QzStream, BlockStream>(this, id);
}

uint32_t BlockStream::read(void* buffer, uint32_t count) {
    if (!isOpen()) throw QzException(QzErr::NotOpen);
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    unsigned char* const out = static_cast<unsigned char*>(buffer);

    uint32_t handed = std::min(count, readHeld);
    if (handed != 0) {
        std::memcpy(out, readBlock.get() + readStart, handed);
        readStart += handed;
        readHeld -= handed;
    }
    if (handed == count) return handed;

    // Whole blocks go straight to the caller; a short one is the end.
    uint32_t const remainder = count - handed;
    for (uint32_t blocks = remainder / blockSize; blocks != 0; --blocks) {
        uint32_t const got = SelectStream::read(out + handed, blockSize);
        handed += got;
        if (got < blockSize) return handed;
    }
    uint32_t const partial = remainder % blockSize;
    if (partial != 0) {
        uint32_t const got = SelectStream::read(readBlock.get(), blockSize);
        uint32_t const give = std::min(partial, got);
        std::memcpy(out + handed, readBlock.get(), give);
        handed += give;
        readStart = give;
        readHeld = got - give;
    }
    return handed;
}

uint32_t BlockStream::write(void const* data, uint32_t count) {
    if (!isOpen()) throw QzException(QzErr::NotOpen);
    if (count == 0) return 0;
    if (!data) throw QzException(QzErr::InvalidArgument);
    unsigned char const* in = static_cast<unsigned char const*>(data);
    uint32_t left = count;

    if (writeHeld != 0 || left < blockSize) {
        uint32_t const take = std::min<uint32_t>(left, blockSize - writeHeld);
        std::memcpy(writeBlock.get() + writeHeld, in, take);
        writeHeld += take;
        in += take;
        left -= take;
        if (writeHeld < blockSize) return count;
        // A block that fails is not offered again: its bytes may be partly
        // through, and the error has been reported.
        writeHeld = 0;
        SelectStream::write(writeBlock.get(), blockSize);
    }
    for (; left >= blockSize; left -= blockSize, in += blockSize) {
        SelectStream::write(in, blockSize);
    }
    if (left != 0) {
        std::memcpy(writeBlock.get(), in, left);
        writeHeld = left;
    }
    return count;
}

void BlockStream::close() {
    if (!isOpen()) return;
    readStart = 0;
    readHeld = 0;
    if (writeHeld != 0) {
        uint32_t const held = writeHeld;
        writeHeld = 0;
        std::memset(writeBlock.get() + held, 0, blockSize - held);
        try {
            SelectStream::write(writeBlock.get(), blockSize);
        } catch (...) {
            // The descriptor is given up all the same; the write's error is
            // the one reported.
            try {
                releaseDescriptor();
            } catch (...) {
            }
            throw;
        }
    }
    releaseDescriptor();
}
