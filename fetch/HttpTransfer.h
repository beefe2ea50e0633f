#pragma once
// The body of an HTTP reply as a stream: plain (up to its Content-Length,
// or up to the end of the connection) or chunked, never more than the
// caller's limit.
#include <cstdint>

#include "fetch/FetchConnection.h"
#include "fetch/FetchStreamHandle.h"

class HttpTransfer final : public FetchStreamHandle {
  public:
    // contentLength -1: the body ends with the connection (or with its last
    // chunk). limit: the most bytes the body may carry.
    HttpTransfer(FetchConnectionPtr connection, bool chunked, int64_t contentLength,
                 uint32_t limit);

    // Fails (-1, error state set) for a body past the limit, a chunk that
    // is malformed or not followed by CR LF, and a body that ends before
    // its announced length; every later read fails too.
    int read(void* buffer, int length) override;
    int write(void const* buffer, int length) override;
    int close() override;

  private:
    // Starts the next chunk: false at the last chunk (end set) or on a
    // failure (error set).
    bool nextChunk();
    // Sets the error flag and the error state from the HTTP table.
    void fail(int code);
    void failSystem();

    FetchConnectionPtr connection;
    bool chunked;
    int64_t contentLeft;  // -1 when unknown
    uint64_t limit;
    uint64_t total = 0;  // body bytes taken so far (announced, for chunks)
    uint64_t chunkLeft = 0;
    bool ended = false;
    bool failed = false;
};
