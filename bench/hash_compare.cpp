// hash_compare [SIZE_MB]: our CRC-32 and SHA-256 against zlib's crc32 and
// `openssl speed` on SIZE_MB megabytes (default 64) of pseudo-random bytes.
// One line per implementation, blank-separated key=value pairs; mbps is
// megabytes (10^6 bytes) of input per second, the best of several runs. Our
// lines carry the ratio to the peer as well. OpenSSL's figure is taken from
// `openssl speed -bytes 16384 -seconds 1 sha256` when the command is there.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/CryptoProvider.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"

#include "bench/BestTime.h"
#include "library/QzRegisterFormats.h"

namespace {

using bench::bestSeconds;
using bench::mbps;

constexpr size_t kBlock = 16384;  // the block size of the openssl figure

// Thousands of bytes per second of the sha256 line of `openssl speed`, or a
// negative value when there is none.
double opensslSpeedKBps() {
    FILE* pipe = popen("openssl speed -bytes 16384 -seconds 1 sha256 2>/dev/null", "r");
    if (!pipe) return -1;
    double figure = -1;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        if (std::strncmp(line, "sha256", 6) != 0) continue;
        // "sha256   123456.78k": the last field, in 1000s of bytes per second.
        char const* last = std::strrchr(line, ' ');
        if (last) figure = std::atof(last + 1);
    }
    pclose(pipe);
    return figure;
}

}  // namespace

int main(int argc, char** argv) {
    qzRegisterFormats();
    size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    if (megabytes == 0) {
        std::fprintf(stderr, "usage: hash_compare [SIZE_MB]\n");
        return 2;
    }
    std::vector<unsigned char> data(megabytes * 1000000);
    uint32_t x = 2463534242u;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    auto const size = static_cast<unsigned int>(data.size());

    try {
        // CRC-32: ours through the hash interface, zlib's crc32 directly.
        QzHashPtr crc = qzCreateHash(nullptr, QzHashId::Crc32);
        uLong zlibValue = 0;
        double ours = bestSeconds([&] {
            crc->reset();
            crc->calculate(data.data(), size);
        });
        double zlib = bestSeconds([&] { zlibValue = crc32(0, data.data(), size); });
        QzBuffer value;
        crc->getHashValue(value);
        uint32_t oursValue = value.getData()[0] | value.getData()[1] << 8 |
                             value.getData()[2] << 16 | uint32_t{value.getData()[3]} << 24;
        std::printf("op=hash impl=ours alg=crc32 mbps=%.1f speed_vs_zlib=%.2f same_value=%d\n",
                    mbps(data.size(), ours), zlib / ours, oursValue == zlibValue);
        std::printf("op=hash impl=zlib alg=crc32 mbps=%.1f\n", mbps(data.size(), zlib));

        // SHA-256 through the default provider, one digest per 16 KiB block
        // as `openssl speed` measures it.
        CryptoProviderPtr provider = qzGetDefaultProvider();
        QzHashPtr sha = provider->createHash(0x800C);
        double shaSeconds = bestSeconds([&] {
            for (size_t at = 0; at + kBlock <= data.size(); at += kBlock) {
                sha->reset();
                sha->calculate(data.data() + at, kBlock);
                sha->getHashValue(value);
            }
        });
        size_t const hashed = data.size() / kBlock * kBlock;
        double const oursSha = mbps(hashed, shaSeconds);
        double const openssl = opensslSpeedKBps() / 1000.0;
        if (openssl > 0) {
            std::printf("op=hash impl=ours alg=sha256 mbps=%.1f speed_vs_openssl=%.2f\n", oursSha,
                        oursSha / openssl);
            std::printf("op=hash impl=openssl alg=sha256 mbps=%.1f\n", openssl);
        } else {
            std::printf("op=hash impl=ours alg=sha256 mbps=%.1f\n", oursSha);
            std::printf("op=hash impl=openssl alg=sha256 status=unavailable\n");
        }
    } catch (QzException const& e) {
        std::fprintf(stderr, "hash_compare: error %u\n", e.code);
        return 1;
    }
    return 0;
}
