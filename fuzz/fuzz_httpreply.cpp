// Arbitrary bytes as an HTTP reply: the status line and the headers (first
// byte even), or a chunked body alone (odd), and then the body read
// through the transfer stream under a small limit, in reads of a size the
// first byte picks.
#include <cstddef>
#include <cstdint>

#include "fetch/HttpReply.h"
#include "fetch/HttpTransfer.h"
#include "fuzz/FetchFuzzInput.h"
#include "library/QzRegisterFormats.h"

namespace {

constexpr uint32_t kBodyLimit = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 1) return 0;
    FetchConnectionPtr connection = fetchfuzz::connectionOver(data + 1, size - 1);
    if (!connection) return 0;
    HttpReplyHead head;
    if (data[0] % 2 == 0) {
        qzfetch::FetchDeadline const deadline = qzfetch::FetchDeadline::fromNow();
        if (qzfetch::httpReadStatus(*connection, deadline, head) < 0 ||
            qzfetch::httpReadHeaders(*connection, deadline, head) < 0 ||
            head.contentLength > kBodyLimit)
            return 0;
    } else {
        head.chunked = true;
    }
    HttpTransfer body(std::move(connection), head.chunked, head.contentLength, kBodyLimit);
    unsigned char buffer[128];
    int const piece = 1 + data[0] % static_cast<int>(sizeof buffer);
    uint64_t total = 0;
    for (int n; (n = body.read(buffer, piece)) > 0;) {
        total += static_cast<uint64_t>(n);
        if (total > kBodyLimit) __builtin_trap();
    }
    body.close();
    return 0;
}
