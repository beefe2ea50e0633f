// Arbitrary bytes as what an FTP server sends on the control connection:
// replies read one after another (multi-line ones included), and each
// final line handed to the passive-port, size and time parsers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fetch/FtpReply.h"
#include "fuzz/FetchFuzzInput.h"
#include "library/QzRegisterFormats.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    FetchConnectionPtr const connection = fetchfuzz::connectionOver(data, size);
    if (!connection) return 0;
    for (int i = 0; i < 256 && qzfetch::_ftp_read_reply(*connection) >= 0; ++i) {
        std::string_view const line(connection->line.data(), connection->lineLength);
        uint16_t port = 0;
        int32_t value = 0;
        qzfetch::ftpParsePassivePort(line, port);
        qzfetch::ftpParseSize(line, value);
        qzfetch::ftpParseModificationTime(line, value);
    }
    return 0;
}
