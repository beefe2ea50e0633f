// The stream handle's defaults and the caller's entry points.
#include "fetch/FetchStreamHandle.h"

#include <cerrno>
#include <climits>

namespace {

// The byte count of size * count for handle, or -1: EINVAL when it does
// not fit an int, EBADF without a handle.
int byteCount(size_t size, size_t count, FetchStreamHandle const* handle) {
    if (size != 0 && count > static_cast<size_t>(INT_MAX) / size) {
        errno = EINVAL;
        return -1;
    }
    if (!handle) {
        errno = EBADF;
        return -1;
    }
    return static_cast<int>(size * count);
}

}  // namespace

int FetchStreamHandle::read(void* /*buffer*/, int /*length*/) {
    errno = EBADF;
    return -1;
}

int FetchStreamHandle::write(void const* /*buffer*/, int /*length*/) {
    errno = EBADF;
    return -1;
}

int FetchStreamHandle::seek(int64_t /*offset*/, int /*origin*/) {
    errno = ESPIPE;
    return -1;
}

int funopen_read(void* buffer, size_t size, size_t count, FetchStreamHandle* handle) {
    int const length = byteCount(size, count, handle);
    return length < 0 ? -1 : handle->read(buffer, length);
}

int funopen_write(void const* buffer, size_t size, size_t count, FetchStreamHandle* handle) {
    int const length = byteCount(size, count, handle);
    return length < 0 ? -1 : handle->write(buffer, length);
}

int funopen_seek(FetchStreamHandle* handle, int64_t offset, int origin) {
    if (!handle) {
        errno = EBADF;
        return -1;
    }
    return handle->seek(offset, origin);
}

int funopen_close(FetchStreamPtr handle) {
    if (!handle) {
        errno = EBADF;
        return -1;
    }
    return handle->close();
}
