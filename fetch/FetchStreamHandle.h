#pragma once
// The stream through which a caller reads or writes one transfer of the
// fetch library. Each protocol client derives its transfer from it; the
// caller moves bytes with funopen_read and funopen_write and ends the
// transfer with funopen_close, whose result says whether the server took
// (or gave) all of it.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class FetchStreamHandle {
  public:
    FetchStreamHandle() = default;
    FetchStreamHandle(FetchStreamHandle const&) = delete;
    FetchStreamHandle& operator=(FetchStreamHandle const&) = delete;
    // A transfer dropped without funopen_close releases its connections
    // without waiting for the server.
    virtual ~FetchStreamHandle() = default;

    // A byte count, 0 at the end, -1 on error (errno and the error state
    // set). A transfer of the other direction fails with EBADF.
    virtual int read(void* buffer, int length);
    virtual int write(void const* buffer, int length);
    // No transfer can seek: -1.
    virtual int seek(int64_t offset, int origin);
    // Ends the transfer: 0 when it ended well, else -1.
    virtual int close() = 0;
};
using FetchStreamPtr = std::unique_ptr<FetchStreamHandle>;

// size * count bytes (callers pass size 1): the handle's count, 0 at the
// end, -1 on error; -1 with EINVAL when size * count exceeds what an int
// can count.
int funopen_read(void* buffer, size_t size, size_t count, FetchStreamHandle* handle);
int funopen_write(void const* buffer, size_t size, size_t count, FetchStreamHandle* handle);
int funopen_seek(FetchStreamHandle* handle, int64_t offset, int origin);
// The handle's close result; the handle is gone afterwards.
int funopen_close(FetchStreamPtr handle);
