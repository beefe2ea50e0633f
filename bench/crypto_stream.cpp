// WinZip AES-256 stream throughput (counter mode + HMAC-SHA1, as an AES
// entry is written) against the raw OpenSSL cost of the same work: EVP
// aes-256-ctr and an HMAC-SHA1 over the ciphertext in one pass. Prints both
// rates and their ratio (ours / OpenSSL's time). Usage: crypto_stream [MiB]
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "crypto/WinZipAesStream.h"
#include "foundation/streams/QzStream.h"
#include "library/QzRegisterFormats.h"

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes every byte and keeps none.
class NullSink final : public QzImplements<QzStream> {
  public:
    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(void const*, uint32_t count) override { return count; }
    void flush() override {}
    uint64_t seek(int64_t, Qz_SEEK_DIR, uint32_t) override { return 0; }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t) override { return false; }
    Qz_STREAM_STATE getStat(QzStat*) override { return Qz_STREAM_WRITE; }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream*, uint64_t, uint64_t*, uint64_t*) override {}
};

double ours(std::vector<unsigned char> const& chunk, size_t rounds) {
    QzPtr<NullSink> sink(new NullSink);
    QzPtr<WinZipAesStream> aes(new WinZipAesStream(nullptr));
    aes->aesHeader().allocate(18, true);
    SimpleSecureBuffer key;
    if (!aes->init(reinterpret_cast<unsigned char const*>("pw"), 2, 3, key,
                   aes->aesHeader().getData() + 16, 2))
        std::abort();
    QzPtr<QzStream> s = qzSetWinZipAesContainedStreamAndWriteHeader(aes.get(), sink.get());
    auto const start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < rounds; ++i)
        s->write(chunk.data(), static_cast<uint32_t>(chunk.size()));
    s->close();
    return seconds(start);
}

double raw(std::vector<unsigned char> const& chunk, size_t rounds) {
    unsigned char key[32] = {1}, iv[16] = {}, hkey[32] = {2};
    std::vector<unsigned char> out(chunk.size() + 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_256_ctr(), nullptr, key, iv);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    EVP_MAC_CTX* m = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(m, hkey, sizeof hkey, params);
    auto const start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < rounds; ++i) {
        // The same 16 KiB steps as the stream, so both pay the same per call.
        for (size_t at = 0; at < chunk.size(); at += 16384) {
            int n = 0;
            EVP_EncryptUpdate(c, out.data(), &n, chunk.data() + at, 16384);
            EVP_MAC_update(m, out.data(), static_cast<size_t>(n));
        }
    }
    unsigned char code[20];
    size_t length = 0;
    EVP_MAC_final(m, code, &length, sizeof code);
    double const t = seconds(start);
    EVP_MAC_CTX_free(m);
    EVP_MAC_free(mac);
    EVP_CIPHER_CTX_free(c);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    qzRegisterFormats();
    size_t const mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    std::vector<unsigned char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<unsigned char>(i * 131 + 7);
    ours(chunk, 8);  // warm up
    raw(chunk, 8);
    // Interleaved rounds, the best of each: a shared machine's noise only
    // ever slows a round down.
    double a = 1e30, b = 1e30;
    for (int round = 0; round < 5; ++round) {
        a = std::min(a, ours(chunk, mib));
        b = std::min(b, raw(chunk, mib));
    }
    std::printf("WinZip AES-256 stream: %.1f MiB/s\n", mib / a);
    std::printf("OpenSSL aes-256-ctr + HMAC-SHA1: %.1f MiB/s\n", mib / b);
    std::printf("ratio (our time / OpenSSL's): %.2f\n", a / b);
    return 0;
}
