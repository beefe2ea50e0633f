#pragma once
// Helpers of the crypto tests: a double session that is its own crypto
// provider, hex conversion, temporary files and running peer commands.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/CryptoProvider.h"
#include "foundation/QzBuffer.h"
#include "foundation/QzException.h"
#include "foundation/QzSession.h"

namespace cryptotest {

using Bytes = std::vector<unsigned char>;

// Answers 123 (and 15) with its provider side, as the session does. With
// provider false it answers no provider at all.
class DoubleSession final : public QzImplements<QzSession, CryptoProvider> {
  public:
    explicit DoubleSession(bool provider = true) : hasProvider(provider) { initAlgs(nullptr, 0); }

    void* getInterface(unsigned int id) override {
        if (id == QzIid::Session) return static_cast<QzSession*>(this);
        if (!hasProvider) return nullptr;
        if (id == QzIid::CryptoProviderClass) return static_cast<CryptoProvider*>(this);
        if (id == QzIid::CryptoProvider) return static_cast<QzCryptoProvider*>(this);
        return nullptr;
    }

  private:
    ~DoubleSession() override = default;
    bool hasProvider;
};

using SessionPtr = QzPtr<DoubleSession, DoubleSession>;

inline SessionPtr makeSession(bool provider = true) {
    return SessionPtr(new DoubleSession(provider));
}

inline std::string toHex(unsigned char const* data, size_t size) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string toHex(QzBuffer const& buffer) {
    return toHex(buffer.getData(), buffer.getSize());
}
inline std::string toHex(Bytes const& bytes) {
    return toHex(bytes.data(), bytes.size());
}

inline Bytes fromHex(std::string const& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes bytesOf(std::string const& text) {
    return Bytes(text.begin(), text.end());
}

// Reproducible pseudo-random bytes (xorshift), not for anything secret.
inline Bytes patternBytes(size_t size, uint32_t seed) {
    Bytes out(size);
    uint32_t x = seed ? seed : 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    return out;
}

// The code a QzException carries, or 0 when the call did not throw one.
template <class F>
uint32_t codeOf(F&& call) {
    try {
        call();
    } catch (QzException const& e) {
        return e.code;
    }
    return 0;
}

// A file under TMPDIR removed with the object.
class TempFile {
  public:
    explicit TempFile(Bytes const& contents) {
        char const* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/qzcrypto-XXXXXX";
        int fd = mkstemp(path.data());
        if (fd < 0) {
            path.clear();
            return;
        }
        size_t done = 0;
        while (done < contents.size()) {
            ssize_t n = write(fd, contents.data() + done, contents.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        ok = done == contents.size();
    }
    TempFile(TempFile const&) = delete;
    TempFile& operator=(TempFile const&) = delete;
    ~TempFile() {
        if (!path.empty()) unlink(path.c_str());
    }
    bool good() const { return ok; }
    std::string const& name() const { return path; }

  private:
    std::string path;
    bool ok = false;
};

inline bool haveCommand(char const* name) {
    std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// Standard output of a command line made by the test itself (no outside
// text reaches it); status receives the exit status.
inline std::string runCommand(std::string const& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
}

// Whether this OpenSSL has a FIPS provider module on disk, judged without
// loading anything.
inline bool fipsModulePresent() {
    char const* dir = OPENSSL_info(OPENSSL_INFO_MODULES_DIR);
    if (!dir) return false;
    std::string module = std::string(dir) + "/fips.so";
    return access(module.c_str(), R_OK) == 0;
}

}  // namespace cryptotest
